// A report list that takes the end of an in-place edit of control 16384 and writes the text
// into the second column of the edited item (unless the edit was cancelled).
#pragma once

#include <wx/listctrl.h>

#include "application/winapp/foundation/ui/NotifyEvent.h"

class CListCtrlEx : public wxListCtrl {
 public:
  CListCtrlEx();
  CListCtrlEx(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = wxLC_REPORT);

 private:
  void OnNotify(NotifyEvent& event);
};
