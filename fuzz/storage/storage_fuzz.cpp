// Fuzz target of the compound-file engine: a file given as bytes is opened read-only and
// walked completely (every storage and stream, recursively, every stream read to its end),
// then opened read/write and changed a little, then walked again. The file is held in memory.
//
// Byte 0 of the input chooses how the file is made:
//   bit 0 clear: the rest of the input is the file, as it stands;
//   bit 0 set:   a valid file is written with the engine (bit 1 chooses version 3 or 4) from a
//                small description at the start of the rest (stream sizes, a sub-storage), and
//                the remaining bytes patch it: each group of 5 bytes is a 3-byte offset (taken
//                modulo the file size) and a 2-byte little-endian value stored there. So the
//                fuzzer spends its time in damaged headers, FATs and directories rather than at
//                the signature check.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/storage/storage.h"
#include "platform/win/report.h"

namespace {

constexpr DWORD kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kOpenRW = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kOpenRO = STGM_READ | STGM_SHARE_EXCLUSIVE;
constexpr int kMaxDepth = 8;
constexpr int kMaxElements = 512;
constexpr std::uint64_t kMaxBytesRead = 64u << 20;
// Streams the builder writes: below and above the 4096-byte mini-stream cut-off, four of them
// past what one FAT sector of a version-3 file maps (64 KiB), yet small enough for a fast run.
constexpr std::size_t kMaxStreamBytes = 24000;

struct Budget {
  int elements = kMaxElements;
  std::uint64_t bytes = kMaxBytesRead;
};

// The file the engine opens lives in memory (an anonymous memory file reached by path through
// its descriptor): inputs never touch the disk. Made once, before the first input; each input
// replaces its content through the descriptor the target keeps.
struct MemoryFile {
  int fd = -1;
  std::string path;
};

const MemoryFile& Scratch() {
  static const MemoryFile file = [] {
    MemoryFile f;
    f.fd = ::memfd_create("storage-fuzz", MFD_CLOEXEC);
    if (f.fd >= 0) f.path = "/proc/self/fd/" + std::to_string(f.fd);
    return f;
  }();
  return file;
}

bool WriteWholeFile(const MemoryFile& file, const std::uint8_t* data, std::size_t size) {
  if (::ftruncate(file.fd, 0) != 0) return false;
  for (off_t at = 0; size;) {
    const ssize_t n = ::pwrite(file.fd, data, size, at);
    if (n <= 0) return false;
    data += n;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void ReadStreamFully(IStream* s, Budget& budget) {
  STATSTG st{};
  if (SUCCEEDED(s->Stat(&st, STATFLAG_NONAME))) CoTaskMemFree(st.pwcsName);
  static std::uint8_t buf[65536];
  ULONG n = 0;
  while (budget.bytes > 0 && SUCCEEDED(s->Read(buf, sizeof buf, &n)) && n > 0) {
    if (n > sizeof buf) std::abort();  // a read never reports more than it was asked for
    budget.bytes -= std::min<std::uint64_t>(budget.bytes, n);
  }
  // Reads at odd places: past the end, and the last few bytes.
  LARGE_INTEGER move{};
  move.QuadPart = -3;
  ULARGE_INTEGER at{};
  if (SUCCEEDED(s->Seek(move, STREAM_SEEK_END, &at))) s->Read(buf, 7, &n);
  move.QuadPart = 1ll << 40;
  if (SUCCEEDED(s->Seek(move, STREAM_SEEK_SET, &at))) s->Read(buf, 1, &n);
}

void Walk(IStorage* storage, DWORD mode, int depth, Budget& budget) {
  STATSTG self{};
  if (SUCCEEDED(storage->Stat(&self, STATFLAG_DEFAULT))) CoTaskMemFree(self.pwcsName);
  ComPtr<IEnumSTATSTG> en;
  if (FAILED(storage->EnumElements(0, nullptr, 0, &en))) return;
  STATSTG st{};
  ULONG got = 0;
  while (budget.elements > 0 && en->Next(1, &st, &got) == S_OK && got == 1) {
    --budget.elements;
    if (!st.pwcsName) std::abort();  // STATFLAG_DEFAULT always gives a name
    if (st.type == STGTY_STORAGE) {
      ComPtr<IStorage> child;
      if (depth < kMaxDepth && SUCCEEDED(storage->OpenStorage(st.pwcsName, nullptr, mode, nullptr, 0, &child)))
        Walk(child.Get(), mode, depth + 1, budget);
    } else if (st.type == STGTY_STREAM) {
      ComPtr<IStream> s;
      if (SUCCEEDED(storage->OpenStream(st.pwcsName, nullptr, mode, 0, &s))) ReadStreamFully(s.Get(), budget);
    }
    CoTaskMemFree(st.pwcsName);
    st.pwcsName = nullptr;
  }
}

// Changes a little: a new stream, a new sub-storage with a stream, and a write into the first
// existing stream found (when there is one).
void WriteALittle(IStorage* root) {
  static const std::uint8_t bytes[5000] = {1, 2, 3, 4, 5};
  ComPtr<IEnumSTATSTG> en;
  if (SUCCEEDED(root->EnumElements(0, nullptr, 0, &en))) {
    STATSTG st{};
    ULONG got = 0;
    bool done = false;
    for (int i = 0; i < 16 && !done && en->Next(1, &st, &got) == S_OK && got == 1; ++i) {
      if (st.type == STGTY_STREAM) {
        ComPtr<IStream> s;
        if (SUCCEEDED(root->OpenStream(st.pwcsName, nullptr, kOpenRW, 0, &s))) {
          ULONG w = 0;
          LARGE_INTEGER move{};
          move.QuadPart = 10;
          s->Seek(move, STREAM_SEEK_SET, nullptr);
          s->Write(bytes, 100, &w);
          s->Seek(LARGE_INTEGER{}, STREAM_SEEK_END, nullptr);
          s->Write(bytes, 700, &w);
          done = true;
        }
      }
      CoTaskMemFree(st.pwcsName);
      st.pwcsName = nullptr;
    }
  }
  ComPtr<IStream> fresh;
  ULONG w = 0;
  if (SUCCEEDED(root->CreateStream(u"FuzzNew", kCreate, 0, 0, &fresh))) {
    fresh->Write(bytes, 100, &w);
    fresh->Write(bytes, sizeof bytes, &w);
  }
  ComPtr<IStorage> sub;
  if (SUCCEEDED(root->CreateStorage(u"FuzzSub", kCreate, 0, 0, &sub))) {
    ComPtr<IStream> inner;
    if (SUCCEEDED(sub->CreateStream(u"Inner", kCreate, 0, 0, &inner))) inner->Write(bytes, 3000, &w);
  }
  root->Commit(0);
}

// Builds a valid file from the description; answers the bytes after the description.
std::size_t BuildFile(const std::string& path, int version, const std::uint8_t* d, std::size_t n) {
  std::size_t used = 0;
  auto take = [&]() -> std::uint8_t { return used < n ? d[used++] : 0; };
  ComPtr<IStorage> root;
  if (FAILED(pelmor::storage::CreateDocfileVersion(path.c_str(), kCreate, version, &root))) return n;
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(kMaxStreamBytes);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
  }();
  const int streams = take() % 4 + 1;
  for (int i = 0; i < streams; ++i) {
    // Sizes below and above the 4096-byte mini-stream cut-off.
    const std::uint32_t size = (std::uint32_t(take()) << 8 | take()) % kMaxStreamBytes;
    const char16_t name[] = {u'S', static_cast<char16_t>(u'0' + i), 0};
    ComPtr<IStream> s;
    ULONG w = 0;
    if (SUCCEEDED(root->CreateStream(name, kCreate, 0, 0, &s))) s->Write(bytes.data(), size, &w);
  }
  if (take() & 1) {
    ComPtr<IStorage> sub;
    if (SUCCEEDED(root->CreateStorage(u"Sub", kCreate, 0, 0, &sub))) {
      ComPtr<IStream> s;
      ULONG w = 0;
      if (SUCCEEDED(sub->CreateStream(u"Inner", kCreate, 0, 0, &s))) s->Write(bytes.data(), take() * 40u, &w);
    }
  }
  return used;
}

// Patches the file in place, through a mapping of the memory file.
void Patch(const MemoryFile& file, const std::uint8_t* d, std::size_t n) {
  if (n < 5) return;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || st.st_size <= 0) return;
  const auto size = static_cast<std::size_t>(st.st_size);
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.fd, 0);
  if (mapped == MAP_FAILED) return;
  auto* bytes = static_cast<std::uint8_t*>(mapped);
  for (std::size_t i = 0; i + 5 <= n; i += 5) {
    const std::size_t at = (std::size_t(d[i]) | std::size_t(d[i + 1]) << 8 | std::size_t(d[i + 2]) << 16) % size;
    bytes[at] = d[i + 3];
    if (at + 1 < size) bytes[at + 1] = d[i + 4];
  }
  ::munmap(mapped, size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pelmor::win::SetReporter([](pelmor::win::ReportKind, const std::string&) {});
  Scratch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  const MemoryFile& file = Scratch();
  if (file.fd < 0) return 0;
  const std::string& path = file.path;

  if (mode & 1) {
    const std::size_t used = BuildFile(path, mode & 2 ? 4 : 3, data, size);
    Patch(file, data + used, size - used);
  } else if (!WriteWholeFile(file, data, size)) {
    return 0;
  }

  {
    ComPtr<IStorage> root;
    if (SUCCEEDED(pelmor::storage::OpenDocfile(path.c_str(), kOpenRO, &root))) {
      Budget budget;
      Walk(root.Get(), kOpenRO, 0, budget);
    }
  }
  {
    ComPtr<IStorage> root;
    if (SUCCEEDED(pelmor::storage::OpenDocfile(path.c_str(), kOpenRW, &root))) WriteALittle(root.Get());
  }
  {
    // What the write left behind must still be readable without harm.
    ComPtr<IStorage> root;
    if (SUCCEEDED(pelmor::storage::OpenDocfile(path.c_str(), kOpenRO, &root))) {
      Budget budget;
      Walk(root.Get(), kOpenRO, 0, budget);
    }
  }
  return 0;
}
