/*
 * Parses small XML texts, changes them through node handles and compares the saved text byte for
 * byte, so order, escaping and empty-element form are all part of what is checked. Nodes are
 * handles into a shared tree: an edit through one shows up in the document's next save, provided
 * the node is attached. The last two tests cover the conversions between numbers and text, which
 * must give the same result under any locale.
 */
#include "platform/xml/dom.h"

#include <gtest/gtest.h>

#include <clocale>

#include "platform/xml/number_text.h"

namespace xml = pelmor::xml;

namespace {

// Reduces a child list to comparable strings; text and comments both become "#other", so only
// their positions can be checked.
std::vector<std::string> Names(const std::vector<xml::Node>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.Type() == xml::NodeType::Element ? n.Name() : "#other");
  return out;
}

TEST(XmlDom, TextIsTrimmedCharacterDataOfDescendants) {
  xml::Document d = xml::Document::FromString("<a>  12 <b>x</b>\n<!--c--> y\t</a>");
  xml::Node a = d.DocumentElement();
  // The pieces "  12 ", "x", a line break and " y" plus a tab are joined. The ends are trimmed,
  // the inner line break and space come out as one space, and the comment adds nothing.
  EXPECT_EQ(a.Text(), "12 x y");
  // Setting the text replaces the whole content.
  ASSERT_TRUE(a.SetText("7"));
  EXPECT_EQ(d.SaveToString(), "<a>7</a>");
  ASSERT_TRUE(a.SetText(""));
  EXPECT_EQ(d.SaveToString(), "<a/>");
  EXPECT_EQ(a.Text(), "");
}

TEST(XmlDom, DeeplyNestedTextIsReadWithoutRecursion) {
  std::string text = "<r>";
  // With 200000 levels, a parser, reader or writer that called itself once per level could exhaust
  // the stack. The "y" after the deep branch shows that the walk also finds its way back up.
  for (int i = 0; i < 200000; ++i) text += "<a>";
  text += "x";
  for (int i = 0; i < 200000; ++i) text += "</a>";
  text += "<b>y</b></r>";
  xml::ParseResult r;
  xml::Document d = xml::Document::FromString(text, &r);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(d.DocumentElement().Text(), "xy");
  EXPECT_EQ(d.SaveToString(), text);
}

TEST(XmlDom, ChildrenInDocumentOrderIncludingCommentsAndText) {
  xml::Document d = xml::Document::FromString("<r><b/>t<!--c--><a/></r>");
  EXPECT_EQ(Names(d.DocumentElement().Children()), (std::vector<std::string>{"b", "#other", "#other", "a"}));
  EXPECT_EQ(d.SaveToString(), "<r><b/>t<!--c--><a/></r>");
}

TEST(XmlDom, AttributesKeepOrderAndAreReplacedInPlace) {
  xml::Document d = xml::Document::FromString("<r x=\"1\" name=\"a&amp;b\" y=\"2\"/>");
  xml::Node r = d.DocumentElement();
  EXPECT_EQ(r.Attribute("name").value_or("?"), "a&b");
  EXPECT_FALSE(r.Attribute("Name"));
  ASSERT_TRUE(r.SetAttribute("name", "<c>"));
  ASSERT_TRUE(r.SetAttribute("z", ""));
  // The replaced attribute keeps its second place and the new one goes last. In the value only "<"
  // is escaped; ">" is written as it is.
  EXPECT_EQ(d.SaveToString(), "<r x=\"1\" name=\"&lt;c>\" y=\"2\" z=\"\"/>");
}

TEST(XmlDom, DetachedNodesAreNotSavedUntilAppended) {
  xml::Document d = xml::Document::FromString("<r/>");
  xml::Node r = d.DocumentElement();
  xml::Node e = d.CreateElement("Setting");
  ASSERT_TRUE(e);
  ASSERT_TRUE(e.SetAttribute("name", ""));
  xml::Node child = e.CreateElement("X");
  ASSERT_TRUE(e.AppendChild(child));
  ASSERT_TRUE(child.SetText("1"));
  EXPECT_FALSE(e.IsAttached());
  EXPECT_FALSE(e.Parent());
  EXPECT_EQ(d.SaveToString(), "<r/>");
  EXPECT_EQ(Names(d.Root().Children()), (std::vector<std::string>{"r"}));

  ASSERT_TRUE(r.AppendChild(e));
  EXPECT_TRUE(e.IsAttached());
  EXPECT_EQ(d.SaveToString(), "<r><Setting name=\"\"><X>1</X></Setting></r>");

  // Removing detaches again; the node stays usable and can come back.
  ASSERT_TRUE(r.RemoveChild(e));
  EXPECT_EQ(d.SaveToString(), "<r/>");
  // The handle to the inner element stays valid while its parent is detached, and the edit made
  // now appears once the parent is appended again.
  ASSERT_TRUE(child.SetText("2"));
  ASSERT_TRUE(r.AppendChild(e));
  EXPECT_EQ(d.SaveToString(), "<r><Setting name=\"\"><X>2</X></Setting></r>");
}

TEST(XmlDom, AppendRefusesCyclesAndOtherDocuments) {
  xml::Document d = xml::Document::FromString("<r><a/></r>");
  xml::Node r = d.DocumentElement();
  xml::Node a = r.Children()[0];
  // r is the parent of a, so accepting this would close a loop and cut both off from the document.
  EXPECT_FALSE(a.AppendChild(r));
  EXPECT_FALSE(a.AppendChild(a));
  xml::Document other;
  EXPECT_FALSE(r.AppendChild(other.CreateElement("x")));
  EXPECT_EQ(d.SaveToString(), "<r><a/></r>");
}

TEST(XmlDom, OtherEncodingsAreReadAndSavedAsUtf8) {
  // "Tr\u00E4ger" in Latin-1, declared as such.
  xml::Document latin = xml::Document::FromString("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>Tr\xE4ger</r>");
  // The single byte E4 becomes the pair C3 A4, and the declaration is rewritten to name the
  // encoding actually saved.
  EXPECT_EQ(latin.SaveToString(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>Tr\xC3\xA4ger</r>");
  // UTF-16 with a byte-order mark.
  const std::u16string u16 = u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<r a=\"\u00E4\">x</r>";
  // The parser takes bytes, so the length is code units times two. The byte order is the machine's
  // own, and the mark at the front tells the parser which one that is.
  xml::Document wide = xml::Document::FromString(
      std::string_view(reinterpret_cast<const char*>(u16.data()), u16.size() * sizeof(char16_t)));
  EXPECT_EQ(wide.SaveToString(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r a=\"\xC3\xA4\">x</r>");
}

TEST(XmlDom, FailedParseGivesAnEmptyDocument) {
  // In "<a/><" the root element is already complete when the error comes; even then no partial
  // tree may remain.
  for (const char* text : {"<a><b></a>", "<a>", "not xml", "<a/><", ""}) {
    xml::ParseResult r;
    xml::Document d = xml::Document::FromString(text, &r);
    EXPECT_FALSE(r.ok) << text;
    EXPECT_FALSE(r.error.empty()) << text;
    EXPECT_TRUE(d.Root().Children().empty()) << text;
    EXPECT_EQ(d.SaveToString(), "") << text;
  }
  // A file that cannot be opened or read: a missing one, and a folder in its place.
  for (const char* path : {"/nonexistent/folder/file.qrx", "/"}) {
    xml::ParseResult r;
    xml::Document d = xml::Document::FromFile(path, &r);
    EXPECT_FALSE(r.ok) << path;
    EXPECT_FALSE(r.error.empty()) << path;
    EXPECT_EQ(d.SaveToString(), "") << path;
  }
}

TEST(XmlDom, DocumentOutlivesItsHandle) {
  // Declared outside the inner block so that it survives the Document object; the node alone must
  // keep the whole tree alive, not just its own element.
  xml::Node kept;
  {
    xml::Document d = xml::Document::FromString("<r><a>5</a></r>");
    kept = d.DocumentElement().Children()[0];
  }
  EXPECT_EQ(kept.Text(), "5");
  EXPECT_TRUE(kept.SetText("6"));
  EXPECT_EQ(kept.OwnerDocument().SaveToString(), "<r><a>6</a></r>");
}

TEST(XmlNumberText, FormsDoNotDependOnTheLocale) {
  // Decimal commas of a user's locale must not leak into the file.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale on this machine";
  EXPECT_EQ(xml::FormatDouble(0.1), "0.100000");
  EXPECT_EQ(xml::FormatDouble(-100.5), "-100.500000");
  EXPECT_EQ(xml::ParseDouble("0.5").value_or(-1), 0.5);
  EXPECT_FALSE(xml::ParseDouble("0,5"));
  // The locale belongs to the whole process, so it is set back for the tests that follow.
  std::setlocale(LC_NUMERIC, "C");
}

TEST(XmlNumberText, ScanAndParseForms) {
  // The Scan functions skip leading blanks and stop at the first character that is not a digit,
  // but need at least one digit to give a value.
  EXPECT_EQ(xml::ScanInt("  -12x").value_or(0), -12);
  EXPECT_FALSE(xml::ScanInt("x1"));
  EXPECT_FALSE(xml::ScanInt("-"));
  EXPECT_EQ(xml::ScanUnsigned("-1").value_or(0), 0xFFFFFFFFu);
  EXPECT_EQ(xml::ScanInt("4294967297").value_or(0), 1);  // low 32 bits
  EXPECT_EQ(xml::ParseUInt64("18446744073709551615").value_or(0), UINT64_MAX);
  // One more than the largest 64-bit value is refused, whereas ScanInt above wraps 2^32 + 1 to 1.
  EXPECT_FALSE(xml::ParseUInt64("18446744073709551616"));
  EXPECT_FALSE(xml::ParseUInt64(""));
  EXPECT_FALSE(xml::ParseUInt64("+"));
  EXPECT_EQ(xml::ParseKeyNumber(" 42abc"), 42u);
  EXPECT_EQ(xml::ParseKeyNumber(""), 0u);
  std::uint8_t b[3];
  // Bytes without a complete pair of digits take the fill value 0xEE: "a1" gives the first byte,
  // and the lone "F" gives none.
  xml::ScanHexBytes("a1F", b, 3, 0xEE);
  EXPECT_EQ(b[0], 0xA1);
  EXPECT_EQ(b[1], 0xEE);  // a single last character is ignored
  EXPECT_EQ(b[2], 0xEE);
  const std::uint8_t bytes[] = {0xFF, 0x00, 0x1A};
  EXPECT_EQ(xml::FormatHexBytes(bytes, 3), "FF001A");
}

}  // namespace
