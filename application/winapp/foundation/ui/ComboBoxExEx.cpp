#include "application/winapp/foundation/ui/ComboBoxExEx.h"

#include "platform/ui/messages.h"

ComboBoxExEx::ComboBoxExEx(wxWindow* parent, wxWindowID id, const wxArrayString& choices)
    : wxOwnerDrawnComboBox(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, choices, wxCB_READONLY) {
  Init();
}

ComboBoxExEx::ComboBoxExEx(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxOwnerDrawnComboBox(parent, id, wxEmptyString, pos, size, wxArrayString{}, style) {
  Init();
}

void ComboBoxExEx::Init() {
  pelmor::ui::AttachWindowHandle(this);
  // Escape with the list open is the list's: it closes the list, not the dialog around it (the
  // key comes to the dialog's key hook through the combo, before the list sees it).
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_ESCAPE && e.GetModifiers() == wxMOD_NONE && IsPopupShown()) {
      Dismiss();
      return;
    }
    e.Skip();
  });
}

void ComboBoxExEx::DoSetPopupControl(wxComboPopup* popup) {
  wxOwnerDrawnComboBox::DoSetPopupControl(popup);
  if (wxWindow* list = GetPopupControl() ? GetPopupControl()->GetControl() : nullptr)
    list->Bind(wxEVT_KEY_DOWN, &ComboBoxExEx::OnListKeyDown, this);
}

void ComboBoxExEx::DoDeleteOneItem(unsigned int n) {
  wxOwnerDrawnComboBox::DoDeleteOneItem(n);
  RefreshOpenList();
}

void ComboBoxExEx::DoClear() {
  wxOwnerDrawnComboBox::DoClear();
  RefreshOpenList();
}

void ComboBoxExEx::RefreshOpenList() {
  wxComboPopup* popup = GetPopupControl();
  wxWindow* list = popup ? popup->GetControl() : nullptr;
  if (!IsPopupShown() || !list) return;
  // The open list loses the room of the entries that went, so no blank entry stays below the
  // last one; it keeps its edge at the combo (its top when it drops down, its bottom above it).
  wxWindow* window = GetPopupWindow();
  const wxSize now = list->GetSize();
  const int shrink = now.y - popup->GetAdjustedSize(now.x, now.y, now.y).y;
  if (window && shrink > 0) {
    const bool above = window->GetScreenPosition().y < GetScreenPosition().y;
    wxRect r = window->GetRect();
    r.height -= shrink;
    if (above) r.y += shrink;
    list->SetSize(now.x, now.y - shrink);
    window->SetSize(r);
  }
  list->Refresh();
}

int ComboBoxExEx::HighlightedEntry() {
  if (!IsPopupShown()) return -1;
  // The popup's own GetSelection is the combo's value; the list's is what it highlights.
  if (const auto* list = dynamic_cast<wxVListBox*>(GetPopupControl() ? GetPopupControl()->GetControl() : nullptr))
    return list->GetSelection();
  return GetSelection();
}

void ComboBoxExEx::OnListKeyDown(wxKeyEvent& e) {
  static const UINT pressDelete = pelmor::ui::RegisterWindowMessage("__KtPressDelete__");
  if (e.GetKeyCode() == WXK_DELETE && IsPopupShown() && GetParent()) {
    pelmor::ui::PostMessage(GetParent(), pressDelete, static_cast<WPARAM>(HighlightedEntry()),
                            static_cast<LPARAM>(pelmor::ui::GetWindowHandle(this)));
  }
  e.Skip();  // the list still handles the key
}
