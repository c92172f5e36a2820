#include "application/winapp/foundation/ui/ListBoxWithBalloon.h"

#include <wx/dcclient.h>

bool ListBoxWithBalloon::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
  if (!wxListBox::Create(parent, id, pos, size, 0, nullptr, style)) return false;
  Bind(wxEVT_MOTION, [this](wxMouseEvent& e) {
    OnMove(e.GetPosition());
    e.Skip();
  });
  Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& e) {
    OnMove(wxPoint(-1, -1));
    e.Skip();
  });
  return true;
}

std::string ListBoxWithBalloon::TipTextAt(const wxPoint& point) {
  const int item = HitTest(point);
  if (item == wxNOT_FOUND) return {};
  const wxString text = GetString(static_cast<unsigned>(item));
  wxClientDC dc(this);
  dc.SetFont(GetFont());
  if (dc.GetTextExtent(text).x < GetClientSize().x) return {};
  tipItem_ = item;
  return text.Left(kMaxTipChars).utf8_string();
}

void ListBoxWithBalloon::OnMove(const wxPoint& point) {
  const int item = HitTest(point);
  if (tipItem_ != wxNOT_FOUND && item == tipItem_) return;
  tipItem_ = wxNOT_FOUND;
  const std::string tip = item == wxNOT_FOUND ? std::string() : TipTextAt(point);
  if (tip.empty()) {
    UnsetToolTip();
    return;
  }
  // The toolkit's tooltip delay is one setting for the whole program, so the box keeps it.
  SetToolTip(wxString::FromUTF8(tip));
}
