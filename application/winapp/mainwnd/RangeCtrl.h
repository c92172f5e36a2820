// A vertical slider with two thumbs that selects a window of values: a lower bound, an upper
// bound, or both, each of which can be off. The selected span is filled in the system highlight
// colour, an optional tick scale with labels is drawn inside the channel, and drags are
// reported to the parent as RangeCtrlEvent (code 1 start, 2 per value change, 3 end). From the
// keyboard the focused thumb (marked) moves by the arrow keys, a page by Page Up/Down and to the
// ends by Home/End, each key told as a drag; Tab and Shift+Tab walk the thumbs.
#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/event.h>
#include <wx/font.h>

#include "application/winapp/mainwnd/RangeCtrlModel.h"
#include "platform/com/types.h"

class Ticks_root;

// The name of the registered message that the owners put into m_notifyMsg.
inline constexpr const char* kRangeCtrlNotificationName = "__Kt_RangeCtrlNotification__";
UINT RangeCtrlNotificationMessage();

class RangeCtrlEvent : public wxCommandEvent {
 public:
  RangeCtrlEvent(wxEventType type = wxEVT_NULL, int id = 0) : wxCommandEvent(type, id) {}
  wxEvent* Clone() const override { return new RangeCtrlEvent(*this); }
  UINT message = 0;  // the slider's m_notifyMsg
  RangeCtrlNotify notify{};
};
wxDECLARE_EVENT(EVT_RANGECTRL_NOTIFY, RangeCtrlEvent);

class RangeCtrl : public wxControl {
 public:
  // Size of a thumb; the channel leaves one thumb width on either side.
  static constexpr int kThumbWidth = 10;
  static constexpr int kThumbHeight = 18;

  RangeCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
            const wxSize& size = wxDefaultSize);

  void SetRange(int a, int b);
  void SetLowPos(int v);
  void SetHighPos(int v);
  void ClearLowPos();
  void ClearHighPos();

  const RangeCtrlModel& Model() const { return model_; }
  // The colour of the selected span.
  wxColour SpanColour() const { return spanColour_; }

  // Set by the owner directly (m_rebuild after changing the ticks or the font).
  UINT m_notifyMsg = 0;  // 0 sends no notification
  const Ticks_root* m_ticks = nullptr;
  const wxFont* m_font = nullptr;
  bool m_allowCross = true;
  bool m_rebuild = true;

  // The lightened colour of the tick lines over a fill colour (HSV value raised by 40 % of
  // what is left to full).
  static wxColour TickLineColour(const wxColour& fill);
  // Draws the whole control (background, channel bands, thumbs) as its paint handler does.
  void Draw(wxDC& dc);

 protected:
  wxSize DoGetBestSize() const override { return wxSize(3 * kThumbWidth + 30, 200); }

 private:
  void OnPaint(wxPaintEvent&);
  void OnSize(wxSizeEvent&);
  void OnMouseMove(wxMouseEvent&);
  void OnLeave(wxMouseEvent&);
  void OnLeftDown(wxMouseEvent&);
  void OnLeftUp(wxMouseEvent&);
  void OnCaptureLost(wxMouseCaptureLostEvent&);
  void OnKeyDown(wxKeyEvent&);
  void OnSetFocus(wxFocusEvent&);
  void SendNotify(const RangeCtrlNotify& n);
  void BuildImages();
  wxBitmap BuildImage(const wxColour& fill, const wxColour& text);
  void DrawThumb(wxDC& dc, const RangeThumb& t, bool pointsRight, int which);

  RangeCtrlModel model_;
  wxColour spanColour_;
  wxBitmap spanImage_, baseImage_;
};
