// What an own-drawn control needs to be used from the keyboard as the toolkit's own controls are:
// it repaints when it takes or loses the focus and draws the focus mark while it has it, and a
// button-like one is pressed by Space (on its release, as a push button) and Enter.
#pragma once

#include <functional>

class wxDC;
class wxKeyEvent;
class wxRect;
class wxWindow;

// Repaints `control` each time it takes or loses the focus.
void RepaintOnFocusChange(wxWindow* control);
// Draws the focus mark (a dotted line) along `rect` when `control` has the focus.
void DrawFocusMark(wxWindow* control, wxDC& dc, const wxRect& rect);
// Space released and Enter pressed (without modifiers) run `press`; other keys go on.
void PressOnKeys(wxWindow* control, std::function<void()> press);
// Tab and Shift+Tab (without other modifiers) move the focus to the next or the previous of
// `owner`'s shown and enabled child controls that take the keyboard focus, going round within
// `owner`. The walk starts at the control that holds the focus (or one of its windows), else at
// `start`, else at either end. False for another key, which the caller passes on.
bool MoveFocusRound(wxWindow* owner, const wxKeyEvent& key, wxWindow* start = nullptr);
