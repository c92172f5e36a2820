// The control inside the fade slider: a vertical slider drawn as a thin groove with ten tick
// wedges on both sides and the thumb picture (bitmap 329), the minimum at the top. It sends the
// toolkit's scroll events (thumb track and release, page and line steps) with its position.
#pragma once

#include <wx/bitmap.h>
#include <wx/window.h>

class FadeSliderCtrl : public wxWindow {
 public:
  FadeSliderCtrl(wxWindow* parent, int id);

  void SetRange(int minimum, int maximum);
  void SetValue(int position);
  int GetValue() const { return value_; }
  int GetMin() const { return min_; }
  int GetMax() const { return max_; }
  int ThumbWidth() const;
  int ThumbHeight() const;
  // The thumb's centre line for a position, and the position at a y (for tests and the mouse).
  int ThumbY(int position) const;
  int PositionAt(int y) const;
  // The ten tick lines between the ends moved inwards by half the thumb's height.
  int TickY(int i) const;

 private:
  void OnPaint();
  void Send(wxEventType type);
  void MoveTo(int position, wxEventType type);

  wxBitmap thumb_;
  int min_ = 0;
  int max_ = 100;
  int value_ = 0;
  bool dragging_ = false;
  int grab_ = 0;  // the cursor's distance from the thumb's centre when the drag began
};
