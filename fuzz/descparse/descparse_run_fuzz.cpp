// libFuzzer target of table runs over hostile bytes: data-driven sizes, loops, repeats,
// recursion, switches, chunks and chains over random data segments; and descriptions taken from
// the input, run over the bytes that follow them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/DescRun.h"
#include "platform/win/report.h"

using namespace DescParse;

namespace {

const char* kTables = R"(
list (L) { "a"; "b"; "c"; }
struct P { x y }
word (wfmt) { "%u" _CUR # }
sub Rec (n) { 1 : "r" : "%u" : exec(n n 1 + =) ; call [_CUR 3 &] Rec (n) ; }
sub S (P p) { 1 : : : exec(p.x _CUR =) ; }
table T0 { @fetch : "sized" : "%u" : ; 1 : "n" : "%u" : define(n), repeat(_CUR) ; }
table T1 { 1 : "n" : "%u" : define(n) ; : : : declare(i), while(i 0 = ; i n < ; i i 1 + =) ;
           1 : "x" : @list(L) : endwhile ; }
table T2 { 1 : : : define(d) ; call Rec (d) ; } : { title("%u" d #) }
table T3 { 0 : : : define(k) ; switch (@fetch @fetch +) { case 1 : { 2 : "one" : "%u" : ; } case 2 : call Rec (k) ; default : { chunk (@target_len 3 +) { 1 : "c" : "%u" : repeat(_LEN) ; } } } }
table T4 { 1 : "len" : "%u" : size_is, define(m) ; 1 [@bit(1,3)] : "b" : @bitmap(L) : ; _LEN : "s" : @unicode_string : ; } : { chain [m 1 &] (T1) chain (T4) }
table T5 { repeat (@fetch) { 1 : "v" : @wfmt : subnode("n") ; } 1 : : : endsubnode ; call S (P v) ; } : { limit(_LEN 2 /) chain (T0) }
table T6 { 2 : "v" : "%u" : define(v) ; @[v 1 &] { 1 : "odd" : "%u" : ; } : : : exec(@find_node(parent, v, 1).v) ; } : { chain (T6) }
)";

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  pelmor::win::SetReporter([](pelmor::win::ReportKind, const std::string&) {});
}

ComPtr<IParseCollection>& Fixed() {
  static ComPtr<IParseCollection> c = [] {
    ComPtr<IParseCollection> made = CreateParseCollection();
    const bool ok = ParseRootSections(kTables, made.Get());
    const auto messages = TakeDescriptionMessages();
    // The fixed tables must load, or the runs would test nothing.
    if (!ok || !messages.empty()) {
      for (const auto& m : messages) std::fprintf(stderr, "%d %s", m.code, m.text.c_str());
      std::abort();
    }
    return made;
  }();
  return c;
}

// Splits the bytes into up to four segments at 0xFF bytes.
DataSegments Segments(const uint8_t* data, size_t size) {
  std::vector<std::vector<uint8_t>> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF && parts.size() < 4)
      parts.emplace_back();
    else
      parts.back().push_back(data[i]);
  }
  return MakeSegments(std::move(parts));
}

}  // namespace

// Start-up once, before the first input: the reporter and the fixed tables.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Setup();
  Fixed();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  if (size < 2) return 0;
  ResetMessageBudget();
  const uint8_t selector = data[0];
  ++data;
  --size;
  ComPtr<IParseCollection> collection;
  std::string tableName;
  if (selector & 0x80) {
    // A description of its own: the text up to the first NUL, then the bytes.
    const void* nul = std::memchr(data, 0, size);
    if (!nul) return 0;
    const size_t textLength = static_cast<const uint8_t*>(nul) - data;
    const std::string text(reinterpret_cast<const char*>(data), textLength);
    collection = CreateParseCollection();
    if (!ParseRootSections(text.c_str(), collection.Get())) {
      TakeDescriptionMessages();
      return 0;
    }
    data += textLength + 1;
    size -= textLength + 1;
    tableName = "T";
  } else {
    collection = Fixed();
    tableName = "T" + std::to_string(selector % 7);
  }
  ComPtr<IParseTable> table;
  if (collection->FindTable(tableName.c_str(), &table) && table) {
    ContentsNodePtr tree;
    ComPtr<IParseResult> root, result;
    RunTable(table.Get(), Segments(data, size), nullptr, (selector & 0x40) ? &tree : nullptr, nullptr, &root);
    if (root) {
      RunTable(table.Get(), Segments(data, size), nullptr, &tree, root.Get(), &result);
      uint32_t v;
      root->GetValue("n", &v);
      if (tree) tree->Dump();
    }
  }
  TakeDescriptionMessages();
  return 0;
}
