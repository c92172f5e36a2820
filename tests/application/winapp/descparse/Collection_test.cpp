// The loader, root sections, strings, lists, the vendor list, the registries of definitions,
// keyword lookup, and the catalogue check.
#include <gtest/gtest.h>

#include "application/winapp/descparse/Catalog.h"
#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/Keyword.h"
#include "application/winapp/descparse/Lists.h"
#include "application/winapp/descparse/Variables.h"
#include "application/winapp/foundation/Base64.h"
#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/foundation/SignedKeyValueFile.h"
#include "host/res/HostModule.h"
#include "platform/ui/resources.h"
#include "tests/application/winapp/descparse/DescTestSupport.h"

using namespace DescParse;
using desctest::Delivered;
using desctest::TakeCodes;
using desctest::ScratchFolder;
using desctest::WriteCatalog;

namespace {

class DescLoaderTest : public desctest::MessageTest {
 protected:
  void TearDown() override {
    ReleaseDescription();
    MessageTest::TearDown();
  }

  // Writes the root file (and more files), a catalogue, and loads.
  bool Load(ScratchFolder& dir, const std::string& root, uint16_t column = kLanguageDefault) {
    dir.Write("parser.zuz", root);
    WriteCatalog(dir);
    return LoadDescription(dir.Path(), column, "parser.zuz");
  }

  // Parses root sections of a text into a fresh collection; messages are kept queued.
  ComPtr<IParseCollection> Parse(const char* text, bool expectOk, uint16_t column = kLanguageDefault) {
    SetLanguageColumn(column);
    ComPtr<IParseCollection> c = CreateParseCollection();
    EXPECT_EQ(ParseRootSections(text, c.Get()), expectOk) << text;
    return c;
  }

  static std::string Text(IListBlock* list, uint32_t value) {
    std::string s;
    list->GetText(&s, value);
    return s;
  }
  static std::string StringText(IParseCollection* c, const char* id) {
    ComPtr<IStrings> strings;
    ComPtr<IStringItem> item;
    if (!c->GetStrings(&strings) || !strings->FindStringItem(id, &item)) return "<none>";
    return item->GetText();
  }
  static ComPtr<IListBlock> List(IParseCollection* c, const char* name) {
    ComPtr<IListBlock> list;
    c->FindList(name, &list);
    return list;
  }
};

TEST(Keyword, FindLineInText) {
  struct Case {
    const char* text;
    const char* line;
    bool found;
    int longest;  // -1: left as it was
  } cases[] = {
      {"abc\nab\nx", "abc", true, -1},
      {"ab\nabc", "abc", true, -1},     // the last line needs no LF
      {"abcd\nab\n", "abc", false, 3},  // "abcd" begins with the searched line, "ab" ends first
      {"ab", "abc", false, 0},           // a shorter last line without LF does not count
      {"ab\n", "abc", false, 2},         // with its LF it does
      {"xabc\n", "abc", false, 0},
      {"", "abc", false, 0},
      {"a\n\nb", "", true, -1},          // an empty line in the middle
      {"abc\n", "", false, 0},           // a closing LF is no empty line after it
      {"", "", false, 0},                // an empty text has no line
      {"\n", "a", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.line);
    int longest = -1;
    EXPECT_EQ(FindLineInText(c.text, c.line, &longest), c.found);
    EXPECT_EQ(longest, c.longest);
    EXPECT_EQ(FindLineInText(c.text, c.line, nullptr), c.found);  // the length is optional
  }
}

TEST_F(DescLoaderTest, KeywordLookupWithAbbreviations) {
  const KeywordEntry sections[] = {{"table", 0},  {"sub", 1},     {"list", 2}, {"list_map", 3}, {"vendor_list", 4},
                                   {"strings", 5}, {"word", 6},   {"struct", 7}, {"class", 8},  {"vendor", 9}};
  struct Case {
    const char* word;
    int index;
  };
  const Case cases[] = {{"table", 0}, {"tab", 0},   {"t", 0},      {"st", 5},      {"stru", 7}, {"v", 4},
                        {"vendor", 9}, {"tables", -1}, {"list", 2}, {"list_", 3}, {"x", -1},   {"", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(LookupKeyword(sections, 10, c.word, true, nullptr), c.index);
  }
  // Several written forms separated by LF, and groups.
  const KeywordEntry forms[] = {{"host2device\nh2d", 0}, {"device2host\nd2h", 1}, {"+group", 2}, {"inner", 3},
                                {"-", 4},                {"after", 5}};
  EXPECT_EQ(LookupKeyword(forms, 6, "d2h", true, nullptr), 1);
  EXPECT_EQ(LookupKeyword(forms, 6, "h2", true, nullptr), 0);
  EXPECT_EQ(LookupKeyword(forms, 6, "device2hostX", true, nullptr), 1);  // a form followed by LF begins the word
  EXPECT_EQ(LookupKeyword(forms, 6, "d2hX", true, nullptr), -1);  // the last form never does
  EXPECT_EQ(LookupKeyword(forms, 6, "inner", true, nullptr), -1);  // inside a group
  EXPECT_EQ(LookupKeyword(forms, 6, "after", true, nullptr), 5);
  EXPECT_EQ(LookupKeyword(forms, 6, "group", false, nullptr), 2);

  // The macro table: an abbreviation selects the first macro that begins with it.
  KeywordEntry macros[kMacroCount];
  for (int i = 0; i < kMacroCount; ++i) macros[i] = {kMacroNames[i], i};
  EXPECT_STREQ(kMacroNames[LookupKeyword(macros, kMacroCount, "tr", true, nullptr)], "trace");
  EXPECT_STREQ(kMacroNames[LookupKeyword(macros, kMacroCount, "t", true, nullptr)], "targets");
  EXPECT_STREQ(kMacroNames[LookupKeyword(macros, kMacroCount, "b", true, nullptr)], "bitmap");
  EXPECT_STREQ(kMacroNames[LookupKeyword(macros, kMacroCount, "bit", true, nullptr)], "bit");
  EXPECT_STREQ(kMacroNames[LookupKeyword(macros, kMacroCount, "list", true, nullptr)], "list");
  EXPECT_EQ(LookupKeyword(macros, kMacroCount, "class_string", true, nullptr), -1);
}

TEST_F(DescLoaderTest, RootSectionsDispatch) {
  SetSystemNumber(kSysSpeed, 9);
  Parse("", true);
  EXPECT_TRUE(TakeCodes().empty());
  EXPECT_EQ(GetSystemNumber(kSysSpeed), 1u);  // set when the sections are read

  // A stray ';' stops the walk.
  auto c = Parse("strings (S) { A \"a\"; } ; strings (S) { B \"b\"; }", false);
  auto m = TakeDescriptionMessages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].code, 12112);
  EXPECT_EQ(m[0].text, "Invalid root element. ';'.\n");
  EXPECT_EQ(StringText(c.Get(), "B"), "<none>");

  // A misspelt keyword fails the load but the sections after it are still read.
  c = Parse("lists (L) { \"x\"; } st (S) { B \"b\"; }", false);
  m = TakeDescriptionMessages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].text, "Unknown section type 'lists'.\n");
  EXPECT_EQ(StringText(c.Get(), "B"), "b");
}

TEST_F(DescLoaderTest, StringsSections) {
  const char* text = "strings (A) { T \"en\", \"ja\"; ONE \"only\"; }";
  EXPECT_EQ(StringText(Parse(text, true, kLanguageJapanese).Get(), "T"), "ja");
  EXPECT_EQ(StringText(Parse(text, true, kLanguageDefault).Get(), "T"), "en");
  EXPECT_EQ(StringText(Parse(text, true, kLanguageJapanese).Get(), "ONE"), "only");
  EXPECT_TRUE(TakeCodes().empty());

  // Two sections that define one identifier.
  auto c = Parse("strings (A) { T \"1\"; } strings (B) { T \"2\"; }", false);
  auto m = TakeDescriptionMessages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].text, "Strings 'T' duplicated\n\n");
  EXPECT_EQ(StringText(c.Get(), "T"), "1");

  // Literals without a comma: the delimiter message, the first literal kept, the next items read.
  c = Parse("strings (A) { T \"en\" \"ja\"; U \"u\"; }", false, kLanguageJapanese);
  EXPECT_EQ(TakeCodes(), (std::vector<int>{12112}));
  EXPECT_EQ(StringText(c.Get(), "T"), "en");
  EXPECT_EQ(StringText(c.Get(), "U"), "u");

  // ';' written twice is reported at the empty item; the items after it are still read.
  c = Parse("strings (A) { T \"t\";; U \"u\"; }", false);
  m = TakeDescriptionMessages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].code, 12112);
  EXPECT_EQ(StringText(c.Get(), "U"), "u");

  // Other faults.
  Parse("strings (A) { \"x\"; }", false);
  EXPECT_EQ(TakeDescriptionMessages()[0].text, "Invalid string id.\n");
  Parse("strings (A) { T ; }", false);
  EXPECT_EQ(TakeDescriptionMessages()[0].text, "No literal specified.\n");
  Parse("strings (A) { T \"a\", ; }", false);
  EXPECT_EQ(TakeDescriptionMessages()[0].text, "No literal specified.\n");
  Parse("strings { T \"a\"; }", false);
  EXPECT_TRUE(TakeCodes().empty());
}

TEST_F(DescLoaderTest, ListsAndListMaps) {
  auto c = Parse(
      "strings (S) { NAMED \"named\"; BI \"english\", \"japanese\"; }"
      "list (TYPES) { \"Control\"; \"Isochronous\"; \"Bulk\"; \"Interrupt\" }"
      "list (MIXED) { $NAMED; \"en\", \"ja\"; $BI; }"
      "list (EMPTY) { }"
      "list_map (MAP) { 0 : \"Zero\"; 1 : \"One\"; 0xFF : \"Other\"; }"
      "list_map (DUP) { 1 : \"first\"; 1 : \"second\"; 2 : \"last\"; }"
      "list_map (ALT) { 5 : \"en\", \"ja\"; 6 : $BI; }",
      true, kLanguageJapanese);
  EXPECT_TRUE(TakeCodes().empty());
  auto types = List(c.Get(), "TYPES");
  ASSERT_TRUE(types);
  EXPECT_EQ(types->GetCount(), 4u);
  EXPECT_EQ(Text(types.Get(), 2), "Bulk");
  EXPECT_EQ(Text(types.Get(), 3), "Interrupt");
  EXPECT_EQ(Text(types.Get(), 4), "Interrupt");
  EXPECT_EQ(Text(types.Get(), 0xFFFFFFFF), "Interrupt");
  auto mixed = List(c.Get(), "MIXED");
  EXPECT_EQ(Text(mixed.Get(), 0), "named");
  EXPECT_EQ(Text(mixed.Get(), 1), "ja");
  EXPECT_EQ(Text(mixed.Get(), 2), "japanese");
  auto empty = List(c.Get(), "EMPTY");
  EXPECT_EQ(empty->GetCount(), 0u);
  EXPECT_EQ(Text(empty.Get(), 0), "");
  auto map = List(c.Get(), "MAP");
  EXPECT_EQ(Text(map.Get(), 1), "One");
  EXPECT_EQ(Text(map.Get(), 255), "Other");
  EXPECT_EQ(Text(map.Get(), 7), "Other");
  auto dup = List(c.Get(), "DUP");
  EXPECT_EQ(dup->GetCount(), 2u);
  EXPECT_EQ(Text(dup.Get(), 1), "second");
  EXPECT_EQ(Text(dup.Get(), 9), "last");
  auto alt = List(c.Get(), "ALT");
  EXPECT_EQ(Text(alt.Get(), 5), "ja");
  EXPECT_EQ(Text(alt.Get(), 6), "japanese");
  EXPECT_TRUE(TakeCodes().empty());

  // Faults.
  struct Case {
    const char* text;
    std::vector<int> codes;
  };
  const Case faults[] = {
      {"strings (S) { A \"a\"; } list (L) { $A }", {}},  // a '$' entry needs its ';'
      {"list (L) { $NOPE; }", {12112}},
      {"list (L) { 5; }", {12094}},
      {"list (L) { \"a\" , X ; }", {12112}},  // an unnamed string that runs into a name
      {"list_map (M) { x : \"a\"; }", {}},
      {"list_map (M) { 1 : 2; }", {12094}},
      {"list (A) { \"a\"; } list_map (A) { 1 : \"b\"; }", {12112}},
      {"list (A) { \"a\"; } vendor_list (A)", {12096}},
  };
  for (const Case& f : faults) {
    SCOPED_TRACE(f.text);
    Parse(f.text, false);
    EXPECT_EQ(TakeCodes(), f.codes);
  }
  ComPtr<IListBlock> none;
  EXPECT_FALSE(c->FindList("NOPE", &none));
  EXPECT_EQ(TakeDescriptionMessages()[0].text, "List 'NOPE' is not defined.\n");
}

TEST_F(DescLoaderTest, VendorListText) {
  struct Case {
    std::string text;
    bool ok;
    std::map<uint32_t, std::string> entries;
  };
  const Case cases[] = {
      {"1452|Apple|Inc\r\n", true, {{1452, "Apple|Inc"}}},
      {"1452|First\r\n1452|Second\r\n", true, {{1452, "First"}}},
      {"1|A\n2|B\r3|C\r\n4|D", true, {{1, "A"}, {2, "B"}, {3, "C"}, {4, "D"}}},
      {"# comment\r\n\r\n  7|Seven\r\n", true, {{7, "Seven"}}},
      {"", true, {}},
      {"0x5AC|Hex\r\n", false, {}},
      {"0|Zero\r\n", false, {}},
      {"no bar\r\n", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::map<uint32_t, std::string> entries;
    EXPECT_EQ(ParseVendorListText(c.text, &entries), c.ok);
    if (c.ok) {
      EXPECT_EQ(entries, c.entries);
    }
  }
}

TEST_F(DescLoaderTest, LoadDescriptionWithVendorList) {
  ScratchFolder dir("vendor");
  dir.Write("usb.if", "1452|Apple|Inc\r\n1452|Again\r\n4660|Last line\n");
  ASSERT_TRUE(Load(dir, "vendor_list (VENDORS)\n"));
  EXPECT_TRUE(IsDescriptionLoaded());
  ComPtr<IParseCollection> c = GetLoadedCollection();
  auto vendors = List(c.Get(), "VENDORS");
  ASSERT_TRUE(vendors);
  EXPECT_EQ(Text(vendors.Get(), 1452), "Apple|Inc");
  EXPECT_EQ(Text(vendors.Get(), 4660), "Last line");
  EXPECT_EQ(Text(vendors.Get(), 1), "[undefined]");

  // A failed second load leaves the first collection loaded and flushes its messages.
  dir.Write("usb.if", "0|bad\r\n");
  EXPECT_FALSE(Load(dir, "vendor_list (VENDORS)\n"));
  EXPECT_TRUE(IsDescriptionLoaded());
  EXPECT_EQ(GetLoadedCollection().Get(), c.Get());

  ReleaseDescription();
  EXPECT_FALSE(IsDescriptionLoaded());

  // Without "usb.if".
  ScratchFolder bare("bare");
  EXPECT_FALSE(Load(bare, "vendor_list (VENDORS)\n"));
  ASSERT_EQ(Delivered().size(), 3u);
  EXPECT_EQ(Delivered()[0], "Can't open vendor list file 'usb.if' or doesn't exist.\n");
  EXPECT_EQ(Delivered()[1], "\nparser.zuz(     1) : vendor_list (VENDORS)\n");
}

TEST_F(DescLoaderTest, LoadFlushesMessagesWithIncludedFileLines) {
  ScratchFolder dir("flush");
  dir.Write("strings.zuz", "strings (S) {\n  A \"a\";\n  A \"again\";\n}\n");
  ASSERT_FALSE(Load(dir, "// root\n#include \"strings.zuz\"\nlist (L) { \"x\"; }\n"));
  ASSERT_EQ(Delivered().size(), 3u);
  EXPECT_EQ(Delivered()[0], "Strings 'A' duplicated\n\n");
  EXPECT_EQ(Delivered()[1], "\nstrings.zuz(     3) :   A \"again\";\n");
  EXPECT_FALSE(IsDescriptionLoaded());
  EXPECT_EQ(GetSourceText() ? std::string(GetSourceText()) : std::string(), "");  // cleared after loading

  // An empty root file loads, and gives an empty collection.
  Delivered().clear();
  ASSERT_TRUE(Load(dir, ""));
  EXPECT_TRUE(Delivered().empty());
  EXPECT_EQ(GetLanguageColumn(), kLanguageDefault);
}

// An error on a line deep inside a block (a table's body, a conditional block in it) of an
// included file is shown with that line: line 22 of the file, not the line where the block or
// the table begins (the table's own message that follows names the table's line).
TEST_F(DescLoaderTest, ErrorInsideABlockShowsItsOwnLine) {
  struct Case {
    const char* name;
    const char* opening;  // lines 7.. up to the error line
    const char* error;    // line 22
    const char* closing;
    const char* message;
  } cases[] = {
      {"table body", "", "    zz : \"b\" : \"%u\" : ;\n", "}\n", "Undefined variable 'zz' is referred.\n"},
      {"conditional block", "    @[_1 == 1] {\n", "    1 : \"b\" \"%u\" : ;\n", "    }\n}\n", "Unexpected ';'.\n"},
  };
  for (const Case& c : cases) {
    ScratchFolder dir("block-line");
    std::string text = "// four lines before the table\n\n\n\ntable T\n{\n";
    text += c.opening;
    for (int line = *c.opening ? 8 : 7; line < 22; ++line) text += "    1 : \"a\" : \"%u\" : ;\n";
    text += c.error;
    text += c.closing;
    dir.Write("inc.zuz", text);
    Delivered().clear();
    ASSERT_FALSE(Load(dir, "// root\n#include \"inc.zuz\"\nlist (L) { \"x\"; }\n")) << c.name;
    ASSERT_GE(Delivered().size(), 5u) << c.name;
    EXPECT_EQ(Delivered()[0], c.message) << c.name;
    EXPECT_EQ(Delivered()[1], "\ninc.zuz(    22) : " + std::string(c.error)) << c.name;
    EXPECT_EQ(Delivered()[3], "Table error 'T'.\n") << c.name;
    EXPECT_EQ(Delivered()[4], "\ninc.zuz(     5) : table T\n") << c.name;
    ReleaseDescription();
    ResetMessageBudget();
  }
}

TEST_F(DescLoaderTest, CatalogueCheck) {
  ScratchFolder dir("catalog");
  dir.Write("parser.zuz", "strings (S) { A \"a\"; }\n");
  dir.Write("more.zuz", "");
  // The messages are the program's texts.
  struct ProgramTexts {
    const pelmor::ui::ResourceModule* previous = pelmor::ui::SetResourceModule(GetHostModule()->resources);
    ~ProgramTexts() {
      pelmor::ui::SetUiLanguage(pelmor::ui::UiLanguage::English);
      pelmor::ui::SetResourceModule(previous);
    }
  } texts;
  // No catalogue: the load fails before any file is read, with one message that names it, in the
  // user-interface language.
  for (const auto& [language, expected] :
       {std::pair{pelmor::ui::UiLanguage::English, std::string("The catalogue zuz-catalog.dat of the description")},
        std::pair{pelmor::ui::UiLanguage::Japanese, std::string("記述フォルダーのカタログ zuz-catalog.dat")}}) {
    pelmor::ui::SetUiLanguage(language);
    EXPECT_FALSE(VerifyCatalogFiles(dir.Path()));
    EXPECT_FALSE(LoadDescription(dir.Path(), kLanguageDefault, "parser.zuz"));
    EXPECT_TRUE(TakeCodes().empty());  // delivered at once
    ASSERT_EQ(Delivered().size(), 1u);
    EXPECT_EQ(Delivered()[0].rfind(expected, 0), 0u) << Delivered()[0];
    EXPECT_EQ(LastCatalogCheck().failure, CatalogFailure::Catalog);
    Delivered().clear();
  }
  pelmor::ui::SetUiLanguage(pelmor::ui::UiLanguage::English);

  WriteCatalog(dir);
  EXPECT_TRUE(VerifyCatalogFiles(dir.Path()));
  std::vector<CatalogEntry> entries;
  ASSERT_TRUE(LoadCatalog(dir.Path(), &entries));
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_TRUE(LoadDescription(dir.Path(), kLanguageDefault, "parser.zuz"));
  EXPECT_EQ(LastCatalogCheck().failure, CatalogFailure::None);
  EXPECT_TRUE(Delivered().empty());

  const std::string good = testutil::ReadText(dir / kCatalogFileName);

  // An edited entry without a new verification key.
  std::string edited = good;
  const size_t eq = edited.find("parser.zuz=") + 11;
  edited[eq] = edited[eq] == 'A' ? 'B' : 'A';
  dir.Write(kCatalogFileName, edited);
  EXPECT_FALSE(VerifyCatalogFiles(dir.Path()));

  // A value of the wrong length, even with a matching verification key.
  auto rewrite = [&](const std::string& value) {
    const std::vector<std::pair<std::string, std::string>> e = {{"parser.zuz", value}};
    dir.Write(kCatalogFileName,
              "parser.zuz=" + value + "\nVerificationKey=" + SignedKeyValueFile::ComputeKey(e) + "\n");
  };
  FileDigest d;
  ASSERT_TRUE(DigestDescriptionFile(dir.Path(), "parser.zuz", &d));
  const std::string value = Base64Encode(d.data(), 20);
  rewrite(value);
  EXPECT_TRUE(VerifyCatalogFiles(dir.Path()));
  rewrite(value.substr(0, 27));
  EXPECT_FALSE(VerifyCatalogFiles(dir.Path()));
  rewrite(value + "A");
  EXPECT_FALSE(VerifyCatalogFiles(dir.Path()));
  rewrite(Base64Encode(d.data(), 19) + "AAAA");  // 28 characters that decode to 22 bytes
  EXPECT_FALSE(VerifyCatalogFiles(dir.Path()));

  // A one-byte change in a listed file, and a missing listed file.
  dir.Write(kCatalogFileName, good);
  EXPECT_TRUE(VerifyCatalogFiles(dir.Path()));
  dir.Write("parser.zuz", "strings (S) { A \"b\"; }\n");
  CatalogCheck check;
  EXPECT_FALSE(VerifyCatalogFiles(dir.Path(), &check));
  EXPECT_EQ(check.failure, CatalogFailure::DigestDiffers);
  EXPECT_EQ(check.fileName, "parser.zuz");
  EXPECT_FALSE(LoadDescription(dir.Path(), kLanguageDefault, "parser.zuz"));
  EXPECT_TRUE(IsDescriptionLoaded());  // the earlier collection stays
  // The message names the file, the reason and what to do.
  ASSERT_EQ(Delivered().size(), 1u);
  for (const char* part : {"parser.zuz", "digest", "zuzcatalog"})
    EXPECT_NE(Delivered()[0].find(part), std::string::npos) << part << " in " << Delivered()[0];
  EXPECT_EQ(LastCatalogCheck().fileName, "parser.zuz");
  dir.Write("parser.zuz", "strings (S) { A \"a\"; }\n");
  EXPECT_TRUE(VerifyCatalogFiles(dir.Path(), &check));
  EXPECT_EQ(check.failure, CatalogFailure::None);
  std::filesystem::remove(dir.Path() + "/more.zuz");
  EXPECT_FALSE(VerifyCatalogFiles(dir.Path(), &check));
  EXPECT_EQ(check.failure, CatalogFailure::FileUnreadable);
  EXPECT_EQ(check.fileName, "more.zuz");

  // Only the verification key: nothing to check.
  dir.Write(kCatalogFileName, "VerificationKey=" + SignedKeyValueFile::ComputeKey({}) + "\n");
  EXPECT_TRUE(VerifyCatalogFiles(dir.Path()));

  // The name is part of the digest.
  dir.Write("a.zuz", "same");
  dir.Write("b.zuz", "same");
  FileDigest da, db;
  ASSERT_TRUE(DigestDescriptionFile(dir.Path(), "a.zuz", &da));
  ASSERT_TRUE(DigestDescriptionFile(dir.Path(), "b.zuz", &db));
  EXPECT_NE(da, db);
  EXPECT_FALSE(DigestDescriptionFile(dir.Path(), "absent.zuz", &da));

  // A catalogue is not made over a listed file that cannot be read; the failure names that file.
  std::string text, unreadable;
  EXPECT_FALSE(MakeCatalogText(dir.Path(), {"a.zuz", "absent.zuz", "b.zuz"}, &text, &unreadable));
  EXPECT_EQ(unreadable, "absent.zuz");
  EXPECT_TRUE(text.empty());
}

// A definition object for the registry tests.
class FakeSpec : public RCObjectRootEx<RCObjectMultiThreadModel>, public IClassVendorSpecific {
 public:
  bool GetSpecKey(SpecKey*) override { return false; }
  const char* GetName() override { return ""; }
  bool GetRequestReader(const RequestKey*, pelmor::sdk::IRequestReaderEx**) override { return false; }
  bool GetRequestParser(const RequestKey*, IRequestParserHolder**) override { return false; }
  bool FindDescriptorParser(const DataCursor&, IRequestParserHolder**) override { return false; }
  bool AnalyzeCommand(CmdStructAnalyzeContext*, StringSource*, ContentsNodePtr*, IParseResult**) override {
    return false;
  }
  bool EnumEndpointTypes(std::vector<ComPtr<IEndpointType>>*) override { return false; }
  bool FindEndpointType(const char*, IEndpointType**) override { return false; }
};

ComPtr<IClassVendorSpecific> MakeSpec() {
  FakeSpec* s = nullptr;
  RCObject2<FakeSpec>::Create(&s);
  return ComPtr<IClassVendorSpecific>::Attach(s);
}

TEST_F(DescLoaderTest, ClassEntryRegistries) {
  // The registries answer the found definition itself here (not chained with the generic one).
  SetChainedSpecMaker([](IClassVendorSpecific* found, IClassVendorSpecific*, IClassVendorSpecific** out) {
    *out = found;
    found->AddRef();
    return true;
  });
  struct ResetMaker {
    ~ResetMaker() { SetChainedSpecMaker(nullptr); }
  } reset;
  auto c = CreateParseCollection();
  auto any8 = MakeSpec(), msc = MakeSpec(), hid = MakeSpec(), generic = MakeSpec(), wild = MakeSpec();
  ComPtr<IClassVendorSpecific> found;
  const uint8_t key[3] = {8, 6, 0x50};

  // Without a class-0 definition every search and the enumeration fail.
  ASSERT_TRUE(c->AddClassSpec(8, -1, -1, any8.Get()));
  EXPECT_FALSE(c->FindClassSpecific(key, &found));
  ComPtr<IEnumSupportedClasses> e;
  EXPECT_FALSE(c->EnumSupportedClasses(&e));

  // A specific key after a wildcard that covers it is refused; the same object is accepted.
  EXPECT_FALSE(c->AddClassSpec(8, 6, 0x50, msc.Get()));
  EXPECT_TRUE(c->AddClassSpec(8, -1, -1, any8.Get()));
  EXPECT_FALSE(c->AddClassSpec(256, 0, 0, msc.Get()));

  auto c2 = CreateParseCollection();
  ASSERT_TRUE(c2->AddClassSpec(8, 6, 0x50, msc.Get()));
  ASSERT_TRUE(c2->AddClassSpec(8, -1, -1, any8.Get()));
  ASSERT_TRUE(c2->AddClassSpec(3, 0, -1, hid.Get()));
  ASSERT_TRUE(c2->AddClassSpec(0, 0, 0, generic.Get()));
  ASSERT_TRUE(c2->AddClassSpec(-1, -1, -1, wild.Get()));
  EXPECT_FALSE(c2->AddClassSpec(9, 1, 1, msc.Get()));  // covered by (any, any, any)
  struct Case {
    uint8_t key[3];
    IClassVendorSpecific* expect;
  };
  const Case cases[] = {{{8, 6, 0x50}, msc.Get()},   {{8, 1, 0}, any8.Get()},   {{3, 0, 7}, hid.Get()},
                        {{3, 1, 1}, generic.Get()},  {{9, 0, 0}, wild.Get()},   {{0, 0, 0}, generic.Get()}};
  for (const Case& k : cases) {
    ASSERT_TRUE(c2->FindClassSpecific(k.key, &found));
    EXPECT_EQ(found.Get(), k.expect) << int(k.key[0]) << "," << int(k.key[1]) << "," << int(k.key[2]);
  }
  ASSERT_TRUE(c2->FindClassSpecific(nullptr, &found));
  EXPECT_EQ(found.Get(), generic.Get());

  // Vendor keys: 0xFFFF is the wildcard.
  auto vendor = MakeSpec(), anyProduct = MakeSpec();
  ASSERT_TRUE(c2->AddVendorSpec(0x1234, 0x0001, 0x0100, vendor.Get()));
  ASSERT_TRUE(c2->AddVendorSpec(0x1234, 0xFFFF, 0xFFFF, anyProduct.Get()));
  const uint16_t v1[3] = {0x1234, 0x0001, 0x0100}, v2[3] = {0x1234, 0x0002, 0x0100},
                 v3[3] = {0x1234, 0xFFFF, 0x0100}, v4[3] = {0x9999, 1, 1};
  ASSERT_TRUE(c2->FindVendorSpecific(v1, &found));
  EXPECT_EQ(found.Get(), vendor.Get());
  ASSERT_TRUE(c2->FindVendorSpecific(v2, &found));
  EXPECT_EQ(found.Get(), anyProduct.Get());
  ASSERT_TRUE(c2->FindVendorSpecific(v3, &found));
  EXPECT_EQ(found.Get(), anyProduct.Get());
  ASSERT_TRUE(c2->FindVendorSpecific(v4, &found));
  EXPECT_EQ(found.Get(), generic.Get());

  // Enumeration: class registry in ascending keys with wildcards after them, then vendors.
  ASSERT_TRUE(c2->EnumSupportedClasses(&e));
  std::vector<IClassVendorSpecific*> order;
  IClassVendorSpecific* item = nullptr;
  ULONG fetched = 0;
  while (e->Next(1, &item, &fetched) == S_OK) {
    order.push_back(item);
    item->Release();
  }
  EXPECT_EQ(order, (std::vector<IClassVendorSpecific*>{generic.Get(), hid.Get(), msc.Get(), any8.Get(), wild.Get(),
                                                       vendor.Get(), anyProduct.Get()}));
  EXPECT_EQ(e->Reset(), S_OK);
  IClassVendorSpecific* two[2];
  EXPECT_EQ(e->Next(2, two, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  two[0]->Release();
  two[1]->Release();
}

}  // namespace
