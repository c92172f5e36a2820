#include "platform/win/profile/profile.h"

#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win/replacing_file.h"

namespace pelmor::win {
namespace {
std::mutex g_lock;
std::string g_path;  // empty: DefaultProfilePath()
std::unique_ptr<wxFileConfig> g_config;

// The configuration is read from and written to streams: wx's own file handling would look up
// the standard folders, which needs a running wx application (tests and tools have none).
wxFileConfig& Config() {
  if (!g_config) {
    if (g_path.empty()) g_path = DefaultProfilePath();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(g_path).parent_path(), ec);
    if (std::filesystem::is_regular_file(g_path, ec)) {
      wxFileInputStream file(wxString::FromUTF8(g_path));
      g_config = std::make_unique<wxFileConfig>(file, wxConvUTF8);
    } else {
      wxMemoryInputStream empty("", 0);
      g_config = std::make_unique<wxFileConfig>(empty, wxConvUTF8);
    }
  }
  return *g_config;
}

// Writes the whole profile to a new private file that replaces the old one once complete.
// A failure is the caller's to handle: the toolkit's own error box (shown once the event loop
// runs again, or after the main window has gone when this runs at exit) stays out of it.
bool Save() {
  wxMemoryOutputStream text;
  {
    wxLogNull quiet;
    if (!Config().Save(text, wxConvUTF8)) return false;
  }
  std::string bytes(text.GetSize(), '\0');
  text.CopyTo(bytes.data(), bytes.size());
  return WriteFileReplacing(g_path, bytes, "pro", 0600) == 0;
}

wxString Key(const char* section, const char* entry) {
  return "/" + wxString::FromUTF8(section) + "/" + wxString::FromUTF8(entry);
}
}  // namespace

std::string DefaultProfilePath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home && *home ? home : "/tmp") / ".config";
  }
  return (base / "Tarvo, LTD." / "Pelmor" / "profile.ini").string();
}

void SetProfilePath(const std::string& path) {
  std::lock_guard g(g_lock);
  if (g_config) Save();
  g_config.reset();
  g_path = path;
}

int GetProfileInt(const char* section, const char* entry, int defaultValue) {
  std::lock_guard g(g_lock);
  long v = defaultValue;
  Config().Read(Key(section, entry), &v, defaultValue);
  return static_cast<int>(v);
}

std::string GetProfileString(const char* section, const char* entry, const char* defaultValue) {
  std::lock_guard g(g_lock);
  wxString v;
  Config().Read(Key(section, entry), &v, wxString::FromUTF8(defaultValue ? defaultValue : ""));
  return v.ToStdString(wxConvUTF8);
}

bool WriteProfileInt(const char* section, const char* entry, int value) {
  std::lock_guard g(g_lock);
  return Config().Write(Key(section, entry), static_cast<long>(value)) && Save();
}

bool WriteProfileString(const char* section, const char* entry, const std::string& value) {
  std::lock_guard g(g_lock);
  return Config().Write(Key(section, entry), wxString::FromUTF8(value)) && Save();
}

bool FlushProfile() {
  std::lock_guard g(g_lock);
  return Save();
}

}  // namespace pelmor::win
