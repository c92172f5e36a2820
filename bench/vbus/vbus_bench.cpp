// VBUS log figures: CSV export speed (MB/s of text) over a full-size work file, a random page
// of 60 rows, and opening and verifying a saved file (which reads only the header and the
// first sample bytes, whatever the file's size).
// The work file size comes from PELMOR_VBUS_BENCH_MIB (default 2047 MiB, the largest a capture
// can fill); the files lie in PELMOR_VBUS_BENCH_DIR or the system temporary folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "application/winapp/vbus/VbusStore.h"

namespace {

std::string Folder() {
  const char* d = std::getenv("PELMOR_VBUS_BENCH_DIR");
  if (d && *d) return d;
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

std::uint64_t SampleBytes() {
  const char* m = std::getenv("PELMOR_VBUS_BENCH_MIB");
  const std::uint64_t mib = m ? std::strtoull(m, nullptr, 10) : 2047;
  return (mib << 20) - VbusStore::kNewHeaderSize;
}

// One store filled once and shared by the benchmarks.
VbusStore& Filled() {
  static std::unique_ptr<VbusStore> store = [] {
    auto s = std::make_unique<VbusStore>();
    if (s->CreateWork(Folder()) != 0) std::abort();
    SamplingInterval si;
    si.SetSeconds(0.0001);
    s->SetInterval(si);
    std::vector<std::uint8_t> chunk(6 << 20);
    for (std::size_t i = 0; i < chunk.size(); i += 6) {
      const unsigned k = unsigned(i / 6);
      chunk[i] = 0x05;
      chunk[i + 1] = 0xC9;
      chunk[i + 2] = std::uint8_t(k % 1024);
      chunk[i + 3] = std::uint8_t((k % 1024) >> 8);
      chunk[i + 4] = std::uint8_t((k * 7) % 1024);
      chunk[i + 5] = std::uint8_t(((k * 7) % 1024) >> 8);
    }
    std::uint64_t left = SampleBytes() / 6 * 6;
    while (left > 0) {
      const std::size_t n = std::size_t(std::min<std::uint64_t>(left, chunk.size()));
      if (s->Append(chunk.data(), n) != 0) std::abort();
      left -= n;
    }
    return s;
  }();
  return *store;
}

void BM_CsvExport(benchmark::State& state) {
  VbusStore& s = Filled();
  const std::string path = Folder() + "/vbus_bench_" + std::to_string(getpid()) + ".csv";
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (s.ExportCsv(fd, {}) != 0) state.SkipWithError("export failed");
    bytes += lseek(fd, 0, SEEK_END);
    close(fd);
    unlink(path.c_str());
  }
  state.SetBytesProcessed(bytes);
  state.counters["samples"] = double(s.SampleCount());
}
BENCHMARK(BM_CsvExport)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_RandomPage60(benchmark::State& state) {
  VbusStore& s = Filled();
  std::mt19937_64 random(7);
  const std::uint64_t count = s.SampleCount();
  for (auto _ : state) {
    const std::uint64_t first = random() % (count - 60);
    double v, a, sum = 0;
    for (std::uint64_t i = first; i < first + 60; ++i)
      if (s.GetSample(i, &v, &a)) sum += v;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_RandomPage60)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenAndVerify(benchmark::State& state) {
  VbusStore& s = Filled();
  const std::string path = Folder() + "/vbus_bench_" + std::to_string(getpid()) + ".vbl";
  static bool saved = false;
  if (!saved) {
    if (s.Save(path, {}) != VbusStore::kSaved) state.SkipWithError("save failed");
    saved = true;
    static const std::string remove = path;
    std::atexit([] { unlink(remove.c_str()); });
  }
  for (auto _ : state) {
    VbusStore opened;
    if (opened.Open(path) != VbusStore::OpenResult::kOk) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened.SampleCount());
  }
}
BENCHMARK(BM_OpenAndVerify)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
