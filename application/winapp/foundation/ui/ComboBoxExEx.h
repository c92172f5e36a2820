// A combo box whose open drop-down list lets the user delete entries with the Delete key: it
// posts "__KtPressDelete__" (wParam the highlighted entry, lParam the combo's handle) to its
// parent and still lets the list handle the key.
#pragma once

#include <wx/odcombo.h>

class ComboBoxExEx : public wxOwnerDrawnComboBox {
 public:
  ComboBoxExEx(wxWindow* parent, wxWindowID id, const wxArrayString& choices = {});

  // The key handling of the drop-down list (called for every key pressed in it).
  void OnListKeyDown(wxKeyEvent& e);

 protected:
  void DoSetPopupControl(wxComboPopup* popup) override;
};
