// Exporting the rows of a large log: about 1.3 million view rows of generated high-speed traffic
// (PELMOR_EXPORT_ROWS sets another number, e.g. 10000000) written through the real writers into a
// real file, with a progress callback and a Cancel check in the loop as the popup has them.
// - Text: the rows as text (no setup tables, as a plain export of data traffic);
// - TextWithTables: setup tables after every control transfer;
// - Csv: the CSV lines with the trigger column;
// - ClipboardRecords: the private clipboard payload of the rows.
// Each iteration writes every row once; the rates are bytes written, rows, packets of the log and
// lines written per second of wall time. Open is the indexing of the generated stream and the
// composing of its rows (and the device scan), timed once.
// PELMOR_EXPORT_PCAP names a pcap file to write the same packets to (the first
// PELMOR_EXPORT_PCAP_PACKETS of them when set), so that scripts/bench.sh can time another
// analyser on the very same traffic.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "application/winapp/logview/export/ClipboardRecords.h"
#include "application/winapp/logview/export/TextExport.h"
#include "application/winapp/usbdb/database/UsbDeviceClassScanner.h"
#include "bench/export/UsbPcap.h"
#include "tests/application/winapp/render/CaptureViews.h"
#include "tests/support/capturegen/CaptureGen.h"

namespace {

// The view rows asked for; the generated mix gives about 1.29 rows a transaction.
std::size_t Transactions() {
  const char* v = std::getenv("PELMOR_EXPORT_ROWS");
  const std::size_t rows = v && *v ? static_cast<std::size_t>(std::strtoull(v, nullptr, 10)) : 1290000;
  return std::max<std::size_t>(1, rows * 100 / 129);
}

std::size_t PcapPackets() {
  const char* v = std::getenv("PELMOR_EXPORT_PCAP_PACKETS");
  return v && *v ? static_cast<std::size_t>(std::strtoull(v, nullptr, 10)) : SIZE_MAX;
}

// The log, with the device scan caught up with every transaction (as the program's background
// scan has it once the log is indexed), its packet count and the time it took to open.
struct Log {
  std::unique_ptr<render_test::CaptureViews> views;
  std::size_t packets = 0;
  double openSeconds = 0;
  bool pcapFailed = false;
};

const Log& Traffic() {
  static const Log log = [] {
    Log l;
    capturegen::CaptureWriter w;
    capturegen::GenerateTransactionMix(w, 20240601, Transactions(), true);
    l.packets = exportbench::CountPackets(w);
    if (const char* pcap = std::getenv("PELMOR_EXPORT_PCAP"); pcap && *pcap)
      l.pcapFailed = exportbench::WriteUsbPcap(w, pcap, PcapPackets()) < 0;
    const auto start = std::chrono::steady_clock::now();
    l.views = std::make_unique<render_test::CaptureViews>(w.Bytes());
    ComPtr<UsbDB::IUsbDeviceClassScanner2> scanner;
    ULONG count = 0;
    if (l.views->Ok() && l.views->Db()->GetDeviceClassScanner(&scanner) == S_OK && scanner &&
        l.views->Db()->GetTransactionCount(&count) == S_OK && count)
      scanner->FindDevice(count - 1, 0, 0xFFFFFFFFu, nullptr);
    l.openSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return l;
  }();
  return log;
}

// Counts what the popup would be told; never cancelled.
class CountingProgress final : public logexport::ExportProgress {
 public:
  void SetPos(std::uint32_t done) override { positions += done != 0; }
  bool Cancelled() override {
    ++looks;
    return false;
  }
  std::uint64_t positions = 0, looks = 0;
};

logexport::ExportContext Context(CountingProgress* progress) {
  logexport::ExportContext ctx;
  ctx.db = Traffic().views->Db();
  ctx.view = Traffic().views->View();
  ctx.progress = progress;
  ctx.triggerOfItem = [db = ctx.db](ULONG item) { return logexport::TriggerNumberOfItem(db, item); };
  return ctx;
}

std::string TempPath() { return std::string(PELMOR_TEST_TMP) + "/export_bench." + std::to_string(::getpid()); }

// The lines of a file (its newlines).
std::uint64_t CountLines(std::FILE* file) {
  std::rewind(file);
  static char buffer[1 << 20];
  std::uint64_t lines = 0;
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    lines += static_cast<std::uint64_t>(std::count(buffer, buffer + n, '\n'));
  return lines;
}

bool TrafficReady(benchmark::State& state) {
  if (!Traffic().views->Ok()) {
    state.SkipWithError("the capture could not be indexed");
    return false;
  }
  if (Traffic().pcapFailed) {
    state.SkipWithError("the pcap file could not be written");
    return false;
  }
  return true;
}

// The packets of the log, and per second of the benchmark's time.
void PacketCounters(benchmark::State& state) {
  const double packets = static_cast<double>(Traffic().packets);
  state.counters["packets"] = packets;
  state.counters["packets/s"] = benchmark::Counter(packets * state.iterations(), benchmark::Counter::kIsRate);
}

void Open(benchmark::State& state) {
  if (!TrafficReady(state)) return;
  for (auto _ : state) state.SetIterationTime(Traffic().openSeconds);
  const double rows = Traffic().views->RowCount();
  state.counters["rows"] = rows;
  state.counters["rows/s"] = benchmark::Counter(rows * state.iterations(), benchmark::Counter::kIsRate);
  PacketCounters(state);
}

// `lines`: the output is text, and its lines are counted (after the timed writes).
template <typename Write>
void Run(benchmark::State& state, bool lines, Write write) {
  if (!TrafficReady(state)) return;
  const RowRangeSet rows = logexport::WholeLog(Traffic().views->View());
  const std::string path = TempPath();
  std::uint64_t bytes = 0, lineCount = 0;
  for (auto _ : state) {
    std::FILE* file = std::fopen(path.c_str(), "w+b");
    if (!file) {
      state.SkipWithError("no temporary file");
      return;
    }
    CountingProgress progress;
    const logexport::ExportContext ctx = Context(&progress);
    if (!write(ctx, file, rows)) state.SkipWithError("the writer failed");
    std::fflush(file);
    std::fseek(file, 0, SEEK_END);
    bytes += static_cast<std::uint64_t>(std::ftell(file));
    if (lines) {
      state.PauseTiming();
      lineCount = CountLines(file);
      state.ResumeTiming();
    }
    std::fclose(file);
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(logexport::CountRows(rows)) * state.iterations(),
                                                benchmark::Counter::kIsRate);
  state.counters["rows"] = static_cast<double>(logexport::CountRows(rows));
  PacketCounters(state);
  if (lines) {
    state.counters["lines"] = static_cast<double>(lineCount);
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(lineCount) * state.iterations(), benchmark::Counter::kIsRate);
  }
}

void Text(benchmark::State& state) {
  Run(state, true, [](const logexport::ExportContext& ctx, std::FILE* file, const RowRangeSet& rows) {
    logexport::FileWriter out(file, logexport::kExportBufferSize);
    return logexport::WriteRowsAsText(ctx, out, rows, logexport::kDetailNone);
  });
}

void TextWithTables(benchmark::State& state) {
  Run(state, true, [](const logexport::ExportContext& ctx, std::FILE* file, const RowRangeSet& rows) {
    logexport::FileWriter out(file, logexport::kExportBufferSize);
    return logexport::WriteRowsAsText(ctx, out, rows, logexport::kDetailAll);
  });
}

void Csv(benchmark::State& state) {
  Run(state, true, [](const logexport::ExportContext& ctx, std::FILE* file, const RowRangeSet& rows) {
    logexport::FileWriter out(file, logexport::kExportBufferSize);
    logexport::OutputMethod lines(out);
    return logexport::WriteRowsAsCsv(ctx, lines, rows, logexport::kCsvWithTrigger) && out.Flush();
  });
}

void ClipboardRecords(benchmark::State& state) {
  Run(state, false, [](const logexport::ExportContext& ctx, std::FILE* file, const RowRangeSet& rows) {
    return logexport::WriteClipboardRecords(ctx, file, rows);
  });
}

BENCHMARK(Open)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(Text)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(TextWithTables)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(Csv)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(ClipboardRecords)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
