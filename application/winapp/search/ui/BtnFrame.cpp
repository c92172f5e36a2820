#include "application/winapp/search/ui/BtnFrame.h"

#include <wx/bitmap.h>
#include <wx/imaglist.h>
#include <wx/region.h>

#include <algorithm>
#include <memory>

#include "application/winapp/foundation/ui/ImageButtons.h"
#include "application/winapp/foundation/ui/ResourceImage.h"
#include "application/winapp/render/PacketTexts.h"
#include "platform/ui/messages.h"
#include "platform/ui/resources.h"
#include "platform/ui/toolkit_windows.h"

namespace search::ui {
namespace {
constexpr int kFadeTicks = 9;
constexpr int kFadeStepMs = 50;
constexpr std::uint8_t kClassToken = 2;
constexpr std::uint8_t kClassHandshake = 5;

// Square icons cut from bitmap 324, shared by every frame of the process (made with the first).
struct ButtonImages {
  std::unique_ptr<wxImageList> list;
  int side = 16;
};
const ButtonImages& Images() {
  static const ButtonImages images = [] {
    ButtonImages made;
    const wxImage strip = LoadResourcePng(kFindButtonImages);
    if (!strip.IsOk() || strip.GetHeight() <= 0) return made;
    made.side = strip.GetHeight();
    made.list = std::make_unique<wxImageList>(made.side, made.side, true, 0);
    made.list->Add(wxBitmap(strip));
    return made;
  }();
  return images;
}

// A packet label as the column shows it (" I N ", " ACK ") without its spacing.
std::string PlainPidName(std::uint8_t packetClass, BYTE pid) {
  std::string label = GetPidName(packetClass, pid);
  label.erase(std::remove(label.begin(), label.end(), ' '), label.end());
  return label;
}
}  // namespace

std::string DescribeFindCriteria(const std::array<BYTE, 5>& criteria) {
  std::string text;
  if (criteria[0] != 0)
    text = pelmor::ui::FormatText("%s[ADDR=%u/ENDP=%u]", PlainPidName(kClassToken, criteria[0]).c_str(),
                                  static_cast<unsigned>(criteria[1]), static_cast<unsigned>(criteria[2]));
  if (criteria[4] != 0) {
    if (!text.empty()) text += '/';
    text += PlainPidName(kClassHandshake, criteria[4]);
  }
  return text;
}

BtnFrame::BtnFrame(wxWindow* view)
    : wxFrame(wxGetTopLevelParent(view), wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
              wxFRAME_TOOL_WINDOW | wxFRAME_NO_TASKBAR | wxFRAME_FLOAT_ON_PARENT | wxFRAME_SHAPED | wxBORDER_NONE),
      view_(view) {
  // A click on a button leaves the keyboard with the view (Down after a found row moves on from
  // it); the buttons take no focus either.
  pelmor::ui::NeverTakeFocus(this);
  const ButtonImages& images = Images();
  side_ = images.side + 4;
  up_ = new ImgBtnX(this, pelmor::ui::WxCommandId(kCmdFindLikePrevious), wxRect(0, 0, side_, side_), 0);
  down_ = new ImgBtnX(this, pelmor::ui::WxCommandId(kCmdFindLikeNext), wxRect(0, 0, side_, side_), 0);
  up_->SetImage(images.list.get(), 0);
  down_->SetImage(images.list.get(), 1);
  for (ImgBtnX* b : {up_, down_}) {
    b->SetCanFocus(false);
    b->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
      wxCommandEvent cmd(wxEVT_MENU, e.GetId());
      cmd.SetEventObject(view_);
      view_->GetEventHandler()->AddPendingEvent(cmd);
    });
  }
  // The buttons tell when the mouse comes onto one of them and when it leaves.
  Bind(pelmor::ui::EVT_WINDOW_MESSAGE, [this](pelmor::ui::WindowMessageEvent& e) {
    if (e.Message() != MouseMoveOnBtnMessage()) {
      e.Skip();
      return;
    }
    Fade(e.WParam() != 0);
    // Off a button and off its view as well: the frame goes (the view hides it when the
    // pointer comes back to the rows elsewhere).
    const wxPoint at = wxGetMousePosition();
    if (e.WParam() == 0 && !busy && !GetScreenRect().Contains(at) && !view_->GetScreenRect().Contains(at)) Hide();
  });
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
  up_->Enable(enabled);
  down_->Enable(enabled);
  if (!enabled && !busy) Hide();
}

void BtnFrame::ShowAt(int screenX, int cellTop, int cellBottom, const wxRect& hot, const std::array<BYTE, 5>& criteria,
                      std::int64_t row) {
  criteria_ = criteria;
  row_ = row;
  rowValid_ = true;
  const int top = cellTop - (side_ + 1);
  const int height = cellBottom - cellTop + 2 * (side_ + 1);
  SetSize(screenX - 20, top, side_, height);
  up_->SetSize(0, 0, side_, side_);
  down_->SetSize(0, height - side_, side_, side_);
  // Opaque, the strip between the buttons would hide the text of the cell under the pointer: the
  // frame is cut to its buttons, and the pointer over the cell stays on the rows. Faint, it
  // stays whole.
  wxRegion shape;
  if (!CanSetTransparent()) {
    shape.Union(0, 0, side_, side_);
    shape.Union(0, height - side_, side_, side_);
  }
  SetShape(shape);
  hot_ = wxRect(hot.x, hot.y - (side_ + 1), hot.width, height);
  const std::string description = DescribeFindCriteria(criteria);
  up_->SetToolTip(wxString::FromUTF8(
      pelmor::ui::FormatText(pelmor::ui::LoadResourceString(kIdsFindLikePreviousTip).c_str(), description.c_str())));
  down_->SetToolTip(wxString::FromUTF8(
      pelmor::ui::FormatText(pelmor::ui::LoadResourceString(kIdsFindLikeNextTip).c_str(), description.c_str())));
  if (!IsShown()) ShowWithoutActivating();
}

void BtnFrame::HideIfOutside(const wxPoint& point) {
  if (IsShown() && !hot_.Contains(point) && !busy) Hide();
}

}  // namespace search::ui
