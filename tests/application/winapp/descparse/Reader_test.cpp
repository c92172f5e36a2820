// The source reader: merged text with file and line of every byte, tokens, defines, literals,
// blocks, separators, numbers, items; and the delivery of messages.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "application/winapp/descparse/NetlistParser.h"
#include "tests/application/winapp/descparse/DescTestSupport.h"

using namespace DescParse;
using desctest::Delivered;
using desctest::TakeCodes;
using desctest::ScratchFolder;

namespace {

class DescReaderTest : public desctest::MessageTest {
 protected:
  void TearDown() override {
    ClearSourceText();
    MessageTest::TearDown();
  }
};

// Renders a netlist compactly: I:name P:c S:"bytes" C:'c' _ for a separator, blocks bracketed.
std::string Dump(const Netlist& list) {
  std::string s;
  for (const NetlistNode& n : list) {
    if (!s.empty()) s += ' ';
    switch (n.kind) {
      case NetlistNodeKind::Identifier: s += "I:" + n.text; break;
      case NetlistNodeKind::Punct: s += std::string("P:") + static_cast<char>(n.byte); break;
      case NetlistNodeKind::String: s += "S:\"" + n.text + "\""; break;
      case NetlistNodeKind::Char: s += std::string("C:") + static_cast<char>(n.byte); break;
      case NetlistNodeKind::Separator: s += "_"; break;
      case NetlistNodeKind::Block: s += std::string(1, static_cast<char>(n.byte)) + Dump(n.children) + "}"; break;
    }
  }
  return s;
}

struct NetlistCase {
  const char* text;
  bool ok;
  std::string netlist;       // expected rendering (when ok)
  std::vector<int> codes;    // messages queued
};

TEST_F(DescReaderTest, TokenHalfTable) {
  const NetlistCase cases[] = {
      {"", true, "", {}},
      {"a/* x */b", true, "I:a I:b", {}},
      {"a /* x **/ b", true, "I:a I:b", {}},
      {"a // c\nb", true, "I:a I:b", {}},
      {"\"// no comment\"", true, "S:\"// no comment\"", {}},
      // A define after a line that ends in a line comment is not at a line start.
      {"x // c\n#define N 5\n$N", true, "I:x P:# I:define I:N I:5 P:$ I:N", {}},
      {"#define N 5\n$N", true, "I:5", {}},
      {"$M", true, "P:$ I:M", {}},
      {"$N\n#define N 5", true, "P:$ I:N", {}},
      {"#define N 5\n#define N 6\n$N", true, "I:5", {4}},
      {"#define A $B\n#define B 7\n$A", true, "P:$ I:B", {}},
      {"a $", true, "I:a P:$", {}},
      {"\"\\x4A\\q\\0z\"", true, std::string("S:\"Jq").append(1, '\0').append("z\""), {}},
      {"\"\\x4\"", false, "", {5, 1}},
      {"\"abc", false, "", {1}},
      {"\"ab\ncd", false, "", {1}},
      {"\"ab\\\ncd\"", false, "", {3, 1}},
      {"'ab'", false, "", {2, 2}},
      {"'\\n'", false, "", {2, 2}},
      {"'a'", true, "C:a", {}},
      {"(a]", false, "", {6}},
      {"(a", false, "", {7}},
      {")", false, "", {6}},
      {"( a b )", true, "(I:a I:b}", {}},
      {"> =", true, "P:> _ P:=", {}},
      {">=", true, "P:> P:=", {}},
      {"a b", true, "I:a I:b", {}},
      {"a + b", true, "I:a P:+ I:b", {}},
      {"1 2+", true, "I:1 I:2 P:+", {}},
      {"{ a ; }", true, "{I:a P:;}", {}},
      {"#include \"x.zuz\"\nnext", true, "I:next", {}},
      {"  #include \"x.zuz\"\nnext", true, "I:next", {}},
      // A UTF-8 text inside a literal is copied whole.
      {"\"\xE3\x81\x82\"", true, "S:\"\xE3\x81\x82\"", {}},
  };
  for (const NetlistCase& c : cases) {
    SCOPED_TRACE(c.text);
    Netlist list;
    EXPECT_EQ(ParseTextToNetlist(c.text, list), c.ok);
    if (c.ok) {
      EXPECT_EQ(Dump(list), c.netlist);
    }
    EXPECT_EQ(TakeCodes(), c.codes);
  }
}

TEST_F(DescReaderTest, LiteralSpansAndNulEndsTokenising) {
  SourceTokenList tokens;
  EXPECT_FALSE(TokenizeText("x \"\\x4\"", tokens));
  auto m = TakeDescriptionMessages();
  ASSERT_GE(m.size(), 1u);
  EXPECT_EQ(m[0].code, 5);
  EXPECT_EQ(m[0].start, 2);
  EXPECT_EQ(m[0].end, 5);  // just after the 'x'

  // A line end that ends an open literal gives no Newline token of its own.
  EXPECT_FALSE(TokenizeText("\"ab\ncd", tokens));
  TakeCodes();
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].text, "cd");

  const char text[] = "a b\0 \"unterminated";
  EXPECT_TRUE(TokenizeText(text, tokens));
  EXPECT_TRUE(TakeCodes().empty());
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[2].text, "b");
}

TEST_F(DescReaderTest, ReadNumberAndItems) {
  Netlist list;
  ASSERT_TRUE(ParseTextToNetlist("-0x10 12a 0x -7 42", list));
  NetlistCursor c(list);
  int32_t v = 0;
  ASSERT_TRUE(c.ReadNumber(&v));
  EXPECT_EQ(v, -16);
  const size_t before = c.Position();
  EXPECT_FALSE(c.ReadNumber(&v));  // 12a
  EXPECT_EQ(c.Position(), before);
  c.Advance();
  EXPECT_FALSE(c.ReadNumber(&v));  // 0x alone
  c.Advance();
  ASSERT_TRUE(c.ReadNumber(&v));
  EXPECT_EQ(v, -7);
  ASSERT_TRUE(c.ReadNumber(&v));
  EXPECT_EQ(v, 42);
  EXPECT_TRUE(c.AtEnd());

  Netlist items;
  ASSERT_TRUE(ParseTextToNetlist("a b ; ; c { d } e : f", items));
  NetlistCursor ic(items);
  NetlistCursor item;
  uint8_t ending = 0;
  ASSERT_TRUE(ic.ReadItem(&item, &ending, ";:"));
  EXPECT_EQ(RenderNetlistText(item, NetlistCursor(items, item.EndPosition(), item.EndPosition())), "ab");
  EXPECT_EQ(ending, ';');
  EXPECT_FALSE(ic.ReadItem(&item, &ending, ";:"));  // the empty item between two ';'
  ASSERT_TRUE(ic.ReadItem(&item, &ending, ";:"));
  EXPECT_EQ(ending, '{');  // a braced block ends the item
  ASSERT_TRUE(ic.ReadItem(&item, &ending, ";:"));
  EXPECT_EQ(ending, ':');
  ASSERT_TRUE(ic.ReadItem(&item, &ending, ";:"));
  EXPECT_FALSE(ic.ReadItem(&item, &ending, ";:"));
}

TEST_F(DescReaderTest, MergedTextMapsEveryByteToFileAndLine) {
  ScratchFolder dir("merge");
  dir.Write("a.zuz", "A1\n#include \"b.zuz\"\nA3\n");
  dir.Write("b.zuz", "B1\r\n#include \"c.zuz\"\rB3");  // CR LF, CR, and no line end at the end
  dir.Write("c.zuz", "C1\n");
  ASSERT_TRUE(LoadSourceText(dir.Path(), "a.zuz"));
  const std::string text = GetSourceText();
  EXPECT_EQ(text, "A1\n#include \"b.zuz\"\nB1\r\n#include \"c.zuz\"\rC1\nB3A3\n");
  BuildLineIndex();
  struct Expect {
    const char* marker;
    const char* file;
    int line;
  };
  const Expect expects[] = {{"A1", "a.zuz", 0}, {"#include \"b", "a.zuz", 1}, {"B1", "b.zuz", 0},
                            {"#include \"c", "b.zuz", 1}, {"C1", "c.zuz", 0}, {"B3", "b.zuz", 2},
                            {"A3", "a.zuz", 2}};
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.marker);
    const size_t at = text.find(e.marker);
    ASSERT_NE(at, std::string::npos);
    for (size_t i = 0; i < std::strlen(e.marker); ++i) {
      SourceLine line;
      ASSERT_TRUE(FindSourceLine(static_cast<int32_t>(at + i), &line));
      EXPECT_EQ(line.fileName, e.file);
      EXPECT_EQ(line.lineNumber, e.line);
    }
  }
  EXPECT_TRUE(TakeCodes().empty());
}

TEST_F(DescReaderTest, IncludeFailures) {
  ScratchFolder dir("inc");
  // Names stay inside the folder: existing files reached by ".." or an absolute path are refused.
  std::filesystem::create_directories(dir.Path() + "/folder");
  std::ofstream(std::filesystem::path(dir.Path()).parent_path() / "outside.zuz") << "outside\n";
  dir.Write("inside.zuz", "inside\n");
  const std::string root = "x\n#include \"missing.zuz\"\n#include \"../outside.zuz\"\n#include \"" + dir.Path() +
                           "/inside.zuz\"\n#include \"folder\"\ny\n";
  dir.Write("root.zuz", root);
  EXPECT_FALSE(LoadSourceText(dir.Path(), "root.zuz"));
  auto m = TakeDescriptionMessages();
  ASSERT_EQ(m.size(), 4u);
  for (const auto& msg : m) EXPECT_EQ(msg.code, 0xFFFF);
  EXPECT_EQ(m[0].text, "An include file 'missing.zuz' cannot be loaded correctly.\n");
  EXPECT_EQ(m[0].start, 2);
  EXPECT_EQ(std::string(GetSourceText()), root);  // nothing inserted, the rest of the file still read

  // An include cycle ends at the include line that closes it, with one message there (and one at
  // each include line that led to it), however the name is written.
  ScratchFolder loop("loop");
  loop.Write("self.zuz", "#include \"self.zuz\"\n");
  loop.Write("a.zuz", "a\n#include \"b.zuz\"\n");
  loop.Write("b.zuz", "b\n#include \"./a.zuz\"\n");
  struct Cycle {
    const char* root;
    std::vector<std::string> texts;
  };
  for (const Cycle& c : {Cycle{"self.zuz", {"An include file 'self.zuz' cannot be loaded correctly.\n"}},
                         Cycle{"a.zuz",
                               {"An include file './a.zuz' cannot be loaded correctly.\n",
                                "An include file 'b.zuz' cannot be loaded correctly.\n"}}}) {
    SCOPED_TRACE(c.root);
    EXPECT_FALSE(LoadSourceText(loop.Path(), c.root));
    std::vector<std::string> texts;
    for (const auto& msg : TakeDescriptionMessages()) texts.push_back(msg.text);
    EXPECT_EQ(texts, c.texts);
  }
  // A chain of different files as deep as the nesting allows is no cycle: it is read.
  ScratchFolder chain("chain");
  for (int i = 0; i <= kMaxIncludeDepth; ++i) {
    chain.Write("f" + std::to_string(i) + ".zuz",
                i < kMaxIncludeDepth ? "#include \"f" + std::to_string(i + 1) + ".zuz\"\n" : "end\n");
  }
  EXPECT_TRUE(LoadSourceText(chain.Path(), "f0.zuz"));
  EXPECT_TRUE(TakeCodes().empty());

  // Bytes after a NUL are not looked at for include lines.
  ScratchFolder nul("nul");
  nul.Write("root.zuz", std::string("a\n", 2) + std::string(1, '\0') + "\n#include \"missing.zuz\"\n");
  EXPECT_TRUE(LoadSourceText(nul.Path(), "root.zuz"));
  EXPECT_TRUE(TakeCodes().empty());

  // A NUL in an earlier file leaves the lines of the files after it where they are: a later
  // include failure shows its own line, with the carets under it.
  nul.Write("first.zuz", std::string("x\n", 2) + std::string(1, '\0') + std::string(5000, ' ') + "\nlast\n");
  nul.Write("main.zuz", "#include \"first.zuz\"\nok\n#include \"gone.zuz\"\n");
  EXPECT_FALSE(LoadSourceText(nul.Path(), "main.zuz"));
  FlushDescriptionMessages();
  ASSERT_EQ(Delivered().size(), 3u);
  EXPECT_EQ(Delivered()[1], "\nmain.zuz(     3) : #include \"gone.zuz\"\n");
  EXPECT_EQ(Delivered()[2], std::string(19, ' ') + std::string(19, '^') + "\n");
}

TEST_F(DescReaderTest, MessageExcerptWithCarets) {
  ScratchFolder dir("excerpt");
  dir.Write("root.zuz", "ok\n\tx = \"open\n");
  ASSERT_TRUE(LoadSourceText(dir.Path(), "root.zuz"));
  SourceTokenList tokens;
  EXPECT_FALSE(TokenizeText(GetSourceText(), tokens));
  FlushDescriptionMessages();
  ASSERT_EQ(Delivered().size(), 3u);
  EXPECT_EQ(Delivered()[0], "Literal must be closed by two double-quotation within a line");
  EXPECT_EQ(Delivered()[1], "\nroot.zuz(     2) : \tx = \"open\n");
  // Indentation: prefix and line up to the quote, a tab under the tab; one caret per byte.
  EXPECT_EQ(Delivered()[2], std::string(19, ' ') + "\t" + "    " + "^^^^^\n");

  // A line longer than 250 bytes is cut there, but never inside a character: the cut that would
  // fall inside a UTF-8 character goes before it.
  struct Cut {
    size_t asciiBefore;  // ASCII bytes before a three-byte character
    size_t shown;        // bytes of the line shown
  };
  for (const Cut& c : {Cut{247, 250}, Cut{248, 248}, Cut{249, 249}, Cut{250, 250}}) {
    SCOPED_TRACE(c.asciiBefore);
    Delivered().clear();
    const std::string line = "\"" + std::string(c.asciiBefore - 1, 'a') + "\xE3\x81\x82 tail";
    dir.Write("root.zuz", line + "\n");
    ClearSourceText();
    ASSERT_TRUE(LoadSourceText(dir.Path(), "root.zuz"));
    EXPECT_FALSE(TokenizeText(GetSourceText(), tokens));
    FlushDescriptionMessages();
    ASSERT_EQ(Delivered().size(), 3u);
    EXPECT_EQ(Delivered()[1], "\nroot.zuz(     1) : " + line.substr(0, c.shown) + "\n");
  }

  // The carets stand in screen columns, not bytes: a CJK character (three bytes) is two columns
  // wide and gets an ideographic space (U+3000, drawn as wide as the character) in the indentation
  // and two carets in the span; a half-width katakana (three bytes) is one column; a tab stays a
  // tab, also after such text.
  const std::string W = "\xE3\x80\x80";
  struct Columns {
    const char* file;
    const char* line;
    const char* span;    // the span: the first occurrence of this text on the line
    std::string carets;  // the caret line after the indentation of the prefix
  };
  const Columns columns[] = {
      {"root.zuz", "list (ZZL) { \"日本語\" 'ab' ; }", "'", std::string(14, ' ') + W + W + W + "  ^\n"},
      {"root.zuz", "list (ZZL) { \"日本語\" 'ab' ; }", "日本語", std::string(14, ' ') + "^^^^^^\n"},
      {"root.zuz", "\t日本\tx", "x", "\t" + W + W + "\t^\n"},
      {"root.zuz", "\"ｱｲ\" y", "y", "     ^\n"},
      {"root.zuz", "é x", "x", "  ^\n"},
  };
  for (const Columns& c : columns) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.line + " @ " + c.span);
    Delivered().clear();
    ScratchFolder folder("columns");
    folder.Write(c.file, std::string(c.line) + "\n");
    ClearSourceText();
    ASSERT_TRUE(LoadSourceText(folder.Path(), c.file));
    const std::string text = GetSourceText();
    const int32_t at = static_cast<int32_t>(text.find(c.span));
    QueueDescriptionMessage(4, at, at + static_cast<int32_t>(std::strlen(c.span)));
    FlushDescriptionMessages();
    ASSERT_EQ(Delivered().size(), 3u);
    EXPECT_EQ(Delivered()[1], "\n" + std::string(c.file) + "(     1) : " + c.line + "\n");
    EXPECT_EQ(Delivered()[2], std::string(19, ' ') + c.carets);
  }

  // A file name of two CJK characters: the indentation of the prefix has their two wide blanks.
  Delivered().clear();
  ScratchFolder wideName("columns");
  wideName.Write("日本.zuz", "#define N 6\n");
  ClearSourceText();
  ASSERT_TRUE(LoadSourceText(wideName.Path(), "日本.zuz"));
  const int32_t n = static_cast<int32_t>(std::string(GetSourceText()).find('N'));
  QueueDescriptionMessage(4, n, n + 1);
  FlushDescriptionMessages();
  ASSERT_EQ(Delivered().size(), 3u);
  EXPECT_EQ(Delivered()[2], W + W + std::string(15 + 8, ' ') + "^\n");
}

TEST_F(DescReaderTest, MessagesBudgetSpansAndTexts) {
  ScratchFolder dir("msg");
  dir.Write("root.zuz", "abc\ndef\n");
  ASSERT_TRUE(LoadSourceText(dir.Path(), "root.zuz"));

  // A span starting at the last byte of a line gets exactly one caret.
  QueueDescriptionMessage(4, 2, 6);
  // Without a position, a parse error delivers its text and no excerpt.
  ReportParseError(2112, "Strings '%s' duplicated\n", "T");
  // (10, 5) is stored as (5, 10).
  QueueDescriptionMessage(0, 10, 5);
  auto m = TakeDescriptionMessages();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[1].code, 12112);
  EXPECT_EQ(m[1].text, "Strings 'T' duplicated\n\n");
  EXPECT_EQ(m[2].start, 5);
  EXPECT_EQ(m[2].end, 10);

  QueueDescriptionMessage(4, 2, 6);
  ReportParseError(2112, "only text");
  FlushDescriptionMessages();
  ASSERT_EQ(Delivered().size(), 4u);
  EXPECT_EQ(Delivered()[0], "Duplicate macro");
  EXPECT_EQ(Delivered()[1], "\nroot.zuz(     1) : abc\n");
  EXPECT_EQ(Delivered()[2], std::string(21, ' ') + "^\n");
  EXPECT_EQ(Delivered()[3], "only text\n");

  // The budget: 250 messages, the rest dropped; a new load starts with a full budget.
  ResetMessageBudget();
  for (int i = 0; i < 300; ++i) QueueDescriptionMessage(0, -1, -1);
  EXPECT_EQ(TakeDescriptionMessages().size(), 250u);
  QueueDescriptionMessage(0, -1, -1);
  EXPECT_TRUE(TakeDescriptionMessages().empty());
  ResetMessageBudget();
  QueueDescriptionMessage(0, -1, -1);
  EXPECT_EQ(TakeDescriptionMessages().size(), 1u);

  // Without a callback the queue is emptied and nothing is delivered.
  Delivered().clear();
  SetMessageCallback(nullptr);
  QueueDescriptionMessage(1, 0, 1);
  FlushDescriptionMessages();
  EXPECT_TRUE(Delivered().empty());
  EXPECT_TRUE(TakeDescriptionMessages().empty());
}

TEST_F(DescReaderTest, FlushReadsTheRememberedSourceAgain) {
  ScratchFolder dir("reload");
  dir.Write("root.zuz", "line one\nline two\n");
  ASSERT_TRUE(LoadSourceText(dir.Path(), "root.zuz"));
  ClearSourceText();
  QueueDescriptionMessage(2, 9, 10);
  FlushDescriptionMessages();
  ASSERT_EQ(Delivered().size(), 3u);
  EXPECT_EQ(Delivered()[1], "\nroot.zuz(     2) : line two\n");
}

TEST_F(DescReaderTest, ConcurrentFlushesAreSerialised) {
  ScratchFolder dir("threads");
  dir.Write("root.zuz", "alpha\nbeta\n");
  ASSERT_TRUE(LoadSourceText(dir.Path(), "root.zuz"));
  ClearSourceText();  // every flush has to read the source again first
  // The callback appends to one vector without a lock of its own: deliveries must not overlap.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 50; ++i) {
        QueueDescriptionMessage(2, 6, 7);
        FlushDescriptionMessages();
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(Delivered().size(), 200u * 3);
  for (size_t i = 0; i < Delivered().size(); i += 3) {
    EXPECT_EQ(Delivered()[i], "Char constant is not closed with single-quotation");
    EXPECT_EQ(Delivered()[i + 1], "\nroot.zuz(     2) : beta\n");
  }
}

}  // namespace
