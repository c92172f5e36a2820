// A push button that keeps firing while it is held: once at the press, again after the
// initial delay, then at the repeat interval. Each firing is sent to the parent at once as a
// RepeatButtonEvent carrying the button's message number and control id.
#pragma once

#include <wx/event.h>
#include <wx/window.h>

#include <functional>
#include <memory>

#include "application/winapp/foundation/ui/ControlTimers.h"
#include "platform/com/types.h"

// Button styles kept by CRepeatButton.
inline constexpr long BS_DEFPUSHBUTTON = 0x0001;
inline constexpr long BS_OWNERDRAW = 0x000B;
inline constexpr long BS_LEFTTEXT = 0x0020;

class RepeatButtonEvent : public wxEvent {
 public:
  RepeatButtonEvent(UINT message = 0, int id = 0, wxWindow* button = nullptr);
  wxEvent* Clone() const override { return new RepeatButtonEvent(*this); }
  UINT Message() const { return message_; }
  wxWindow* Button() const { return button_; }

 private:
  UINT message_;
  wxWindow* button_;
};

wxDECLARE_EVENT(EVT_REPEAT_BUTTON, RepeatButtonEvent);

// The owner-draw record of a button.
enum : unsigned { ODS_SELECTED = 0x1, ODS_DISABLED = 0x4, ODS_FOCUS = 0x10, ODS_DEFAULT = 0x20 };
struct DrawItemRecord {
  int ctlId = 0;
  unsigned itemState = 0;
  wxWindow* window = nullptr;
  wxRect rect;
};

// The repeat timing from the keyboard settings: delay 0..3 gives (delay + 1) x 250 ms, speed
// 0..31 gives 500 ms down to 33 ms; a setting that cannot be read (negative or out of range)
// gives 500 ms and 100 ms.
struct RepeatTiming {
  int initialDelay;
  int repeatInterval;
};
RepeatTiming RepeatTimingFromKeyboard(int delaySetting, int speedSetting);

// The frame of a classic push button (raised, or sunk when pushed); answers the rectangle
// inside the frame.
wxRect DrawClassicButtonFrame(wxDC& dc, const wxRect& rect, bool pushed);

class CRepeatButton : public wxWindow {
 public:
  enum TimerId { kDelayTimer = 1, kRepeatTimer = 2 };

  CRepeatButton();
  ~CRepeatButton() override;

  bool Create(const wxString& text, long style, const wxRect& rect, wxWindow* parent, int id);

  // Message number sent on every firing (starts as the registered "__KtRepeatBtnClass__").
  UINT m_nMsg;
  int m_initialDelay;
  int m_repeatInterval;
  bool m_pressed = false;

  // Owner drawing: with BS_OWNERDRAW the record goes to this function and nothing else is drawn.
  void SetOwnerDraw(std::function<void(wxDC&, const DrawItemRecord&)> draw) { ownerDraw_ = std::move(draw); }

  // Replaces the timers (a test drives them through OnTimer).
  void SetTimers(std::unique_ptr<ControlTimers> timers) { timers_ = std::move(timers); }
  ControlTimers& Timers() { return *timers_; }

  // Mouse and timer handling; the window's events call these, a test may too. Points are in
  // client coordinates.
  void OnPress();
  void OnRelease();
  void OnMove(const wxPoint& point);
  void OnTimer(int id);

 protected:
  void DoEnable(bool enable) override;

 private:
  void Fire();
  bool CursorInside() const;
  bool HoldsCapture() const;
  void TakeCapture();
  void DropCapture();
  void Paint(wxDC& dc);

  long style_ = 0;
  bool captured_ = false;
  wxPoint lastPoint_;
  bool lastInside_ = true;
  std::unique_ptr<ControlTimers> timers_;
  std::function<void(wxDC&, const DrawItemRecord&)> ownerDraw_;
};
