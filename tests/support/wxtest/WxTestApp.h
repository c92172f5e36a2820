// wxWidgets for window tests: one application object for the test program (a display is needed;
// the test command provides Xvfb), event pumping with a time limit, and screenshots.
#pragma once

#include <wx/window.h>

#include <functional>
#include <string>

namespace pelmor::test {

// Starts wx once; later calls do nothing. False when no display can be opened.
bool EnsureWxApp();

// True when EnsureWxApp started wx (a fixture's clean-up checks it before touching windows).
bool WxAppRunning();

// Dispatches UI events until done() is true or timeoutMs passed; the final done(). Without a
// running application it dispatches nothing and answers done() at once.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);
// Dispatches UI events for about ms milliseconds.
void PumpFor(int ms);

// Saves what the window shows as a PNG under the build's test output folder
// (PELMOR_TEST_TMP/screenshots/<name>.png); the path, or empty on failure.
std::string SaveScreenshot(wxWindow* window, const std::string& name);

// Puts the pointer back where it was when it goes: on a display without a window manager the
// keyboard focus follows the pointer, and the windows of a later test would come up without it.
class PointerGoesBack {
 public:
  PointerGoesBack();
  ~PointerGoesBack();
  PointerGoesBack(const PointerGoesBack&) = delete;
  PointerGoesBack& operator=(const PointerGoesBack&) = delete;

 private:
  wxPoint at_;
};

}  // namespace pelmor::test
