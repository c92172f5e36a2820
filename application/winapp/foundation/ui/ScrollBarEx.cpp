#include "application/winapp/foundation/ui/ScrollBarEx.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdint>

#include "platform/ui/messages.h"

wxDEFINE_EVENT(EVT_SCROLLBAREX, ScrollBarExEvent);

ScrollBarExEvent::ScrollBarExEvent(int code, int position, bool vertical, wxWindow* bar)
    : wxEvent(bar ? bar->GetId() : 0, EVT_SCROLLBAREX), code_(code), position_(position), vertical_(vertical), bar_(bar) {
  SetEventObject(bar);
}

// ---- thumb arithmetic -------------------------------------------------------------------

namespace {

std::int64_t RangeOf(const SCROLLINFO& info) { return std::int64_t{info.nMax} - info.nMin + 1; }

bool Scrollable(const SCROLLINFO& info) {
  return info.nMax > info.nMin && (info.nPage == 0 || info.nPage < RangeOf(info));
}

}  // namespace

int MaxScrollPos(const SCROLLINFO& info) {
  const std::int64_t pageLess = info.nPage > 0 ? std::int64_t{info.nPage} - 1 : 0;
  return static_cast<int>(std::max<std::int64_t>(info.nMin, info.nMax - pageLess));
}

ScrollThumb ComputeScrollThumb(int length, int arrow, const SCROLLINFO& info, int pos) {
  ScrollThumb thumb;
  const int a = std::max(0, std::min(arrow, length / 2));
  thumb.trackStart = a;
  thumb.trackLength = std::max(0, length - 2 * a);
  if (thumb.trackLength <= 0 || !Scrollable(info)) return thumb;
  const std::int64_t range = RangeOf(info);
  std::int64_t thumbLength = info.nPage == 0 ? std::min(arrow, thumb.trackLength)
                                             : thumb.trackLength * std::int64_t{info.nPage} / range;
  thumbLength = std::max<std::int64_t>(thumbLength, kMinThumbLength);
  if (thumbLength > thumb.trackLength) return thumb;
  const std::int64_t span = std::int64_t{MaxScrollPos(info)} - info.nMin;
  const std::int64_t free = thumb.trackLength - thumbLength;
  const std::int64_t at = std::clamp<std::int64_t>(pos, info.nMin, MaxScrollPos(info)) - info.nMin;
  thumb.length = static_cast<int>(thumbLength);
  thumb.start = thumb.trackStart + static_cast<int>(span > 0 ? free * at / span : 0);
  return thumb;
}

int ScrollPosFromThumb(int length, int arrow, const SCROLLINFO& info, int thumbStart) {
  const ScrollThumb thumb = ComputeScrollThumb(length, arrow, info, info.nMin);
  if (thumb.length == 0) return info.nPos;
  const std::int64_t free = thumb.trackLength - thumb.length;
  const std::int64_t span = std::int64_t{MaxScrollPos(info)} - info.nMin;
  if (free <= 0) return info.nMin;
  const std::int64_t offset = std::clamp<std::int64_t>(thumbStart - thumb.trackStart, 0, free);
  return static_cast<int>(info.nMin + (offset * span + free / 2) / free);
}

// ---- classic drawer ---------------------------------------------------------------------

namespace {

void Row(wxDC& dc, int x, int y, int width) { dc.DrawRectangle(x, y, width, 1); }

// Rows of 1, 3, 5, 7 pixels centred on the 7-pixel column starting at cx - 4.
void UpTriangle(wxDC& dc, int cx, int apexY) {
  for (int k = 0; k < 4; ++k) Row(dc, cx - 1 - k, apexY + k, 2 * k + 1);
}
void DownTriangle(wxDC& dc, int cx, int baseY) {
  for (int k = 0; k < 4; ++k) Row(dc, cx - 4 + k, baseY + k, 7 - 2 * k);
}
void Bar(wxDC& dc, int cx, int y) { Row(dc, cx - 4, y, 7); }

}  // namespace

int ScrollBtnDrawerClassic::Draw(wxDC& dc, const wxRect& rect, unsigned index, bool pressed) {
  DrawClassicButtonFrame(dc, rect, pressed);
  wxRect r = rect;
  r.Deflate(1);
  const int cx = (r.GetLeft() + r.GetLeft() + r.GetWidth()) / 2;
  const int cy = (r.GetTop() + r.GetTop() + r.GetHeight()) / 2;
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(wxColour(18, 0, 0)));
  switch (index) {
    case 0:
      UpTriangle(dc, cx, cy - 2);
      Bar(dc, cx, cy - 4);
      Bar(dc, cx, cy - 3);
      break;
    case 1:
      UpTriangle(dc, cx, cy - 4);
      UpTriangle(dc, cx, cy);
      break;
    case 2:
      DownTriangle(dc, cx, cy - 4);
      DownTriangle(dc, cx, cy);
      break;
    case 3:
      DownTriangle(dc, cx, cy - 2);
      Bar(dc, cx, cy + 2);
      Bar(dc, cx, cy + 3);
      break;
    default:
      break;
  }
  return 0;
}

namespace {

ScrollBtnDrawerClassic g_classicDrawer;
ScrollBtnDrawer* g_drawer = nullptr;
std::function<bool()> g_shiftSource;

bool ShiftHeld() { return g_shiftSource ? g_shiftSource() : wxGetKeyState(WXK_SHIFT); }

// An arrow of a scroll bar: a filled triangle pointing along the bar.
void DrawArrow(wxDC& dc, const wxRect& rect, bool vertical, bool forward, bool pressed, bool enabled) {
  const wxRect inner = DrawClassicButtonFrame(dc, rect, pressed);
  const int shift = pressed ? 1 : 0;
  const int cx = inner.x + inner.width / 2 + shift, cy = inner.y + inner.height / 2 + shift;
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(wxSystemSettings::GetColour(enabled ? wxSYS_COLOUR_BTNTEXT : wxSYS_COLOUR_GRAYTEXT)));
  const int half = std::max(1, std::min(inner.width, inner.height) / 4);
  for (int k = 0; k <= half; ++k) {
    const int across = forward ? half - k : k;
    if (vertical)
      dc.DrawRectangle(cx - across, cy - half / 2 + k, 2 * across + 1, 1);
    else
      dc.DrawRectangle(cx - half / 2 + k, cy - across, 1, 2 * across + 1);
  }
}

}  // namespace

ScrollBtnDrawer* CScrollBarEx::CurrentDrawer() { return g_drawer ? g_drawer : &g_classicDrawer; }

void CScrollBarEx::SetShiftKeySource(std::function<bool()> source) { g_shiftSource = std::move(source); }

// ---- internal scroll bar ----------------------------------------------------------------

_CInternalSB::_CInternalSB() {
  timers_ = std::make_unique<WxControlTimers>([this](int id) { OnTimer(id); });
}

_CInternalSB::~_CInternalSB() {
  timers_->Stop(kDelayTimer);
  timers_->Stop(kRepeatTimer);
  if (HasCapture()) ReleaseMouse();
}

bool _CInternalSB::Create(wxWindow* parent, DWORD style, const wxRect& rect, int id) {
  vertical_ = (style & SBS_VERT) != 0;
  if (!wxWindow::Create(parent, id, rect.GetPosition(), rect.GetSize(), wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE))
    return false;
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    Paint(dc);
  });
  auto along = [this](const wxMouseEvent& e) { return vertical_ ? e.GetPosition().y : e.GetPosition().x; };
  auto press = [this, along](wxMouseEvent& e) {
    if (!HasCapture()) CaptureMouse();
    OnPress(along(e));
  };
  Bind(wxEVT_LEFT_DOWN, press);
  Bind(wxEVT_LEFT_DCLICK, press);
  Bind(wxEVT_MOTION, [this, along](wxMouseEvent& e) {
    if (pressed_ != Hit::None) OnDrag(along(e));
    e.Skip();
  });
  Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) {
    if (HasCapture()) ReleaseMouse();
    OnRelease();
  });
  Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { OnRelease(); });
  return true;
}

int _CInternalSB::SetScrollInfo(const SCROLLINFO& info, bool redraw) {
  if (info.fMask & SIF_RANGE) {
    info_.nMin = info.nMin;
    info_.nMax = std::max(info.nMin, info.nMax);
  }
  if (info.fMask & SIF_PAGE) info_.nPage = info.nPage;
  if (info_.nPage > RangeOf(info_)) info_.nPage = static_cast<UINT>(RangeOf(info_));
  if (info.fMask & SIF_POS) info_.nPos = info.nPos;
  info_.nPos = std::clamp(info_.nPos, info_.nMin, MaxScrollPos(info_));
  if (info.fMask & (SIF_RANGE | SIF_PAGE)) shown_ = Scrollable(info_) || (info.fMask & SIF_DISABLENOSCROLL) != 0;
  if (redraw && GetHandle()) Refresh();
  return info_.nPos;
}

bool _CInternalSB::GetScrollInfo(SCROLLINFO* info) const {
  if (!info || (info->fMask & SIF_ALL) == 0) return false;
  if (info->fMask & SIF_RANGE) {
    info->nMin = info_.nMin;
    info->nMax = info_.nMax;
  }
  if (info->fMask & SIF_PAGE) info->nPage = info_.nPage;
  if (info->fMask & SIF_POS) info->nPos = info_.nPos;
  if (info->fMask & SIF_TRACKPOS) info->nTrackPos = pressed_ == Hit::Thumb ? trackPos_ : info_.nPos;
  return true;
}

int _CInternalSB::Length() const {
  const wxSize size = GetClientSize();
  return vertical_ ? size.y : size.x;
}

int _CInternalSB::ArrowLength() const {
  const wxSize size = GetClientSize();
  return vertical_ ? size.x : size.y;
}

ScrollThumb _CInternalSB::Thumb() const {
  return ComputeScrollThumb(Length(), ArrowLength(), info_, pressed_ == Hit::Thumb ? trackPos_ : info_.nPos);
}

_CInternalSB::Hit _CInternalSB::HitTest(int along) const {
  const ScrollThumb thumb = Thumb();
  const int length = Length();
  if (along < 0 || along >= length) return Hit::None;
  if (along < thumb.trackStart) return Hit::ArrowBack;
  if (along >= thumb.trackStart + thumb.trackLength) return Hit::ArrowForward;
  if (thumb.length == 0) return Hit::None;
  if (along < thumb.start) return Hit::PageBack;
  if (along >= thumb.start + thumb.length) return Hit::PageForward;
  return Hit::Thumb;
}

void _CInternalSB::Send(int code, int pos) {
  wxWindow* parent = GetParent();
  if (!parent) return;
  ScrollBarExEvent event(code, pos, vertical_, this);
  parent->GetEventHandler()->ProcessEvent(event);
}

void _CInternalSB::RepeatAction() {
  switch (pressed_) {
    case Hit::ArrowBack: Send(SB_LINEUP, 0); break;
    case Hit::ArrowForward: Send(SB_LINEDOWN, 0); break;
    case Hit::PageBack:
      // Pages only while the thumb has not passed the point that was pressed.
      if (HitTest(lastAlong_) == Hit::PageBack) Send(SB_PAGEUP, 0);
      break;
    case Hit::PageForward:
      if (HitTest(lastAlong_) == Hit::PageForward) Send(SB_PAGEDOWN, 0);
      break;
    default: break;
  }
}

void _CInternalSB::OnPress(int along) {
  if (!IsEnabled() || !Scrollable(info_)) return;
  pressed_ = HitTest(along);
  pressAlong_ = lastAlong_ = along;
  if (pressed_ == Hit::None) return;
  if (pressed_ == Hit::Thumb) {
    dragOffset_ = along - Thumb().start;
    trackPos_ = info_.nPos;
    Refresh();
    return;
  }
  const RepeatTiming timing = RepeatTimingFromKeyboard(-1, -1);
  timers_->Start(kDelayTimer, timing.initialDelay);
  RepeatAction();
  Refresh();
}

void _CInternalSB::OnDrag(int along) {
  lastAlong_ = along;
  if (pressed_ != Hit::Thumb) return;
  const int pos = ScrollPosFromThumb(Length(), ArrowLength(), info_, along - dragOffset_);
  if (pos == trackPos_) return;
  trackPos_ = pos;
  Refresh();
  Send(SB_THUMBTRACK, trackPos_);
}

void _CInternalSB::OnRelease() {
  const Hit was = pressed_;
  pressed_ = Hit::None;
  timers_->Stop(kDelayTimer);
  timers_->Stop(kRepeatTimer);
  if (was == Hit::None) return;
  if (was == Hit::Thumb) Send(SB_THUMBPOSITION, trackPos_);
  Send(SB_ENDSCROLL, 0);
  Refresh();
}

void _CInternalSB::OnTimer(int id) {
  if (id == kDelayTimer) {
    timers_->Stop(kDelayTimer);
    if (pressed_ == Hit::None || pressed_ == Hit::Thumb) return;
    timers_->Start(kRepeatTimer, RepeatTimingFromKeyboard(-1, -1).repeatInterval);
    RepeatAction();
  } else if (id == kRepeatTimer) {
    if (pressed_ == Hit::None || pressed_ == Hit::Thumb) return;
    RepeatAction();
  }
}

void _CInternalSB::Paint(wxDC& dc) {
  const wxSize size = GetClientSize();
  const bool enabled = IsEnabled() && Scrollable(info_);
  const ScrollThumb thumb = Thumb();
  auto piece = [&](int start, int length) {
    return vertical_ ? wxRect(0, start, size.x, length) : wxRect(start, 0, length, size.y);
  };
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_SCROLLBAR)));
  dc.DrawRectangle(wxRect(size));
  if (thumb.trackStart > 0) {
    DrawArrow(dc, piece(0, thumb.trackStart), vertical_, false, pressed_ == Hit::ArrowBack, enabled);
    DrawArrow(dc, piece(thumb.trackStart + thumb.trackLength, thumb.trackStart), vertical_, true,
              pressed_ == Hit::ArrowForward, enabled);
  }
  if (enabled && thumb.length > 0) {
    if (pressed_ == Hit::PageBack || pressed_ == Hit::PageForward) {
      dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_3DDKSHADOW)));
      if (pressed_ == Hit::PageBack)
        dc.DrawRectangle(piece(thumb.trackStart, thumb.start - thumb.trackStart));
      else
        dc.DrawRectangle(piece(thumb.start + thumb.length, thumb.trackStart + thumb.trackLength - thumb.start - thumb.length));
    }
    DrawClassicButtonFrame(dc, piece(thumb.start, thumb.length), false);
  }
}

// ---- composite bar ----------------------------------------------------------------------

namespace {

// The bar's place: the buddy's right (vertical) or bottom (horizontal) edge, one bar thick, in
// the parent's client coordinates.
wxRect StripOver(const wxWindow* buddy, bool vertical) {
  wxRect strip = buddy->GetRect();
  if (vertical) {
    strip.x = strip.GetRight() + 1 - kScrollBarThickness;
    strip.width = kScrollBarThickness;
  } else {
    strip.y = strip.GetBottom() + 1 - kScrollBarThickness;
    strip.height = kScrollBarThickness;
  }
  return strip;
}

}  // namespace

CScrollBarEx::CScrollBarEx() {
  Bind(EVT_REPEAT_BUTTON, &CScrollBarEx::OnButton, this);
  Bind(EVT_SCROLLBAREX, &CScrollBarEx::OnInternalScroll, this);
}

CScrollBarEx::~CScrollBarEx() { ClearItems(); }

void CScrollBarEx::ClearItems() {
  for (SCROLLBAREX_ITEM& item : m_items) {
    if (!item.pWnd) continue;
    if (item.owned) {
      delete item.pWnd;  // a window object deletes its window and leaves its parent's list
    } else if (item.pWnd->GetHandle()) {
      item.pWnd->Hide();
    }
  }
  m_items.clear();
}

bool CScrollBarEx::Create(int mask, DWORD style, wxWindow* buddy, UINT id) {
  if (GetHandle() || !buddy || !buddy->GetParent()) return false;
  m_mask = mask;
  m_pBuddy = buddy;
  m_vertical = (style & SBS_VERT) != 0;
  const wxRect strip = StripOver(buddy, m_vertical);
  Hide();
  if (!wxWindow::Create(buddy->GetParent(), static_cast<int>(id), strip.GetPosition(), strip.GetSize(), wxBORDER_NONE))
    return false;
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));

  static const UINT messages[4] = {
      pelmor::ui::RegisterWindowMessage("__SBE_JUMP_TO_TOP__"), pelmor::ui::RegisterWindowMessage("__SBE_PAGE_UP__"),
      pelmor::ui::RegisterWindowMessage("__SBE_PAGE_DOWN__"), pelmor::ui::RegisterWindowMessage("__SBE_JUMP_TO_BOTTM__")};
  auto addButton = [&](int index) {
    auto* button = new CRepeatButton();
    button->m_nMsg = messages[index];
    button->SetOwnerDraw([index](wxDC& dc, const DrawItemRecord& record) {
      CurrentDrawer()->Draw(dc, record.rect, static_cast<unsigned>(index), (record.itemState & ODS_SELECTED) != 0);
    });
    if (!button->Create(wxEmptyString, BS_OWNERDRAW, wxRect(-10, -10, 9, 9), this, kFirstButtonId + index)) {
      delete button;
      return false;
    }
    m_items.push_back({0, false, true, false, button});
    return true;
  };
  bool ok = true;
  if (ok && (mask & kJumpToTop)) ok = addButton(0);
  if (ok && (mask & kPageUp)) ok = addButton(1);
  if (ok) {
    ok = m_internalSB.Create(this, m_vertical ? SBS_VERT : SBS_HORZ,
                             wxRect(0, 0, kScrollBarThickness, kScrollBarThickness), kInternalBarId);
    if (ok) m_items.push_back({0, false, false, true, &m_internalSB});
  }
  if (ok && (mask & kPageDown)) ok = addButton(2);
  if (ok && (mask & kJumpToBottom)) ok = addButton(3);
  if (!ok) {
    ClearItems();
    return false;
  }
  Bind(wxEVT_SIZE, [this](wxSizeEvent&) { LayoutPieces(State()); });
  // The wheel scrolls the buddy wherever the pointer is over the bar (the toolkit sends it to
  // the window under the pointer, not to the one with the focus).
  auto forwardWheel = [this](wxMouseEvent& e) {
    if (!m_pBuddy) return;
    wxMouseEvent wheel(e);
    wheel.SetEventObject(m_pBuddy);
    wheel.SetId(m_pBuddy->GetId());
    wheel.SetPosition(m_pBuddy->ScreenToClient(static_cast<wxWindow*>(e.GetEventObject())->ClientToScreen(e.GetPosition())));
    m_pBuddy->GetEventHandler()->ProcessEvent(wheel);
  };
  Bind(wxEVT_MOUSEWHEEL, forwardWheel);
  for (SCROLLBAREX_ITEM& item : m_items) item.pWnd->Bind(wxEVT_MOUSEWHEEL, forwardWheel);
  return true;
}

int CScrollBarEx::State() const {
  if (!m_pBuddy || !m_internalSB.GetHandle() || !m_internalSB.ShowsScrollBar()) return 2;
  SCROLLINFO info;
  info.fMask = SIF_RANGE | SIF_PAGE;
  m_internalSB.GetScrollInfo(&info);
  return info.nPage >= std::int64_t{info.nMax} - info.nMin + 1 ? 1 : 0;
}

CRepeatButton* CScrollBarEx::Button(int bit) const {
  const int index = bit == kJumpToTop ? 0 : bit == kPageUp ? 1 : bit == kPageDown ? 2 : bit == kJumpToBottom ? 3 : -1;
  for (const SCROLLBAREX_ITEM& item : m_items) {
    auto* button = dynamic_cast<CRepeatButton*>(item.pWnd);
    if (button && button->GetId() == kFirstButtonId + index) return button;
  }
  return nullptr;
}

bool CScrollBarEx::Reposition() {
  if (!m_pBuddy || !m_pBuddy->GetParent() || !GetHandle()) return false;
  const int state = State();
  if (state == 2) {
    Hide();
    return true;
  }
  const wxRect strip = StripOver(m_pBuddy, m_vertical);
  SetSize(strip);
  Show();
  Raise();
  LayoutPieces(state);
  return true;
}

void CScrollBarEx::LayoutPieces(int state) {
  if (!m_internalSB.GetHandle()) return;
  const wxSize size = GetClientSize();
  const int length = m_vertical ? size.y : size.x;
  const int cross = m_vertical ? size.x : size.y;
  int n = 0, fixed = 0;
  for (const SCROLLBAREX_ITEM& item : m_items) {
    if (!item.pWnd->IsShown()) continue;
    ++n;
    if (item.fixed) {
      const wxSize own = item.pWnd->GetSize();
      fixed += m_vertical ? own.y : own.x;
    }
  }
  if (n == 0) return;
  const int free = std::max(0, length - fixed);
  const int button = std::min(cross, free / (n + 2));
  const int stretch = free - (n - 1) * button;
  int position = 0;
  for (SCROLLBAREX_ITEM& item : m_items) {
    if (!item.pWnd->IsShown()) continue;
    int pieceLength = item.stretch ? stretch : button;
    if (item.fixed) {
      const wxSize own = item.pWnd->GetSize();
      pieceLength = m_vertical ? own.y : own.x;
    }
    item.size = pieceLength;
    if (m_vertical)
      item.pWnd->SetSize(0, position, cross, pieceLength);
    else
      item.pWnd->SetSize(position, 0, pieceLength, cross);
    item.pWnd->Enable(state == 0);
    item.pWnd->Refresh();
    position += pieceLength;
  }
}

void CScrollBarEx::OnButton(RepeatButtonEvent& event) {
  static const UINT top = pelmor::ui::RegisterWindowMessage("__SBE_JUMP_TO_TOP__");
  static const UINT pageUp = pelmor::ui::RegisterWindowMessage("__SBE_PAGE_UP__");
  static const UINT pageDown = pelmor::ui::RegisterWindowMessage("__SBE_PAGE_DOWN__");
  static const UINT bottom = pelmor::ui::RegisterWindowMessage("__SBE_JUMP_TO_BOTTM__");
  const bool shift = ShiftHeld();
  int code;
  if (event.Message() == top)
    code = shift ? SB_BOTTOM : SB_TOP;
  else if (event.Message() == pageUp)
    code = shift ? SB_PAGEDOWN : SB_PAGEUP;
  else if (event.Message() == pageDown)
    code = shift ? SB_PAGEUP : SB_PAGEDOWN;
  else if (event.Message() == bottom)
    code = shift ? SB_TOP : SB_BOTTOM;
  else
    return;
  if (!m_pBuddy) return;
  ScrollBarExEvent scroll(code, 0, m_vertical, &m_internalSB);
  m_pBuddy->GetEventHandler()->ProcessEvent(scroll);
}

void CScrollBarEx::OnInternalScroll(ScrollBarExEvent& event) {
  if (event.ScrollBar() != &m_internalSB || !m_pBuddy) return;
  ScrollBarExEvent scroll(event.Code(), event.Position(), m_vertical, &m_internalSB);
  m_pBuddy->GetEventHandler()->ProcessEvent(scroll);
}
