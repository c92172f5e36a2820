// The X server's own view of the windows on the display, through a connection of its own: the
// toolkit's figures are what it asked for, not necessarily what a window got. For window tests
// that run under a window manager (tests/support/program/with_wm.sh).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace pelmor::test {

// A client window as the server shows it: its client area on the screen.
struct OnScreen {
  bool viewable = false;  // mapped and viewable (an iconic window is unmapped)
  int x = 0, y = 0, width = 0, height = 0;
};

class XServerView {
 public:
  XServerView();
  ~XServerView();
  XServerView(const XServerView&) = delete;
  XServerView& operator=(const XServerView&) = delete;

  bool Open() const { return display_ != nullptr; }
  // Whether a window manager runs (one that announces itself): without one no window has frame
  // extents, and the toolkit never waits for them.
  bool HasWindowManager() const;
  // The client window titled `title`, wherever the window manager put it.
  OnScreen Find(const std::string& title) const;
  // The colours (0xRRGGBB) of the screen's pixels in a rectangle, row by row, as the server shows
  // them; empty when the rectangle cannot be read.
  std::vector<std::uint32_t> Pixels(int x, int y, int width, int height) const;

 private:
  void* display_;  // the server connection (Display*), kept out of the header with its macros
};

// A window of another program (a client of its own) that takes the keyboard focus from the
// program's windows while it lives, as a window that another program brings up does. When it
// goes, the focus goes back to the window under the pointer.
class ForeignFocus {
 public:
  ForeignFocus();
  ~ForeignFocus();
  ForeignFocus(const ForeignFocus&) = delete;
  ForeignFocus& operator=(const ForeignFocus&) = delete;

  // True once the window is up and holds the focus.
  bool Ok() const { return ok_; }

 private:
  void* display_;  // Display*
  unsigned long window_ = 0;
  bool ok_ = false;
};

}  // namespace pelmor::test

// In a test body (of a test that includes gtest): opens the view `x` of the display and skips the test when no window manager
// runs there; a run that started one (tests/support/program/with_wm.sh) fails when it is gone.
#define PELMOR_REQUIRE_WINDOW_MANAGER(x)                                     \
  pelmor::test::XServerView x;                                               \
  ASSERT_TRUE(x.Open());                                                     \
  if (!x.HasWindowManager()) {                                               \
    ASSERT_EQ(std::getenv("PELMOR_WINDOW_MANAGER"), nullptr)                 \
        << "the window manager started for this run is gone";                \
    GTEST_SKIP() << "no window manager runs on this display";                \
  }
