// Throughput of the ".dt" converter: a generated 1 GiB capture (high-speed bulk traffic with
// SOFs, tokens, 512-byte and 31-byte data packets, handshakes and NAKs) converted through the
// converter object, worker thread and 16 MiB blocks included. The file is made in /tmp and
// deleted at the end. Reports the input rate (bytes/s of ".dt" file).
#include <benchmark/benchmark.h>
#include <fcntl.h>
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

#include "application/winapp/foundation/RCObject.h"
#include "platform/com/comptr.h"
#include "plugins/fileconv/PacketConverter.h"

namespace {

using pelmor::sdk::IPacketConverter;

std::string g_path;
std::uint64_t g_fileSize = 0;

class Generator {
 public:
  explicit Generator(int fd) : fd_(fd) { buf_.reserve(kFlush + 4096); }

  void Record(std::uint32_t low, std::uint32_t flags) {
    for (int i = 0; i < 4; ++i) buf_.push_back(static_cast<std::uint8_t>(low >> (8 * i)));
    for (int i = 0; i < 4; ++i) buf_.push_back(static_cast<std::uint8_t>(flags >> (8 * i)));
    if (buf_.size() >= kFlush) Flush();
  }
  void Timed(std::uint32_t cls, std::uint8_t byte6) {
    time_ += 97;
    Record(static_cast<std::uint32_t>(time_), cls << 29 | static_cast<std::uint32_t>((time_ >> 32) & 0x3FF) | 1u << 10 |
                                                 std::uint32_t(byte6) << 16);
  }
  // A packet of n >= 2 bytes.
  void Packet(std::uint8_t pid, std::size_t n) {
    Timed(6, pid);
    std::size_t left = n - 1;
    while (left > 6) {
      Record(0x11223344u ^ static_cast<std::uint32_t>(left), 2u << 29 | 0x00556677u);
      left -= 7;
    }
    const std::uint32_t lo = 0xA5A5A5A5u;
    Record(lo, 1u << 29 | static_cast<std::uint32_t>(left) << 16 | 0x5A5Au);
  }
  void Single(std::uint8_t pid) { Timed(7, pid); }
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
  static constexpr std::size_t kFlush = 4 << 20;
  int fd_;
  std::vector<std::uint8_t> buf_;
  std::uint64_t time_ = 0;
  std::uint64_t written_ = 0;
};

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool MakeFile(std::uint64_t dataBytes) {
  char name[] = "/tmp/fileconv-bench-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return false;
  g_path = name;
  std::uint8_t head[16 + 8 + 18 + 8] = {};
  std::memcpy(head, "Delmora DATA   ", 16);
  std::memcpy(head + 16, "DINF", 4);
  PutLe32(head + 20, 18);
  head[24 + 17] = 0x0E;
  std::memcpy(head + 42, "MDUS", 4);
  if (::write(fd, head, sizeof head) != static_cast<ssize_t>(sizeof head)) return false;

  Generator g(fd);
  while (g.Written() < dataBytes) {
    g.Packet(0xA5, 3);    // SOF
    g.Packet(0x69, 3);    // IN
    g.Packet(0xC3, 515);  // DATA0, 512 bytes
    g.Single(0xD2);       // ACK
    g.Packet(0x69, 3);    // IN
    g.Single(0x5A);       // NAK
    g.Packet(0xE1, 3);    // OUT
    g.Packet(0x4B, 34);   // DATA1, 31 bytes
    g.Single(0xD2);       // ACK
  }
  g.Flush();
  const std::uint64_t data = g.Written();
  if (data > 0xFFFFFFFFu) return false;
  PutLe32(head + 46, static_cast<std::uint32_t>(data));
  if (::pwrite(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return false;
  g_fileSize = sizeof head + data;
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

void BM_ConvertDtFile(benchmark::State& state) {
  std::uint64_t out = 0;
  for (auto _ : state) {
    IPacketConverter* raw = nullptr;
    if (pelmor::fileconv::OpenDtConverter(g_path.c_str(), {}, &raw) != S_OK) {
      state.SkipWithError("open failed");
      return;
    }
    auto converter = ComPtr<IPacketConverter>::Attach(raw);
    RCObject2<CountingRecipient>* recipient = nullptr;
    RCObject2<WaitingSink>* sink = nullptr;
    RCObject2<CountingRecipient>::Create(&recipient);
    RCObject2<WaitingSink>::Create(&sink);
    auto r = ComPtr<RCObject2<CountingRecipient>>::Attach(recipient);
    auto s = ComPtr<RCObject2<WaitingSink>>::Attach(sink);
    converter->SetRecipient(recipient);
    converter->AdviseSink(sink, 6, true);
    if (!sink->Wait()) {
      state.SkipWithError("conversion failed");
      return;
    }
    converter = nullptr;
    out = recipient->bytes;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_fileSize));
  state.counters["atom_bytes"] = static_cast<double>(out);
  state.counters["input_bytes"] = static_cast<double>(g_fileSize);
}
BENCHMARK(BM_ConvertDtFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!MakeFile(std::uint64_t(1) << 30)) {
    std::fprintf(stderr, "cannot generate the capture file in /tmp\n");
    if (!g_path.empty()) ::unlink(g_path.c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::unlink(g_path.c_str());
  return 0;
}
