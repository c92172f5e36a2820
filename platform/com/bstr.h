// BSTR (UTF-16, length-prefixed, as on Windows), the task allocator and UTF conversions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/com/types.h"

// BSTR allocation: the 32-bit byte length stands before the text, a 16-bit NUL after it.
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength);
void SysFreeString(BSTR s);
UINT SysStringLen(BSTR s);
UINT SysStringByteLen(BSTR s);
// Replaces *s with a copy of text (or a new empty string for null); false when out of memory.
bool SysReAllocString(BSTR* s, const OLECHAR* text);

// The task allocator of out-strings and out-arrays.
void* CoTaskMemAlloc(std::size_t size);
void* CoTaskMemRealloc(void* p, std::size_t size);
void CoTaskMemFree(void* p);

namespace pelmor {
// UTF-8 <-> UTF-16. Invalid sequences become U+FFFD; nothing throws.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// A new BSTR from UTF-8 (null when out of memory) and the UTF-8 text of a BSTR (empty for null).
BSTR AllocBstr(std::string_view utf8);
std::string BstrToUtf8(BSTR s);
inline std::u16string_view BstrView(BSTR s) { return s ? std::u16string_view(s, SysStringLen(s)) : std::u16string_view(); }

// Owns one BSTR.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::string_view utf8) : s_(AllocBstr(utf8)) {}
  explicit Bstr(std::u16string_view text) : s_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  Bstr(const Bstr& o) : s_(o.s_ ? SysAllocStringLen(o.s_, SysStringLen(o.s_)) : nullptr) {}
  Bstr(Bstr&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
  Bstr& operator=(Bstr o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Bstr() { SysFreeString(s_); }

  static Bstr Attach(BSTR s) {
    Bstr b;
    b.s_ = s;
    return b;
  }
  BSTR Detach() {
    BSTR s = s_;
    s_ = nullptr;
    return s;
  }
  BSTR Get() const { return s_; }
  BSTR* operator&() {
    SysFreeString(s_);
    s_ = nullptr;
    return &s_;
  }
  UINT Length() const { return SysStringLen(s_); }
  std::u16string_view View() const { return BstrView(s_); }
  std::string Utf8() const { return BstrToUtf8(s_); }

 private:
  BSTR s_ = nullptr;
};
}  // namespace pelmor
