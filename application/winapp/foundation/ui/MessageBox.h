#pragma once

#include <wx/string.h>

class wxWindow;

// A message box as wxMessageBox shows it (the style's buttons and icon; the answer wxYES, wxNO,
// wxOK or wxCANCEL), whose buttons also answer to their underlined letter pressed alone, Y for
// Yes and N for No, as well as with Alt.
int ShowMessageBox(wxWindow* parent, const wxString& text, const wxString& title, long style);
