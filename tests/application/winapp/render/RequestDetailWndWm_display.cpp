// Request-detail windows under a window manager: what the manager lets a user do to a window from
// its title bar (minimise it) must not leave the request out of reach.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <memory>
#include <string>

#include "application/winapp/render/RequestDetailWnd.h"
#include "platform/com/bstr.h"
#include "tests/support/wxtest/WxTestApp.h"
#include "tests/support/xview/XServerView.h"

namespace {

using namespace UsbDB;

class NoView final : public IHilightDataPacketSink {
 public:
  HRESULT HilightDataPacket(ULONG, ULONG*) override { return S_FALSE; }
  HRESULT ShowHilightItems(const std::vector<DataSpan>&) override { return S_OK; }
  HRESULT ActivateViewFrame(bool) override { return S_OK; }
  HRESULT JumpToRequest(ULONG, bool, bool, const wxRect&) override { return 1; }
};

ComPtr<IUsbSetupContentsTree> Contents() {
  ComPtr<IUsbSetupTreeNode> root;
  CreateUsbSetupTreeNode(0, &root);
  root->SetName(u"SET_ADDRESS");
  root->AddValue(u"wValue", u"2", nullptr, nullptr);
  ComPtr<IUsbSetupContentsTree> tree;
  CreateUsbSetupContentsTree(root.Get(), u"SET_ADDRESS(2)", &tree);
  return tree;
}

TEST(DetailWindowUnderWindowManager, ShowingAMinimisedWindowRestoresIt) {
  if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
  PELMOR_REQUIRE_WINDOW_MANAGER(x);
  auto* frame = new wxFrame(nullptr, wxID_ANY, "detail owner", wxPoint(100, 100), wxSize(500, 400));
  frame->Show();
  NoView view;
  auto manager = std::make_unique<RequestDetailWndManager>(&view, frame);
  wxSize size{300, 200};
  const std::string title = "minimised detail";
  const struct {
    const char* how;
    bool hideFirst;  // the view's tab was left and chosen again (all windows hidden, then shown)
  } cases[] = {{"shown again by its expand button", false}, {"shown again with its view's tab", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_TRUE(manager->OpenDetail(10, Contents().Get(), wxRect(200, 200, 10, 10), &size, false));
    RequestDetailWnd* wnd = manager->FindWindow(10);
    ASSERT_NE(wnd, nullptr);
    wnd->SetTitle(title);
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return x.Find(title).viewable; }));
    // The title bar's minimise button: the manager unmaps the window and tells the toolkit.
    wnd->Iconize(true);
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wnd->IsIconized() && !x.Find(title).viewable; }));
    if (c.hideFirst) {
      manager->ShowAll(false);
      manager->ShowAll(true);
    } else {
      // What a click on the request's expand button does with a window already open for it.
      wnd->ShowBar(true, true);
    }
    EXPECT_TRUE(pelmor::test::PumpUntil([&] { return !wnd->IsIconized() && x.Find(title).viewable; }))
        << "the window stays minimised";
    manager->FindWindow(10)->CloseBar(kCloseNow | kCloseEvenPinned);
    pelmor::test::PumpUntil([&] { return !x.Find(title).viewable; });
  }
  manager.reset();
  frame->Destroy();
}

TEST(DetailWindowUnderWindowManager, AMaximisedWindowLeavesTheSizeOfTheNextOne) {
  if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
  PELMOR_REQUIRE_WINDOW_MANAGER(x);
  auto* frame = new wxFrame(nullptr, wxID_ANY, "detail owner", wxPoint(100, 100), wxSize(500, 400));
  frame->Show();
  NoView view;
  auto manager = std::make_unique<RequestDetailWndManager>(&view, frame);
  wxSize size{320, 240};
  ASSERT_TRUE(manager->OpenDetail(10, Contents().Get(), wxRect(200, 200, 10, 10), &size, false));
  RequestDetailWnd* wnd = manager->FindWindow(10);
  ASSERT_NE(wnd, nullptr);
  wnd->SetTitle("maximised detail");
  // Once the manager has framed the window (its frame's extents known to the toolkit), what the
  // record holds is the size the next window opens at.
  ASSERT_TRUE(pelmor::test::PumpUntil(
      [&] { return x.Find("maximised detail").viewable && wnd->GetSize() != wnd->GetClientSize(); }));
  const wxSize given = size;
  // The title bar's maximise button: the window fills the work area.
  wnd->Maximize(true);
  const wxSize work = wxGetClientDisplayRect().GetSize();
  ASSERT_TRUE(pelmor::test::PumpUntil(
      [&] { return wnd->IsMaximized() && wnd->GetClientSize().x > work.x / 2 && wnd->GetClientSize().y > work.y / 2; }));
  EXPECT_EQ(size, given) << "the maximised size became the size of the next window";
  // The next request's window opens at the size the user gave, not over the whole screen.
  ASSERT_TRUE(manager->OpenDetail(20, Contents().Get(), wxRect(200, 200, 10, 10), &size, false));
  EXPECT_EQ(size, given);
  manager.reset();
  frame->Destroy();
}

}  // namespace
