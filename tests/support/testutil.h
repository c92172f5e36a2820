// Small helpers shared by the suite: scratch folders, captured reports, stream helpers.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

#include "application/winapp/foundation/streams/MemoryStream.h"
#include "platform/com/comptr.h"
#include "platform/com/objidl.h"
#include "platform/win/report.h"

namespace testutil {

using Bytes = std::vector<std::uint8_t>;

// A new empty folder under the build's test folder, removed with the object.
class ScratchFolder {
 public:
  ScratchFolder() {
    static std::atomic<int> serial{0};
    path_ = std::filesystem::path(PELMOR_TEST_TMP) /
            ("scratch-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string Path() const { return path_.string(); }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
    return names;
  }

 private:
  std::filesystem::path path_;
};

struct CapturedReports {
  std::vector<std::string> texts;
  pelmor::win::Reporter previous;
  CapturedReports() {
    previous = pelmor::win::SetReporter([this](pelmor::win::ReportKind, const std::string& t) { texts.push_back(t); });
  }
  ~CapturedReports() { pelmor::win::SetReporter(previous); }
};

inline ComPtr<IStream> MemoryStreamOn(const std::uint8_t* bytes, std::size_t n) {
  ComPtr<IMemoryStream> s;
  if (!CreateMemoryStreamOnBytes(bytes, static_cast<ULONG>(n), &s)) return {};
  return ComPtr<IStream>(s.Get());
}

inline HRESULT SeekStream(IStream* s, std::uint64_t position) {
  LARGE_INTEGER li;
  li.QuadPart = static_cast<LONGLONG>(position);
  return s->Seek(li, STREAM_SEEK_SET, nullptr);
}

inline std::uint64_t SizeOf(IStream* s) {
  STATSTG st{};
  if (FAILED(s->Stat(&st, STATFLAG_NONAME))) return ~0ull;
  return st.cbSize.QuadPart;
}

// The bytes [position, position + n) of the stream, read in one call.
inline Bytes ReadAt(IStream* s, std::uint64_t position, std::size_t n) {
  Bytes b(n);
  if (FAILED(SeekStream(s, position))) return {};
  ULONG got = 0;
  if (n && FAILED(s->Read(b.data(), static_cast<ULONG>(n), &got))) return {};
  b.resize(got);
  return b;
}

inline Bytes PatternBytes(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : b) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<std::uint8_t>(x >> 24);
  }
  return b;
}

}  // namespace testutil
