// Shared helpers of the stream tests: the suite-wide helpers they use, byte patterns and small
// stream shorthands.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "application/winapp/foundation/streams/MemoryStream.h"
#include "platform/com/comptr.h"
#include "platform/com/objidl.h"
#include "platform/win/report.h"
#include "tests/support/testutil.h"

namespace streams_test {

using testutil::CapturedReports;
using testutil::ReadBytes;
using testutil::ScratchFolder;
using testutil::WriteBytes;

// n bytes whose value follows their offset from `from`.
inline std::vector<std::uint8_t> Pattern(std::size_t n, std::uint64_t from = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t x = from + i;
    v[i] = static_cast<std::uint8_t>(x * 7 + (x >> 8) * 13 + (x >> 16));
  }
  return v;
}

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
