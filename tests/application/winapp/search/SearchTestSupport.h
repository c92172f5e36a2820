// Databases for the search tests and benchmarks: a raw record stream becomes a packet database
// (over a scratch compound file) and a view database whose rows are all composed; a wrapper
// hands out a chosen device-class scanner; fakes of the status bar, the search host and of
// devices with endpoint descriptions; and a plain search loop over a matching method.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/search/FindPtr.h"
#include "application/winapp/search/MatchingMethods.h"
#include "application/winapp/search/SearchServices.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/database/UsbDeviceClassScanner.h"
#include "application/winapp/viewdb/UsbViewDatabase.h"
#include "platform/com/comptr.h"
#include "platform/storage/storage.h"

namespace search_test {

using Bytes = std::vector<std::uint8_t>;

// A new empty folder for scratch files, removed with the object.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& base = {}) {
    static std::atomic<int> serial{0};
    const std::filesystem::path root = base.empty() ? std::filesystem::path(PELMOR_SEARCH_TMP) : std::filesystem::path(base);
    path_ = root / ("search-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string Path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Forwards everything to a packet database but answers GetDeviceClassScanner with the scanner
// set here (when one is set).
class ScannerOverride : public RCObjectRootEx<RCObjectMultiThreadModel>, public UsbDB::IUsbDataBase {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<ScannerOverride, UsbDB::IUsbDataBase, IUnknown>::Find(this, iid);
  }
  void Wrap(UsbDB::IUsbDataBase* inner) { inner_ = inner; }
  void SetScanner(UsbDB::IUsbDeviceClassScanner2* scanner) { scanner_ = scanner; }

#define PELMOR_FORWARD(name, params, args) \
  HRESULT name params override { return inner_->name args; }
  PELMOR_FORWARD(Open, (IStream * a, IStorage* b, const GUID* c), (a, b, c))
  PELMOR_FORWARD(Flush, (), ())
  PELMOR_FORWARD(Close, (), ())
  PELMOR_FORWARD(Clear, (), ())
  BOOL HasReceivedData() override { return inner_->HasReceivedData(); }
  PELMOR_FORWARD(GetIndexProgress, (ULONGLONG * a, ULONGLONG* b), (a, b))
  PELMOR_FORWARD(SetByteLimit, (ULONG a, ULONG b, INotifyLimitation* c), (a, b, c))
  BOOL SetIdleCheck(BOOL a) override { return inner_->SetIdleCheck(a); }
  BOOL SetItemCountNotice(BOOL a) override { return inner_->SetItemCountNotice(a); }
  PELMOR_FORWARD(SetStreamQueue, (IPacketStreamQueue * a), (a))
  PELMOR_FORWARD(AdviseSink, (ULONG a, IUsbEventSink* b), (a, b))
  PELMOR_FORWARD(UnadviseSink, (IUsbEventSink * a), (a))
  PELMOR_FORWARD(ProcessInput, (ULONG a, BOOL* b), (a, b))
  PELMOR_FORWARD(SuspendJob, (BOOL a), (a))
  PELMOR_FORWARD(SetKey, (const GUID* a), (a))
  PELMOR_FORWARD(CreateSnapshot, (IUsbDBSnapshot * *a), (a))
  PELMOR_FORWARD(RestoreSnapshot, (IUsbDBSnapshot * a), (a))
  PELMOR_FORWARD(GetAtomCount, (ULONG * a), (a))
  PELMOR_FORWARD(GetAtom, (ULONG a, UsbDB::IUsbAtom** b), (a, b))
  PELMOR_FORWARD(GetAtoms, (ULONG a, ULONG* b, UsbDB::IUsbAtom** c), (a, b, c))
  PELMOR_FORWARD(GetAtomRangeStream, (ULONG a, ULONG b, IStream** c), (a, b, c))
  PELMOR_FORWARD(GetPacketCount, (ULONG * a), (a))
  PELMOR_FORWARD(GetPacket, (ULONG a, UsbDB::IUsbPacket2** b), (a, b))
  PELMOR_FORWARD(GetPackets, (ULONG a, ULONG* b, UsbDB::IUsbPacket2** c), (a, b, c))
  PELMOR_FORWARD(GetTransactionCount, (ULONG * a), (a))
  PELMOR_FORWARD(GetTransaction, (ULONG a, UsbDB::IUsbTransaction** b), (a, b))
  PELMOR_FORWARD(CreateTransactionWalker, (ULONG a, BYTE b, UsbDB::ITransactionWalker** c), (a, b, c))
  PELMOR_FORWARD(GetSofCount, (ULONG * a), (a))
  PELMOR_FORWARD(GetSofRecord, (ULONG a, UsbDB::SofFrameRecord* b), (a, b))
  PELMOR_FORWARD(GetEventCount, (ULONG * a), (a))
  PELMOR_FORWARD(GetEvent, (ULONG a, UsbDB::IUsbEvent** b), (a, b))
  PELMOR_FORWARD(GetItemCount, (ULONG * a), (a))
  PELMOR_FORWARD(GetItem, (ULONG a, UsbDB::IUsbItem** b), (a, b))
  PELMOR_FORWARD(GetEventTime, (ULONG a, ULONGLONG* b), (a, b))
  PELMOR_FORWARD(DetachDataStream, (IStream * *a), (a))
  PELMOR_FORWARD(AttachDataStream, (IStream * a), (a))
  PELMOR_FORWARD(GetStorage, (IStorage * *a), (a))
  PELMOR_FORWARD(SwitchStorage, (IStorage * a), (a))
  PELMOR_FORWARD(PostJob, (BOOL a), (a))
#undef PELMOR_FORWARD
  HRESULT GetDeviceClassScanner(UsbDB::IUsbDeviceClassScanner2** out) override {
    if (!scanner_) return inner_->GetDeviceClassScanner(out);
    *out = scanner_.Get();
    (*out)->AddRef();
    return S_OK;
  }

 private:
  ComPtr<UsbDB::IUsbDataBase> inner_;
  ComPtr<UsbDB::IUsbDeviceClassScanner2> scanner_;
};

// A packet database and a view database over one raw record stream, every row composed.
class TestCapture {
 public:
  explicit TestCapture(const std::string& scratchBase = {}) : dir_(scratchBase) {}
  ~TestCapture() { Close(); }

  // False (with the reason in error()) when a step fails.
  bool Open(const Bytes& raw) {
    SetCaptureTempSettings(false, dir_.Path() + "/");
    UsbDB::RegisterUsbDataBaseClass();
    if (FAILED(pelmor::storage::CreateDocfile((dir_.Path() + "/db.cf").c_str(),
                                              STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &root_)))
      return Fail("storage");
    ComPtr<UsbDB::IUsbDataBase> inner;
    if (FAILED(CreateComponentInstance(CLSID_UsbDataBase, nullptr, 1, UsbDB::IUsbDataBase::iid, inner.PutVoid())))
      return Fail("database");
    ComPtr<IMemoryStream> records;
    if (!CreateMemoryStream(&records)) return Fail("records");
    records->Reserve(16);
    if (FAILED(inner->Open(records.Get(), root_.Get(), nullptr))) return Fail("open");
    ScannerOverride* wrap = nullptr;
    RCObject2<ScannerOverride>::Create(&wrap);
    wrapper_ = ComPtr<ScannerOverride>::Attach(wrap);
    wrapper_->Wrap(inner.Get());
    db_ = wrapper_.Get();
    ComPtr<UsbDB::IPacketStreamRecipient> recipient;
    if (FAILED(inner->QueryInterface(UsbDB::IPacketStreamRecipient::iid, recipient.PutVoid()))) return Fail("recipient");
    constexpr std::size_t kChunk = 0x100000;
    for (std::size_t at = 0; at < raw.size(); at += kChunk) {
      const ULONG n = static_cast<ULONG>(std::min(kChunk, raw.size() - at));
      while (recipient->EndOfStream() == UsbDB::kReceiveBusy) std::this_thread::sleep_for(std::chrono::microseconds(200));
      ComPtr<IMemoryStream> chunk;
      if (!CreateMemoryStreamOnBytes(raw.data() + at, n, &chunk)) return Fail("chunk");
      if (FAILED(recipient->PutStream(chunk.Get()))) return Fail("put");
    }
    // Waits until the database's job has indexed and derived everything.
    for (int i = 0; i < 600000; ++i) {
      inner->SuspendJob(TRUE);
      ULONGLONG indexed = 0, length = 0;
      const HRESULT hr = inner->GetIndexProgress(&indexed, &length);
      inner->SuspendJob(FALSE);
      if (FAILED(hr)) return Fail("progress");
      if (hr == S_FALSE) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (FAILED(pelmor::storage::CreateDocfile((dir_.Path() + "/view.cf").c_str(),
                                              STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &viewRoot_)))
      return Fail("view storage");
    if (!UsbDB::CreateUsbViewDatabase(&view_)) return Fail("view");
    if (FAILED(view_->Open(db_.Get(), viewRoot_.Get(), nullptr))) return Fail("view open");
    BOOL more = TRUE;
    while (more)
      if (FAILED(view_->ExtendRows(1000, &more))) return Fail("rows");
    return true;
  }
  void Close() {
    if (view_) view_->Close();
    view_.Reset();
    if (db_) db_->Close();
    db_.Reset();
    wrapper_.Reset();
    viewRoot_.Reset();
    root_.Reset();
    SetCaptureTempSettings(true, "");
  }

  UsbDB::IUsbDataBase* Db() const { return db_.Get(); }
  UsbDB::IUsbViewDatabase* View() const { return view_.Get(); }
  ULONG Rows() const { return view_->GetRowCount(); }
  void SetScanner(UsbDB::IUsbDeviceClassScanner2* scanner) { wrapper_->SetScanner(scanner); }
  const std::string& error() const { return error_; }

 private:
  bool Fail(const char* what) {
    error_ = what;
    return false;
  }
  ScratchFolder dir_;
  ComPtr<IStorage> root_, viewRoot_;
  ComPtr<ScannerOverride> wrapper_;
  ComPtr<UsbDB::IUsbDataBase> db_;
  ComPtr<UsbDB::IUsbViewDatabase> view_;
  std::string error_;
};

class RecordingStatusBar : public search::IStatusBar {
 public:
  void SetText(UINT id, long argument) override { texts.emplace_back(id, argument); }
  std::vector<std::pair<UINT, long>> texts;
};

// The view and dialogs of an error search, scripted.
class FakeSearchHost : public search::ISearchHost {
 public:
  void JumpToTransaction(ULONG transaction) override { jumps.push_back(transaction); }
  void BeginWaitCursor() override { ++waitCursors; }
  void EndWaitCursor() override {}
  void BeginCancellableWait(UINT id) override { waitMessage = id; }
  bool PumpCancellableWait() override {
    ++pumps;
    return cancelAfterPumps >= 0 && pumps > cancelAfterPumps;
  }
  void EndCancellableWait() override { ++waitsEnded; }
  int PromptTransferType(const UsbDB::TransactionRecord&, ULONG transaction, int* type, int* speed) override {
    prompts.push_back(transaction);
    if (promptAnswer == search::kPromptConfirmed) {
      *type = promptType;
      *speed = promptSpeed;
    }
    return promptAnswer;
  }

  std::vector<ULONG> jumps, prompts;
  int waitCursors = 0, pumps = 0, waitsEnded = 0;
  int cancelAfterPumps = -1;
  UINT waitMessage = 0;
  int promptAnswer = search::kPromptCancelled;
  int promptType = search::kTransferBulk;
  int promptSpeed = search::kSpeedFull;
};

// An endpoint description with a fixed transfer type.
class FakeEndpointDesc : public RCObjectRootEx<RCObjectMultiThreadModel>, public IEndpointDesc {
 public:
  void* FindInterface(REFIID iid) { return iid == IID_IUnknown ? static_cast<IEndpointDesc*>(this) : nullptr; }
  std::int32_t GetAttributes() override { return desc.transferType; }
  std::uint16_t GetTransactionsPerMicroframe() override { return desc.transactionsPerMicroframe; }
  search::EndpointDesc desc{};
};

// A device with a fixed speed and endpoint descriptions; one that knows no endpoints answers no
// description and no speed and keeps nothing.
class FakeDevice : public RCObjectRootEx<RCObjectMultiThreadModel>, public UsbDB::IUsbDevice {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<FakeDevice, UsbDB::IUsbDevice, IUnknown>::Find(this, iid); }
  HRESULT DecodeRequest(UsbDB::IEnum_DevwalkDataByte*, UsbDB::ITransactionWalker*, BSTR*,
                        UsbDB::IUsbSetupContentsTree**) override {
    return E_NOTIMPL;
  }
  HRESULT DecodeSetup(UsbDB::IDataChunkEnumerator*, BSTR*, UsbDB::IUsbSetupContentsTree**) override {
    return E_NOTIMPL;
  }
  HRESULT DecodeEndpointData(UsbDB::ITransactionWalker*, BYTE, BSTR*, UsbDB::IUsbSetupContentsTree**) override {
    return 1;
  }
  bool GetEndpointDesc(ULONG, BYTE endpointAddress, IEndpointDesc** out) override {
    const auto it = endpoints.find(endpointAddress);
    if (!knowsEndpoints || it == endpoints.end()) return false;
    FakeEndpointDesc* d = nullptr;
    if (!RCObject2<FakeEndpointDesc>::Create(&d)) return false;
    d->desc = it->second;
    *out = d;
    return true;
  }
  HRESULT BuildInfoTree(ULONG, BYTE, std::uintptr_t, UsbDB::IUsbSetupTreeNode**) override { return E_NOTIMPL; }
  std::int32_t GetSpeed() override { return knowsEndpoints ? speed : search::kSpeedUnknown; }
  bool SetSpeedAndEndpointType(std::int32_t s, BYTE endpointAddress, std::int32_t type) override {
    if (!knowsEndpoints) return false;
    speed = s;
    endpoints[endpointAddress] = {type, 1};
    ++recorded;
    return true;
  }

  bool knowsEndpoints = true;
  int speed = search::kSpeedFull;
  std::map<BYTE, search::EndpointDesc> endpoints;
  int recorded = 0;
};

// Hands out one device for every address; the first `slowCalls` lookups do not finish.
class FakeScanner : public RCObjectRootEx<RCObjectMultiThreadModel>, public UsbDB::IUsbDeviceClassScanner2 {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<FakeScanner, UsbDB::IUsbDeviceClassScanner2, IUnknown>::Find(this, iid);
  }
  HRESULT FindDevice(ULONG, BYTE address, ULONG budgetMs, UsbDB::IUsbDevice** out) override {
    budgets.push_back(budgetMs);
    addresses.push_back(address);
    if (slowCalls > 0) {
      --slowCalls;
      return 1;
    }
    *out = device.Get();
    (*out)->AddRef();
    return S_OK;
  }
  ULONG GetScannedCount() override { return 0; }
  HRESULT ListDevices(ULONG, std::bitset<128>*) override { return E_NOTIMPL; }
  HRESULT Reset() override { return S_OK; }
  HRESULT AssignDevice(BYTE, UsbDB::IUsbDevice*) override { return E_NOTIMPL; }
  ComPtr<UsbDB::IUsbDevice> device;
  int slowCalls = 0;
  std::vector<ULONG> budgets;
  std::vector<BYTE> addresses;
};

template <class T>
ComPtr<T> Make() {
  T* p = nullptr;
  RCObject2<T>::Create(&p);
  return ComPtr<T>::Attach(p);
}

struct Hit {
  ULONG row = 0;
  WORD offset = 0;
  ComPtr<search::IHilightItems> set;
};

// A search without dialogs: asks the method at the cursor, steps until a hit or the end.
// 0 with the hit, 1 at the end of the view, or the failure.
inline HRESULT RunLoop(search::IUsbMatchingMethod* method, search::IFindPtr* cursor, search::IStatusBar* status,
                       Hit* hit) {
  for (;;) {
    search::IHilightItems* set = nullptr;
    HRESULT hr = method->Match(cursor, status, &set);
    if (FAILED(hr)) return hr;
    if (hr == S_OK) {
      hit->set = ComPtr<search::IHilightItems>::Attach(set);
      cursor->GetPosition(&hit->row, &hit->offset);
      return S_OK;
    }
    hr = cursor->Step();
    if (hr != S_OK) return hr;
  }
}

// A cursor at the row (byte-wise for data methods, from offset 0), in the direction given.
inline ComPtr<search::IFindPtr> MakeCursor(const TestCapture& c, ULONG row, bool byteWise, bool backward) {
  ComPtr<search::IFindPtr> cursor;
  search::CreateFindPtr(&cursor);
  cursor->Init(c.Db(), c.View(), row);
  if (byteWise) cursor->SetRepeatMode(true, 0);
  cursor->SetBackward(backward);
  return cursor;
}

// Every hit of a search from the first (or last) row to the end, each found by stepping on
// from the previous one.
inline std::vector<Hit> AllHits(search::IUsbMatchingMethod* method, const TestCapture& c, bool byteWise, bool backward,
                                HRESULT* failure = nullptr) {
  std::vector<Hit> hits;
  if (failure) *failure = S_OK;
  if (c.Rows() == 0) return hits;
  method->Setup(c.Db(), c.View());
  auto cursor = MakeCursor(c, backward ? c.Rows() - 1 : 0, byteWise, backward);
  for (;;) {
    Hit h;
    const HRESULT hr = RunLoop(method, cursor.Get(), nullptr, &h);
    if (hr != S_OK) {
      if (failure && FAILED(hr)) *failure = hr;
      break;
    }
    hits.push_back(h);
    if (cursor->Step() != S_OK) break;
  }
  return hits;
}

}  // namespace search_test
