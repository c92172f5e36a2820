// Request-detail windows under a window manager: what the manager lets a user do to a window from
// its title bar (minimise it) must not leave the request out of reach.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "application/winapp/render/RequestDetailWnd.h"
#include "platform/com/bstr.h"
#include "tests/support/wxtest/WxTestApp.h"

// Last: the X headers define short macros (None, Status, Success) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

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

// The X server's view of a client window found by its title, through a connection of its own.
class XView {
 public:
  XView() : display_(XOpenDisplay(nullptr)) {}
  ~XView() {
    if (display_) XCloseDisplay(display_);
  }
  bool Open() const { return display_ != nullptr; }
  bool HasWindowManager() const {
    const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &count, &after, &data) == Success &&
                       type == XA_WINDOW && count == 1;
    if (data) XFree(data);
    return found;
  }
  // Whether the window titled `title` is mapped and viewable (an iconic window is unmapped).
  bool Viewable(const std::string& title) {
    const Window w = FindIn(DefaultRootWindow(display_), title);
    XWindowAttributes a{};
    return w != None && XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable;
  }

 private:
  Window FindIn(Window w, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display_, w, &name) && name) {
      const bool match = title == name;
      XFree(name);
      if (match) return w;
    }
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    Window found = None;
    if (XQueryTree(display_, w, &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count && found == None; ++i) found = FindIn(children[i], title);
      if (children) XFree(children);
    }
    return found;
  }
  Display* display_;
};

TEST(DetailWindowUnderWindowManager, ShowingAMinimisedWindowRestoresIt) {
  if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
  XView x;
  ASSERT_TRUE(x.Open());
  if (!x.HasWindowManager()) {
    // The run under a window manager (tests/support/program/with_wm.sh) must have one.
    ASSERT_EQ(std::getenv("PELMOR_WINDOW_MANAGER"), nullptr) << "the window manager started for this run is gone";
    GTEST_SKIP() << "no window manager runs on this display";
  }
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
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return x.Viewable(title); }));
    // The title bar's minimise button: the manager unmaps the window and tells the toolkit.
    wnd->Iconize(true);
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wnd->IsIconized() && !x.Viewable(title); }));
    if (c.hideFirst) {
      manager->ShowAll(false);
      manager->ShowAll(true);
    } else {
      // What a click on the request's expand button does with a window already open for it.
      wnd->ShowBar(true, true);
    }
    EXPECT_TRUE(pelmor::test::PumpUntil([&] { return !wnd->IsIconized() && x.Viewable(title); }))
        << "the window stays minimised";
    manager->FindWindow(10)->CloseBar(kCloseNow | kCloseEvenPinned);
    pelmor::test::PumpUntil([&] { return !x.Viewable(title); });
  }
  manager.reset();
  frame->Destroy();
}

TEST(DetailWindowUnderWindowManager, AMaximisedWindowLeavesTheSizeOfTheNextOne) {
  if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
  XView x;
  ASSERT_TRUE(x.Open());
  if (!x.HasWindowManager()) {
    ASSERT_EQ(std::getenv("PELMOR_WINDOW_MANAGER"), nullptr) << "the window manager started for this run is gone";
    GTEST_SKIP() << "no window manager runs on this display";
  }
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
      [&] { return x.Viewable("maximised detail") && wnd->GetSize() != wnd->GetClientSize(); }));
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
