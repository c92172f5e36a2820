#include "application/winapp/foundation/ui/FileVersionInfo.h"

#include <elf.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "platform/com/bstr.h"

namespace {

struct LangCodePage {
  WORD language = 0;
  WORD codePage = 0;
  friend bool operator<(const LangCodePage& a, const LangCodePage& b) {
    return std::pair(a.language, a.codePage) < std::pair(b.language, b.codePage);
  }
};

struct BlockHeader {
  std::size_t length = 0;       // wLength: the whole block
  std::size_t valueLength = 0;  // wValueLength
  std::size_t type = 0;
  std::string key;
  std::size_t size = 0;  // header size, rounded up to 4
};

constexpr std::size_t RoundUp4(std::size_t n) { return (n + 3) & ~std::size_t(3); }

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
bool ParseHexByte(const char* s, int* out) {
  const int hi = HexDigitValue(s[0]), lo = hi < 0 ? -1 : HexDigitValue(s[1]);
  if (hi < 0 || lo < 0) return false;
  *out = hi * 16 + lo;
  return true;
}
bool ParseHexWord(const char* s, WORD* out) {
  int hi, lo;
  if (!ParseHexByte(s, &hi) || !ParseHexByte(s + 2, &lo)) return false;
  *out = static_cast<WORD>(hi << 8 | lo);
  return true;
}

bool EqualsNoCase(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) &&
         std::equal(a.begin(), a.end(), b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

class CFileVersionInfo : public RCObjectRootEx<RCObjectSingleThreadModel>, public IFileVersionInfo {
 public:
  bool Load(std::span<const std::uint8_t> block) {
    current_ = {};
    buffer_.assign(block.begin(), block.end());
    BlockHeader root;
    if (!ReadBlockHeader(0, buffer_.size(), &root)) return false;
    const std::size_t end = std::min(root.length, buffer_.size());
    std::size_t pos = RoundUp4(root.size + 52);
    while (pos < end) {
      const std::size_t used = ParseRootChild(pos, end);
      if (used == 0) break;  // a malformed child ends the walk
      pos = RoundUp4(pos + used);
    }
    return true;
  }

  bool SetLanguage(WORD language, WORD codePage) override {
    current_ = {language, codePage};
    return true;
  }

  const char* GetString(const char* name) override { return strings_[name][current_].c_str(); }

 private:
  // Reads a header at `pos` that must fit below `limit`; false when it does not.
  bool ReadBlockHeader(std::size_t pos, std::size_t limit, BlockHeader* h) const {
    if (pos + 6 > limit) return false;
    auto u16 = [&](std::size_t at) { return std::size_t(buffer_[at] | buffer_[at + 1] << 8); };
    h->length = u16(pos);
    h->valueLength = u16(pos + 2);
    h->type = u16(pos + 4);
    if (h->length < 6 || pos + h->length > limit) return false;
    std::u16string key;
    std::size_t at = pos + 6;
    for (;; at += 2) {
      if (at + 2 > pos + h->length) return false;  // key without its terminating zero
      const char16_t c = static_cast<char16_t>(u16(at));
      if (!c) break;
      key += c;
    }
    h->key = pelmor::Utf16ToUtf8(key);
    h->size = RoundUp4(6 + (key.size() + 1) * 2);
    return true;
  }

  std::size_t ParseRootChild(std::size_t pos, std::size_t limit) {
    BlockHeader h;
    if (!ReadBlockHeader(pos, limit, &h)) return 0;
    const std::size_t end = pos + h.length;
    std::size_t at = pos + h.size;
    if (EqualsNoCase(h.key, "StringFileInfo")) {
      while (at < end) {
        const std::size_t used = ParseStringTable(at, end);
        if (used == 0) break;
        at = RoundUp4(at + used);
      }
    }
    // "VarFileInfo" (the translation table) is passed over, as is any other child.
    return h.length;
  }

  std::size_t ParseStringTable(std::size_t pos, std::size_t limit) {
    BlockHeader h;
    if (!ReadBlockHeader(pos, limit, &h)) return 0;
    LangCodePage pair;
    const bool parsed =
        h.key.size() >= 8 && ParseHexWord(h.key.c_str(), &pair.language) && ParseHexWord(h.key.c_str() + 4, &pair.codePage);
    if (parsed && current_.language == 0) current_ = pair;  // the first valid table is the default
    const std::size_t end = pos + h.length;
    std::size_t at = pos + h.size;
    while (at < end) {
      const std::size_t used = ParseString(at, end, parsed ? &pair : nullptr);
      if (used == 0) break;
      at += used;
    }
    return h.length;
  }

  std::size_t ParseString(std::size_t pos, std::size_t limit, const LangCodePage* pair) {
    BlockHeader h;
    if (!ReadBlockHeader(pos, limit, &h)) return 0;
    if (h.size >= h.length) return RoundUp4(h.length);
    std::u16string value;
    for (std::size_t at = pos + h.size; at + 2 <= pos + h.length; at += 2) {
      const char16_t c = static_cast<char16_t>(buffer_[at] | buffer_[at + 1] << 8);
      if (!c) break;
      value += c;
    }
    if (pair) strings_[h.key][*pair] = pelmor::Utf16ToUtf8(value);
    return RoundUp4(h.size + (value.size() + 1) * 2);
  }

  std::vector<std::uint8_t> buffer_;
  LangCodePage current_;
  std::map<std::string, std::map<LangCodePage, std::string>> strings_;
};

template <class T>
bool ReadAt(std::ifstream& in, std::uint64_t offset, T* out, std::size_t count = 1) {
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(sizeof(T) * count));
  return static_cast<std::size_t>(in.gcount()) == sizeof(T) * count;
}
}  // namespace

std::vector<std::uint8_t> ReadModuleVersionBlock(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const auto fileSize = static_cast<std::uint64_t>(in.tellg());
  Elf64_Ehdr eh;
  if (!ReadAt(in, 0, &eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
    return {};
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum ||
      eh.e_shoff > fileSize || std::uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr) > fileSize - eh.e_shoff)
    return {};
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  if (!ReadAt(in, eh.e_shoff, sections.data(), sections.size())) return {};
  const Elf64_Shdr& names = sections[eh.e_shstrndx];
  if (names.sh_offset > fileSize || names.sh_size > fileSize - names.sh_offset || names.sh_size > (1u << 24)) return {};
  std::string table(names.sh_size, '\0');
  if (!ReadAt(in, names.sh_offset, table.data(), table.size())) return {};
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_name >= table.size() || std::strcmp(table.c_str() + s.sh_name, ".pelmor_version") != 0) continue;
    if (s.sh_type == SHT_NOBITS || s.sh_offset > fileSize || s.sh_size > fileSize - s.sh_offset || s.sh_size > 65536)
      return {};
    std::vector<std::uint8_t> block(s.sh_size);
    if (!ReadAt(in, s.sh_offset, block.data(), block.size())) return {};
    return block;
  }
  return {};
}

bool CreateFileVersionInfoFromBlock(std::span<const std::uint8_t> block, IFileVersionInfo** out) {
  CFileVersionInfo* info = nullptr;
  if (!RCObject2<CFileVersionInfo>::Create(&info)) return false;
  if (!info->Load(block)) {
    info->Release();
    return false;
  }
  *out = info;
  return true;
}

bool CreateFileVersionInfo(const char* path, IFileVersionInfo** out) {
  const std::vector<std::uint8_t> block = ReadModuleVersionBlock(path);
  if (block.empty()) return false;
  return CreateFileVersionInfoFromBlock(block, out);
}

std::string GetAppVersionString(int edition) {
  IFileVersionInfo* raw = nullptr;
  if (!CreateFileVersionInfo("/proc/self/exe", &raw)) return {};
  std::string v = raw->GetString(edition == 1 ? "ProductVersion" : "FileVersion");
  raw->Release();
  // Only the commas change: the resource's "2, 0, 0, 0" reads "2. 0. 0. 0".
  std::replace(v.begin(), v.end(), ',', '.');
  return v;
}
