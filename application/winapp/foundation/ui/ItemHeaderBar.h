// The bar holding the eight-column header above the log view's item list. While a column is
// being resized (and when it has been) it posts "__KTItemHeaderChanges__" to its parent; the
// view then reads the widths with GetColumnWidths.
#pragma once

#include <wx/headerctrl.h>
#include <wx/window.h>

#include <string>
#include <vector>

#include "application/winapp/foundation/ui/VerticalBar.h"
#include "platform/com/types.h"

// The header control of the bar: columns with a title and a width, resizable by dragging.
class ItemHeaderCtrl : public wxHeaderCtrl {
 public:
  ItemHeaderCtrl(wxWindow* parent, wxWindowID id);
  // A column that cannot be dragged narrower than `minWidth`.
  void AppendColumn(const wxString& title, int width, int minWidth);
  void SetColumnWidth(unsigned column, int width);
  int ColumnWidth(unsigned column) const;
  wxString ColumnTitle(unsigned column) const;
  const wxHeaderColumn& GetColumn(unsigned int idx) const override { return columns_[idx]; }

 private:
  std::vector<wxHeaderColumnSimple> columns_;
};

class ItemHeaderBar : public wxWindow {
 public:
  enum : int { kColumnCount = 8, kHeaderId = 104, kFirstTextId = 62406 };
  // A column is never narrower than its border can be grabbed at (the header takes a press a few
  // pixels either side of a border as one on the border of the first column there).
  enum : int { kMaxColumnWidth = 5000, kInfoColumn = 7, kMinInfoWidth = 25, kMinColumnWidth = 16 };

  ItemHeaderBar();
  ~ItemHeaderBar() override;

  bool Create(wxWindow* frame, long style, int id);

  // Widths of at most `count` columns in order; the column being resized reports its dragged
  // width. Answers the number written.
  int GetColumnWidths(int count, int* widths) const;
  // Sets one column's width (clamped with ClampColumnWidth); false for a column out of range.
  bool SetColumnWidth(int column, int width);
  int ColumnCount() const;
  std::string ColumnText(int column) const;

  // A stored column width made usable: above 5000 or below the minimum width, `fallback`; the
  // "info" column at least 25.
  static int ClampColumnWidth(int column, int width, int fallback);
  // The narrowest a column can be dragged: 25 for "info", 16 for the others.
  static int MinColumnWidth(int column);
  // The default widths 100, 60, 40, 40, 400, 60, 150, 1024.
  static int DefaultColumnWidth(int column);

  // Records a column being resized (or resized) to `width` and posts the change notice; the
  // header's events call it.
  void OnColumnResizing(int column, int width);

  ItemHeaderCtrl* Header() const { return header_; }
  int SampleHeight() const { return sampleHeight_; }

 private:
  void PlaceHeader();

  long barStyle_ = 0;
  ItemHeaderCtrl* header_ = nullptr;
  int sampleWidth_ = 0;
  int sampleHeight_ = 0;
  int trackedColumn_ = 0;
  int trackedWidth_ = 100;
};
