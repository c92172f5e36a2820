#include "application/winapp/foundation/ui/KeyboardControl.h"

#include <wx/dc.h>
#include <wx/event.h>
#include <wx/renderer.h>
#include <wx/window.h>

void RepaintOnFocusChange(wxWindow* control) {
  for (auto type : {wxEVT_SET_FOCUS, wxEVT_KILL_FOCUS})
    control->Bind(type, [control](wxFocusEvent& e) {
      control->Refresh();
      e.Skip();
    });
}

void DrawFocusMark(wxWindow* control, wxDC& dc, const wxRect& rect) {
  if (control->HasFocus()) wxRendererNative::Get().DrawFocusRect(control, dc, rect);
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
