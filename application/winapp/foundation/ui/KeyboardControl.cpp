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

void KeepTabWithin(wxWindow* panel) {
  // The key is taken before the toolkit moves the focus by its own chain, which would leave the
  // panel for its parent.
  panel->Bind(wxEVT_CHAR_HOOK, [panel](wxKeyEvent& e) {
    if (e.GetKeyCode() != WXK_TAB || e.ControlDown() || e.AltDown() || e.MetaDown()) return e.Skip();
    const bool forward = !e.ShiftDown();
    std::vector<wxWindow*> controls;
    for (wxWindow* child : panel->GetChildren())
      if (child->IsShown() && child->IsEnabled() && child->CanAcceptFocusFromKeyboard()) controls.push_back(child);
    if (controls.empty()) return e.Skip();
    // The control that holds the focus (a control may be made of windows).
    wxWindow* current = nullptr;
    for (wxWindow* w = wxWindow::FindFocus(); w && !current; w = w->IsTopLevel() ? nullptr : w->GetParent())
      if (std::find(controls.begin(), controls.end(), w) != controls.end()) current = w;
    const auto count = static_cast<std::ptrdiff_t>(controls.size());
    std::ptrdiff_t at = current ? std::find(controls.begin(), controls.end(), current) - controls.begin()
                                : (forward ? count - 1 : 0);
    at = (at + (forward ? 1 : count - 1)) % count;
    controls[static_cast<std::size_t>(at)]->SetFocusFromKbd();
  });
}
