#include "application/winapp/app/shell/CommandLine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include "platform/ui/resources.h"

namespace {
const char* SkipBlanks(const char* p) {
  while (*p == ' ') ++p;
  return p;
}

// A run of backslashes at `p`: before a quote each pair stands for one backslash and an odd one
// out makes the quote a character of the text; elsewhere they stand for themselves. Appends
// what the run stands for and answers the position after it.
const char* TakeBackslashes(const char* p, std::string* out) {
  std::size_t slashes = 0;
  while (*p == '\\') {
    ++slashes;
    ++p;
  }
  if (*p != '"') {
    out->append(slashes, '\\');
    return p;
  }
  out->append(slashes / 2, '\\');
  if (slashes % 2) {
    *out += '"';
    ++p;
  }
  return p;
}

}  // namespace

bool IsSwitchArgument(const std::string& arg) {
  if (arg.size() < 2) return false;
  if (arg[0] == '-') return true;
  // A '/' switch holds no further '/', so that an absolute path is never taken for a switch.
  return arg[0] == '/' && arg.find('/', 1) == std::string::npos;
}

namespace {
std::string Upper(const char* s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}
}  // namespace

const char* PreParseToken(const char* pos, std::string* token) {
  pos = SkipBlanks(pos);
  token->clear();
  if (*pos == '\0') return nullptr;
  if (*pos == '"') {
    // The host writes a quote inside a quoted argument as \" and doubles the backslashes before
    // a quote (see JoinCommandLine); read back that way, a name holding a quote or ending in a
    // backslash is the file the user named.
    for (const char* p = pos + 1; *p;) {
      if (*p == '\\') {
        p = TakeBackslashes(p, token);
        continue;
      }
      if (*p == '"') return SkipBlanks(p + 1);
      *token += *p++;
    }
    return nullptr;  // no closing quote
  }
  const char* end = pos;
  while (*end && *end != ' ') ++end;
  token->assign(pos, end);
  return SkipBlanks(end);
}

const char* PreParseSwitch(const std::string& token, const char* pos, PreParseRecord* record) {
  const std::string name = token.substr(1);
  if (name != "string") return pos;
  std::string value;
  pos = PreParseToken(pos, &value);
  if (!pos) return nullptr;
  // A decimal number; a text that is no number reads as 0, and 0 makes the switch invalid. An id
  // without a string writes an empty text.
  errno = 0;
  const long long id = std::strtoll(value.c_str(), nullptr, 10);
  if (id == 0 || errno != 0 || id < INT32_MIN || id > INT32_MAX) return nullptr;
  std::string file;
  const char* after = PreParseToken(pos, &file);
  if (!after || file.empty()) return nullptr;
  record->stringId = static_cast<std::int32_t>(id);
  record->outputFile = file;
  return after;
}

bool PreParseCommandLine(const char* commandLine, int* exitCode) {
  if (!commandLine) return false;
  PreParseRecord record;
  const char* pos = SkipBlanks(commandLine);
  std::string token;
  while (*pos) {
    pos = PreParseToken(pos, &token);
    if (!pos) return false;
    if (IsSwitchArgument(token)) {
      pos = PreParseSwitch(token, pos, &record);
      if (!pos) return false;
    }
  }
  if (record.outputFile.empty()) return false;
  std::string error;
  const bool written = WriteStringResourceToFile(static_cast<UINT>(record.stringId), record.outputFile, &error);
  if (!written) std::fprintf(stderr, "pelmor: cannot write \"%s\": %s\n", record.outputFile.c_str(), error.c_str());
  if (exitCode) *exitCode = written ? 0 : 1;
  return true;
}

bool WriteStringResourceToFile(UINT id, const std::string& file, std::string* error) {
  const std::string text = pelmor::ui::LoadResourceString(id);
  // An existing file is not cut: the text is written over its start and a longer file keeps the
  // bytes beyond it.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  ::flock(fd, LOCK_EX | LOCK_NB);  // no sharing while it is written, as far as others ask
  bool ok = true;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (error) *error = n < 0 ? std::strerror(errno) : "nothing was written";
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && ok) {
    if (error) *error = std::strerror(errno);
    ok = false;
  }
  return ok;
}

std::vector<std::string> SplitCommandLine(const char* commandLine) {
  std::vector<std::string> args;
  if (!commandLine) return args;
  const char* p = commandLine;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    std::string arg;
    bool quoted = false;
    while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
      if (*p == '\\') {
        p = TakeBackslashes(p, &arg);
        continue;
      }
      if (*p == '"') {
        if (quoted && p[1] == '"') {  // "" inside quotes is one quote
          arg += '"';
          p += 2;
          continue;
        }
        quoted = !quoted;
        ++p;
        continue;
      }
      arg += *p++;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

void CCommandLineInfo::ParseParam(const char* param, bool isFlag, bool isLast) {
  if (isFlag)
    ParseParamFlag(param);
  else
    ParseParamNotFlag(param);
  ParseLast(isLast);
}

void CCommandLineInfo::ParseParamFlag(const char*) {
  // The framework's own switches (printing, DDE, automation, registration) have no meaning on
  // this platform; every other switch is ignored as well.
}

void CCommandLineInfo::ParseParamNotFlag(const char* param) {
  if (fileName.empty()) fileName = param;
}

void CCommandLineInfo::ParseLast(bool isLast) {
  if (isLast && shellCommand == FileNew && !fileName.empty()) shellCommand = FileOpen;
}

void CCommandLineInfoEx::ParseParam(const char* param, bool isFlag, bool isLast) {
  if (isFlag) {
    pendingValue = 0;
    const std::string upper = Upper(param);
    bool handled = true;
    if (upper.size() >= 3 && upper.compare(0, 2, "QM") == 0) {
      dedicatedModel = true;
      dedicatedModelNumber = std::atoi(upper.c_str() + 2);
    } else if (upper == "LOG") {
      parserLog = true;
    } else if (upper == "ZUZ-PATH") {
      pendingValue = 1;
    } else if (upper == "NO-DESC-PARSER") {
      noDescParser = true;
    } else {
      handled = false;
    }
    if (handled) {
      // The end of the line still turns a file named before into an open command.
      ParseLast(isLast);
      return;
    }
  } else if (pendingValue == 1) {
    descriptionPath = param;
    pendingValue = 0;
    ParseLast(isLast);
    return;
  }
  CCommandLineInfo::ParseParam(param, isFlag, isLast);
}

void ParseCommandLine(CCommandLineInfo& info, const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool isFlag = IsSwitchArgument(a);
    info.ParseParam(isFlag ? a.c_str() + 1 : a.c_str(), isFlag, i + 1 == args.size());
  }
}

bool HasRegisterShellSwitch(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (IsSwitchArgument(a) && a.compare(1, std::string::npos, "RegisterShellFileType") == 0)
      return true;
  }
  return false;
}

bool AsksForHelp(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--help" || args[i] == "-?" || args[i] == "/?") return true;
  return false;
}

std::string CommandLineHelpText(const std::string& program) {
  return "Usage: " + program +
         " [switches] [file]\n"
         "\n"
         "Opens the file (a log, a VBUS log or a file a converter plug-in reads). When the program\n"
         "already runs, the running instance opens it and comes to the front.\n"
         "\n"
         "Switches, after '-' or '/', in any case except where noted:\n"
         "  -LOG                    show the description messages while the descriptions load\n"
         "  -ZUZ-PATH folder        read the description files from folder\n"
         "  -NO-DESC-PARSER         start without the description files\n"
         "  -QMn                    dedicated-model mode for model number n\n"
         "  -RegisterShellFileType  register the program and its file types with the desktop\n"
         "                          (this spelling only)\n"
         "  -string id file         write text number id over the start of file and end (this\n"
         "                          spelling only)\n"
         "  --help, -?, /?          show this text and end\n"
         "Other switches are ignored.\n";
}
