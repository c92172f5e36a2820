#include "application/winapp/logdoc/ui/DlgComment.h"

#include <wx/sizer.h>

#include <algorithm>

#include "application/winapp/foundation/ui/MessageBox.h"
#include "application/winapp/foundation/ui/TextCheck.h"
#include "application/winapp/foundation/ui/Texts.h"
#include "application/winapp/logdoc/LogDocument.h"
#include "platform/ui/resources.h"

namespace {
constexpr UINT kCommentTitle = 169;
constexpr UINT kIdsCommentTooLong = 62880;  // %d limit, %d (the full-width character count)
// The comment is kept as UTF-8, where a full-width character takes three bytes.
constexpr std::size_t kFullWidthCharacterBytes = 3;
}  // namespace

CDlgComment::CDlgComment(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(pelmor::ui::LoadResourceString(kCommentTitle)), wxDefaultPosition,
               wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  edit_ = new wxTextCtrl(this, 1089, wxEmptyString, wxDefaultPosition, wxSize(420, 160), wxTE_MULTILINE);
  // The toolkit's length limit is for one-line edits only: longer input (typed or pasted) is cut
  // to its first 1024 characters once the toolkit has put it in.
  BindTextCheck(edit_, [this] { CutToLimit(); });
  sizer->Add(edit_, 1, wxALL | wxEXPAND, 10);
  sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxALL | wxEXPAND, 10);
  SetSizerAndFit(sizer);
  // Typing goes into the text from the start (not to OK, which a space would press).
  edit_->SetFocus();
}

void CDlgComment::SetText(const std::string& text) {
  text_ = text;
  edit_->ChangeValue(wxString::FromUTF8(text));
}

void CDlgComment::CutToLimit() {
  const wxString value = edit_->GetValue();
  if (value.length() <= kMaxCommentLength) return;
  const long at = edit_->GetInsertionPoint();
  edit_->ChangeValue(value.Left(kMaxCommentLength));
  edit_->SetInsertionPoint(std::min<long>(at, kMaxCommentLength));
}

bool CDlgComment::TransferDataFromWindow() {
  CutToLimit();  // a paste that OK overtook
  const std::string text = edit_->GetValue().utf8_string();
  if (text.size() > kMaxCommentLength) {
    const int fullWidth = static_cast<int>(kMaxCommentLength / kFullWidthCharacterBytes);
    ShowMessageBox(this,
                   MessageText(FormatResourceString(kIdsCommentTooLong, static_cast<int>(kMaxCommentLength), fullWidth)),
                   GetTitle(), wxOK | wxICON_WARNING);
    edit_->SetFocus();
    return false;
  }
  text_ = text;
  return true;
}
