// Shared helpers of the stream tests: a scratch folder per test, captured reports and small
// stream shorthands.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "application/winapp/foundation/streams/MemoryStream.h"
#include "platform/com/comptr.h"
#include "platform/com/objidl.h"
#include "platform/win/report.h"

namespace streams_test {

// A fresh folder under the build's test folder, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::path(PELMOR_TEST_TMP) / "foundation_streams" /
            (std::string(info->test_suite_name()) + "." + info->name() + "." + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// n bytes whose value follows their offset from `from`.
inline std::vector<std::uint8_t> Pattern(std::size_t n, std::uint64_t from = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t x = from + i;
    v[i] = static_cast<std::uint8_t>(x * 7 + (x >> 8) * 13 + (x >> 16));
  }
  return v;
}

// Collects reports instead of printing them.
class CapturedReports {
 public:
  CapturedReports() {
    previous_ = pelmor::win::SetReporter([this](pelmor::win::ReportKind kind, const std::string& text) {
      std::lock_guard g(lock_);
      texts_.push_back(text);
      (kind == pelmor::win::ReportKind::InternalError ? internal_ : assertions_)++;
    });
  }
  ~CapturedReports() { pelmor::win::SetReporter(previous_); }
  int InternalErrors() {
    std::lock_guard g(lock_);
    return internal_;
  }
  int Assertions() {
    std::lock_guard g(lock_);
    return assertions_;
  }
  std::vector<std::string> Texts() {
    std::lock_guard g(lock_);
    return texts_;
  }

 private:
  pelmor::win::Reporter previous_;
  std::mutex lock_;
  std::vector<std::string> texts_;
  int internal_ = 0;
  int assertions_ = 0;
};

inline LARGE_INTEGER Li(std::int64_t v) {
  LARGE_INTEGER li;
  li.QuadPart = v;
  return li;
}
inline ULARGE_INTEGER Uli(std::uint64_t v) {
  ULARGE_INTEGER li;
  li.QuadPart = v;
  return li;
}

// The position after a seek (the answer must be S_OK).
inline std::uint64_t SeekTo(IStream* s, std::int64_t move, DWORD origin) {
  ULARGE_INTEGER at{};
  EXPECT_EQ(s->Seek(Li(move), origin, &at), S_OK);
  return at.QuadPart;
}

inline std::uint64_t SizeOf(IStream* s) {
  STATSTG st{};
  EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  return st.cbSize.QuadPart;
}

// Reads count bytes at position (fewer at the end).
inline std::vector<std::uint8_t> ReadAt(IStream* s, std::uint64_t position, ULONG count, HRESULT* result = nullptr) {
  std::vector<std::uint8_t> out(count);
  SeekTo(s, static_cast<std::int64_t>(position), STREAM_SEEK_SET);
  ULONG got = 0;
  const HRESULT hr = s->Read(out.data(), count, &got);
  if (result) *result = hr;
  out.resize(got);
  return out;
}

// A memory stream holding bytes, at position 0.
inline ComPtr<IStream> MemStream(const std::vector<std::uint8_t>& bytes) {
  IMemoryStream* m = nullptr;
  EXPECT_TRUE(CreateMemoryStreamOnBytes(bytes.data(), static_cast<ULONG>(bytes.size()), &m));
  return ComPtr<IStream>::Attach(m);
}

}  // namespace streams_test
