#include "application/winapp/foundation/ui/ComboBoxExEx.h"

#include "platform/ui/messages.h"

ComboBoxExEx::ComboBoxExEx(wxWindow* parent, wxWindowID id, const wxArrayString& choices)
    : wxOwnerDrawnComboBox(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, choices, wxCB_READONLY) {
  pelmor::ui::AttachWindowHandle(this);
}

void ComboBoxExEx::DoSetPopupControl(wxComboPopup* popup) {
  wxOwnerDrawnComboBox::DoSetPopupControl(popup);
  if (wxWindow* list = GetPopupControl() ? GetPopupControl()->GetControl() : nullptr)
    list->Bind(wxEVT_KEY_DOWN, &ComboBoxExEx::OnListKeyDown, this);
}

void ComboBoxExEx::OnListKeyDown(wxKeyEvent& e) {
  static const UINT pressDelete = pelmor::ui::RegisterWindowMessage("__KtPressDelete__");
  if (e.GetKeyCode() == WXK_DELETE && IsPopupShown() && GetParent()) {
    auto* popup = dynamic_cast<wxVListBoxComboPopup*>(GetPopupControl());
    const int selection = popup ? popup->GetSelection() : GetSelection();
    pelmor::ui::PostMessage(GetParent(), pressDelete, static_cast<WPARAM>(selection),
                            static_cast<LPARAM>(pelmor::ui::GetWindowHandle(this)));
  }
  e.Skip();  // the list still handles the key
}
