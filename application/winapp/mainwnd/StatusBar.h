// The main frame's status bar: the message pane, the capture-option state pane, the time-span
// pane with its meter, and the counts pane; `IStatusBar` for code without a window; and
// `CToolTipCtrlEx`, tooltips whose texts come from the string table by control id.
#pragma once

#include <wx/bitmap.h>
#include <wx/statusbr.h>
#include <wx/window.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "application/winapp/mainwnd/TimeSpanValue.h"
#include "platform/com/unknown.h"

// Pane ids (string-table numbers), in pane order.
inline constexpr UINT kPaneMessage = 0;
inline constexpr UINT kPaneState = 62238;
inline constexpr UINT kPaneTimeSpan = 62231;
inline constexpr UINT kPaneCounts = 62232;
// Commands the status bar sends its frame on a double-click.
inline constexpr UINT kCommandStatistics = 32815;
inline constexpr UINT kCommandCaptureSettings = 32780;

class wxView;

// The frame whose status bar shows the time span of its active view. A view reaches it through
// its top-level window; a frame without the meter is not one.
class TimeSpanIndicatorHost {
 public:
  virtual bool IsActiveView(const wxView* view) const = 0;
  virtual void SetTimeSpanIndicator(const TimeSpanValue& value) = 0;

 protected:
  ~TimeSpanIndicatorHost() = default;
};

// The small window in the time-span pane: the meter picture (bitmap 209) and the value's text.
// A double-click on the picture sends the notification target (the parent when none is set) a
// NotifyEvent NM_DBLCLK from control 101 with itemSpec 2, lParam 1 for the right half of the
// picture, else 0.
class TimeSpanMeter : public wxWindow {
 public:
  static constexpr int kControlId = 101;

  TimeSpanMeter() = default;
  bool Create(wxWindow* parent, wxWindowID id = kControlId);

  // False (nothing changes) when the value equals the current one.
  bool SetValue(const TimeSpanValue& value);
  const TimeSpanValue& Value() const { return value_; }
  std::string Text() const { return TimeSpanText(value_); }
  // Picture width + text width + 8; measured again only when the value changed.
  int GetRequiredWidth();
  int PictureWidth() const;
  int Measurements() const { return measurements_; }
  void SetNotifyTarget(wxWindow* target) { target_ = target; }
  // The double-click at client point (x, y), as a mouse double-click would do it.
  void DoubleClickAt(int x, int y);

 private:
  void OnPaint(wxPaintEvent&);

  TimeSpanValue value_;
  TimeSpanValue measured_ = TimeSpanValue::Count(0);
  bool everMeasured_ = false;
  int width_ = 0;
  int measurements_ = 0;
  wxWindow* target_ = nullptr;
};

class CQrxStatusBar : public wxStatusBar {
 public:
  CQrxStatusBar() = default;
  // The bar with the four panes {0, 62238, 62231, 62232} and the meter in pane 62231.
  bool Create(wxWindow* parent, wxWindowID id = wxID_ANY);

  // Index of the pane with that id, or -1.
  static int PaneIndex(UINT paneId);

  void SetTimeSpan(const TimeSpanValue& value);
  // Gives the time-span pane exactly the meter's width + 2; the message pane takes the rest.
  void LayoutMeter();
  // String 62874 with the word 62875 (on) or 62876 (off) for each flag, in the state pane.
  void SetModeText(bool realTimeFilterActive, bool triggerActive);
  // String 62439 with the two counts in the counts pane; nothing when the pair equals the one
  // last written. True when the pane was written.
  bool SetCounts(std::uint32_t packets, std::uint32_t transactions);
  // Empties the counts pane, as it is at start (no log open).
  void ClearCounts();
  // Sets the pane's text and gives it the text's width.
  void SetPaneText(UINT paneId, const std::string& text);

  TimeSpanMeter* Meter() { return meter_; }
  // The commands a double-click at client point p sends the frame (32815 on the counts pane,
  // 32780 on the state pane).
  std::vector<UINT> DoubleClickAt(const wxPoint& p);
  int LayoutCount() const { return layouts_; }

 protected:
  void DoUpdateStatusText(int number) override;

 private:
  void OnSize(wxSizeEvent&);
  void OnDoubleClick(wxMouseEvent&);
  int TextWidth(const std::string& text) const;

  TimeSpanMeter* meter_ = nullptr;
  std::vector<int> widths_;
  std::pair<std::int64_t, std::int64_t> lastCounts_{-1, -1};
  int layouts_ = 0;
};

// Writes the message pane from code that owns no window (the search run's progress texts).
struct IStatusBar : IUnknown {
  static constexpr IID iid = MakeGuid("4C8B3C1E-2D0A-4E57-9A3B-6F1D2E8B7C41");
  // `format` is a text or, when its value is at most 0xFFFF, a string-table id; formatted
  // printf-style with the further arguments. Nothing happens without a main window.
  virtual void SetText(const char* format, ...) = 0;

 protected:
  ~IStatusBar() = default;
};

// The process-wide IStatusBar with one more reference; false only when it cannot be made.
bool GetStatusBarCtrl(IStatusBar** out);
// A string-table id as the format argument of IStatusBar::SetText.
inline const char* StringIdFormat(UINT id) { return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(id)); }

// Tooltips of a dialog's controls whose texts are string-table entries, asked for when shown.
class CToolTipCtrlEx {
 public:
  struct Tool {
    int controlId;
    UINT stringId;
  };
  // Maps each control id to its string id (replacing an earlier entry) and gives the dialog's
  // child of that id its tooltip; the number of entries in the map.
  int AddTools(wxWindow* dialog, const Tool* tools, int count);
  int AddTool(wxWindow* dialog, int controlId, UINT stringId);
  // The text for a control: false when it was never added, mapped to 0, or its string is
  // missing or empty. Tooltips may hold several lines.
  bool OnNeedText(int controlId, std::string* text) const;

 private:
  std::map<std::uint32_t, std::uint32_t> map_;
};
