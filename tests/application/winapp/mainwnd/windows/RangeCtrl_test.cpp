// The range slider as a window: mouse events in, notifications to the parent out.
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/panel.h>

#include <memory>
#include <vector>

#include "application/winapp/mainwnd/RangeCtrl.h"
#include "application/winapp/settings/Ticks.h"
#include "tests/application/winapp/mainwnd/windows/MainWndTestSupport.h"

namespace {

using mainwnd_test::WindowTest;

class RangeCtrlWindow : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    frame_ = new wxFrame(nullptr, wxID_ANY, "range");
    panel_ = new wxPanel(frame_);
    ctrl_ = new RangeCtrl(panel_, 278, wxPoint(0, 0), wxSize(60, 220));
    ctrl_->m_notifyMsg = RangeCtrlNotificationMessage();
    panel_->Bind(EVT_RANGECTRL_NOTIFY, [this](RangeCtrlEvent& e) {
      EXPECT_EQ(e.GetEventObject(), ctrl_);
      EXPECT_EQ(e.message, RangeCtrlNotificationMessage());
      codes_.push_back(e.notify.code);
      last_ = e.notify;
    });
  }
  void TearDown() override {
    frame_->Destroy();
    WindowTest::TearDown();
  }
  void Mouse(wxEventType type, int x, int y) {
    wxMouseEvent event(type);
    event.SetEventObject(ctrl_);
    event.SetId(ctrl_->GetId());
    event.m_x = x;
    event.m_y = y;
    event.m_leftDown = type != wxEVT_LEFT_UP;
    ctrl_->GetEventHandler()->ProcessEvent(event);
  }
  void DragLowerTo(int value) {
    const RangeThumb& t = ctrl_->Model().Lower();
    const int x = t.rect.x + 2, y = t.rect.y + RangeCtrl::kThumbHeight / 2;
    Mouse(wxEVT_MOTION, x, y);
    Mouse(wxEVT_LEFT_DOWN, x, y);
    Mouse(wxEVT_MOTION, x, ctrl_->Model().YOf(value));
    Mouse(wxEVT_LEFT_UP, x, ctrl_->Model().YOf(value));
  }

  wxFrame* frame_ = nullptr;
  wxPanel* panel_ = nullptr;
  RangeCtrl* ctrl_ = nullptr;
  std::vector<int> codes_;
  RangeCtrlNotify last_{};
};

TEST_F(RangeCtrlWindow, DragSendsStartChangesAndEndToTheParent) {
  ctrl_->SetRange(1023, 0);
  ctrl_->SetLowPos(0);
  DragLowerTo(512);
  EXPECT_EQ(codes_, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(last_.lowEnabled, 1);
  EXPECT_NEAR(last_.lowPos, 512, 6);  // one pixel is about five positions here
  EXPECT_EQ(ctrl_->Model().Lower().pos, last_.lowPos);
  EXPECT_FALSE(ctrl_->HasCapture());
}

TEST_F(RangeCtrlWindow, SettersAndUnsetMessageSendNothing) {
  ctrl_->SetLowPos(30);
  ctrl_->SetHighPos(70);
  ctrl_->ClearHighPos();
  EXPECT_TRUE(codes_.empty());
  ctrl_->m_notifyMsg = 0;
  DragLowerTo(10);
  EXPECT_TRUE(codes_.empty());
  EXPECT_NEAR(ctrl_->Model().Lower().pos, 10, 1);  // the drag itself still works (pixel rounding)
}

TEST_F(RangeCtrlWindow, DisabledSliderIgnoresTheMouse) {
  ctrl_->SetLowPos(30);
  ctrl_->Disable();
  DragLowerTo(80);
  EXPECT_TRUE(codes_.empty());
  EXPECT_EQ(ctrl_->Model().Lower().pos, 30);
  EXPECT_EQ(ctrl_->Model().Grabbed(), RangeCtrlModel::kNone);
}

TEST_F(RangeCtrlWindow, DrawsTheSpanInItsColourAndTheRestBlack) {
  wxFont font = *wxNORMAL_FONT;
  font.SetPointSize(6);
  ctrl_->m_ticks = &Ticks4VBusVoltage;
  ctrl_->m_font = &font;
  ctrl_->SetRange(1023, 0);
  ctrl_->SetLowPos(200);
  ctrl_->SetHighPos(600);
  auto draw = [this] {
    wxBitmap bitmap(60, 220);
    wxMemoryDC dc(bitmap);
    ctrl_->Draw(dc);
    dc.SelectObject(wxNullBitmap);
    return bitmap.ConvertToImage();
  };
  const wxImage image = draw();
  EXPECT_FALSE(ctrl_->m_rebuild);
  const wxColour span = ctrl_->SpanColour();
  auto at = [&](int y) { return wxColour(image.GetRed(11, y), image.GetGreen(11, y), image.GetBlue(11, y)); };
  // Reversed: 600 lies above 200. Column 11 is inside the channel, left of the labels.
  const int yHigh = ctrl_->Model().YOf(600), yLow = ctrl_->Model().YOf(200);
  EXPECT_EQ(at((yHigh + yLow) / 2 + 3), span);
  EXPECT_EQ(at(yLow + 5), *wxBLACK);
  EXPECT_EQ(at(yHigh - 5), *wxBLACK);
  // A degenerate range draws without ticks and without dividing by zero.
  ctrl_->SetRange(5, 5);
  EXPECT_TRUE(ctrl_->m_rebuild);
  draw();
  EXPECT_FALSE(ctrl_->m_rebuild);
}

TEST(RangeCtrlColours, TickLinesAreTheFillLightenedInValue) {
  EXPECT_EQ(RangeCtrl::TickLineColour(*wxBLACK), wxColour(102, 102, 102));
  EXPECT_EQ(RangeCtrl::TickLineColour(wxColour(0x60, 0xF0, 0x60)), wxColour(0x62, 0xF6, 0x62));
  EXPECT_EQ(RangeCtrl::TickLineColour(*wxWHITE), *wxWHITE);
}

}  // namespace
