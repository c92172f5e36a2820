/*
 * Works out the folders the program uses and creates temporary files in them. The temp storage
 * choice is shared state behind one mutex: SetCaptureTempSettings stores it, GetCaptureTempFolder
 * reads it under the same lock, and CaptureTempFolderFor turns it into a path without touching
 * shared state. Until a choice is stored, the system temp folder applies.
 */
#include "application/winapp/foundation/AppFolders.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/win/file.h"

namespace {
std::mutex g_tempLock;
bool g_useDefaultTempPath = true;
std::string g_tempPathName;
}  // namespace

const char* GetProgramFolder() {
  // Worked out on the first call and kept, a failed read included, so the returned pointer stays
  // valid for later callers.
  static const std::string folder = [] {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::string();
    std::string f = exe.parent_path().string();
    // A program directly under the root has the parent "/", which must not get a second slash.
    if (f.empty() || f.back() != '/') f += '/';
    return f;
  }();
  return folder.empty() ? nullptr : folder.c_str();
}

bool CopyDataFolder(std::string* out) {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_DATA_HOME is ignored and HOME is tried next.
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute())
    base = xdg;
  else if (home && *home)
    base = std::filesystem::path(home) / ".local" / "share";
  std::string folder;
  if (!base.empty())
    folder = (base / "Tarvo" / "Pelmor").string() + "/";
  else if (const char* program = GetProgramFolder())
    folder = program;
  if (folder.empty()) return false;
  *out = folder;
  return true;
}

void SetCaptureTempSettings(bool useDefaultTempPath, const std::string& path) {
  std::lock_guard g(g_tempLock);
  g_useDefaultTempPath = useDefaultTempPath;
  g_tempPathName = path;
}

std::string SystemTempFolder() {
  std::string t = pelmor::win::GetTempFolder();
  if (t.empty() || t.back() != '/') t.push_back('/');
  return t;
}

bool CaptureTempFolderFor(bool useDefaultTempPath, const std::string& path, std::string* out) {
  if (useDefaultTempPath) {
    *out = SystemTempFolder();
    return !out->empty();
  }
  *out = path;
  // "/data" becomes "/data/", but an empty path is left alone, since adding the slash would turn
  // it into the root folder.
  if (!out->empty() && out->back() != '/') out->push_back('/');
  return true;
}

bool GetCaptureTempFolder(std::string* out) {
  std::lock_guard g(g_tempLock);
  return CaptureTempFolderFor(g_useDefaultTempPath, g_tempPathName, out);
}

std::string CaptureTempFolderOrSystem() {
  std::string folder;
  // An empty configured folder counts as success above, so emptiness is tested separately.
  if (!GetCaptureTempFolder(&folder) || folder.empty()) folder = SystemTempFolder();
  return folder;
}

bool MakeTempFileName(std::string* out, const char* prefix) {
  std::string folder;
  if (!GetCaptureTempFolder(&folder)) folder = pelmor::win::GetTempFolder();
  return pelmor::win::CreateTempFile(folder, prefix, out) == 0;
}
