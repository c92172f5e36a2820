// Exporting the rows of a large log: about 1.3 million view rows of generated high-speed traffic
// (PELMOR_EXPORT_ROWS sets another number, e.g. 10000000) written through the real writers into a
// real file, with a progress callback and a Cancel check in the loop as the popup has them.
// - Text: the rows as text (no setup tables, as a plain export of data traffic);
// - TextWithTables: setup tables after every control transfer;
// - Csv: the CSV lines with the trigger column;
// - ClipboardRecords: the private clipboard payload of the rows.
// Each iteration writes every row once; the rates are bytes written per second and rows per
// second of wall time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "application/winapp/logview/export/ClipboardRecords.h"
#include "application/winapp/logview/export/TextExport.h"
#include "application/winapp/usbdb/database/UsbDeviceClassScanner.h"
#include "tests/application/winapp/render/CaptureViews.h"
#include "tests/support/capturegen/CaptureGen.h"

namespace {

// The view rows asked for; the generated mix gives about 1.29 rows a transaction.
std::size_t Transactions() {
  const char* v = std::getenv("PELMOR_EXPORT_ROWS");
  const std::size_t rows = v && *v ? static_cast<std::size_t>(std::strtoull(v, nullptr, 10)) : 1290000;
  return std::max<std::size_t>(1, rows * 100 / 129);
}

// The log, with the device scan caught up with every transaction (as the program's background
// scan has it once the log is indexed).
render_test::CaptureViews& Traffic() {
  static std::unique_ptr<render_test::CaptureViews> views = [] {
    capturegen::CaptureWriter w;
    capturegen::GenerateTransactionMix(w, 20240601, Transactions(), true);
    auto v = std::make_unique<render_test::CaptureViews>(w.Bytes());
    ComPtr<UsbDB::IUsbDeviceClassScanner2> scanner;
    ULONG count = 0;
    if (v->Ok() && v->Db()->GetDeviceClassScanner(&scanner) == S_OK && scanner &&
        v->Db()->GetTransactionCount(&count) == S_OK && count)
      scanner->FindDevice(count - 1, 0, 0xFFFFFFFFu, nullptr);
    return v;
  }();
  return *views;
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
  ctx.db = Traffic().Db();
  ctx.view = Traffic().View();
  ctx.progress = progress;
  ctx.triggerOfItem = [db = ctx.db](ULONG item) { return logexport::TriggerNumberOfItem(db, item); };
  return ctx;
}

std::string TempPath() { return std::string(PELMOR_TEST_TMP) + "/export_bench." + std::to_string(::getpid()); }

template <typename Write>
void Run(benchmark::State& state, Write write) {
  if (!Traffic().Ok()) {
    state.SkipWithError("the capture could not be indexed");
    return;
  }
  const RowRangeSet rows = logexport::WholeLog(Traffic().View());
  const std::string path = TempPath();
  std::uint64_t bytes = 0;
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
    std::fclose(file);
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(logexport::CountRows(rows)) * state.iterations(),
                                                benchmark::Counter::kIsRate);
  state.counters["rows"] = static_cast<double>(logexport::CountRows(rows));
}

void Text(benchmark::State& state) {
  Run(state, [](const logexport::ExportContext& ctx, std::FILE* file, const RowRangeSet& rows) {
    logexport::FileWriter out(file, logexport::kExportBufferSize);
    return logexport::WriteRowsAsText(ctx, out, rows, logexport::kDetailNone);
  });
}

void TextWithTables(benchmark::State& state) {
  Run(state, [](const logexport::ExportContext& ctx, std::FILE* file, const RowRangeSet& rows) {
    logexport::FileWriter out(file, logexport::kExportBufferSize);
    return logexport::WriteRowsAsText(ctx, out, rows, logexport::kDetailAll);
  });
}

void Csv(benchmark::State& state) {
  Run(state, [](const logexport::ExportContext& ctx, std::FILE* file, const RowRangeSet& rows) {
    logexport::FileWriter out(file, logexport::kExportBufferSize);
    logexport::OutputMethod lines(out);
    return logexport::WriteRowsAsCsv(ctx, lines, rows, logexport::kCsvWithTrigger) && out.Flush();
  });
}

void ClipboardRecords(benchmark::State& state) {
  Run(state, [](const logexport::ExportContext& ctx, std::FILE* file, const RowRangeSet& rows) {
    return logexport::WriteClipboardRecords(ctx, file, rows);
  });
}

BENCHMARK(Text)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(TextWithTables)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(Csv)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(ClipboardRecords)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
