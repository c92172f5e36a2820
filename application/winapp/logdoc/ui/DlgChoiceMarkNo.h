// The mark chooser: the 99 marks of a log with their comments. The user jumps to a mark, edits
// comments in place and, when the view opened the chooser to mark a row, picks the free number
// the row gets. It works on a copy of the document's marks; the caller copies them back on OK.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

#include "application/winapp/logdoc/MarkingList.h"
#include "platform/com/comptr.h"

// The view's mark-jump entry.
struct IJumpControl {
  virtual void JumpToMark(LONG mark) = 0;

 protected:
  ~IJumpControl() = default;
};

// The chooser's state and rules apart from its window: item i stands for mark i (shown as
// number i + 1).
class MarkChoiceModel {
 public:
  void Load(IMarkingList* list);
  void SetSetMode(bool on) { setMode_ = on; }
  bool SetMode() const { return setMode_; }

  // An item became selected (-1: none; the buttons then keep their state).
  void Select(int index);
  // The text of the number edit: 1..99 selects that mark (true), anything else disables OK.
  bool NumberTyped(const std::string& text);
  // The lowest free mark, or -1.
  int FirstFree() const;

  int Selected() const { return selected_; }
  bool OkEnabled() const { return okEnabled_; }
  bool JumpEnabled() const { return jumpEnabled_; }
  bool Used(int index) const { return index >= 0 && index < kCount && used_[index]; }
  const std::string& Comment(int index) const { return comments_[index]; }
  void SetComment(int index, const std::string& text);

  // OK: in set mode the selected mark is set at `key`; every mark in use gets its edited
  // comment. False (nothing written) in set mode without a selection.
  bool Apply(IMarkingList* list, ULONG key) const;

  static constexpr int kCount = static_cast<int>(kMarkCount);

 private:
  void UpdateButtons();

  std::vector<std::string> comments_ = std::vector<std::string>(kCount);
  std::vector<bool> used_ = std::vector<bool>(kCount);
  bool setMode_ = false;
  int selected_ = -1;
  bool okEnabled_ = true;
  bool jumpEnabled_ = false;
};

class MarkChoiceList;

class CDlgChoiceMarkNo : public wxDialog {
 public:
  enum : int { kListId = 1076, kJumpId = 1077, kNumberId = 1075 };

  CDlgChoiceMarkNo(wxWindow* parent, IMarkingList* list, IJumpControl* jump);
  // Before the dialog runs: the row of `key` is to get a mark.
  void SetSetMode(ULONG key);
  int ShowModal() override;
  bool TransferDataFromWindow() override;

  MarkChoiceModel& Model() { return model_; }
  wxListCtrl* List() const;
  wxTextCtrl* NumberEdit() const { return number_; }
  // Selects item `index` as a click does.
  void SelectItem(int index);
  // A double click on item `index`, in the number column (0) or the comment column (1).
  void DoubleClick(int index, int column);
  // A character typed into the list: Space opens the comment editor of the selected mark with
  // its text selected, any other printable character opens it with that character in place of
  // the text. False (the list handles the key) for other keys or with no mark selected.
  bool TypeIntoList(wxChar ch);
  void Jump();

 private:
  void UpdateButtons();
  bool EditComment(int index);

  ComPtr<IMarkingList> list_;
  IJumpControl* jump_;
  ULONG key_ = 0;
  MarkChoiceModel model_;
  MarkChoiceList* listCtrl_;
  wxTextCtrl* number_;
  wxButton* ok_;
  wxButton* jumpButton_;
};
