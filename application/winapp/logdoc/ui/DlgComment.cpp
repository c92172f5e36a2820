#include "application/winapp/logdoc/ui/DlgComment.h"

#include <wx/sizer.h>

#include "application/winapp/foundation/ui/MessageBox.h"
#include "application/winapp/foundation/ui/Texts.h"
#include "application/winapp/logdoc/LogDocument.h"
#include "platform/ui/resources.h"

namespace {
constexpr UINT kCommentTitle = 169;
constexpr UINT kIdsCommentTooLong = 62880;  // %d limit, %d (the full-width character count)
// The comment is kept as UTF-8, where a full-width character takes three bytes.
constexpr std::size_t kFullWidthCharacterBytes = 3;
}  // namespace

bool CommentFits(const wxString& text) {
  const std::string bytes = text.utf8_string();
  return CommentPrefix(bytes).size() == bytes.size();
}

CDlgComment::CDlgComment(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(pelmor::ui::LoadResourceString(kCommentTitle)), wxDefaultPosition,
               wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  edit_ = new wxTextCtrl(this, 1089, wxEmptyString, wxDefaultPosition, wxSize(420, 160), wxTE_MULTILINE);
  // What is typed or pasted beyond the limit is cut to what fits once the toolkit has put it in:
  // the limit OK checks, so that what stays is always taken.
  limit_ = std::make_unique<TextLimit>(edit_, CommentFits);
  sizer->Add(edit_, 1, wxALL | wxEXPAND, 10);
  sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxALL | wxEXPAND, 10);
  SetSizerAndFit(sizer);
  // Typing goes into the text from the start (not to OK, which a space would press).
  edit_->SetFocus();
}

void CDlgComment::SetText(const std::string& text) {
  text_ = text;
  edit_->ChangeValue(wxString::FromUTF8(text));
  limit_->Reset();
}

bool CDlgComment::TransferDataFromWindow() {
  limit_->Apply();  // a paste that OK overtook
  const wxString value = edit_->GetValue();
  // Only a text that came in longer (a log's comment read from its file) is left over the limit.
  if (!CommentFits(value)) {
    const int fullWidth = static_cast<int>(kMaxCommentLength / kFullWidthCharacterBytes);
    ShowMessageBox(this,
                   MessageText(FormatResourceString(kIdsCommentTooLong, static_cast<int>(kMaxCommentLength), fullWidth)),
                   GetTitle(), wxOK | wxICON_WARNING);
    edit_->SetFocus();
    return false;
  }
  text_ = value.utf8_string();
  return true;
}
