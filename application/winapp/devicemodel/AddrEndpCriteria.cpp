/*
 * Converts a selection of addresses and endpoints between a bitmap, its stored bytes and a pair of
 * short texts. When texts are read, the address list first makes each of the 128 entries full or
 * empty, and the endpoint masks then narrow the entries by AND. Writing texts goes the other way
 * in one walk over the entries, joining neighbours into runs, and gives up when two selected
 * entries differ. AddrEndpCriteria keeps the bitmap and the texts side by side, with valid_
 * telling whether the texts may be handed out.
 */
#include "application/winapp/devicemodel/AddrEndpCriteria.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <boost/regex.hpp>


namespace AddrEndpBitmapOps {

void SelectAll(AddrEndpBitmap& b) {
  for (auto& e : b.entries) AddrEndpMask::SetAll(e);
}
bool ClearAll(AddrEndpBitmap& b) {
  for (auto& e : b.entries) AddrEndpMask::Clear(e);
  return true;
}
bool IsAllSelected(const AddrEndpBitmap& b) { return b.AllSelected(); }
bool Equals(const AddrEndpBitmap& a, const AddrEndpBitmap& b) {
  for (unsigned i = 0; i < 128; ++i)
    if (!AddrEndpMask::Equals(a.entries[i], b.entries[i])) return false;
  return true;
}
bool TestEndpoint(const AddrEndpBitmap& b, unsigned address, EndpointDirection d, unsigned n) {
  return AddrEndpBitmap::TestEndpoint(b, static_cast<std::uint8_t>(address), d == EndpointDirection::In,
                                      static_cast<std::uint8_t>(n));
}
bool SetEndpoint(AddrEndpBitmap& b, unsigned address, EndpointDirection d, unsigned n, bool on) {
  // The mask wraps addresses above 127 round instead of indexing past the table, so 130 acts on
  // entry 2.
  return AddrEndpMask::SetEndpoint(b.entries[address & 0x7F], d, n, on);
}
bool SetMask(AddrEndpBitmap& b, unsigned address, EndpointDirection d, std::uint16_t mask) {
  return AddrEndpMask::SetMask(b.entries[address & 0x7F], d, mask);
}
bool ClearAddress(AddrEndpBitmap& b, unsigned address) { return AddrEndpMask::Clear(b.entries[address & 0x7F]); }
bool SetEndpointAllAddresses(AddrEndpBitmap& b, EndpointDirection d, unsigned n, bool on) {
  for (auto& e : b.entries) AddrEndpMask::SetEndpoint(e, d, n, on);
  return true;
}

void ToBytes(const AddrEndpBitmap& b, std::uint8_t out[512]) {
  for (unsigned i = 0; i < 128; ++i) {
    const auto& e = b.entries[i];
    // Address 5 with IN mask 0x0102 stores 0x02 at offset 20 and 0x01 at 21; its OUT mask takes 22
    // and 23. FromBytes relies on the same layout.
    out[i * 4 + 0] = static_cast<std::uint8_t>(e.in & 0xFF);
    out[i * 4 + 1] = static_cast<std::uint8_t>(e.in >> 8);
    out[i * 4 + 2] = static_cast<std::uint8_t>(e.out & 0xFF);
    out[i * 4 + 3] = static_cast<std::uint8_t>(e.out >> 8);
  }
}

void FromBytes(const std::uint8_t in[512], AddrEndpBitmap& b) {
  for (unsigned i = 0; i < 128; ++i) {
    auto& e = b.entries[i];
    e.in = static_cast<std::uint16_t>(in[i * 4 + 0] | (in[i * 4 + 1] << 8));
    e.out = static_cast<std::uint16_t>(in[i * 4 + 2] | (in[i * 4 + 3] << 8));
  }
}

}  // namespace AddrEndpBitmapOps

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view t) {
  while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
  while (!t.empty() && IsBlank(t.back())) t.remove_suffix(1);
  return t;
}

// Decimal digits, saturating at the limit (a number above it counts as the limit, however long).
unsigned ReadLimited(const std::string& digits, unsigned limit) {
  unsigned long long v = 0;
  for (char c : digits) {
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Leaving here keeps v within the limit before the next multiplication, so a long digit string
    // cannot overflow. With limit 127, "1289" stops at 128 and gives 127.
    if (v > limit) return limit;
  }
  return static_cast<unsigned>(v);
}

std::string FormatRun(unsigned first, unsigned last) {
  char buf[32];
  if (first == last)
    std::snprintf(buf, sizeof buf, "%u", first);
  else
    std::snprintf(buf, sizeof buf, "%u-%u", first, last);
  return buf;
}

}  // namespace

bool ParseNumberList(std::string_view text, unsigned limit, std::vector<unsigned>* list, bool* negated) {
  // "~", "(" and ")" are tokens of their own; every other run of characters is one token.
  std::vector<std::string_view> tokens;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '~' || text[i] == '(' || text[i] == ')') {
      tokens.push_back(text.substr(i, 1));
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && text[j] != '~' && text[j] != '(' && text[j] != ')') ++j;
    tokens.push_back(text.substr(i, j - i));
    i = j;
  }

  std::string_view body = text;
  bool neg = false;
  if (!tokens.empty() && tokens[0] == "~") {
    // The tokens must be "~", "(", the list and ")" in this order. "~()" has only three and fails,
    // and so does a blank between "~" and "(", which forms a token itself.
    if (tokens.size() < 4 || tokens[1] != "(" || tokens[3] != ")") return false;
    body = tokens[2];
    neg = true;
  }

  // Group 1 is the first number and group 3 the end of the range. regex_match must cover the whole
  // piece, so stray characters, parentheses included, make the text invalid.
  static const boost::regex item("[ \\t]*([0-9]+)([ \\t]*\\-[ \\t]*([0-9]+)[ \\t]*)?", boost::regex::perl);
  std::vector<unsigned> numbers;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find_first_of(",;", start);
    if (end == std::string_view::npos) end = body.size();
    const std::string piece(body.substr(start, end - start));
    start = end + 1;
    // Doubled or trailing separators are skipped: "1,,3" gives 1 and 3. A piece of blanks alone is
    // not empty and fails the pattern.
    if (piece.empty()) continue;
    boost::smatch m;
    if (!boost::regex_match(piece, m, item)) return false;
    unsigned first = ReadLimited(m[1].str(), limit);
    unsigned last = m[3].matched ? ReadLimited(m[3].str(), limit) : first;
    // The swap follows the clamping: "200-3" with limit 127 becomes 127-3 and then 3-127.
    if (last < first) std::swap(first, last);
    for (unsigned n = first; n <= last; ++n) numbers.push_back(n);
  }
  // AddrEndpTextsToBitmap searches this list by bisection and so depends on the order.
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  if (numbers.empty()) neg = true;
  *list = std::move(numbers);
  *negated = neg;
  return true;
}

bool ParseEndpointList(std::string_view text, std::uint16_t* inMask, std::uint16_t* outMask) {
  // "[", "]" and "," are tokens of their own; blanks separate tokens and are dropped.
  std::vector<std::string_view> tokens;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '[' || c == ']' || c == ',') {
      tokens.push_back(text.substr(i, 1));
      ++i;
    } else {
      std::size_t j = i;
      while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != '[' && text[j] != ']' &&
             text[j] != ',')
        ++j;
      tokens.push_back(text.substr(i, j - i));
      i = j;
    }
  }

  std::uint16_t in = 0, out = 0;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const std::string_view t = tokens[k];
    // Commas between items are optional here, since blanks also end a token: "0 1" reads like
    // "0,1".
    if (t == ",") continue;
    bool forIn = true, forOut = true;
    std::string listText;
    if (t == "IN" || t == "in" || t == "OUT" || t == "out") {
      forIn = t == "IN" || t == "in";
      forOut = !forIn;
      if (++k >= tokens.size() || tokens[k] != "[") return false;
      // Joins the tokens up to "]" without the blanks between them, so "IN[1 - 2]" reaches the
      // number parser as "1-2". The loop leaves k on the "]", and the outer loop steps past it.
      // Running out of tokens or meeting a second "[" fails.
      for (++k;; ++k) {
        if (k >= tokens.size() || tokens[k] == "[") return false;
        if (tokens[k] == "]") break;
        listText.append(tokens[k]);
      }
    } else {
      listText = std::string(t);
    }
    std::vector<unsigned> numbers;
    bool negated = false;
    // A negation inside an endpoint item is read but not applied: the numbers count as written.
    if (!ParseNumberList(listText, 15, &numbers, &negated)) return false;
    for (unsigned n : numbers) {
      // The limit of 15 keeps the shift inside 16 bits; "OUT[20]" is clamped and selects endpoint
      // 15.
      const auto bit = static_cast<std::uint16_t>(1u << n);
      if (forIn) in = static_cast<std::uint16_t>(in | bit);
      if (forOut) out = static_cast<std::uint16_t>(out | bit);
    }
  }
  *inMask = in;
  *outMask = out;
  return true;
}

std::string EndpointMasksToText(std::uint16_t inMask, std::uint16_t outMask) {
  if (inMask == 0xFFFF && outMask == 0xFFFF) return std::string();
  std::string text;
  const bool zero = ((inMask | outMask) & 1) != 0;
  bool openIn = zero, openOut = zero;
  unsigned start = 0;
  // Step 16 reads as unselected in both masks and so closes a run that reaches endpoint 15. For IN
  // 0x0007 and OUT 0x0001, step 1 closes run 0 as "0" and step 3 closes 1-2 as "IN[1-2]", giving
  // "0,IN[1-2]".
  for (unsigned i = 1; i <= 16; ++i) {
    const bool bitIn = i < 16 && ((inMask >> i) & 1);
    const bool bitOut = i < 16 && ((outMask >> i) & 1);
    if (bitIn == openIn && bitOut == openOut) continue;
    if (openIn || openOut) {
      std::string run = FormatRun(start, i - 1);
      if (openIn && !openOut) run = "IN[" + run + "]";
      if (openOut && !openIn) run = "OUT[" + run + "]";
      if (!text.empty()) text += ",";
      text += run;
    }
    openIn = bitIn;
    openOut = bitOut;
    start = i;
  }
  return text;
}

bool AddrEndpBitmapToTexts(const AddrEndpBitmap& b, std::string* addressText, std::string* endpointText) {
  addressText->clear();
  bool havePair = false;
  AddrEndpBitmap::Masks pair{0, 0};
  bool runOpen = false;
  unsigned runStart = 0;
  // Step 128 counts as unselected and closes a run ending at address 127. With 1, 2, 3 and 5
  // selected, step 4 writes "1-3" and step 6 adds ",5".
  for (unsigned a = 0; a <= 128; ++a) {
    const bool selected = a < 128 && (b.entries[a].in != 0 || b.entries[a].out != 0);
    if (!selected) {
      if (runOpen) {
        runOpen = false;
        // Every address selected: the address text stays empty.
        if (!(runStart == 0 && a == 128)) {
          if (!addressText->empty()) *addressText += ",";
          *addressText += FormatRun(runStart, a - 1);
        }
      }
      continue;
    }
    if (!havePair) {
      pair = b.entries[a];
      havePair = true;
    } else if (!AddrEndpMask::Equals(pair, b.entries[a])) {
      return false;
    }
    if (!runOpen) {
      runOpen = true;
      runStart = a;
    }
  }
  *endpointText = EndpointMasksToText(pair.in, pair.out);
  return true;
}

bool AddrEndpTextsToBitmap(std::string_view addressText, std::string_view endpointText, AddrEndpBitmap* b) {
  AddrEndpBitmap result;
  // A single number may not have blanks after it and "~" has to come first, so outer blanks must
  // go before parsing. A text of blanks only selects everything.
  const std::string_view addresses = Trim(addressText);
  if (addresses.empty()) {
    AddrEndpBitmapOps::SelectAll(result);
  } else {
    std::vector<unsigned> list;
    bool negated = false;
    if (!ParseNumberList(addresses, 127, &list, &negated)) return false;
    for (unsigned a = 0; a < 128; ++a) {
      const bool listed = std::binary_search(list.begin(), list.end(), a);
      // For "~(1-3)" address 2 is listed and negated, hence cleared, while 4 is selected. A text
      // such as "," gives an empty list with negated set, which selects all 128.
      if (listed != negated)
        AddrEndpMask::SetAll(result.entries[a]);
      else
        AddrEndpMask::Clear(result.entries[a]);
    }
  }
  const std::string_view endpoints = Trim(endpointText);
  if (!endpoints.empty()) {
    std::uint16_t in = 0, out = 0;
    if (!ParseEndpointList(endpoints, &in, &out)) return false;
    // Cleared entries stay 0 under AND, and full entries take exactly the parsed masks.
    for (auto& e : result.entries) {
      e.in = static_cast<std::uint16_t>(e.in & in);
      e.out = static_cast<std::uint16_t>(e.out & out);
    }
  }
  *b = result;
  return true;
}

// ---------------------------------------------------------------------------------------------

AddrEndpCriteria::AddrEndpCriteria() { AddrEndpBitmapOps::SelectAll(bitmap_); }

AddrEndpCriteria::AddrEndpCriteria(const AddrEndpBitmap& bitmap) { SetBitmap(bitmap); }

bool AddrEndpCriteria::SetBitmap(const AddrEndpBitmap& bitmap) {
  bitmap_ = bitmap;
  // When the bitmap has no text form, addressText_ may hold a partial list; valid_ keeps GetTexts
  // from returning it.
  valid_ = AddrEndpBitmapToTexts(bitmap_, &addressText_, &endpointText_);
  return true;
}

bool AddrEndpCriteria::GetBitmap(AddrEndpBitmap* out) const {
  *out = bitmap_;
  return true;
}

bool AddrEndpCriteria::EqualsBitmap(const AddrEndpBitmap& bitmap) const {
  return AddrEndpBitmapOps::Equals(bitmap_, bitmap);
}

bool AddrEndpCriteria::GetTexts(std::string* addressText, std::string* endpointText) const {
  if (!valid_) {
    *addressText = "---";
    *endpointText = "---";
    return false;
  }
  *addressText = addressText_;
  *endpointText = endpointText_;
  return true;
}

bool AddrEndpCriteria::SetTexts(std::string_view addressText, std::string_view endpointText) {
  // bitmap_ can be passed directly because the parser writes its output only after both texts have
  // parsed.
  if (!AddrEndpTextsToBitmap(addressText, endpointText, &bitmap_)) return false;
  valid_ = true;
  return true;
}
