// Throughput of the packet database's whole job (append, index, packets, transactions, SOF
// runs, items, then closing) on generated bus traffic, fed as a capture feeds it: the traffic is
// written to a scratch file before the timing (it stays in the page cache, as a capture's
// temporary files do), and handed to the database in windows of 4 MiB, in order, pausing while
// the database answers busy. The job itself runs on its one thread.
//
// Mixes, all with start-time and end-time events before every packet, a clock and frame
// numbers that advance over the whole run, and a SOF every 125 microseconds of bus time:
//  - InNak: high-speed IN/NAK polling of a few endpoints (the shortest packets a bus carries);
//  - Bulk: high-speed bulk IN with 512-byte payloads;
//  - Mixed: enumerations (reset, descriptor requests) followed by random traffic of several
//    devices at full, low and high speed, with SPLIT and PRE prefixes, CRC errors and bus events.
// Prints packets/s and MB/s per mix (also per CPU second of the process, steadier on a busy
// machine), the database's peak resident memory (the peak during the run less the resident
// memory before the database was opened), the process's page faults per million packets and
// how often a second its threads were taken off a core.
//
// PELMOR_INGEST_MB sets the megabytes per mix (default 1024); PELMOR_INGEST_DIR the folder of
// the scratch files; PELMOR_SEED the traffic's seed (a new one each run by default, printed);
// PELMOR_INGEST_BUSY the number of spinning processes started beside the benchmark.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchDatabase.h"
#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/streams/FileStream.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/foundation/streams/PartialStream.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/database/TempStreamManager.h"
#include "bench/BenchMemory.h"
#include "bench/BenchTraffic.h"
#include "platform/storage/storage.h"
#include "tests/support/capturegen/CaptureTraffic.h"

namespace {

constexpr std::uint64_t kMiB = 0x100000;
constexpr std::uint64_t kWindow = 4 * kMiB;

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  return std::strtoull(v, nullptr, 10);
}

std::uint64_t BytesPerMix() { return EnvNumber("PELMOR_INGEST_MB", 1024) * kMiB; }

std::uint64_t Seed() {
  static const std::uint64_t seed = [] {
    const std::uint64_t s = EnvNumber("PELMOR_SEED", 0);
    return s ? s : (static_cast<std::uint64_t>(std::random_device{}()) << 32 | std::random_device{}());
  }();
  return seed;
}

std::string ScratchFolder() {
  const char* v = std::getenv("PELMOR_INGEST_DIR");
  std::filesystem::path p = v && *v ? v : std::filesystem::temp_directory_path() / "pelmor-ingest-bench";
  p /= std::to_string(getpid());
  std::filesystem::create_directories(p);
  return p.string();
}

// CPU seconds of the whole process so far (the job thread does nearly all the work while the
// benchmark's own thread waits): a figure that a busy machine changes far less than the time.
double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Page faults and involuntary context switches of the process so far: what separates a job
// thread slowed by its own memory (faults) from one that waits for a core (switches).
struct ProcessCounts {
  double minorFaults = 0, preempted = 0;
};
ProcessCounts ProcessCountsNow() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return {static_cast<double>(u.ru_minflt), static_cast<double>(u.ru_nivcsw)};
}

double ResidentMB() {
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return static_cast<double>(kb) / 1024.0;
  }
  return 0;
}

// Spinning processes beside the benchmark, ended with it.
class BusyProcesses {
 public:
  explicit BusyProcesses(std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile std::uint64_t x = 0;
        for (;;) x = x + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyProcesses() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

struct Traffic {
  std::string path;
  std::uint64_t bytes = 0;
  std::uint64_t atoms = 0;
  std::uint64_t packets = 0;
};

// Generates about `bytes` bytes of a mix into a file.
Traffic Generate(const std::string& folder, const char* name, std::uint64_t bytes) {
  std::mt19937_64 rng(Seed() ^ std::hash<std::string>{}(name));
  Traffic t;
  t.path = folder + "/" + std::string(name) + ".raw";
  FILE* f = std::fopen(t.path.c_str(), "wb");
  if (!f) return t;
  bench::GenerateMix(name, rng, bytes, [&](const capturegen::CaptureWriter& w) {
    std::fwrite(w.Bytes().data(), 1, w.Bytes().size(), f);
    t.bytes += w.Bytes().size();
    t.atoms += w.Atoms().size();
    for (const auto& a : w.Atoms()) t.packets += a.kind == 1;
  });
  std::fclose(f);
  return t;
}


// The sink of the benchmark: only failures matter.
class NullSink final : public IUsbEventSink {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  void OnEvent(DWORD, DWORD) override {}
  void OnFailure(HRESULT) override { failed = true; }
  bool failed = false;
};

void RunMix(benchmark::State& state, const char* mix) {
  using namespace UsbDB;
  const std::string folder = ScratchFolder();
  SetCaptureTempSettings(false, folder + "/");
  RegisterUsbDataBaseClass();
  const Traffic traffic = Generate(folder, mix, BytesPerMix());
  if (traffic.bytes == 0) {
    state.SkipWithError("no traffic file");
    return;
  }
  BusyProcesses busy(EnvNumber("PELMOR_INGEST_BUSY", 0));

  for (auto _ : state) {
    ComPtr<IStream> file;
    if (!OpenFileStream(traffic.path.c_str(), true, false, &file)) {
      state.SkipWithError("cannot open the traffic");
      break;
    }
    malloc_trim(0);  // the generator's freed buffers go back, so the database's growth shows
    const double before = ResidentMB();
    bench::ResetPeakResident();
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ProcessCpuSeconds();
    const ProcessCounts countsStart = ProcessCountsNow();
    ComPtr<IStorage> root;
    const std::string path = folder + "/ingest.cf";
    if (pelmor::storage::CreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &root) !=
        S_OK) {
      state.SkipWithError("no storage");
      break;
    }
    ComPtr<IUsbDataBase> db;
    CreateComponentInstance(CLSID_UsbDataBase, nullptr, 1, IUsbDataBase::iid, db.PutVoid());
    ComPtr<IMemoryStream> records;
    CreateMemoryStream(&records);
    records->Reserve(16);
    if (db->Open(records.Get(), root.Get(), nullptr) != S_OK) {
      state.SkipWithError("Open failed");
      break;
    }
    NullSink sink;
    db->AdviseSink(50, &sink);
    ComPtr<IPacketStreamRecipient> recipient;
    db->QueryInterface(IPacketStreamRecipient::iid, recipient.PutVoid());

    for (std::uint64_t at = 0; at < traffic.bytes; at += kWindow) {
      ComPtr<IPartialStream> window;
      CreatePartialStream(file.Get(), at, std::min(kWindow, traffic.bytes - at), &window);
      while (recipient->EndOfStream() == kReceiveBusy) std::this_thread::sleep_for(std::chrono::microseconds(100));
      if (recipient->PutStream(window.Get()) != S_OK) state.SkipWithError("PutStream failed");
    }
    bench::WaitUntilDerived(db.Get());
    ULONG atoms = 0, transactions = 0, items = 0;
    db->GetAtomCount(&atoms);
    db->GetTransactionCount(&transactions);
    db->GetItemCount(&items);
    const double peak = bench::PeakResidentSinceResetMB() - before;
    db->Close();
    db.Reset();
    root.Reset();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = ProcessCpuSeconds() - cpuStart;
    const ProcessCounts counts = ProcessCountsNow();
    state.SetIterationTime(seconds);

    state.counters["MB/s"] = static_cast<double>(traffic.bytes) / 1e6 / seconds;
    state.counters["packets/s"] = static_cast<double>(traffic.packets) / seconds;
    state.counters["packets/cpu_s"] = static_cast<double>(traffic.packets) / cpu;
    state.counters["MB/cpu_s"] = static_cast<double>(traffic.bytes) / 1e6 / cpu;
    state.counters["GiB"] = static_cast<double>(traffic.bytes) / (1024.0 * kMiB);
    state.counters["packets"] = static_cast<double>(traffic.packets);
    state.counters["transactions"] = transactions;
    state.counters["items"] = items;
    state.counters["dbPeak_MB"] = peak;
    state.counters["faults/Mpacket"] = (counts.minorFaults - countsStart.minorFaults) * 1e6 / static_cast<double>(traffic.packets);
    state.counters["preempted/s"] = (counts.preempted - countsStart.preempted) / seconds;
    state.counters["seed"] = static_cast<double>(Seed() & 0xFFFFFFFF);
    if (sink.failed) state.SkipWithError("the database reported a failure");
    if (atoms != traffic.atoms) state.SkipWithError("atoms lost");
    std::filesystem::remove(path);
  }
  std::filesystem::remove_all(folder);
}

void BM_IngestInNak(benchmark::State& state) { RunMix(state, "InNak"); }
void BM_IngestBulk(benchmark::State& state) { RunMix(state, "Bulk"); }
void BM_IngestMixed(benchmark::State& state) { RunMix(state, "Mixed"); }

// Mixed first: the realistic mix, then the two extremes.
BENCHMARK(BM_IngestMixed)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_IngestInNak)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_IngestBulk)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("traffic seed %llu (PELMOR_SEED repeats it)\n", static_cast<unsigned long long>(Seed()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
