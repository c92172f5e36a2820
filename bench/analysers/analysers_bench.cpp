// Throughput of the analysers over generated transaction lists (no packet database): one-line
// analysis of mass-storage command wrappers (rows/s), a 4 MiB video frame analysed with the tree
// (bytes/s of frame), and a mass-storage command with a 1000-transaction data stage analysed with
// the tree (commands/s). Only the analysis is timed; the chunks are not read.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "application/winapp/usbdb/database/UsbDbService.h"
#include "application/winapp/usbdb/transactions/TransactionWalker.h"
#include "platform/com/comptr.h"
#include "plugins/framedec/Framedec.h"
#include "plugins/storagedec/Storagedec.h"
#include "tests/plugins/shared/AnalyserTestSupport.h"
#include "tests/support/capturegen/CapturedTransactions.h"

namespace {

using namespace capturegen;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kDevice = 2;

Bytes CommandWrapper(std::uint32_t length) {
  Bytes b = {'U', 'S', 'B', 'C', 1, 0, 0, 0};
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  b.push_back(0x80), b.push_back(0), b.push_back(10), b.push_back(0x28);
  b.resize(31, 0);
  return b;
}
Bytes StatusWrapper() {
  Bytes b = {'U', 'S', 'B', 'S', 1, 0, 0, 0};
  b.resize(13, 0);
  return b;
}
void Bulk(CaptureWriter& w, std::uint8_t endpoint, const Bytes& payload) {
  w.Token((endpoint & 0x80) ? kPidIn : kPidOut, kDevice, endpoint & 0x0F);
  w.Data(kPidData0, payload);
  w.Handshake(kPidAck);
}

ComPtr<ICmdStructAnalyzer> Storage() {
  IEndpointType* entries[2] = {};
  ComPtr<ICmdStructAnalyzer> a;
  storagedec::CreateStoragedec(analysertest::Service().Get(), entries, entries + 2, &a);
  return a;
}

// Analyses the transaction at index; the structure data is released at once.
bool AnalyseAt(ICmdStructAnalyzer* a, CapturedTransactions& capture, std::uint32_t index, std::uint8_t endpoint,
               IUsbInterfaceInfo* owner, bool tree) {
  ComPtr<UsbDB::ITransactionWalker> walker;
  UsbDB::CreateTransactionListWalker(capture.Transactions(), index, kDevice, &walker);
  CmdStructAnalyzeContext context{walker.Get(), endpoint, owner, nullptr, nullptr};
  const bool ok = a->Analyze(&context, tree);
  if (context.data) context.data->Release();
  return ok;
}

void CommandWrapperRows(benchmark::State& state) {
  CaptureWriter w;
  constexpr std::uint32_t kCommands = 2000;
  for (std::uint32_t i = 0; i < kCommands; ++i) {
    Bulk(w, 0x01, CommandWrapper(0));
    Bulk(w, 0x81, StatusWrapper());
  }
  CapturedTransactions capture(w.Bytes());
  analysertest::FakeInterface owner{{{0x01, 2}, {0x81, 2}}};
  auto analyser = Storage();
  std::uint64_t rows = 0;
  for (auto _ : state) {
    for (std::uint32_t i = 0; i < kCommands; ++i)
      if (!AnalyseAt(analyser.Get(), capture, 2 * i, 0x01, &owner, false)) state.SkipWithError("not recognised");
    rows += kCommands;
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(CommandWrapperRows)->Unit(benchmark::kMillisecond);

void VideoFrame4MiB(benchmark::State& state) {
  CaptureWriter w;
  constexpr std::uint32_t kTransfers = 4096, kPayload = 1022;
  auto transfer = [&](int fid, bool eof) {
    Bytes b(2 + kPayload, 0x55);
    b[0] = 2, b[1] = static_cast<std::uint8_t>(0x80 | fid | (eof ? 2 : 0));
    w.Token(kPidIn, kDevice, 1);
    w.Data(kPidData0, b);
  };
  transfer(0, true);
  for (std::uint32_t i = 0; i < kTransfers; ++i) transfer(1, i + 1 == kTransfers);
  CapturedTransactions capture(w.Bytes());
  ComPtr<ICmdStructAnalyzer> analyser;
  framedec::CreateVideoStream(analysertest::Service().Get(), nullptr, nullptr, &analyser);
  for (auto _ : state)
    if (!AnalyseAt(analyser.Get(), capture, 1, 0x81, nullptr, true)) state.SkipWithError("not recognised");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kTransfers * (2 + kPayload));
}
BENCHMARK(VideoFrame4MiB)->Unit(benchmark::kMillisecond);

void StorageDataStage1000(benchmark::State& state) {
  CaptureWriter w;
  Bulk(w, 0x01, CommandWrapper(1000 * 512));
  for (int i = 0; i < 1000; ++i) Bulk(w, 0x81, Bytes(512, 0xA5));
  Bulk(w, 0x81, StatusWrapper());
  CapturedTransactions capture(w.Bytes());
  analysertest::FakeInterface owner{{{0x01, 2}, {0x81, 2}}};
  auto analyser = Storage();
  for (auto _ : state)
    if (!AnalyseAt(analyser.Get(), capture, 0, 0x01, &owner, true)) state.SkipWithError("not recognised");
  state.counters["commands/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(StorageDataStage1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
