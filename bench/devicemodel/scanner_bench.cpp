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
#include "tests/support/usbdb/ForwardingDataBase.h"

using namespace UsbDB;
using namespace scantraffic;

namespace {

constexpr double kScanTarget = 3e6;     // transactions per second
constexpr double kLookupTarget = 1e6;   // lookups per second

// A database whose transactions repeat one captured template `tiles` times; packets are the
// template's. Counts the transaction reads.
class TiledDataBase : public usbdbtest::ForwardingDataBase {
 public:
  struct Param {
    CapturedTransactions* capture;
    ULONG tiles;
  };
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

  std::atomic<ULONGLONG> reads{0};

 private:
  CapturedTransactions* capture_ = nullptr;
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
BENCHMARK(BM_SetupWithoutStatus)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
BENCHMARK(BM_PollingOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
BENCHMARK(BM_FindDeviceBudgetZero)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
