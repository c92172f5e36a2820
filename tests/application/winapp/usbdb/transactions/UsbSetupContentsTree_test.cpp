/*
 * Checks the tree that holds the decoded contents of a USB setup request. Nodes take values and
 * child nodes in one ordered sequence; a tree wraps a root node and an optional name, and yields a
 * flat listing with depths, from which the tests also expect indented name and text lines. The
 * fixture installs its own string table, because some values take their name or text from string
 * ids. Tests build nodes first, wrap them in a tree, then read them back through the entries, the
 * flat listing or the lines.
 */
#include "application/winapp/usbdb/transactions/UsbSetupContentsTree.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "application/winapp/foundation/ComponentFactory.h"
#include "platform/com/bstr.h"
#include "platform/ui/resources.h"
#include "platform/win/report.h"

using namespace UsbDB;

namespace {

// The result is a temporary, so a pointer from U(...).c_str() is good only until the end of the
// full expression that uses it.
std::u16string U(const char* s) { return pelmor::Utf8ToUtf16(s); }

// Stands in for the program's string table. An id that is not in the map, such as 999 in the
// tests, answers nullopt, which is how the missing-text cases are produced.
class TestStrings : public pelmor::ui::ResourceModule {
 public:
  std::optional<std::string> FindString(UINT id, pelmor::ui::UiLanguage) const override {
    auto it = texts.find(id);
    if (it == texts.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::uint8_t> FindImage(UINT) const override { return {}; }
  std::map<UINT, std::string> texts = {{501, "Descriptor"}, {502, "Length"}, {503, "eighteen"}};
};

// Captures internal-error reports for the life of a test.
class Reports {
 public:
  Reports() {
    // The callback holds this object's address, so the object must stay in place until the
    // destructor has put the former reporter back.
    previous_ = pelmor::win::SetReporter([this](pelmor::win::ReportKind, const std::string& t) { texts.push_back(t); });
  }
  ~Reports() { pelmor::win::SetReporter(previous_); }
  std::vector<std::string> texts;

 private:
  pelmor::win::Reporter previous_;
};

// Installs the string table before each test and restores the former one in TearDown, which
// GoogleTest runs before the fixture and its strings_ member are destroyed. Otherwise the global
// setting would point at a dead object.
class SetupTree : public testing::Test {
 protected:
  void SetUp() override { previous_ = pelmor::ui::SetResourceModule(&strings_); }
  void TearDown() override { pelmor::ui::SetResourceModule(previous_); }

  static ComPtr<IUsbDataBytes> Bytes(ULONG n) {
    ComPtr<IUsbDataBytes> bytes;
    EXPECT_TRUE(CreateUsbDataBytes(&bytes));
    for (ULONG i = 0; i < n; ++i) {
      ComPtr<IUsbDataByte> b;
      // Values step by 0x10 and wrap: byte 0 is 0x0A, byte 15 is 0xFA and byte 16 is 0x0A again.
      // Beyond sixteen bytes only the offset i tells two bytes of equal value apart.
      EXPECT_TRUE(CreateUsbDataByte(static_cast<BYTE>(0x10 * i + 0x0A), 3, i, &b));
      bytes->Add(b.Get());
    }
    return bytes;
  }

  // A null name skips SetName altogether, which gives a node that was never named.
  static ComPtr<IUsbSetupTreeNode> Node(const char* name, BYTE flag = 0) {
    ComPtr<IUsbSetupTreeNode> node;
    EXPECT_TRUE(CreateUsbSetupTreeNode(flag, &node));
    if (name) {
      EXPECT_EQ(node->SetName(U(name).c_str()), S_OK);
    }
    return node;
  }

  static void AddValue(IUsbSetupTreeNode* node, const char* name, const char* text, IUsbDataBytes* bytes = nullptr) {
    EXPECT_EQ(node->AddValue(U(name).c_str(), U(text).c_str(), bytes, nullptr), S_OK);
  }

  // Root "Root" with values A and B, then child node C holding value D.
  static ComPtr<IUsbSetupContentsTree> SampleTree() {
    ComPtr<IUsbSetupTreeNode> root = Node("Root");
    AddValue(root.Get(), "A", "1");
    AddValue(root.Get(), "B", "2");
    ComPtr<IUsbSetupTreeNode> c = Node("C", 1);
    AddValue(c.Get(), "D", "4");
    // The local references to c and root end with this function; from then on the parent keeps the
    // child alive, and the tree keeps the root.
    EXPECT_EQ(root->AppendNode(c.Get()), S_OK);
    ComPtr<IUsbSetupContentsTree> tree;
    EXPECT_TRUE(CreateUsbSetupContentsTree(root.Get(), U("GET_DESCRIPTOR").c_str(), &tree));
    return tree;
  }

  TestStrings strings_;
  const pelmor::ui::ResourceModule* previous_ = nullptr;
};

TEST_F(SetupTree, NodeEntriesAnswerByKind) {
  ComPtr<IUsbSetupTreeNode> root = Node("Root");
  AddValue(root.Get(), "A", "1");
  ComPtr<IUsbSetupTreeNode> child = Node(nullptr);
  ASSERT_EQ(root->AppendNode(child.Get()), S_OK);

  ComPtr<IUsbSetupValue> value;
  ComPtr<IUsbSetupTreeNode> node;
  // Values and child nodes share one index: A is entry 0 and the child is entry 1. Asking for the
  // wrong kind gives S_FALSE and an empty pointer, while an index past the last entry gives
  // E_INVALIDARG. A caller can thus walk the entries and try both kinds.
  EXPECT_EQ(root->GetChildValue(0, &value), S_OK);
  EXPECT_TRUE(value);
  EXPECT_EQ(root->GetChildNode(0, &node), S_FALSE);
  EXPECT_FALSE(node);
  EXPECT_EQ(root->GetChildValue(1, &value), S_FALSE);
  EXPECT_FALSE(value);
  EXPECT_EQ(root->GetChildNode(1, &node), S_OK);
  EXPECT_EQ(node.Get(), child.Get());
  EXPECT_EQ(root->GetChildValue(2, &value), E_INVALIDARG);
  EXPECT_EQ(root->GetChildNode(2, &node), E_INVALIDARG);

  // Names: a copy, null when unnamed or cleared.
  pelmor::Bstr name;
  ASSERT_EQ(root->GetName(&name), S_OK);
  EXPECT_EQ(name.Utf8(), "Root");
  ASSERT_EQ(child->GetName(&name), S_OK);
  EXPECT_EQ(name.Get(), nullptr);
  ASSERT_EQ(root->SetName(nullptr), S_OK);
  ASSERT_EQ(root->GetName(&name), S_OK);
  EXPECT_EQ(name.Get(), nullptr);

  // Flags.
  EXPECT_EQ(child->GetFlag(), 0);
  EXPECT_TRUE(child->SetFlag(3));
  EXPECT_EQ(child->GetFlag(), 3);
  ComPtr<IUsbSetupTreeNode> made;
  ASSERT_EQ(root->CreateNode(5, &made), S_OK);
  EXPECT_EQ(made->GetFlag(), 5);
  EXPECT_EQ(root->GetChildNode(2, &node), E_INVALIDARG);  // CreateNode appends nothing

  // No identifier at all on nodes and values.
  ComPtr<IUnknown> unk;
  EXPECT_EQ(root->QueryInterface(IID_IUnknown, unk.PutVoid()), E_NOINTERFACE);
  ASSERT_EQ(root->GetChildValue(0, &value), S_OK);
  EXPECT_EQ(value->QueryInterface(IID_IUnknown, unk.PutVoid()), E_NOINTERFACE);

  // Capturing starts only here, so the single report counted below comes from Reserved and not
  // from the refused queries above.
  Reports reports;
  EXPECT_EQ(root->Reserved(nullptr), E_NOTIMPL);
  ASSERT_EQ(reports.texts.size(), 1u);
  EXPECT_NE(reports.texts[0].find("UsbSetupContentsTree.cpp"), std::string::npos);
}

TEST_F(SetupTree, ValuesKeepTextsBytesAndViewer) {
  ComPtr<IUsbSetupTreeNode> root = Node("Root");
  ComPtr<IUsbDataBytes> bytes = Bytes(2);
  ComPtr<IUsbSetupTreeNode> viewer = Node("viewer object");  // any object will do
  ASSERT_EQ(root->AddValue(U("Größe").c_str(), U("0x12 ☃").c_str(), bytes.Get(), viewer.Get()), S_OK);
  // Null is accepted for every argument. The texts read back as empty, and the reads below reuse
  // gotBytes and gotViewer, which still hold the first value's objects, to show that both are
  // cleared.
  ASSERT_EQ(root->AddValue(nullptr, nullptr, nullptr, nullptr), S_OK);

  ComPtr<IUsbSetupValue> value;
  ASSERT_EQ(root->GetChildValue(0, &value), S_OK);
  pelmor::Bstr name, text;
  ComPtr<IUsbDataBytes> gotBytes;
  ComPtr<IUnknown> gotViewer;
  ASSERT_EQ(value->Get(&name, &text, &gotBytes, &gotViewer), S_OK);
  EXPECT_EQ(name.Utf8(), "Größe");  // texts survive whole (UTF-8 inside)
  EXPECT_EQ(text.Utf8(), "0x12 ☃");
  EXPECT_EQ(gotBytes.Get(), bytes.Get());
  // Compared through an upcast, since a node refuses QueryInterface even for IUnknown.
  EXPECT_EQ(gotViewer.Get(), static_cast<IUnknown*>(viewer.Get()));
  ASSERT_EQ(value->Get(nullptr, nullptr, nullptr, nullptr), S_OK);

  ASSERT_EQ(root->GetChildValue(1, &value), S_OK);
  ASSERT_EQ(value->Get(&name, &text, &gotBytes, &gotViewer), S_OK);
  EXPECT_EQ(name.Utf8(), "");
  EXPECT_EQ(text.Utf8(), "");
  EXPECT_FALSE(gotBytes);
  EXPECT_FALSE(gotViewer);
}

TEST_F(SetupTree, ValuesByStringTableIds) {
  ComPtr<IUsbSetupTreeNode> root = Node("Root");
  EXPECT_EQ(root->AddValueById(502, U("18").c_str(), nullptr), S_OK);
  EXPECT_EQ(root->AddValueByIds(502, 503, nullptr), S_OK);
  // A missing text for either the name or the value refuses the call and adds nothing: the listing
  // below has just the two Length rows from the calls that succeeded.
  EXPECT_EQ(root->AddValueById(999, U("x").c_str(), nullptr), E_INVALIDARG);
  EXPECT_EQ(root->AddValueByIds(502, 999, nullptr), E_INVALIDARG);
  EXPECT_EQ(root->AddValueByIds(999, 502, nullptr), E_INVALIDARG);

  ComPtr<IUsbSetupContentsTree> tree;
  ASSERT_TRUE(CreateUsbSetupContentsTree(root.Get(), nullptr, &tree));
  SetupContentsLines lines;
  ASSERT_TRUE(ListSetupContents(tree.Get(), lines));
  const SetupContentsLines expected = {{"Root", ""}, {" Length", "18"}, {" Length", "eighteen"}};
  EXPECT_EQ(lines, expected);
}

TEST_F(SetupTree, NestedNodesFlattenWithDepthsAndListIndented) {
  ComPtr<IUsbSetupContentsTree> tree = SampleTree();
  ComPtr<IUsbFlatSetupContentsTree> flat;
  ASSERT_EQ(tree->GetFlat(&flat), S_OK);
  ASSERT_EQ(flat->GetCount(), 5u);

  struct Row {
    LONG depth;
    std::string name;
    std::string text;
  };
  // Parents come before their children and siblings keep the order in which they were added. The
  // "-" is this table's own mark for a node entry, which has no text.
  const std::vector<Row> expected = {{0, "Root", "-"}, {1, "A", "1"}, {1, "B", "2"}, {1, "C", "-"}, {2, "D", "4"}};
  for (ULONG i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    LONG depth = -1;
    pelmor::Bstr name;
    // Starts as null so that a node entry leaving it untouched can be seen. As a raw BSTR it must
    // be freed by hand on each pass; SysFreeString accepts null.
    BSTR text = nullptr;
    ASSERT_EQ(flat->GetEntry(i, &depth, &name, &text), S_OK);
    EXPECT_EQ(depth, expected[i].depth);
    EXPECT_EQ(name.Utf8(), expected[i].name);
    if (expected[i].text == "-") {
      EXPECT_EQ(text, nullptr);  // a node entry leaves the text alone
    } else {
      EXPECT_EQ(pelmor::BstrToUtf8(text), expected[i].text);
    }
    SysFreeString(text);
  }
  LONG depth = 0;
  // The index equal to the count answers S_FALSE, as the end of the listing; only an index beyond
  // that is an invalid argument. Name and text may be null when just the depth is wanted.
  EXPECT_EQ(flat->GetEntry(5, &depth, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(flat->GetEntry(6, &depth, nullptr, nullptr), E_INVALIDARG);

  SetupContentsLines lines;
  ASSERT_TRUE(ListSetupContents(tree.Get(), lines));
  // One space of indent stands for one level of depth, and a node's line has an empty text.
  const SetupContentsLines listed = {{"Root", ""}, {" A", "1"}, {" B", "2"}, {" C", ""}, {"  D", "4"}};
  EXPECT_EQ(lines, listed);

  // The tree's own name and root.
  pelmor::Bstr name;
  ASSERT_EQ(tree->GetName(&name), S_OK);
  EXPECT_EQ(name.Utf8(), "GET_DESCRIPTOR");
  ComPtr<IUsbSetupTreeNode> root;
  ASSERT_EQ(tree->GetRoot(&root), S_OK);
  EXPECT_TRUE(root);
}

TEST_F(SetupTree, DeepTreesFlattenWithTheirDepths) {
  ComPtr<IUsbSetupTreeNode> root = Node("0");
  IUsbSetupTreeNode* current = root.Get();
  const int levels = 5000;
  for (int i = 1; i <= levels; ++i) {
    ComPtr<IUsbSetupTreeNode> child = Node(nullptr);
    ASSERT_EQ(current->AppendNode(child.Get()), S_OK);
    current = child.Get();  // kept alive by its parent
  }
  AddValue(current, "leaf", "x");
  ComPtr<IUsbSetupContentsTree> tree;
  ASSERT_TRUE(CreateUsbSetupContentsTree(root.Get(), nullptr, &tree));
  ComPtr<IUsbFlatSetupContentsTree> flat;
  ASSERT_EQ(tree->GetFlat(&flat), S_OK);
  // The root, 5000 nested nodes and the leaf value make 5002 entries. The leaf is the last, at
  // index 5001, and its depth is 5001 too, as each level adds one entry and one step of depth.
  ASSERT_EQ(flat->GetCount(), static_cast<ULONG>(levels + 2));
  LONG depth = 0;
  pelmor::Bstr name;
  ASSERT_EQ(flat->GetEntry(levels + 1, &depth, &name, nullptr), S_OK);
  EXPECT_EQ(depth, levels + 1);
  EXPECT_EQ(name.Utf8(), "leaf");
}

TEST_F(SetupTree, HexRowsOfTwentyAndNineBytes) {
  struct Case {
    ULONG n;
    std::vector<std::pair<std::string, std::string>> rows;
    std::vector<ULONG> sizes;
  };
  // Rows take eight bytes and the last takes the rest: 20 gives 8, 8 and 4. Only the first row
  // carries the name. No bytes give no rows, though the call still succeeds.
  const std::vector<Case> cases = {
      {20,
       {{"Descriptor", "0a 1a 2a 3a 4a 5a 6a 7a"}, {"", "8a 9a aa ba ca da ea fa"}, {"", "0a 1a 2a 3a"}},
       {8, 8, 4}},
      {9, {{"Descriptor", "0a 1a 2a 3a 4a 5a 6a 7a"}, {"", "8a"}}, {8, 1}},
      {0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    ComPtr<IUsbSetupTreeNode> root = Node("Root");
    ComPtr<IUsbDataBytes> bytes = Bytes(c.n);
    ASSERT_EQ(root->AddHexRows(501, bytes.Get()), S_OK);
    // Runs one step past the expected rows, where E_INVALIDARG proves that no further row was
    // added.
    for (ULONG i = 0; i <= c.rows.size(); ++i) {
      ComPtr<IUsbSetupValue> v;
      if (i == c.rows.size()) {
        EXPECT_EQ(root->GetChildValue(i, &v), E_INVALIDARG);
        break;
      }
      ASSERT_EQ(root->GetChildValue(i, &v), S_OK);
      pelmor::Bstr name, text;
      ComPtr<IUsbDataBytes> rowBytes;
      ASSERT_EQ(v->Get(&name, &text, &rowBytes, nullptr), S_OK);
      EXPECT_EQ(name.Utf8(), c.rows[i].first);
      EXPECT_EQ(text.Utf8(), c.rows[i].second);
      ASSERT_EQ(rowBytes->GetCount(), c.sizes[i]);
      ComPtr<IUsbDataByte> first;
      ASSERT_EQ(rowBytes->GetAt(0, &first), S_OK);
      // Row 2 begins with value 0x0A just as row 0 does; its offset of 16 shows that it holds the
      // right byte.
      EXPECT_EQ(first->GetOffset(), i * 8);  // the row's bytes are the original byte objects
    }
  }

  // A name id without a text gives rows without a name.
  ComPtr<IUsbSetupTreeNode> root = Node("Root");
  // Unlike AddValueById, which refuses an unknown id, the hex rows are added all the same.
  ASSERT_EQ(root->AddHexRows(999, Bytes(3).Get()), S_OK);
  ComPtr<IUsbSetupValue> v;
  ASSERT_EQ(root->GetChildValue(0, &v), S_OK);
  pelmor::Bstr name, text;
  ASSERT_EQ(v->Get(&name, &text, nullptr, nullptr), S_OK);
  EXPECT_EQ(name.Utf8(), "");
  EXPECT_EQ(text.Utf8(), "0a 1a 2a");
}

TEST_F(SetupTree, TreeWithoutRootOrNameAndItsQueries) {
  // Made by class identifier: neither root nor name; it lists as empty.
  RegisterUsbSetupContentsTreeClass();
  ComPtr<IUsbSetupContentsTree> tree;
  ASSERT_EQ(CreateComponentInstance(CLSID_UsbSetupContentsTree, nullptr, 1, IUsbSetupContentsTree::iid, tree.PutVoid()),
            S_OK);
  // A junk pointer, so that null afterwards proves GetName wrote to it. It is a raw BSTR because
  // an owning wrapper would try to free the junk.
  BSTR name = reinterpret_cast<BSTR>(0x1);
  EXPECT_EQ(tree->GetName(&name), S_FALSE);
  EXPECT_EQ(name, nullptr);
  ComPtr<IUsbSetupTreeNode> root;
  // A missing root still answers S_OK, whereas a missing name answers S_FALSE, so callers have to
  // test the root pointer and not the result code.
  EXPECT_EQ(tree->GetRoot(&root), S_OK);
  EXPECT_FALSE(root);
  ComPtr<IUsbFlatSetupContentsTree> flat;
  ASSERT_EQ(tree->GetFlat(&flat), S_OK);
  EXPECT_EQ(flat->GetCount(), 0u);
  SetupContentsLines lines;
  EXPECT_TRUE(ListSetupContents(tree.Get(), lines));
  EXPECT_TRUE(lines.empty());

  // The tree and the flat listing answer their own identifiers and IUnknown; anything else is
  // reported.
  Reports reports;
  ComPtr<IUnknown> unk;
  EXPECT_EQ(tree->QueryInterface(IID_IUnknown, unk.PutVoid()), S_OK);
  EXPECT_EQ(flat->QueryInterface(IUsbFlatSetupContentsTree::iid, unk.PutVoid()), S_OK);
  EXPECT_TRUE(reports.texts.empty());
  // Each refused identifier makes one report, hence two after this pair, while the accepted
  // queries above made none.
  EXPECT_EQ(tree->QueryInterface(IUsbFlatSetupContentsTree::iid, unk.PutVoid()), E_NOINTERFACE);
  EXPECT_EQ(flat->QueryInterface(IUsbSetupContentsTree::iid, unk.PutVoid()), E_NOINTERFACE);
  EXPECT_EQ(reports.texts.size(), 2u);

  // An empty name is a name.
  ComPtr<IUsbSetupContentsTree> named;
  ASSERT_TRUE(CreateUsbSetupContentsTree(nullptr, u"", &named));
  pelmor::Bstr empty;
  EXPECT_EQ(named->GetName(&empty), S_OK);
  EXPECT_NE(empty.Get(), nullptr);
}

}  // namespace
