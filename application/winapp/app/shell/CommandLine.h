// The command line: the early pre-parse for the "string" switch, the splitting of the raw
// command line into arguments, and the parsers that read the arguments after the main window
// exists (the plain one and the program's extended one).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/types.h"

// What the pre-parse found.
struct PreParseRecord {
  std::int32_t stringId = 0;
  std::string outputFile;  // empty when no "string" switch was read
};

// Whether an argument is a switch: '-' and a name, or '/' and a name that holds no further '/'
// (an absolute path is a file name, not a switch).
bool IsSwitchArgument(const std::string& arg);

// Reads one token at `pos`: a double-quoted text (without its quotes; inside it \" is a quote
// and backslashes before a quote are doubled, as the host writes them) or a run up to the next
// blank; only ' ' counts as a blank. Returns the position after the token and the blanks that
// follow it, or null for an unterminated quote or when no token is left.
const char* PreParseToken(const char* pos, std::string* token);

// Handles a switch token ('-' or '/' and its name, compared exactly). Returns the position after
// the switch's values, or null when a value is missing or invalid.
const char* PreParseSwitch(const std::string& token, const char* pos, PreParseRecord* record);

// Scans the raw command line (it begins with the program path). True when the "string" switch
// was read and the program must end now; *exitCode (when given) is 0 when the string was
// written and 1 when its file could not be written, which is said on stderr.
bool PreParseCommandLine(const char* commandLine, int* exitCode = nullptr);

// Writes the text of string `id` (empty when there is none) into `file`, from its start, without
// a terminating zero; an existing file is not truncated (a longer one keeps its tail). False when
// the file cannot be written; *error (when given) says why.
bool WriteStringResourceToFile(UINT id, const std::string& file, std::string* error = nullptr);

// Whether an argument after the first is "--help", "-?" or "/?". Every other switch the program
// does not know, or one without its values, is ignored.
bool AsksForHelp(const std::vector<std::string>& args);

// The text of "--help": the switches and what they do.
std::string CommandLineHelpText(const std::string& program);

// Splits a command line into arguments the way the C runtime does for a program's argv: blanks
// are ' ' and '\t', double quotes group, backslashes escape quotes only before a quote.
std::vector<std::string> SplitCommandLine(const char* commandLine);

// The plain parser of the application framework: the first plain argument is the file to open.
class CCommandLineInfo {
 public:
  enum ShellCommand { FileNew, FileOpen, FileNothing };

  virtual ~CCommandLineInfo() = default;
  // Called once per argument after the program path; a flag arrives without its '-' or '/'.
  virtual void ParseParam(const char* param, bool isFlag, bool isLast);

  ShellCommand shellCommand = FileNew;
  std::string fileName;

 protected:
  void ParseParamFlag(const char* param);
  void ParseParamNotFlag(const char* param);
  // End of the line: a named file turns the new-document command into an open command.
  void ParseLast(bool isLast);
};

// The program's own switches: "QM"n, "LOG", "ZUZ-PATH" folder, "NO-DESC-PARSER" (any case).
class CCommandLineInfoEx : public CCommandLineInfo {
 public:
  void ParseParam(const char* param, bool isFlag, bool isLast) override;

  bool parserLog = false;
  int pendingValue = 0;
  std::string descriptionPath;
  bool noDescParser = false;
  // Set by "QM"n; the application copies them into its process-wide values.
  bool dedicatedModel = false;
  int dedicatedModelNumber = 0;
};

// Feeds every argument after the first to the parser (a switch argument is passed as a flag).
void ParseCommandLine(CCommandLineInfo& info, const std::vector<std::string>& args);

// True when an argument after the first is exactly "-RegisterShellFileType" or
// "/RegisterShellFileType".
bool HasRegisterShellSwitch(const std::vector<std::string>& args);
