// The parser log window: the messages of the description reader, shown while the program runs
// with the "LOG" switch.
#pragma once

#include "application/winapp/mainwnd/ErrorLogWindow.h"

// Opens the parser log window when it does not exist yet and routes the description reader's
// messages into it.
void ShowParserLogWindow(wxWindow* mainWindow);
// The window, or null.
CDlgErrorLog* GetParserLogWindow();
// Closes it (shut-down).
void CloseParserLogWindow();

// The receiver of the description reader's messages: the text (count characters, or up to its
// zero when count is -1), at most 99 999 characters, is appended to the window and the window
// shown; dropped when there is no window.
void ParserLogMessageSink(const char* text, int count);
