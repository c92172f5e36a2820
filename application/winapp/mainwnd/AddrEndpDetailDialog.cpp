#include "application/winapp/mainwnd/AddrEndpDetailDialog.h"

#include <wx/button.h>
#include <wx/grid.h>
#include <wx/sizer.h>

#include "application/winapp/mainwnd/GridTabbing.h"
#include "platform/ui/resources.h"

namespace {
constexpr UINT kIdsTitle = 63143;
}

DlgAddrEndpDetailSetting::DlgAddrEndpDetailSetting(const AddrEndpBitmap& bitmap, wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(pelmor::ui::LoadResourceString(kIdsTitle)), wxDefaultPosition,
               wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      bitmap_(bitmap) {
  grid_ = new wxGrid(this, kGridId, wxPoint(8, 8), wxSize(640, 420));
  grid_->CreateGrid(kRows - 1, kColumns - 1);
  grid_->SetDefaultCellBackgroundColour(*wxWHITE);
  grid_->SetDefaultCellAlignment(wxALIGN_RIGHT, wxALIGN_CENTRE);
  grid_->SetDefaultRenderer(new wxGridCellBoolRenderer);
  grid_->SetDefaultEditor(new wxGridCellBoolEditor);
  LetTabLeaveGrid(grid_);
  grid_->SetRowLabelAlignment(wxALIGN_CENTRE, wxALIGN_CENTRE);
  grid_->SetColLabelAlignment(wxALIGN_CENTRE, wxALIGN_CENTRE);
  grid_->SetCornerLabelValue("ENDP/ADDR");
  // The labels are drawn with the grid's label font (bold), wider than its cell font.
  const wxFont labelFont = grid_->GetLabelFont();
  int cornerWidth = 0;
  grid_->GetTextExtent("ENDP/ADDR", &cornerWidth, nullptr, nullptr, nullptr, &labelFont);
  grid_->SetRowLabelSize(cornerWidth + 10);
  const int width = grid_->GetTextExtent("888").x + 5;
  for (int a = 0; a < kColumns - 1; ++a) {
    grid_->SetColLabelValue(a, wxString::Format("%u", static_cast<unsigned>(a)));
    grid_->SetColSize(a, width);
  }
  grid_->SetRowLabelValue(0, "0");
  for (unsigned n = 1; n <= 15; ++n) {
    grid_->SetRowLabelValue(static_cast<int>(2 * n - 1), wxString::Format("IN %u", n));
    grid_->SetRowLabelValue(static_cast<int>(2 * n), wxString::Format("OUT %u", n));
  }
  grid_->Bind(wxEVT_GRID_LABEL_LEFT_CLICK, &DlgAddrEndpDetailSetting::OnLabelClick, this);
  grid_->Bind(wxEVT_GRID_CELL_LEFT_CLICK, &DlgAddrEndpDetailSetting::OnCellClick, this);
  grid_->Bind(wxEVT_GRID_CELL_LEFT_DCLICK, &DlgAddrEndpDetailSetting::OnCellClick, this);

  // The toolkit's own labels, its mnemonics included, in every language; both buttons as wide as
  // the wider label needs.
  auto* ok = new wxButton(this, wxID_OK);
  auto* cancel = new wxButton(this, wxID_CANCEL);
  ok->SetDefault();
  wxSize button = ok->GetBestSize();
  button.IncTo(cancel->GetBestSize());
  SetClientSize(656, 436 + button.y + 8);
  const wxSize client = GetClientSize();
  ok->SetSize(client.x - 2 * (button.x + 8), client.y - button.y - 8, button.x, button.y);
  cancel->SetSize(client.x - (button.x + 8), client.y - button.y - 8, button.x, button.y);

  layout_.Attach(this, AnchorStretchXY);
  layout_.SetAnchor(ok, AnchorMoveXY);
  layout_.SetAnchor(cancel, AnchorMoveXY);
  SetMinClientSize(client);
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    layout_.Resize();
    e.Skip();
  });
  initialized_ = true;
  TransferDataToWindow();
}

bool DlgAddrEndpDetailSetting::IsCellChecked(int r, int c) const {
  return grid_->GetCellValue(r - 1, c - 1) == "1";
}

void DlgAddrEndpDetailSetting::SetCellChecked(int r, int c, bool on) { grid_->SetCellValue(r - 1, c - 1, on ? "1" : ""); }

bool DlgAddrEndpDetailSetting::TransferDataToWindow() {
  if (!initialized_) return true;
  grid_->BeginBatch();
  for (int a = 0; a < 128; ++a) {
    const auto& m = bitmap_.entries[a];
    SetCellChecked(1, a + 1, m.in & 1);
    for (int n = 1; n <= 15; ++n) {
      SetCellChecked(2 * n, a + 1, (m.in >> n) & 1);
      SetCellChecked(2 * n + 1, a + 1, (m.out >> n) & 1);
    }
  }
  grid_->EndBatch();
  return true;
}

bool DlgAddrEndpDetailSetting::TransferDataFromWindow() {
  if (!initialized_) return true;
  if (grid_->IsCellEditControlEnabled()) grid_->SaveEditControlValue();
  for (int a = 0; a < 128; ++a) {
    std::uint16_t in = 0, out = 0;
    if (IsCellChecked(1, a + 1)) in = out = 1;
    for (int n = 1; n <= 15; ++n) {
      if (IsCellChecked(2 * n, a + 1)) in = static_cast<std::uint16_t>(in | (1u << n));
      if (IsCellChecked(2 * n + 1, a + 1)) out = static_cast<std::uint16_t>(out | (1u << n));
    }
    bitmap_.entries[a] = {in, out};
  }
  return true;
}

void DlgAddrEndpDetailSetting::ToggleCells(int r0, int r1, int c0, int c1) {
  bool all = true;
  for (int r = r0; r <= r1 && all; ++r)
    for (int c = c0; c <= c1 && all; ++c) all = IsCellChecked(r, c);
  grid_->BeginBatch();
  for (int r = r0; r <= r1; ++r)
    for (int c = c0; c <= c1; ++c) SetCellChecked(r, c, !all);
  grid_->EndBatch();
}

void DlgAddrEndpDetailSetting::OnRowHeaderClick(int r) {
  if (r == lastRow_ && r > 0) ToggleCells(r, r, 1, kColumns - 1);
  lastRow_ = r;
  lastColumn_ = -1;
}

void DlgAddrEndpDetailSetting::OnColumnHeaderClick(int c) {
  if (c == lastColumn_) {
    if (c <= 0)
      ToggleCells(1, kRows - 1, 1, kColumns - 1);
    else
      ToggleCells(1, kRows - 1, c, c);
  }
  lastColumn_ = c;
  lastRow_ = -1;
}

void DlgAddrEndpDetailSetting::OnCellClick(wxGridEvent& event) {
  // One click flips a check box, as it does anywhere else; the grid itself would only make the
  // cell current on the first click and flip it on the second. The event is not passed on, so
  // the grid does not flip it a second time; the second click of a double click is a click too.
  const int row = event.GetRow(), col = event.GetCol();
  if (row < 0 || col < 0) return;
  grid_->ClearSelection();
  grid_->SetGridCursor(row, col);
  SetCellChecked(row + 1, col + 1, !IsCellChecked(row + 1, col + 1));
}

void DlgAddrEndpDetailSetting::OnLabelClick(wxGridEvent& event) {
  // The grid's own header selection runs as well.
  event.Skip();
  if (event.GetRow() >= 0)
    OnRowHeaderClick(event.GetRow() + 1);
  else
    OnColumnHeaderClick(event.GetCol() + 1);  // the corner cell reads as column 0
}
