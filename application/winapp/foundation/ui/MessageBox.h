#pragma once

#include <wx/string.h>

#include <string>

class wxDocument;
class wxWindow;

// Labels that replace the toolkit's own on a box's buttons ("&Retry" on the Yes button, say); an
// empty one keeps the button's own. A label's mnemonic letter is the letter that answers.
struct MessageBoxLabels {
  wxString yes, no, ok, cancel;
};

// A message box as wxMessageBox shows it (the style's buttons, icon and default button; without
// an icon in the style, the question icon for Yes/No and the information icon otherwise; the
// answer wxYES, wxNO, wxOK or wxCANCEL), whose buttons also answer to their underlined letter
// pressed alone, Y for Yes and N for No, as well as with Alt. Every message box of the program is
// shown here.
int ShowMessageBox(wxWindow* parent, const wxString& text, const wxString& title, long style,
                   const MessageBoxLabels& labels = {});

// The text of a message made of UTF-8 bytes. Bytes that are not UTF-8 (a file name from a system
// that wrote another encoding) stand as octal escapes, as the toolkit shows such names, so that
// the rest of the message still shows.
wxString MessageText(const std::string& utf8);

// The question before a changed document closes, in the toolkit's words ("Do you want to save
// changes to <name>?", Yes, No, Cancel) and in the program's message box: Yes saves (true when the
// save went through), No drops the changes (true), Cancel keeps the document open (false). An
// unchanged document asks nothing (true).
bool AskToSaveModified(wxDocument& doc);
