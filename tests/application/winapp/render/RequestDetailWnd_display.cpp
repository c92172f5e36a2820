// Request-detail windows over a frame: opening by display method, closing from a key, pinned
// windows, the copy text and the data spans a value row points at.
#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/frame.h>

#include <map>
#include <memory>
#include <vector>

#include "application/winapp/render/RequestDetailWnd.h"
#include "platform/com/bstr.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

using namespace UsbDB;

// Rows of data transactions: transaction t is shown in row 100 + t, except those in `hidden`.
class ViewSink final : public IHilightDataPacketSink {
 public:
  // Answers S_FALSE and leaves the row unset for a hidden transaction; otherwise transaction 4 is
  // in row 104.
  HRESULT HilightDataPacket(ULONG transaction, ULONG* row) override {
    if (hidden.count(transaction)) return S_FALSE;
    *row = 100 + transaction;
    return S_OK;
  }
  HRESULT ShowHilightItems(const std::vector<DataSpan>& spans) override {
    // Every call is kept, even one with an empty list, so an empty record proves that the view was
    // not asked at all.
    shown.push_back(spans);
    return S_OK;
  }
  HRESULT ActivateViewFrame(bool active) override {
    activations.push_back(active);
    return S_OK;
  }
  HRESULT JumpToRequest(ULONG key, bool forward, bool force, const wxRect&) override {
    jumps.push_back({key, forward, force});
    return 1;
  }
  // Only the presence of a key counts, not the bool stored with it.
  std::map<ULONG, bool> hidden;
  std::vector<std::vector<DataSpan>> shown;
  std::vector<bool> activations;
  struct Jump {
    ULONG key;
    bool forward, force;
  };
  // One entry per request, in call order; the pin of the asking window arrives as force.
  std::vector<Jump> jumps;
};

// Bytes (transaction, offset) in order.
ComPtr<IUsbDataBytes> Bytes(const std::vector<std::pair<ULONG, ULONG>>& origin) {
  ComPtr<IUsbDataBytes> bytes;
  CreateUsbDataBytes(&bytes);
  for (auto [t, offset] : origin) {
    ComPtr<IUsbDataByte> b;
    // All bytes have the same value because the tests look only at where a byte came from.
    CreateUsbDataByte(0x11, t, offset, &b);
    bytes->Add(b.Get());
  }
  return bytes;
}

// A request: root "GET_DESCRIPTOR" with bLength (bytes of two packets) and a node "Device".
ComPtr<IUsbSetupContentsTree> Contents() {
  ComPtr<IUsbSetupTreeNode> root, device;
  CreateUsbSetupTreeNode(0, &root);
  root->SetName(pelmor::Utf8ToUtf16("GET_DESCRIPTOR").c_str());
  // Offsets 6 and 7 of transaction 4, then offset 0 of transaction 5: one value that crosses a
  // packet boundary and so needs two outlines.
  const ComPtr<IUsbDataBytes> span = Bytes({{4, 6}, {4, 7}, {5, 0}});
  root->AddValue(u"wLength", u"18", span.Get(), nullptr);
  root->AddValue(u"none", u"x", nullptr, nullptr);
  CreateUsbSetupTreeNode(0, &device);
  device->SetName(u"Device");
  device->AddValue(u"idVendor", u"0x1234", Bytes({{7, 8}}).Get(), nullptr);
  root->AppendNode(device.Get());
  ComPtr<IUsbSetupContentsTree> tree;
  CreateUsbSetupContentsTree(root.Get(), u"GET_DESCRIPTOR(DEVICE)", &tree);
  return tree;
}

// Gives each test a frame, a recording view and a manager with no windows yet. Closing is partly
// posted, so a test calls Settle before it looks at which windows are left.
class DetailWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
    frame = new wxFrame(nullptr, wxID_ANY, "view", wxDefaultPosition, wxSize(400, 300));
    frame->Show();
    manager = std::make_unique<RequestDetailWndManager>(&sink, frame);
  }
  void TearDown() override {
    // The windows belong to the frame, so their manager lets go of them first.
    manager.reset();
    if (frame) frame->Destroy();
    pelmor::test::PumpFor(20);
  }
  // Each call builds its own contents tree. The function returns nothing, which ASSERT_TRUE
  // requires, and keepOthers plays the part of a held Shift key.
  void Open(ULONG key, bool keepOthers = false) {
    ASSERT_TRUE(manager->OpenDetail(key, Contents().Get(), wxRect(50, 50, 10, 10), &size, keepOthers));
  }
  // Posted closes and window destruction run.
  void Settle() { pelmor::test::PumpFor(50); }

  // Declared before the manager, which holds its address, and so destroyed after it.
  ViewSink sink;
  wxFrame* frame = nullptr;
  std::unique_ptr<RequestDetailWndManager> manager;
  wxSize size{300, 200};
};

TEST_F(DetailWindows, DisplayMethodsSetTheOptions) {
  struct Case {
    int method;
    bool several, closeOnDeactivation;
  } cases[] = {{0, true, false}, {1, false, false}, {2, false, true}};
  for (const Case& c : cases) {
    const DetailOptions o = DetailOptionsForMethod(c.method);
    EXPECT_EQ(o.several, c.several) << c.method;
    EXPECT_EQ(o.closeOnDeactivation, c.closeOnDeactivation) << c.method;
  }
}

// Traces which windows survive each opening. With several windows off, opening 30 closes 10 and
// 20; Shift then lets 40 join 30; once 30 is pinned, opening 50 closes 40 alone.
TEST_F(DetailWindows, OneWindowUnlessSeveralOrShiftOrPinned) {
  manager->SetOptions(true, false);  // method 0
  Open(10), Open(20);
  Settle();
  EXPECT_EQ(manager->Keys(), (std::vector<ULONG>{10, 20}));

  manager->SetOptions(false, false);  // method 1
  Open(30);
  Settle();
  EXPECT_EQ(manager->Keys(), (std::vector<ULONG>{30}));
  Open(40, /*keepOthers (SHIFT)=*/true);
  Settle();
  EXPECT_EQ(manager->Keys(), (std::vector<ULONG>{30, 40}));
  manager->FindWindow(30)->SetPinned(true);
  Open(50);
  Settle();
  EXPECT_EQ(manager->Keys(), (std::vector<ULONG>{30, 50}));
}

// The limit is inclusive: closing from 10 takes 10 and 15, while 5 lies below it and 20 is held by
// its pin.
TEST_F(DetailWindows, CloseFromKeepsLowerKeysAndPinnedWindows) {
  manager->SetOptions(true, false);
  for (ULONG k : {5u, 10u, 15u, 20u}) Open(k);
  manager->FindWindow(20)->SetPinned(true);
  manager->CloseFrom(10);
  Settle();
  EXPECT_EQ(manager->Keys(), (std::vector<ULONG>{5, 20}));
  manager->CloseAll();  // pinned windows stay
  Settle();
  EXPECT_EQ(manager->Keys(), (std::vector<ULONG>{20}));
  // The pin yields only to the explicit flag, which CloseAll above did not apply.
  manager->FindWindow(20)->CloseBar(kCloseNow | kCloseEvenPinned);
  Settle();
  EXPECT_EQ(manager->Count(), 0u);
}

// The manager passes the change on to the view and returns whether it knew a window of that key.
// The first call therefore closes window 7 and records one activation; the second finds nothing.
TEST_F(DetailWindows, DeactivationClosesOnlyWithThatOption) {
  manager->SetOptions(false, true);  // method 2
  Open(7);
  EXPECT_TRUE(manager->OnActivated(7, false));
  Settle();
  EXPECT_EQ(manager->Count(), 0u);
  EXPECT_EQ(sink.activations, (std::vector<bool>{false}));
  EXPECT_FALSE(manager->OnActivated(7, false));  // no such window any more
}

TEST_F(DetailWindows, TreeListsNodesAndValues) {
  Open(3);
  RequestDetailWnd* w = manager->FindWindow(3);
  ASSERT_NE(w, nullptr);
  wxTreeListCtrl* list = w->List();
  std::vector<std::string> rows;
  // Walks the rows depth first, so values come before child nodes. A node has no text in the
  // second column, which is why its entry ends in "=".
  for (wxTreeListItem i = list->GetFirstItem(); i.IsOk(); i = list->GetNextItem(i))
    rows.push_back((list->GetItemText(i, 0) + "=" + list->GetItemText(i, 1)).ToStdString());
  EXPECT_EQ(rows, (std::vector<std::string>{"GET_DESCRIPTOR=", "wLength=18", "none=x", "Device=", "idVendor=0x1234"}));
  EXPECT_EQ(list->GetColumnCount(), 2u);
}

// A group's caption (a descriptor with its main values) two levels down, longer than a third of
// the work area: the name column shows it whole, and the window stays within the work area.
TEST_F(DetailWindows, NameColumnHoldsLongCaptionsWithinTheWorkArea) {
  const std::string caption =
      "Interface descriptor (interface 0, alternate setting 0, Mass Storage, SCSI transparent command set, Bulk-Only)";
  ComPtr<IUsbSetupTreeNode> root, configuration, interface;
  CreateUsbSetupTreeNode(0, &root);
  root->SetName(u"Request contents");
  root->AddValue(u"wLength", u"32", nullptr, nullptr);
  CreateUsbSetupTreeNode(0, &configuration);
  configuration->SetName(u"Configuration descriptor (value 1, 1 interfaces)");
  configuration->AddValue(u"bLength", u"9", nullptr, nullptr);
  CreateUsbSetupTreeNode(0, &interface);
  interface->SetName(pelmor::Utf8ToUtf16(caption).c_str());
  interface->AddValue(u"bInterfaceClass", u"08h (Mass Storage)", nullptr, nullptr);
  configuration->AppendNode(interface.Get());
  root->AppendNode(configuration.Get());
  ComPtr<IUsbSetupContentsTree> tree;
  CreateUsbSetupContentsTree(root.Get(), u"GET_DESCRIPTOR(CONFIGURATION)", &tree);
  ASSERT_TRUE(manager->OpenDetail(9, tree.Get(), wxRect(50, 50, 10, 10), &size, false));
  Settle();
  RequestDetailWnd* w = manager->FindWindow(9);
  ASSERT_NE(w, nullptr);
  wxTreeListCtrl* list = w->List();
  const wxRect work = WorkAreaOf(w);
  const int text = list->GetTextExtent(wxString::FromUTF8(caption)).x;
  // Makes sure the caption really is longer than a third of the work area on this display and
  // font; with a shorter one the width check below would prove nothing.
  EXPECT_GT(text, work.width / 3);
  EXPECT_GE(list->GetColumnWidth(0), text) << "the caption is cut by the name column";
  EXPECT_LE(w->GetSize().x, work.width);
}

// Selecting a row turns its bytes into spans of row, offset and length. The three bytes of wLength
// give row 104 from offset 6 for 2 bytes and row 105 from offset 0 for 1. Rows without bytes must
// not reach the view.
TEST_F(DetailWindows, ValueRowsOutlineOneSpanPerPacket) {
  Open(3);
  RequestDetailWnd* w = manager->FindWindow(3);
  wxTreeListCtrl* list = w->List();
  wxTreeListItem lengthRow = list->GetNextItem(list->GetFirstItem());
  wxTreeListItem noBytesRow = list->GetNextItem(lengthRow);
  w->SelectRow(list->GetFirstItem());  // a node: nothing
  w->SelectRow(noBytesRow);            // a value without bytes: nothing
  EXPECT_TRUE(sink.shown.empty());
  w->SelectRow(lengthRow);
  ASSERT_EQ(sink.shown.size(), 1u);
  EXPECT_EQ(sink.shown[0], (std::vector<DataSpan>{{104, 0, 6, 2}, {105, 0, 0, 1}}));
}

// Needs no window, as the spans are computed from bytes and view alone. Transaction 5 is hidden
// and gives no span, yet it still ends the run before it: offset 8 of transaction 4 follows offset
// 7 but starts a second span.
TEST(DetailSpans, RunsOfOneTransactionAndRowsTheViewDoesNotShow) {
  ViewSink sink;
  sink.hidden[5] = true;
  EXPECT_EQ(CollectDataSpans(Bytes({{4, 6}, {4, 7}, {5, 0}, {4, 8}}).Get(), &sink),
            (std::vector<DataSpan>{{104, 0, 6, 2}, {104, 0, 8, 1}}));
  EXPECT_TRUE(CollectDataSpans(Bytes({}).Get(), &sink).empty());
}

TEST(DetailCopyText, BarAtTheLongestNamePlusTwoAndCrLf) {
  // Padding counts screen columns, not bytes or characters. The five half-width kana characters
  // become three full-width ones of six columns; with the leading blank that is 7, so 8 blanks
  // follow before the bar.
  const SetupContentsLines lines{{"GET_DESCRIPTOR", ""}, {" bLength", "18"}, {" ｶﾞｲﾄﾞ", "ﾃｽﾄ"}};
  // The longest name takes 14 columns: "|" stands at column 16 of every line (the kana, written
  // full width, take two columns each).
  EXPECT_EQ(FormatDetailCopyText(lines),
            "GET_DESCRIPTOR | \r\n"
            " bLength       | 18\r\n"
            " ガイド        | テスト\r\n");
  // Japanese names longer than the others: "|" still stands in one column on screen.
  const SetupContentsLines japanese{{"標準リクエスト", ""}, {" 記述子の種類", "デバイス"}, {" bLength", "18"}, {" é", "x"}};
  // The first name has seven characters but takes 14 columns, which sets the bar at column 16
  // again. The accented letter is two bytes in UTF-8 and still counts as one column.
  EXPECT_EQ(FormatDetailCopyText(japanese),
            "標準リクエスト | \r\n"
            " 記述子の種類  | デバイス\r\n"
            " bLength       | 18\r\n"
            " é             | x\r\n");
}

// Each level of the tree adds one leading blank, so idVendor, two levels below the root, gets two.
// The clipboard is opened only after CopyText has returned, and is closed again before the text is
// compared.
TEST_F(DetailWindows, CopyPutsTheListingOnTheClipboard) {
  Open(4);
  ASSERT_TRUE(manager->FindWindow(4)->CopyText());
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTextDataObject data;
  EXPECT_TRUE(wxTheClipboard->GetData(data));
  wxTheClipboard->Close();
  EXPECT_EQ(data.GetText().ToStdString(wxConvUTF8),
            "GET_DESCRIPTOR | \r\n"
            " wLength       | 18\r\n"
            " none          | x\r\n"
            " Device        | \r\n"
            "  idVendor     | 0x1234\r\n");
}

// The window itself does not move to another request; it passes its key and direction to the view.
// An unpinned window asks without force, a pinned one with it.
TEST_F(DetailWindows, JumpButtonsAskTheViewWithThePin) {
  Open(9);
  RequestDetailWnd* w = manager->FindWindow(9);
  w->Jump(true);
  w->SetPinned(true);
  w->Jump(false);
  // Stops here on a wrong count, because the lines below index both entries.
  ASSERT_EQ(sink.jumps.size(), 2u);
  EXPECT_TRUE(sink.jumps[0].forward);
  EXPECT_FALSE(sink.jumps[0].force);
  EXPECT_FALSE(sink.jumps[1].forward);
  EXPECT_TRUE(sink.jumps[1].force);
  EXPECT_EQ(sink.jumps[1].key, 9u);
}

}  // namespace
