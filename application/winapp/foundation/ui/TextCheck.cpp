#include "application/winapp/foundation/ui/TextCheck.h"

#include <wx/textctrl.h>

#include <algorithm>
#include <memory>

void BindTextCheck(wxTextCtrl* field, std::function<void()> check) {
  if (!field || !check) return;
  auto pending = std::make_shared<bool>(false);
  auto call = std::make_shared<std::function<void()>>(std::move(check));
  field->Bind(wxEVT_TEXT, [field, pending, call](wxCommandEvent& e) {
    e.Skip();
    if (*pending) return;
    *pending = true;
    // Queued on the field itself: a field destroyed meanwhile takes the call with it.
    field->CallAfter([pending, call] {
      *pending = false;
      (*call)();
    });
  });
}

wxTextCtrl* KeepOneLine(wxTextCtrl* field) {
  BindTextCheck(field, [field] {
    // The field never holds a break otherwise, so the first break is in the inserted text, which
    // ends at the caret.
    const wxString text = field->GetValue();
    const std::size_t cut = text.find_first_of("\r\n");
    if (cut == wxString::npos) return;
    const std::size_t caret = static_cast<std::size_t>(std::max(0L, field->GetInsertionPoint()));
    field->SetValue(text.Left(cut) + (caret > cut ? text.Mid(caret) : wxString()));
    field->SetInsertionPoint(static_cast<long>(cut));
  });
  return field;
}
