#include "application/winapp/foundation/ui/NotifyEvent.h"

wxDEFINE_EVENT(EVT_CONTROL_NOTIFY, NotifyEvent);

NotifyEvent::NotifyEvent(wxWindow* from, int idFrom, int code)
    : wxEvent(idFrom, EVT_CONTROL_NOTIFY), from_(from), idFrom_(idFrom), code_(code) {
  SetEventObject(from);
}

bool SendNotify(wxWindow* target, NotifyEvent& event) {
  if (!target) return false;
  target->GetEventHandler()->ProcessEvent(event);
  return true;
}
