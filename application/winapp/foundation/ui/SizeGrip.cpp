#include "application/winapp/foundation/ui/SizeGrip.h"

#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/toplevel.h>

#include <algorithm>

SizeGrip::SizeGrip(wxWindow* dialog) : wxWindow(dialog, wxID_ANY, wxDefaultPosition, DefaultSize()) {
  SetCursor(wxCursor(wxCURSOR_SIZENWSE));
  // A grip for the mouse: Tab passes it by (the keyboard sizes a window through the window manager).
  DisableFocusFromKeyboard();
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxPaintDC dc(this);
    const wxSize s = GetClientSize();
    const wxPen light(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNHIGHLIGHT));
    const wxPen dark(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW));
    for (int d = 3; d < std::min(s.x, s.y); d += 4) {
      dc.SetPen(dark);
      dc.DrawLine(s.x - 1, s.y - 1 - d, s.x - 1 - d, s.y - 1);
      dc.SetPen(light);
      dc.DrawLine(s.x - 1, s.y - d, s.x - d, s.y - 1);
    }
  });
  Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
    wxWindow* top = wxGetTopLevelParent(this);
    if (!top) return;
    press_ = ClientToScreen(e.GetPosition());
    start_ = top->GetSize();
    CaptureMouse();
  });
  Bind(wxEVT_MOTION, [this](wxMouseEvent& e) {
    wxWindow* top = wxGetTopLevelParent(this);
    if (!HasCapture() || !top) return;
    const wxPoint at = ClientToScreen(e.GetPosition());
    const wxSize min = top->GetMinSize();
    top->SetSize(std::max(min.x, start_.x + at.x - press_.x), std::max(min.y, start_.y + at.y - press_.y));
  });
  Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) {
    if (HasCapture()) ReleaseMouse();
  });
  Bind(wxEVT_MOUSE_CAPTURE_LOST, [](wxMouseCaptureLostEvent&) {});
}

wxSize SizeGrip::DefaultSize() {
  const int x = wxSystemSettings::GetMetric(wxSYS_HSCROLL_ARROW_X);
  const int y = wxSystemSettings::GetMetric(wxSYS_VSCROLL_ARROW_Y);
  return wxSize(x > 0 ? x : 16, y > 0 ? y : 16);
}

void SizeGrip::Place() {
  const wxSize client = GetParent()->GetClientSize();
  const wxSize size = GetSize();
  Move(client.x - size.x, client.y - size.y);
  Raise();
  Refresh();
}
