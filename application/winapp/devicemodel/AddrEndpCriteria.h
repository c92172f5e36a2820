// Address and endpoint criteria: the selection of traffic by USB address and endpoint that the
// capture filter, the real-time filter, the search and the display filter share.
//
// The selection itself is an AddrEndpBitmap (for each of the 128 addresses an IN mask and an
// OUT mask, bit n selecting endpoint n). AddrEndpCriteria pairs a bitmap with two short texts,
// an address list such as "1-3,5" or "~(0-9)" and an endpoint list such as "0,IN[1-2]" common
// to every selected address, and converts between the two forms. A bitmap whose selected
// addresses do not share one pair of masks has no text form.
//
// In the profile a bitmap is one binary value "AddrEndpBitmap": 512 bytes, per address the IN
// mask then the OUT mask, little-endian (stored as 1024 hexadecimal digits in the profile
// file). A missing value means everything selected.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "application/winapp/usbdb/items/AddrEndpBitmap.h"

enum class EndpointDirection { In, Out };

// Operations on one entry of a bitmap.
struct AddrEndpMask {
  using Entry = AddrEndpBitmap::Masks;
  static void SetAll(Entry& e) { e.in = e.out = 0xFFFF; }
  static bool Clear(Entry& e) {
    e.in = e.out = 0;
    return true;
  }
  static bool Equals(const Entry& a, const Entry& b) { return a.in == b.in && a.out == b.out; }
  static bool SetEndpoint(Entry& e, EndpointDirection d, unsigned n, bool on) {
    std::uint16_t& m = d == EndpointDirection::In ? e.in : e.out;
    const auto bit = static_cast<std::uint16_t>(1u << (n & 15));
    m = static_cast<std::uint16_t>(on ? (m | bit) : (m & ~bit));
    return true;
  }
  static bool SetMask(Entry& e, EndpointDirection d, std::uint16_t mask) {
    (d == EndpointDirection::In ? e.in : e.out) = mask;
    return true;
  }
};

// Operations on a whole bitmap (the selection test itself is AddrEndpBitmap::TestEndpoint).
// Addresses run 0 to 127 and endpoint numbers 0 to 15.
namespace AddrEndpBitmapOps {
void SelectAll(AddrEndpBitmap& b);
bool ClearAll(AddrEndpBitmap& b);
bool IsAllSelected(const AddrEndpBitmap& b);
bool Equals(const AddrEndpBitmap& a, const AddrEndpBitmap& b);
bool TestEndpoint(const AddrEndpBitmap& b, unsigned address, EndpointDirection d, unsigned n);
bool SetEndpoint(AddrEndpBitmap& b, unsigned address, EndpointDirection d, unsigned n, bool on);
bool SetMask(AddrEndpBitmap& b, unsigned address, EndpointDirection d, std::uint16_t mask);
bool ClearAddress(AddrEndpBitmap& b, unsigned address);
bool SetEndpointAllAddresses(AddrEndpBitmap& b, EndpointDirection d, unsigned n, bool on);

// The 512 bytes of the stored form and back.
void ToBytes(const AddrEndpBitmap& b, std::uint8_t out[512]);
void FromBytes(const std::uint8_t in[512], AddrEndpBitmap& b);
}  // namespace AddrEndpBitmapOps

// Reads a number list such as "1-3,5" or "~(0-9)": items separated by "," or ";", each a
// number or a range "a-b" (blanks may lead an item and surround the "-", a single number may
// not be followed by blanks); numbers above the limit count as the limit; a reversed range is
// turned round. "~(" list ")" negates. The list comes sorted without duplicates; an empty list
// sets the negated flag (it stands for everything). False when the text does not parse.
bool ParseNumberList(std::string_view text, unsigned limit, std::vector<unsigned>* list, bool* negated);

// Reads an endpoint list such as "0,IN[1-2],OUT[8]": plain items select both directions,
// "IN[...]"/"in[...]" and "OUT[...]"/"out[...]" one. False when the text does not parse.
bool ParseEndpointList(std::string_view text, std::uint16_t* inMask, std::uint16_t* outMask);

// The endpoint text of a pair of masks (empty when both are 0xFFFF); endpoint 0 counts as both
// directions when either mask selects it.
std::string EndpointMasksToText(std::uint16_t inMask, std::uint16_t outMask);

// The two texts of a bitmap; false when its selected addresses differ in their masks (then
// the address text holds what was written so far and the endpoint text is left as it was).
bool AddrEndpBitmapToTexts(const AddrEndpBitmap& b, std::string* addressText, std::string* endpointText);

// The bitmap of two texts (empty texts select everything). On false the bitmap is untouched.
bool AddrEndpTextsToBitmap(std::string_view addressText, std::string_view endpointText, AddrEndpBitmap* b);

class AddrEndpCriteria {
 public:
  // Everything selected, both texts empty.
  AddrEndpCriteria();
  explicit AddrEndpCriteria(const AddrEndpBitmap& bitmap);

  // Takes the bitmap; the texts follow it, and the record is valid when the bitmap has a text
  // form. True.
  bool SetBitmap(const AddrEndpBitmap& bitmap);
  bool GetBitmap(AddrEndpBitmap* out) const;
  bool EqualsBitmap(const AddrEndpBitmap& bitmap) const;
  // The texts when valid; otherwise both "---" and false.
  bool GetTexts(std::string* addressText, std::string* endpointText) const;
  // Applies both texts to the bitmap, or neither when one does not parse (false, nothing
  // changed). The stored texts are not replaced: SetBitmap gives fresh ones.
  bool SetTexts(std::string_view addressText, std::string_view endpointText);

  bool IsValid() const { return valid_; }

 private:
  bool valid_ = true;
  AddrEndpBitmap bitmap_{};
  std::string addressText_;
  std::string endpointText_;
};

