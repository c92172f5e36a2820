// A request-detail window driven with the real pointer and keyboard: a right click on each of its
// surfaces and the keyboard's menu keys open the window's command menu, and the window's list
// takes the keys once clicked (the arrows move its row, Ctrl+C copies the listing as text).
#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/uiaction.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "application/winapp/foundation/ui/PopupMenuHelp.h"
#include "application/winapp/render/RequestDetailWnd.h"
#include "host/res/HostModule.h"
#include "platform/com/bstr.h"
#include "platform/ui/messages.h"
#include "platform/ui/resources.h"
#include "tests/support/wxtest/MenuWalk.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

using namespace UsbDB;
using pelmor::test::PumpFor;
using pelmor::test::PumpUntil;

// A view that shows no packet rows and ignores every request, since these tests look at the window
// alone. The manager keeps its address, so the fixture declares it ahead of the manager.
class NoView final : public IHilightDataPacketSink {
 public:
  HRESULT HilightDataPacket(ULONG, ULONG*) override { return S_FALSE; }
  HRESULT ShowHilightItems(const std::vector<DataSpan>&) override { return S_OK; }
  HRESULT ActivateViewFrame(bool) override { return S_OK; }
  HRESULT JumpToRequest(ULONG, bool, bool, const wxRect&) override { return 1; }
};

// Listed depth first, a node's values before its child nodes: GET_DESCRIPTOR, wLength, Device,
// idVendor, idProduct. The tests step through the rows in that order, and the copied text depends
// on it too.
ComPtr<IUsbSetupContentsTree> Contents() {
  ComPtr<IUsbSetupTreeNode> root, device;
  CreateUsbSetupTreeNode(0, &root);
  root->SetName(u"GET_DESCRIPTOR");
  root->AddValue(u"wLength", u"18", nullptr, nullptr);
  CreateUsbSetupTreeNode(0, &device);
  device->SetName(u"Device");
  device->AddValue(u"idVendor", u"0x1234", nullptr, nullptr);
  device->AddValue(u"idProduct", u"0x5678", nullptr, nullptr);
  root->AppendNode(device.Get());
  ComPtr<IUsbSetupContentsTree> tree;
  CreateUsbSetupContentsTree(root.Get(), u"GET_DESCRIPTOR(DEVICE)", &tree);
  return tree;
}

// Opens one detail window for key 3 and watches its menu events. An open menu holds the input
// until it closes, so the handlers bound in SetUp count and dismiss it while a test waits in
// MenuAfter.
class DetailWindowInput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
    pointerWas = wxGetMousePosition();
    resourcesWere = pelmor::ui::SetResourceModule(GetHostModule()->resources);
    frame = new wxFrame(nullptr, wxID_ANY, "view", wxPoint(0, 0), wxSize(300, 200));
    frame->Show();
    manager = std::make_unique<RequestDetailWndManager>(&sink, frame);
    ASSERT_TRUE(manager->OpenDetail(3, Contents().Get(), wxRect(350, 100, 10, 10), &size, false));
    wnd = manager->FindWindow(3);
    ASSERT_NE(wnd, nullptr);
    view = dynamic_cast<wxDataViewCtrl*>(wnd->List()->GetView());
    ASSERT_NE(view, nullptr);
    // Being shown is not enough: row and toolbar positions are only usable for real clicks once
    // the list has been given its size.
    ASSERT_TRUE(PumpUntil([&] { return wnd->IsShownOnScreen() && view->GetMainWindow()->GetClientSize().y > 40; }));
    PumpFor(200);
    // The labels of each menu shown; it is closed with Escape once it is up.
    wnd->Bind(wxEVT_MENU_OPEN, [this](wxMenuEvent& e) {
      // Skipping lets the window's own handling of the event run as well.
      e.Skip();
      // Submenus have a parent and are not counted. With escapeMenus off the handler stays out of
      // the way of a test that drives the menu itself.
      if (!e.GetMenu() || e.GetMenu()->GetParent() || !escapeMenus) return;
      ++menus;
      labels.clear();
      for (const wxMenuItem* item : e.GetMenu()->GetMenuItems())
        if (!item->IsSeparator()) labels.push_back(item->GetItemLabelText().utf8_string());
      // The event arrives while the menu is still about to open, so the key press is deferred;
      // sent right here it could reach the window instead of the menu.
      wnd->CallAfter([] { wxUIActionSimulator().Char(WXK_ESCAPE); });
    });
    wnd->Bind(wxEVT_MENU_CLOSE, [this](wxMenuEvent& e) {
      e.Skip();
      ++closed;
    });
  }
  void TearDown() override {
    // TearDown also runs after SetUp skipped the test, when there is no application to move a
    // pointer in or pump events for.
    if (!pelmor::test::WxAppRunning()) return;
    sim.MouseMove(pointerWas);
    // The manager goes before the frame its windows belong to. The frame's destruction is
    // deferred, so events are pumped before the resource module is put back.
    manager.reset();
    if (frame) frame->Destroy();
    PumpFor(20);
    pelmor::ui::SetResourceModule(resourcesWere);
  }
  // The screen point of a row's middle (the list's rows are the items of its data view).
  wxPoint RowPoint(const wxTreeListItem& item) {
    const wxRect row = view->GetItemRect(wxDataViewItem(item.GetID()), view->GetColumn(0));
    return view->GetMainWindow()->ClientToScreen(row.GetPosition() + wxPoint(row.width / 2, row.height / 2));
  }
  void MoveTo(const wxPoint& at) {
    sim.MouseMove(at);
    // The simulated move takes effect asynchronously; a click sent before the pointer arrives
    // would land on the old place.
    PumpUntil([&] { return wxGetMousePosition() == at; });
  }
  // True when the action opened one command menu (closed again at once).
  ::testing::AssertionResult MenuAfter(const std::function<void()>& act) {
    // Counts are compared with those from before the action, so one test may call this repeatedly.
    // Waiting for the close as well as the opening keeps the next action from running into a menu
    // that is still up.
    const int before = menus;
    closed = 0;
    act();
    if (!PumpUntil([&] { return menus > before && closed > 0; }))
      return ::testing::AssertionFailure() << "no menu (" << menus - before << " opened)";
    // Gives an unwanted second menu time to appear, so that one action answered twice fails the
    // check below.
    PumpFor(100);
    if (menus != before + 1) return ::testing::AssertionFailure() << menus - before << " menus opened";
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult RightClickMenu(const wxPoint& at) {
    return MenuAfter([&] {
      MoveTo(at);
      sim.MouseClick(wxMOUSE_BTN_RIGHT);
    });
  }

  NoView sink;
  wxFrame* frame = nullptr;
  std::unique_ptr<RequestDetailWndManager> manager;
  RequestDetailWnd* wnd = nullptr;
  wxDataViewCtrl* view = nullptr;
  // Handed to OpenDetail by address, so it has to outlive the windows.
  wxSize size{300, 200};
  wxUIActionSimulator sim;
  wxPoint pointerWas;
  const pelmor::ui::ResourceModule* resourcesWere = nullptr;
  bool escapeMenus = true;  // each menu is closed at once
  int menus = 0;
  int closed = 0;
  // Labels of the latest menu, without separators.
  std::vector<std::string> labels;
};

// The four places hit different child windows or empty parts of them, and each must lead to the
// same menu. The offsets aim inside the first tool (12 from the left), past the last one (6 from
// the right) and under the five rows (4 from the bottom).
TEST_F(DetailWindowInput, RightClicksOnEverySurfaceOpenTheCommandMenu) {
  wxTreeListCtrl* list = wnd->List();
  const wxTreeListItem wLength = list->GetNextItem(list->GetFirstItem());
  const wxRect tools = wnd->Tools()->GetScreenRect();
  const wxRect rows = view->GetMainWindow()->GetScreenRect();
  const struct {
    const char* where;
    wxPoint at;
  } places[] = {
      {"a row", RowPoint(wLength)},
      {"below the rows", wxPoint(rows.x + rows.width / 2, rows.GetBottom() - 4)},
      {"a tool", wxPoint(tools.x + 12, tools.y + tools.height / 2)},
      {"the toolbar beside its tools", wxPoint(tools.GetRight() - 6, tools.y + tools.height / 2)},
  };
  for (const auto& place : places) {
    ASSERT_TRUE(RightClickMenu(place.at)) << place.where;
    EXPECT_EQ(labels, (std::vector<std::string>{"Expand all", "Collapse all", "Copy as text", "Previous request",
                                                "Next request", "Keep this window open"}))
        << place.where;
  }
}

// The command menu walked with the keyboard, in each language: every item shows a help text of its
// own in the main window's message pane while it is highlighted, and "Ready" is back once it closed.
TEST_F(DetailWindowInput, EveryItemOfTheCommandMenuShowsItsHelpText) {
  // The walk sends its own keys, so the handler from SetUp must not dismiss the menu first.
  escapeMenus = false;
  frame->CreateStatusBar();
  pelmor::ui::PopupMenuHelp help(frame);
  const pelmor::ui::UiLanguage languageWas = pelmor::ui::GetUiLanguage();
  std::vector<int> commands;
  for (int command : {kCmdDetailExpandAll, kCmdDetailCollapseAll, kCmdDetailCopy, kCmdDetailPrevious, kCmdDetailNext,
                      kCmdDetailPin})
    commands.push_back(pelmor::ui::WxCommandId(static_cast<UINT>(command)));
  for (const pelmor::ui::UiLanguage language : {pelmor::ui::UiLanguage::English, pelmor::ui::UiLanguage::Japanese}) {
    SCOPED_TRACE(language == pelmor::ui::UiLanguage::English ? "English" : "Japanese");
    pelmor::ui::SetUiLanguage(language);
    // Set again for each language, so that the text found after closing is known to have been
    // restored in this round.
    frame->SetStatusText("Ready");
    const pelmor::test::MenuWalk walk =
        pelmor::test::WalkPopupMenu([&] { wnd->ShowCommandMenu(wxPoint(8, 8)); }, frame->GetStatusBar());
    EXPECT_TRUE(walk.finished);
    std::vector<int> ids;
    // Fresh for each language: a text must be unique among the items of one menu, and insert
    // reports a repeat through its second member.
    std::set<std::string> texts;
    for (const auto& step : walk.steps) {
      SCOPED_TRACE(step.label);
      ids.push_back(step.id);
      EXPECT_FALSE(step.shown.empty());
      // What the pane showed must be the item's own help, not a text left over from the item
      // highlighted before.
      EXPECT_EQ(step.shown, step.help);
      EXPECT_NE(step.shown, step.label);
      EXPECT_TRUE(texts.insert(step.shown).second) << "shared by two items: " << step.shown;
    }
    // Equality of the whole list checks that the walk reached every command once and in menu
    // order.
    EXPECT_EQ(ids, commands);
    EXPECT_EQ(walk.afterClose, "Ready");
  }
  pelmor::ui::SetUiLanguage(languageWas);
}

TEST_F(DetailWindowInput, TheListTakesTheKeysOnceClicked) {
  wxTreeListCtrl* list = wnd->List();
  const wxTreeListItem wLength = list->GetNextItem(list->GetFirstItem());
  MoveTo(RowPoint(wLength));
  sim.MouseClick();
  // Keys go to whatever has the focus, so the test waits until the click has taken effect before
  // it types.
  ASSERT_TRUE(PumpUntil([&] { return list->GetSelection() == wLength; }));
  // Down moves the window's own row: "Device" follows "wLength".
  sim.Char(WXK_DOWN);
  ASSERT_TRUE(PumpUntil([&] { return list->GetSelection() == list->GetNextItem(wLength); }));
  EXPECT_EQ(list->GetItemText(list->GetSelection()), "Device");

  // The keyboard's context menu.
  ASSERT_TRUE(MenuAfter([&] { sim.Char(WXK_F10, wxMOD_SHIFT); })) << "Shift+F10";
  ASSERT_TRUE(MenuAfter([&] { sim.Char(WXK_MENU); })) << "the Menu key";

  // Ctrl+C: the listing as text, not what another window would copy.
  if (wxTheClipboard->Open()) {
    // A known text goes in first, so that a listing left by an earlier copy cannot pass for the
    // result. The clipboard takes ownership of the data object.
    wxTheClipboard->SetData(new wxTextDataObject("before"));
    wxTheClipboard->Close();
  }
  sim.Char('c', wxMOD_CONTROL);
  std::string text;
  // The key press is handled later and the clipboard may be held by someone else for a moment, so
  // both cases simply lead to another try.
  ASSERT_TRUE(PumpUntil([&] {
    if (!wxTheClipboard->Open()) return false;
    wxTextDataObject data;
    if (wxTheClipboard->GetData(data)) text = data.GetText().utf8_string();
    wxTheClipboard->Close();
    return text != "before";
  }));
  EXPECT_EQ(text,
            "GET_DESCRIPTOR | \r\n"
            " wLength       | 18\r\n"
            " Device        | \r\n"
            "  idVendor     | 0x1234\r\n"
            "  idProduct    | 0x5678\r\n");
}

}  // namespace
