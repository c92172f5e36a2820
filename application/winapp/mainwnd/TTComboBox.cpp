#include "application/winapp/mainwnd/TTComboBox.h"

#include <wx/settings.h>

#include <algorithm>

bool CTooltipListCtrl::Create(wxWindow* parent) {
  if (!wxListView::Create(parent, wxID_ANY, wxDefaultPosition, wxSize(10, 10),
                          wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_VIRTUAL | wxLC_NO_HEADER | wxBORDER_SIMPLE))
    return false;
  AppendColumn(wxString(), wxLIST_FORMAT_LEFT, -1);
  Bind(wxEVT_MOTION, &CTooltipListCtrl::OnMotion, this);
  Bind(wxEVT_LEFT_DOWN, &CTooltipListCtrl::OnLeftDown, this);
  Bind(wxEVT_KEY_DOWN, &CTooltipListCtrl::OnKeyDown, this);
  return true;
}

wxString CTooltipListCtrl::GetStringValue() const {
  const int s = combo_->GetSelection();
  return s >= 0 ? wxString::FromUTF8(combo_->GetString(s)) : wxString();
}

wxString CTooltipListCtrl::OnGetItemText(long item, long) const {
  if (item < 0 || item >= combo_->GetCount()) return {};
  return wxString::FromUTF8(combo_->GetString(static_cast<int>(item)));
}

int CTooltipListCtrl::RowHeight() const {
  wxRect r;
  if (GetItemCount() > 0 && const_cast<CTooltipListCtrl*>(this)->GetItemRect(0, r) && r.height > 0) return r.height;
  return GetCharHeight() + 4;
}

wxSize CTooltipListCtrl::GetAdjustedSize(int minWidth, int, int maxHeight) {
  SetItemCount(combo_->GetCount());
  const int h = RowHeight();
  int room = h * TTComboBox::kRoomRows;
  if (maxHeight > 0 && maxHeight - TTComboBox::kBorder < room) room = maxHeight - TTComboBox::kBorder;
  bool scrolls = false;
  const int height = TTComboBox::ListHeight(h, combo_->GetCount(), room, &scrolls);
  const int width = std::max(minWidth, combo_->GetSize().x);
  SetColumnWidth(0, width - TTComboBox::kBorder - (scrolls ? wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this) : 0));
  return wxSize(width, height + TTComboBox::kBorder);
}

void CTooltipListCtrl::OnPopup() {
  prevSel_ = combo_->GetSelection();
  SetItemCount(combo_->GetCount());
  if (prevSel_ >= 0 && prevSel_ < GetItemCount()) {
    Select(prevSel_);
    Focus(prevSel_);
    // The current item becomes the first row shown.
    EnsureVisible(GetItemCount() - 1);
    EnsureVisible(prevSel_);
  }
  TrackItem(prevSel_);
}

void CTooltipListCtrl::TrackItem(long item) {
  tip_ = item >= 0 ? combo_->TipFor(static_cast<int>(item) + 1, true) : std::string();
  if (tip_.empty()) UnsetToolTip();
  else SetToolTip(wxString::FromUTF8(tip_));
}

void CTooltipListCtrl::OnMotion(wxMouseEvent& e) {
  int flags = 0;
  const long item = HitTest(e.GetPosition(), flags);
  if (item >= 0 && (flags & wxLIST_HITTEST_ONITEM) && !IsSelected(item)) {
    Select(item);
    Focus(item);
    TrackItem(item);
  }
  e.Skip();
}

void CTooltipListCtrl::OnLeftDown(wxMouseEvent& e) {
  int flags = 0;
  const long item = HitTest(e.GetPosition(), flags);
  if (item >= 0 && (flags & wxLIST_HITTEST_ONITEM)) Choose(item);
  else e.Skip();
}

void CTooltipListCtrl::OnKeyDown(wxKeyEvent& e) {
  switch (e.GetKeyCode()) {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
      Choose(GetFirstSelected());
      return;
    case WXK_LEFT:
    case WXK_RIGHT: {
      const long at = GetFirstSelected();
      const long next = e.GetKeyCode() == WXK_LEFT ? at - 1 : at + 1;
      if (next >= 0 && next < GetItemCount()) {
        Select(next);
        Focus(next);
        EnsureVisible(next);
        TrackItem(next);
      }
      return;
    }
    default:
      e.Skip();
  }
}

void CTooltipListCtrl::OnComboKeyEvent(wxKeyEvent& e) {
  const int count = combo_->GetCount();
  const int at = combo_->GetSelection();
  const int page = TTComboBox::kRoomRows - 1;
  int next = at;
  switch (e.GetKeyCode()) {
    case WXK_UP:
    case WXK_NUMPAD_UP:
      next = at - 1;
      break;
    case WXK_DOWN:
    case WXK_NUMPAD_DOWN:
      next = at + 1;
      break;
    case WXK_PAGEUP:
    case WXK_NUMPAD_PAGEUP:
      next = at - page;
      break;
    case WXK_PAGEDOWN:
    case WXK_NUMPAD_PAGEDOWN:
      next = at + page;
      break;
    case WXK_HOME:
    case WXK_NUMPAD_HOME:
      next = 0;
      break;
    case WXK_END:
    case WXK_NUMPAD_END:
      next = count - 1;
      break;
    default:
      e.Skip();
      return;
  }
  if (count == 0) return;
  // Steps stop at the first and the last item; with no selection, a step back selects the first.
  next = std::clamp(next, 0, count - 1);
  if (next != at) combo_->ChooseItem(next);
}

void CTooltipListCtrl::Choose(long item) {
  if (item < 0) {
    Dismiss();
    return;
  }
  prevSel_ = static_cast<int>(item);
  Dismiss();
  combo_->ChooseItem(static_cast<int>(item));
}

TTComboBox::TTComboBox(wxWindow* parent, wxWindowID id)
    : wxComboCtrl(parent, id, wxString(), wxDefaultPosition, wxDefaultSize, wxCB_READONLY) {
  list_ = new CTooltipListCtrl(this);
  SetPopupControl(list_);
  // The box itself takes the keyboard focus (by Tab or from code): the toolkit leaves it out
  // otherwise, and its keys would go on to the window focused before.
  SetCanFocus(true);
  Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& e) {
    RefreshTip();
    e.Skip();
  });
  // Esc with the list open closes the list alone, the selection kept. The key comes first as the
  // hook of the focused list (or of the box), on its way up to the dialog, which would close.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_ESCAPE && IsPopupShown()) {
      list_->Dismiss();
      return;
    }
    e.Skip();
  });
}

TTComboBox::~TTComboBox() {
  // A box destroyed with its list open (its dialog closed by Escape) would have the base class
  // close the list after this box's items are gone, and the list asks them for the chosen text
  // as it closes: the list is closed while they are still here.
  HidePopup(false);
}

int TTComboBox::Append(const std::string& text, std::uint32_t data) {
  items_.push_back({text, data});
  return GetCount() - 1;
}

void TTComboBox::Clear() {
  items_.clear();
  selection_ = -1;
  SetValue(wxString());
}

void TTComboBox::SetSelection(int i) {
  selection_ = i >= 0 && i < GetCount() ? i : -1;
  SetValue(selection_ >= 0 ? wxString::FromUTF8(items_[selection_].text) : wxString());
  RefreshTip();
}

void TTComboBox::SetTipProvider(TipProvider provider) {
  tips_ = std::move(provider);
  RefreshTip();
}

void TTComboBox::RefreshTip() {
  const std::string tip = TipFor(1, false);
  if (tip.empty()) UnsetToolTip();
  else SetToolTip(wxString::FromUTF8(tip));
}

void TTComboBox::ChooseItem(int i) {
  SetSelection(i);
  wxCommandEvent e(wxEVT_COMBOBOX, GetId());
  e.SetEventObject(this);
  e.SetInt(selection_);
  ProcessWindowEvent(e);
}

int TTComboBox::ListHeight(int rowHeight, int count, int room, bool* scrolls) {
  *scrolls = false;
  if (rowHeight <= 0 || count <= 0) return 0;
  if (room < rowHeight * count) {
    *scrolls = true;
    return std::max(1, room / rowHeight) * rowHeight;
  }
  return rowHeight * count;
}
