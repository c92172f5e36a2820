// The device-class scanner over polling traffic: the scan speed over 10 M transactions with an
// enumeration every 100 k, the cost of a SETUP whose status never comes, and device lookups
// that do not scan. Counters give each figure as a ratio to its target (>= 1 meets it).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/devicemodel/DeviceClassScanner.h"
#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "platform/com/comptr.h"
#include "tests/application/winapp/devicemodel/ScanTraffic.h"

using namespace UsbDB;
using namespace scantraffic;

namespace {

constexpr double kScanTarget = 3e6;     // transactions per second
constexpr double kLookupTarget = 1e6;   // lookups per second

// A database whose transactions repeat one captured template `tiles` times; packets are the
// template's. Counts the transaction reads.
class TiledDataBase : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbDataBase {
 public:
  struct Param {
    CapturedTransactions* capture;
    ULONG tiles;
  };
  void* FindInterface(REFIID iid) { return InterfaceMap<TiledDataBase, IUsbDataBase, IUnknown>::Find(this, iid); }
  bool Setup(const Param& p) {
    capture_ = p.capture;
    inner_ = p.capture->Database();
    count_ = p.capture->TransactionCount() * p.tiles;
    return true;
  }
  HRESULT GetTransactionCount(ULONG* count) override {
    *count = count_;
    return S_OK;
  }
  HRESULT GetTransaction(ULONG index, IUsbTransaction** out) override {
    reads.fetch_add(1, std::memory_order_relaxed);
    if (index >= count_) return E_INVALIDARG;
    return inner_->GetTransaction(index % capture_->TransactionCount(), out);
  }
  HRESULT Open(IStream* records, IStorage* root, const GUID* key) override { return inner_->Open(records, root, key); }
  HRESULT Flush() override { return inner_->Flush(); }
  HRESULT Close() override { return inner_->Close(); }
  HRESULT Clear() override { return inner_->Clear(); }
  BOOL HasReceivedData() override { return inner_->HasReceivedData(); }
  HRESULT GetIndexProgress(ULONGLONG* indexed, ULONGLONG* length) override { return inner_->GetIndexProgress(indexed, length); }
  HRESULT SetByteLimit(ULONG limitLow, ULONG limitHigh, INotifyLimitation* notifier) override { return inner_->SetByteLimit(limitLow, limitHigh, notifier); }
  BOOL SetIdleCheck(BOOL enable) override { return inner_->SetIdleCheck(enable); }
  BOOL SetItemCountNotice(BOOL enable) override { return inner_->SetItemCountNotice(enable); }
  HRESULT SetStreamQueue(IPacketStreamQueue* queue) override { return inner_->SetStreamQueue(queue); }
  HRESULT AdviseSink(ULONG budgetMs, IUsbEventSink* sink) override { return inner_->AdviseSink(budgetMs, sink); }
  HRESULT UnadviseSink(IUsbEventSink* sink) override { return inner_->UnadviseSink(sink); }
  HRESULT ProcessInput(ULONG budgetMs, BOOL* more) override { return inner_->ProcessInput(budgetMs, more); }
  HRESULT SuspendJob(BOOL suspend) override { return inner_->SuspendJob(suspend); }
  HRESULT SetKey(const GUID* key) override { return inner_->SetKey(key); }
  HRESULT CreateSnapshot(IUsbDBSnapshot** out) override { return inner_->CreateSnapshot(out); }
  HRESULT RestoreSnapshot(IUsbDBSnapshot* snapshot) override { return inner_->RestoreSnapshot(snapshot); }
  HRESULT GetAtomCount(ULONG* count) override { return inner_->GetAtomCount(count); }
  HRESULT GetAtom(ULONG index, IUsbAtom** out) override { return inner_->GetAtom(index, out); }
  HRESULT GetAtoms(ULONG first, ULONG* count, IUsbAtom** out) override { return inner_->GetAtoms(first, count, out); }
  HRESULT GetAtomRangeStream(ULONG first, ULONG count, IStream** out) override { return inner_->GetAtomRangeStream(first, count, out); }
  HRESULT GetPacketCount(ULONG* count) override { return inner_->GetPacketCount(count); }
  HRESULT GetPacket(ULONG index, IUsbPacket2** out) override { return inner_->GetPacket(index, out); }
  HRESULT GetPackets(ULONG first, ULONG* count, IUsbPacket2** out) override { return inner_->GetPackets(first, count, out); }
  HRESULT CreateTransactionWalker(ULONG index, BYTE address, ITransactionWalker** out) override { return inner_->CreateTransactionWalker(index, address, out); }
  HRESULT GetSofCount(ULONG* count) override { return inner_->GetSofCount(count); }
  HRESULT GetSofRecord(ULONG index, SofFrameRecord* out) override { return inner_->GetSofRecord(index, out); }
  HRESULT GetEventCount(ULONG* count) override { return inner_->GetEventCount(count); }
  HRESULT GetEvent(ULONG index, IUsbEvent** out) override { return inner_->GetEvent(index, out); }
  HRESULT GetItemCount(ULONG* count) override { return inner_->GetItemCount(count); }
  HRESULT GetItem(ULONG index, IUsbItem** out) override { return inner_->GetItem(index, out); }
  HRESULT GetEventTime(ULONG atomIndex, ULONGLONG* time) override { return inner_->GetEventTime(atomIndex, time); }
  HRESULT DetachDataStream(IStream** out) override { return inner_->DetachDataStream(out); }
  HRESULT AttachDataStream(IStream* stream) override { return inner_->AttachDataStream(stream); }
  HRESULT GetStorage(IStorage** out) override { return inner_->GetStorage(out); }
  HRESULT SwitchStorage(IStorage* root) override { return inner_->SwitchStorage(root); }
  HRESULT GetDeviceClassScanner(IUsbDeviceClassScanner2** out) override { return inner_->GetDeviceClassScanner(out); }
  HRESULT PostJob(BOOL urgent) override { return inner_->PostJob(urgent); }

  std::atomic<ULONGLONG> reads{0};

 private:
  CapturedTransactions* capture_ = nullptr;
  IUsbDataBase* inner_ = nullptr;
  ULONG count_ = 0;
};

ComPtr<TiledDataBase> Tiled(CapturedTransactions* capture, ULONG tiles) {
  TiledDataBase* db = nullptr;
  if (!RCObject2<TiledDataBase, TiledDataBase::Param>::Create(&db, TiledDataBase::Param{capture, tiles})) std::abort();
  return ComPtr<TiledDataBase>::Attach(db);
}

void LoadDescription() {
  static const bool loaded = DescParse::LoadDescription(std::string(PELMOR_BIN_DIR) + "/data",
                                                        DescParse::kLanguageDefault, DescParse::kRootDescriptionName);
  if (!loaded) std::abort();
}

// 100 k transactions: an enumeration at address 5, then IN/NAK polling of two endpoints.
CapturedTransactions& PollingTemplate() {
  static std::unique_ptr<CapturedTransactions> capture = [] {
    Traffic t;
    t.w.Reserve(100000 * 40, 100000 * 7);
    Enumerate(t, 5, 0x1234, 0x5678);
    while (t.count < 100000) t.NakPoll(static_cast<uint8_t>(5 + t.count % 2), 1);
    return std::make_unique<CapturedTransactions>(t.w.Bytes());
  }();
  return *capture;
}

ComPtr<IUsbDeviceClassScanner2> Scanner(IUsbDataBase* db) {
  ComPtr<IUsbDeviceClassScanner2> scanner;
  if (!CreateDeviceClassScanner(db, 1, &scanner)) std::abort();
  return scanner;
}

void ScanAll(IUsbDeviceClassScanner2* scanner, ULONG count) {
  if (scanner->FindDevice(count - 1, 5, 0xFFFFFFFF, nullptr) != S_OK) std::abort();
}

// 10 M transactions of polling with an enumeration every 100 k, scanned in one call.
void BM_ScanPollingWithEnumerations(benchmark::State& state) {
  LoadDescription();
  ComPtr<TiledDataBase> db = Tiled(&PollingTemplate(), static_cast<ULONG>(state.range(0)));
  ULONG count = 0;
  db->GetTransactionCount(&count);
  for (auto _ : state) {
    ComPtr<IUsbDeviceClassScanner2> scanner = Scanner(db.Get());
    ScanAll(scanner.Get(), count);
    benchmark::DoNotOptimize(scanner->GetScannedCount());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
  state.counters["ratio_to_target"] =
      benchmark::Counter(static_cast<double>(count) / kScanTarget, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ScanPollingWithEnumerations)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// A GET_DESCRIPTOR whose data and status never come, then 20 000 polls: the transactions read
// beyond the scan's own pass, per 16384 (<= 1 meets the target).
void BM_SetupWithoutStatus(benchmark::State& state) {
  LoadDescription();
  static std::unique_ptr<CapturedTransactions> capture = [] {
    Traffic t;
    t.Setup(5, GetDescriptor(1, 0, 18));
    while (t.count < 20001) t.NakPoll(5, 1);
    return std::make_unique<CapturedTransactions>(t.w.Bytes());
  }();
  ComPtr<TiledDataBase> db = Tiled(capture.get(), 1);
  const ULONG count = capture->TransactionCount();
  ULONGLONG extra = 0;
  for (auto _ : state) {
    const ULONGLONG before = db->reads.load();
    ComPtr<IUsbDeviceClassScanner2> scanner = Scanner(db.Get());
    ScanAll(scanner.Get(), count);
    extra = db->reads.load() - before - count;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
  state.counters["extra_reads_per_16384"] = static_cast<double>(extra) / kDataStageSearchLimit;
}
BENCHMARK(BM_SetupWithoutStatus)->Unit(benchmark::kMicrosecond);

// The same 20 001 transactions without the SETUP, for comparing the time.
void BM_PollingOnly(benchmark::State& state) {
  LoadDescription();
  static std::unique_ptr<CapturedTransactions> capture = [] {
    Traffic t;
    while (t.count < 20001) t.NakPoll(5, 1);
    return std::make_unique<CapturedTransactions>(t.w.Bytes());
  }();
  ComPtr<TiledDataBase> db = Tiled(capture.get(), 1);
  const ULONG count = capture->TransactionCount();
  for (auto _ : state) {
    ComPtr<IUsbDeviceClassScanner2> scanner = Scanner(db.Get());
    ScanAll(scanner.Get(), count);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}
BENCHMARK(BM_PollingOnly)->Unit(benchmark::kMicrosecond);

// Lookups with budget 0 over a scanned million transactions (ten enumerations).
void BM_FindDeviceBudgetZero(benchmark::State& state) {
  LoadDescription();
  ComPtr<TiledDataBase> db = Tiled(&PollingTemplate(), 10);
  ULONG count = 0;
  db->GetTransactionCount(&count);
  ComPtr<IUsbDeviceClassScanner2> scanner = Scanner(db.Get());
  ScanAll(scanner.Get(), count);
  ULONG index = 0;
  for (auto _ : state) {
    ComPtr<IUsbDevice> device;
    scanner->FindDevice(index, 5, 0, &device);
    benchmark::DoNotOptimize(device.Get());
    index = (index + 7919) % count;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["ratio_to_target"] =
      benchmark::Counter(1.0 / kLookupTarget, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FindDeviceBudgetZero);

}  // namespace

BENCHMARK_MAIN();
