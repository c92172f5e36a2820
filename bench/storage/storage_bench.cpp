// Appending 1 GiB to one compound-file stream and reading it back, in 4 KiB and 64 KiB pieces,
// next to plain sequential writes and reads of a file of the same size on the same disk.
// The Synced variants end with fsync, so the disk's own speed shows beside the page cache's.
// Run: build/<preset>/bench/storage_bench  (files go to a temporary folder under /tmp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/storage/storage.h"

namespace {

// 1 GiB, the amount each pass writes or reads. The write loops advance by whole pieces, so the
// piece size must divide it: 4096 gives 262,144 writes and 65536 gives 16,384. Any other size
// would overshoot, and the readers' exact comparison with this total would fail.
constexpr std::uint64_t kTotal = 1ull << 30;
constexpr DWORD kCreate = 0x1012;
constexpr DWORD kOpenRO = 0x10;

class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp replaces the X's in place, so the template has to be a writable local array; the
    // finished name is then copied into path_.
    char tmpl[] = "/tmp/pelmor-storage-bench-XXXXXX";
    path_ = ::mkdtemp(tmpl) ? tmpl : "/tmp";
  }
  ~ScratchDir() {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Fills a piece from the index alone, so ReadStream can compute the expected bytes again instead
// of keeping what was written. Bytes 0, 1 and 2 are 7, 138 and 13 (269 cut to 8 bits), and the
// pattern repeats every 256 bytes.
std::vector<std::uint8_t> Piece(std::size_t size) {
  std::vector<std::uint8_t> v(size);
  for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return v;
}

// Forces the file's written pages to the disk.
bool SyncFile(const std::string& path) {
  // fsync works on the file, not on the descriptor that wrote it, so a new read-only descriptor is
  // enough after the writer has closed its own.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Succeeds only when every write and the final commit do. The stream and the root are released on
// return, so a caller can open the path again straight away.
bool AppendStream(const std::string& path, std::size_t piece) {
  const auto data = Piece(piece);
  ComPtr<IStorage> root;
  if (FAILED(pelmor::storage::CreateDocfile(path.c_str(), kCreate, &root))) return false;
  ComPtr<IStream> s;
  if (FAILED(root->CreateStream(u"Stream", kCreate, 0, 0, &s))) return false;
  for (std::uint64_t done = 0; done < kTotal; done += piece)
    if (FAILED(s->Write(data.data(), static_cast<ULONG>(piece), nullptr))) return false;
  return SUCCEEDED(root->Commit(STGC_DEFAULT));
}

// Checks the length over the whole stream but the contents only of the piece left in the buffer.
// The expected bytes come from this piece size, so the benchmark writes and reads with the same
// one.
bool ReadStream(const std::string& path, std::size_t piece) {
  std::vector<std::uint8_t> buf(piece);
  const auto want = Piece(piece);
  ComPtr<IStorage> root;
  if (FAILED(pelmor::storage::OpenDocfile(path.c_str(), kOpenRO, &root))) return false;
  ComPtr<IStream> s;
  if (FAILED(root->OpenStream(u"Stream", nullptr, kOpenRO, 0, &s))) return false;
  std::uint64_t total = 0;
  for (;;) {
    ULONG got = 0;
    if (FAILED(s->Read(buf.data(), static_cast<ULONG>(piece), &got))) return false;
    // The end of the stream is recognised by a count of zero, not by the result code.
    if (got == 0) break;
    total += got;
  }
  // The last piece must hold what was written (checks that the read really went through).
  return total == kTotal && buf == want;
}

// A short write counts as a failure and ends the loop; it is not continued with the remainder.
bool PlainWrite(const std::string& path, std::size_t piece) {
  const auto data = Piece(piece);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (std::uint64_t done = 0; ok && done < kTotal; done += piece)
    ok = ::write(fd, data.data(), piece) == static_cast<ssize_t>(piece);
  ::close(fd);
  return ok;
}

bool PlainRead(const std::string& path, std::size_t piece) {
  std::vector<std::uint8_t> buf(piece);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::uint64_t total = 0;
  // Short reads are simply added up. Both end of file (0) and an error (-1) end the loop, and an
  // error before the end shows as a total below kTotal.
  for (ssize_t n; (n = ::read(fd, buf.data(), piece)) > 0;) total += static_cast<std::uint64_t>(n);
  ::close(fd);
  return total == kTotal;
}

void BM_CompoundAppend(benchmark::State& state) {
  const auto piece = static_cast<std::size_t>(state.range(0));
  ScratchDir dir;
  for (auto _ : state) {
    // Each round writes a new file, as a capture does.
    state.PauseTiming();
    ::unlink(dir.File("append.cfb").c_str());
    state.ResumeTiming();
    if (!AppendStream(dir.File("append.cfb"), piece)) state.SkipWithError("append failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

// The fsync is inside the timed part and the system-wide sync outside it, so the time covers
// getting this file's own data to the disk.
void BM_CompoundAppendSynced(benchmark::State& state) {
  const auto piece = static_cast<std::size_t>(state.range(0));
  ScratchDir dir;
  for (auto _ : state) {
    state.PauseTiming();
    ::unlink(dir.File("append.cfb").c_str());
    ::sync();  // earlier runs' pages are not counted here
    state.ResumeTiming();
    if (!AppendStream(dir.File("append.cfb"), piece) || !SyncFile(dir.File("append.cfb")))
      state.SkipWithError("append failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void BM_PlainFileWriteSynced(benchmark::State& state) {
  const auto piece = static_cast<std::size_t>(state.range(0));
  ScratchDir dir;
  for (auto _ : state) {
    state.PauseTiming();
    ::unlink(dir.File("plain.bin").c_str());
    ::sync();
    state.ResumeTiming();
    if (!PlainWrite(dir.File("plain.bin"), piece) || !SyncFile(dir.File("plain.bin")))
      state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

// The file is written once, before timing starts, and every round reads that same file. Nothing
// drops the page cache in between, so reads may be served from memory.
void BM_CompoundReadBack(benchmark::State& state) {
  const auto piece = static_cast<std::size_t>(state.range(0));
  ScratchDir dir;
  // An error set before the loop makes the loop run no rounds, so a missing file is not timed.
  if (!AppendStream(dir.File("read.cfb"), piece)) state.SkipWithError("append failed");
  for (auto _ : state)
    if (!ReadStream(dir.File("read.cfb"), piece)) state.SkipWithError("read back failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void BM_PlainFileWrite(benchmark::State& state) {
  const auto piece = static_cast<std::size_t>(state.range(0));
  ScratchDir dir;
  for (auto _ : state) {
    // Each round writes a new file, as a capture does.
    state.PauseTiming();
    ::unlink(dir.File("plain.bin").c_str());
    state.ResumeTiming();
    if (!PlainWrite(dir.File("plain.bin"), piece)) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void BM_PlainFileRead(benchmark::State& state) {
  const auto piece = static_cast<std::size_t>(state.range(0));
  ScratchDir dir;
  if (!PlainWrite(dir.File("plain.bin"), piece)) state.SkipWithError("write failed");
  for (auto _ : state)
    if (!PlainRead(dir.File("plain.bin"), piece)) state.SkipWithError("read failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

// Starts without an arrow because it is pasted after one. Each benchmark runs once per piece size,
// two rounds each, and real time is used because waiting for the disk costs no CPU time.
#define PIECES Arg(4096)->Arg(65536)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_PlainFileWrite)->PIECES;
BENCHMARK(BM_CompoundAppend)->PIECES;
BENCHMARK(BM_PlainFileWriteSynced)->Arg(65536)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompoundAppendSynced)->Arg(65536)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFileRead)->PIECES;
BENCHMARK(BM_CompoundReadBack)->PIECES;

}  // namespace

BENCHMARK_MAIN();
