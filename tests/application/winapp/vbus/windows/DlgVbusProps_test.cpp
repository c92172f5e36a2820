// The graph properties panel on a shown window, driven from the keyboard.
#include "application/winapp/vbus/DlgVbusProps.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/uiaction.h>

#include <vector>

#include "host/res/HostModule.h"
#include "platform/ui/resources.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

// The zoom buttons step the level; digits typed into them go nowhere.
TEST(DlgVbusPropsKeys, ZoomStepsAndTakesNoText) {
  ASSERT_TRUE(pelmor::test::EnsureWxApp());
  pelmor::ui::SetResourceModule(GetHostModule()->resources);
  auto* frame = new wxFrame(nullptr, wxID_ANY, "graph properties");
  struct Closer {
    wxFrame* frame;
    ~Closer() {
      frame->Destroy();
      pelmor::test::PumpFor(10);
    }
  } closer{frame};
  auto* props = new DlgVbusProps(frame);
  std::vector<int> notices;
  props->SetNotify([&](int code, long) { notices.push_back(code); });
  wxWindow* zoom = props->FindWindow(DlgVbusProps::kZoom);
  ASSERT_NE(zoom, nullptr);
  frame->Show();
  frame->Raise();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return frame->IsActive(); })) << "the frame never became active";
  zoom->SetFocus();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxWindow::FindFocus() == zoom; }));
  wxUIActionSimulator keys;
  for (int key : {int('5'), int(WXK_RETURN), int(WXK_UP)}) keys.Char(key);
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return !notices.empty(); }));
  EXPECT_EQ(notices, std::vector<int>{2});
  EXPECT_EQ(props->GetZoomPos(), 1);
}

}  // namespace
