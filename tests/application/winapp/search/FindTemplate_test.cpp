/*
 * Follows the search template language from its bytes to the bit patterns a search compares. The
 * first tests read tokens with the lexer alone; most of the others parse a whole text and look at
 * the groups, patterns and units it built, together with the messages the parser wrote to stderr.
 * A parse can succeed and still report errors, because the parser skips to a known token and goes
 * on, so tests check the result and the messages separately. The last tests call the number
 * compilers and the unit objects without any grammar.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

#include "application/winapp/search/FindPatternUnit.h"
#include "application/winapp/search/FindTemplateLexer.hpp"
#include "application/winapp/search/FindTemplateObjects.h"
#include "application/winapp/search/FindTemplateParser.hpp"
#include "application/winapp/search/ParseFindTemplate.h"
#include "platform/com/comptr.h"

namespace search {
namespace {

using Tokens = std::vector<std::pair<int, std::string>>;

class StringInput : public antlr::InputBuffer {
 public:
  explicit StringInput(std::string s) : s_(std::move(s)) {}
  // A zero byte ends the input like the end of the string. The cast to unsigned char matters for
  // bytes from 0x80 up: as a signed char, 0xFF would be -1 and look like EOF.
  int getChar() override { return at_ < s_.size() && s_[at_] ? static_cast<unsigned char>(s_[at_++]) : EOF; }

 private:
  std::string s_;
  std::size_t at_ = 0;
};

// The tokens of a text up to its end; false on a lexical error.
bool Lex(const std::string& text, Tokens* out) {
  StringInput input(text);
  FindTemplateLexer lexer(input);
  try {
    for (;;) {
      antlr::RefToken t = lexer.nextToken();
      if (t->getType() == antlr::Token::EOF_TYPE) return true;
      // Tokens read before a lexical error stay in out; the end token is not stored.
      out->emplace_back(t->getType(), t->getText());
    }
  } catch (const antlr::ANTLRException&) {
    return false;
  }
}

using T = FindTemplateParserTokenTypes;

TEST(FindTemplateTokens, NumbersAndNamesMatchTheLanguageTable) {
  // The input is never read; the parser is built only for its table of token names.
  StringInput input("");
  FindTemplateLexer lexer(input);
  FindTemplateParser parser(lexer);
  // The position in this list is the token number, so a token added in the middle of the grammar
  // shifts all that follow. The three constants checked after the loop tie the enumeration to the
  // same numbers.
  const std::vector<std::string> expected = {
      "<0>", "EOF", "<2>", "NULL_TREE_LOOKAHEAD", "STRING_TAG", "LCURLY", "RCURLY", "IDENTIFIER", "GROUP_TAG",
      "STAR", "LITERAL", "NUM_DECIMAL", "LPAREN", "RPAREN", "YAMA", "NUM_HEX", "NUM_BIN", "NUM_OCT",
      "NUM_DECIMAL_EX", "NUM_HEX_EX", "NUM_BIN_EX", "NUM_OCT_EX", "DOLLER", "COMMA", "PLUS", "SEMI", "INT",
      "\"GP/IO\"", "WS_", "SL_COMMENT", "EQUAL", "DIGIT", "FLOAT", "ID"};
  ASSERT_EQ(34, parser.getNumTokens());
  for (int i = 0; i < 34; ++i) EXPECT_EQ(expected[i], parser.getTokenName(i)) << i;
  EXPECT_EQ(4, T::STRING_TAG);
  EXPECT_EQ(22, T::DOLLER);
  EXPECT_EQ(33, T::ID);
}

TEST(FindTemplateTokens, TheKindIsChosenBeforeTheFormIsTaken) {
  // The first digits decide the kind: "0x1?" becomes the plain number 1 and a separate "?", while
  // "0x?1" is one wildcard number. Prefixes and quotes are not part of the token text, keywords
  // match at the start of a longer word, and comments and white space give no token.
  const std::vector<std::pair<std::string, Tokens>> cases = {
      {"0x1?", {{T::NUM_HEX, "1"}, {T::NUM_DECIMAL_EX, "?"}}},
      {"0x?1", {{T::NUM_HEX_EX, "?1"}}},
      {"stringsX", {{T::STRING_TAG, "strings"}, {T::IDENTIFIER, "X"}}},
      {"groups_", {{T::GROUP_TAG, "groups"}, {T::IDENTIFIER, "_"}}},
      {"Strings group", {{T::IDENTIFIER, "Strings"}, {T::IDENTIFIER, "group"}}},
      {"0X12", {{T::NUM_DECIMAL, "0"}, {T::IDENTIFIER, "X12"}}},
      {"0xg", {{T::NUM_DECIMAL, "0"}, {T::IDENTIFIER, "xg"}}},
      {"0b10?1 0o17 0o*7 0b.", {{T::NUM_BIN, "10"}, {T::NUM_DECIMAL_EX, "?1"}, {T::NUM_OCT, "17"},
                                {T::NUM_OCT_EX, "*7"}, {T::NUM_BIN_EX, "."}}},
      {"12?3 ?1*.", {{T::NUM_DECIMAL, "12"}, {T::NUM_DECIMAL_EX, "?3"}, {T::NUM_DECIMAL_EX, "?1*."}}},
      {"**", {{T::STAR, "*"}, {T::STAR, "*"}}},
      {"\"GP/IO\" \"GP/IO2\"", {{27, "GP/IO"}, {T::LITERAL, "GP/IO2"}}},
      {"\"a\r b\xE9\"// c\xFF\r\n$x", {{T::LITERAL, "a\r b\xE9"}, {T::DOLLER, "$"}, {T::IDENTIFIER, "x"}}},
      {"(,)+;=^{}", {{T::LPAREN, "("}, {T::COMMA, ","}, {T::RPAREN, ")"}, {T::PLUS, "+"}, {T::SEMI, ";"},
                     {T::EQUAL, "="}, {T::YAMA, "^"}, {T::LCURLY, "{"}, {T::RCURLY, "}"}}},
  };
  for (const auto& [text, expected] : cases) {
    Tokens got;
    EXPECT_TRUE(Lex(text, &got)) << text;
    EXPECT_EQ(expected, got) << text;
  }
}

TEST(FindTemplateTokens, BytesThatStartNoTokenAreLexicalErrors) {
  // A literal may hold a carriage return but no line feed or other control byte, and a comment
  // must end with a line feed.
  for (const std::string text : {"@", "!", "-", "\xEF\xBB\xBF", "/x", "// no line feed", "\"a\nb\"", "\"open",
                                 "\x01", "\"a\x02\"", "\f"}) {
    Tokens got;
    EXPECT_FALSE(Lex(text, &got)) << text;
  }
}

// Parses with stderr captured.
struct Parsed {
  bool ok = false;
  // Set only when the parse succeeded; otherwise empty.
  ComPtr<IFindTemplateList> list;
  std::string errors;
};

Parsed Parse(const std::string& text, std::uint16_t variation = kVariationFirst) {
  Parsed p;
  // The parser writes its messages to stderr, so the capture has to surround the call and be read
  // before anything else prints.
  testing::internal::CaptureStderr();
  IFindTemplateList* list = nullptr;
  p.ok = ParseFindTemplate(text.c_str(), variation, &list);
  p.errors = testing::internal::GetCapturedStderr();
  if (p.ok) p.list = ComPtr<IFindTemplateList>::Attach(list);
  return p;
}

ComPtr<IFindGroup> Group(IFindTemplateList* list, unsigned i) {
  ComPtr<IFindGroup> g;
  // An index past the end gives an empty pointer. The counting helpers rely on this and stop at
  // the first empty one.
  if (!list->GetGroup(i, &g)) return {};
  return g;
}
unsigned GroupCount(IFindTemplateList* list) {
  unsigned n = 0;
  while (Group(list, n)) ++n;
  return n;
}
ComPtr<IFindPattern> Pattern(IFindGroup* group, unsigned i) {
  ComPtr<IFindPattern> p;
  if (!group->GetPattern(i, &p)) return {};
  return p;
}
unsigned PatternCount(IFindGroup* group) {
  unsigned n = 0;
  while (Pattern(group, n)) ++n;
  return n;
}
std::vector<std::uint8_t> Values(IFindPattern* p, std::vector<std::uint8_t>* masks = nullptr, bool* anchored = nullptr) {
  // Rounds up to whole bytes: 12 bits need 2. The vectors start at zero because ComposeData leaves
  // bits above the total as they were.
  const std::size_t n = (p->GetBitCount() + 7) / 8;
  std::vector<std::uint8_t> v(n), m(n);
  std::uint8_t a = 0;
  EXPECT_TRUE(p->ComposeData(v.data(), m.data(), &a));
  if (masks) *masks = m;
  if (anchored) *anchored = a != 0;
  return v;
}
std::vector<std::string> ShapeCodes(IFindPattern* p, std::size_t* size = nullptr, AddrEndpBitmap* endpoints = nullptr) {
  char buffer[1000];
  AddrEndpBitmap e{};
  EXPECT_TRUE(p->GetSearchCriteria(buffer, sizeof buffer, &e));
  std::vector<std::string> codes;
  const char* at = buffer;
  // Codes lie one after another, each ended by a zero byte, and an empty code ends the list.
  while (*at) {
    codes.emplace_back(at);
    at += codes.back().size() + 1;
  }
  // The size includes the final zero byte: for "S*A" the four codes take 4 + 6 + 5 + 5 = 20 bytes,
  // plus 1.
  if (size) *size = static_cast<std::size_t>(at - buffer) + 1;
  if (endpoints) *endpoints = e;
  return codes;
}

// GRP has two alternatives and TAG has one, which the variation test uses too. The patterns cover
// one endpoint, a list and "*", with and without the "^" anchor.
const char kExample[] =
    "// mass-storage helpers\n"
    "strings {\n"
    "  GRP (\"Mass storage\", \"MSC-ja\")\n"
    "  TAG (\"Tag\")\n"
    "}\n"
    "groups $GRP * * *\n"
    "{ \"CBW signature\" 1 \"ODA\" ^ \"USBC\" }\n"
    "{ \"CBW with tag\" (1 2) \"O**\" ^ \"USBC\" $TAG 0x???????? }\n"
    "{ \"LE word 0x0102\" * \"***\" 0x0102 }\n";

TEST(ParseFindTemplate, WorkedExampleBuildsGroupsPatternsAndUnits) {
  Parsed p = Parse(kExample);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ("", p.errors);
  ASSERT_EQ(1u, GroupCount(p.list.Get()));
  auto g = Group(p.list.Get(), 0);
  EXPECT_STREQ("Mass storage", g->GetLabel());
  ASSERT_EQ(3u, PatternCount(g.Get()));

  auto cbw = Pattern(g.Get(), 0);
  EXPECT_STREQ("CBW signature", cbw->GetLabel());
  bool anchored = false;
  std::vector<std::uint8_t> masks;
  EXPECT_EQ((std::vector<std::uint8_t>{'U', 'S', 'B', 'C'}), Values(cbw.Get(), &masks, &anchored));
  EXPECT_EQ(std::vector<std::uint8_t>(4, 0xFF), masks);
  EXPECT_TRUE(anchored);
  AddrEndpBitmap endpoints{};
  EXPECT_EQ((std::vector<std::string>{"ODA", "pOpDA", "sODA", "cODA"}), ShapeCodes(cbw.Get(), nullptr, &endpoints));
  for (const auto& e : endpoints.entries) {
    // Endpoint n is bit n, so 1 gives 0x0002. It is set for both directions and for each of the
    // 128 device addresses.
    EXPECT_EQ(0x0002, e.in);
    EXPECT_EQ(0x0002, e.out);
  }
  int kind = -1, offset = -1, bits = -1;
  // A pattern without wildcards answers null, which callers use as the end of the list.
  EXPECT_EQ(nullptr, cbw->GetWildcardUnit(0, &kind, &offset, &bits));

  auto tagged = Pattern(g.Get(), 1);
  const char* label = tagged->GetWildcardUnit(0, &kind, &offset, &bits);
  ASSERT_NE(nullptr, label);
  EXPECT_STREQ("Tag", label);
  EXPECT_EQ(kUnitHex, kind);
  // Only wildcard units are numbered, so the text "USBC" is not unit 0, but its 32 bits still
  // count in the offset.
  EXPECT_EQ(32, offset);
  EXPECT_EQ(32, bits);
  EXPECT_EQ(nullptr, tagged->GetWildcardUnit(1, &kind, &offset, &bits));
  EXPECT_EQ(20u, ShapeCodes(tagged.Get(), nullptr, &endpoints).size());  // O, D, five handshakes, four forms
  // Bits 1 and 2 from the list (1 2); address 77 stands for any address.
  EXPECT_EQ(0x0006, endpoints.entries[77].in);
  Values(tagged.Get(), &masks);
  EXPECT_EQ((std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), masks);  // "?" keeps mask bits

  auto word = Pattern(g.Get(), 2);
  // Hexadecimal numbers are stored with the lowest byte first.
  EXPECT_EQ((std::vector<std::uint8_t>{0x02, 0x01}), Values(word.Get(), nullptr, &anchored));
  EXPECT_FALSE(anchored);
  std::size_t size = 0;
  // Three tokens, five handshakes and four forms of each make 60.
  EXPECT_EQ(60u, ShapeCodes(word.Get(), &size, &endpoints).size());
  EXPECT_EQ(297u, size);
  EXPECT_TRUE(endpoints.AllSelected());
}

TEST(ParseFindTemplate, VariationSelectsTheAlternative) {
  // Of the four values tried, only kVariationSecond picks the second text; 0 and 2 fall back to
  // the first.
  struct Case {
    std::uint16_t variation;
    const char* group;
  } cases[] = {{kVariationFirst, "Mass storage"}, {kVariationSecond, "MSC-ja"}, {0, "Mass storage"}, {2, "Mass storage"}};
  for (const auto& c : cases) {
    Parsed p = Parse(kExample, c.variation);
    ASSERT_TRUE(p.ok);
    EXPECT_STREQ(c.group, Group(p.list.Get(), 0)->GetLabel()) << c.variation;
    // A value of one alternative yields it for every variation.
    int kind, offset, bits;
    EXPECT_STREQ("Tag", Pattern(Group(p.list.Get(), 0).Get(), 1)->GetWildcardUnit(0, &kind, &offset, &bits));
  }
}

TEST(ParseFindTemplate, LabelsGoToTheNextUnitThatIsCreated) {
  // The group label labels the first unit; a value labels the next unit only; a value that is
  // left at the end of a unit list labels the first unit of the next pattern.
  Parsed p = Parse(
      "strings { A (\"a\") B (\"b\") C (\"c\") }\n"
      "groups (\"G\") * * *\n"
      "{ \"p1\" * \"SDA\" 0x?1 $A 0x?2 0x?3 $B 0x1? 0x?4 $C }\n"
      "{ \"p2\" * \"SDA\" 0x?5 }\n");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ("", p.errors);
  auto g = Group(p.list.Get(), 0);
  auto p1 = Pattern(g.Get(), 0);
  int kind, offset, bits;
  // Wildcard units begin at bits 0, 8 and 16. The plain 0x1 takes bits 24 to 27 without being
  // listed, so the next wildcard unit begins at 28 and the pattern ends at 36.
  const std::vector<std::pair<std::string, int>> expected = {{"G", 0}, {"a", 8}, {"", 16}, {"", 28}};
  for (unsigned i = 0; i < expected.size(); ++i) {
    const char* label = p1->GetWildcardUnit(i, &kind, &offset, &bits);
    ASSERT_NE(nullptr, label) << i;
    EXPECT_EQ(expected[i].first, label) << i;
    EXPECT_EQ(expected[i].second, offset) << i;
  }
  // "$B" labelled the 4-bit unit 0x1 (no wildcard); "?" after it made no unit.
  EXPECT_EQ(36, p1->GetBitCount());
  EXPECT_STREQ("c", Pattern(g.Get(), 1)->GetWildcardUnit(0, &kind, &offset, &bits));
}

TEST(ParseFindTemplate, ReferencesFindOnlyEarlierNamesAndLaterDefinitionsReplace) {
  Parsed p = Parse(
      "strings { X $Y Y (\"y\") Z $Y Y (\"y2\") }\n"
      "groups $X * * *\n"
      "groups $Z * * *\n"
      "groups $Y * * *\n");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ("", p.errors);
  ASSERT_EQ(3u, GroupCount(p.list.Get()));
  // X was defined while Y did not exist yet, so it is empty, without a message. Z copied the first
  // text of Y, and redefining Y later does not change it.
  EXPECT_STREQ("", Group(p.list.Get(), 0)->GetLabel());
  EXPECT_STREQ("y", Group(p.list.Get(), 1)->GetLabel());
  EXPECT_STREQ("y2", Group(p.list.Get(), 2)->GetLabel());
  EXPECT_EQ(0u, PatternCount(Group(p.list.Get(), 0).Get()));
}

TEST(ParseFindTemplate, WholeFileOutcomes) {
  struct Case {
    const char* name;
    std::string text;
    // False when the lexer fails or a transaction code is not accepted. A stray brace instead ends
    // the parse with success, and what follows is not even read, so the "@@@" after it does no
    // harm.
    bool ok;
    unsigned groups;
  } cases[] = {
      {"empty", "", true, 0},
      {"strings only", "strings { A (\"a\") }\r\n", true, 0},
      {"comment on the last line without line feed", "groups (\"g\") * * *\n// end", false, 0},
      {"byte-order mark", "\xEF\xBB\xBFgroups (\"g\") * * *\n", false, 0},
      {"lexical error after a stray token is never read", "groups (\"g\") * * * } @@@", true, 1},
      {"stray brace ends the parse", "groups (\"a\") * * * { \"p\" * \"SDA\" 1 } } groups (\"b\") * * *", true, 1},
      {"code with two letters", "groups (\"g\") * * * { \"p\" * \"SD\" 1 }", false, 0},
      {"code with P", "groups (\"g\") * * * { \"p\" * \"P*A\" 1 }", false, 0},
      {"code without data", "groups (\"g\") * * * { \"p\" * \"S-A\" 1 }", false, 0},
      {"code with a bad handshake", "groups (\"g\") * * * { \"p\" * \"SDX\" 1 }", false, 0},
      {"text after NUL is not read", std::string("groups (\"g\") * * *") + '\0' + "@", true, 1},
  };
  for (const auto& c : cases) {
    Parsed p = Parse(c.text);
    EXPECT_EQ(c.ok, p.ok) << c.name;
    if (p.ok) {
      EXPECT_EQ(c.groups, GroupCount(p.list.Get())) << c.name;
    }
  }
}

TEST(ParseFindTemplate, ShapeExpansion) {
  struct Case {
    const char* code;
    std::vector<std::string> first;
    // Count is the number of codes; size is the whole list in bytes with its final zero byte.
    std::size_t count, size;
  } cases[] = {
      {"S*A", {"SDA", "pSpDA", "sSDA", "cSDA"}, 4, 21},
      {"I*-", {"ID-", "pID-", "sID-", "cID-"}, 4, 20},
      {"IDA", {"IDA", "pIDpA", "sIDA", "cIDA"}, 4, 21},
      {"SDAX", {"SDA", "pSpDA", "sSDA", "cSDA"}, 4, 21},
      {"***", {"SDA", "pSpDA", "sSDA", "cSDA"}, 60, 297},
  };
  for (const auto& c : cases) {
    Parsed p = Parse(std::string("groups (\"g\") * * * { \"p\" * \"") + c.code + "\" 1 }");
    ASSERT_TRUE(p.ok) << c.code;
    std::size_t size = 0;
    auto codes = ShapeCodes(Pattern(Group(p.list.Get(), 0).Get(), 0).Get(), &size);
    EXPECT_EQ(c.count, codes.size()) << c.code;
    EXPECT_EQ(c.size, size) << c.code;
    // Keeps the four forms of the first shape, which for "***" is SDA. The fourth letter of "SDAX"
    // has no effect.
    codes.resize(4);
    EXPECT_EQ(c.first, codes) << c.code;
  }
  std::string list;
  ASSERT_TRUE(ParseTransactionCode("S*A", &list));
  // The length is given because the text contains zero bytes; without it the string would end
  // after "SDA".
  EXPECT_EQ(std::string("SDA\0pSpDA\0sSDA\0cSDA\0\0", 21), list);
  // One byte less than the 21 this list needs, so the call must refuse instead of returning part
  // of it.
  char small[20];
  AddrEndpBitmap e{};
  Parsed p = Parse("groups (\"g\") * * * { \"p\" * \"S*A\" 1 }");
  EXPECT_FALSE(Pattern(Group(p.list.Get(), 0).Get(), 0)->GetSearchCriteria(small, sizeof small, &e));
}

TEST(ParseFindTemplate, SyntaxErrorsAreReportedAndTheParseResynchronises) {
  // An identifier among the units: the pattern is built, the error reported at the identifier,
  // and tokens are skipped to the next "{"; the next pattern is read as usual.
  Parsed p = Parse(
      "groups (\"g\") * * *\n"
      "{ \"p1\" * \"SDA\" 0x11 junk 0x22 } \"x\" 5\n"
      "{ \"p2\" * \"SDA\" 0x33 }\n");
  ASSERT_TRUE(p.ok);
  EXPECT_NE(std::string::npos, p.errors.find("<arguments>:2:")) << p.errors;
  EXPECT_NE(std::string::npos, p.errors.find("junk")) << p.errors;
  auto g = Group(p.list.Get(), 0);
  ASSERT_EQ(2u, PatternCount(g.Get()));
  // Only the unit before the bad word is kept; 0x22 and the rest of the line are skipped.
  EXPECT_EQ(std::vector<std::uint8_t>{0x11}, Values(Pattern(g.Get(), 0).Get()));
  EXPECT_EQ(std::vector<std::uint8_t>{0x33}, Values(Pattern(g.Get(), 1).Get()));

  // A pattern without its transaction code is skipped up to the next "{".
  p = Parse(
      "groups (\"g\") * * *\n"
      "{ \"p1\" * ^ 0x11 }\n"
      "{ \"p2\" * \"SDA\" 0x22 }\n");
  ASSERT_TRUE(p.ok);
  EXPECT_NE(std::string::npos, p.errors.find("<arguments>:2:")) << p.errors;
  g = Group(p.list.Get(), 0);
  ASSERT_EQ(1u, PatternCount(g.Get()));
  // Starts as true so that the test notices whether it is written. The "^" of the skipped pattern
  // must not pass to the next one.
  bool anchored = true;
  EXPECT_EQ(std::vector<std::uint8_t>{0x22}, Values(Pattern(g.Get(), 0).Get(), nullptr, &anchored));
  EXPECT_FALSE(anchored);

  // A value among the units that fails skips to its closing parenthesis and stays in the unit
  // list ("0x22 }" are skipped).
  p = Parse("groups (\"g\") * * * { \"p\" * \"SDA\" 0x11 ( 0x22 } ) 0x33 }");
  ASSERT_TRUE(p.ok);
  EXPECT_FALSE(p.errors.empty());
  // 0x33 still belongs to this pattern, so the brace inside the parentheses did not end it.
  EXPECT_EQ((std::vector<std::uint8_t>{0x11, 0x33}), Values(Pattern(Group(p.list.Get(), 0).Get(), 0).Get()));

  // "GP/IO" is not a quoted text for the grammar.
  p = Parse("groups (\"GP/IO\") * * *\n");
  // The error costs the label, not the parse: the result is still a success and only the message
  // tells of it.
  ASSERT_TRUE(p.ok);
  EXPECT_NE(std::string::npos, p.errors.find("GP/IO")) << p.errors;
}

TEST(ParseFindTemplate, EndpointNumbersAboveFifteenFailThePattern) {
  Parsed p = Parse(
      "groups (\"g\") * * *\n"
      "{ \"ok\" 15 \"SDA\" 1 }\n"
      "{ \"bad\" (2 16) \"SDA\" ^ 2 }\n"
      "{ \"after\" 3 \"SDA\" 3 }\n"
      "{ \"wide\" 32 \"SDA\" 4 }\n");
  ASSERT_TRUE(p.ok);
  EXPECT_NE(std::string::npos, p.errors.find("<arguments>:3:")) << p.errors;
  EXPECT_NE(std::string::npos, p.errors.find("16")) << p.errors;
  EXPECT_NE(std::string::npos, p.errors.find("32")) << p.errors;
  auto g = Group(p.list.Get(), 0);
  // One number out of range drops the whole pattern, even when others in its list are valid. "bad"
  // and "wide" are gone, "ok" and "after" remain.
  ASSERT_EQ(2u, PatternCount(g.Get()));
  auto after = Pattern(g.Get(), 1);
  EXPECT_STREQ("after", after->GetLabel());
  bool anchored = true;
  EXPECT_EQ(std::vector<std::uint8_t>{3}, Values(after.Get(), nullptr, &anchored));  // nothing of "bad" carried over
  EXPECT_FALSE(anchored);
  AddrEndpBitmap e{};
  ShapeCodes(Pattern(g.Get(), 0).Get(), nullptr, &e);
  // 15 is the highest endpoint and takes the top bit of the 16-bit word.
  EXPECT_EQ(0x8000, e.entries[0].in);
}

TEST(ParseFindTemplate, OctalAndWildcardDecimalNumbersMakeNoUnit) {
  Parsed p = Parse("groups (\"g\") * * * { \"p\" * \"SDA\" (\"L\") 0o17 0o1? 12? 0x5 }");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ("", p.errors);
  auto pattern = Pattern(Group(p.list.Get(), 0).Get(), 0);
  // A plain 12 takes 8 bits and 0x5 takes 4. The "?" after 12 is a token of its own and adds
  // nothing.
  EXPECT_EQ(12, pattern->GetBitCount());  // the decimal 12 and the hexadecimal 5
  EXPECT_EQ((std::vector<std::uint8_t>{0x0C, 0x05}), Values(pattern.Get()));
}

TEST(ParseFindTemplate, ShippedTemplatesParseWithoutMessages) {
  const std::filesystem::path data = std::filesystem::path(PELMOR_SOURCE_DIR) / "data";
  unsigned files = 0;
  for (const auto& e : std::filesystem::directory_iterator(data)) {
    if (e.path().extension() != ".find_template") continue;
    ++files;
    testing::internal::CaptureStderr();
    ComPtr<IFindTemplateList> list;
    EXPECT_TRUE(LoadTemplateFile(e.path().string(), kVariationFirst, &list)) << e.path();
    EXPECT_EQ("", testing::internal::GetCapturedStderr()) << e.path();
    if (!list) continue;
    auto g = Group(list.Get(), 0);
    ASSERT_TRUE(g) << e.path();
    EXPECT_GT(PatternCount(g.Get()), 3u);
    for (unsigned i = 0; i < PatternCount(g.Get()); ++i) EXPECT_GT(Pattern(g.Get(), i)->GetBitCount(), 0) << i;
  }
  // The number of shipped files is fixed here, in the group counts and in the loop over groups
  // below; a new template file means changing them all.
  EXPECT_EQ(3u, files);
  ComPtr<IFindTemplateList> all;
  ASSERT_TRUE(LoadFindTemplates(data.string(), kVariationFirst, &all));
  ASSERT_EQ(3u, GroupCount(all.Get()));
  EXPECT_STREQ("Network control model", Group(all.Get(), 0)->GetLabel());  // files sorted by name
  EXPECT_STREQ("Mass storage (bulk-only)", Group(all.Get(), 1)->GetLabel());
  // A Japanese user interface reads the second alternative of every group and field label.
  ComPtr<IFindTemplateList> ja;
  ASSERT_TRUE(LoadFindTemplates(data.string(), kVariationSecond, &ja));
  ASSERT_EQ(3u, GroupCount(ja.Get()));
  EXPECT_STREQ("マスストレージ (バルクオンリー)", Group(ja.Get(), 1)->GetLabel());
  // Japanese labels in UTF-8 contain bytes from 0x80 up, so a label of plain ASCII shows that its
  // second alternative is missing.
  auto ascii = [](const char* text) {
    for (const char* c = text; *c; ++c)
      if (static_cast<unsigned char>(*c) >= 0x80) return false;
    return true;
  };
  unsigned fields = 0;
  for (unsigned g = 0; g < 3; ++g) {
    auto group = Group(ja.Get(), g);
    EXPECT_FALSE(ascii(group->GetLabel())) << group->GetLabel();
    for (unsigned i = 0; i < PatternCount(group.Get()); ++i) {
      int kind = 0, offset = 0, bits = 0;
      // The loop ends at the first null label, so fields counts the wildcard units of all
      // patterns.
      for (unsigned u = 0; const char* label = Pattern(group.Get(), i)->GetWildcardUnit(u, &kind, &offset, &bits); ++u, ++fields)
        EXPECT_FALSE(ascii(label)) << group->GetLabel() << " / " << Pattern(group.Get(), i)->GetLabel() << ": " << label;
    }
  }
  // Without a lower limit the test would also pass if no labelled field had been found at all.
  EXPECT_GT(fields, 8u);
}

TEST(ParseFindTemplate, TemplateFilesOfAFolderAreJoinedInNameOrder) {
  const std::filesystem::path dir = std::filesystem::path(PELMOR_SEARCH_TMP) / ("templates-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // The stream is a temporary and closes at the end of the statement, so the bytes are in the file
  // before the folder is read.
  auto write = [&](const char* name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; };
  // Written before the "a" file, so that the expected order can come only from sorting the names.
  write("b.find_template", "groups (\"b1\") * * * groups (\"b2\") * * *");
  write("a.find_template", "groups (\"a1\") * * * groups (\"a2\") * * *");
  write("c.find_template", "groups (\"c1\") * * * @");  // fails: left out
  write("d.txt", "groups (\"d1\") * * *");
  ComPtr<IFindTemplateList> list;
  // The broken file only drops out; loading succeeds with the others. The missing folder at the
  // end of the test does make it fail.
  ASSERT_TRUE(LoadFindTemplates(dir.string(), kVariationFirst, &list));
  std::vector<std::string> labels;
  for (unsigned i = 0; i < GroupCount(list.Get()); ++i) labels.push_back(Group(list.Get(), i)->GetLabel());
  EXPECT_EQ((std::vector<std::string>{"a1", "a2", "b1", "b2"}), labels);
  std::filesystem::remove_all(dir);
  ComPtr<IFindTemplateList> none;
  EXPECT_FALSE(LoadFindTemplates(dir.string(), kVariationFirst, &none));
}

TEST(ParseFindTemplate, AppendListKeepsBothListsGroups) {
  Parsed a = Parse("groups (\"a\") * * * groups (\"b\") * * *");
  Parsed b = Parse("groups (\"c\") * * * groups (\"d\") * * *");
  ASSERT_TRUE(a.list->AppendList(b.list.Get()));
  ASSERT_EQ(4u, GroupCount(a.list.Get()));
  EXPECT_STREQ("d", Group(a.list.Get(), 3)->GetLabel());
  // The groups are shared or copied but not moved: the appended list keeps its two.
  EXPECT_EQ(2u, GroupCount(b.list.Get()));
}

// ---- Units and their compilers ----

struct CompileCase {
  char compiler;  // 'h' hex with wildcards, 'H' hex without, 'd' decimal, 'b' binary
  const char* text;
  int bits;
  // One entry per byte, lowest first: the value in the low 8 bits, the mask above it, the wildcard
  // bits above that. "?5" gives 0xF0FF05: value 05, mask FF, wildcard F0. A hexadecimal "*" clears
  // the mask and sets no wildcard bit, so "*1" is 0x0F01. A binary "?" clears its mask bit and
  // sets the wildcard bit.
  std::vector<PatternEntry> entries;
};

TEST(FindPatternUnits, CompilersByTable) {
  // The width of a decimal follows its number of digits, not its value: "255" takes 16 bits,
  // "00255" takes 24, and 32 is the most. Larger values wrap, so 4294967296, which is 2 to the
  // power 32, becomes 0. 31 digits are accepted and 32 are not. A width of 0 means that the text
  // was refused.
  const CompileCase cases[] = {
      {'h', "1234", 16, {0xFF34, 0xFF12}},
      {'h', "123", 12, {0xFF23, 0x0F01}},
      {'h', "?5", 8, {0xF0FF05}},
      {'h', "*1", 8, {0x0F01}},
      {'h', "F", 4, {0x0F0F}},
      {'h', "??", 8, {0xFFFF00}},
      {'H', "??", 0, {}},
      {'h', "1g", 0, {}},
      {'h', "", 0, {}},
      {'d', "0", 8, {0xFF00}},
      {'d', "255", 16, {0xFFFF, 0xFF00}},
      {'d', "00255", 24, {0xFFFF, 0xFF00, 0xFF00}},
      {'d', "300", 16, {0xFF2C, 0xFF01}},
      {'d', "4294967296", 32, {0xFF00, 0xFF00, 0xFF00, 0xFF00}},
      {'d', "1234567890123456789012345678901", 32, {}},
      {'d', "12345678901234567890123456789012", 0, {}},
      {'d', "1?0", 0, {}},
      {'b', "101", 3, {0x0705}},
      {'b', "1?0", 3, {0x020504}},
      {'b', "?", 1, {0x010000}},
      {'b', "10110", 5, {0x1F16}},
      {'b', "000000010", 9, {0xFF02, 0x0100}},
      {'b', "102", 0, {}},
  };
  for (const auto& c : cases) {
    std::vector<PatternEntry> e;
    int bits = 0;
    switch (c.compiler) {
      case 'h': bits = CompileHexPattern(c.text, true, e); break;
      case 'H': bits = CompileHexPattern(c.text, false, e); break;
      case 'd': bits = CompileDecimalPattern(c.text, false, e); break;
      case 'b': bits = CompileBinaryPattern(c.text, false, e); break;
    }
    EXPECT_EQ(c.bits, bits) << c.compiler << " " << c.text;
    // An empty entry list with a width, as for the 31 digits, means that only the width is
    // checked.
    if (bits && !c.entries.empty()) {
      EXPECT_EQ(c.entries, e) << c.compiler << " " << c.text;
    }
  }
}

TEST(FindPatternUnits, UnitsAnswerKindLabelBitsAndWildcards) {
  ComPtr<IFindPatternUnit> text, hex, empty;
  ASSERT_TRUE(CreateFindPatternUnitText(&text, "", 4, "AB"));
  EXPECT_STREQ("", text->GetLabel());
  EXPECT_EQ(kUnitText, text->GetKind());
  int offset = 0;
  const std::uint8_t* v = nullptr;
  const std::uint8_t* m = nullptr;
  ASSERT_EQ(16, text->GetBits(&offset, &v, &m));
  EXPECT_EQ(4, offset);
  // The bytes are not shifted by the offset of 4; placing them at that bit is left to ComposeData.
  EXPECT_EQ(0x41, v[0]);
  EXPECT_EQ(0x42, v[1]);
  EXPECT_EQ(0xFF, m[1]);
  EXPECT_FALSE(text->HasWildcard());
  ASSERT_TRUE(CreateFindPatternUnitText(&empty, nullptr, 0, ""));
  // A caller interested only in the width may pass null for all three outputs.
  EXPECT_EQ(0, empty->GetBits(nullptr, nullptr, nullptr));
  ASSERT_TRUE(CreateFindPatternUnitHex(&hex, "L", 0, "??"));
  EXPECT_TRUE(hex->HasWildcard());
  EXPECT_STREQ("L", hex->GetLabel());
  ComPtr<IFindPatternUnit> bad;
  // Decimal numbers take no wildcard, so creation fails and the pointer stays empty.
  EXPECT_FALSE(CreateFindPatternUnitDec(&bad, "L", 0, "1?"));
  EXPECT_FALSE(bad);
  ComPtr<IFindPatternUnit> bin;
  ASSERT_TRUE(CreateFindPatternUnitBin(&bin, "", 0, "?"));
  EXPECT_TRUE(bin->HasWildcard());
}

TEST(FindPatternUnits, ComposeDataPlacesUnitsBitByBit) {
  Parsed p = Parse("groups (\"g\") * * * { \"p\" * \"SDA\" 0x1 0x23 0x4 }");
  ASSERT_TRUE(p.ok);
  auto pattern = Pattern(Group(p.list.Get(), 0).Get(), 0);
  EXPECT_EQ(16, pattern->GetBitCount());
  std::vector<std::uint8_t> masks;
  // Units fill from the lowest bit up: 0x1 in bits 0 to 3, 0x23 in 4 to 11, 0x4 in 12 to 15.
  // Together that is 0x4231, or the bytes 31 and 42.
  EXPECT_EQ((std::vector<std::uint8_t>{0x31, 0x42}), Values(pattern.Get(), &masks));
  EXPECT_EQ((std::vector<std::uint8_t>{0xFF, 0xFF}), masks);

  // Bits above the total keep what the caller put there; a 3-bit binary unit after 4 bits.
  p = Parse("groups (\"g\") * * * { \"p\" * \"SDA\" 0xA 0b101 }");
  pattern = Pattern(Group(p.list.Get(), 0).Get(), 0);
  // The units fill 7 bits with 0x5A; the 0x80 already there stays, which gives 0xDA. The mask is
  // 0x7F plus the same bit, and the 9 shows that anchored is written even when it is 0.
  std::uint8_t v = 0x80, m = 0x80, anchored = 9;
  ASSERT_TRUE(pattern->ComposeData(&v, &m, &anchored));
  EXPECT_EQ(0xDA, v);
  EXPECT_EQ(0xFF, m);
  EXPECT_EQ(0, anchored);
}

}  // namespace
}  // namespace search
