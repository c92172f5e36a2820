// A combo box whose open drop-down list lets the user delete entries with the Delete key: it
// posts "__KtPressDelete__" (wParam the highlighted entry, lParam the combo's handle) to its
// parent and still lets the list handle the key. Escape with the list open closes only the list.
#pragma once

#include <wx/odcombo.h>

class ComboBoxExEx : public wxOwnerDrawnComboBox {
 public:
  ComboBoxExEx(wxWindow* parent, wxWindowID id, const wxArrayString& choices = {});

  // The key handling of the drop-down list (called for every key pressed in it).
  void OnListKeyDown(wxKeyEvent& e);
  // The entry the open list highlights (the one the keys or the mouse moved to, which is not
  // the combo's current entry until the list closes on it); -1 when the list is closed.
  int HighlightedEntry();

 protected:
  ComboBoxExEx(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style);
  void DoSetPopupControl(wxComboPopup* popup) override;
  // An entry deleted (or the entries replaced) while the list is open: the list is drawn anew,
  // without the entries that went, and shrinks to the entries left.
  void DoDeleteOneItem(unsigned int n) override;
  void DoClear() override;

 private:
  void Init();
  void RefreshOpenList();
};
