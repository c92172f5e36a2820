// Helpers for the compound-file tests: deterministic stream contents, a command runner
// and a small independent parser of the on-disk format used to patch damaged files and to
// check the directory tree.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/storage/storage.h"
#include "tests/support/testutil.h"

namespace cfbtest {

inline std::u16string U16(const std::string& s) { return pelmor::Utf8ToUtf16(s); }

// Byte i of stream `seed`: cheap, position-dependent and different per stream.
inline std::uint8_t PatternByte(std::uint32_t seed, std::uint64_t i) {
  std::uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull ^ (std::uint64_t(seed) * 0xC2B2AE3D27D4EB4Full);
  x ^= x >> 29;
  return static_cast<std::uint8_t>(x ^ (i >> 8));
}
inline std::vector<std::uint8_t> Pattern(std::uint32_t seed, std::size_t size) {
  std::vector<std::uint8_t> v(size);
  for (std::size_t i = 0; i < size; ++i) v[i] = PatternByte(seed, i);
  return v;
}

inline std::uint32_t Crc32(const std::vector<std::uint8_t>& data) {
  static std::uint32_t table[256];
  static bool ready = false;
  if (!ready) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    ready = true;
  }
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::uint8_t b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Runs a command and returns its exit status and standard output.
inline int Run(const std::string& command, std::string* output) {
  output->clear();
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) output->append(buf, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes a whole stream in pieces of `chunk` bytes.
inline HRESULT WriteStream(IStorage* parent, const std::string& name, const std::vector<std::uint8_t>& data,
                           std::size_t chunk = 65536) {
  ComPtr<IStream> s;
  HRESULT hr = parent->CreateStream(U16(name).c_str(), 0x1012, 0, 0, &s);
  if (FAILED(hr)) return hr;
  for (std::size_t off = 0; off < data.size(); off += chunk) {
    const ULONG n = static_cast<ULONG>(std::min(chunk, data.size() - off));
    ULONG written = 0;
    hr = s->Write(data.data() + off, n, &written);
    if (FAILED(hr)) return hr;
    if (written != n) return E_FAIL;
  }
  return S_OK;
}

inline std::vector<std::uint8_t> ReadAll(IStream* s) {
  STATSTG st{};
  EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  std::vector<std::uint8_t> data(static_cast<std::size_t>(st.cbSize.QuadPart));
  LARGE_INTEGER zero{};
  EXPECT_EQ(s->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
  std::size_t off = 0;
  while (off < data.size()) {
    ULONG got = 0;
    const ULONG want = static_cast<ULONG>(std::min<std::size_t>(data.size() - off, 1 << 20));
    EXPECT_EQ(s->Read(data.data() + off, want, &got), S_OK);
    if (got == 0) break;
    off += got;
  }
  data.resize(off);
  return data;
}

// ---------------------------------------------------------------------------------------------
// Independent reading of the format (regular sectors only; enough for patching and checks).

struct RawEntry {
  std::u16string name;
  std::uint8_t type = 0, color = 0;
  std::uint32_t left = 0, right = 0, child = 0, start = 0;
  std::uint64_t size = 0;
  std::size_t fileOffset = 0;  // where the 128-byte entry stands in the file
};

struct RawFile {
  std::vector<std::uint8_t> bytes;
  std::uint32_t sectorSize = 0;
  std::vector<std::uint32_t> fatSectors;
  std::vector<std::uint32_t> fat;
  std::vector<RawEntry> entries;

  static std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t off) {
    return std::uint32_t(b[off]) | (std::uint32_t(b[off + 1]) << 8) | (std::uint32_t(b[off + 2]) << 16) |
           (std::uint32_t(b[off + 3]) << 24);
  }
  static void SetU32(std::vector<std::uint8_t>& b, std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  std::size_t SectorOffset(std::uint32_t s) const { return (std::size_t(s) + 1) * sectorSize; }
  std::size_t FatEntryOffset(std::uint32_t s) const {
    const std::uint32_t per = sectorSize / 4;
    return SectorOffset(fatSectors[s / per]) + 4 * (s % per);
  }
  std::uint32_t DifatCount() const { return U32(bytes, 72); }

  bool Parse(const std::vector<std::uint8_t>& data) {
    bytes = data;
    if (bytes.size() < 512) return false;
    sectorSize = 1u << (bytes[30] | (bytes[31] << 8));
    const std::uint32_t per = sectorSize / 4;
    const std::uint32_t fatCount = U32(bytes, 44);
    for (std::uint32_t i = 0; i < fatCount && i < 109; ++i) fatSectors.push_back(U32(bytes, 76 + 4 * i));
    std::uint32_t d = U32(bytes, 68);
    while (fatSectors.size() < fatCount) {
      for (std::uint32_t i = 0; i + 1 < per && fatSectors.size() < fatCount; ++i)
        fatSectors.push_back(U32(bytes, SectorOffset(d) + 4 * i));
      d = U32(bytes, SectorOffset(d) + 4 * (per - 1));
    }
    for (std::uint32_t s : fatSectors)
      for (std::uint32_t i = 0; i < per; ++i) fat.push_back(U32(bytes, SectorOffset(s) + 4 * i));
    std::uint32_t s = U32(bytes, 48);
    for (std::size_t guard = 0; s < fat.size() && guard < fat.size(); ++guard, s = fat[s]) {
      for (std::uint32_t k = 0; k < sectorSize / 128; ++k) {
        const std::size_t off = SectorOffset(s) + 128 * k;
        RawEntry e;
        e.fileOffset = off;
        const std::uint32_t len = bytes[off + 64] | (bytes[off + 65] << 8);
        for (std::uint32_t c = 0; c + 1 < len / 2; ++c)
          e.name.push_back(static_cast<char16_t>(bytes[off + 2 * c] | (bytes[off + 2 * c + 1] << 8)));
        e.type = bytes[off + 66];
        e.color = bytes[off + 67];
        e.left = U32(bytes, off + 68);
        e.right = U32(bytes, off + 72);
        e.child = U32(bytes, off + 76);
        e.start = U32(bytes, off + 116);
        e.size = U32(bytes, off + 120) | (std::uint64_t(U32(bytes, off + 124)) << 32);
        entries.push_back(e);
      }
    }
    return !entries.empty();
  }

  int Find(const std::string& name) const {
    const std::u16string n = U16(name);
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].type != 0 && entries[i].name == n) return static_cast<int>(i);
    return -1;
  }
  std::vector<std::uint32_t> Chain(std::uint32_t start) const {
    std::vector<std::uint32_t> c;
    for (std::uint32_t s = start; s < fat.size() && c.size() <= fat.size(); s = fat[s]) c.push_back(s);
    return c;
  }
};

}  // namespace cfbtest
