// The floating pair of arrow buttons beside a transaction row: the upper one finds the previous
// transaction like the row's, the lower one the next; their tooltips name what they find. A
// borderless tool window that never takes the focus; it is faint (alpha 64) and fades in over 9
// ticks of 50 ms while the mouse is over a button, and back out when it leaves. Without a
// compositor it is shown opaque, cut to its two buttons.
#pragma once

#include <wx/frame.h>
#include <wx/timer.h>

#include <array>
#include <string>

#include "platform/com/types.h"

class ImgBtnX;

namespace search::ui {

inline constexpr UINT kCmdFindLikeNext = 32888;
inline constexpr UINT kCmdFindLikePrevious = 32889;
inline constexpr UINT kFindButtonImages = 324;
inline constexpr UINT kIdsFindLikeNextTip = 279;
inline constexpr UINT kIdsFindLikePreviousTip = 280;

// What the buttons find, as their tooltips name it: "IN[ADDR=3/ENDP=1]/ACK" from the criteria
// (token PID, address, endpoint, data flag, handshake PID; a PID of 0 is left out).
std::string DescribeFindCriteria(const std::array<BYTE, 5>& criteria);

class BtnFrame : public wxFrame {
 public:
  // Commands of the buttons go to `view` (the view's window).
  BtnFrame(wxWindow* view);

  void SetEnabled(bool enabled);
  bool IsEnabledFrame() const { return enabled_; }
  // Shows the frame beside a transaction cell (screen coordinates of the cell's vertical extent,
  // the mouse's x) with the criteria of the row; the hot area is the cell in view coordinates.
  void ShowAt(int screenX, int cellTop, int cellBottom, const wxRect& hot, const std::array<BYTE, 5>& criteria,
              std::int64_t row);
  // Hidden when the point (view coordinates) leaves the hot area.
  void HideIfOutside(const wxPoint& point);
  // Whether the screen point lies on the frame (the pointer went from the view to a button).
  bool ContainsScreenPoint(const wxPoint& point) const { return IsShown() && GetScreenRect().Contains(point); }
  ImgBtnX* UpperButton() const { return up_; }
  ImgBtnX* LowerButton() const { return down_; }
  bool InHotArea(const wxPoint& point) const { return IsShown() && hot_.Contains(point); }
  const std::array<BYTE, 5>& Criteria() const { return criteria_; }
  // The row the criteria came from while it is valid, else -1 (the search goes on from the
  // view's cursor).
  std::int64_t StartRow() const { return rowValid_ ? row_ : -1; }
  void InvalidateRow() { rowValid_ = false; }
  bool busy = false;

 private:
  void Fade(bool in);

  wxWindow* view_;
  ImgBtnX* up_;
  ImgBtnX* down_;
  int side_;
  wxTimer fade_;
  int alpha_ = 64, target_ = 64;
  bool enabled_ = false;
  std::array<BYTE, 5> criteria_{};
  std::int64_t row_ = -1;
  bool rowValid_ = false;
  wxRect hot_;
};

}  // namespace search::ui
