// A window used with the keyboard alone, with real key events on the display: Tab and Shift+Tab
// walk through its controls and reach each control the keyboard should reach; Space or the arrow
// keys operate it; Enter presses the default button and Escape cancels. The findings are plain
// texts, empty when the window passes.
#pragma once

#include <wx/window.h>

#include <functional>
#include <string>
#include <vector>

namespace pelmor::test {

// The controls of `top` (not of other top-level windows) that the keyboard should reach: shown,
// enabled and taking the focus from the keyboard.
std::vector<wxWindow*> KeyboardControls(wxWindow* top);

// A short name of a control for the findings: its class, id and label.
std::string ControlName(wxWindow* control);

struct KeyboardWalkOptions {
  // The window is a dialog with a default button that Enter presses, and Escape cancels it.
  bool enterAndEscape = true;
  // Controls left out of the walk's checks (by the test's own reasons, said where it is set).
  std::function<bool(wxWindow*)> skip;
  // Own-drawn controls whose keys a test of their own checks (they answer them by what they show,
  // not by an event).
  std::function<bool(wxWindow*)> operatedApart;
};

// Walks `top` (shown and active) as said above; the findings, one text each.
std::vector<std::string> WalkByKeyboard(wxWindow* top, const KeyboardWalkOptions& options = {});

// Brings `top` up with the keyboard focus (the display may have no window manager); false when
// it never became active.
bool ActivateForKeys(wxWindow* top);

// Presses a key with modifiers as the user does and waits until `done` (or a time limit).
bool PressKey(int key, int modifiers, const std::function<bool()>& done);

}  // namespace pelmor::test
