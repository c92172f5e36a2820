#include "application/winapp/foundation/ui/KeyboardControl.h"

#include <wx/dc.h>
#include <wx/event.h>
#include <wx/settings.h>
#include <wx/window.h>

#include <algorithm>
#include <vector>


void RepaintOnFocusChange(wxWindow* control) {
  for (auto type : {wxEVT_SET_FOCUS, wxEVT_KILL_FOCUS})
    control->Bind(type, [control](wxFocusEvent& e) {
      control->Refresh();
      e.Skip();
    });
}

void DrawFocusMark(wxWindow* control, wxDC& dc, const wxRect& rect) {
  if (!control->HasFocus()) return;
  // A dotted line along the edge, in the text colour: the theme's own focus outline is faint and
  // drawn inside the edge, where it is lost on a dark drawing.
  const wxDCPenChanger pen(dc, wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT), 1, wxPENSTYLE_DOT));
  const wxDCBrushChanger brush(dc, *wxTRANSPARENT_BRUSH);
  dc.DrawRectangle(rect);
}

void PressOnKeys(wxWindow* control, std::function<void()> press) {
  const auto plain = [](const wxKeyEvent& e) { return !e.HasAnyModifiers(); };
  control->Bind(wxEVT_KEY_UP, [press, plain](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_SPACE && plain(e)) press();
    else e.Skip();
  });
  control->Bind(wxEVT_KEY_DOWN, [press, plain](wxKeyEvent& e) {
    if ((e.GetKeyCode() == WXK_RETURN || e.GetKeyCode() == WXK_NUMPAD_ENTER) && plain(e)) press();
    else if (e.GetKeyCode() != WXK_SPACE || !plain(e)) e.Skip();  // Space acts on its release
  });
}

bool MoveFocusRound(wxWindow* owner, const wxKeyEvent& key, wxWindow* start) {
  if (key.GetKeyCode() != WXK_TAB || (key.GetModifiers() & ~wxMOD_SHIFT) != 0) return false;
  std::vector<wxWindow*> controls;
  for (wxWindow* child : owner->GetChildren())
    if (child->IsShown() && child->IsEnabled() && child->CanAcceptFocusFromKeyboard()) controls.push_back(child);
  if (controls.empty()) return true;
  // The control that holds the focus (a control may be made of windows).
  auto at = controls.end();
  for (wxWindow* w = wxWindow::FindFocus(); w && w != owner && at == controls.end(); w = w->GetParent())
    at = std::find(controls.begin(), controls.end(), w);
  if (at == controls.end()) at = std::find(controls.begin(), controls.end(), start);
  const std::size_t count = controls.size();
  const bool forward = !key.ShiftDown();
  const std::size_t from = at != controls.end() ? static_cast<std::size_t>(at - controls.begin()) : (forward ? count - 1 : 0);
  controls[(from + (forward ? 1 : count - 1)) % count]->SetFocusFromKbd();
  return true;
}
