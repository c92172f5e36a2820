#include "application/winapp/app/shell/ShellRegistration.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "platform/win/file.h"
#include "platform/win/replacing_file.h"

namespace fs = std::filesystem;

namespace {
std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A desktop-entry Exec argument: quoted, with the characters the format reserves escaped.
std::string ExecQuote(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '\\') {
      out += "\\\\\\\\";  // four: one level for the quoting, one for the string escapes
      continue;
    }
    if (c == '"' || c == '`' || c == '$') out += "\\\\";
    if (c == '%') {
      out += "%%";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// Writes a file of the user's through a new file that replaces the target once complete.
bool WriteFileReplacing(const fs::path& file, const std::string& text) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  return pelmor::win::WriteFileReplacing(file.string(), text, "tmp", pelmor::win::NewUserFileMode()) == 0;
}
}  // namespace

std::string ShellMimeType(const ShellFileType& type) {
  std::string id;
  for (char c : type.typeId) {
    const unsigned char u = static_cast<unsigned char>(c);
    id += std::isalnum(u) ? static_cast<char>(std::tolower(u)) : '-';
  }
  return "application/x-" + id;
}

bool RegisterShellFileTypes(const fs::path& dataHome, const std::string& programPath, const std::string& title,
                            const std::vector<ShellFileType>& types) {
  if (dataHome.empty()) return false;
  std::ostringstream desktop;
  desktop << "[Desktop Entry]\nType=Application\nName=" << title << "\nExec=" << ExecQuote(programPath)
          << " %f\nTerminal=false\nCategories=Development;Electronics;\nMimeType=";
  std::ostringstream mime;
  mime << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       << "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
  for (const ShellFileType& t : types) {
    if (t.extension.empty()) continue;
    desktop << ShellMimeType(t) << ';';
    mime << "  <mime-type type=\"" << XmlEscape(ShellMimeType(t)) << "\">\n    <comment>" << XmlEscape(t.typeName)
         << "</comment>\n    <glob pattern=\"*." << XmlEscape(t.extension) << "\"/>\n  </mime-type>\n";
  }
  desktop << "\n";
  mime << "</mime-info>\n";
  return WriteFileReplacing(dataHome / "applications" / "pelmor.desktop", desktop.str()) &&
         WriteFileReplacing(dataHome / "mime" / "packages" / "pelmor.xml", mime.str());
}

fs::path UserDataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return xdg;
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".local" / "share";
  return {};
}
