#include "application/winapp/foundation/ui/TextCheck.h"

#include <wx/textctrl.h>
#include <wx/utils.h>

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

FittedText FitInsertion(const wxString& before, const wxString& after, long caret,
                        const std::function<bool(const wxString&)>& fits) {
  FittedText fitted{after, caret, false};
  if (fits(after)) return fitted;
  const std::size_t b = before.length(), a = after.length();
  const std::size_t at = static_cast<std::size_t>(std::clamp<long>(caret, 0, static_cast<long>(a)));
  // The insertion ends at the caret when the text behind the caret is the end of the text before
  // (a key or a paste leaves the caret there), and starts where the texts part; otherwise (a text
  // set whole) it is what lies between the parts both texts begin and end with.
  std::size_t start = 0, end = a;
  const std::size_t behind = a - at;
  if (behind <= b && after.compare(at, behind, before, b - behind, behind) == 0) {
    end = at;
    const std::size_t most = std::min(at, b - behind);
    while (start < most && before[start] == after[start]) ++start;
  } else {
    while (start < b && start < a && before[start] == after[start]) ++start;
    std::size_t same = 0;
    while (same < b - start && same < a - start && before[b - 1 - same] == after[a - 1 - same]) ++same;
    end = a - same;
  }
  const wxString head = after.Left(start), inserted = after.Mid(start, end - start), tail = after.Mid(end);
  // The longest beginning of the insertion that fits (none may: a text that was over the limit
  // before the change keeps only what was there).
  std::size_t low = 0, high = inserted.length();
  while (low < high) {
    const std::size_t mid = (low + high + 1) / 2;
    if (fits(head + inserted.Left(mid) + tail)) low = mid;
    else high = mid - 1;
  }
  fitted.text = head + inserted.Left(low) + tail;
  fitted.caret = static_cast<long>(start + low);
  fitted.cut = low < inserted.length();
  return fitted;
}

struct TextLimit::State {
  wxTextCtrl* field;
  std::function<bool(const wxString&)> fits;
  wxString last;

  void Check() {
    const wxString now = field->GetValue();
    if (now == last) return;
    const FittedText fitted = FitInsertion(last, now, field->GetInsertionPoint(), fits);
    last = fitted.text;
    if (!fitted.cut) return;
    // Through the field's text event, so that its owner sees the text as it stays (the check
    // that event brings finds it fitting).
    field->SetValue(fitted.text);
    field->SetInsertionPoint(fitted.caret);
    field->ShowPosition(fitted.caret);
    wxBell();
  }
};

TextLimit::TextLimit(wxTextCtrl* field, std::function<bool(const wxString&)> fits)
    : state_(std::make_shared<State>(State{field, std::move(fits), field ? field->GetValue() : wxString()})) {
  if (!field) return;
  BindTextCheck(field, [state = state_] { state->Check(); });
}

void TextLimit::Reset() {
  if (state_->field) state_->last = state_->field->GetValue();
}

void TextLimit::Apply() {
  if (state_->field) state_->Check();
}
