// The address/endpoint grid: one check cell per endpoint row and device-address column, editing
// a copy of an AddrEndpBitmap. Row 0 of the data is endpoint 0 (both directions), then IN 1,
// OUT 1, ... IN 15, OUT 15; columns are the addresses 0 to 127.
#pragma once

#include <wx/dialog.h>

#include "application/winapp/mainwnd/DialogLayout.h"
#include "application/winapp/usbdb/items/AddrEndpBitmap.h"

class wxGrid;
class wxGridEvent;

inline constexpr UINT kTemplateAddrEndpDetail = 258;

class DlgAddrEndpDetailSetting : public wxDialog {
 public:
  static constexpr int kGridId = 1187;
  static constexpr int kRows = 32;     // with the header row
  static constexpr int kColumns = 129;  // with the header column

  DlgAddrEndpDetailSetting(const AddrEndpBitmap& bitmap, wxWindow* parent);

  // The edited bitmap (read after OK).
  const AddrEndpBitmap& Bitmap() const { return bitmap_; }

  // Data exchange between the bitmap and the grid.
  bool TransferDataToWindow() override;
  bool TransferDataFromWindow() override;

  // A click on the header of row r (1-31) or of column c (1-128; 0 the corner cell): a second
  // click on the same header, with no click on another header between, toggles the row, the
  // column or every cell.
  void OnRowHeaderClick(int r);
  void OnColumnHeaderClick(int c);

  // Check cell (r, c) in header-inclusive numbering.
  bool IsCellChecked(int r, int c) const;
  void SetCellChecked(int r, int c, bool on);
  wxGrid* Grid() const { return grid_; }

 private:
  void OnLabelClick(wxGridEvent& event);
  void OnCellClick(wxGridEvent& event);
  void ToggleCells(int r0, int r1, int c0, int c1);

  AddrEndpBitmap bitmap_;
  wxGrid* grid_ = nullptr;
  bool initialized_ = false;
  int lastRow_ = -1;
  int lastColumn_ = -1;
  DialogLayout layout_;
};
