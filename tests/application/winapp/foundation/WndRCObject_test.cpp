// Window objects: the window holds its object alive, the object outlives its window while it is
// referenced, and a failed window creation deletes the object inside the creator.
#include "application/winapp/foundation/WndRCObject.h"

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include <string>

#include "platform/com/comptr.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {
struct IPage : IUnknown {
  static constexpr IID iid = MakeGuid("3C6A5E10-0000-4000-8000-00000000A001");
  virtual int Value() = 0;

 protected:
  ~IPage() = default;
};

int g_live = 0;
std::string g_log;

// A page object: its window is a panel on the given parent (or a dialog when asked), and its
// outside users reach it through a part that tells the object when the last one has gone.
class Page : public WndRCObjectRoot<RCObjectMultiThreadModel>,
             public InterfaceImplWithFinalRelease<RCObjectMultiThreadModel, IPage> {
 public:
  struct Options {
    bool failWindow = false;
    bool dialog = false;
    bool destroyWindowWhenUnused = false;
  };
  Page() { ++g_live; }
  ~Page() override {
    --g_live;
    g_log += "deleted;";
  }
  bool Setup(const Options& o) {
    options_ = o;
    return true;
  }
  wxWindow* CreateWnd(wxWindow* parent) {
    if (options_.failWindow) return nullptr;
    if (options_.dialog) return new wxDialog(parent, wxID_ANY, "page");
    return new wxPanel(parent);
  }
  int Value() override { return GetWnd() ? 1 : 0; }

  // The last outside user has gone: close a window that still exists.
  void OnFinalRelease(InterfaceImplBase*) {
    g_log += "unused;";
    if (options_.destroyWindowWhenUnused && GetWnd()) GetWnd()->Destroy();
  }

 protected:
  void PostNcDestroy() override { g_log += "window gone;"; }

 private:
  Options options_;
};

using PageEx = WndImplWithRCObjectEx<Page, Page::Options>;
using PagePlain = WndImplWithRCObject<Page, Page::Options>;

class WndRCObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pelmor::test::EnsureWxApp()) << "no display";
    frame_ = new wxFrame(nullptr, wxID_ANY, "host");
    g_live = 0;
    g_log.clear();
  }
  void TearDown() override {
    if (!pelmor::test::WxAppRunning()) return;  // SetUp has already failed the test
    if (frame_) frame_->Destroy();
    pelmor::test::PumpUntil([] { return false; }, 20);
    EXPECT_EQ(g_live, 0);
  }
  wxFrame* frame_ = nullptr;
};
}  // namespace

TEST_F(WndRCObjectTest, ExObjectOutlivesItsCreatorsReleaseUntilTheWindowIsGone) {
  IPage* page = nullptr;
  wxWindow* wnd = nullptr;
  ASSERT_TRUE(PageEx::Create(&page, &wnd, frame_, Page::Options{}));
  ASSERT_NE(wnd, nullptr);
  EXPECT_EQ(wnd->GetParent(), frame_);
  auto* obj = static_cast<PageEx*>(page);
  EXPECT_TRUE(obj->IsSelfReferenced());
  EXPECT_EQ(obj->RefCount(), 2);

  EXPECT_EQ(page->Release(), 1u);
  EXPECT_EQ(g_live, 1);
  EXPECT_EQ(obj->GetWnd(), wnd);

  wnd->Destroy();  // a child window goes at once
  EXPECT_EQ(g_log, "unused;window gone;deleted;");
  EXPECT_EQ(g_live, 0);
}

TEST_F(WndRCObjectTest, ExObjectOutlivesItsWindowWhileReferenced) {
  IPage* page = nullptr;
  wxWindow* wnd = nullptr;
  ASSERT_TRUE(PageEx::Create(&page, &wnd, frame_, Page::Options{}));
  EXPECT_EQ(page->Value(), 1);

  frame_->Destroy();  // takes its children with it
  frame_ = nullptr;
  pelmor::test::PumpUntil([&] { return g_log == "window gone;"; }, 2000);
  EXPECT_EQ(g_log, "window gone;");
  EXPECT_EQ(g_live, 1);
  EXPECT_EQ(page->Value(), 0);  // still callable, without a window
  EXPECT_FALSE(static_cast<PageEx*>(page)->IsSelfReferenced());
  EXPECT_EQ(page->Release(), 0u);
  EXPECT_EQ(g_log, "window gone;unused;deleted;");
}

TEST_F(WndRCObjectTest, FailedWindowCreationDeletesTheObjectInsideTheCreator) {
  for (bool ex : {true, false}) {
    g_log.clear();
    IPage* page = reinterpret_cast<IPage*>(0x10);
    wxWindow* wnd = nullptr;
    Page::Options o;
    o.failWindow = true;
    const bool made = ex ? PageEx::Create(&page, &wnd, frame_, o) : PagePlain::Create(&page, &wnd, frame_, o);
    EXPECT_FALSE(made);
    EXPECT_EQ(page, reinterpret_cast<IPage*>(0x10));
    EXPECT_EQ(wnd, nullptr);
    EXPECT_EQ(g_live, 0);
    EXPECT_EQ(g_log, "unused;deleted;");
  }
}

TEST_F(WndRCObjectTest, LastOutsideReleaseMayCloseTheWindowAndEndTheObject) {
  IPage* page = nullptr;
  Page::Options o;
  o.destroyWindowWhenUnused = true;
  ASSERT_TRUE(PageEx::Create(&page, static_cast<wxWindow**>(nullptr), frame_, o));
  EXPECT_EQ(frame_->GetChildren().size(), 1u);
  EXPECT_EQ(page->Release(), 0u);
  EXPECT_EQ(g_log, "unused;window gone;deleted;");
  EXPECT_EQ(frame_->GetChildren().size(), 0u);
}

TEST_F(WndRCObjectTest, TopLevelWindowKeepsItsObjectUntilWxDeletesIt) {
  IPage* page = nullptr;
  wxDialog* dialog = nullptr;
  Page::Options o;
  o.dialog = true;
  ASSERT_TRUE(PageEx::Create(&page, reinterpret_cast<wxWindow**>(&dialog), frame_, o));
  page->Release();
  dialog->Destroy();  // deleted later, when wx is idle
  EXPECT_EQ(g_live, 1);
  EXPECT_TRUE(pelmor::test::PumpUntil([] { return g_live == 0; }, 3000));
  EXPECT_EQ(g_log, "unused;window gone;deleted;");
}

TEST_F(WndRCObjectTest, PlainWindowObjectDropsTheWindowsReferenceWhenTheWindowGoes) {
  IPage* page = nullptr;
  wxWindow* wnd = nullptr;
  ASSERT_TRUE(PagePlain::Create(&page, &wnd, frame_, Page::Options{}));
  EXPECT_EQ(static_cast<PagePlain*>(page)->RefCount(), 2);
  wnd->Destroy();
  EXPECT_EQ(g_log, "window gone;");
  EXPECT_EQ(g_live, 1);
  page->Release();
  EXPECT_EQ(g_live, 0);
}
