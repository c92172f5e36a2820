// A drop-down combo box whose list is a popup list view of its own, so that the closed box and
// every item of the open list can show a tip that the owner supplies. Tip ids: 1 for the closed
// box, item index + 1 for the item under the mouse in the open list (item 0 also asks for 1).
// Choosing an item sets the selection and sends wxEVT_COMBOBOX to the box's handlers, as a
// standard combo box does.
#pragma once

#include <wx/combo.h>
#include <wx/listctrl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TTComboBox;

class CTooltipListCtrl : public wxListView, public wxComboPopup {
 public:
  explicit CTooltipListCtrl(TTComboBox* combo) : combo_(combo) {}

  bool Create(wxWindow* parent) override;
  wxWindow* GetControl() override { return this; }
  void SetStringValue(const wxString&) override {}
  wxString GetStringValue() const override;
  void OnPopup() override;
  wxSize GetAdjustedSize(int minWidth, int prefHeight, int maxHeight) override;
  wxString OnGetItemText(long item, long column) const override;
  // Keys on the closed box: Up and Down step the selection, Page Up and Page Down step a page of
  // the list, Home and End go to the first and the last item; each change is told as a chosen
  // item. Other keys go on.
  void OnComboKeyEvent(wxKeyEvent& e) override;

  // The height of one row of the list.
  int RowHeight() const;
  int PreviousSelection() const { return prevSel_; }
  // The tip of the item under the mouse (id = index + 1), or empty.
  std::string CurrentTip() const { return tip_; }

 private:
  void OnMotion(wxMouseEvent& e);
  void OnLeftDown(wxMouseEvent& e);
  void OnKeyDown(wxKeyEvent& e);
  void Choose(long item);
  void TrackItem(long item);

  TTComboBox* combo_;
  int prevSel_ = -1;
  std::string tip_;
};

class TTComboBox : public wxComboCtrl {
 public:
  // Rows the list has room for before it scrolls (the standard drop-down's room).
  static constexpr int kRoomRows = 10;
  static constexpr int kBorder = 4;

  TTComboBox(wxWindow* parent, wxWindowID id);
  ~TTComboBox() override;

  int Append(const std::string& text, std::uint32_t data);
  void Clear();
  int GetCount() const { return static_cast<int>(items_.size()); }
  const std::string& GetString(int i) const { return items_[i].text; }
  std::uint32_t GetData(int i) const { return items_[i].data; }
  int GetSelection() const { return selection_; }
  void SetSelection(int i);
  bool IsListShown() const { return IsPopupShown(); }
  CTooltipListCtrl* List() const { return list_; }

  // The owner's tip text for an id, asked by the open list (`fromList`) or by the closed box.
  using TipProvider = std::function<std::string(int id, bool fromList)>;
  void SetTipProvider(TipProvider provider);
  std::string TipFor(int id, bool fromList) const { return tips_ ? tips_(id, fromList) : std::string(); }
  void RefreshTip();

  // Sets the selection and tells the handlers as a chosen item does.
  void ChooseItem(int i);

  // The list's height for `count` rows of `rowHeight` with room for `room` pixels: the rows when
  // they fit, else the largest whole number of rows that fits, and then the column is narrower
  // by the scroll bar. The window is `kBorder` taller.
  static int ListHeight(int rowHeight, int count, int room, bool* scrolls);

 private:
  struct Item {
    std::string text;
    std::uint32_t data;
  };
  std::vector<Item> items_;
  int selection_ = -1;
  CTooltipListCtrl* list_;
  TipProvider tips_;
};
