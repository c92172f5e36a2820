// Files for the configuration service tests.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/testutil.h"

namespace cfgtest {

using testutil::ReadText;
using testutil::ScratchFolder;

// Writes a new file (the old one removed first) and gives it `mode`.
inline void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, mode_t mode = 0644) {
  std::filesystem::remove(path);
  testutil::WriteBytes(path, bytes);
  ::chmod(path.c_str(), mode);
}

inline void WriteText(const std::filesystem::path& path, const std::string& text, mode_t mode = 0644) {
  WriteFile(path, std::vector<std::uint8_t>(text.begin(), text.end()), mode);
}

// Bytes that differ from position to position (and from the pad bytes 0xAA and 0xFF).
inline std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 7 + seed + (i >> 8)) % 0xA9);
  return v;
}

}  // namespace cfgtest
