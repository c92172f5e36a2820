// Throughput of the analysers over generated transaction lists (no packet database): one-line
// analysis of mass-storage command wrappers (rows/s), a 4 MiB video frame analysed with the tree
// (bytes/s of frame), a mass-storage command with a 1000-transaction data stage analysed with
// the tree (commands/s), and the CDC-NCM analyser started at every transaction of a stream of
// transfer blocks and of a long NAK run (starts/s). Only the analysis is timed; the chunks are
// not read.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "application/winapp/usbdb/database/UsbDbService.h"
#include "application/winapp/usbdb/transactions/TransactionWalker.h"
#include "platform/com/comptr.h"
#include "plugins/framedec/Framedec.h"
#include "plugins/ncmdec/Ncmdec.h"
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
BENCHMARK(CommandWrapperRows)->Unit(benchmark::kMillisecond)->UseRealTime();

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
BENCHMARK(VideoFrame4MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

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
BENCHMARK(StorageDataStage1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 16-bit transfer block of `size` bytes: header, one datagram filling the middle, the pointer
// table at the end.
Bytes TransferBlock(std::uint16_t size) {
  Bytes b(size, 0x5A);
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v), b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  const std::uint16_t table = static_cast<std::uint16_t>(size - 16);
  b[0] = 'N', b[1] = 'C', b[2] = 'M', b[3] = 'H';
  put16(4, 12), put16(6, 1), put16(8, size), put16(10, table);
  b[table] = 'N', b[table + 1] = 'C', b[table + 2] = 'M', b[table + 3] = '0';
  put16(table + 4, 16), put16(table + 6, 0);
  put16(table + 8, 12), put16(table + 10, static_cast<std::uint16_t>(table - 12));
  put16(table + 12, 0), put16(table + 14, 0);
  return b;
}

// Analyses every transaction of the capture on that endpoint; counts the starts.
void EveryStart(benchmark::State& state, const CaptureWriter& w, std::uint8_t endpoint) {
  CapturedTransactions capture(w.Bytes());
  ComPtr<ICmdStructAnalyzer> analyser;
  ncmdec::CreateTransferBlock(analysertest::Service().Get(), nullptr, nullptr, &analyser);
  std::uint64_t starts = 0, accepted = 0;
  for (auto _ : state) {
    for (std::uint32_t i = 0; i < capture.TransactionCount(); ++i)
      accepted += AnalyseAt(analyser.Get(), capture, i, endpoint, nullptr, true);
    starts += capture.TransactionCount();
  }
  if (accepted == 0) state.SkipWithError("no block recognised");
  state.counters["starts/s"] = benchmark::Counter(static_cast<double>(starts), benchmark::Counter::kIsRate);
}

// 64 blocks of 16 KiB on bulk OUT in 512-byte transactions: most starts are full transactions in
// the middle of a block.
void TransferBlockStream(benchmark::State& state) {
  CaptureWriter w;
  const Bytes block = TransferBlock(16384 - 100);
  for (int n = 0; n < 64; ++n)
    for (std::size_t at = 0; at < block.size(); at += 512)
      Bulk(w, 0x02, Bytes(block.begin() + at, block.begin() + std::min(block.size(), at + 512)));
  EveryStart(state, w, 0x02);
}
BENCHMARK(TransferBlockStream)->Unit(benchmark::kMillisecond)->UseRealTime();

// A run of state.range(0) transactions without data bytes on bulk IN (NAKs, or empty packets),
// then a block of four transactions; repeated four times.
void TransferBlockAfterEmptyRun(benchmark::State& state) {
  CaptureWriter w;
  const Bytes block = TransferBlock(2000);
  for (int n = 0; n < 4; ++n) {
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      w.Token(kPidIn, kDevice, 1);
      if (state.range(1)) w.Data(kPidData0, {});
      w.Handshake(state.range(1) ? kPidAck : kPidNak);
    }
    for (std::size_t at = 0; at < block.size(); at += 512)
      Bulk(w, 0x81, Bytes(block.begin() + at, block.begin() + std::min(block.size(), at + 512)));
  }
  EveryStart(state, w, 0x81);
}
BENCHMARK(TransferBlockAfterEmptyRun)
    ->ArgNames({"run", "empty"})
    ->Args({250, 0})
    ->Args({1000, 0})
    ->Args({250, 1})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
