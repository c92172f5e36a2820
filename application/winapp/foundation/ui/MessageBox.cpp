#include "application/winapp/foundation/ui/MessageBox.h"

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>

#include <cwctype>

namespace {

// The letter after the mnemonic mark of a button label ("&Yes" gives 'Y'), upper case; 0 without one.
wxChar Mnemonic(const wxString& label) {
  for (std::size_t i = 0; i + 1 < label.length(); ++i) {
    if (label[i] != '&') continue;
    if (label[i + 1] == '&') {
      ++i;
      continue;
    }
    return static_cast<wxChar>(std::towupper(static_cast<wint_t>(label[i + 1])));
  }
  return 0;
}

wxButton* ButtonForLetter(wxWindow* parent, wxChar letter) {
  for (wxWindow* child : parent->GetChildren()) {
    if (auto* button = wxDynamicCast(child, wxButton)) {
      if (button->IsEnabled() && Mnemonic(button->GetLabel()) == letter) return button;
    } else if (wxButton* inner = ButtonForLetter(child, letter)) {
      return inner;
    }
  }
  return nullptr;
}

}  // namespace

int ShowMessageBox(wxWindow* parent, const wxString& text, const wxString& title, long style) {
  wxGenericMessageDialog box(parent, text, title, style | wxCENTRE);
  box.Bind(wxEVT_CHAR_HOOK, [&box](wxKeyEvent& key) {
    const wxChar letter = key.GetUnicodeKey();
    if (key.GetModifiers() == wxMOD_NONE && letter != WXK_NONE && std::iswalpha(static_cast<wint_t>(letter))) {
      if (wxButton* button = ButtonForLetter(&box, static_cast<wxChar>(std::towupper(static_cast<wint_t>(letter))))) {
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
        return;
      }
    }
    key.Skip();
  });
  switch (box.ShowModal()) {
    case wxID_YES:
      return wxYES;
    case wxID_NO:
      return wxNO;
    case wxID_OK:
      return wxOK;
    default:
      return wxCANCEL;
  }
}
