// The value of the description language: a 32-bit unsigned number, a byte string, or no value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace DescParse {

// Longest text that string repetition may build; beyond it the repetition fails (2003).
inline constexpr size_t kMaxRepeatedText = 64 * 1024;

// kind_ decides which field counts, and the other one is kept at zero or empty. Each way of
// changing the kind has to preserve this, because number() and text() do not check it.
class Variant {
 public:
  enum Kind : int32_t { Invalid = 0, Number = 1, String = 2 };

  Variant() = default;
  // The constructors are explicit so that a bare number or string does not silently become a
  // Variant in a call or comparison.
  explicit Variant(uint32_t number) : kind_(Number), number_(number) {}
  explicit Variant(std::string text) : kind_(String), text_(std::move(text)) {}
  // Copies the bytes, so the view may end after the call, and zero bytes inside it are kept.
  static Variant FromText(std::string_view text) { return Variant(std::string(text)); }

  Kind kind() const { return kind_; }
  bool IsValid() const { return kind_ != Invalid; }
  bool IsNumber() const { return kind_ == Number; }
  bool IsString() const { return kind_ == String; }

  // The getters write out only if the kind matches and never convert: the text "5" gives no
  // number. A null out turns the call into a mere test of the kind.
  bool GetNumber(uint32_t* out) const {
    if (kind_ != Number) return false;
    if (out) *out = number_;
    return true;
  }
  bool GetString(std::string* out) const {
    if (kind_ != String) return false;
    if (out) *out = text_;
    return true;
  }
  // Avoids the copy that GetString makes. The pointer leads into this object, so it must not be
  // used after the Variant is changed or destroyed.
  bool GetTextPointer(const std::string** out) const {
    if (kind_ != String) return false;
    if (out) *out = &text_;
    return true;
  }
  void SetString(std::string text) {
    kind_ = String;
    number_ = 0;
    text_ = std::move(text);
  }
  void SetNumber(uint32_t n) {
    kind_ = Number;
    number_ = n;
    text_.clear();
  }
  // Returns to the state of a default-constructed Variant, which is also what a fresh frame slot
  // holds.
  void Clear() {
    kind_ = Invalid;
    number_ = 0;
    text_.clear();
  }
  void CopyTo(Variant* target) const { *target = *this; }

  // On a text this is 0, and text() on a number is empty; callers that must tell those from real
  // values check the kind first.
  uint32_t number() const { return number_; }
  const std::string& text() const { return text_; }

 private:
  Kind kind_ = Invalid;
  uint32_t number_ = 0;
  std::string text_;
};

// Two-operand arithmetic; a kind mismatch reports its message and gives an invalid value.
Variant VariantAdd(const Variant& a, const Variant& b);        // 2001
Variant VariantSubtract(const Variant& a, const Variant& b);   // 2002
Variant VariantMultiply(const Variant& a, const Variant& b);   // 2003
Variant VariantDivide(const Variant& a, const Variant& b);     // 2004
Variant VariantModulo(const Variant& a, const Variant& b);     // 2004
Variant VariantShiftRight(const Variant& a, const Variant& b); // 2005
Variant VariantShiftLeft(const Variant& a, const Variant& b);  // 2006
Variant VariantAnd(const Variant& a, const Variant& b);        // 2007
Variant VariantOr(const Variant& a, const Variant& b);         // 2007

// Comparisons; a mismatch reports its message and answers false.
bool VariantEqual(const Variant& a, const Variant& b);         // 2008
bool VariantGreater(const Variant& a, const Variant& b);       // 2009
bool VariantLess(const Variant& a, const Variant& b);          // 2010
bool VariantGreaterEqual(const Variant& a, const Variant& b);  // 2011
bool VariantLessEqual(const Variant& a, const Variant& b);     // 2012

}  // namespace DescParse
