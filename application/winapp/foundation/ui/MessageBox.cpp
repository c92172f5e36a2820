#include "application/winapp/foundation/ui/MessageBox.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/docview.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <cwctype>

#include "application/winapp/foundation/ui/KeyboardControl.h"
#include "platform/ui/toolkit_windows.h"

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
    if (auto* button = dynamic_cast<wxButton*>(child)) {
      if (button->IsEnabled() && Mnemonic(button->GetLabel()) == letter) return button;
    } else if (wxButton* inner = ButtonForLetter(child, letter)) {
      return inner;
    }
  }
  return nullptr;
}

// The message of a box: its text can be selected and copied, and Tab reaches it from the buttons,
// as in the toolkit's own box. A message wider than `width` pixels wraps to lines of that width
// (the text is kept as given, so a copy of it has no line breaks added); a shorter one keeps its
// own size.
class MessageLabel final : public wxStaticText {
 public:
  MessageLabel(wxWindow* parent, const wxString& text, int width)
      : wxStaticText(parent, wxID_ANY, wxString()), width_(width) {
    pelmor::ui::WrapLabel(this);  // before the text, whose size is taken as it is set
    SetLabelText(text);
    pelmor::ui::MakeLabelSelectable(this);
  }
  bool AcceptsFocus() const override { return true; }

 protected:
  wxSize DoGetBestSize() const override {
    const wxSize unwrapped = wxStaticText::DoGetBestSize();
    if (unwrapped.x <= width_) return unwrapped;
    const int height = pelmor::ui::LabelHeightAtWidth(this, width_);
    return height > 0 ? wxSize(width_, height) : unwrapped;
  }

 private:
  int width_;
};

// The widest a box's message is laid out: half the width of the display the box's owner is on, so
// that the box stays well inside the screen, as the system's own boxes do.
int MessageWidth(const wxWindow* owner) {
  const wxDisplay display = owner ? wxDisplay(owner) : wxDisplay();
  return display.GetClientArea().width / 2;
}

// The toolkit's generic box, with its message in one selectable label (the generic box gives each
// line a label of its own, none of them selectable).
class Box final : public wxGenericMessageDialog {
 public:
  using wxGenericMessageDialog::wxGenericMessageDialog;

  // Tab and Shift+Tab go round the message and the buttons, in that order. False for another key.
  bool MoveFocus(const wxKeyEvent& key) { return MoveFocusRound(this, key, GetDefaultItem()); }

  // Escape and the close box end a box without a Cancel button (a Yes/No question) as Cancel, as
  // they end the toolkit's own box; false when the box has a Cancel button, which takes them.
  bool CancelWithoutCancelButton() {
    if (FindWindow(wxID_CANCEL)) return false;
    EndModal(wxID_CANCEL);
    return true;
  }

 protected:
  // Called as the box is made, once its icon and message stand and before its buttons.
  void AddMessageDialogCheckBox(wxSizer*) override {
    wxStaticText* line = nullptr;
    for (wxWindow* child : GetChildren())
      if ((line = dynamic_cast<wxStaticText*>(child))) break;
    wxSizer* lines = line ? line->GetContainingSizer() : nullptr;
    if (!lines) return;
    lines->Clear(true);
    lines->Add(new MessageLabel(this, GetMessage(), MessageWidth(GetParent())));
  }
};

// A replacement label, or the button's own.
wxMessageDialogBase::ButtonLabel Label(const wxString& custom, int stockId) {
  if (custom.empty()) return wxMessageDialogBase::ButtonLabel(stockId);
  return wxMessageDialogBase::ButtonLabel(custom);
}

}  // namespace

int ShowMessageBox(wxWindow* parent, const wxString& text, const wxString& title, long style,
                   const MessageBoxLabels& labels) {
  if (!(style & wxICON_NONE) && !(style & wxICON_MASK)) style |= (style & wxYES) ? wxICON_QUESTION : wxICON_INFORMATION;
  Box box(parent, text, title, style | wxCENTRE);
  if (!labels.yes.empty() || !labels.no.empty())
    box.SetYesNoLabels(Label(labels.yes, wxID_YES), Label(labels.no, wxID_NO));
  if (!labels.ok.empty() || !labels.cancel.empty())
    box.SetOKCancelLabels(Label(labels.ok, wxID_OK), Label(labels.cancel, wxID_CANCEL));
  box.Bind(wxEVT_CLOSE_WINDOW, [&box](wxCloseEvent& close) {
    if (!box.CancelWithoutCancelButton()) close.Skip();
  });
  box.Bind(wxEVT_CHAR_HOOK, [&box](wxKeyEvent& key) {
    if (box.MoveFocus(key)) return;
    if (key.GetKeyCode() == WXK_ESCAPE && key.GetModifiers() == wxMOD_NONE && box.CancelWithoutCancelButton()) return;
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

wxString MessageText(const std::string& utf8) {
  const wxString text = wxString::FromUTF8(utf8);
  if (!text.empty() || utf8.empty()) return text;
  return wxString(utf8.c_str(), wxMBConvUTF8(wxMBConvUTF8::MAP_INVALID_UTF8_TO_OCTAL));
}

bool AskToSaveModified(wxDocument& doc) {
  if (!doc.IsModified()) return true;
  const wxString text = wxString::Format(_("Do you want to save changes to %s?"), doc.GetUserReadableName());
  switch (ShowMessageBox(doc.GetDocumentWindow(), text, wxTheApp->GetAppDisplayName(),
                         wxYES_NO | wxCANCEL | wxICON_QUESTION)) {
    case wxYES:
      return doc.Save();
    case wxNO:
      doc.Modify(false);
      return true;
    default:
      return false;
  }
}
