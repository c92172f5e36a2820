// Temporary folders and files for the configuration service tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace cfgtest {

// A fresh folder below the build's test folder (mode 0755), removed at destruction.
class TempFolder {
 public:
  explicit TempFolder(const char* name) {
    std::filesystem::path base = PELMOR_TEST_TMP;
    std::filesystem::create_directories(base);
    std::string templ = (base / (std::string(name) + "-XXXXXX")).string();
    if (::mkdtemp(templ.data())) path_ = templ;
    ::chmod(path_.c_str(), 0755);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, mode_t mode = 0644) {
  std::filesystem::remove(path);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  ::chmod(path.c_str(), mode);
}

inline void WriteText(const std::filesystem::path& path, const std::string& text, mode_t mode = 0644) {
  WriteFile(path, std::vector<std::uint8_t>(text.begin(), text.end()), mode);
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes that differ from position to position (and from the pad bytes 0xAA and 0xFF).
inline std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 7 + seed + (i >> 8)) % 0xA9);
  return v;
}

}  // namespace cfgtest
