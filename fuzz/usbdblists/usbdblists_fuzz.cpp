// Fuzz target of the derived lists' snapshot loaders: byte 0 chooses the list (modulo 5: packet,
// event, SOF, transaction, item), the rest is the stored snapshot. A snapshot that loads is
// saved, loaded again and saved again; both saved forms must be equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "fuzz/FuzzSupport.h"
#include "platform/com/comptr.h"

namespace {

using fuzzsupport::Check;
using fuzzsupport::SavedBytes;

ComPtr<IUsbDBSnapshot> Load(REFCLSID clsid, const std::uint8_t* d, std::size_t n) {
  ComPtr<IUsbDBSnapshot> snap;
  if (FAILED(CreateComponentInstance(clsid, nullptr, 0, IUsbDBSnapshot::iid, snap.PutVoid()))) return {};
  ComPtr<IMemoryStream> s;
  if (!CreateMemoryStreamOnBytes(d, static_cast<ULONG>(n), &s) || FAILED(snap->Load(s.Get()))) return {};
  return snap;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::StartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  static const CLSID kSnapshots[] = {CLSID_UsbPacketListSnapshot, CLSID_UsbEventListSnapshot, CLSID_SofInfoSnapshot,
                                     CLSID_TransactionListSnapshot, CLSID_UsbItemListSnapshot};
  const CLSID& clsid = kSnapshots[data[0] % 5];
  ComPtr<IUsbDBSnapshot> snap = Load(clsid, data + 1, size - 1);
  if (!snap) return 0;
  const std::vector<std::uint8_t> first = SavedBytes(snap.Get());
  ComPtr<IUsbDBSnapshot> again = Load(clsid, first.data(), first.size());
  Check(again.Get() != nullptr);
  Check(SavedBytes(again.Get()) == first);
  return 0;
}
