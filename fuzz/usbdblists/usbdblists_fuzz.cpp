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
#include "platform/com/comptr.h"
#include "platform/win/report.h"

namespace UsbDB {
void RegisterUsbDbClasses();
}

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

ComPtr<IUsbDBSnapshot> Load(REFCLSID clsid, const std::uint8_t* d, std::size_t n) {
  ComPtr<IUsbDBSnapshot> snap;
  if (FAILED(CreateComponentInstance(clsid, nullptr, 0, IUsbDBSnapshot::iid, snap.PutVoid()))) return {};
  ComPtr<IMemoryStream> s;
  if (!CreateMemoryStreamOnBytes(d, static_cast<ULONG>(n), &s) || FAILED(snap->Load(s.Get()))) return {};
  return snap;
}

std::vector<std::uint8_t> Saved(IUsbDBSnapshot* snap) {
  ComPtr<IMemoryStream> out;
  Check(CreateMemoryStream(&out));
  Check(snap->Save(out.Get()) == S_OK);
  STATSTG st{};
  out->Stat(&st, STATFLAG_NONAME);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.cbSize.QuadPart));
  LARGE_INTEGER zero{};
  out->Seek(zero, STREAM_SEEK_SET, nullptr);
  ULONG got = 0;
  if (!bytes.empty()) out->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pelmor::win::SetReporter([](pelmor::win::ReportKind, const std::string&) {});
  UsbDB::RegisterUsbDbClasses();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  static const CLSID kSnapshots[] = {CLSID_UsbPacketListSnapshot, CLSID_UsbEventListSnapshot, CLSID_SofInfoSnapshot,
                                     CLSID_TransactionListSnapshot, CLSID_UsbItemListSnapshot};
  const CLSID& clsid = kSnapshots[data[0] % 5];
  ComPtr<IUsbDBSnapshot> snap = Load(clsid, data + 1, size - 1);
  if (!snap) return 0;
  const std::vector<std::uint8_t> first = Saved(snap.Get());
  ComPtr<IUsbDBSnapshot> again = Load(clsid, first.data(), first.size());
  Check(again.Get() != nullptr);
  Check(Saved(again.Get()) == first);
  return 0;
}
