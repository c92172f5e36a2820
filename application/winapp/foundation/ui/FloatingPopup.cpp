#include "application/winapp/foundation/ui/FloatingPopup.h"

#include <wx/weakref.h>
#include <wx/window.h>

wxTopLevelWindow* TopLevelOwnerOf(wxWindow* window) {
  wxTopLevelWindow* top = nullptr;
  for (wxWindow* w = window; w; w = w->GetParent())
    if (auto* t = dynamic_cast<wxTopLevelWindow*>(w)) top = t;
  return top;
}

namespace {
wxTopLevelWindow* OwnerOfPopup(wxTopLevelWindow* popup) {
  return popup && popup->GetParent() ? TopLevelOwnerOf(popup->GetParent()) : nullptr;
}
}  // namespace

bool FloatingPopupMessageFilter(wxTopLevelWindow* popup, wxMouseEvent& event) {
  event.Skip();
  wxTopLevelWindow* owner = OwnerOfPopup(popup);
  if (owner && owner != popup && !owner->IsActive()) owner->Raise();
  return false;
}

bool FloatingPopupActivateFilter(wxTopLevelWindow* popup, wxActivateEvent& event) {
  event.Skip();
  if (!event.GetActive()) return false;
  wxTopLevelWindow* owner = OwnerOfPopup(popup);
  if (!owner || owner == popup) return false;
  // Later, once the window system has finished activating the popup.
  wxWeakRef<wxTopLevelWindow> weak(owner);
  popup->CallAfter([weak] {
    if (weak && weak->IsShown()) weak->Raise();
  });
  return false;
}

namespace {
void BindPresses(wxTopLevelWindow* popup, wxWindow* window) {
  for (auto type : {wxEVT_LEFT_DOWN, wxEVT_RIGHT_DOWN, wxEVT_MIDDLE_DOWN})
    window->Bind(type, [popup](wxMouseEvent& e) { FloatingPopupMessageFilter(popup, e); });
  for (wxWindow* child : window->GetChildren())
    if (!child->IsTopLevel()) BindPresses(popup, child);
}
}  // namespace

void InstallFloatingPopupFilters(wxTopLevelWindow* popup) {
  if (!popup) return;
  BindPresses(popup, popup);
  popup->Bind(wxEVT_ACTIVATE, [popup](wxActivateEvent& e) { FloatingPopupActivateFilter(popup, e); });
}
