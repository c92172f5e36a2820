// Checks of a text field that change the field's own text (a cut to a limit, a refused paste put
// back) run once the toolkit has finished the insert or deletion that changed it. The field tells
// of a change while the toolkit is still inside that insert; a text changed under it leaves the
// toolkit with positions in a text that is gone (a paste into a multi-line field then ends the
// program).
#pragma once

#include <wx/string.h>

#include <functional>
#include <memory>

class wxTextCtrl;

// Calls `check` after each change of the field's text, once the change is complete; changes made
// before the call runs come to one call. No call comes after the field is destroyed.
void BindTextCheck(wxTextCtrl* field, std::function<void()> check);

// Makes `field` a one-line field whatever it is given: what an insertion brings (a paste, a drop)
// ends at its first line break, and the text around the insertion stays, as in a one-line edit.
// The field's own text event then tells of the text as cut. Answers the field.
wxTextCtrl* KeepOneLine(wxTextCtrl* field);

// What a change leaves of a field's text that must fit a limit. `before` is the text before the
// change, `after` the text with one range replaced by an insertion that ends at `caret`. When
// `after` fits, it stays; otherwise the insertion is cut to its longest beginning with which the
// whole text fits, whole characters kept, and the caret stands at its end. `fits` must hold for
// every text that is a fitting text with characters taken out of its insertion.
struct FittedText {
  wxString text;
  long caret = 0;
  bool cut = false;  // part of the insertion was left out
};
FittedText FitInsertion(const wxString& before, const wxString& after, long caret,
                        const std::function<bool(const wxString&)>& fits);

// Keeps a field's text within a limit: after each change (a key, a paste, a drop) what was put in
// is cut to what fits (FitInsertion) with a beep, and the field's text event tells of the text as
// cut. The same `fits` is the check the field's owner makes before it takes the text.
class TextLimit {
 public:
  TextLimit(wxTextCtrl* field, std::function<bool(const wxString&)> fits);
  // The field's text as the program put it in (without a text event): the next change is
  // measured from it.
  void Reset();
  // Cuts a change whose check has not run yet (the owner takes the text now).
  void Apply();

 private:
  struct State;
  std::shared_ptr<State> state_;
};
