#include "application/winapp/app/plugins/EnumLogDevice.h"

#include <list>
#include <mutex>

#include "application/winapp/app/plugins/LogDevicePlugins.h"

namespace {

std::mutex g_completerLock;
LogDeviceEntryCompleter g_completer;

LogDeviceEntryCompleter Completer() {
  std::lock_guard lock(g_completerLock);
  return g_completer;
}

class EnumLogDevice : public RCObjectRootEx<RCObjectMultiThreadModel>, public IEnumLogDevice {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<EnumLogDevice, IEnumLogDevice, IUnknown>::Find(this, iid); }

  HRESULT Next(ULONG count, LogDeviceEntry** entries, ULONG* fetched) override {
    if (position_ == 0) Refill();
    ULONG copied = 0;
    if (position_ <= cache_.size() && entries) {
      auto it = std::next(cache_.begin(), static_cast<std::ptrdiff_t>(position_));
      for (; copied < count && it != cache_.end(); ++it) entries[copied++] = &*it;
    }
    position_ += copied;
    if (fetched) *fetched = copied;
    return copied > 0 ? S_OK : S_FALSE;
  }

  HRESULT Reset() override {
    position_ = 0;
    cache_.clear();
    return S_OK;
  }
  HRESULT Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT Clone(IEnumLogDevice**) override { return E_NOTIMPL; }

 private:
  static bool Append(LogDeviceEntry* entry, const GUID*, void* user) {
    auto* self = static_cast<EnumLogDevice*>(user);
    self->cache_.push_back(*entry);
    if (self->completer_) self->completer_(self->cache_.back());
    return true;
  }

  void Refill() {
    cache_.clear();
    completer_ = Completer();
    EnumerateLogDevices(&Append, this);
    completer_ = nullptr;
  }

  std::size_t position_ = 0;
  std::list<LogDeviceEntry> cache_;  // stable addresses while it grows
  LogDeviceEntryCompleter completer_;
};

}  // namespace

bool GetEnumLogDevice(IEnumLogDevice** out) {
  static RCObject2WithoutDeleting<EnumLogDevice> instance;
  if (!out) return false;
  *out = &instance;
  instance.AddRef();
  return true;
}

bool CreateEnumLogDevice(IEnumLogDevice** out) {
  if (!out) return false;
  return RCObject2<EnumLogDevice>::Create(out);
}

LogDeviceEntryCompleter SetLogDeviceEntryCompleter(LogDeviceEntryCompleter completer) {
  std::lock_guard lock(g_completerLock);
  std::swap(g_completer, completer);
  return completer;
}
