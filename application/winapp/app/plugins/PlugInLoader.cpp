#include "application/winapp/app/plugins/PlugInLoader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "application/winapp/app/plugins/PluginMessages.h"
#include "application/winapp/foundation/ui/FileVersionInfo.h"
#include "plugins/shared/sdk/PluginMessages.h"
#include "platform/ui/resources.h"

namespace pelmor::app {
namespace {

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

void ReportRefused(UINT messageId, const std::string& path, const std::string& reason) {
  const std::string format = ui::LoadResourceString(messageId);
  if (format.empty()) {
    ShowPluginMessage(path + ": " + reason);
    return;
  }
  ShowPluginMessage(ui::FormatText(format.c_str(), path.c_str(), reason.c_str()));
}

std::string ReasonText(UINT id, const char* fallback) {
  std::string s = ui::LoadResourceString(id);
  return s.empty() ? std::string(fallback) : s;
}

}  // namespace

bool IsTrustedPath(const std::string& path, bool wantFolder, std::string* reason) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || (wantFolder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))) {
    *reason = ReasonText(IDS_PLUGIN_REASON_NOT_REGULAR, "not a regular file or folder");
    return false;
  }
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    *reason = ReasonText(IDS_PLUGIN_REASON_NOT_OWNER, "owned by another user");
    return false;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    *reason = ReasonText(IDS_PLUGIN_REASON_WRITABLE, "writable by other users");
    return false;
  }
  return true;
}

namespace {

class PlugInLoader : public RCObjectRootEx<RCObjectSingleThreadModel>, public IPlugInLoader {
 public:
  struct Param {
    std::string folder;
    std::set<std::string> excluded;  // lower case
  };

  void* FindInterface(REFIID iid) { return InterfaceMap<PlugInLoader, IPlugInLoader, IUnknown>::Find(this, iid); }

  bool Setup(const Param& p) {
    LoadFolder(p.folder, p.excluded);
    return true;
  }

  ~PlugInLoader() {
    for (auto& [path, module] : modules_) {
      if (!module.used) ::dlclose(module.handle);
    }
  }

  int EnumerateClassObjects(REFCLSID clsid, IInterfaceEnumCallback* callback) override {
    for (auto& [path, module] : modules_) {
      IUnknown* object = nullptr;
      if (FAILED(module.getClassObject(clsid, IID_IUnknown, reinterpret_cast<void**>(&object))) || !object) continue;
      if (callback && callback->OnInterface(object, path.c_str())) module.used = 1;
      object->Release();
    }
    return 1;
  }

  int ListPlugIns(bool usedOnly, IPluginVersionCallback* callback) override {
    int count = 0;
    for (auto& [path, module] : modules_) {
      if (usedOnly && !module.used) continue;
      std::string version;
      IFileVersionInfo* info = nullptr;
      if (CreateFileVersionInfo(path.c_str(), &info)) {
        info->SetLanguage(0x0409, 0x04B0);
        version = info->GetString("ProductVersion");
        info->Release();
      }
      std::replace(version.begin(), version.end(), ',', '.');
      if (callback) callback->OnPlugin(path.c_str(), version.c_str());
      ++count;
    }
    return count;
  }

 private:
  struct Module {
    void* handle = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    std::uint8_t used = 0;
  };

  void LoadFolder(const std::string& folderText, const std::set<std::string>& excluded) {
    if (folderText.empty() || folderText.size() > PATH_MAX) return;
    // An absolute folder: dlopen then never consults a search path.
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(folderText, ec);
    if (ec) return;
    std::string folderPath = folder.lexically_normal().string();
    while (folderPath.size() > 1 && folderPath.back() == '/') folderPath.pop_back();
    std::string reason;
    struct stat st {};
    if (::stat(folderPath.c_str(), &st) != 0) return;  // no folder: no plug-ins
    if (!IsTrustedPath(folderPath, true, &reason)) {
      ReportRefused(IDS_PLUGIN_FOLDER_REFUSED, folderPath, reason);
      return;
    }
    DIR* dir = ::opendir(folderPath.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name.size() <= 3 || name.compare(name.size() - 3, 3, ".so") != 0) continue;
      names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (excluded.count(Lower(name))) continue;
      const std::string path = folderPath + "/" + name;
      struct stat fst {};
      if (::stat(path.c_str(), &fst) != 0 || S_ISDIR(fst.st_mode)) continue;
      if (!IsTrustedFile(path, folderPath, &reason)) {
        ReportRefused(IDS_PLUGIN_FILE_REFUSED, path, reason);
        continue;
      }
      void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) continue;
      auto fn = reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
      if (!fn) {
        ::dlclose(handle);
        continue;
      }
      // The module's messages go to the program's display before any class object is made.
      using SetMessageCallbackFn = void (*)(pelmor::sdk::MessageCallback, void*);
      if (auto setMessages = reinterpret_cast<SetMessageCallbackFn>(::dlsym(handle, "PelmorSetMessageCallback")))
        setMessages([](const char* text, void*) { QueuePluginMessage(text ? text : ""); }, nullptr);
      auto [it, inserted] = modules_.emplace(path, Module{handle, fn, 0});
      if (!inserted) ::dlclose(handle);
    }
  }

  // The file itself and, when it is a link into another folder, that folder too.
  static bool IsTrustedFile(const std::string& path, const std::string& folderPath, std::string* reason) {
    if (!IsTrustedPath(path, false, reason)) return false;
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return false;
    const std::string realFolder = std::filesystem::path(resolved).parent_path().string();
    char realProgramFolder[PATH_MAX];
    if (::realpath(folderPath.c_str(), realProgramFolder) && realFolder == realProgramFolder) return true;
    return IsTrustedPath(realFolder, true, reason);
  }

  // Ordered by byte-wise comparison of the full path.
  std::map<std::string, Module> modules_;
};

}  // namespace
}  // namespace pelmor::app

bool CreatePlugInLoader(const char* folder, const char* const* excludedBegin, const char* const* excludedEnd,
                        IPlugInLoader** out) {
  if (!out) return false;
  *out = nullptr;
  pelmor::app::PlugInLoader::Param param;
  param.folder = folder ? folder : "";
  for (const char* const* p = excludedBegin; p && p != excludedEnd; ++p) {
    if (*p) param.excluded.insert(pelmor::app::Lower(*p));
  }
  return RCObject2<pelmor::app::PlugInLoader, pelmor::app::PlugInLoader::Param>::Create(out, param);
}
