// Top-level windows and the toolkit underneath them.
//
// A window shown for the first time under a window manager is shown by the toolkit at a size of
// one or two pixels until the manager has told the size of its frame; every control inside is
// laid out at a negative size meanwhile (the toolkit complains on stderr). A window that is
// realised before it is shown is laid out at its own size from the start.
//
// Another X client (a window manager, xdotool, xkill-like tools) can destroy one of our windows
// on the server. The toolkit then takes the widget down behind the window object's back, and
// the next use of the window ends the program. Watched windows are taken down the program's own
// way instead, while they still exist as objects.
#pragma once

#include <functional>
#include <string>

class wxTopLevelWindow;
class wxWindow;

namespace pelmor::ui {

// The name of the display the toolkit shows the program's windows on, as the toolkit opened it
// (":0", "host:10.0", "wayland-0"); empty when the program does not run on the toolkit.
std::string ToolkitDisplayName();

// Realises the window, so that its first show lays it out at its own size. False when the
// program does not run on the toolkit.
bool RealizeBeforeShow(wxTopLevelWindow* window);

// Gives the window's widgets the sizes of changes made since the main loop last laid it out
// (pages put into or taken out of a notebook), as the main loop does before it draws. A window
// drawn at once (wxWindow::Update) before that draws the changed widgets unallocated: the toolkit
// complains of negative sizes on stderr. False when the program does not run on the toolkit or the
// window is not shown.
bool LayOutNow(wxTopLevelWindow* window);

// Calls `ended(window)` from the main loop once the window has been destroyed on the server by
// someone else, instead of letting the toolkit take the widget down. The window object still
// exists then; `ended` must destroy or close it. False when the program does not run on the
// toolkit or the window has no widget yet.
bool WatchOutsideDestroy(wxTopLevelWindow* window, std::function<void(wxTopLevelWindow*)> ended);

// Selects the whole text of the window's focused text field while it still holds `proposed` (a
// file dialog of the toolkit focuses its name field as it comes up and selects the name without
// its extension; a name the user began to type is left alone). False until the window is active
// and a text field has the focus, or when the program does not run on the toolkit.
bool SelectWholeFocusedText(wxTopLevelWindow* window, const std::string& proposed);

// Ends a dialog that runs in the toolkit's own loop (the toolkit's message boxes, print and page
// setup dialogs, not a dialog running in the framework's modal loop) as its Cancel would: the
// window's own toolkit dialog, else the modal toolkit dialog shown last. False when the program
// does not run on the toolkit or no such dialog is up.
bool CancelToolkitDialog(wxTopLevelWindow* dialog);

// Puts a shown top-level window above the others without making it the active window (the
// toolkit's own raise also activates it). False when the program does not run on the toolkit or
// the window has no server window yet.
bool RaiseWithoutActivating(wxTopLevelWindow* window);

// Tells the window manager that the window never takes the keyboard focus: a click into it
// leaves the active window and its focused control as they were. False when the program does
// not run on the toolkit or the window has no widget.
bool NeverTakeFocus(wxTopLevelWindow* window);

// Lets the user select (and copy) the text of a static text, as the toolkit's own message boxes
// do: it takes the keyboard focus from the controls beside it, and its whole text is selected as
// it does. False when the program does not run on the toolkit or the window is no label.
bool MakeLabelSelectable(wxWindow* label);

// Lets the text of a static text wrap to the width the label is laid out at, as the lines of the
// toolkit's own message boxes wrap: at blanks, between the characters of a script written without
// blanks (not before closing punctuation), and inside a word wider than the label. The text itself
// is left as it is (a copy of it has no line breaks added). False when the program does not run on
// the toolkit or the window is no label.
bool WrapLabel(wxWindow* label);

// The height the text of a wrapping static text (WrapLabel) takes when laid out `width` pixels
// wide; 0 when the program does not run on the toolkit or the window is no label.
int LabelHeightAtWidth(const wxWindow* label, int width);

// Puts a tab stop every `characters` average character widths of the window's font into a
// multi-line text field (wxTextCtrl with wxTE_MULTILINE), where the toolkit's text view puts one
// every eight. The stops are set in the text's own units, so that they fall on the columns of a
// fixed-pitch font exactly. False when the program does not run on the toolkit or the window is
// no multi-line text field.
bool SetTextTabStops(wxWindow* edit, int characters);

// Makes a spin button (wxSpinButton) a pair of step buttons only: the toolkit's spin button
// keeps a hidden text field beside its arrows that takes typed digits and pastes, and sets the
// value from that text when the field loses the focus or takes Enter. Afterwards the text is
// never taken: the value stays and the field shows it again; the arrow and page keys, clicks and
// the mouse wheel still step it. False when the program does not run on the toolkit or the window
// is no spin button.
bool MakeSpinStepOnly(wxWindow* spin);

// Calls `pressed` when the secondary mouse button is pressed on the toolkit's toolbar beside its
// tools (the toolbar keeps that press to itself); that press goes no further. The watch ends with
// the toolbar. False when the program does not run on the toolkit.
bool WatchToolbarContextPress(wxWindow* toolbar, std::function<void()> pressed);

// Calls `clicked` when the secondary mouse button is pressed on the tab of `page`, a page of the
// toolkit's notebook (a child frame of the tabbed main window: its tab is its caption); that
// press goes no further. The watch ends with the page. False when the program does not run on
// the toolkit or `page` is no notebook page.
bool WatchTabSecondaryPress(wxWindow* page, std::function<void()> clicked);

}  // namespace pelmor::ui
