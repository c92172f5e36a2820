// The splash window shown during start-up: a picture with painted texts, shown for at least a
// minimum time.
#pragma once

#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <string>

class CSplashWnd {
 public:
  using Painter = std::function<void(wxDC& dc)>;

  // Width and height of the window; both <= 0 means the picture's own size.
  CSplashWnd(int width, int height, int minimumMs, Painter painter);
  ~CSplashWnd();

  // Loads the picture and shows the window centred on the screen, above other windows. False
  // (and no window) when the picture cannot be loaded.
  bool ShowSplash(const std::string& picturePath);
  // Processes pending events; true once the minimum display time has passed.
  bool PumpMessages();
  // Keeps the splash above the frame, at its screen position.
  void AttachToFrame(wxWindow* frame);
  // Destroys the window and the picture.
  void HideSplash();

  bool IsShown() const { return window_ != nullptr; }
  wxSize ClientSize() const;

 private:
  int width_;
  int height_;
  int minimumMs_;
  Painter painter_;
  wxBitmap picture_;
  wxFrame* window_ = nullptr;
  wxTimer timer_;
  bool firstPaint_ = true;
  bool minimumPassed_ = false;
  std::chrono::steady_clock::time_point shownAt_;
};

// The splash's text painter: in edition 0 the notice line, the version line and the application
// title in bold, centred from the bottom up; nothing in the other editions.
void PaintSplashText(wxDC& dc, int edition);
