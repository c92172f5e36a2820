#include "application/winapp/foundation/ui/RepeatButton.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>

#include <array>

#include "platform/ui/messages.h"

wxDEFINE_EVENT(EVT_REPEAT_BUTTON, RepeatButtonEvent);

RepeatButtonEvent::RepeatButtonEvent(UINT message, int id, wxWindow* button)
    : wxEvent(id, EVT_REPEAT_BUTTON), message_(message), button_(button) {
  SetEventObject(button);
}

namespace {

constexpr std::array<int, 32> kRepeatIntervals = {33,  37,  42,  46,  50,  54,  58,  63,  67,  75,  83,
                                                  92,  100, 109, 116, 125, 133, 149, 167, 182, 200, 217,
                                                  233, 250, 270, 303, 333, 370, 400, 435, 476, 500};

// The keyboard's repeat settings are not exposed by the toolkit: both count as unreadable.
constexpr int kUnreadable = -1;

void DrawRing(wxDC& dc, wxRect& r, const wxColour& topLeft, const wxColour& bottomRight) {
  dc.SetPen(wxPen(topLeft));
  dc.DrawLine(r.GetLeft(), r.GetBottom(), r.GetLeft(), r.GetTop());
  dc.DrawLine(r.GetLeft(), r.GetTop(), r.GetRight(), r.GetTop());
  dc.SetPen(wxPen(bottomRight));
  dc.DrawLine(r.GetRight(), r.GetTop(), r.GetRight(), r.GetBottom());
  dc.DrawLine(r.GetRight(), r.GetBottom(), r.GetLeft() - 1, r.GetBottom());
  r.Deflate(1);
}

}  // namespace

wxRect DrawClassicButtonFrame(wxDC& dc, const wxRect& rect, bool pushed) {
  auto sys = [](wxSystemColour c) { return wxSystemSettings::GetColour(c); };
  const wxColour dark = sys(wxSYS_COLOUR_3DDKSHADOW), shadow = sys(wxSYS_COLOUR_BTNSHADOW),
                 light = sys(wxSYS_COLOUR_3DHIGHLIGHT), face = sys(wxSYS_COLOUR_BTNFACE);
  dc.SetBrush(wxBrush(face));
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.DrawRectangle(rect);
  wxRect r = rect;
  if (pushed) {
    DrawRing(dc, r, dark, dark);
    DrawRing(dc, r, shadow, shadow);
  } else {
    DrawRing(dc, r, light, dark);
    DrawRing(dc, r, face, shadow);
  }
  return r;
}

RepeatTiming RepeatTimingFromKeyboard(int delaySetting, int speedSetting) {
  RepeatTiming timing{500, 100};
  if (delaySetting >= 0 && delaySetting <= 3) timing.initialDelay = delaySetting * 250 + 250;
  if (speedSetting >= 0 && speedSetting <= 31) timing.repeatInterval = kRepeatIntervals[31 - speedSetting];
  return timing;
}

CRepeatButton::CRepeatButton() {
  static const UINT defaultMessage = pelmor::ui::RegisterWindowMessage("__KtRepeatBtnClass__");
  m_nMsg = defaultMessage;
  const RepeatTiming timing = RepeatTimingFromKeyboard(kUnreadable, kUnreadable);
  m_initialDelay = timing.initialDelay;
  m_repeatInterval = timing.repeatInterval;
  timers_ = std::make_unique<WxControlTimers>([this](int id) { OnTimer(id); });
}

CRepeatButton::~CRepeatButton() {
  if (timers_) {
    timers_->Stop(kDelayTimer);
    timers_->Stop(kRepeatTimer);
  }
  DropCapture();
}

bool CRepeatButton::Create(const wxString& text, long style, const wxRect& rect, wxWindow* parent, int id) {
  style_ = style;
  if (!wxWindow::Create(parent, id, rect.GetPosition(), rect.GetSize(), wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE))
    return false;
  SetLabel(text);
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetCursor(wxCursor(wxCURSOR_ARROW));
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    Paint(dc);
  });
  auto press = [this](wxMouseEvent& e) {
    lastPoint_ = e.GetPosition();
    lastInside_ = true;
    OnPress();
    e.Skip();
  };
  Bind(wxEVT_LEFT_DOWN, press);
  Bind(wxEVT_LEFT_DCLICK, press);
  Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) {
    OnRelease();
    e.Skip();
  });
  Bind(wxEVT_MOTION, [this](wxMouseEvent& e) {
    OnMove(e.GetPosition());
    e.Skip();
  });
  Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) {
    captured_ = false;
    OnRelease();
  });
  auto repaint = [this](wxEvent& e) {
    e.Skip();
    Refresh();
  };
  Bind(wxEVT_SET_FOCUS, repaint);
  Bind(wxEVT_KILL_FOCUS, repaint);
  return true;
}

void CRepeatButton::DoEnable(bool enable) {
  wxWindow::DoEnable(enable);
  Refresh();
}

void CRepeatButton::Fire() {
  wxWindow* parent = GetParent();
  if (!parent) return;
  RepeatButtonEvent event(m_nMsg, GetId(), this);
  parent->GetEventHandler()->ProcessEvent(event);
}

bool CRepeatButton::HoldsCapture() const { return captured_; }

void CRepeatButton::TakeCapture() {
  if (captured_) return;
  captured_ = true;
  if (IsShownOnScreen() && !HasCapture()) CaptureMouse();
}

void CRepeatButton::DropCapture() {
  if (!captured_) return;
  captured_ = false;
  if (HasCapture()) ReleaseMouse();
}

bool CRepeatButton::CursorInside() const { return lastInside_; }

void CRepeatButton::OnPress() {
  m_pressed = true;
  TakeCapture();
  timers_->Stop(kRepeatTimer);
  timers_->Start(kDelayTimer, m_initialDelay);
  if (IsShownOnScreen() && AcceptsFocus()) SetFocus();
  Fire();
  Refresh();
}

void CRepeatButton::OnRelease() {
  m_pressed = false;
  Refresh();
  DropCapture();
  timers_->Stop(kDelayTimer);
  timers_->Stop(kRepeatTimer);
}

void CRepeatButton::OnMove(const wxPoint& point) {
  lastPoint_ = point;
  const wxSize size = GetClientSize();
  lastInside_ = point.x >= 0 && point.y >= 0 && point.x < size.x && point.y < size.y;
  if (lastInside_ && HoldsCapture()) {
    if (!m_pressed) {
      m_pressed = true;
      Refresh();
      timers_->Start(kDelayTimer, m_initialDelay);
      timers_->Stop(kRepeatTimer);
      Fire();
    }
  } else if (m_pressed) {
    m_pressed = false;
    Refresh();
    timers_->Stop(kDelayTimer);
    timers_->Stop(kRepeatTimer);
  }
}

void CRepeatButton::OnTimer(int id) {
  if (id == kDelayTimer) {
    timers_->Stop(kDelayTimer);
    if (m_pressed && CursorInside()) {
      timers_->Start(kRepeatTimer, m_repeatInterval);
      Fire();
    }
  } else if (id == kRepeatTimer) {
    if (m_pressed && CursorInside()) Fire();
  }
}

void CRepeatButton::Paint(wxDC& dc) {
  DrawItemRecord record;
  record.ctlId = GetId();
  if (!IsEnabled()) record.itemState |= ODS_DISABLED;
  if (HasFocus()) record.itemState |= ODS_FOCUS;
  if (m_pressed) record.itemState |= ODS_SELECTED;
  if ((style_ & 0xF) == BS_DEFPUSHBUTTON) record.itemState |= ODS_DEFAULT;
  record.window = this;
  record.rect = wxRect(GetClientSize());
  if ((style_ & 0xF) == BS_OWNERDRAW) {
    if (ownerDraw_) ownerDraw_(dc, record);
    return;
  }
  auto sys = [](wxSystemColour c) { return wxSystemSettings::GetColour(c); };
  wxRect r = record.rect;
  const wxColour dark = sys(wxSYS_COLOUR_3DDKSHADOW), shadow = sys(wxSYS_COLOUR_BTNSHADOW),
                 light = sys(wxSYS_COLOUR_3DHIGHLIGHT), face = sys(wxSYS_COLOUR_BTNFACE);
  dc.SetBrush(wxBrush(face));
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.DrawRectangle(r);
  if (m_pressed) {
    DrawRing(dc, r, dark, dark);
    DrawRing(dc, r, shadow, shadow);
  } else if (record.itemState & ODS_FOCUS) {
    DrawRing(dc, r, dark, dark);
    DrawRing(dc, r, light, dark);
    DrawRing(dc, r, face, shadow);
  } else {
    DrawRing(dc, r, light, dark);
    DrawRing(dc, r, face, shadow);
  }
  dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  dc.SetTextForeground(sys(wxSYS_COLOUR_BTNTEXT));
  dc.SetTextBackground(face);
  const int align = wxALIGN_CENTER_VERTICAL | ((style_ & BS_LEFTTEXT) ? wxALIGN_LEFT : wxALIGN_CENTER_HORIZONTAL);
  dc.DrawLabel(GetLabel(), r, align);
  if (record.itemState & ODS_FOCUS) {
    wxRect focus = record.rect;
    focus.Deflate(4);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.SetPen(wxPen(sys(wxSYS_COLOUR_BTNTEXT), 1, wxPENSTYLE_DOT));
    dc.DrawRectangle(focus);
  }
}
