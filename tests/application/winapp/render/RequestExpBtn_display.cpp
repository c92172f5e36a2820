// Expand buttons over a real parent window: windows are kept across repaints and scrolls,
// pooled when fewer buttons are laid out, and made with ids from the routed range.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "application/winapp/render/RequestExpBtn.h"
#include "platform/ui/messages.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

class ExpandButtons : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
    frame = new wxFrame(nullptr, wxID_ANY, "buttons", wxDefaultPosition, wxSize(400, 400));
    frame->Show();
    manager = std::make_unique<RequestExpBtnManager>(frame);
  }
  void TearDown() override {
    manager.reset();
    if (frame) frame->Destroy();
  }

  // One layout pass with a button per rectangle (each over its own image), keyed by its index.
  bool Pass(const std::vector<ImageRect>& rects) {
    ComPtr<IRequestExpBtnAssigner2> set;
    if (!manager->CreateAssigner(&set)) return false;
    images.clear();
    for (std::size_t i = 0; i < rects.size(); ++i) {
      ComPtr<IItemImage> image;
      CreateItemImageFor(1, nullptr, &image);
      image->SetRect(&rects[i]);
      ComPtr<IRect> rect;
      image->GetRectInterface(&rect);
      ComPtr<IRequestExpBtn> button;
      if (!set->AddButton(image.Get(), rect.Get(), &button)) return false;
      images.push_back(image);
    }
    return manager->Commit(set.Get());
  }
  static ImageRect Box(int y) { return ImageRect{100, y, 112, y + 12}; }
  std::vector<RequestExpBtnWnd*> Windows(const std::vector<ImageRect>& rects) {
    std::vector<RequestExpBtnWnd*> out;
    for (const ImageRect& r : rects) out.push_back(manager->Windows().WindowAt(r));
    return out;
  }

  wxFrame* frame = nullptr;
  std::unique_ptr<RequestExpBtnManager> manager;
  std::vector<ComPtr<IItemImage>> images;
};

TEST_F(ExpandButtons, FindButtonIsFalseBeforeTheFirstCommit) {
  ComPtr<IUnknown> key;
  ImageRect r{};
  EXPECT_FALSE(manager->FindButton(kFirstExpandButtonId, &key, &r));
  ComPtr<IRequestExpBtnAssigner2> set;
  ASSERT_TRUE(manager->CreateAssigner(&set));
  EXPECT_FALSE(manager->FindButton(kFirstExpandButtonId, &key, &r));  // made, not committed
}

TEST_F(ExpandButtons, IdsStartAtTheRangeInCreationOrderAndFindTheirRow) {
  const std::vector<ImageRect> rects{Box(0), Box(20), Box(40)};
  ASSERT_TRUE(Pass(rects));
  const auto w = Windows(rects);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(w[static_cast<std::size_t>(i)], nullptr);
    EXPECT_EQ(w[static_cast<std::size_t>(i)]->ControlId(), kFirstExpandButtonId + i);
    EXPECT_EQ(ExpandButtonControlId(w[static_cast<std::size_t>(i)]->GetId()), kFirstExpandButtonId + i);
    EXPECT_TRUE(w[static_cast<std::size_t>(i)]->IsShown());
    EXPECT_EQ(w[static_cast<std::size_t>(i)]->GetRect(), wxRect(100, 20 * i, 13, 13));
  }
  ComPtr<IUnknown> key;
  ImageRect r{};
  ASSERT_TRUE(manager->FindButton(kFirstExpandButtonId + 1, &key, &r));
  EXPECT_EQ(key.Get(), static_cast<IUnknown*>(images[1].Get()));
  EXPECT_EQ(r.top, 20);
  EXPECT_FALSE(manager->FindButton(kFirstExpandButtonId + 3, &key, &r));
}

TEST_F(ExpandButtons, RepaintAndScrollKeepEveryWindow) {
  const std::vector<ImageRect> rects{Box(0), Box(20), Box(40)};
  ASSERT_TRUE(Pass(rects));
  const auto before = Windows(rects);
  ASSERT_TRUE(Pass(rects));  // the same layout again
  EXPECT_EQ(Windows(rects), before);
  EXPECT_EQ(manager->Windows().WindowsMade(), 3);
  EXPECT_EQ(manager->Windows().PoolSize(), 0u);

  // The window scrolled up by 20 pixels: every box moved with it.
  ASSERT_TRUE(manager->OffsetButtons(0, -20));
  const std::vector<ImageRect> scrolled{Box(-20), Box(0), Box(20)};
  ASSERT_TRUE(Pass(scrolled));
  EXPECT_EQ(Windows(scrolled), before);
  EXPECT_EQ(manager->Windows().WindowsMade(), 3);
}

TEST_F(ExpandButtons, FewerButtonsPoolWindowsThatLaterLayoutsTakeFirst) {
  ASSERT_TRUE(Pass({Box(0), Box(20), Box(40)}));
  RequestExpBtnWnd* third = manager->Windows().WindowAt(Box(40));
  ASSERT_TRUE(Pass({Box(0)}));
  EXPECT_EQ(manager->Windows().PoolSize(), 2u);
  EXPECT_FALSE(third->IsShown());
  ASSERT_TRUE(Pass({Box(0), Box(60), Box(80), Box(100)}));
  EXPECT_EQ(manager->Windows().PoolSize(), 0u);
  EXPECT_EQ(manager->Windows().WindowsMade(), 4);  // two from the pool, one new
  EXPECT_EQ(manager->Windows().WindowAt(Box(100))->ControlId(), kFirstExpandButtonId + 3);
  // A pooled window keeps its id when it is used again.
  std::vector<int> ids;
  for (const ImageRect& r : {Box(0), Box(60), Box(80), Box(100)}) ids.push_back(manager->Windows().WindowAt(r)->ControlId());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{kFirstExpandButtonId, kFirstExpandButtonId + 1, kFirstExpandButtonId + 2,
                                   kFirstExpandButtonId + 3}));
}

TEST_F(ExpandButtons, ExhaustedIdRangeCancelsThePassAndKeepsTheLastGoodSet) {
  ASSERT_TRUE(Pass({Box(0)}));
  RequestExpBtnWnd* first = manager->Windows().WindowAt(Box(0));
  manager->Windows().SetNextId(kLastExpandButtonId);  // one id left
  ASSERT_TRUE(Pass({Box(0), Box(20), Box(40)}));
  // The pass could not give every button a window: nothing moved and the old set answers.
  EXPECT_TRUE(first->IsShown());
  EXPECT_EQ(first->GetRect(), wxRect(100, 0, 13, 13));
  ComPtr<IUnknown> key;
  ImageRect r{};
  EXPECT_TRUE(manager->FindButton(kFirstExpandButtonId, &key, &r));
  EXPECT_FALSE(manager->FindButton(kLastExpandButtonId, &key, &r));
}

TEST_F(ExpandButtons, ClickSendsTheButtonCommandToTheParent) {
  ASSERT_TRUE(Pass({Box(0)}));
  int got = 0;
  frame->Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) { got = ExpandButtonControlId(e.GetId()); });
  RequestExpBtnWnd* w = manager->Windows().WindowAt(Box(0));
  wxMouseEvent down(wxEVT_LEFT_DOWN), up(wxEVT_LEFT_UP);
  down.SetPosition(wxPoint(3, 3)), up.SetPosition(wxPoint(3, 3));
  w->GetEventHandler()->ProcessEvent(down);
  EXPECT_TRUE(w->IsPressed());
  w->GetEventHandler()->ProcessEvent(up);
  EXPECT_EQ(got, kFirstExpandButtonId);
}

TEST(ExpandButtonIds, FoldedIdsMapBackOnlyInsideTheRange) {
  EXPECT_EQ(ExpandButtonControlId(pelmor::ui::WxCommandId(kFirstExpandButtonId)), kFirstExpandButtonId);
  EXPECT_EQ(ExpandButtonControlId(pelmor::ui::WxCommandId(kLastExpandButtonId)), kLastExpandButtonId);
  EXPECT_EQ(ExpandButtonControlId(pelmor::ui::WxCommandId(kLastExpandButtonId + 1)), 0);
  EXPECT_EQ(ExpandButtonControlId(pelmor::ui::WxCommandId(kFirstExpandButtonId - 1)), 0);
}

}  // namespace
