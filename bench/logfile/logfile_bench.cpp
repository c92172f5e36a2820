// Log files at scale: a generated log of at least 1 GiB (PELMOR_LOGFILE_MB, default 1024) in
// PELMOR_LOGFILE_DIR (default: the system temp folder). Its ".uvd" cache is built once; then
//   ReopenFromCache: opening the log through its cache (no rescan of the atoms);
//   ReopenAfterKill: the same after a process that had the log open was ended by SIGKILL (the
//                    cache must still be used);
//   SaveAsNewFile:   saving the open log as a new file (head, then the atom data copied);
//   ReopenPollingToFirstPage: a log of the same size holding IN/NAK polling with SOFs, opened
//                    through its cache as the program opens it: the document's open, then a view
//                    database made as the log view makes it, its rows built in slices of the
//                    view's time budget until the first page of rows is there ("first_page_s")
//                    and on to the last row, when the status bar says "Ready" ("ready_s"); with
//                    the default display filter (/0), repeated NAKs folded (/1) and IN/NAK
//                    transactions hidden (/2); the rows made again at each open (/0 second), or
//                    taken from the ones the log view keeps beside the cache when it closes (/1
//                    second: the rows are kept once before the timed opens, and "keep_s" is the
//                    time the keeping takes at each close).
// Prints seconds, MB/s and the process's peak resident memory.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <fstream>
#include <cstring>
#include <string>
#include <thread>

#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/streams/FileStream.h"
#include "application/winapp/logdoc/LogDocument.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/database/UsbDbQuantum.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/viewdb/UsbViewDatabase.h"
#include "platform/storage/storage.h"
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

using Traffic = void (*)(capturegen::CaptureWriter&);
void BulkTraffic(capturegen::CaptureWriter& w) { capturegen::GenerateBulkIn(w, 60000); }
void PollingTraffic(capturegen::CaptureWriter& w) { capturegen::GenerateInNakPollingWithSof(w, 60000, 220); }

// A log of `traffic` repeated to the size asked and its cache, made once per process and name.
std::string PrepareLog(const char* name, Traffic traffic, const char* comment) {
  static std::map<std::string, std::string> made;
  std::string& path = made[name];
  if (!path.empty()) return path;
  const std::filesystem::path folder = Folder();
  SetCaptureTempSettings(false, (folder / "tmp").string() + "/");
  UsbDB::RegisterUsbDataBaseClass();
  const std::string atomsPath = (folder / "atoms.raw").string();
  const std::size_t target = Megabytes() * kMiB;
  {
    capturegen::CaptureWriter w;
    traffic(w);
    const auto& pattern = w.Bytes();
    std::ofstream out(atomsPath, std::ios::binary | std::ios::trunc);
    for (std::size_t written = 0; written < target; written += pattern.size())
      out.write(reinterpret_cast<const char*>(pattern.data()), static_cast<std::streamsize>(pattern.size()));
  }
  ComPtr<IStream> atoms;
  if (!OpenFileStream(atomsPath.c_str(), true, true, &atoms)) return {};
  logfile::LogMeta meta;
  meta.comment = comment;
  std::vector<std::uint8_t> head;
  if (logfile::BuildLogHead(atoms.Get(), logfile::kNewHeadSize, meta, logfile::NewKey(), &head) != S_OK) return {};
  const std::string log = (folder / (std::string(name) + ".plg")).string();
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

std::string PrepareLog() { return PrepareLog("big", &BulkTraffic, "generated bulk traffic"); }

// Opens the log as the program does, says so on `ready` and waits to be killed.
constexpr const char* kHoldOpen = "--hold-open";
int HoldOpen(const char* log, int ready) {
  SetCaptureTempSettings(false, (Folder() / "tmp").string() + "/");
  UsbDB::RegisterUsbDataBaseClass();
  QuietUi ui;
  CPelmorDocCore doc(&ui);
  const char answer = doc.OpenLog(log) && WaitIndexed(doc.Database()) ? 'y' : 'n';
  if (::write(ready, &answer, 1) != 1) return 1;
  for (;;) ::pause();
}

// A process of this program with the log open, ended by SIGKILL. False when it could not open it.
bool KillWhileOpen(const std::string& log) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return false;
  const std::string readyFd = std::to_string(pipeFds[1]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    ::execl("/proc/self/exe", "logfile_bench", kHoldOpen, log.c_str(), readyFd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  char answer = 'n';
  const bool opened = pid > 0 && ::read(pipeFds[0], &answer, 1) == 1 && answer == 'y';
  ::close(pipeFds[0]);
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return opened;
}

void Reopen(benchmark::State& state, bool afterKill) {
  const std::string log = PrepareLog();
  if (log.empty()) {
    state.SkipWithError("could not make the log");
    return;
  }
  const double mb = static_cast<double>(std::filesystem::file_size(log)) / kMiB;
  for (auto _ : state) {
    if (afterKill && !KillWhileOpen(log)) {
      state.SkipWithError("the process to kill could not open the log");
      return;
    }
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

void ReopenFromCache(benchmark::State& state) { Reopen(state, false); }
void ReopenAfterKill(benchmark::State& state) { Reopen(state, true); }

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

// Rows a page of the log view shows at its default size.
constexpr ULONG kPageRows = 60;

// A view database on `database` made as the log view makes it with display filter `filter`, its
// rows in a compound file of its own.
bool MakeView(UsbDB::IUsbDataBase* database, const ViewFilterSettings& settings, const std::string& file,
              ComPtr<IStorage>* storage, ComPtr<UsbDB::IUsbViewDatabase>* view) {
  using namespace UsbDB;
  RegisterUsbViewDatabaseClass();
  if (!CreateUsbViewDatabase(view->ReleaseAndGetAddressOf())) return false;
  if (pelmor::storage::CreateDocfile(file.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                     storage->ReleaseAndGetAddressOf()) != S_OK)
    return false;
  if ((*view)->Open(database, storage->Get(), nullptr) != S_OK) return false;
  ComPtr<IUsbItemFilter> filter;
  if (!(settings.HideInNakTransaction ? CreateUsbItemFilter(&filter, database, settings)
                                      : CreateUsbItemNoFilter(&filter, database)))
    return false;
  (*view)->SetItemFilter(filter.Get());
  ComPtr<IUsbViewItemComposer> composer;
  if (FAILED(CreateComponentInstance(::CLSID_UsbViewItemComposer, nullptr, 1, IUsbViewItemComposer::iid,
                                     composer.PutVoid())) ||
      !composer || FAILED(composer->Init(database, settings.ReduceRepeatingNak ? TRUE : FALSE)))
    return false;
  (*view)->SetComposer(composer.Get());
  return true;
}

void ReopenPollingToFirstPage(benchmark::State& state) {
  const std::string log = PrepareLog("polling", &PollingTraffic, "generated IN/NAK polling");
  if (log.empty()) {
    state.SkipWithError("could not make the log");
    return;
  }
  const double mb = static_cast<double>(std::filesystem::file_size(log)) / kMiB;
  const std::string viewFile = (Folder() / "tmp" / "view.kvv").string();
  const ULONG budget = UsbDB::GetVDBQuantum();
  // 0: the default display filter; 1: repeated NAKs folded; 2: IN/NAK transactions hidden.
  ViewFilterSettings settings;
  settings.ReduceRepeatingNak = state.range(0) == 1;
  settings.HideInNakTransaction = state.range(0) == 2;
  const bool kept = state.range(1) != 0;
  double openSum = 0, pageSum = 0, readySum = 0, keepSum = 0;
  ULONG rows = 0;
  // One open as the log view does it, from its document's open until "Ready", and its close;
  // false after a failure, told to the benchmark.
  const auto openToReady = [&](bool timed) {
    QuietUi ui;
    CPelmorDocCore doc(&ui);
    const auto t0 = std::chrono::steady_clock::now();
    const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    if (!doc.OpenLog(log)) {
      state.SkipWithError("open failed");
      return false;
    }
    const double opened = since();
    ULONGLONG indexed = 0, length = 0;
    if (doc.Database()->GetIndexProgress(&indexed, &length) != S_FALSE) {
      state.SkipWithError("the cache was not used");
      return false;
    }
    ComPtr<IStorage> storage, cache;
    ComPtr<UsbDB::IUsbViewDatabase> view;
    if (!MakeView(doc.Database(), settings, viewFile, std::addressof(storage), std::addressof(view)) ||
        doc.Database()->GetStorage(&cache) != S_OK) {
      state.SkipWithError("could not make the view database");
      return false;
    }
    auto* viewDb = static_cast<UsbDB::UsbViewDatabase*>(view.Get());
    const std::vector<BYTE> stamp = doc.KeptRowsStamp(settings);
    if (kept && timed && viewDb->RestoreState(cache.Get(), stamp) != S_OK) {
      state.SkipWithError("the kept rows were not taken");
      return false;
    }
    // The slices the view's job runs; the view shows its first page after the slice that made
    // it, and says "Ready" when its progress is complete.
    double firstPage = -1;
    ULONG done = 0, total = 0;
    BOOL more = view->GetProgress(&done, &total) != S_FALSE;
    if (!more) firstPage = since();
    while (more) {
      if (FAILED(view->ExtendRows(budget, &more))) {
        state.SkipWithError("slice failed");
        return false;
      }
      if (firstPage < 0 && (view->GetRowCount() >= kPageRows || !more)) firstPage = since();
    }
    const double ready = since();
    rows = view->GetRowCount();
    if (kept) {
      const auto k0 = std::chrono::steady_clock::now();
      if (viewDb->SaveState(cache.Get(), stamp) != S_OK) {
        state.SkipWithError("the rows were not kept");
        return false;
      }
      keepSum += std::chrono::duration<double>(std::chrono::steady_clock::now() - k0).count();
    }
    view->Close();
    view.Reset();
    storage.Reset();
    std::filesystem::remove(viewFile);
    if (timed) {
      state.SetIterationTime(firstPage);
      openSum += opened;
      pageSum += firstPage;
      readySum += ready;
    }
    return true;
  };
  if (kept && !openToReady(false)) return;
  keepSum = 0;
  for (auto _ : state)
    if (!openToReady(true)) return;
  const double n = static_cast<double>(state.iterations());
  state.counters["open_s"] = openSum / n;
  state.counters["first_page_s"] = pageSum / n;
  state.counters["ready_s"] = readySum / n;
  if (kept) state.counters["keep_s"] = keepSum / n;
  state.counters["rows"] = rows;
  state.counters["log_MB"] = mb;
  state.counters["peak_MB"] = bench::PeakResidentMB();
}

BENCHMARK(ReopenFromCache)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ReopenAfterKill)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SaveAsNewFile)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ReopenPollingToFirstPage)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], kHoldOpen) == 0) return HoldOpen(argv[2], std::atoi(argv[3]));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
