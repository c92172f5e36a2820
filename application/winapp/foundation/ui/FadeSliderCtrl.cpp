#include "application/winapp/foundation/ui/FadeSliderCtrl.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>

#include <algorithm>

#include "application/winapp/foundation/ui/ResourceImage.h"

namespace {
constexpr unsigned kThumbBitmap = 329;
constexpr int kGrooveWidth = 5;
}  // namespace

FadeSliderCtrl::FadeSliderCtrl(wxWindow* parent, int id)
    : wxWindow(parent, id, wxDefaultPosition, wxSize(30, 200), wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE) {
  const wxImage image = LoadResourcePng(kThumbBitmap);
  if (image.IsOk()) thumb_ = wxBitmap(image);
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) { OnPaint(); });
  Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
    const int y = e.GetPosition().y, centre = ThumbY(value_);
    if (std::abs(y - centre) <= ThumbHeight() / 2 + 1) {
      dragging_ = true;
      grab_ = y - centre;
      if (!HasCapture() && IsShownOnScreen()) CaptureMouse();
      Send(wxEVT_SCROLL_THUMBTRACK);
      return;
    }
    // A click on the channel moves a page (a tenth of the range) towards it.
    const int page = std::max(1, (max_ - min_) / 10);
    if (y < centre)
      MoveTo(value_ - page, wxEVT_SCROLL_PAGEUP);
    else
      MoveTo(value_ + page, wxEVT_SCROLL_PAGEDOWN);
    Send(wxEVT_SCROLL_CHANGED);
  });
  Bind(wxEVT_MOTION, [this](wxMouseEvent& e) {
    if (dragging_) MoveTo(PositionAt(e.GetPosition().y - grab_), wxEVT_SCROLL_THUMBTRACK);
  });
  auto release = [this] {
    if (!dragging_) return;
    dragging_ = false;
    if (HasCapture()) ReleaseMouse();
    Send(wxEVT_SCROLL_THUMBRELEASE);
  };
  Bind(wxEVT_LEFT_UP, [release](wxMouseEvent&) { release(); });
  Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) {
    dragging_ = false;
    Send(wxEVT_SCROLL_THUMBRELEASE);
  });
  Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& e) {
    if (e.GetWheelRotation() > 0)
      MoveTo(value_ - 1, wxEVT_SCROLL_LINEUP);
    else
      MoveTo(value_ + 1, wxEVT_SCROLL_LINEDOWN);
  });
}

int FadeSliderCtrl::ThumbWidth() const { return thumb_.IsOk() ? thumb_.GetWidth() : 20; }
int FadeSliderCtrl::ThumbHeight() const { return thumb_.IsOk() ? thumb_.GetHeight() : 9; }

void FadeSliderCtrl::SetRange(int minimum, int maximum) {
  min_ = std::min(minimum, maximum);
  max_ = std::max(minimum, maximum);
  value_ = std::clamp(value_, min_, max_);
  Refresh();
}

void FadeSliderCtrl::SetValue(int position) {
  value_ = std::clamp(position, min_, max_);
  Refresh();
}

int FadeSliderCtrl::ThumbY(int position) const {
  const int top = ThumbHeight() / 2, bottom = std::max(top, GetClientSize().y - 1 - ThumbHeight() / 2);
  if (max_ == min_) return top;
  return top + static_cast<int>(static_cast<long long>(bottom - top) * (position - min_) / (max_ - min_));
}

int FadeSliderCtrl::PositionAt(int y) const {
  const int top = ThumbHeight() / 2, bottom = std::max(top, GetClientSize().y - 1 - ThumbHeight() / 2);
  if (bottom == top) return min_;
  const long long span = bottom - top;
  const long long p = min_ + ((static_cast<long long>(std::clamp(y, top, bottom)) - top) * (max_ - min_) + span / 2) / span;
  return static_cast<int>(p);
}

int FadeSliderCtrl::TickY(int i) const {
  const int top = ThumbHeight() / 2, bottom = GetClientSize().y - 1 - ThumbHeight() / 2;
  return (bottom * i + top * (9 - i)) / 9;
}

void FadeSliderCtrl::MoveTo(int position, wxEventType type) {
  position = std::clamp(position, min_, max_);
  if (position == value_ && type == wxEVT_SCROLL_THUMBTRACK) return;
  value_ = position;
  Refresh();
  Send(type);
}

void FadeSliderCtrl::Send(wxEventType type) {
  wxScrollEvent event(type, GetId(), value_, wxVERTICAL);
  event.SetEventObject(this);
  ProcessWindowEvent(event);
}

void FadeSliderCtrl::OnPaint() {
  wxAutoBufferedPaintDC dc(this);
  const wxSize size = GetClientSize();
  dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
  dc.Clear();
  const int mid = size.x / 2;
  const int top = 0, bottom = size.y - 1;
  // The groove: a black outline, a light grey inner edge and a white inside.
  const int left = mid - kGrooveWidth / 2;
  dc.SetPen(*wxBLACK_PEN);
  dc.SetBrush(*wxWHITE_BRUSH);
  dc.DrawRectangle(left, top, kGrooveWidth, bottom - top + 1);
  dc.SetPen(wxPen(wxColour(222, 222, 222)));
  dc.DrawLine(left + 1, top + 1, left + 1, bottom);
  dc.DrawLine(left + 1, top + 1, left + kGrooveWidth - 1, top + 1);
  // Ten tick wedges on both sides: two black 4-pixel lines with a black tip and a white line
  // between them.
  for (int i = 0; i <= 9; ++i) {
    const int y = TickY(i);
    for (int side : {-1, 1}) {
      const int from = side < 0 ? left - 1 : left + kGrooveWidth;
      const int to = from + side * 4;
      dc.SetPen(*wxBLACK_PEN);
      dc.DrawLine(from, y - 1, to, y - 1);
      dc.DrawLine(from, y + 1, to, y + 1);
      dc.DrawPoint(to, y);
      dc.SetPen(*wxWHITE_PEN);
      dc.DrawLine(from, y, to, y);
    }
  }
  const int y = ThumbY(value_);
  if (thumb_.IsOk()) {
    dc.DrawBitmap(thumb_, mid - thumb_.GetWidth() / 2, y - thumb_.GetHeight() / 2, true);
  } else {
    dc.SetPen(*wxBLACK_PEN);
    dc.SetBrush(*wxLIGHT_GREY_BRUSH);
    dc.DrawRectangle(mid - 10, y - 4, 20, 9);
  }
}
