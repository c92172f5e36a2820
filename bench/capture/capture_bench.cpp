// The capture road: unit -> device worker -> capture queue -> temp files -> packet database ->
// view database, timed from the first byte served to the last row made (the stop's drain and the
// indexing after it included), over a stream with monotonic time and frame numbers that repeats
// nothing. Two units serve it:
// - InProcess: a unit object in this process that serves as fast as it is read;
// - UnitOverBus: the software unit on the emulated bus through the unit plug-in, capturing at
//   PELMOR_CAPTURE_UNIT_RATE bytes per second (default 68 MB/s, a saturated polling bus).
// Mixes as in bench/BenchTraffic.h: Mixed first, then IN/NAK polling and bulk IN.
// - StopLatency: StopWorker while the unit never completes a read (target: 1.5 s at most).
// After each run the atoms the database holds are hashed and compared with the served stream
// (outside the timing). Prints wall-clock MB/s and packets/s with their ratio to the USB 2.0
// limits (60 MB/s, 4 M short packets/s), the peak queue backlog, the peak resident memory, the
// stop latency and the CPU time per MB.
// PELMOR_CAPTURE_MB sets the megabytes per mix (default 1024); PELMOR_CAPTURE_DIR the folder for
// the temp files and compound files; PELMOR_CAPTURE_NOVIEW=1 leaves the view database out (the
// road up to the packet database alone).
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
#include <random>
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
#include "bench/BenchTraffic.h"
#include "platform/storage/storage.h"
#include "tests/support/capturegen/CaptureTraffic.h"
#include "plugins/qvcapture/LogDevicePlugin.h"
#include "tests/support/simlogdevice/SimLogDevice.h"
#include "tools/unitsim/Simulator.h"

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

// A served stream, made whole before the timing: pieces generated one after another with the
// clock and the frame number running on, so that nothing in it repeats.
struct Served {
  std::shared_ptr<std::vector<std::uint8_t>> bytes = std::make_shared<std::vector<std::uint8_t>>();
  std::uint64_t total = 0;
  std::size_t atoms = 0;
  std::size_t packets = 0;

  void Copy(std::uint64_t offset, std::uint8_t* out, std::size_t count) const {
    std::memcpy(out, bytes->data() + offset, count);
  }
  std::string Sha1() const {
    Sha1Context ctx;
    Sha1Init(&ctx);
    for (std::size_t at = 0; at < bytes->size(); at += 64 * kMiB) {
      const std::size_t n = std::min<std::size_t>(64 * kMiB, bytes->size() - at);
      Sha1Update(&ctx, bytes->data() + at, static_cast<std::uint32_t>(n));
    }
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

Served MakeStream(const char* mix, std::uint64_t total) {
  Served served;
  served.bytes->reserve(static_cast<std::size_t>(total + 16 * kMiB));
  std::mt19937_64 rng(std::hash<std::string>{}(mix));
  bench::GenerateMix(mix, rng, total, [&](const capturegen::CaptureWriter& w) {
    served.bytes->insert(served.bytes->end(), w.Bytes().begin(), w.Bytes().end());
    served.atoms += w.Atoms().size();
    for (const auto& a : w.Atoms()) served.packets += a.kind == 1 ? 1 : 0;
  });
  served.total = served.bytes->size();
  return served;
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

enum class Unit { InProcess, OverBus };

std::uint64_t UnitRate() {
  const char* v = std::getenv("PELMOR_CAPTURE_UNIT_RATE");
  return v && std::atoll(v) > 0 ? static_cast<std::uint64_t>(std::atoll(v)) : 68'000'000;
}

class NoNotices final : public pelmor::sdk::ILogDeviceNotification {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  void OnLogDeviceChanged(const pelmor::sdk::LogDeviceRecord*, bool) override {}
};

// The software unit on an emulated bus of its own, seen through the unit plug-in.
struct BusUnit {
  std::unique_ptr<pelmor::unitsim::Simulator> sim;
  ComPtr<pelmor::qvcapture::LogDevicePlugin> plugin;
  NoNotices notices;
  std::string path = "2-1";

  bool Start(const std::string& folder, const Served& served, std::string* error) {
    pelmor::unitsim::SimulatorOptions o;
    o.folder = folder + "/bus";
    o.path = path;
    o.stream = *served.bytes;
    o.bytesPerSecond = UnitRate();
    sim = std::make_unique<pelmor::unitsim::Simulator>(std::move(o));
    if (!sim->Start(error)) return false;
    pelmor::qvcapture::PluginParams p;
    p.backend = pelmor::usb::CreateSocketBusBackend(folder + "/bus", error);
    if (!p.backend) return false;
    p.probe = [](const std::string&) -> std::uint16_t { return 0x200; };
    pelmor::qvcapture::LogDevicePlugin* raw = nullptr;
    if (!pelmor::qvcapture::CreateLogDevicePlugin(p, &raw)) return false;
    plugin = ComPtr<pelmor::qvcapture::LogDevicePlugin>::Attach(raw);
    plugin->StartWatching(&notices);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pelmor::sdk::ILogDevice* seen = nullptr;
      if (plugin->GetDevice(path.c_str(), &seen)) {
        seen->Release();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    *error = "the plug-in never saw the unit";
    return false;
  }
  LogDeviceFinder Finder() {
    ComPtr<pelmor::qvcapture::LogDevicePlugin> keep = plugin;
    return [keep](const char*, const char* devicePath, pelmor::sdk::ILogDevice** out) {
      return keep->GetDevice(devicePath, out);
    };
  }
};

void RunMix(benchmark::State& state, const char* mix, Unit unit) {
  const std::string folder = ScratchFolder();
  SetCaptureTempSettings(false, folder + "/");
  RegisterUsbDataBaseClass();

  const Served served = MakeStream(mix, MegabytesPerMix() * kMiB);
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

    LogDeviceInfo info = SimInfo();
    LogDeviceFinder finder;
    BusUnit busUnit;
    ComPtr<simlogdevice::SimLogDevice> sim;
    if (unit == Unit::OverBus) {
      std::string error;
      if (!busUnit.Start(folder, served, &error)) {
        state.SkipWithError(error.c_str());
        break;
      }
      info.devicePath = busUnit.path;
      info.options.vbusSamplingRate = 0.1;  // a period the unit knows
      finder = busUnit.Finder();
    } else {
      simlogdevice::SimScript script;
      script.total = served.total;
      script.source = [served](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
        served.Copy(offset, out, count);
      };
      simlogdevice::SimLogDevice* rawSim = nullptr;
      simlogdevice::CreateSimLogDevice(std::move(script), &rawSim);
      sim = ComPtr<simlogdevice::SimLogDevice>::Attach(rawSim);
      finder = FinderOf(sim.Get());
    }
    Feeder feeder(queue.Get());
    PluginLogDevice device(info, std::move(finder));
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
    // From the first byte served to the last row made, the stop's drain included: what the user
    // waits for.
    const auto end = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(end - start).count();
    const double cpuSeconds = ProcessCpuSeconds() - cpuStart;
    state.SetIterationTime(seconds);

    ULONG atoms = 0, packets = 0;
    db->GetAtomCount(&atoms);
    db->GetPacketCount(&packets);
    // scripts/bench.sh puts both rates against a saturated USB 2.0 bus.
    state.counters["MB/s"] = static_cast<double>(served.total) / 1e6 / seconds;
    state.counters["packets/s"] = static_cast<double>(packets) / seconds;
    state.counters["atoms/s"] = static_cast<double>(atoms) / seconds;
    // CPU time per MB: load on the machine distorts it less than the rate.
    state.counters["cpu_ms/MB"] = cpuSeconds * 1e3 / (static_cast<double>(served.total) / 1e6);
    state.counters["db_s"] = dbSeconds;
    state.counters["MiB"] = static_cast<double>(served.total) / kMiB;
    state.counters["rows"] = view->GetRowCount();
    state.counters["peakBacklog_MB"] = static_cast<double>(feeder.peakBacklog.load()) / 1e6;
    state.counters["peakRSS_MB"] = bench::PeakResidentSinceResetMB();
    state.counters["stop_s"] = stopSeconds;
    // From Stop to the last row made: how long the view goes on after the user stopped.
    state.counters["after_stop_s"] = std::chrono::duration<double>(end - stopAt).count();
    state.PauseTiming();
    const bool same = atoms == served.atoms && packets == served.packets && Sha1OfAtoms(db.Get(), atoms) == servedSha;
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

void BM_CaptureMixed(benchmark::State& state) { RunMix(state, "Mixed", Unit::InProcess); }
void BM_CaptureInNakPolling(benchmark::State& state) { RunMix(state, "InNak", Unit::InProcess); }
void BM_CaptureBulk(benchmark::State& state) { RunMix(state, "Bulk", Unit::InProcess); }
void BM_UnitOverBusMixed(benchmark::State& state) { RunMix(state, "Mixed", Unit::OverBus); }
void BM_UnitOverBusInNakPolling(benchmark::State& state) { RunMix(state, "InNak", Unit::OverBus); }
void BM_UnitOverBusBulk(benchmark::State& state) { RunMix(state, "Bulk", Unit::OverBus); }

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

BENCHMARK(BM_CaptureMixed)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CaptureInNakPolling)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CaptureBulk)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_UnitOverBusMixed)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_UnitOverBusInNakPolling)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_UnitOverBusBulk)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StopLatencyHangingRead)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
