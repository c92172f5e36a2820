#include "application/winapp/foundation/ui/TextCheck.h"

#include <wx/textctrl.h>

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
