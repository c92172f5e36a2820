#include "platform/win/profile/profile.h"

#include <wx/fileconf.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

namespace pelmor::win {
namespace {
std::mutex g_lock;
std::string g_path;  // empty: DefaultProfilePath()
std::unique_ptr<wxFileConfig> g_config;

wxFileConfig& Config() {
  if (!g_config) {
    if (g_path.empty()) g_path = DefaultProfilePath();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(g_path).parent_path(), ec);
    g_config = std::make_unique<wxFileConfig>(wxEmptyString, wxEmptyString, wxString::FromUTF8(g_path),
                                              wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    g_config->SetUmask(0077);
    // Every write is flushed at once, so nothing waits for the destructor, which may run after
    // wx has shut down at process exit.
    g_config->DisableAutoSave();
  }
  return *g_config;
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
  if (g_config) g_config->Flush();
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
  return Config().Write(Key(section, entry), static_cast<long>(value)) && Config().Flush();
}

bool WriteProfileString(const char* section, const char* entry, const std::string& value) {
  std::lock_guard g(g_lock);
  return Config().Write(Key(section, entry), wxString::FromUTF8(value)) && Config().Flush();
}

bool FlushProfile() {
  std::lock_guard g(g_lock);
  return Config().Flush();
}

}  // namespace pelmor::win
