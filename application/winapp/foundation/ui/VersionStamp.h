// Version information of a module. ELF files have no version resource, so every module of the
// system carries the same version block in a section of its own, ".pelmor_version", which
// CreateFileVersionInfo reads back from the file without loading it.
//
// The block has the layout of a version resource: u16 length, u16 value length, u16 type, a
// UTF-16 key, padding to 4 bytes, the value, padding, child blocks. Root "VS_VERSION_INFO" with a
// 52-byte fixed part, then "StringFileInfo" with string tables keyed by language and code page
// in hex ("040904B0"), then "VarFileInfo".
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace pelmor::version {

struct VersionString {
  const char* name;
  const char* value;
};

struct StringTable {
  const char* key;  // eight hex digits: language, then code page
  std::initializer_list<VersionString> strings;
};

namespace detail {
constexpr std::size_t Length(const char* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}
constexpr void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v & 0xFF);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
constexpr void Align4(std::vector<std::uint8_t>& out) {
  while (out.size() % 4) out.push_back(0);
}
// Starts a block: header with the key (ASCII as UTF-16), padded. Returns the block's start.
constexpr std::size_t Begin(std::vector<std::uint8_t>& out, const char* key, std::uint16_t valueLength,
                            std::uint16_t type) {
  Align4(out);
  const std::size_t start = out.size();
  for (int i = 0; i < 6; ++i) out.push_back(0);
  Put16(out, start + 2, valueLength);
  Put16(out, start + 4, type);
  for (std::size_t i = 0, n = Length(key); i <= n; ++i) {
    out.push_back(static_cast<std::uint8_t>(key[i]));
    out.push_back(0);
  }
  Align4(out);
  return start;
}
constexpr void End(std::vector<std::uint8_t>& out, std::size_t start) {
  Put16(out, start, static_cast<std::uint16_t>(out.size() - start));
}
}  // namespace detail

// The whole version block for the given string tables.
constexpr std::vector<std::uint8_t> BuildVersionBlock(std::initializer_list<StringTable> tables) {
  using namespace detail;
  std::vector<std::uint8_t> out;
  const std::size_t root = Begin(out, "VS_VERSION_INFO", 52, 0);
  // Fixed part: signature and structure version, the rest zero.
  const std::uint8_t fixed[8] = {0xBD, 0x04, 0xEF, 0xFE, 0x00, 0x00, 0x01, 0x00};
  for (std::uint8_t b : fixed) out.push_back(b);
  for (int i = 8; i < 52; ++i) out.push_back(0);
  const std::size_t sfi = Begin(out, "StringFileInfo", 0, 1);
  for (const StringTable& t : tables) {
    const std::size_t table = Begin(out, t.key, 0, 1);
    for (const VersionString& s : t.strings) {
      const std::size_t n = Length(s.value);
      const std::size_t str = Begin(out, s.name, static_cast<std::uint16_t>(n + 1), 1);
      for (std::size_t i = 0; i <= n; ++i) {
        out.push_back(static_cast<std::uint8_t>(s.value[i]));
        out.push_back(0);
      }
      End(out, str);
    }
    End(out, table);
  }
  End(out, sfi);
  const std::size_t vfi = Begin(out, "VarFileInfo", 0, 1);
  const std::size_t var = Begin(out, "Translation", 4, 0);
  const std::uint8_t translation[4] = {0x09, 0x04, 0xB0, 0x04};
  for (std::uint8_t b : translation) out.push_back(b);
  End(out, var);
  End(out, vfi);
  End(out, root);
  return out;
}

}  // namespace pelmor::version

// Defines the module's version block. Use once per module, in one of its source files.
#define PELMOR_VERSION_STAMP(fileVersion, productVersion, description)                                       \
  namespace pelmor_version_stamp {                                                                         \
  constexpr std::size_t kSize = ::pelmor::version::BuildVersionBlock(                                      \
                                    {{"040904B0",                                                          \
                                      {{"FileVersion", fileVersion},                                       \
                                       {"ProductVersion", productVersion},                                 \
                                       {"FileDescription", description}}}})                                \
                                    .size();                                                               \
  consteval std::array<std::uint8_t, kSize> Block() {                                                      \
    auto v = ::pelmor::version::BuildVersionBlock(                                                         \
        {{"040904B0",                                                                                      \
          {{"FileVersion", fileVersion}, {"ProductVersion", productVersion}, {"FileDescription", description}}}}); \
    std::array<std::uint8_t, kSize> a{};                                                                   \
    for (std::size_t i = 0; i < kSize; ++i) a[i] = v[i];                                                   \
    return a;                                                                                              \
  }                                                                                                        \
  extern const std::array<std::uint8_t, kSize> kBlock;                                                     \
  __attribute__((section(".pelmor_version"), used)) const std::array<std::uint8_t, kSize> kBlock = Block(); \
  }
