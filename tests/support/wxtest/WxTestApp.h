// wxWidgets for window tests: one application object for the test program (a display is needed;
// the test command provides Xvfb), event pumping with a time limit, and screenshots.
#pragma once

#include <wx/window.h>

#include <functional>
#include <string>

namespace pelmor::test {

// Starts wx once; later calls do nothing. False when no display can be opened.
bool EnsureWxApp();

// Dispatches UI events until done() is true or timeoutMs passed; the final done().
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);
// Dispatches UI events for about ms milliseconds.
void PumpFor(int ms);

// Saves what the window shows as a PNG under the build's test output folder
// (PELMOR_TEST_TMP/screenshots/<name>.png); the path, or empty on failure.
std::string SaveScreenshot(wxWindow* window, const std::string& name);

}  // namespace pelmor::test
