#include "application/winapp/app/plugins/PluginVersionList.h"

#include <mutex>

namespace {

std::mutex g_lock;
std::vector<PluginVersionEntry> g_list;

class VersionCallback final : public IPluginVersionCallback {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IPluginVersionCallback::iid) {
      *out = static_cast<IPluginVersionCallback*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  void OnPlugin(const char* modulePath, const char* version) override {
    entries.push_back({modulePath ? modulePath : "", version ? version : ""});
  }
  std::vector<PluginVersionEntry> entries;
};

}  // namespace

void RegisterPluginVersionCallback(IPlugInLoader* loader) {
  VersionCallback callback;
  if (loader) loader->ListPlugIns(true, &callback);
  std::lock_guard lock(g_lock);
  g_list = std::move(callback.entries);
}

std::vector<PluginVersionEntry> GetPluginVersionList() {
  std::lock_guard lock(g_lock);
  return g_list;
}
