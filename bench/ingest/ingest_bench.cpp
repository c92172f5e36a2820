// Throughput of the packet database's whole job (append, index, packets, transactions, SOF
// runs, items) on generated traffic of at least 1 GiB per mix, fed as a capture feeds it: chunks
// of 1 MiB written into temporary streams (by three writer threads, ahead of the database) and
// pushed in order, pausing while the database answers busy. The job itself runs on its one thread.
// Prints MB/s and atoms/s per mix and the process's peak resident memory.
//
// Mixes: bulk high-speed IN/DATA(512)/ACK with time events and SOFs, and IN/NAK polling with
// time events and SOFs (about ten million atoms per 60 MB). PELMOR_INGEST_MB sets the megabytes
// per mix (default 1024); PELMOR_INGEST_DIR the folder for the scratch files.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/database/TempStreamManager.h"
#include "bench/BenchMemory.h"
#include "platform/storage/storage.h"
#include "tests/support/capturegen/CaptureTraffic.h"

namespace {

constexpr std::size_t kMiB = 0x100000;
constexpr std::size_t kChunk = kMiB;

std::size_t MegabytesPerMix() {
  const char* v = std::getenv("PELMOR_INGEST_MB");
  return v && std::atoi(v) > 0 ? static_cast<std::size_t>(std::atoi(v)) : 1024;
}

std::string ScratchFolder() {
  const char* v = std::getenv("PELMOR_INGEST_DIR");
  std::filesystem::path p = v && *v ? v : std::filesystem::temp_directory_path() / "pelmor-ingest-bench";
  std::filesystem::create_directories(p);
  return p.string();
}




// The sink of the benchmark: counts nothing, only has to exist.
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

using Generator = void (*)(capturegen::CaptureWriter&, std::size_t);

void BulkPattern(capturegen::CaptureWriter& w, std::size_t bytes) {
  capturegen::GenerateBulkIn(w, bytes / 561, 13);
}
void NakPattern(capturegen::CaptureWriter& w, std::size_t bytes) {
  capturegen::GenerateInNakPollingWithSof(w, bytes / 34, 220);
}

void RunMix(benchmark::State& state, Generator generate) {
  using namespace UsbDB;
  const std::string folder = ScratchFolder();
  SetCaptureTempSettings(false, folder + "/");
  RegisterUsbDataBaseClass();

  // A 64 MiB pattern of whole transactions, fed again and again.
  capturegen::CaptureWriter w;
  generate(w, 32 * kMiB);
  const std::vector<std::uint8_t> pattern = w.Bytes();
  const std::size_t patternAtoms = w.Atoms().size();
  w = capturegen::CaptureWriter();
  bench::ResetPeakResident();
  const std::size_t rounds = (MegabytesPerMix() * kMiB + pattern.size() - 1) / pattern.size();

  for (auto _ : state) {
    ComPtr<ITemporaryStreamManager> temps;
    if (!CreateTempStreamManager(0, 0, folder.c_str(), 0, 0, &temps)) state.SkipWithError("no temp manager");
    ComPtr<IStorage> root;
    const std::string path = folder + "/ingest.cf";
    if (pelmor::storage::CreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &root) !=
        S_OK)
      state.SkipWithError("no storage");
    ComPtr<IUsbDataBase> db;
    CreateComponentInstance(CLSID_UsbDataBase, nullptr, 1, IUsbDataBase::iid, db.PutVoid());
    ComPtr<IMemoryStream> records;
    CreateMemoryStream(&records);
    records->Reserve(16);
    if (db->Open(records.Get(), root.Get(), nullptr) != S_OK) state.SkipWithError("Open failed");
    NullSink sink;
    db->AdviseSink(50, &sink);
    ComPtr<IPacketStreamRecipient> recipient;
    db->QueryInterface(IPacketStreamRecipient::iid, recipient.PutVoid());

    // Writers fill the chunks' temporary files ahead of the database, as the capture run does
    // on its own threads; the chunks are handed over in order.
    const std::size_t perRound = (pattern.size() + kChunk - 1) / kChunk;
    const std::size_t chunks = perRound * rounds;
    constexpr std::size_t kAhead = 32;
    std::vector<ComPtr<IStream>> slots(kAhead);
    std::vector<std::size_t> slotIndex(kAhead, ~std::size_t(0));
    std::mutex m;
    std::condition_variable cv;
    std::atomic<std::size_t> nextToWrite{0};
    std::size_t nextToPut = 0;
    auto writer = [&] {
      for (;;) {
        const std::size_t i = nextToWrite++;
        if (i >= chunks) return;
        {
          std::unique_lock g(m);
          cv.wait(g, [&] { return i < nextToPut + kAhead; });
        }
        const std::size_t at = (i % perRound) * kChunk;
        const ULONG n = static_cast<ULONG>(std::min(kChunk, pattern.size() - at));
        ComPtr<IStream> chunk;
        temps->CreateTempStream(&chunk);
        chunk->Write(pattern.data() + at, n, nullptr);
        {
          std::lock_guard g(m);
          slots[i % kAhead] = std::move(chunk);
          slotIndex[i % kAhead] = i;
        }
        cv.notify_all();
      }
    };
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> writers;
    for (int k = 0; k < 3; ++k) writers.emplace_back(writer);
    std::size_t fed = 0;
    for (; nextToPut < chunks;) {
      ComPtr<IStream> chunk;
      {
        std::unique_lock g(m);
        cv.wait(g, [&] { return slotIndex[nextToPut % kAhead] == nextToPut; });
        chunk = std::move(slots[nextToPut % kAhead]);
      }
      while (recipient->EndOfStream() == kReceiveBusy) std::this_thread::sleep_for(std::chrono::microseconds(100));
      if (recipient->PutStream(chunk.Get()) != S_OK) state.SkipWithError("PutStream failed");
      STATSTG st{};
      chunk->Stat(&st, STATFLAG_NONAME);
      fed += st.cbSize.QuadPart;
      {
        std::lock_guard g(m);
        ++nextToPut;
      }
      cv.notify_all();
    }
    for (auto& t : writers) t.join();
    // Until everything is derived.
    for (;;) {
      db->SuspendJob(TRUE);
      ULONGLONG indexed = 0, length = 0;
      const HRESULT hr = db->GetIndexProgress(&indexed, &length);
      db->SuspendJob(FALSE);
      if (hr != S_OK) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);

    ULONG atoms = 0, transactions = 0, items = 0;
    db->GetAtomCount(&atoms);
    db->GetTransactionCount(&transactions);
    db->GetItemCount(&items);
    state.counters["MB/s"] = static_cast<double>(fed) / 1e6 / seconds;
    state.counters["atoms/s"] = static_cast<double>(patternAtoms * rounds) / seconds;
    state.counters["GiB"] = static_cast<double>(fed) / (1024.0 * kMiB);
    state.counters["atoms"] = atoms;
    state.counters["transactions"] = transactions;
    state.counters["items"] = items;
    state.counters["peakRSS_MB"] = bench::PeakResidentSinceResetMB();
    if (sink.failed) state.SkipWithError("the database reported a failure");
    if (atoms != patternAtoms * rounds) state.SkipWithError("atoms lost");
    db->Close();
    db.Reset();
    root.Reset();
    std::filesystem::remove(path);
  }
}

void BM_IngestBulk(benchmark::State& state) { RunMix(state, &BulkPattern); }
void BM_IngestInNak(benchmark::State& state) { RunMix(state, &NakPattern); }

BENCHMARK(BM_IngestBulk)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_IngestInNak)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
