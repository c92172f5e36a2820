// Throughput of the ".dt" converter on generated 1 GiB captures with valid CRCs and a SOF every
// 125 microseconds of bus time, in two mixes: high-speed bulk (IN/DATA0 512/ACK, IN/NAK,
// OUT/DATA1 31/ACK) and IN/NAK polling. Two ends:
//  - ConvertDtFile: the converter alone (its object, worker thread and 16 MiB blocks), the atoms
//    counted and dropped;
//  - OpenDtIntoDatabase: the open-a-".dt" path end to end: the converter feeds a packet
//    database, and the time runs until the database has derived everything and is closed.
// The Cold variants first drop the file's pages from the page cache (posix_fadvise), so the
// disk's reading speed counts as well. Files are made in /tmp and deleted at the end. Reports
// the input rate (bytes/s of ".dt" file).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <chrono>
#include <filesystem>
#include <thread>

#include "bench/BenchDatabase.h"
#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "platform/com/comptr.h"
#include "platform/storage/storage.h"
#include "plugins/fileconv/PacketConverter.h"
#include "tests/support/capturegen/CaptureGen.h"

namespace {

using pelmor::sdk::IPacketConverter;

enum Mix { kBulk = 0, kPolling = 1 };
std::string g_path[2];
std::uint64_t g_fileSize[2] = {0, 0};
constexpr std::uint64_t kTicksPerMicroframe = 7500;  // 125 us; one tick per high-speed byte

class Generator {
 public:
  explicit Generator(int fd) : fd_(fd) { buf_.reserve(kFlush + 4096); }

  void Record(std::uint32_t low, std::uint32_t flags) {
    for (int i = 0; i < 4; ++i) buf_.push_back(static_cast<std::uint8_t>(low >> (8 * i)));
    for (int i = 0; i < 4; ++i) buf_.push_back(static_cast<std::uint8_t>(flags >> (8 * i)));
    if (buf_.size() >= kFlush) Flush();
  }
  void Timed(std::uint32_t cls, std::uint8_t byte6) {
    Record(static_cast<std::uint32_t>(time_), cls << 29 | static_cast<std::uint32_t>((time_ >> 32) & 0x3FF) | 1u << 10 |
                                                 std::uint32_t(byte6) << 16);
  }
  // A high-speed packet of its wire bytes (PID first): the first record carries the PID, then
  // seven bytes per record, the last record up to six. The clock moves past it and a gap.
  void Packet(const std::vector<std::uint8_t>& wire) {
    SofsDue();
    PacketAt(wire);
  }
  void Single(std::uint8_t pid) {
    SofsDue();
    Timed(7, pid);
    time_ += 1 + kGap;
  }
  void Token(std::uint8_t pid, std::uint8_t address, std::uint8_t endpoint) {
    Packet(capturegen::TokenWire(pid, address, endpoint));
  }
  void Data(std::uint8_t pid, const std::vector<std::uint8_t>& payload) {
    Packet(capturegen::DataWire(pid, payload));
  }
  void Flush() {
    std::size_t off = 0;
    while (off < buf_.size()) {
      const ssize_t n = ::write(fd_, buf_.data() + off, buf_.size() - off);
      if (n <= 0) std::abort();
      off += static_cast<std::size_t>(n);
    }
    written_ += buf_.size();
    buf_.clear();
  }
  std::uint64_t Written() const { return written_ + buf_.size(); }

 private:
  static constexpr std::uint64_t kGap = 20;
  void PacketAt(const std::vector<std::uint8_t>& wire) {
    Timed(6, wire[0]);
    std::size_t at = 1;
    std::size_t left = wire.size() - 1;
    auto byte = [&](std::size_t i) -> std::uint32_t { return i < wire.size() ? wire[i] : 0; };
    while (left > 6) {
      Record(byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24,
             2u << 29 | byte(at + 4) | byte(at + 5) << 8 | byte(at + 6) << 16);
      at += 7;
      left -= 7;
    }
    Record(byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24,
           1u << 29 | static_cast<std::uint32_t>(left) << 16 | byte(at + 4) | byte(at + 5) << 8);
    time_ += wire.size() + kGap;
  }
  // A SOF for every microframe the clock has entered.
  void SofsDue() {
    while (time_ >= nextSof_) {
      PacketAt(capturegen::SofWire(frame_));
      if (++microframe_ == 8) {
        microframe_ = 0;
        frame_ = (frame_ + 1) & 0x7FF;
      }
      nextSof_ += kTicksPerMicroframe;
    }
  }
  std::uint64_t nextSof_ = 0;
  std::uint16_t frame_ = 0;
  std::uint32_t microframe_ = 0;
  static constexpr std::size_t kFlush = 4 << 20;
  int fd_;
  std::vector<std::uint8_t> buf_;
  std::uint64_t time_ = 0;
  std::uint64_t written_ = 0;
};

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool MakeFile(Mix mix, std::uint64_t dataBytes) {
  char name[] = "/tmp/fileconv-bench-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return false;
  g_path[mix] = name;
  std::uint8_t head[16 + 8 + 18 + 8] = {};
  std::memcpy(head, "Delmora DATA   ", 16);
  std::memcpy(head + 16, "DINF", 4);
  PutLe32(head + 20, 18);
  head[24 + 17] = 0x0E;
  std::memcpy(head + 42, "MDUS", 4);
  if (::write(fd, head, sizeof head) != static_cast<ssize_t>(sizeof head)) return false;

  using namespace capturegen;
  Generator g(fd);
  std::vector<std::uint8_t> big(512), small(31);
  std::uint32_t x = 12345;
  while (g.Written() < dataBytes) {
    if (mix == kPolling) {
      g.Token(kPidIn, 5, 1);
      g.Single(kPidNak);
      continue;
    }
    for (auto& b : big) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    for (auto& b : small) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    g.Token(kPidIn, 3, 1);
    g.Data(kPidData0, big);
    g.Single(kPidAck);
    g.Token(kPidIn, 3, 2);
    g.Single(kPidNak);
    g.Token(kPidOut, 3, 2);
    g.Data(kPidData1, small);
    g.Single(kPidAck);
  }
  g.Flush();
  const std::uint64_t data = g.Written();
  if (data > 0xFFFFFFFFu) return false;
  PutLe32(head + 46, static_cast<std::uint32_t>(data));
  if (::pwrite(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return false;
  g_fileSize[mix] = sizeof head + data;
  ::close(fd);
  return true;
}

class CountingRecipient : public RCObjectRootEx<RCObjectMultiThreadModel>, public pelmor::sdk::IPacketStreamRecipient {
 public:
  HRESULT PutStream(IStream* stream) override {
    STATSTG st{};
    stream->Stat(&st, STATFLAG_NONAME);
    bytes += st.cbSize.QuadPart;
    return S_OK;
  }
  HRESULT EndOfStream() override { return S_OK; }
  std::atomic<std::uint64_t> bytes{0};
};

class WaitingSink : public RCObjectRootEx<RCObjectMultiThreadModel>, public pelmor::sdk::IUsbEventSink {
 public:
  void OnEvent(DWORD, DWORD) override { Done(true); }
  void OnFailure(HRESULT) override { Done(false); }
  bool Wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return done_; });
    return ok_;
  }

 private:
  void Done(bool ok) {
    {
      std::lock_guard lock(m_);
      done_ = true;
      ok_ = ok;
    }
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false, ok_ = false;
};


// CPU seconds of the whole process so far: with the converter and the database on their own
// threads, a busy machine stretches the time far more than this.
double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Drops the file's pages from the page cache (false when the system keeps them).
bool DropFromCache(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::fdatasync(fd);
  const bool ok = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  ::close(fd);
  return ok;
}

// Starts the converter of the mix's file with the given recipient; null when it cannot open.
ComPtr<IPacketConverter> StartConverter(Mix mix, pelmor::sdk::IPacketStreamRecipient* recipient, WaitingSink* sink) {
  IPacketConverter* raw = nullptr;
  if (pelmor::fileconv::OpenDtConverter(g_path[mix].c_str(), {}, &raw) != S_OK) return nullptr;
  auto converter = ComPtr<IPacketConverter>::Attach(raw);
  converter->SetRecipient(recipient);
  converter->AdviseSink(sink, 6, true);
  return converter;
}

void ConvertDtFile(benchmark::State& state, Mix mix, bool cold) {
  std::uint64_t out = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      if (!DropFromCache(g_path[mix])) state.SkipWithError("cannot drop the file from the page cache");
      state.ResumeTiming();
    }
    RCObject2<CountingRecipient>* recipient = nullptr;
    RCObject2<WaitingSink>* sink = nullptr;
    RCObject2<CountingRecipient>::Create(&recipient);
    RCObject2<WaitingSink>::Create(&sink);
    auto r = ComPtr<RCObject2<CountingRecipient>>::Attach(recipient);
    auto s = ComPtr<RCObject2<WaitingSink>>::Attach(sink);
    ComPtr<IPacketConverter> converter = StartConverter(mix, recipient, sink);
    if (!converter) {
      state.SkipWithError("open failed");
      return;
    }
    if (!sink->Wait()) {
      state.SkipWithError("conversion failed");
      return;
    }
    converter = nullptr;
    out = recipient->bytes;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_fileSize[mix]));
  state.counters["atom_bytes"] = static_cast<double>(out);
  state.counters["input_bytes"] = static_cast<double>(g_fileSize[mix]);
}

// The database side of the open-a-".dt" path: a packet database in a compound file, fed by the
// converter; the time includes deriving everything and closing the database.
void OpenDtIntoDatabase(benchmark::State& state, Mix mix, bool cold) {
  using namespace UsbDB;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("pelmor-fileconv-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  SetCaptureTempSettings(false, folder.string() + "/");
  RegisterUsbDataBaseClass();
  ULONG atoms = 0, items = 0;
  double cpu = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      if (!DropFromCache(g_path[mix])) state.SkipWithError("cannot drop the file from the page cache");
      state.ResumeTiming();
    }
    const double cpuStart = ProcessCpuSeconds();
    const std::string path = (folder / "open.cf").string();
    ComPtr<IStorage> root;
    ComPtr<IUsbDataBase> db;
    ComPtr<IMemoryStream> records;
    if (pelmor::storage::CreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &root) !=
            S_OK ||
        FAILED(CreateComponentInstance(CLSID_UsbDataBase, nullptr, 1, IUsbDataBase::iid, db.PutVoid())) ||
        !CreateMemoryStream(&records) || FAILED(records->Reserve(16)) ||
        db->Open(records.Get(), root.Get(), nullptr) != S_OK) {
      state.SkipWithError("no database");
      break;
    }
    ComPtr<IPacketStreamRecipient> recipient;
    db->QueryInterface(IPacketStreamRecipient::iid, recipient.PutVoid());
    RCObject2<WaitingSink>* sink = nullptr;
    RCObject2<WaitingSink>::Create(&sink);
    auto s = ComPtr<RCObject2<WaitingSink>>::Attach(sink);
    ComPtr<IPacketConverter> converter = StartConverter(mix, recipient.Get(), sink);
    if (!converter || !sink->Wait()) {
      state.SkipWithError("conversion failed");
      break;
    }
    converter = nullptr;
    bench::WaitUntilDerived(db.Get());
    db->GetAtomCount(&atoms);
    db->GetItemCount(&items);
    db->Close();
    db.Reset();
    root.Reset();
    cpu += ProcessCpuSeconds() - cpuStart;
    std::filesystem::remove(path);
  }
  std::filesystem::remove_all(folder);
  if (cpu > 0) state.counters["MB/cpu_s"] = static_cast<double>(state.iterations() * g_fileSize[mix]) / 1e6 / cpu;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_fileSize[mix]));
  state.counters["atoms"] = atoms;
  state.counters["items"] = items;
  state.counters["input_bytes"] = static_cast<double>(g_fileSize[mix]);
}

void BM_ConvertDtFile(benchmark::State& state) { ConvertDtFile(state, kBulk, false); }
void BM_ConvertDtFilePolling(benchmark::State& state) { ConvertDtFile(state, kPolling, false); }
void BM_ConvertDtFilePollingCold(benchmark::State& state) { ConvertDtFile(state, kPolling, true); }
void BM_OpenDtIntoDatabase(benchmark::State& state) { OpenDtIntoDatabase(state, kBulk, false); }
void BM_OpenDtIntoDatabasePolling(benchmark::State& state) { OpenDtIntoDatabase(state, kPolling, false); }
void BM_OpenDtIntoDatabasePollingCold(benchmark::State& state) { OpenDtIntoDatabase(state, kPolling, true); }
BENCHMARK(BM_ConvertDtFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ConvertDtFilePolling)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ConvertDtFilePollingCold)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_OpenDtIntoDatabase)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_OpenDtIntoDatabasePolling)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_OpenDtIntoDatabasePollingCold)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* v = std::getenv("PELMOR_FILECONV_MB");
  const std::uint64_t bytes = (v && std::atoi(v) > 0 ? std::uint64_t(std::atoi(v)) : 1024) << 20;
  bool ok = MakeFile(kBulk, bytes) && MakeFile(kPolling, bytes);
  if (ok) benchmark::RunSpecifiedBenchmarks();
  else std::fprintf(stderr, "cannot generate the capture files in /tmp\n");
  benchmark::Shutdown();
  for (const auto& p : g_path)
    if (!p.empty()) ::unlink(p.c_str());
  return ok ? 0 : 1;
}
