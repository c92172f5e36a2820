// Checks of a text field that change the field's own text (a cut to a limit, a refused paste put
// back) run once the toolkit has finished the insert or deletion that changed it. The field tells
// of a change while the toolkit is still inside that insert; a text changed under it leaves the
// toolkit with positions in a text that is gone (a paste into a multi-line field then ends the
// program).
#pragma once

#include <functional>

class wxTextCtrl;

// Calls `check` after each change of the field's text, once the change is complete; changes made
// before the call runs come to one call. No call comes after the field is destroyed.
void BindTextCheck(wxTextCtrl* field, std::function<void()> check);

// Makes `field` a one-line field whatever it is given: what an insertion brings (a paste, a drop)
// ends at its first line break, and the text around the insertion stays, as in a one-line edit.
// The field's own text event then tells of the text as cut. Answers the field.
wxTextCtrl* KeepOneLine(wxTextCtrl* field);
