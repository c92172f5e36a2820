#include "application/winapp/mainwnd/RangeCtrl.h"

#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>
#include <wx/utils.h>

#include <algorithm>
#include <functional>

#include "application/winapp/foundation/ui/KeyboardControl.h"
#include "application/winapp/settings/Ticks.h"
#include "platform/ui/messages.h"

wxDEFINE_EVENT(EVT_RANGECTRL_NOTIFY, RangeCtrlEvent);

UINT RangeCtrlNotificationMessage() {
  static const UINT message = pelmor::ui::RegisterWindowMessage(kRangeCtrlNotificationName);
  return message;
}

RangeCtrl::RangeCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxControl(parent, id, pos, size, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE),
      model_(kThumbWidth, kThumbHeight) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  spanColour_ = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
  model_.notify = [this](const RangeCtrlNotify& n) { SendNotify(n); };
  const wxSize client = GetClientSize();
  model_.SetClientSize(client.x, client.y);
  Bind(wxEVT_PAINT, &RangeCtrl::OnPaint, this);
  Bind(wxEVT_SIZE, &RangeCtrl::OnSize, this);
  Bind(wxEVT_MOTION, &RangeCtrl::OnMouseMove, this);
  Bind(wxEVT_LEAVE_WINDOW, &RangeCtrl::OnLeave, this);
  Bind(wxEVT_LEFT_DOWN, &RangeCtrl::OnLeftDown, this);
  Bind(wxEVT_LEFT_UP, &RangeCtrl::OnLeftUp, this);
  Bind(wxEVT_MOUSE_CAPTURE_LOST, &RangeCtrl::OnCaptureLost, this);
  Bind(wxEVT_KEY_DOWN, &RangeCtrl::OnKeyDown, this);
  Bind(wxEVT_SET_FOCUS, &RangeCtrl::OnSetFocus, this);
  RepaintOnFocusChange(this);
}

namespace {

// Whether `a` comes after `b` among the windows of their top-level window, in the order the
// focus walks them (each window before its children, children in the order they were made).
bool ComesAfter(wxWindow* a, wxWindow* b) {
  wxWindow* top = wxGetTopLevelParent(b);
  if (!top || wxGetTopLevelParent(a) != top) return false;
  int index = 0, at = -1, bt = -1;
  const std::function<void(wxWindow*)> walk = [&](wxWindow* w) {
    if (w == a) at = index;
    if (w == b) bt = index;
    ++index;
    for (wxWindow* child : w->GetChildren())
      if (!child->IsTopLevel()) walk(child);
  };
  walk(top);
  return at > bt && bt >= 0;
}

}  // namespace

void RangeCtrl::OnSetFocus(wxFocusEvent& event) {
  // By the keyboard the first thumb takes the keys, or the last one when the focus came back
  // from a later control; a click gives them to the thumb it grabs.
  if (wxWindow* from = event.GetWindow(); from && from != this && !wxGetMouseState().LeftIsDown())
    model_.FocusFrom(!ComesAfter(from, this));
  event.Skip();
}

void RangeCtrl::OnKeyDown(wxKeyEvent& event) {
  if (!IsEnabled() || event.ControlDown() || event.AltDown() || event.MetaDown()) return event.Skip();
  using M = RangeCtrlModel;
  M::Move move;
  switch (event.GetKeyCode()) {
    case WXK_TAB:
      if (model_.FocusNext(!event.ShiftDown())) Refresh(false);
      else event.Skip();  // on to the next or previous control
      return;
    case WXK_UP: case WXK_NUMPAD_UP: case WXK_RIGHT: case WXK_NUMPAD_RIGHT: move = M::kStepUp; break;
    case WXK_DOWN: case WXK_NUMPAD_DOWN: case WXK_LEFT: case WXK_NUMPAD_LEFT: move = M::kStepDown; break;
    case WXK_PAGEUP: case WXK_NUMPAD_PAGEUP: move = M::kPageUp; break;
    case WXK_PAGEDOWN: case WXK_NUMPAD_PAGEDOWN: move = M::kPageDown; break;
    case WXK_HOME: case WXK_NUMPAD_HOME: move = M::kToTop; break;
    case WXK_END: case WXK_NUMPAD_END: move = M::kToBottom; break;
    default: return event.Skip();
  }
  if (event.ShiftDown()) return event.Skip();
  model_.allowCross = m_allowCross;
  model_.KeyMove(move);
  Refresh(false);
}

void RangeCtrl::SetRange(int a, int b) {
  model_.SetRange(a, b);
  m_rebuild = true;
  Refresh(true);
}

void RangeCtrl::SetLowPos(int v) {
  if (model_.SetLowPos(v)) Refresh(false);
}
void RangeCtrl::SetHighPos(int v) {
  if (model_.SetHighPos(v)) Refresh(false);
}
void RangeCtrl::ClearLowPos() {
  model_.ClearLowPos();
  Refresh(false);
}
void RangeCtrl::ClearHighPos() {
  model_.ClearHighPos();
  Refresh(false);
}

void RangeCtrl::SendNotify(const RangeCtrlNotify& n) {
  if (m_notifyMsg == 0 || !GetParent()) return;
  RangeCtrlEvent event(EVT_RANGECTRL_NOTIFY, GetId());
  event.SetEventObject(this);
  event.message = m_notifyMsg;
  event.notify = n;
  GetParent()->GetEventHandler()->ProcessEvent(event);
}

void RangeCtrl::OnSize(wxSizeEvent& event) {
  const wxSize client = GetClientSize();
  model_.SetClientSize(client.x, client.y);
  m_rebuild = true;
  Refresh(true);
  event.Skip();
}

void RangeCtrl::OnMouseMove(wxMouseEvent& event) {
  if (!IsEnabled()) return;
  model_.allowCross = m_allowCross;
  if (model_.MouseMove(event.GetX(), event.GetY())) Refresh(false);
}

void RangeCtrl::OnLeave(wxMouseEvent& event) {
  if (model_.MouseLeave()) Refresh(false);
  event.Skip();
}

void RangeCtrl::OnLeftDown(wxMouseEvent& event) {
  if (!IsEnabled()) return;
  model_.allowCross = m_allowCross;
  if (!HasFocus() && AcceptsFocus()) SetFocus();
  if (!model_.LButtonDown(event.GetX(), event.GetY())) return;
  if (model_.Grabbed() != RangeCtrlModel::kNone) model_.FocusTo(model_.Grabbed());
  if (!HasCapture() && IsShownOnScreen()) CaptureMouse();
  Refresh(false);
}

void RangeCtrl::OnLeftUp(wxMouseEvent&) {
  if (!IsEnabled()) return;
  if (HasCapture()) ReleaseMouse();
  if (model_.EndDrag()) Refresh(false);
}

void RangeCtrl::OnCaptureLost(wxMouseCaptureLostEvent&) {
  if (model_.EndDrag()) Refresh(false);
}

wxColour RangeCtrl::TickLineColour(const wxColour& fill) {
  const int r = fill.Red(), g = fill.Green(), b = fill.Blue();
  const int v = std::max({r, g, b});
  const double lifted = v + (255 - v) * 0.4;
  if (v == 0) {
    const auto grey = static_cast<unsigned char>(lifted);
    return wxColour(grey, grey, grey);
  }
  auto scale = [&](int c) { return static_cast<unsigned char>(std::clamp(c * lifted / v, 0.0, 255.0)); };
  return wxColour(scale(r), scale(g), scale(b));
}

wxBitmap RangeCtrl::BuildImage(const wxColour& fill, const wxColour& text) {
  const int width = std::max(1, model_.ChannelRight() - model_.ChannelLeft());
  const int height = std::max(1, model_.ClientHeight());
  wxBitmap bitmap(width, height);
  wxMemoryDC dc(bitmap);
  dc.SetBackground(wxBrush(GetParent() ? GetParent()->GetBackgroundColour() : GetBackgroundColour()));
  dc.Clear();
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(fill));
  dc.DrawRectangle(0, model_.ChannelTop(), width, model_.ChannelBottom() - model_.ChannelTop());
  if (m_ticks && m_ticks->Count() > 0 && model_.CanDrawTicks()) {
    dc.SetFont(m_font && m_font->IsOk() ? *m_font : *wxNORMAL_FONT);
    dc.SetTextForeground(text);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetPen(wxPen(TickLineColour(fill)));
    for (int i = 0; i < m_ticks->Count(); ++i) {
      const int y = model_.YOf(m_ticks->Position(i));
      if (y >= model_.ChannelTop() && y < model_.ChannelBottom()) dc.DrawLine(0, y, width, y);
      const wxString label = wxString::FromUTF8(m_ticks->Label(i));
      const wxSize extent = dc.GetTextExtent(label);
      dc.DrawText(label, (width - extent.x) / 2, y - extent.y / 2);
    }
  }
  dc.SelectObject(wxNullBitmap);
  return bitmap;
}

void RangeCtrl::BuildImages() {
  spanImage_ = BuildImage(spanColour_, *wxBLACK);
  baseImage_ = BuildImage(*wxBLACK, *wxWHITE);
  m_rebuild = false;
}

void RangeCtrl::DrawThumb(wxDC& dc, const RangeThumb& t, bool pointsRight, int which) {
  const RangeRect& r = t.rect;
  wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
  if (model_.Grabbed() == which)
    face = face.ChangeLightness(80);
  else if (model_.Hot() == which)
    face = face.ChangeLightness(115);
  const wxColour edge = IsEnabled() ? wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW).ChangeLightness(60)
                                    : wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
  // A pentagon whose point faces the channel.
  const int tip = r.width / 2;
  wxPoint points[5];
  if (pointsRight) {
    points[0] = {r.x, r.y};
    points[1] = {r.x + r.width - tip, r.y};
    points[2] = {r.x + r.width - 1, r.y + r.height / 2};
    points[3] = {r.x + r.width - tip, r.y + r.height - 1};
    points[4] = {r.x, r.y + r.height - 1};
  } else {
    points[0] = {r.x + r.width - 1, r.y};
    points[1] = {r.x + tip, r.y};
    points[2] = {r.x, r.y + r.height / 2};
    points[3] = {r.x + tip, r.y + r.height - 1};
    points[4] = {r.x + r.width - 1, r.y + r.height - 1};
  }
  dc.SetPen(wxPen(edge));
  dc.SetBrush(wxBrush(face));
  dc.DrawPolygon(5, points);
}

void RangeCtrl::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  Draw(dc);
}

void RangeCtrl::Draw(wxDC& dc) {
  dc.SetBackground(wxBrush(GetParent() ? GetParent()->GetBackgroundColour() : GetBackgroundColour()));
  dc.Clear();
  if (m_rebuild || !spanImage_.IsOk()) BuildImages();
  {
    wxMemoryDC span(spanImage_), base(baseImage_);
    const int width = spanImage_.GetWidth();
    for (const RangeBand& band : model_.Bands()) {
      wxMemoryDC& from = band.span ? span : base;
      dc.Blit(model_.ChannelLeft(), band.top, width, band.bottom - band.top, &from, 0, band.top);
    }
  }
  // The thumb left of the channel points right, the one right of it points left.
  const bool lowerLeft = !model_.Reversed();
  DrawThumb(dc, model_.Lower(), lowerLeft, RangeCtrlModel::kLower);
  DrawThumb(dc, model_.Upper(), !lowerLeft, RangeCtrlModel::kUpper);
  const RangeRect& r = (model_.Focused() == RangeCtrlModel::kLower ? model_.Lower() : model_.Upper()).rect;
  DrawFocusMark(this, dc, wxRect(r.x, r.y, r.width, r.height));
}
