// Throughput of the Bluetooth analysers over generated transaction lists (no packet database):
// one-line analysis of HCI events, half of them over two interrupt transactions (rows/s), and
// L2CAP signalling requests of 17 ACL fragments each whose response is found after two unrelated
// frames on the opposite bulk endpoint (frames/s). Only the analysis is timed; the chunks are
// not read.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "plugins/wirelessdec/Wirelessdec.h"
#include "tests/plugins/wirelessdec/WirelessTestSupport.h"

namespace {

using namespace wirelesstest;
using analysertest::Counting;

// Puts a new walker on transaction index for each call, so no walker position carries over from
// one call to the next. Both benchmarks call this inside their timed loops, so making the walker
// counts in the rates.
bool AnalyseAt(ICmdStructAnalyzer* a, capturegen::CapturedTransactions& capture, std::uint32_t index,
               std::uint8_t endpoint, IUsbInterfaceInfo* owner) {
  ComPtr<UsbDB::ITransactionWalker> walker;
  UsbDB::CreateTransactionListWalker(capture.Transactions(), index, kDevice, &walker);
  CmdStructAnalyzeContext context{walker.Get(), endpoint, owner, nullptr, nullptr};
  const bool ok = a->Analyze(&context, false);
  // The context holds its result as a raw pointer, so the reference is dropped by hand; otherwise
  // each timed call that made a result would leak it.
  if (context.data) context.data->Release();
  return ok;
}

void HciEventRows(benchmark::State& state) {
  capturegen::CaptureWriter w;
  constexpr std::uint32_t kEventCount = 2000;
  std::vector<std::uint32_t> starts;
  std::uint32_t index = 0;
  for (std::uint32_t i = 0; i < kEventCount; ++i) {
    starts.push_back(index);
    // Even events take one transaction and odd ones two, so the recorded starts run 0, 1, 3, 4, 6
    // and so on.
    if (i % 2 == 0) {
      Send(w, kEvents, {0x13, 5, 1, 0x01, 0x00, 0x02, 0x00});
      index += 1;
    } else {
      // The length byte 20 plus the two header bytes makes a 22-byte event: 16 bytes go here and
      // the last 6 in the next transaction.
      Send(w, kEvents, Concat({0x0E, 20, 1, 0x03, 0x0C}, Counting(11, 0)));
      Send(w, kEvents, Counting(6, 11));
      index += 2;
    }
  }
  capturegen::CapturedTransactions capture(w.Bytes());
  analysertest::FakeInterface owner{{{kEvents, 3}, {kAclOut, 2}, {kAclIn, 2}}};
  ComPtr<ICmdStructAnalyzer> analyser;
  wirelessdec::CreateHciEvent(analysertest::Service().Get(), nullptr, nullptr, &analyser);
  std::uint64_t rows = 0;
  for (auto _ : state) {
    for (std::uint32_t start : starts)
      if (!AnalyseAt(analyser.Get(), capture, start, kEvents, &owner)) state.SkipWithError("not recognised");
    rows += kEventCount;
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(HciEventRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void AclFramesOf17FragmentsWithResponse(benchmark::State& state) {
  // A signalling request of 17 * 64 frame bytes, sent as 17 ACL packets of 64 data bytes.
  const Bytes request = Signal(0x04, 9, Counting(17 * 64 - 8, 0));
  // Shares identifier 9 with the request, which is what pairs the two.
  const Bytes response = Signal(0x05, 9, {0x40, 0x00, 0x00, 0x00, 0x00, 0x00});
  capturegen::CaptureWriter w;
  constexpr std::uint32_t kFrames = 200;
  std::vector<std::uint32_t> starts;
  std::uint32_t index = 0;
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    starts.push_back(index);
    for (int f = 0; f < 17; ++f) {
      // The first packet carries flag 2 for a start, the others 1 for a continuation. The last
      // slice, f = 16, covers bytes 1024 to 1087, so the request must hold at least 1088 bytes.
      Send(w, kAclOut, Acl(f == 0 ? 2 : 1, Bytes(request.begin() + 64 * f, request.begin() + 64 * f + 64)));
      ++index;
    }
    // The two frames to be passed over: one on channel 0x40, then a signalling response whose
    // identifier is 8 instead of 9.
    Send(w, kAclIn, Acl(2, L2cap(0x40, Counting(32, 0))));
    Send(w, kAclIn, Acl(2, Signal(0x05, 8, {})));
    Send(w, kAclIn, Acl(2, response));
    // With the 17 request packets this makes 20 transactions per round, so the starts are 0, 20,
    // 40, up to 3980.
    index += 3;
  }
  capturegen::CapturedTransactions capture(w.Bytes());
  analysertest::FakeInterface owner{{{kEvents, 3}, {kAclOut, 2}, {kAclIn, 2}}};
  FakeEndpointType entry{2, true};
  IEndpointType* entries[1] = {&entry};
  ComPtr<ICmdStructAnalyzer> analyser;
  wirelessdec::CreateAcl(analysertest::Service().Get(), entries, entries + 1, &analyser);
  // Checked once before the timing, on the last request: the two chunks are the request and its
  // response. The timed loop sees only the result of Analyze, which does not tell whether the
  // response was found.
  if (analysertest::Analyse(analyser.Get(), capture, starts.back(), kDevice, kAclOut, &owner, false).chunks.size() != 2)
    state.SkipWithError("the response was not found");
  std::uint64_t frames = 0;
  for (auto _ : state) {
    for (std::uint32_t start : starts)
      if (!AnalyseAt(analyser.Get(), capture, start, kAclOut, &owner)) state.SkipWithError("not recognised");
    // Counts requests only; the three frames on the opposite endpoint are not in the rate.
    frames += kFrames;
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(AclFramesOf17FragmentsWithResponse)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
