/*
 * Lets the user pick a mark, jump to it and edit comments. The dialog loads the marks into a
 * model, and the virtual list draws its rows straight from that model. Selections, typed numbers
 * and edited comments go into the model, whose enable flags the dialog then copies to its buttons.
 * Nothing is written to the marking list until OK runs TransferDataFromWindow, which calls Apply.
 * SetSetMode belongs before ShowModal, since it stores the key that Apply writes.
 */
#include "application/winapp/logdoc/ui/DlgChoiceMarkNo.h"

#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <cstdio>

#include "application/winapp/foundation/ui/InPlaceEdit.h"
#include "application/winapp/foundation/ui/NotifyEvent.h"
#include "platform/ui/resources.h"

namespace {
constexpr UINT kIdsNumberHeader = 62496;
constexpr UINT kIdsCommentHeader = 62497;
constexpr UINT kIdsSetButton = 62542;
constexpr UINT kIdsJumpButton = 62979;
constexpr int kNumberColumnWidth = 65;

// An empty resource string gives way to the built-in text; both are read as UTF-8.
wxString Text(UINT id, const char* fallback) {
  const std::string s = pelmor::ui::LoadResourceString(id);
  return wxString::FromUTF8(s.empty() ? fallback : s.c_str());
}
}  // namespace

// ---- rules ----------------------------------------------------------------------------------

void MarkChoiceModel::Load(IMarkingList* list) {
  for (int i = 0; i < kCount; ++i) {
    ULONG key = 0;
    ComPtr<IStringEx> comment;
    // Only S_OK counts as a mark in use, so a null list loads every mark as free with an empty
    // comment.
    used_[i] = list && list->GetMark(static_cast<ULONG>(i), &key, &comment) == S_OK;
    comments_[i] = used_[i] && comment && comment->GetString() ? comment->GetString() : "";
  }
}

void MarkChoiceModel::Select(int index) {
  if (index < 0 || index >= kCount) return;
  selected_ = index;
  UpdateButtons();
}

void MarkChoiceModel::UpdateButtons() {
  if (selected_ < 0) return;
  jumpEnabled_ = used_[selected_];
  // Outside set mode any selection enables OK. In set mode a used mark disables it: with index 4
  // in use, typing 5 enables Jump and turns OK off.
  okEnabled_ = !setMode_ || !used_[selected_];
}

bool MarkChoiceModel::NumberTyped(const std::string& text) {
  long n = 0;
  // At most nine digits reach stol, so the value fits a 32-bit long. Empty text, signs and spaces
  // leave n at 0, which the range check rejects; "007" gives 7 and selects index 6.
  if (!text.empty() && text.size() < 10 && text.find_first_not_of("0123456789") == std::string::npos)
    n = std::stol(text);
  if (n >= 1 && n <= kCount) {
    Select(static_cast<int>(n - 1));
    return true;
  }
  // The earlier selection and the Jump flag stay as they were, so callers must look at the result
  // before using Selected().
  okEnabled_ = false;
  return false;
}

int MarkChoiceModel::FirstFree() const {
  for (int i = 0; i < kCount; ++i)
    if (!used_[i]) return i;
  return -1;
}

void MarkChoiceModel::SetComment(int index, const std::string& text) {
  if (index >= 0 && index < kCount) comments_[index] = text;
}

bool MarkChoiceModel::Apply(IMarkingList* list, ULONG key) const {
  if (!list) return false;
  if (setMode_) {
    if (selected_ < 0) return false;
    ComPtr<IStringEx> comment;
    if (!CreateStringEx(&comment, comments_[selected_].c_str())) return false;
    list->SetMark(static_cast<ULONG>(selected_), key, comment.Get());
  }
  for (int i = 0; i < kCount; ++i) {
    ULONG markKey = 0;
    ComPtr<IStringEx> old;
    // The key is read from the list and written back unchanged, so only the comment differs. Free
    // marks are skipped here, which drops a comment typed on a free number unless that mark was
    // the one just set.
    if (list->GetMark(static_cast<ULONG>(i), &markKey, &old) != S_OK) continue;
    ComPtr<IStringEx> comment;
    if (!CreateStringEx(&comment, comments_[i].c_str())) return false;
    list->SetMark(static_cast<ULONG>(i), markKey, comment.Get());
  }
  return true;
}

// ---- the list -------------------------------------------------------------------------------

class MarkChoiceList : public wxListCtrl {
 public:
  MarkChoiceList(wxWindow* parent, MarkChoiceModel& model)
      : wxListCtrl(parent, CDlgChoiceMarkNo::kListId, wxDefaultPosition, wxSize(420, 300),
                   wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES),
        model_(model) {
    bold_.SetFont(GetFont().Bold());
    Bind(EVT_CONTROL_NOTIFY, [this](NotifyEvent& e) {
      // Other notifications are skipped so that further handlers still get them.
      if (e.Code() != IPN_ENDEDIT || e.IdFrom() != CInPlaceEdit::kDefaultId) {
        e.Skip();
        return;
      }
      // The edited comment stays in the dialog until OK.
      if (!e.cancelled && e.lParam >= 0 && e.lParam < MarkChoiceModel::kCount) {
        model_.SetComment(static_cast<int>(e.lParam), e.text);
        RefreshItem(e.lParam);
      }
      e.result = 0;
    });
  }

  wxString OnGetItemText(long item, long column) const override {
    if (column == 0) {
      char number[8];
      // Width two pads single digits: item 0 gives " 1" and item 98 gives "99".
      std::snprintf(number, sizeof number, "%2d", static_cast<int>(item + 1));
      return number;
    }
    return wxString::FromUTF8(model_.Comment(static_cast<int>(item)));
  }
  // The toolkit wants a non-const pointer from a const method, hence the cast. The attribute stays
  // a member of the list, and null means the default look.
  wxItemAttr* OnGetItemAttr(long item) const override {
    return model_.Used(static_cast<int>(item)) ? const_cast<wxItemAttr*>(&bold_) : nullptr;
  }

 private:
  MarkChoiceModel& model_;
  wxItemAttr bold_;
};

// ---- the dialog -----------------------------------------------------------------------------

CDlgChoiceMarkNo::CDlgChoiceMarkNo(wxWindow* parent, IMarkingList* list, IJumpControl* jump)
    : wxDialog(parent, wxID_ANY, Text(kIdsCommentHeader, "Mark"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      list_(list),
      jump_(jump) {
  // Filled before the list exists, because the list asks the model for text and attributes
  // whenever it draws a row.
  model_.Load(list);
  listCtrl_ = new MarkChoiceList(this, model_);
  listCtrl_->AppendColumn(Text(kIdsNumberHeader, "No."), wxLIST_FORMAT_CENTRE, kNumberColumnWidth);
  // The comment column takes what the number column and a scroll bar leave: 420 wide with a
  // 16-pixel bar gives 339. A remainder of 50 or less falls back to 300.
  const int comment = listCtrl_->GetClientSize().x - kNumberColumnWidth - wxSystemSettings::GetMetric(wxSYS_VSCROLL_X);
  listCtrl_->AppendColumn(Text(kIdsCommentHeader, "Mark"), wxLIST_FORMAT_LEFT, comment > 50 ? comment : 300);
  listCtrl_->SetItemCount(MarkChoiceModel::kCount);

  number_ = new wxTextCtrl(this, kNumberId, wxEmptyString, wxDefaultPosition, wxSize(60, -1));
  jumpButton_ = new wxButton(this, kJumpId, Text(kIdsJumpButton, "Jump"));
  ok_ = new wxButton(this, wxID_OK);
  // Enter in the number edit answers OK (Set), as it does in the other dialogs.
  ok_->SetDefault();
  auto* cancel = new wxButton(this, wxID_CANCEL);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(number_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  buttons->Add(jumpButton_, 0, wxRIGHT, 6);
  buttons->AddStretchSpacer();
  buttons->Add(ok_, 0, wxRIGHT, 6);
  buttons->Add(cancel);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(listCtrl_, 1, wxEXPAND | wxALL, 8);
  top->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
  SetSizerAndFit(top);

  // Setting the item state from code can raise this event too; selecting the same index again just
  // gives the same flags.
  listCtrl_->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) {
    model_.Select(static_cast<int>(e.GetIndex()));
    UpdateButtons();
  });
  listCtrl_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& e) {
    // The event names the row but not the column, so the mouse position decides: with a first
    // column of 65, x = 64 is column 0 and x = 65 is column 1.
    const wxPoint at = listCtrl_->ScreenToClient(wxGetMousePosition());
    DoubleClick(static_cast<int>(e.GetIndex()), at.x < listCtrl_->GetColumnWidth(0) ? 0 : 1);
  });
  // Enter in the list is the dialog's OK, as in the dialog's other controls (the list would
  // take it as an activation, which is kept for the double click).
  listCtrl_->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
    const int code = e.GetKeyCode();
    if (e.HasModifiers() || (code != WXK_RETURN && code != WXK_NUMPAD_ENTER)) {
      e.Skip();
      return;
    }
    // With OK disabled the key is still consumed, so it never turns into an activation. The
    // made-up press takes the same path as a click on the button.
    if (ok_->IsEnabled()) {
      wxCommandEvent press(wxEVT_BUTTON, wxID_OK);
      press.SetEventObject(ok_);
      ok_->GetEventHandler()->ProcessEvent(press);
    }
  });
  // Typing into the list goes to the comment of the selected mark (the list would take letters
  // as a search of its numbers and drop them).
  listCtrl_->Bind(wxEVT_CHAR, [this](wxKeyEvent& e) {
    // Shift does not count in HasModifiers, so capitals pass; whatever TypeIntoList declines goes
    // back to the list.
    if (e.HasModifiers() || e.GetUnicodeKey() == WXK_NONE || !TypeIntoList(e.GetUnicodeKey())) e.Skip();
  });
  number_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
    const std::string text = number_->GetValue().ToStdString();
    // The list shows the typed mark also when it is one OK may not take (a mark in use in set
    // mode): the highlighted item is the one Jump and OK act on.
    const bool chosen = model_.NumberTyped(text);
    const int n = model_.Selected();
    // After a rejected number Selected() still holds the earlier index, so the highlight moves
    // only when the number was accepted.
    if (chosen && listCtrl_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) != n) {
      listCtrl_->SetItemState(n, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                              wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
      listCtrl_->EnsureVisible(n);
    }
    UpdateButtons();
  });
  jumpButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Jump(); });
  // Needed because UpdateButtons leaves both buttons alone until something is selected.
  jumpButton_->Enable(false);
}

wxListCtrl* CDlgChoiceMarkNo::List() const { return listCtrl_; }

void CDlgChoiceMarkNo::SetSetMode(ULONG key) {
  key_ = key;
  // Must precede SelectItem: Select works out the OK flag from the mode in force at that moment,
  // and changing the mode alone does not recompute it.
  model_.SetSetMode(true);
  ok_->SetLabel(Text(kIdsSetButton, "Set"));
  const int free = model_.FirstFree();
  if (free >= 0) {
    SelectItem(free);
  } else {
    ok_->Enable(false);
  }
}

int CDlgChoiceMarkNo::ShowModal() {
  UpdateButtons();
  return wxDialog::ShowModal();
}

void CDlgChoiceMarkNo::SelectItem(int index) {
  if (index < 0 || index >= MarkChoiceModel::kCount) return;
  listCtrl_->SetItemState(index, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                          wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  listCtrl_->EnsureVisible(index);
  // Called directly, so the model and buttons are right on return whether or not the list raised a
  // selection event.
  model_.Select(index);
  UpdateButtons();
}

void CDlgChoiceMarkNo::UpdateButtons() {
  // A number rejected before any selection has cleared the OK flag, so it passes this test and
  // both buttons are disabled below.
  if (model_.Selected() < 0 && model_.OkEnabled()) {
    // Nothing selected yet: the buttons keep their state, except in set mode with every
    // number in use.
    if (model_.SetMode() && model_.FirstFree() < 0) ok_->Enable(false);
    return;
  }
  ok_->Enable(model_.OkEnabled());
  jumpButton_->Enable(model_.JumpEnabled());
}

void CDlgChoiceMarkNo::DoubleClick(int index, int column) {
  if (index < 0 || index >= MarkChoiceModel::kCount) return;
  if (column == 0) {
    if (jump_) jump_->JumpToMark(index);
    return;
  }
  EditComment(index);
}

bool CDlgChoiceMarkNo::EditComment(int index) {
  // Scrolling comes first because the rectangle read next depends on where the row then stands.
  listCtrl_->EnsureVisible(index);
  wxRect rect;
  if (!listCtrl_->GetItemRect(index, rect)) return false;
  const int left = listCtrl_->GetColumnWidth(0);
  // The rectangle covers the whole row, so it is shifted past the number column: a row at x = 0
  // with a first column of 65 puts the editor at 65.
  rect.x += left;
  rect.width = listCtrl_->GetColumnWidth(1);
  return CInPlaceEdit::Instance().Begin(listCtrl_, rect, model_.Comment(index).c_str(), index,
                                        CInPlaceEdit::kDefaultId, wxBORDER_SIMPLE);
}

bool CDlgChoiceMarkNo::TypeIntoList(wxChar ch) {
  // Control characters such as Tab and Escape, and Delete (0x7f), open no editor.
  if (ch < ' ' || ch == 0x7f) return false;
  const long index = listCtrl_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (index < 0 || index >= MarkChoiceModel::kCount || !EditComment(static_cast<int>(index))) return false;
  // The character takes the place of the text; the next ones typed follow it in the editor.
  if (ch != ' ') {
    CInPlaceEdit& edit = CInPlaceEdit::Instance();
    edit.SetValue(wxString(ch));
    // Without this the caret could stay before the character, and typing "ab" would give "ba".
    edit.SetInsertionPointEnd();
  }
  return true;
}

void CDlgChoiceMarkNo::Jump() {
  if (jump_ && model_.Selected() >= 0) jump_->JumpToMark(model_.Selected());
}

// The toolkit closes the dialog on OK only when this returns true. It stays open in set mode with
// nothing selected, with a null list, or when a comment string cannot be created.
bool CDlgChoiceMarkNo::TransferDataFromWindow() {
  if (model_.SetMode() && model_.Selected() < 0) return false;
  return model_.Apply(list_.Get(), key_);
}
