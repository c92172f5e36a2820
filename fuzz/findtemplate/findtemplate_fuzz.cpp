// Fuzz target of the search-template parser: any bytes either parse or fail cleanly. A list
// that comes back is walked whole: every group and pattern, the composed bytes, the shape-code
// list and the wildcard units, which must agree with each other.
// The parser's syntax reports go to std::cerr; they are silenced here.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <vector>

#include "application/winapp/search/ParseFindTemplate.h"
#include "platform/com/comptr.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void WalkPattern(search::IFindPattern* p) {
  const int bits = p->GetBitCount();
  Check(bits >= 0);
  const std::size_t n = (static_cast<std::size_t>(bits) + 7) / 8;
  std::vector<std::uint8_t> values(n + 1, 0xA5), masks(n + 1, 0x5A);
  std::uint8_t anchored = 7;
  Check(p->ComposeData(values.data(), masks.data(), &anchored));
  Check(anchored <= 1);
  Check(values[n] == 0xA5 && masks[n] == 0x5A);  // nothing written past the composed bytes
  char buffer[1000];
  AddrEndpBitmap endpoints{};
  Check(p->GetSearchCriteria(buffer, sizeof buffer, &endpoints));
  std::size_t at = 0, codes = 0;
  while (buffer[at]) {
    const std::size_t len = std::strlen(buffer + at);
    Check(len >= 3 && len <= 6);
    at += len + 1;
    ++codes;
  }
  Check(codes > 0 && codes % 4 == 0);
  for (const auto& e : endpoints.entries) Check(e.in == e.out);
  int kind = 0, offset = 0, count = 0;
  for (unsigned i = 0; const char* label = p->GetWildcardUnit(i, &kind, &offset, &count); ++i) {
    Check(label != nullptr);
    Check(kind == 0 || kind == 1);
    Check(offset >= 0 && count > 0 && offset + count <= bits);
  }
  Check(p->GetLabel() != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Discards what is written to it.
  struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
  };
  // Never destroyed: the standard streams are flushed at exit, after every static object is gone.
  static NullBuffer* const sink = new NullBuffer;
  std::cerr.rdbuf(sink);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  search::IFindTemplateList* raw = nullptr;
  if (!search::ParseFindTemplate(text.data(), search::kVariationFirst, &raw)) {
    Check(raw == nullptr);
    return 0;
  }
  ComPtr<search::IFindTemplateList> list = ComPtr<search::IFindTemplateList>::Attach(raw);
  search::IFindGroup* group = nullptr;
  for (unsigned g = 0; list->GetGroup(g, &group); ++g) {
    ComPtr<search::IFindGroup> hold = ComPtr<search::IFindGroup>::Attach(group);
    Check(hold->GetLabel() != nullptr);
    search::IFindPattern* pattern = nullptr;
    for (unsigned i = 0; hold->GetPattern(i, &pattern); ++i) {
      ComPtr<search::IFindPattern> p = ComPtr<search::IFindPattern>::Attach(pattern);
      WalkPattern(p.Get());
    }
  }
  return 0;
}
