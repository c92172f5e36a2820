// The side bar of a log child frame: a narrow bar at the frame's left edge that draws small
// icons beside the view's rows, shows their texts as tooltips and reports clicks and double
// clicks to the frame's view window. The view clears and refills the entries at every layout.
#pragma once

#include <wx/bitmap.h>
#include <wx/window.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "application/winapp/foundation/ui/ControlTimers.h"
#include "application/winapp/foundation/ui/NotifyEvent.h"
#include "application/winapp/foundation/ui/Texts.h"

// Control-bar style bits kept by the bars' Create.
enum : long { CBRS_ALIGN_LEFT = 0x1000, CBRS_ALIGN_TOP = 0x2000, CBRS_ALL = 0x0040FFFF };

class CVerticalBar : public wxWindow {
 public:
  struct Entry {
    int y;      // client y of the icon's centre
    int image;  // index in the icon strip
    int layer;
    std::string text;
  };
  enum : int { kIconWidth = 20, kIconHeight = 15, kMargin = 2, kWidth = kIconWidth + kMargin };
  enum TimerId { kClickTimer = 1 };
  inline static constexpr std::uint32_t kClickMs = 200;
  inline static constexpr int kClickSlop = 5;

  CVerticalBar();
  ~CVerticalBar() override;

  bool Create(wxWindow* parent, long style, int id);

  // Inserts before the first entry of a higher layer, or of the same layer with a lower image
  // index; else at the end. A null text or one without text stores an empty text.
  bool AddEntry(int y, int image, IStringEx* text, int layer);
  bool AddEntry(int y, int image, const std::string& text, int layer);
  bool ClearEntries();
  const std::vector<Entry>& Entries() const { return entries_; }

  // 22 pixels wide, as tall as the frame allows.
  wxSize CalcFixedLayout() const { return wxSize(kWidth, 32767); }

  // The entry whose icon band holds client y (first in list order), null when none.
  const Entry* HitTest(int y) const;
  // The tooltip text for a cursor at `point`; empty when there is none. A text sets the tip
  // rectangle to the point +- 5.
  std::string TipTextAt(const wxPoint& point);
  const wxRect& TipRect() const { return tipRect_; }
  // The rectangle the tooltip covers (the whole client rectangle).
  const wxRect& ToolRect() const { return toolRect_; }

  // The window that receives NM_CLICK / NM_DBLCLK: the view window of the parent frame unless
  // set here.
  void SetNotifyTarget(wxWindow* target) { notifyTarget_ = target; }

  // Process-wide edition (0, 1 or 2): edition 0 draws the logo, edition 2 a button-face band.
  static void SetEdition(int edition);
  static int Edition();

  // Test seams: the timers and the millisecond clock.
  void SetTimers(std::unique_ptr<ControlTimers> timers) { timers_ = std::move(timers); }
  void SetTickSource(TickSource ticks) { ticks_ = std::move(ticks); }
  ControlTimers& Timers() { return *timers_; }

  // Mouse and timer handling in client coordinates; the window's events call these.
  void OnPress(const wxPoint& point, bool shift = false);
  void OnRelease(const wxPoint& point);
  void OnDoubleClick(const wxPoint& point, bool shift = false);
  void OnMove(const wxPoint& point);
  void OnTimer(int id);

  // Draws the bar as it paints (used by the paint handler and by tests).
  void Render(wxDC& dc, const wxSize& size) const;

 private:
  wxWindow* NotifyTarget() const;
  void Notify(int code, const wxPoint& point, bool shift);
  void OnResize();

  long barStyle_ = 0;
  std::vector<Entry> entries_;
  wxBitmap backBuffer_;
  wxRect tipRect_;
  wxRect toolRect_;
  bool pressed_ = false;
  wxPoint pressPoint_;
  bool pressShift_ = false;  // Shift down at the press, reported with the click
  std::uint32_t pressTime_ = 0;
  bool clickPending_ = false;
  wxWindow* notifyTarget_ = nullptr;
  std::unique_ptr<ControlTimers> timers_;
  TickSource ticks_ = SystemTickCount;
};
