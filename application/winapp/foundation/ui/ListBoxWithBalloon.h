// A list box that shows the full text of the item under the mouse as a tooltip when the text is
// wider than the box (at most 75 characters).
#pragma once

#include <wx/listbox.h>

#include <string>

class ListBoxWithBalloon : public wxListBox {
 public:
  enum : int { kMaxTipChars = 75 };

  ListBoxWithBalloon() = default;
  bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = 0);

  // The tip for a cursor at `point` (client coordinates): empty when no item lies under it or
  // its text fits the box; else the text cut to 75 characters, and that item becomes the tip
  // item.
  std::string TipTextAt(const wxPoint& point);
  // The item whose tip is shown, wxNOT_FOUND when none.
  int TipItem() const { return tipItem_; }
  // Mouse handling: a move off the tip item pops the tip; a move onto an item asks for its tip.
  void OnMove(const wxPoint& point);

 private:
  int tipItem_ = wxNOT_FOUND;
};
