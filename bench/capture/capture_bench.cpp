// The capture road in one process: simulated unit -> device worker -> capture queue -> temp
// files -> packet database -> view database, as fast as the road takes it.
// - InNakPolling: IN/NAK polling with time events and SOFs (target: 60 MB/s sustained);
// - Bulk: 512-byte high-speed bulk IN (target: 300 MB/s sustained);
// - StopLatency: StopWorker while the unit never completes a read (target: 1.5 s at most).
// After each run the atoms the database holds are hashed and compared with the served stream
// (outside the timing). Prints MB/s, atoms/s, the peak queue backlog, the peak resident memory
// the stop latency and the CPU time per MB.
// PELMOR_CAPTURE_MB sets the megabytes per mix (default 1024; 4096 for the 4 GiB run);
// PELMOR_CAPTURE_DIR the folder for the temp files and compound files; PELMOR_CAPTURE_NOVIEW=1
// leaves the view database out (the road up to the packet database alone).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "application/winapp/capture/CaptureQueue.h"
#include "application/winapp/capture/LogDevice.h"
#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/Sha1.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/database/TempStreamManager.h"
#include "application/winapp/viewdb/UsbViewDatabase.h"
#include "bench/BenchMemory.h"
#include "platform/storage/storage.h"
#include "tests/support/capturegen/CaptureTraffic.h"
#include "tests/support/simlogdevice/SimLogDevice.h"

namespace {

using namespace UsbDB;
constexpr std::size_t kMiB = 0x100000;

std::size_t MegabytesPerMix() {
  const char* v = std::getenv("PELMOR_CAPTURE_MB");
  return v && std::atoi(v) > 0 ? static_cast<std::size_t>(std::atoi(v)) : 1024;
}

// CPU seconds of the whole process (all threads, user and system).
double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

std::string ScratchFolder() {
  const char* v = std::getenv("PELMOR_CAPTURE_DIR");
  std::filesystem::path p = v && *v ? v : std::filesystem::temp_directory_path() / "pelmor-capture-bench";
  std::filesystem::create_directories(p);
  return p.string();
}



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
  std::atomic<bool> failed{false};
};

class EventCounter final : public ICaptureEventSink {
 public:
  void OnCaptureEvent(int) override { ++count; }
  std::atomic<int> count{0};
};

// Feeds the queue as the capture run does and keeps the figures of the run.
class Feeder final : public LogDeviceCallback {
 public:
  explicit Feeder(CaptureQueue* queue) : queue_(queue) {}
  std::uint32_t OnData(const void* data, std::uint32_t length) override {
    const std::uint32_t n = queue_->OnDeviceData(data, length);
    peakBacklog = std::max(peakBacklog.load(), queue_->QueuedBytes());
    std::lock_guard lock(m_);
    accepted_ += n;
    if (n < length) refused_ = true;
    cv_.notify_all();
    return n;
  }
  void OnIdle() override { queue_->OnIdle(); }
  void OnTrigger() override {}
  void OnEnd() override { queue_->OnEnd(); }
  void OnStopWait() override {}
  void OnDeviceEnded() override {}
  void OnDeviceStopped(bool) override {}
  bool WaitAccepted(std::uint64_t total) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::minutes(30), [&] { return accepted_ >= total || refused_; }) && !refused_;
  }
  std::atomic<std::uint64_t> peakBacklog{0};

 private:
  CaptureQueue* queue_;
  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t accepted_ = 0;
  bool refused_ = false;
};

// A served stream: a pattern of whole transactions repeated.
struct Served {
  std::shared_ptr<std::vector<std::uint8_t>> pattern;
  std::uint64_t total = 0;
  std::size_t patternAtoms = 0;
  std::size_t rounds = 0;

  void Copy(std::uint64_t offset, std::uint8_t* out, std::size_t count) const {
    const auto& p = *pattern;
    while (count > 0) {
      const std::size_t at = static_cast<std::size_t>(offset % p.size());
      const std::size_t n = std::min(count, p.size() - at);
      std::memcpy(out, p.data() + at, n);
      out += n;
      offset += n;
      count -= n;
    }
  }
  std::string Sha1() const {
    Sha1Context ctx;
    Sha1Init(&ctx);
    for (std::size_t r = 0; r < rounds; ++r) Sha1Update(&ctx, pattern->data(), static_cast<std::uint32_t>(pattern->size()));
    std::uint8_t d[20];
    Sha1Final(&ctx, d);
    return std::string(reinterpret_cast<const char*>(d), 20);
  }
};

std::string Sha1OfAtoms(IUsbDataBase* db, ULONG atoms) {
  Sha1Context ctx;
  Sha1Init(&ctx);
  std::vector<std::uint8_t> buf(4 * kMiB);
  // In slices of atoms, so that no single stream spans the whole capture.
  for (ULONG first = 0; first < atoms;) {
    const ULONG n = std::min<ULONG>(1'000'000, atoms - first);
    ComPtr<IStream> s;
    if (db->GetAtomRangeStream(first, n, &s) != S_OK || !s) return {};
    for (;;) {
      ULONG got = 0;
      if (FAILED(s->Read(buf.data(), static_cast<ULONG>(buf.size()), &got)) || got == 0) break;
      Sha1Update(&ctx, buf.data(), got);
    }
    first += n;
  }
  std::uint8_t d[20];
  Sha1Final(&ctx, d);
  return std::string(reinterpret_cast<const char*>(d), 20);
}

using Generator = void (*)(capturegen::CaptureWriter&, std::size_t);
void BulkPattern(capturegen::CaptureWriter& w, std::size_t bytes) { capturegen::GenerateBulkIn(w, bytes / 561, 13); }
void NakPattern(capturegen::CaptureWriter& w, std::size_t bytes) {
  capturegen::GenerateInNakPollingWithSof(w, bytes / 34, 220);
}

LogDeviceFinder FinderOf(simlogdevice::SimLogDevice* sim) {
  ComPtr<simlogdevice::SimLogDevice> keep(sim);
  return [keep](const char*, const char*, pelmor::sdk::ILogDevice** out) {
    keep->AddRef();
    *out = keep.Get();
    return true;
  };
}

LogDeviceInfo SimInfo() {
  LogDeviceInfo info;
  info.kind = kCaptureDeviceKindPlugin;
  info.caps.readGranularity = 512;
  return info;
}

void RunMix(benchmark::State& state, Generator generate) {
  const std::string folder = ScratchFolder();
  SetCaptureTempSettings(false, folder + "/");
  RegisterUsbDataBaseClass();

  Served served;
  {
    capturegen::CaptureWriter w;
    generate(w, 32 * kMiB);
    served.pattern = std::make_shared<std::vector<std::uint8_t>>(w.Bytes());
    served.patternAtoms = w.Atoms().size();
  }
  served.rounds = (MegabytesPerMix() * kMiB + served.pattern->size() - 1) / served.pattern->size();
  served.total = served.rounds * served.pattern->size();
  const std::string servedSha = served.Sha1();

  for (auto _ : state) {
    bench::ResetPeakResident();
    ComPtr<ITemporaryStreamManager> temps;
    if (!CreateTempStreamManager(0, 0, folder.c_str(), 0, 0, &temps)) state.SkipWithError("no temp manager");
    const std::string dbPath = folder + "/capture.cf", viewPath = folder + "/view.cf";
    ComPtr<IStorage> root, viewRoot;
    pelmor::storage::CreateDocfile(dbPath.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &root);
    pelmor::storage::CreateDocfile(viewPath.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &viewRoot);
    ComPtr<IUsbDataBase> db;
    CreateComponentInstance(CLSID_UsbDataBase, nullptr, 1, IUsbDataBase::iid, db.PutVoid());
    ComPtr<IMemoryStream> records;
    CreateMemoryStream(&records);
    records->Reserve(16);
    if (!db || db->Open(records.Get(), root.Get(), nullptr) != S_OK) {
      state.SkipWithError("database Open failed");
      break;
    }
    NullSink sink, viewSink;
    db->AdviseSink(50, &sink);
    ComPtr<IUsbViewDatabase> view;
    CreateUsbViewDatabase(&view);
    const bool withView = !std::getenv("PELMOR_CAPTURE_NOVIEW");
    if (withView && (view->Open(db.Get(), viewRoot.Get(), nullptr) != S_OK || view->Start(200, &viewSink) != S_OK)) {
      state.SkipWithError("view Open failed");
      break;
    }

    EventCounter events;
    CaptureQueue* rawQueue = nullptr;
    CreateCaptureQueue(CaptureQueue::RunKind::Normal, temps.Get(), &events, nullptr, &rawQueue);
    auto queue = ComPtr<CaptureQueue>::Attach(rawQueue);
    db->SetStreamQueue(queue.Get());
    ComPtr<INotifyQueueUpdate> consumer;
    db->QueryInterface(INotifyQueueUpdate::iid, consumer.PutVoid());
    queue->DocumentReady(consumer.Get());

    simlogdevice::SimScript script;
    script.total = served.total;
    script.source = [served](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
      served.Copy(offset, out, count);
    };
    simlogdevice::SimLogDevice* rawSim = nullptr;
    simlogdevice::CreateSimLogDevice(std::move(script), &rawSim);
    auto sim = ComPtr<simlogdevice::SimLogDevice>::Attach(rawSim);
    Feeder feeder(queue.Get());
    PluginLogDevice device(SimInfo(), FinderOf(sim.Get()));
    std::int32_t flags = 0;
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ProcessCpuSeconds();
    if (!device.Open(&flags) || !device.StartWorker(1, &feeder, &flags)) {
      state.SkipWithError("device start failed");
      break;
    }
    if (!feeder.WaitAccepted(served.total)) state.SkipWithError("data refused");
    const auto stopAt = std::chrono::steady_clock::now();
    device.StopWorker();
    const double stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAt).count();
    device.Close();
    // Until the database took and indexed everything, and the view has its rows.
    for (;;) {
      db->SuspendJob(TRUE);
      ULONGLONG indexed = 0, length = 0;
      const HRESULT hr = db->GetIndexProgress(&indexed, &length);
      db->SuspendJob(FALSE);
      if (hr != S_OK && queue->QueuedBytes() == 0) break;
      // Each look suspends the job for a moment: look seldom.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double dbSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (;;) {
      ULONG done = 0, total = 0;
      view->GetProgress(&done, &total);
      if (done >= total || !withView) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpuSeconds = ProcessCpuSeconds() - cpuStart;
    // The stop drains for a second after the last data: that second is not throughput.
    const double busy = seconds - stopSeconds;
    state.SetIterationTime(busy);

    ULONG atoms = 0;
    db->GetAtomCount(&atoms);
    state.counters["MB/s"] = static_cast<double>(served.total) / 1e6 / busy;
    state.counters["atoms/s"] = static_cast<double>(atoms) / busy;
    // CPU time per MB: load on the machine distorts it less than the rate.
    state.counters["cpu_ms/MB"] = cpuSeconds * 1e3 / (static_cast<double>(served.total) / 1e6);
    state.counters["db_s"] = dbSeconds - stopSeconds;
    state.counters["MiB"] = static_cast<double>(served.total) / kMiB;
    state.counters["rows"] = view->GetRowCount();
    state.counters["peakBacklog_MB"] = static_cast<double>(feeder.peakBacklog.load()) / 1e6;
    state.counters["peakRSS_MB"] = bench::PeakResidentSinceResetMB();
    state.counters["stop_s"] = stopSeconds;
    state.PauseTiming();
    const bool same = atoms == served.patternAtoms * served.rounds && Sha1OfAtoms(db.Get(), atoms) == servedSha;
    state.counters["sha_ok"] = same ? 1 : 0;
    if (!same) state.SkipWithError("the atoms do not hash to the served stream");
    if (sink.failed || viewSink.failed || events.count > 0) state.SkipWithError("a failure was reported");
    queue->DropConsumer();
    queue->SetEventSink(nullptr);
    view->Close();
    db->Close();
    view.Reset();
    db.Reset();
    root.Reset();
    viewRoot.Reset();
    std::filesystem::remove(dbPath);
    std::filesystem::remove(viewPath);
    state.ResumeTiming();
  }
}

void BM_CaptureInNakPolling(benchmark::State& state) { RunMix(state, &NakPattern); }
void BM_CaptureBulk(benchmark::State& state) { RunMix(state, &BulkPattern); }

// StopWorker with a read the unit never completes.
void BM_StopLatencyHangingRead(benchmark::State& state) {
  double worst = 0;
  for (auto _ : state) {
    simlogdevice::SimScript script = simlogdevice::ScriptOfBytes(std::vector<std::uint8_t>(1 << 20, 0x81));
    script.hangAt = 1 << 19;
    simlogdevice::SimLogDevice* rawSim = nullptr;
    simlogdevice::CreateSimLogDevice(std::move(script), &rawSim);
    auto sim = ComPtr<simlogdevice::SimLogDevice>::Attach(rawSim);
    ComPtr<ITemporaryStreamManager> temps;
    CreateTempStreamManager(0, 0, ScratchFolder().c_str(), 0, 0, &temps);
    CaptureQueue* rawQueue = nullptr;
    CreateCaptureQueue(CaptureQueue::RunKind::Normal, temps.Get(), nullptr, nullptr, &rawQueue);
    auto queue = ComPtr<CaptureQueue>::Attach(rawQueue);
    Feeder feeder(queue.Get());
    PluginLogDevice device(SimInfo(), FinderOf(sim.Get()));
    std::int32_t flags = 0;
    device.Open(&flags);
    device.StartWorker(1, &feeder, &flags);
    feeder.WaitAccepted(1 << 19);
    const auto t0 = std::chrono::steady_clock::now();
    device.StopWorker();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    worst = std::max(worst, s);
    device.Close();
  }
  state.counters["worst_stop_s"] = worst;
}

BENCHMARK(BM_CaptureInNakPolling)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CaptureBulk)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StopLatencyHangingRead)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
