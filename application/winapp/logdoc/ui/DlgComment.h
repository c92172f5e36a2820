// The comment dialog of a log document: one multi-line edit of at most 1024 bytes of text.
#pragma once

#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <memory>
#include <string>

#include "application/winapp/foundation/ui/TextCheck.h"

// Whether a text fits as a log's comment: the rule the document keeps its comment by.
bool CommentFits(const wxString& text);

class CDlgComment : public wxDialog {
 public:
  explicit CDlgComment(wxWindow* parent);
  // The text: put in before ShowModal, taken out after wxID_OK.
  void SetText(const std::string& text);
  std::string GetText() const { return text_; }
  // What OK does: false (a warning shown, the dialog stays) when the text does not fit as a comment.
  bool TransferDataFromWindow() override;

  wxTextCtrl* Edit() const { return edit_; }

 private:
  wxTextCtrl* edit_;
  std::unique_ptr<TextLimit> limit_;
  std::string text_;
};
