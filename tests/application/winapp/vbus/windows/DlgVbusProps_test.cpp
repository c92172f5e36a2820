// The graph properties panel on a shown window, driven from the keyboard.
#include "application/winapp/vbus/DlgVbusProps.h"

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/colordlg.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/uiaction.h>

#include <vector>

#include "host/res/HostModule.h"
#include "platform/ui/resources.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

// The panel in an active frame, its notices kept.
class DlgVbusPropsKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pelmor::test::EnsureWxApp());
    pelmor::ui::SetResourceModule(GetHostModule()->resources);
    frame_ = new wxFrame(nullptr, wxID_ANY, "graph properties");
    props_ = new DlgVbusProps(frame_);
    props_->SetNotify([this](int code, long) { notices_.push_back(code); });
    frame_->Show();
    frame_->Raise();
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return frame_->IsActive(); })) << "the frame never became active";
  }
  void TearDown() override {
    frame_->Destroy();
    pelmor::test::PumpFor(10);
  }
  void FocusOn(wxWindow* control) {
    control->SetFocusFromKbd();
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxWindow::FindFocus() == control; }));
  }

  wxFrame* frame_ = nullptr;
  DlgVbusProps* props_ = nullptr;
  std::vector<int> notices_;
};

// The zoom buttons step the level; digits typed into them go nowhere.
TEST_F(DlgVbusPropsKeys, ZoomStepsAndTakesNoText) {
  wxWindow* zoom = props_->FindWindow(DlgVbusProps::kZoom);
  ASSERT_NE(zoom, nullptr);
  FocusOn(zoom);
  wxUIActionSimulator keys;
  for (int key : {int('5'), int(WXK_RETURN), int(WXK_UP)}) keys.Char(key);
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return !notices_.empty(); }));
  EXPECT_EQ(notices_, std::vector<int>{2});
  EXPECT_EQ(props_->GetZoomPos(), 1);
}

// Colour dialogs answered with Cancel at once, counted.
class ColourDialogs : public wxModalDialogHook {
 public:
  ColourDialogs() { Register(); }
  ~ColourDialogs() override { Unregister(); }
  int Enter(wxDialog* dialog) override {
    if (!dynamic_cast<wxColourDialog*>(dialog)) return wxID_NONE;
    ++shown;
    return wxID_CANCEL;
  }
  void Exit(wxDialog*) override {}
  int shown = 0;
};

// Space and Enter each toggle a check box that has the focus (the view hears which traces show)
// and open the colour dialog of a colour button.
TEST_F(DlgVbusPropsKeys, SpaceAndEnterOperateCheckBoxesAndColourButtons) {
  ColourDialogs dialogs;
  wxUIActionSimulator keys;
  for (int key : {int(WXK_SPACE), int(WXK_RETURN)}) {
    SCOPED_TRACE(key == WXK_SPACE ? "Space" : "Enter");
    for (int id : {DlgVbusProps::kShowVoltage, DlgVbusProps::kShowCurrent, DlgVbusProps::kShowPower}) {
      SCOPED_TRACE(id);
      auto* box = dynamic_cast<wxCheckBox*>(props_->FindWindow(id));
      ASSERT_NE(box, nullptr);
      FocusOn(box);
      const bool before = box->GetValue();
      notices_.clear();
      keys.Char(key);
      ASSERT_TRUE(pelmor::test::PumpUntil([&] { return !notices_.empty(); }));
      EXPECT_NE(box->GetValue(), before);
      EXPECT_EQ(notices_, std::vector<int>{1});
    }
    for (int id : {DlgVbusProps::kVoltageColour, DlgVbusProps::kCurrentColour, DlgVbusProps::kPowerColour}) {
      SCOPED_TRACE(id);
      wxWindow* button = props_->FindWindow(id);
      ASSERT_NE(button, nullptr);
      FocusOn(button);
      const int before = dialogs.shown;
      keys.Char(key);
      EXPECT_TRUE(pelmor::test::PumpUntil([&] { return dialogs.shown == before + 1; }));
    }
  }
}

}  // namespace
