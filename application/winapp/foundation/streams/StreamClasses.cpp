#include "application/winapp/foundation/streams/StreamClasses.h"

#include <mutex>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/streams/FileStream.h"
#include "application/winapp/foundation/streams/PartialStream.h"

namespace {
// A view without a file object, asked for iid (which gives it one); the creator's reference is
// dropped afterwards, so a failed query leaves nothing behind.
HRESULT CreateFileStreamComponent(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IStream* view = nullptr;
  if (!CreateFileStreamView(&view, nullptr)) return E_OUTOFMEMORY;
  const HRESULT hr = view->QueryInterface(iid, out);
  view->Release();
  return hr;
}
}  // namespace

void RegisterStreamClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterComponentClass(CLSID_FileStream, &CreateFileStreamComponent);
    RegisterComponentClass(CLSID_CombinationStream, &CreateComponentOf<CombinationStream>);
  });
}
