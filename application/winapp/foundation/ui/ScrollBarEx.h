// A composite control laid over the vertical (or horizontal) scroll strip of another window, its
// buddy: an internal scroll bar flanked by up to four repeat buttons (jump to top, page up, page
// down, jump to bottom). Every scroll action reaches the buddy at once as a ScrollBarExEvent
// with the classic scroll code, so the buddy handles the buttons like its own scroll bar.
//
// The buddy has no scroll bar of its own here: while m_internalSB.ShowsScrollBar() the bar lies
// over the buddy's rightmost (bottom, for a horizontal bar) kScrollBarThickness pixels, which
// the buddy leaves to it. Mouse-wheel events over the bar go to the buddy. Make the bar with new:
// it is a child window of the buddy's parent, which deletes it when it goes first.
#pragma once

#include <wx/event.h>
#include <wx/window.h>

#include <functional>
#include <memory>
#include <vector>

#include "application/winapp/foundation/ui/ControlTimers.h"
#include "application/winapp/foundation/ui/RepeatButton.h"
#include "platform/com/types.h"

// Scroll codes.
inline constexpr int SB_LINEUP = 0;
inline constexpr int SB_LINEDOWN = 1;
inline constexpr int SB_PAGEUP = 2;
inline constexpr int SB_PAGEDOWN = 3;
inline constexpr int SB_THUMBPOSITION = 4;
inline constexpr int SB_THUMBTRACK = 5;
inline constexpr int SB_TOP = 6;
inline constexpr int SB_BOTTOM = 7;
inline constexpr int SB_ENDSCROLL = 8;

// Scroll information and the mask of its valid fields.
inline constexpr UINT SIF_RANGE = 0x1;
inline constexpr UINT SIF_PAGE = 0x2;
inline constexpr UINT SIF_POS = 0x4;
inline constexpr UINT SIF_DISABLENOSCROLL = 0x8;
inline constexpr UINT SIF_TRACKPOS = 0x10;
inline constexpr UINT SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;

struct SCROLLINFO {
  UINT fMask = 0;
  int nMin = 0;
  int nMax = 0;
  UINT nPage = 0;
  int nPos = 0;
  int nTrackPos = 0;
};

// Bar style: bit 0 set = vertical.
inline constexpr DWORD SBS_HORZ = 0x0;
inline constexpr DWORD SBS_VERT = 0x1;

// Thickness of a scroll strip in pixels.
inline constexpr int kScrollBarThickness = 17;

// A scroll action: the code, the position (thumb codes) and the scroll bar it came from.
class ScrollBarExEvent : public wxEvent {
 public:
  ScrollBarExEvent(int code = 0, int position = 0, bool vertical = true, wxWindow* bar = nullptr);
  wxEvent* Clone() const override { return new ScrollBarExEvent(*this); }
  int Code() const { return code_; }
  int Position() const { return position_; }
  bool IsVertical() const { return vertical_; }
  wxWindow* ScrollBar() const { return bar_; }

 private:
  int code_;
  int position_;
  bool vertical_;
  wxWindow* bar_;
};

wxDECLARE_EVENT(EVT_SCROLLBAREX, ScrollBarExEvent);

// Thumb geometry of a scroll bar of `length` pixels with arrow buttons of `arrow` pixels at
// both ends. Positions run over [nMin, nMax - max(nPage - 1, 0)].
struct ScrollThumb {
  int trackStart = 0;   // first pixel after the leading arrow
  int trackLength = 0;  // pixels between the arrows
  int start = 0;        // thumb's first pixel
  int length = 0;       // 0 when there is no thumb
};
inline constexpr int kMinThumbLength = 8;
ScrollThumb ComputeScrollThumb(int length, int arrow, const SCROLLINFO& info, int pos);
// The position whose thumb starts at `thumbStart` (clamped to the position range).
int ScrollPosFromThumb(int length, int arrow, const SCROLLINFO& info, int thumbStart);
// Largest valid position of the information.
int MaxScrollPos(const SCROLLINFO& info);

// The drawer of the extra buttons: index 0 jump to top, 1 page up, 2 page down, 3 jump to
// bottom (the glyphs of a vertical bar).
class ScrollBtnDrawer {
 public:
  virtual int Draw(wxDC& dc, const wxRect& rect, unsigned index, bool pressed) = 0;

 protected:
  ~ScrollBtnDrawer() = default;
};

class ScrollBtnDrawerClassic : public ScrollBtnDrawer {
 public:
  int Draw(wxDC& dc, const wxRect& rect, unsigned index, bool pressed) override;
};

// The scroll bar inside the composite bar: a classic bar drawn here, with arrows at both ends,
// a proportional thumb and auto-repeating line and page clicks. Its actions go to its parent.
class _CInternalSB : public wxWindow {
 public:
  enum TimerId { kDelayTimer = 1, kRepeatTimer = 2 };

  _CInternalSB();
  ~_CInternalSB() override;
  bool Create(wxWindow* parent, DWORD style, const wxRect& rect, int id);

  // Sets the fields named by info.fMask (a page above the range is cut to the range, the
  // position is clamped); answers the new position. With SIF_DISABLENOSCROLL a bar with
  // nothing to scroll stays shown (disabled); without it such a bar counts as not shown.
  int SetScrollInfo(const SCROLLINFO& info, bool redraw = true);
  // Fills the fields named by info->fMask; nTrackPos is the dragged position during a drag and
  // the position otherwise. False when no field is asked for.
  bool GetScrollInfo(SCROLLINFO* info) const;
  int GetScrollPos() const { return info_.nPos; }
  // True when the bar has something to scroll or was told to stay shown disabled.
  bool ShowsScrollBar() const { return shown_; }
  bool IsVertical() const { return vertical_; }

  // Current thumb geometry for the window's size.
  ScrollThumb Thumb() const;

  // Mouse and timer handling (client coordinates along the bar); the window's events call
  // these, a test may too.
  void OnPress(int along);
  void OnDrag(int along);
  void OnRelease();
  void OnTimer(int id);
  void SetTimers(std::unique_ptr<ControlTimers> timers) { timers_ = std::move(timers); }
  ControlTimers& Timers() { return *timers_; }

 private:
  enum class Hit { None, ArrowBack, ArrowForward, PageBack, PageForward, Thumb };
  Hit HitTest(int along) const;
  int Length() const;
  int ArrowLength() const;
  void Send(int code, int pos);
  void RepeatAction();
  void Paint(wxDC& dc);

  SCROLLINFO info_{SIF_ALL, 0, 0, 0, 0, 0};
  bool vertical_ = true;
  bool shown_ = false;
  Hit pressed_ = Hit::None;
  int pressAlong_ = 0;
  int lastAlong_ = 0;
  int dragOffset_ = 0;
  int trackPos_ = 0;
  std::unique_ptr<ControlTimers> timers_;
};

struct SCROLLBAREX_ITEM {
  int size = 0;
  bool fixed = false;
  bool owned = false;
  bool stretch = false;
  wxWindow* pWnd = nullptr;
};

class CScrollBarEx : public wxWindow {
 public:
  // Extra-button mask bits.
  enum : int { kJumpToTop = 1, kPageUp = 2, kPageDown = 4, kJumpToBottom = 8 };
  enum : int { kFirstButtonId = 32752, kInternalBarId = 0x7F00 };

  CScrollBarEx();
  ~CScrollBarEx() override;

  // Creates the bar (hidden) under the buddy's parent; false when it exists already, the buddy
  // has no parent or a piece cannot be made.
  bool Create(int mask, DWORD style, wxWindow* buddy, UINT id);
  // Places the bar over the buddy's scroll strip (or hides it) and lays out its pieces; call
  // after every change of the scroll information or of the buddy's size. False without a
  // buddy parent.
  bool Reposition();

  // 0 scrollable, 1 shown with nothing to scroll (pieces disabled), 2 hidden.
  int State() const;
  const std::vector<SCROLLBAREX_ITEM>& Items() const { return m_items; }
  // The extra button of mask bit `bit`, null when the bar has none.
  CRepeatButton* Button(int bit) const;

  // The drawer of every bar (the classic one unless replaced).
  static ScrollBtnDrawer* CurrentDrawer();
  // Where the state of the Shift key comes from (a test may replace it); null restores the
  // keyboard.
  static void SetShiftKeySource(std::function<bool()> source);

  wxWindow* m_pBuddy = nullptr;
  int m_mask = 0;
  _CInternalSB m_internalSB;
  bool m_vertical = true;

 private:
  void LayoutPieces(int state);
  void ClearItems();
  void OnButton(RepeatButtonEvent& event);
  void OnInternalScroll(ScrollBarExEvent& event);

  std::vector<SCROLLBAREX_ITEM> m_items;
};
