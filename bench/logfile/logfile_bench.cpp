// Log files at scale: a generated log of at least 1 GiB (PELMOR_LOGFILE_MB, default 1024) in
// PELMOR_LOGFILE_DIR (default: the system temp folder). Its ".uvd" cache is built once; then
//   ReopenFromCache: opening the log through its cache (no rescan of the atoms);
//   SaveAsNewFile:   saving the open log as a new file (head, then the atom data copied).
// Prints seconds, MB/s and the process's peak resident memory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/streams/FileStream.h"
#include "application/winapp/logdoc/LogDocument.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "bench/BenchMemory.h"
#include "tests/support/capturegen/CaptureTraffic.h"

namespace {

constexpr std::size_t kMiB = 0x100000;

class QuietUi : public DocUi {
 public:
  DocAnswer Ask(UINT, const std::string& text, DocQuestion) override {
    std::fprintf(stderr, "message: %s\n", text.c_str());
    return DocAnswer::Cancel;
  }
};


std::filesystem::path Folder() {
  const char* v = std::getenv("PELMOR_LOGFILE_DIR");
  std::filesystem::path p = v && *v ? v : std::filesystem::temp_directory_path() / "pelmor-logfile-bench";
  std::filesystem::create_directories(p / "tmp");
  return p;
}

std::size_t Megabytes() {
  const char* v = std::getenv("PELMOR_LOGFILE_MB");
  return v && std::atoi(v) > 0 ? static_cast<std::size_t>(std::atoi(v)) : 1024;
}

bool WaitIndexed(UsbDB::IUsbDataBase* db) {
  for (;;) {
    db->SuspendJob(TRUE);
    ULONGLONG indexed = 0, length = 0;
    const HRESULT hr = db->GetIndexProgress(&indexed, &length);
    db->SuspendJob(FALSE);
    if (hr == S_FALSE) return true;
    if (FAILED(hr)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The log and its cache, made once per process.
std::string PrepareLog() {
  static std::string path;
  if (!path.empty()) return path;
  const std::filesystem::path folder = Folder();
  SetCaptureTempSettings(false, (folder / "tmp").string() + "/");
  UsbDB::RegisterUsbDataBaseClass();
  const std::string atomsPath = (folder / "atoms.raw").string();
  const std::size_t target = Megabytes() * kMiB;
  {
    capturegen::CaptureWriter w;
    capturegen::GenerateBulkIn(w, 60000);
    const auto& pattern = w.Bytes();
    std::ofstream out(atomsPath, std::ios::binary | std::ios::trunc);
    for (std::size_t written = 0; written < target; written += pattern.size())
      out.write(reinterpret_cast<const char*>(pattern.data()), static_cast<std::streamsize>(pattern.size()));
  }
  ComPtr<IStream> atoms;
  if (!OpenFileStream(atomsPath.c_str(), true, true, &atoms)) return {};
  logfile::LogMeta meta;
  meta.comment = "generated bulk traffic";
  std::vector<std::uint8_t> head;
  if (logfile::BuildLogHead(atoms.Get(), logfile::kNewHeadSize, meta, logfile::NewKey(), &head) != S_OK) return {};
  const std::string log = (folder / "big.plg").string();
  std::filesystem::remove(logfile::ReplaceExtension(log, ".uvd"));
  if (logfile::WriteLogFileReplacing(head, atoms.Get(), log, {}).result != logfile::SaveResult::Saved) return {};
  atoms.Reset();
  // The first open rebuilds the database; closing keeps it as the cache.
  QuietUi ui;
  CPelmorDocCore doc(&ui);
  if (!doc.OpenLog(log) || !WaitIndexed(doc.Database())) return {};
  doc.DeleteContents();
  path = log;
  return path;
}

void ReopenFromCache(benchmark::State& state) {
  const std::string log = PrepareLog();
  if (log.empty()) {
    state.SkipWithError("could not make the log");
    return;
  }
  const double mb = static_cast<double>(std::filesystem::file_size(log)) / kMiB;
  for (auto _ : state) {
    QuietUi ui;
    CPelmorDocCore doc(&ui);
    const auto t0 = std::chrono::steady_clock::now();
    const bool opened = doc.OpenLog(log);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ULONGLONG indexed = 0, length = 0;
    if (!opened || doc.Database()->GetIndexProgress(&indexed, &length) != S_FALSE) {
      state.SkipWithError("the cache was not used");
      return;
    }
    state.SetIterationTime(seconds);
    state.counters["seconds"] = seconds;
    state.counters["log_MB"] = mb;
  }
  state.counters["peak_MB"] = bench::PeakResidentMB();
}

void SaveAsNewFile(benchmark::State& state) {
  const std::string log = PrepareLog();
  if (log.empty()) {
    state.SkipWithError("could not make the log");
    return;
  }
  const std::string copy = (Folder() / "copy.plg").string();
  for (auto _ : state) {
    QuietUi ui;
    CPelmorDocCore doc(&ui);
    if (!doc.OpenLog(log)) {
      state.SkipWithError("open failed");
      return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const bool saved = doc.Save(copy);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!saved) {
      state.SkipWithError("save failed");
      return;
    }
    state.SetIterationTime(seconds);
    const double mb = static_cast<double>(std::filesystem::file_size(copy)) / kMiB;
    state.counters["MB_per_s"] = mb / seconds;
    state.counters["log_MB"] = mb;
    doc.DeleteContents();
    std::filesystem::remove(copy);
    std::filesystem::remove(logfile::ReplaceExtension(copy, ".uvd"));
  }
  state.counters["peak_MB"] = bench::PeakResidentMB();
}

BENCHMARK(ReopenFromCache)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SaveAsNewFile)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
