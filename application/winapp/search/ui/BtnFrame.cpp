#include "application/winapp/search/ui/BtnFrame.h"

#include <wx/button.h>
#include <wx/sizer.h>

#include "platform/ui/messages.h"

namespace search::ui {
namespace {
constexpr int kButtonSide = 20;
constexpr int kFadeTicks = 9;
constexpr int kFadeStepMs = 50;
}  // namespace

BtnFrame::BtnFrame(wxWindow* view)
    : wxFrame(wxGetTopLevelParent(view), wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
              wxFRAME_TOOL_WINDOW | wxFRAME_NO_TASKBAR | wxFRAME_FLOAT_ON_PARENT | wxBORDER_NONE),
      view_(view) {
  up_ = new wxButton(this, pelmor::ui::WxCommandId(kCmdFindLikePrevious), wxString::FromUTF8("\u25B2"),
                     wxDefaultPosition, wxSize(kButtonSide, kButtonSide), wxBU_EXACTFIT);
  down_ = new wxButton(this, pelmor::ui::WxCommandId(kCmdFindLikeNext), wxString::FromUTF8("\u25BC"),
                       wxDefaultPosition, wxSize(kButtonSide, kButtonSide), wxBU_EXACTFIT);
  for (wxButton* b : {up_, down_}) {
    b->SetCanFocus(false);
    b->Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& e) {
      Fade(true);
      e.Skip();
    });
    b->Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& e) {
      Fade(false);
      e.Skip();
    });
    b->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
      wxCommandEvent cmd(wxEVT_MENU, e.GetId());
      cmd.SetEventObject(view_);
      view_->GetEventHandler()->AddPendingEvent(cmd);
    });
  }
  fade_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    const int step = (255 - 64 + kFadeTicks - 1) / kFadeTicks;
    alpha_ = alpha_ < target_ ? std::min(target_, alpha_ + step) : std::max(target_, alpha_ - step);
    if (CanSetTransparent()) SetTransparent(static_cast<wxByte>(alpha_));
    if (alpha_ == target_) fade_.Stop();
  });
  if (CanSetTransparent()) SetTransparent(static_cast<wxByte>(alpha_));
}

void BtnFrame::Fade(bool in) {
  target_ = in ? 255 : 64;
  if (!fade_.IsRunning()) fade_.Start(kFadeStepMs);
}

void BtnFrame::SetEnabled(bool enabled) {
  enabled_ = enabled;
  if (!enabled && !busy) Hide();
}

void BtnFrame::ShowAt(int screenX, int cellTop, int cellBottom, const wxRect& hot, const std::array<BYTE, 5>& criteria,
                      std::int64_t row) {
  criteria_ = criteria;
  row_ = row;
  rowValid_ = true;
  const int top = cellTop - (kButtonSide + 1);
  const int height = cellBottom - cellTop + 2 * (kButtonSide + 1);
  SetSize(screenX - 20, top, kButtonSide, height);
  up_->SetSize(0, 0, kButtonSide, kButtonSide);
  down_->SetSize(0, height - kButtonSide, kButtonSide, kButtonSide);
  hot_ = wxRect(hot.x, hot.y - (kButtonSide + 1), hot.width, height);
  if (!IsShown()) ShowWithoutActivating();
}

void BtnFrame::HideIfOutside(const wxPoint& point) {
  if (IsShown() && !hot_.Contains(point) && !busy) Hide();
}

}  // namespace search::ui
