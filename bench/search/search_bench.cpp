// Searches over generated databases of many rows, each run from the first row to the end of
// the view without a hit (the whole view is searched):
// - DataPatternAbsent: an 8-byte data pattern over high-speed bulk IN transactions of 512
//   random bytes (2 million transactions, 1 GiB of data, at full scale); bytes per second;
// - DataPatternPrefixEndsPackets: the same traffic, but every packet ends with the first two
//   bytes of the pattern, so that every packet end continues into the next packet;
// - TransactionSearch: IN transactions answered by NAK, polling two endpoints in turn so that no
//   rows fold (10 million rows at full scale), searched for an IN answered by STALL; rows per
//   second;
// - ErrorSearchWithToggle: the same rows, an error search with every check (CRC, broken
//   transactions, bus events, data toggle, transaction shape); rows per second.
// - RunLoop*: the data and transaction searches again, run as the view runs them (cursor set-up,
//   the loop that reads the clock and pumps every 200 ms) with a progress that pumps nothing;
//   their rates are to stay within a tenth of the plain loops above.
// Rates are wall-clock: what a user waits for, on a busy machine too.
// PELMOR_SEARCH_BENCH_SCALE (default 1) scales the databases; PELMOR_SEARCH_BENCH_DIR sets the
// folder for the scratch files.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "application/winapp/search/MatchingMethods.h"
#include "application/winapp/search/ui/SearchRun.h"
#include "tests/application/winapp/search/SearchTestSupport.h"
#include "tests/support/capturegen/CaptureGen.h"

namespace {
using namespace search;
using capturegen::CaptureWriter;
using search_test::TestCapture;

double Scale() {
  const char* v = std::getenv("PELMOR_SEARCH_BENCH_SCALE");
  const double s = v && *v ? std::atof(v) : 1.0;
  return s > 0 ? s : 1.0;
}

std::string Folder() {
  const char* v = std::getenv("PELMOR_SEARCH_BENCH_DIR");
  const std::string f = v && *v ? v : PELMOR_SEARCH_TMP;
  std::filesystem::create_directories(f);
  return f;
}

AddrEndpBitmap All() {
  AddrEndpBitmap b{};
  b.SelectAll();
  return b;
}

// High-speed bulk IN of 512 random bytes per packet, a SOF every 13 transactions. With a tail,
// every packet ends with those bytes.
std::unique_ptr<TestCapture> BulkCapture(std::vector<BYTE> tail, std::uint64_t* dataBytes) {
  const std::size_t transactions = static_cast<std::size_t>(2'000'000 * Scale());
  CaptureWriter w;
  w.Reserve(transactions * 560, transactions * 12);
  std::vector<BYTE> payload(512);
  std::uint32_t x = 12345;
  std::uint16_t frame = 0;
  for (std::size_t i = 0; i < transactions; ++i) {
    if (i % 13 == 0) w.Sof(frame++ & 0x7FF);
    for (auto& b : payload) {
      x = x * 1664525u + 1013904223u;
      b = static_cast<BYTE>(x >> 24);
    }
    std::copy(tail.begin(), tail.end(), payload.end() - static_cast<std::ptrdiff_t>(tail.size()));
    w.Token(capturegen::kPidIn, 3, 1);
    w.Data(i % 2 ? capturegen::kPidData1 : capturegen::kPidData0, payload);
    w.Handshake(capturegen::kPidAck);
  }
  w.Sof(frame);
  *dataBytes = std::uint64_t(transactions) * payload.size();
  auto c = std::make_unique<TestCapture>(Folder());
  if (!c->Open(w.Bytes())) return nullptr;
  return c;
}

// IN/NAK polling of two endpoints in turn (no row folds), a SOF every 220 transactions.
std::unique_ptr<TestCapture> PollingCapture() {
  const std::size_t transactions = static_cast<std::size_t>(10'000'000 * Scale());
  CaptureWriter w;
  w.Reserve(transactions * 36, transactions * 7);
  std::uint16_t frame = 0;
  for (std::size_t i = 0; i < transactions; ++i) {
    if (i % 220 == 0) w.Sof(frame++ & 0x7FF);
    w.Token(capturegen::kPidIn, 2, static_cast<BYTE>(1 + (i & 1)));
    w.Handshake(capturegen::kPidNak);
  }
  w.Sof(frame);
  auto c = std::make_unique<TestCapture>(Folder());
  if (!c->Open(w.Bytes())) return nullptr;
  return c;
}

// Runs the method from the first row to the end; false on a hit or a failure.
bool SearchAll(IUsbMatchingMethod* method, const TestCapture& c, bool byteWise) {
  method->Setup(c.Db(), c.View());
  auto cursor = search_test::MakeCursor(c, 0, byteWise, false);
  search_test::Hit hit;
  return search_test::RunLoop(method, cursor.Get(), nullptr, &hit) == 1;
}

const std::vector<BYTE> kPattern = {0xAB, 0xCD, 0x5A, 0xA5, 0x3C, 0xC3, 0x96, 0x69};

void RunData(benchmark::State& state, TestCapture* c, std::uint64_t dataBytes) {
  if (!c) {
    state.SkipWithError("database could not be built");
    return;
  }
  const std::vector<BYTE> masks(kPattern.size(), 0xFF);
  for (auto _ : state) {
    ComPtr<IUsbMatchingMethod> m;
    CreateDataByteMatchingMethod2(0, static_cast<ULONG>(kPattern.size()), kPattern.data(), masks.data(), All(), &m);
    if (!SearchAll(m.Get(), *c, true)) state.SkipWithError("the pattern was found or the search failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dataBytes));
  state.counters["rows"] = c->Rows();
}

void BM_DataPatternAbsent(benchmark::State& state) {
  static std::uint64_t bytes = 0;
  static auto c = BulkCapture({}, &bytes);
  RunData(state, c.get(), bytes);
}
BENCHMARK(BM_DataPatternAbsent)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_DataPatternPrefixEndsPackets(benchmark::State& state) {
  static std::uint64_t bytes = 0;
  static auto c = BulkCapture({kPattern[0], kPattern[1]}, &bytes);
  RunData(state, c.get(), bytes);
}
BENCHMARK(BM_DataPatternPrefixEndsPackets)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

TestCapture* Polling() {
  static auto c = PollingCapture();
  return c.get();
}

void BM_TransactionSearch(benchmark::State& state) {
  TestCapture* c = Polling();
  if (!c) {
    state.SkipWithError("database could not be built");
    return;
  }
  for (auto _ : state) {
    ComPtr<IUsbMatchingMethod> m;
    CreateTransactionMatchingMethod(true, capturegen::kPidIn, false, true, capturegen::kPidStall, All(), &m);
    if (!SearchAll(m.Get(), *c, false)) state.SkipWithError("found or failed");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c->Rows()));
  state.counters["rows"] = c->Rows();
}
BENCHMARK(BM_TransactionSearch)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_ErrorSearchWithToggle(benchmark::State& state) {
  TestCapture* c = Polling();
  if (!c) {
    state.SkipWithError("database could not be built");
    return;
  }
  // Endpoint descriptions for the polled endpoints: interrupt IN, high speed.
  search_test::FakeDevice* device = nullptr;
  RCObject2<search_test::FakeDevice>::Create(&device);
  device->speed = kSpeedHigh;
  device->endpoints[0x81] = {kTransferInterrupt, 1};
  device->endpoints[0x82] = {kTransferInterrupt, 1};
  auto scanner = search_test::Make<search_test::FakeScanner>();
  scanner->device = ComPtr<UsbDB::IUsbDevice>::Attach(static_cast<UsbDB::IUsbDevice*>(device));
  c->SetScanner(scanner.Get());
  search_test::FakeSearchHost host;
  for (auto _ : state) {
    ComPtr<IUsbMatchingMethod> m;
    CreateErrorPacketMatchingMethod(kErrorCrc | kErrorBrokenTransaction | kErrorBusEvent | kErrorDataToggle | kErrorShape,
                                    &host, &m);
    if (!SearchAll(m.Get(), *c, false)) state.SkipWithError("found or failed");
  }
  c->SetScanner(nullptr);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c->Rows()));
  state.counters["rows"] = c->Rows();
}
BENCHMARK(BM_ErrorSearchWithToggle)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The view's progress without a window: the same coarse monotonic clock, a pump with nothing to do.
class QuietProgress final : public ui::ISearchProgress {
 public:
  std::int64_t NowMs() override {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
  }
  void Show() override {}
  bool Pump() override {
    ++pumps;
    return false;
  }
  bool Cancelled() override { return false; }
  int pumps = 0;
};

// The view's run from the first row (no current row, no earlier result) to the end; false on a
// hit or a failure.
bool RunAsTheView(IUsbMatchingMethod* method, const TestCapture& c, QuietProgress* progress) {
  ui::SearchView v{c.Db(), c.View(), -1, nullptr};
  search_test::RecordingStatusBar status;
  CFindResult result;
  bool report = false;
  return ui::RunSearch(v, method, false, &status, progress, &result, &report) == 1;
}

void BM_RunLoopDataPatternAbsent(benchmark::State& state) {
  static std::uint64_t bytes = 0;
  static auto c = BulkCapture({}, &bytes);
  if (!c) {
    state.SkipWithError("database could not be built");
    return;
  }
  const std::vector<BYTE> masks(kPattern.size(), 0xFF);
  QuietProgress progress;
  for (auto _ : state) {
    ComPtr<IUsbMatchingMethod> m;
    CreateDataByteMatchingMethod2(0, static_cast<ULONG>(kPattern.size()), kPattern.data(), masks.data(), All(), &m);
    if (!RunAsTheView(m.Get(), *c, &progress)) state.SkipWithError("the pattern was found or the search failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["rows"] = c->Rows();
  state.counters["pumps"] = progress.pumps;
}
BENCHMARK(BM_RunLoopDataPatternAbsent)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_RunLoopTransactionSearch(benchmark::State& state) {
  TestCapture* c = Polling();
  if (!c) {
    state.SkipWithError("database could not be built");
    return;
  }
  QuietProgress progress;
  for (auto _ : state) {
    ComPtr<IUsbMatchingMethod> m;
    CreateTransactionMatchingMethod(true, capturegen::kPidIn, false, true, capturegen::kPidStall, All(), &m);
    if (!RunAsTheView(m.Get(), *c, &progress)) state.SkipWithError("found or failed");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c->Rows()));
  state.counters["rows"] = c->Rows();
  state.counters["pumps"] = progress.pumps;
}
BENCHMARK(BM_RunLoopTransactionSearch)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
