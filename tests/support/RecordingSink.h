// A recording event sink for the tests (namespace testutil, next to testutil.h).
#pragma once

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/com/objidl.h"
#include "plugins/shared/sdk/PacketConverter.h"

namespace testutil {

// Records what an object tells its owner. Not reference counted: it must outlive every holder.
class RecordingSink final : public pelmor::sdk::IUsbEventSink {
 public:
  using Event = std::pair<DWORD, DWORD>;  // (code, value)

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == pelmor::sdk::IUsbEventSink::iid) {
      *out = static_cast<pelmor::sdk::IUsbEventSink*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  void OnEvent(DWORD code, DWORD value) override {
    std::lock_guard g(lock_);
    events_.emplace_back(code, value);
  }
  void OnFailure(HRESULT code) override {
    std::lock_guard g(lock_);
    failures_.push_back(code);
  }

  std::vector<Event> Events() {
    std::lock_guard g(lock_);
    return events_;
  }
  std::vector<HRESULT> Failures() {
    std::lock_guard g(lock_);
    return failures_;
  }
  // How many events came with this code.
  int Count(DWORD code) {
    std::lock_guard g(lock_);
    return static_cast<int>(std::count_if(events_.begin(), events_.end(), [code](const Event& e) { return e.first == code; }));
  }

 private:
  std::mutex lock_;
  std::vector<Event> events_;
  std::vector<HRESULT> failures_;
};

}  // namespace testutil
