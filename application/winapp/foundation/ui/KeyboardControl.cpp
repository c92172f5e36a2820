#include "application/winapp/foundation/ui/KeyboardControl.h"

#include <wx/dc.h>
#include <wx/event.h>
#include <wx/settings.h>
#include <wx/window.h>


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
