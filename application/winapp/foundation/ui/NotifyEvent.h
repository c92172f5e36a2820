// The notification a control sends to the window that owns it: the sender, its control id, a
// notification code and the code's data. Sent synchronously (ProcessEvent) like a notify message.
#pragma once

#include <wx/event.h>
#include <wx/gdicmn.h>
#include <wx/window.h>

#include <string>

inline constexpr int NM_CLICK = -2;
inline constexpr int NM_DBLCLK = -3;
// In-place edit started / ended.
inline constexpr int IPN_BEGINEDIT = -1015;
inline constexpr int IPN_ENDEDIT = -1016;

class NotifyEvent : public wxEvent {
 public:
  NotifyEvent(wxWindow* from = nullptr, int idFrom = 0, int code = 0);
  wxEvent* Clone() const override { return new NotifyEvent(*this); }

  wxWindow* From() const { return from_; }
  int IdFrom() const { return idFrom_; }
  int Code() const { return code_; }

  // Mouse notifications (NM_CLICK, NM_DBLCLK): the item clicked, the point, and whether Shift
  // was down at the click (a click may be reported after the key has been let go).
  long itemSpec = 0;
  wxPoint point;
  bool shift = false;
  // In-place edit notifications: the text, the cancelled flag and the caller's value.
  std::string text;
  int cancelled = 0;
  long lParam = 0;
  // The receiver's answer.
  long result = 0;

 private:
  wxWindow* from_;
  int idFrom_;
  int code_;
};

wxDECLARE_EVENT(EVT_CONTROL_NOTIFY, NotifyEvent);

// Delivers the notification to `target` at once; false without a target.
bool SendNotify(wxWindow* target, NotifyEvent& event);
