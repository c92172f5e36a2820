// Tables over byte fixtures: lines, budgets, loops, blocks, switches, chains, calls and macros.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/DescRun.h"
#include "application/winapp/descparse/Tables.h"
#include "tests/application/winapp/descparse/DescTestSupport.h"

using namespace DescParse;
using desctest::TakeCodes;

namespace {

// Kept in a function-local static because Observe is a plain function and has no fixture to write
// into. The list therefore outlives a single test, which is why SetUp and Run both empty it.
std::vector<int>& Observed() {
  static std::vector<int> codes;
  return codes;
}
// Keeps only the code, in the order of arrival; the text is dropped. Tests that compare message
// texts take them with TakeDescriptionMessages instead.
void Observe(const DescriptionMessage& m) { Observed().push_back(m.code); }

using Bytes = std::vector<uint8_t>;

// Tests here go through two steps: Load turns description text into a collection, then Run finds a
// table in it by name, runs it over byte segments and packs the answer, title, tree and message
// codes into an Outcome. A failure while reading the text thus shows in Load, a failure while
// running in Outcome::ok and Outcome::codes.
class TableRunTest : public desctest::MessageTest {
 protected:
  void SetUp() override {
    // The base goes first, so the callback and observer set below are the ones in force during the
    // test body.
    MessageTest::SetUp();
    SetMessageCallback(nullptr);
    SetMessageObserver(Observe);
    Observed().clear();
  }
  void TearDown() override {
    // Taken out before the base tears down, so a message raised there no longer lands in the
    // static list.
    SetMessageObserver(nullptr);
    MessageTest::TearDown();
  }

  // The answer is compared with a non-fatal check and the collection is returned either way, so a
  // caller that expects a failure can ignore the return value. TakeCodes is evaluated only when
  // the check fails, since gtest skips the streamed part otherwise; a successful Load leaves
  // queued messages where they are.
  ComPtr<IParseCollection> Load(const std::string& text, bool expectOk = true) {
    ComPtr<IParseCollection> c = CreateParseCollection();
    const bool ok = ParseRootSections(text.c_str(), c.Get());
    EXPECT_EQ(ok, expectOk) << ::testing::PrintToString(TakeCodes());
    return c;
  }

  // The result pointer holds a reference, so a test can read variables after the run or pass the
  // result as the parent of a later run. On a failed run title keeps its empty default, which is
  // why failing cases do not look at it.
  struct Outcome {
    bool ok = false;
    std::string title;
    std::string tree;
    ComPtr<IParseResult> result;
    std::vector<int> codes;
  };

  // The segments come by value because they are moved into the run. The first one feeds the named
  // table and the next ones feed tables reached by a chain. Passing wantTree as false hands
  // RunTable a null tree pointer, which changes how chained tables are treated.
  Outcome Run(IParseCollection* c, const char* table, std::vector<Bytes> segments, bool wantTree = true,
              IParseResult* parent = nullptr, StringSource* strings = nullptr) {
    Outcome o;
    ComPtr<IParseTable> t;
    // An ASSERT macro cannot be used here because it returns without a value, so the check is
    // followed by a return of the default Outcome, whose ok is false.
    EXPECT_TRUE(c->FindTable(table, &t)) << table;
    if (!t) return o;
    // Emptied after the lookup and just before the run, so codes holds messages of this run and
    // none from reading the text.
    Observed().clear();
    ContentsNodePtr tree;
    o.ok = RunTable(t.Get(), MakeSegments(std::move(segments)), strings, wantTree ? &tree : nullptr, parent, &o.result);
    // The result is filled only on success; a failed run leaves the pointer null, so reading the
    // text without this check would dereference null.
    if (o.ok) o.title = o.result->GetText();
    // The tree stays null when it was not asked for, so both cases end as an empty string.
    if (tree) o.tree = tree->Dump();
    o.codes = Observed();
    return o;
  }
};

// One row of TableOfRuns. An unset tree or title is not compared, while an empty string is
// compared and demands an empty one. The codes are compared in each row, so an empty list demands
// a run without messages.
struct RunCase {
  const char* label;
  const char* description;
  std::vector<Bytes> segments;
  bool ok;
  std::optional<std::string> tree;
  std::optional<std::string> title;
  std::vector<int> codes;
};

// Expressions are postfix and values are little-endian. In the first case the row takes six bytes
// but the value only the first four, 01 02 03 04, giving 0x04030201, and the next line reads 7.
// With size_is, the value 2 becomes the limit: len and x use one byte each, so y no longer fits.
// In the loop n is 3, so x reads 10, 11 and 12 and the line after it gets 13. In the chain case
// ten bytes are left over and split into rows of eight and two.
TEST_F(TableRunTest, TableOfRuns) {
  // More numbers: @fetch reads ahead without consuming, so in the switch case the byte 6 picks A
  // and A still reads 06 01 as 0x0106. Two fetches in one size give 1 + 2 = 3 bytes, shown as
  // 0x030201. A chunk of 3 whose line takes 1 still moves on by 3, so d reads 4. @bit(4,4) of 0xAB
  // is 0xA, and @bitmap on 5 prints entries 0 and 2. Five bytes of @unicode_string give two
  // characters, the odd last byte being dropped.
  const RunCase cases[] = {
      {"value of at most 4 bytes, the row carries all six",
       R"(table T { 6 : "v" : "0x%08X" : ; 1 : "n" : "%u" : ; })",
       {{1, 2, 3, 4, 5, 6, 7}}, true, "v: 0x04030201\nn: 7\n", "", {}},
      {"a line without size repeats the last value",
       R"(table T { 1 : "a" : "%u" : ; : "b" : "%u" : ; [_1 2 *] : "c" : "%u" : ; })",
       {{7}}, true, "a: 7\nb: 7\nc: 14\n", std::nullopt, {}},
      {"a size-0 line has the value 0 and an empty row",
       R"(table T { 1 : : : ; 0 : "z" : "%u" : ; })", {{9}}, true, "z: 0\n", std::nullopt, {}},
      {"a row before any sized line fails with 2104",
       R"(table T { : "x" : "%u" : ; })", {{1}}, false, std::nullopt, std::nullopt, {12104}},
      {"a line whose size exceeds the data ends the table quietly",
       R"(table T { 1 : "a" : "%u" : ; 4 : "b" : "%u" : ; 1 : "c" : "%u" : ; })", {{1, 2, 3}}, true, "a: 1\n",
       std::nullopt, {}},
      {"limit 4 with lines of 2, 2 and 1 stops at the third",
       R"(table T { 2 : "a" : "%u" : ; 2 : "b" : "%u" : ; 1 : "c" : "%u" : ; } : { limit (4) })",
       {{1, 0, 2, 0, 3}}, true, "a: 1\nb: 2\n", std::nullopt, {}},
      {"size_is stops a line that would pass the limit",
       R"(table T { 1 : "len" : "%u" : size_is ; 1 : "x" : "%u" : ; 1 : "y" : "%u" : ; })", {{2, 5, 6}}, true,
       "len: 2\nx: 5\n", std::nullopt, {}},
      {"stop inside a called table ends the caller too",
       R"(sub S { 4 : "s" : "%u" : ; } table T { 1 : "a" : "%u" : ; call S ; 1 : "b" : "%u" : ; })", {{1, 2, 3}},
       true, "a: 1\n", std::nullopt, {}},
      {"repeat option",
       R"(table T { 1 : "r" : "%u" : repeat(3) ; })", {{4, 5, 6, 7}}, true, "r: 4\nr: 5\nr: 6\n", std::nullopt, {}},
      {"repeat 0 does not run the line",
       R"(table T { 1 : "r" : "%u" : repeat(0) ; 1 : "n" : "%u" : ; })", {{4}}, true, "n: 4\n", std::nullopt, {}},
      {"a repeat count that does not evaluate fails the run",
       R"(table T { 1 : "r" : "%u" : repeat("x") ; })", {{4}}, false, std::nullopt, std::nullopt, {12105}},
      {"a repeat count above the bound fails the run",
       R"(table T { 1 : "r" : "%u" : repeat(100000) ; })", {{4}}, false, std::nullopt, std::nullopt, {12112}},
      {"repeat block",
       R"(table T { repeat (2) { 1 : "a" : "%u" : ; 1 : "b" : "%u" : ; } })", {{1, 2, 3, 4}}, true,
       "a: 1\nb: 2\na: 3\nb: 4\n", std::nullopt, {}},
      {"while and endwhile",
       R"(table T { 1 : "n" : "%u" : define(n) ;
                    : : : declare(i), while(i 0 = ; i n < ; i i 1 + =) ;
                    1 : "x" : "%u" : endwhile ;
                    1 : "after" : "%u" : ; })",
       {{3, 10, 11, 12, 13}}, true, "n: 3\nx: 10\nx: 11\nx: 12\nafter: 13\n", std::nullopt, {}},
      {"a while false at entry skips to its endwhile",
       R"(table T { 1 : "n" : "%u" : define(n) ; : : : while(0 ; n 5 == ; 0) ;
                    1 : "x" : "%u" : endwhile ; 1 : "y" : "%u" : ; })",
       {{3, 10, 11}}, true, "n: 3\ny: 10\n", std::nullopt, {}},
      {"a nested while in a skipped loop leaves the outer endwhile unpaired",
       R"(table T { 1 : "n" : "%u" : define(n) ; : : : while(0 ; n 5 == ; 0) ; : : : while(0 ; 1 ; 0) ;
                    1 : "a" : "%u" : endwhile ; 1 : "b" : "%u" : endwhile ; })",
       {{3, 10, 11}}, false, std::nullopt, std::nullopt, {12108}},
      {"an endless loop hits the pass bound",
       R"(table T { : : : while(0 ; 1 ; 0) ; : : : endwhile ; })", {{1}}, false, std::nullopt, std::nullopt, {12112}},
      {"conditional block",
       R"(table T { 1 : "t" : "%u" : define(t) ; @[t 1 ==] { 1 : "one" : "%u" : ; } 1 : "n" : "%u" : ; })",
       {{2, 9}}, true, "t: 2\nn: 9\n", std::nullopt, {}},
      {"chunk takes its bytes as a range of its own",
       R"(table T { chunk (2) { 1 : "a" : "%u" : ; } 1 : "d" : "%u" : ; })", {{1, 2, 3}}, true, "a: 1\nd: 3\n",
       std::nullopt, {}},
      {"a chunk takes its whole range even when its lines take less",
       R"(table T { chunk (3) { 1 : "a" : "%u" : ; } 1 : "d" : "%u" : ; })", {{1, 2, 3, 4}}, true, "a: 1\nd: 4\n",
       std::nullopt, {}},
      {"a line inside a chunk stops at the end of the range",
       R"(table T { chunk (1) { 2 : "a" : "%u" : ; } 1 : "d" : "%u" : ; })", {{1, 2, 3}}, true, "", std::nullopt, {}},
      {"chunk over an exhausted cursor runs nothing",
       R"(table T { 1 : "a" : "%u" : ; chunk (2) { 0 : "in" : "%u" : ; } })", {{1}}, true, "a: 1\n", std::nullopt,
       {}},
      {"switch case",
       R"(table T { 1 : "t" : "%u" : define(t) ;
                    switch (t) { case 1 : { 1 : "one" : "%u" : ; } default : { 1 : "other" : "%u" : ; } } })",
       {{1, 0xAA}}, true, "t: 1\none: 170\n", std::nullopt, {}},
      {"switch default",
       R"(table T { 1 : "t" : "%u" : define(t) ;
                    switch (t) { case 1 : { 1 : "one" : "%u" : ; } default : { 1 : "other" : "%u" : ; } } })",
       {{5, 0xBB}}, true, "t: 5\nother: 187\n", std::nullopt, {}},
      {"switch on @fetch with call entries",
       R"(sub A { 2 : "a" : "0x%04X" : ; } sub B { 1 : "b" : "%u" : ; }
          table T { switch (@fetch) { case 6 : call A ; default : call B ; } })",
       {{6, 1}}, true, "a: 0x0106\n", std::nullopt, {}},
      {"a repeated case replaces the earlier one; case 0xFFFFFFFF is the default entry",
       R"(table T { 1 : "t" : "%u" : define(t) ;
                    switch (t) { case 1 : { 1 : "one" : "%u" : ; } case 1 : { 1 : "uno" : "%u" : ; }
                                 case 0xFFFFFFFF : { 1 : "other" : "%u" : ; } } })",
       {{1, 7}}, true, "t: 1\nuno: 7\n", std::nullopt, {}},
      {"case 0xFFFFFFFF takes the values without a case",
       R"(table T { 1 : "t" : "%u" : define(t) ;
                    switch (t) { case 1 : { 1 : "one" : "%u" : ; } case 0xFFFFFFFF : { 1 : "other" : "%u" : ; } } })",
       {{5, 7}}, true, "t: 5\nother: 7\n", std::nullopt, {}},
      {"no matching case and no default does nothing",
       R"(table T { 1 : "t" : "%u" : define(t) ; switch (t) { case 1 : { 1 : "one" : "%u" : ; } } 1 : "n" : "%u" : ; })",
       {{5, 6}}, true, "t: 5\nn: 6\n", std::nullopt, {}},
      {"two @fetch in one size expression read ahead",
       R"(table T { @fetch @fetch + : "x" : "0x%06X" : ; })", {{1, 2, 3, 4}}, true, "x: 0x030201\n", std::nullopt,
       {}},
      {"@fetch outside a size or selector expression",
       R"(table T { 1 : : : exec(@fetch) ; })", {{1}}, false, std::nullopt, std::nullopt, {12112}},
      {"chain step: leftover bytes as hex rows, then the next segment",
       R"(table T { 1 : "a" : "%u" : ; } : { chain (D) } table D { 2 : "d" : "0x%04X" : title("D!") ; })",
       {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {0x34, 0x12}}, true,
       "a: 1\nRemaining data:  02 03 04 05 06 07 08 09\nRemaining data:  0A 0B\n[D!]\n  d: 0x1234\n", "", {}},
      {"a chained table's parent title becomes the caller's title",
       R"(table T { 8 : : : ; } : { title("T") chain (D) }
          table D { 2 : "d" : "%u" : parent_title("Status %u" _CUR #) ; })",
       {{0, 0, 0, 0, 0, 0, 0, 0}, {5, 0}}, true, "[]\n  d: 5\n", "Status 5", {}},
      {"the chain condition picks the entry",
       R"(table T { 1 : : : define(k) ; } : { chain [k 1 ==] (A) chain (B) }
          table A { 1 : "a" : "%u" : ; } : { title("A") } table B { 1 : "b" : "%u" : ; } : { title("B") })",
       {{2}, {7}}, true, "[B]\n  b: 7\n", std::nullopt, {}},
      {"subnode and endsubnode",
       R"(table T { 1 : "head" : "%u" : subnode("Node") ; 1 : "in" : "%u" : endsubnode ; 1 : "out" : "%u" : ; })",
       {{1, 2, 3}}, true, "head: 1\n[Node]\n  in: 2\nout: 3\n", std::nullopt, {}},
      {"subnode and endsubnode on one line close an empty node",
       R"(table T { 1 : "head" : "%u" : subnode("N"), endsubnode ; 1 : "next" : "%u" : ; })", {{1, 2}}, true,
       "head: 1\n[N]\nnext: 2\n", std::nullopt, {}},
      {"a subnode with two captions keeps the last",
       R"(table T { 1 : "h" : "%u" : subnode("A")("B") ; 1 : "in" : "%u" : endsubnode ; })", {{1, 2}}, true,
       "h: 1\n[B]\n  in: 2\n", std::nullopt, {}},
      {"an empty option ends the option list",
       R"(table T { 1 : "a" : "%u" : subnode("A"), , endsubnode ; 1 : "b" : "%u" : endsubnode ; })", {{4, 5}}, true,
       "a: 4\n[A]\n  b: 5\n", std::nullopt, {}},
      {"_LEN counts the bytes left, _REPEAT_CNT the repetition, _1 the bytes of the line",
       R"(table T { 0 : "l" : "%u" : value_is(_LEN) ; 4 : : : ; 0 : "m" : "%u" : value_is(_LEN) ;
                    1 : "r" : "%u" : repeat(3), value_is(_REPEAT_CNT) ; 2 : "w" : "0x%04X" : value_is(_1) ; })",
       {{1, 2, 3, 4, 9, 9, 9, 0x34, 0x12, 0}}, true, "l: 10\nm: 6\nr: 1\nr: 2\nr: 3\nw: 0x1234\n", std::nullopt, {}},
      {"title option of a line wins over the table option",
       R"(table T { 1 : : : title("line %u" _CUR #) ; } : { title("table") })", {{4}}, true, "", "line 4", {}},
      {"@bit and value_is",
       R"(table T { 1 [@bit(4,4)] : "b" : "%X" : ; : "c" : "%X" : value_is(@bit(0,32)) ; })", {{0xAB}}, true,
       "b: A\nc: 0\n", std::nullopt, {}},
      {"@bitmap repeats its line once per entry",
       R"(list (BITS) { "b0"; "b1"; "b2"; } table T { 1 : "v" : "%u" : ; : "  bit" : @bitmap(BITS) : ; })", {{5}},
       true, "v: 5\n  bit: b0\n  bit: b2\n", std::nullopt, {}},
      {"@unicode_string",
       R"(table T { 5 : "s" : @unicode_string : ; })", {{0x41, 0, 0x42, 0, 0x43}}, true, "s: AB\n", std::nullopt,
       {}},
      {"@list and @list_map",
       R"(list (L) { "zero"; "one"; } table T { 1 : "l" : @list(L) : ; 1 : "m" : @list_map(1 : "A"; 2 : "B";) : ; })",
       {{1, 2}}, true, "l: one\nm: B\n", std::nullopt, {}},
      {"@targets and @target_len",
       R"(table T { 3 : "t" : "%u" : exec(@target_len 3 == !) ; [@targets + +] : "sum" : "%u" : ; })", {{1, 2, 3}},
       true, "t: 197121\nsum: 6\n", std::nullopt, {}},
      {"@swap on one element",
       R"(table T { 1 : : : exec(1 @swap) ; })", {{1}}, false, std::nullopt, std::nullopt, {12075}},
      {"critical value differs",
       R"(table T { 1 : "a" : "%u" : critical(3) ; })", {{2}}, false, std::nullopt, std::nullopt, {}},
      {"words named before their definition",
       R"(table T { 1 : "w" : @twice : ; } word (twice) { "%u" _CUR 2 * # })", {{4}}, true, "w: 8\n", std::nullopt,
       {}},
  };
  // The checks in the loop do not stop it, so the label in the trace is what tells which case
  // failed. A fresh collection per case lets the descriptions reuse names such as T and S.
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Cases with ok set to false must load too: expectOk keeps its default, so their failure has
    // to come from the run and not from reading the text.
    auto coll = Load(c.description);
    Outcome o = Run(coll.Get(), "T", c.segments);
    EXPECT_EQ(o.ok, c.ok);
    if (c.tree) {
      EXPECT_EQ(o.tree, *c.tree);
    }
    if (c.title) {
      EXPECT_EQ(o.title, *c.title);
    }
    // Compares count and order as well as values. A run may also fail without a message: the case
    // with a differing critical value expects false and an empty list.
    EXPECT_EQ(o.codes, c.codes);
  }
}

// Both tables chain to a second one that gets the byte 2, but only E sets a parent title. So U
// ends with the title "E", while T keeps its own title "T".
TEST_F(TableRunTest, WithoutTreeChainedTablesRunOnlyForParentTitles) {
  auto c = Load(R"(table T { 1 : : : ; } : { title("T") chain (D) } table D { 1 : "d" : "%u" : define(d) ; }
                   table U { 1 : : : ; } : { title("U") chain (E) } table E { 1 : : : parent_title("E") ; })");
  Outcome o = Run(c.Get(), "T", {{1}, {2}}, false);
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.title, "T");
  o = Run(c.Get(), "U", {{1}, {2}}, false);
  EXPECT_EQ(o.title, "E");
}

// Each level of R reads a byte, adds 1 to depth and calls itself while that byte is not 0. Bytes
// 3, 2, 1, 0 make four levels, and the 9 behind them is never read. Since the parameter refers to
// the caller's variable, the total of 4 shows up in T's title.
TEST_F(TableRunTest, CallsBindArgumentsByReference) {
  // A recursive sub counts into the caller's variable through its parameter.
  auto c = Load(R"(sub R (depth) { 1 : "b" : "%u" : exec(depth depth 1 + =) ; call [_CUR 0 == !] R (depth) ; }
                   table T { 0 : : : define(depth) ; call R (depth) ; } : { title("%u" depth #) })");
  Outcome o = Run(c.Get(), "T", {{3, 2, 1, 0, 9}});
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.title, "4");
  EXPECT_EQ(o.tree, "b: 3\nb: 2\nb: 1\nb: 0\n");
  uint32_t v = 0;
  // Reads the variable after the run has ended, so the result must keep the values of its table's
  // variables.
  EXPECT_TRUE(o.result->GetValue("depth", &v));
  EXPECT_EQ(v, 4u);
  EXPECT_EQ(o.result->GetConsumedLength(), 0u);  // the sub's bytes are not the caller's

  // Struct arguments bind member by member.
  c = Load(R"(struct P { x y }
              sub S (P p) { 1 : : : exec(p.x _CUR =) ; 1 : : : exec(p.y _CUR =) ; }
              table T { call S (P v) ; } : { title("%u,%u" v.x v.y ##) })");
  // p.x stands for v.x and p.y for v.y, so the sub's writes of 5 and 6 are seen by the caller's
  // title.
  o = Run(c.Get(), "T", {{5, 6}});
  EXPECT_EQ(o.title, "5,6");

  // Arguments by kind: a system variable or a struct does not fit a plain parameter, a
  // missing argument fails, one too many is ignored; a table named later binds.
  struct BindCase {
    const char* text;
    bool ok;
  };
  const BindCase bindCases[] = {
      {"sub S (a) { } table T { call S (_CUR) ; }", false},
      {"struct P { x } sub S (a) { } table T { call S (P v) ; }", false},
      {"struct P { x } struct Q { x } sub S (P a) { } table T { call S (Q v) ; }", false},
      {"sub S (a, b) { } table T { call S (x) ; }", false},
      {"sub S (a, b) { } table T { call S (x, y, z) ; }", true},
      {"sub S { } table T { call S () ; call S ; }", true},
      {"sub S (a) { } table T { call S ; }", false},
      {"table T { call Later ; } sub Later { }", true},
      {"table T { call Never ; }", false},
  };
  // No Run is needed, because arguments are checked against parameters while the text is read. For
  // a table named later, as with Later, that check has to wait until the later definition is
  // known; Never has none and fails.
  for (const BindCase& b : bindCases) {
    SCOPED_TRACE(b.text);
    Load(b.text, b.ok);
  }
}

// The line in R has size 0 and consumes nothing, so the data never runs out and only the bound on
// nesting ends the recursion. The exact list also demands that unwinding through the levels adds
// no further message.
TEST_F(TableRunTest, BoundedRecursion) {
  auto c = Load(R"(sub R { 0 : : : ; call R ; } table T { call R ; })");
  Outcome o = Run(c.Get(), "T", {{1}});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.codes, std::vector<int>{12112});
}

// Root gives a result to hang others on. Two runs of IF attach interface 0 with 5 endpoints and
// interface 1 with 7. Q then reads want from its byte and looks for the result whose
// m_InterfaceNumber equals it: 1 yields 7.
TEST_F(TableRunTest, FindNodeSearchesResultsAttachedToTheParent) {
  auto c = Load(R"(table Root { 1 : : : ; }
                   table IF { 1 : : : define(m_InterfaceNumber) ; 1 : : : define(m_EndpointCount) ; }
                   table Q { 1 : : : define(want) ; 0 : : : define(x), exec(x @find_node(parent, m_InterfaceNumber, want).m_EndpointCount =) ; }
                     : { title("%u" x #) })");
  Outcome root = Run(c.Get(), "Root", {{0}});
  ASSERT_TRUE(root.ok);
  // The Outcome is a temporary that dies with this statement, yet Q must still find the values
  // later, so the parent has to keep attached results alive by itself.
  EXPECT_TRUE(Run(c.Get(), "IF", {{0, 5}}, true, root.result.Get()).ok);
  EXPECT_TRUE(Run(c.Get(), "IF", {{1, 7}}, true, root.result.Get()).ok);
  Outcome q = Run(c.Get(), "Q", {{1}}, true, root.result.Get());
  EXPECT_EQ(q.title, "7");
  EXPECT_TRUE(q.result->GetTableFlag());
  // No attached result has the number 2. The search then gives 0 and the run goes on, so a miss
  // cannot be told from a stored 0. The same holds below, where there is no parent to search.
  q = Run(c.Get(), "Q", {{2}}, true, root.result.Get());
  EXPECT_EQ(q.title, "0");
  q = Run(c.Get(), "Q", {{1}});  // no parent
  EXPECT_EQ(q.title, "0");

  // The first argument is checked while reading: self in place of parent is refused at load.
  Load("table T { 1 : : : exec(@find_node(self, a, 1).b) ; }", false);
}

// Knows a string for index 2 only. On other indexes it answers false and leaves the output
// untouched, which lets the test cover a number with a string and one without.
class FixedStrings : public StringSource {
 public:
  bool GetString(uint32_t index, std::string* out) override {
    if (index != 2) return false;
    *out = "Maker";
    return true;
  }
};

TEST_F(TableRunTest, ResultsAndStringIndex) {
  auto c = Load(R"(table T { 1 : "i" : @string_index : define(m_DescType) ; 1 : "j" : @string_index : ; })");
  FixedStrings strings;
  // Byte 2 has a string and is shown as "2(Maker)"; byte 0 has none and is shown as the bare
  // number.
  Outcome o = Run(c.Get(), "T", {{2, 0}}, true, nullptr, &strings);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.tree, "i: 2(Maker)\nj: 0\n");
  uint32_t v = 0;
  EXPECT_TRUE(o.result->GetValue("m_DescType", &v));
  EXPECT_EQ(v, 2u);
  EXPECT_FALSE(o.result->GetValue("never_declared", &v));
  // System variables can be read by name as well. Only the answer is checked here, not the value.
  EXPECT_TRUE(o.result->GetValue("_CUR", &v));
  // An unknown name yields the fallback given by the caller, here 0x55, so callers cannot tell a
  // missing variable from one that holds that value.
  EXPECT_EQ(GetResultByte(o.result.Get(), "nothing", 0x55), 0x55);

  // No segment, or a failing table: nothing is handed out.
  ComPtr<IParseTable> t;
  ASSERT_TRUE(c->FindTable("T", &t));
  ComPtr<IParseResult> r;
  ContentsNodePtr tree;
  // An empty segment list makes the run fail, and both outputs must then stay null; Run above
  // relies on this for the result.
  EXPECT_FALSE(RunTable(t.Get(), DataSegments(), nullptr, &tree, nullptr, &r));
  EXPECT_FALSE(r);
  EXPECT_FALSE(tree);
}

// Reads the text directly and not through Load, because the message code and wording are compared
// along with the failure. Rows with a null message need only fail; their code of -1 is never
// looked at.
TEST_F(TableRunTest, ReadingErrors) {
  struct Case {
    const char* text;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"table T { 1 : \"a\" : \"b\" ; }", 10010, "Unexpected ';'.\n"},
      {"table T (x) { }", 12112, "Table error 'T'.\n"},
      {"table T { } table T { }", 12112, "Table name 'T' duplicated.\n"},
      {"table T { } : { nosuch (1) }", 10010, "Undefined table option 'nosuch'.\n"},
      {"table T { 1 : : : nosuch ; }", 10010, "Unrecognized option 'nosuch'.\n"},
      {"table T { switch (1) { case 1 : nonsense ; } }", 12112, "Unrecognized keyword 'nonsense'\n"},
      {"table T { switch (1) { case x : { } } }", 12112, "Expected constant for 'case'\n"},
      {"table T { } : { chain (Missing) }", 12112, "Table 'Missing' is not defined.\n"},
      {"struct S { a, b }", -1, nullptr},
      {"struct S { a a }", -1, nullptr},
      {"table T { 1 : \"%u\" @word(w) : : ; } word (w) { 1 }", 12112, "Invalid word name specified.\n"},
      {"word (w) { a }", 12110, "Undefined variable 'a' is referred.\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    ComPtr<IParseCollection> coll = CreateParseCollection();
    EXPECT_FALSE(ParseRootSections(k.text, coll.Get()));
    // Taken before the early continue, so messages of a row that is not compared do not stay
    // queued for the next row.
    auto messages = TakeDescriptionMessages();
    if (!k.message) continue;
    // The expected message may stand at a position other than the first, since one mistake can
    // lead to further messages; code and text must match in the same entry.
    bool found = false;
    for (const auto& m : messages)
      if (m.code == k.code && m.text == k.message) found = true;
    EXPECT_TRUE(found) << (messages.empty() ? std::string("none") : messages.front().text);
  }
  // An empty option ends the list; a line of three colons is valid; case -1 is the default.
  ComPtr<IParseCollection> coll = CreateParseCollection();
  // The same word nosuch fails in the table above as a lone option. Here the empty option before
  // it ends the list, so it is not looked up.
  EXPECT_TRUE(ParseRootSections("table T { : : : ; 1 : : : , nosuch ; switch (1) { case -1 : { } } }", coll.Get()));
}

// Member indexes count from 0 in declaration order, and -1 means no such member. Kind ids are
// compared by their distance only: A needs at least 6, and B, declared next, gets the following
// number.
TEST_F(TableRunTest, StructsTakeKindIdsInOrder) {
  auto c = Load("struct A { a b c } struct B { x }");
  ComPtr<IStruct> a, b;
  ASSERT_TRUE(c->FindStruct("A", &a));
  ASSERT_TRUE(c->FindStruct("B", &b));
  EXPECT_EQ(a->IndexOf("a"), 0);
  EXPECT_EQ(a->IndexOf("c"), 2);
  EXPECT_EQ(a->IndexOf("d"), -1);
  EXPECT_GE(a->GetKindId(), 6);
  EXPECT_EQ(b->GetKindId(), a->GetKindId() + 1);
}

}  // namespace

namespace {

// A stack-dump sink that tries a run while it shows its lines.
class RunningSink : public RCObjectRootEx<RCObjectMultiThreadModel>, public IDumpStackTrace {
 public:
  // A plain pointer without a reference, so the test must keep the table alive while the sink is
  // installed.
  IParseTable* table = nullptr;
  int shown = 0;
  // Starts as true, so a later false shows that Show really ran and that the nested run was
  // refused.
  bool nestedRunAnswered = true;
  std::vector<std::string> lines;
  uint32_t GetDumpMode() override { return 1; }
  void Clear() override { lines.clear(); }
  // A null text becomes an empty line, because building a std::string from a null pointer is
  // undefined.
  void AddLine(const char* text) override { lines.emplace_back(text ? text : ""); }
  // Called in the middle of the outer run. The nested call uses a valid table and a valid segment,
  // so the dump in progress is what is left to make it fail.
  void Show(const char*) override {
    ++shown;
    ComPtr<IParseResult> r;
    nestedRunAnswered = RunTable(table, MakeSegments({{1}}), nullptr, nullptr, nullptr, &r);
  }
};

// The @trace in the exec option causes the dump, which reaches the sink through AddLine and Show.
TEST_F(TableRunTest, NoRunWhileAStackDumpIsShown) {
  auto c = Load(R"(table T { 1 : : : exec(1 2 @trace("here")) ; })");
  ComPtr<IParseTable> t;
  ASSERT_TRUE(c->FindTable("T", &t));
  RunningSink* sink = nullptr;
  ASSERT_TRUE(RCObject2<RunningSink>::Create(&sink));
  // Attach takes over the pointer without adding a reference. The sink variable stays usable for
  // the checks below as long as keep lives.
  ComPtr<IDumpStackTrace> keep = ComPtr<IDumpStackTrace>::Attach(sink);
  sink->table = t.Get();
  SetStackDumpSink(sink);
  Outcome o = Run(c.Get(), "T", {{1}});
  // Removed before the checks and before keep lets go of the sink, so no dump can reach a
  // destroyed object.
  SetStackDumpSink(nullptr);
  // The refused nested run must not spoil the outer one, which still succeeds.
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(sink->shown, 1);
  EXPECT_FALSE(sink->nestedRunAnswered);
  EXPECT_FALSE(sink->lines.empty());
}

}  // namespace
