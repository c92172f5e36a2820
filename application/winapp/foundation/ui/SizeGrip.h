// The size grip of a resizable dialog: three diagonal ridges in the bottom-right corner of the
// dialog's client area, a horizontal scroll arrow wide and a vertical one high; dragging it
// resizes the dialog, never below its minimum size.
#pragma once

#include <wx/window.h>

class SizeGrip : public wxWindow {
 public:
  explicit SizeGrip(wxWindow* dialog);
  // The grip's square on this system.
  static wxSize DefaultSize();
  // Into the corner, over the controls there (after every size change of the dialog).
  void Place();

 private:
  wxPoint press_;
  wxSize start_;
};
