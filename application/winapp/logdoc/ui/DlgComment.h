// The comment dialog of a log document: one multi-line edit of at most 1024 characters.
#pragma once

#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <string>

class CDlgComment : public wxDialog {
 public:
  explicit CDlgComment(wxWindow* parent);
  // The text: put in before ShowModal, taken out after wxID_OK.
  void SetText(const std::string& text);
  std::string GetText() const { return text_; }
  // What OK does: false (a warning shown, the dialog stays) when the text is longer than 1024 bytes.
  bool TransferDataFromWindow() override;

  wxTextCtrl* Edit() const { return edit_; }

 private:
  // Keeps the first 1024 characters of the edit's text.
  void CutToLimit();

  wxTextCtrl* edit_;
  std::string text_;
};
