// Values, postfix expressions, operators, formatting, system variables and stack dumps.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/Expression.h"
#include "application/winapp/descparse/SafeFormat.h"
#include "application/winapp/descparse/Variables.h"
#include "platform/win/report.h"
#include "tests/application/winapp/descparse/DescTestSupport.h"

using namespace DescParse;
using desctest::TakeCodes;

namespace {

// Fixture for expression tests: a fresh collection, a variable list holding the local x, and a
// frame for that list. Context() hands the first two to the compiler, and Run() links the frame
// while it evaluates. The message queue is emptied by the base class, so codes from one test don't
// reach the next.
class DescExpressionTest : public desctest::MessageTest {
 protected:
  void SetUp() override {
    MessageTest::SetUp();
    collection_ = CreateParseCollection();
    variables_ = CreateVariableList();
    x_ = CreateLocalVariable("x", 0);
    // x joins the list before the indices are assigned and the frame is allocated. A variable
    // added afterwards would have missed both steps.
    variables_->AddVariable("x", x_.Get());
    variables_->AssignIndices();
    frame_ = CreateFrame(variables_.Get());
    variables_->AllocateFrame(frame_.Get());
  }

  CompileContext Context() { return {collection_.Get(), variables_.Get(), 0}; }

  // Compiles and evaluates; the value on top, what is left below it.
  bool Run(const char* text, Variant* value, std::vector<Variant>* left = nullptr, bool* compiled = nullptr) {
    ComPtr<IExpression> e;
    const bool ok = CompileExpressionText(text, Context(), e);
    if (compiled) *compiled = ok;
    if (!ok) return false;
    // The link lives until Run() returns, so the frame is still current during the pops. That
    // matters because a variable on the stack can be read as late as its pop.
    ScopedFrameLink link(frame_.Get());
    ValueStack stack;
    // A failed evaluation and an empty stack both answer false. The compiled flag is what
    // separates these from a compile fault.
    if (!e->Evaluate(stack) || !stack.PopValue(value)) return false;
    if (left) {
      while (!stack.Empty()) {
        Variant v;
        stack.PopValue(&v);
        // Pops come top first, so inserting at the front restores the written order: with 1 2
        // below the result, 2 is popped, then 1, and left becomes {1, 2}. The vector isn't cleared
        // here, so callers pass an empty one.
        left->insert(left->begin(), v);
      }
    }
    return true;
  }

  ComPtr<IParseCollection> collection_;
  ComPtr<IVariableList> variables_;
  ComPtr<IVariable> x_;
  ComPtr<IFramePointer> frame_;
  testutil::CapturedReports reports_;
};

// The parameter is unsigned, so tables write negative results in wrapped form: -6 is 0xFFFFFFFA.
Variant N(uint32_t n) { return Variant(n); }
Variant S(const char* s) { return Variant(std::string(s)); }

// Tests compare values through this text instead of VariantEqual, which queues a message when a
// number meets a text. The quotes keep kinds apart: the number 1 gives 0x1, the text 1 appears in
// quotes, and an invalid value can't be mistaken for a text.
std::string Show(const Variant& v) {
  // 16 bytes are enough: a 32-bit value has at most 8 hex digits plus the terminator.
  if (v.IsNumber()) return "0x" + [&] { char b[16]; snprintf(b, sizeof b, "%X", v.number()); return std::string(b); }();
  if (v.IsString()) return "\"" + v.text() + "\"";
  return "invalid";
}

struct ExprCase {
  const char* text;
  bool compiles;
  std::optional<Variant> value;  // none: the evaluation fails
  // Expected message codes in the order they were queued, so a row with two faults also fixes
  // which is reported first.
  std::vector<int> codes;
  // Values expected below the result, bottom first. It comes last with a default so that rows
  // leaving nothing behind can omit it.
  std::vector<Variant> left = {};
};

// A minus followed by a number is read as its sign, even across a space. So 10 3 - 2 * multiplies
// 3 by -2, giving 0xFFFFFFFA with 10 left over, while the comma in 10 3 -, 2 * ends the operator
// and gives 7 * 2 = 14.
TEST_F(DescExpressionTest, PostfixEdgeCases) {
  // In the selection rows, (3) takes an index and three values: index 0 picks the first and index
  // 9 is held to the last. [2] copies a value counted from the top, so 1 2 [2] gives 1 and leaves
  // both operands in place.
  const ExprCase cases[] = {
      {"1 2 +", true, N(3), {}},
      {"10 3 -", true, N(7), {}},
      {"2 3 4 * +", true, N(14), {}},
      {"10 3 -, 2 *", true, N(14), {}},
      {"10 3 - 2 *", true, N(0xFFFFFFFA), {}, {N(10)}},
      {"5 - 1", true, N(0xFFFFFFFF), {}, {N(5)}},
      {"5 -1 +", true, N(4), {}},
      {"5 1-", true, N(4), {}},
      {"1 2 + - 3", true, N(0xFFFFFFFD), {}, {N(3)}},
      {"1 2 ==", true, N(0), {}},
      {"7 8 1 ?", true, N(7), {}},
      {"7 8 0 ?", true, N(8), {}},
      {"1 2 3 0 (3)", true, N(1), {}},
      {"1 2 3 9 (3)", true, N(3), {}},
      {"\"a\" \"b\" \"c\" 1 (3)", true, S("b"), {}},
      {"1 2 [2]", true, N(1), {}, {N(1), N(2)}},
      {"1 2 [1]", true, N(2), {}, {N(1), N(2)}},
      {"1 +", true, std::nullopt, {12014, 12015}},
      {"+", true, std::nullopt, {12014, 12015}},
      {"1 2 (3)", true, std::nullopt, {12087}},
      {"(3)", true, std::nullopt, {12014, 12087}},
      {"1 [3]", true, std::nullopt, {12088}},
      {"1 [_nil]", true, std::nullopt, {12088}},
      {"5 ~", true, N(0xFFFFFFFA), {}},
      {"0 !", true, N(1), {}},
      {"5 !", true, N(0), {}},
      {"~", true, std::nullopt, {12014, 12083}},
      {"\"a\" !", true, std::nullopt, {12083}},
      {"1 0 ?", true, std::nullopt, {12075, 12017}},
      {"1 2 \"c\" ?", true, std::nullopt, {12018}},
      {"3 @@", true, N(3), {}},
      {"@@", true, std::nullopt, {12014, 12086}},
      {"1 2 @pop", true, N(1), {}},
      {"3 @copy +", true, N(6), {}},
      {"@pop", true, std::nullopt, {12075, 12085}},
      {"@copy", true, std::nullopt, {12075, 12086}},
      {"5 3 =", true, std::nullopt, {12112}},
      {"=", true, std::nullopt, {12014, 12015}},
      {"_nil _nil ==", true, N(1), {}},
      {"_nil 0 ==", true, N(0), {}},
      {"_nil 0 >", true, N(0), {12009}},
      {"1 \"1\" ==", true, N(0), {12008}},
      // Compile-time faults.
      {"$nosuch", false, std::nullopt, {12112}},
      {"$", false, std::nullopt, {12112}},
      {"a b", false, std::nullopt, {12110, 12110}},
      {"1 2 +-", false, std::nullopt, {8}},
      {"#7", false, std::nullopt, {8}},
      {"(0)", false, std::nullopt, {12087}},
      {"1 [0]", false, std::nullopt, {12088}},
      {"(x)", false, std::nullopt, {12100}},
      {"[+-]", false, std::nullopt, {8, 12101}},
      {"'c'", false, std::nullopt, {12102}},
      {"{1}", false, std::nullopt, {}},
      {"@ +", false, std::nullopt, {}},
      {"@list", false, std::nullopt, {}},
      {"x.m", false, std::nullopt, {12112}},
  };
  for (const ExprCase& c : cases) {
    SCOPED_TRACE(c.text);
    Variant v;
    std::vector<Variant> left;
    bool compiled = false;
    const bool ok = Run(c.text, &v, &left, &compiled);
    EXPECT_EQ(compiled, c.compiles);
    EXPECT_EQ(ok, c.value.has_value());
    if (ok && c.value) {
      EXPECT_EQ(Show(v), Show(*c.value));
      // The sizes must match before the loop below indexes both vectors, hence an assertion that
      // ends the test.
      ASSERT_EQ(left.size(), c.left.size());
      for (size_t i = 0; i < left.size(); ++i) EXPECT_EQ(Show(left[i]), Show(c.left[i]));
    }
    // Taking the codes empties the queue, so the next row starts clean. It stands outside the if
    // because failing rows are judged by their codes too.
    EXPECT_EQ(TakeCodes(), c.codes);
  }
  // Malformed input is expected to end in queued messages, without raising a report.
  EXPECT_EQ(reports_.Count(), 0);
}

TEST_F(DescExpressionTest, ValueArithmeticEdges) {
  struct Case {
    Variant (*op)(const Variant&, const Variant&);
    Variant a, b;
    Variant expect;
    std::vector<int> codes;
  };
  // Division by zero gives all ones and modulo zero gives 0, both without a message. Shift counts
  // wrap at 32, so a shift by 33 acts as a shift by 1. Repeating a text may reach 65536 bytes
  // exactly; two bytes times 0x8001 is 65538 and fails. The text must be the left operand.
  const Case cases[] = {
      {VariantDivide, N(7), N(0), N(0xFFFFFFFF), {}},
      {VariantModulo, N(7), N(0), N(0), {}},
      {VariantSubtract, N(0), N(1), N(0xFFFFFFFF), {}},
      {VariantAdd, N(0xFFFFFFFF), N(1), N(0), {}},
      {VariantShiftLeft, N(1), N(32), N(1), {}},
      {VariantShiftLeft, N(1), N(33), N(2), {}},
      {VariantShiftRight, N(0x80000000), N(31), N(1), {}},
      {VariantShiftRight, N(0x80000000), N(32), N(0x80000000), {}},
      {VariantMultiply, S("ab"), N(3), S("ababab"), {}},
      {VariantMultiply, S("ab"), N(0), S(""), {}},
      {VariantMultiply, N(3), S("ab"), Variant(), {12003}},
      {VariantMultiply, S("ab"), N(0x8001), Variant(), {12003}},  // beyond 64 KiB
      {VariantMultiply, S("a"), N(65536), S(std::string(65536, 'a').c_str()), {}},
      {VariantAdd, S("ab"), S("cd"), S("abcd"), {}},
      {VariantAdd, S("ab"), N(1), Variant(), {12001}},
      {VariantSubtract, S("a"), N(1), Variant(), {12002}},
      {VariantDivide, Variant(), N(1), Variant(), {12004}},
      {VariantShiftRight, S("a"), N(1), Variant(), {12005}},
      {VariantShiftLeft, S("a"), N(1), Variant(), {12006}},
      {VariantOr, S("a"), N(1), Variant(), {12007}},
      {VariantAnd, N(6), N(3), N(2), {}},
  };
  for (const Case& c : cases) {
    // The trace shows the operands but not the operator; rows sharing the text a and the number 1
    // differ by their expected codes.
    SCOPED_TRACE(Show(c.a) + " " + Show(c.b));
    const Variant r = c.op(c.a, c.b);
    EXPECT_EQ(r.kind(), c.expect.kind());
    EXPECT_EQ(Show(r), Show(c.expect));
    EXPECT_EQ(TakeCodes(), c.codes);
  }

  // Byte-wise ordering of texts.
  EXPECT_TRUE(VariantLess(S("abc"), S("abd")));
  EXPECT_TRUE(VariantLess(S("ab"), S("abc")));
  // B is 0x42 and a is 0x61, so capitals sort before small letters.
  EXPECT_TRUE(VariantLess(S("B"), S("a")));
  // Needs bytes compared as unsigned: as a signed char, 0x81 would be negative and sort below
  // 0x7A.
  EXPECT_TRUE(VariantGreater(S("\x81"), S("\x7A")));
  EXPECT_TRUE(VariantGreaterEqual(S("ab"), S("ab")));
  // Numbers compare as unsigned too; read as signed, 0xFFFFFFFF would be -1 and the test would
  // fail.
  EXPECT_TRUE(VariantLessEqual(N(1), N(0xFFFFFFFF)));
  EXPECT_TRUE(TakeCodes().empty());
  // Equality accepts an invalid value on either side without a message, whereas the ordering
  // comparison below reports it.
  EXPECT_TRUE(VariantEqual(Variant(), Variant()));
  EXPECT_FALSE(VariantEqual(Variant(), N(0)));
  EXPECT_TRUE(TakeCodes().empty());
  EXPECT_FALSE(VariantEqual(N(1), S("1")));
  EXPECT_FALSE(VariantGreater(Variant(), N(0)));
  EXPECT_FALSE(VariantLess(S("a"), N(0)));
  EXPECT_FALSE(VariantGreaterEqual(S("a"), N(0)));
  EXPECT_FALSE(VariantLessEqual(S("a"), N(0)));
  // One code for each of the five mixed comparisons above, in call order. All five answer false,
  // so for mixed kinds a false "less" doesn't imply "greater or equal".
  EXPECT_EQ(TakeCodes(), (std::vector<int>{12008, 12009, 12010, 12011, 12012}));
}

TEST_F(DescExpressionTest, FormattingOperators) {
  // The operator tells how many parameters to take: ## and #2 take two, while #n and #s first pop
  // a count. With #s the character 10 comes out as an underscore. In the %s%n%99999d row, %s uses
  // up the number 1 though it is copied unchanged, %n uses nothing, and %d prints 2 in a width
  // held to 64.
  const ExprCase cases[] = {
      {"\"%d-%d\" 1 2 ##", true, S("1-2"), {}},
      {"\"%d-%d\" 1 2 #2", true, S("1-2"), {}},
      {"\"<%s|%3d>\" \"ab\" 7 #2", true, S("<ab|  7>"), {}},
      {"\"%d %d %d\" 7 8 9 3 #n", true, S("7 8 9"), {}},
      {"\"plain\" 0 #n", true, S("plain"), {}},
      {"\"%c%c%c\" 65 10 66 3 #s", true, S("A_B"), {}},
      {"\"%02X:%u\" 10 4 #2", true, S("0A:4"), {}},
      {"\"%d%d%d%d%d%d\" 1 2 3 4 5 6 #6", true, S("123456"), {}},
      {"\"x\" 1024 #n", true, std::nullopt, {12054}},
      {"\"x\" 1024 #s", true, std::nullopt, {12054}},
      {"\"x\" #", true, std::nullopt, {12014, 12054}},
      {"\"[%d]\" _nil #", true, S("[%d]"), {12054}},
      {"1 2 ##", true, std::nullopt, {12014, 12054}},
      // Hostile formats with number arguments give a defined text.
      {"\"%s%n%99999d\" 1 2 ##", true, S(("%s%n" + std::string(63, ' ') + "2").c_str()), {}},
      {"\"%p %f %lld %x\" 255 #", true, S("%p %f %lld ff"), {}},
  };
  for (const ExprCase& c : cases) {
    SCOPED_TRACE(c.text);
    Variant v;
    bool compiled = false;
    const bool ok = Run(c.text, &v, nullptr, &compiled);
    // Every row compiles; wrong counts and wrong argument kinds show up during evaluation.
    EXPECT_TRUE(compiled);
    EXPECT_EQ(ok, c.value.has_value());
    if (ok && c.value) {
      EXPECT_EQ(Show(v), Show(*c.value));
    }
    EXPECT_EQ(TakeCodes(), c.codes);
  }

  // #n accepts 1023 parameters.
  std::string many = "\"%d\"";
  // The format uses one parameter and the surplus is ignored. With the 1024 rows above, this pins
  // the limit from both sides.
  for (int i = 0; i < 1023; ++i) many += " 1";
  many += " 1023 #n";
  Variant v;
  ASSERT_TRUE(Run(many.c_str(), &v));
  EXPECT_EQ(Show(v), Show(S("1")));
}

TEST_F(DescExpressionTest, SafeFormatNeverReadsPastItsArguments) {
  struct Case {
    const char* format;
    std::vector<FormatArg> args;
    std::string expect;
  };
  // Length prefixes narrow the number: 300 as %hhd is 300 - 256 = 44, and 0x12345 as %hu keeps
  // 0x2345, which is 9029. Conversions that aren't supported or lack a fitting argument are copied
  // as written. A %c of 0 ends the text.
  const Case cases[] = {
      {"%s", {FormatArg::Number(1)}, "%s"},
      {"%d", {FormatArg::Text("ab")}, "%d"},
      {"%d %d", {FormatArg::Number(1)}, "1 %d"},
      {"%n%p%e%g%a%lld%hhd", {FormatArg::Number(300)}, "%n%p%e%g%a%lld44"},
      {"%-5s|%.1s|%5.2s", {FormatArg::Text("ab"), FormatArg::Text("xyz"), FormatArg::Text("xyz")}, "ab   |x|   xy"},
      {"%hd %hu %ld", {FormatArg::Number(0xFFFF), FormatArg::Number(0x12345), FormatArg::Number(0xFFFFFFFF)},
       "-1 9029 -1"},
      {"%#o %+d % d %%", {FormatArg::Number(8), FormatArg::Number(5), FormatArg::Number(5)}, "010 +5  5 %"},
      {"%.99999d", {FormatArg::Number(1)}, std::string(63, '0') + "1"},
      {"a%cb", {FormatArg::Number(0)}, "a"},
      {"tail %", {}, "tail %"},
      {"%5", {FormatArg::Number(1)}, "%5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(SafeFormat(c.format, c.args.data(), c.args.size()), c.expect);
  }
  // The output is cut to 499 bytes.
  std::string longFormat(600, 'x');
  EXPECT_EQ(SafeFormat(longFormat, nullptr, 0).size(), kMaxFormattedText);
  const FormatArg wide[] = {FormatArg::Number(1), FormatArg::Number(2), FormatArg::Number(3),
                            FormatArg::Number(4), FormatArg::Number(5), FormatArg::Number(6),
                            FormatArg::Number(7), FormatArg::Number(8), FormatArg::Number(9)};
  // Nine fields of 64 make 576 bytes, so the cut also applies to output built up from several
  // arguments.
  EXPECT_EQ(SafeFormat("%64d%64d%64d%64d%64d%64d%64d%64d%64d", wide, 9).size(), kMaxFormattedText);
  // A UTF-8 character that would not fit whole goes with the cut (two-, three- and four-byte ones).
  for (const std::string ch : {"\xC3\xA9", "\xE3\x81\x82", "\xF0\x9F\x98\x80"}) {
    // The range runs from the character and the z both fitting to no room at all. For three bytes
    // and a limit of 499, that is 495 to 499.
    for (size_t before = kMaxFormattedText - ch.size() - 1; before <= kMaxFormattedText; ++before) {
      const std::string text = std::string(before, 'a') + ch + "z";
      const FormatArg arg[] = {FormatArg::Text(text)};
      const bool fits = before + ch.size() <= kMaxFormattedText;
      // The extra 1 is the trailing z. With three bytes after 496 the character ends exactly at
      // 499 and z is dropped; after 497 the result stops at 497, short of the limit.
      const size_t shown = fits ? std::min(before + ch.size() + 1, kMaxFormattedText) : before;
      EXPECT_EQ(SafeFormat("%s", arg, 1), text.substr(0, shown))
          << ch.size() << "-byte character after " << before << " bytes";
    }
  }
}

TEST_F(DescExpressionTest, VariablesAndSystemVariables) {
  Variant v;
  // The runs below share one frame, so x carries its value from one to the next: 5, then 7 after
  // two increments, then 6.
  ASSERT_TRUE(Run("x", &v));
  EXPECT_FALSE(v.IsValid());  // a new frame's slots are invalid
  ASSERT_TRUE(Run("x _nil ==", &v));
  EXPECT_EQ(Show(v), "0x1");
  ASSERT_TRUE(Run("x 5 =", &v));
  EXPECT_EQ(Show(v), "0x5");  // "=" leaves the variable, whose value is 5
  ASSERT_TRUE(Run("x ++ ++", &v));
  EXPECT_EQ(Show(v), "0x7");
  ASSERT_TRUE(Run("x --", &v));
  EXPECT_EQ(Show(v), "0x6");
  ASSERT_TRUE(Run("x _nil =", &v));
  EXPECT_FALSE(v.IsValid());
  // Assigning to _nil succeeds but has no effect: the value stays invalid.
  ASSERT_TRUE(Run("_nil 5 =", &v));
  EXPECT_FALSE(v.IsValid());
  EXPECT_FALSE(Run("++", &v));
  // Also proves that the runs before this one queued nothing.
  EXPECT_EQ(TakeCodes(), (std::vector<int>{12075, 12081}));

  // _CUR is read when it is popped; @@ freezes the present value.
  SetSystemNumber(kSysCur, 0x1A);
  // @@ replaces the first _CUR by 0x1A before the assignment stores 7. @pop then drops the
  // variable the assignment left, uncovering the frozen value.
  ASSERT_TRUE(Run("_CUR @@ _CUR 7 = @pop", &v));
  EXPECT_EQ(Show(v), "0x1A");
  EXPECT_EQ(GetSystemNumber(kSysCur), 7u);
  ASSERT_TRUE(Run("_CUR \"text\" =", &v));  // a text leaves the slot; the assignment succeeds
  EXPECT_EQ(Show(v), "0x7");
  ASSERT_TRUE(Run("_LEN", &v));
  EXPECT_EQ(Show(v), "0x0");  // no table running

  // A declared variable named like a system variable hides it.
  ComPtr<IVariableList> list = CreateVariableList();
  ComPtr<IVariable> own = CreateLocalVariable("_CUR", 0);
  list->AddVariable("_CUR", own.Get());
  ComPtr<IVariable> found;
  ASSERT_TRUE(list->FindVariable("_CUR", &found));
  EXPECT_EQ(found.Get(), own.Get());
  // An undeclared system name resolves to the very object GetSystemVariable returns, hence the
  // pointer comparison.
  ASSERT_TRUE(list->FindVariable("_speed", &found));
  EXPECT_EQ(found.Get(), GetSystemVariable(kSysSpeed).Get());
  // Lookup is case-sensitive, and a miss queues no message; reporting is left to the caller.
  EXPECT_FALSE(list->FindVariable("_cur", &found));
  EXPECT_TRUE(TakeCodes().empty());
}

TEST_F(DescExpressionTest, FormatterElementFormatsCur) {
  Netlist list;
  ASSERT_TRUE(ParseTextToNetlist("\"%04X\"", list));
  ComPtr<IExpression> f;
  ASSERT_TRUE(CreateFormatterElement(NetlistCursor(list), Context(), nullptr, f));
  // The format takes its argument from _CUR, so it must be set before evaluation. The fixture
  // doesn't reset it, so the test sets its own value.
  SetSystemNumber(kSysCur, 0x1A);
  Variant v;
  ASSERT_TRUE(EvaluateElement(f.Get(), &v));
  EXPECT_EQ(Show(v), "\"001A\"");

  ASSERT_TRUE(ParseTextToNetlist("5", list));
  // A format that is a number is accepted at creation; the fault appears when the element is
  // evaluated.
  ASSERT_TRUE(CreateFormatterElement(NetlistCursor(list), Context(), nullptr, f));
  EXPECT_FALSE(EvaluateElement(f.Get(), &v));
  EXPECT_EQ(TakeCodes(), (std::vector<int>{12092}));
}

TEST_F(DescExpressionTest, EmptyExpressionAnswersTheCallersTop) {
  ComPtr<IExpression> e;
  ASSERT_TRUE(CompileExpressionText("", Context(), e));
  ValueStack stack;
  stack.PushValue(Variant(5u));
  // With nothing to compute, the expression succeeds on the value already on the caller's stack.
  // EvaluateElement takes no such stack, so the same expression fails there.
  ASSERT_TRUE(e->Evaluate(stack));
  Variant v;
  ASSERT_TRUE(stack.PopValue(&v));
  EXPECT_EQ(Show(v), "0x5");
  EXPECT_FALSE(EvaluateElement(e.Get(), &v));
  EXPECT_EQ(TakeCodes(), (std::vector<int>{12014}));

  // One literal compiles to the constant itself, which refuses assignment.
  ASSERT_TRUE(CompileExpressionText("255", Context(), e));
  ComPtr<IExpression> place;
  EXPECT_FALSE(e->Let(Variant(1u), &place));
  EXPECT_EQ(TakeCodes(), (std::vector<int>{12112}));
}

// A sink that records what it is asked.
class RecordingSink : public RCObjectRootEx<RCObjectMultiThreadModel>, public IDumpStackTrace {
 public:
  uint32_t mode = 1;
  std::vector<std::string> calls;
  uint32_t GetDumpMode() override { return mode; }
  void Clear() override { calls.push_back("Clear"); }
  void AddLine(const char* text) override { calls.push_back(std::string("Line:") + (text ? text : "")); }
  void Show(const char* label) override {
    calls.push_back(std::string("Show:") + label + (IsStackDumpShowing() ? "(showing)" : ""));
    // The thread is joined inside Show(), so it reads the flag while the dump is still showing
    // here, and its result is stored before the test looks at it.
    std::thread([this] { shownElsewhere = IsStackDumpShowing(); }).join();
  }
  // Starts as true so that the later check for false also proves the thread ran.
  bool shownElsewhere = true;
};

TEST_F(DescExpressionTest, StackDumps) {
  RecordingSink* sink = nullptr;
  ASSERT_TRUE(RCObject2<RecordingSink>::Create(&sink));
  // Keeps the sink alive to the end of the test, since its calls are still read after it has been
  // uninstalled.
  ComPtr<IDumpStackTrace> keep = ComPtr<IDumpStackTrace>::Attach(sink);
  SetStackDumpSink(sink);

  Variant v;
  // The dump lists the stack from the top down, naming variables instead of showing their values.
  // It removes nothing: three pops are still needed to reach the 5.
  ASSERT_TRUE(Run("5 \"ab\" _CUR x ` @pop @pop @pop", &v));
  EXPECT_EQ(sink->calls, (std::vector<std::string>{"Clear", "Line:", "Line:Variable 'x'",
                                                   "Line:System variable : '_CUR'", "Line:\"ab\"", "Line:5",
                                                   "Show:(showing)"}));
  EXPECT_FALSE(IsStackDumpShowing());
  EXPECT_FALSE(sink->shownElsewhere);  // other threads go on decoding while a dump shows

  sink->calls.clear();
  ASSERT_FALSE(Run("`", &v));  // empty stack: the dump still runs, the value is missing
  EXPECT_EQ(sink->calls, (std::vector<std::string>{"Clear", "Line:", "Show:(showing)"}));
  TakeCodes();

  sink->calls.clear();
  // 0x8000 has its low 8 bits clear, so it counts as mode 0 and the sink gets no calls, not even
  // Clear.
  sink->mode = 0x8000;  // only the low 8 bits count
  ASSERT_TRUE(Run("1 `", &v));
  EXPECT_TRUE(sink->calls.empty());

  SetStackDumpSink(nullptr);  // back to the silent default
  ASSERT_TRUE(Run("1 `", &v));
  EXPECT_TRUE(sink->calls.empty());
}

}  // namespace
