#include "application/winapp/mainwnd/DlgStatistic.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/grid.h>
#include <wx/menu.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <numeric>

#include "application/winapp/foundation/ui/ProgressPopups.h"
#include "application/winapp/foundation/ui/Texts.h"
#include "application/winapp/mainwnd/GridTabbing.h"
#include "application/winapp/mainwnd/TTComboBox.h"
#include "platform/ui/messages.h"
#include "platform/win/profile/profile.h"

using namespace statistics;

CDlgStatistic::CDlgStatistic(UsbDB::IUsbViewDatabase* view, UsbDB::IUsbDataBase* db, IMarkingList* marks,
                             IMarkingMapper* mapper, const std::optional<ScopeRows>& selection, wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(FormatResourceString(64410)), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      view_(view),
      db_(db),
      marks_(marks),
      mapper_(mapper),
      selection_(selection),
      timer_(this, kTimerRefresh) {
  BuildControls();
  SetupColumns(LoadColumnKinds());
  WidenToColumns();
  const auto list = BuildScopeList(selection_.has_value(), [this](unsigned index) {
    ULONG row = 0;
    return mapper_ && mapper_->FindKeyOf(static_cast<LONG>(index), &row);
  });
  for (const ScopeEntry& e : list) scope_->Append(e.text, e.key);
  scope_->SetTipProvider([this](int id, bool fromList) { return ScopeTip(id, fromList); });
  scope_->SetSelection(selection_ ? 1 : 0);
  OnSelchangeScope();
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnTimer(); }, kTimerRefresh);
  timer_.Start(100);
}

CDlgStatistic::~CDlgStatistic() {
  timer_.Stop();
  // Each engine stops its worker and waits for it, a paused one included.
  current_.Reset();
  engines_.clear();
}

void CDlgStatistic::BuildControls() {
  auto* top = new wxBoxSizer(wxVERTICAL);
  scope_ = new TTComboBox(this, kIdScope);
  top->Add(scope_, 0, wxEXPAND | wxALL, 6);
  grid_ = new wxGrid(this, kIdGrid, wxDefaultPosition, wxSize(640, 320));
  grid_->CreateGrid(0, 1);
  grid_->SetRowLabelSize(0);
  grid_->EnableEditing(false);
  grid_->SetDefaultCellBackgroundColour(wxColour(255, 255, 224));
  grid_->SetDefaultCellAlignment(wxALIGN_RIGHT, wxALIGN_CENTRE);
  grid_->SetDefaultCellOverflow(false);
  grid_->DisableDragRowSize();
  grid_->SetSelectionMode(wxGrid::wxGridSelectRowsOrColumns);
  LetTabLeaveGrid(grid_);
  grid_->SetColLabelValue(0, wxString());
  grid_->SetColSize(0, grid_->GetTextExtent("ADR WWW/ENP WWW").x + 8);
  top->Add(grid_, 1, wxEXPAND | wxLEFT | wxRIGHT, 6);

  auto* modes = new wxBoxSizer(wxHORIZONTAL);
  const UINT modeTexts[3] = {64411, 64412, 64413};
  for (int m = 0; m < 3; ++m) {
    modes_[m] = new wxRadioButton(this, kIdModeCount + m, wxString::FromUTF8(FormatResourceString(modeTexts[m])),
                                  wxDefaultPosition, wxDefaultSize, m == 0 ? wxRB_GROUP : 0);
    modes->Add(modes_[m], 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    modes_[m]->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnModeChanged(); });
  }
  modes_[0]->SetValue(true);
  modes->AddStretchSpacer();
  modes->Add(new wxStaticText(this, kIdTotalLabel, wxString::FromUTF8(FormatResourceString(64414))), 0,
             wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
  total_ = new wxStaticText(this, kIdTotal, "0", wxDefaultPosition, wxSize(120, -1), wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
  modes->Add(total_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
  auto* recount = new wxButton(this, kIdRecount, wxString::FromUTF8(FormatResourceString(64415)));
  recount->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnRecount(); });
  modes->Add(recount, 0, wxALIGN_CENTER_VERTICAL);
  top->Add(modes, 0, wxEXPAND | wxALL, 6);

  auto* bottom = new wxBoxSizer(wxHORIZONTAL);
  progress_ = new CProgressCtrl2(this, kIdProgress);
  progress_->DisableFocusFromKeyboard();  // it shows the count's progress and takes no keys
  bottom->Add(progress_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
  auto* ok = new wxButton(this, wxID_OK);
  ok->SetDefault();
  bottom->Add(ok, 0, wxRIGHT, 4);
  bottom->Add(new wxButton(this, wxID_CANCEL), 0);
  top->Add(bottom, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);
  SetSizerAndFit(top);
  SetMinSize(GetSize());

  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCancel(); }, wxID_CANCEL);
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnCancel(); });
  scope_->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) { OnSelchangeScope(); });
  grid_->Bind(wxEVT_GRID_CELL_RIGHT_CLICK, &CDlgStatistic::OnGridRightClick, this);
  grid_->Bind(wxEVT_GRID_LABEL_RIGHT_CLICK, &CDlgStatistic::OnGridRightClick, this);
  grid_->Bind(wxEVT_GRID_LABEL_LEFT_CLICK, &CDlgStatistic::OnGridLabelClick, this);
  // The menu's items carry the toolkit's ids of the commands (folded below its limit).
  Bind(wxEVT_MENU,
       [this](wxCommandEvent& e) {
         OnColumnCommand(kCmdRemoveColumn + (e.GetId() - pelmor::ui::WxCommandId(kCmdRemoveColumn)), clickedColumn_);
       },
       pelmor::ui::WxCommandId(kCmdRemoveColumn), pelmor::ui::WxCommandId(kCmdInsertColumn + kColumnKinds - 1));
}

void CDlgStatistic::SetColumn(int column, std::uint32_t kind) {
  grid_->SetColLabelValue(column, kColumnHeaders[kind]);
  // Room for ten digits, and for the whole header where that is longer ("*/ACK+NYET").
  wxClientDC dc(grid_->GetGridColLabelWindow());
  dc.SetFont(grid_->GetLabelFont());
  const int header = dc.GetTextExtent(kColumnHeaders[kind]).x;
  grid_->SetColSize(column, std::max(grid_->GetTextExtent("0000000000").x, header) + 8);
  kinds_[column - 1] = kind;
}

void CDlgStatistic::WidenToColumns() {
  int columns = 0;
  for (int c = 0; c < grid_->GetNumberCols(); ++c) columns += grid_->GetColSize(c);
  const int frame = grid_->GetSize().x - grid_->GetClientSize().x;
  const int wanted = columns + frame + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, grid_);
  const int display = wxDisplay::GetFromWindow(this);
  const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
  const wxSize size = GetSize();
  const int width = std::min(size.x + wanted - grid_->GetSize().x, area.width);
  if (width > size.x) SetSize(width, size.y);
}

void CDlgStatistic::SetupColumns(const std::vector<std::uint32_t>& kinds) {
  if (grid_->GetNumberCols() > 1) grid_->DeleteCols(1, grid_->GetNumberCols() - 1);
  kinds_.assign(kinds.size(), 0);
  if (!kinds.empty()) grid_->AppendCols(static_cast<int>(kinds.size()));
  for (std::size_t i = 0; i < kinds.size(); ++i) SetColumn(static_cast<int>(i) + 1, kinds[i]);
}

std::vector<std::uint32_t> CDlgStatistic::ColumnKinds() const { return kinds_; }

std::uint32_t CDlgStatistic::RowKey(int row) const {
  return row >= 0 && row < static_cast<int>(rows_.Keys().size()) ? rows_.Keys()[row] : 0xFFFFFFFF;
}

void CDlgStatistic::OnSelchangeScope() {
  if (current_) current_->Lock();
  const int sel = scope_->GetSelection();
  if (sel < 0) return;
  const std::uint32_t key = scope_->GetData(sel);
  if (auto it = engines_.find(key); it != engines_.end()) {
    current_ = it->second;
    currentKey_ = key;
    current_->Unlock();
    redrawAll_ = true;
    return;
  }
  ScopeRows rows;
  const bool resolved =
      ResolveScopeRows(key, view_ ? view_->GetRowCount() : 0, selection_,
                       [this](unsigned index, ULONG* row) {
                         return mapper_ && mapper_->FindKeyOf(static_cast<LONG>(index), row);
                       },
                       &rows);
  std::uint64_t span = 0;
  // An unresolved scope gets no engine; the one shown before stays current (resumed by the next
  // refresh).
  if (!resolved || !ScopeTimeSpan(view_.Get(), db_.Get(), rows, &span)) return;
  ComPtr<IUsbStatistics> engine;
  if (!CreateUsbStatistics(view_.Get(), rows.first, rows.last, span, &engine)) return;
  current_ = engine;
  currentKey_ = key;
  engines_[key] = engine;
  redrawAll_ = true;
}

void CDlgStatistic::OnModeChanged() {
  for (int m = 0; m < 3; ++m)
    if (modes_[m]->GetValue()) mode_ = m;
  redrawAll_ = true;
}

void CDlgStatistic::OnRecount() {
  if (!current_) return;
  current_->Lock();
  engines_.erase(currentKey_);
  current_.Reset();
  OnSelchangeScope();
}

void CDlgStatistic::ClearRows() {
  if (grid_->GetNumberRows() > 0) grid_->DeleteRows(0, grid_->GetNumberRows());
  rows_.Clear();
  cellData_.clear();
}

void CDlgStatistic::OnTimer() {
  if (redrawAll_) {
    resetProgress_ = true;
    finalRedraw_ = false;
    ClearRows();
  }
  if (!current_) return;
  if (current_->IsFinished()) {
    if (finalRedraw_) return;
    finalRedraw_ = true;
  }
  RefreshGrid();
  ULONG done = 0, total = 0;
  current_->GetProgress(&done, &total);
  if (resetProgress_) {
    progress_->SetRange32(0, total);
    resetProgress_ = false;
  }
  progress_->SetPos(done);
  redrawAll_ = false;
}

void CDlgStatistic::FillRow(const StatisticByTransaction& node, int row, std::uint64_t span) {
  auto& data = cellData_[row];
  data.assign(kinds_.size(), 0);
  for (std::size_t c = 0; c < kinds_.size(); ++c) {
    const std::string text = CellText(ColumnValue(node, kinds_[c], mode_), mode_, span, &data[c]);
    grid_->SetCellValue(row, static_cast<int>(c) + 1, text);
  }
}

void CDlgStatistic::PlaceRow(std::uint32_t key, const std::string& text, const StatisticByTransaction& node,
                             std::uint64_t span) {
  int row = rows_.Find(key);
  if (row < 0) {
    row = rows_.Insert(key);
    grid_->InsertRows(row, 1);
    cellData_.insert(cellData_.begin() + row, std::vector<std::uint64_t>(kinds_.size(), 0));
    grid_->SetCellValue(row, 0, wxString::FromUTF8(text));
    grid_->SetCellAlignment(row, 0, wxALIGN_LEFT, wxALIGN_CENTRE);
    FillRow(node, row, span);
    return;
  }
  if (node.IsUpdated() || redrawAll_) FillRow(node, row, span);
}

void CDlgStatistic::RefreshGrid() {
  if (!current_) return;
  current_->Lock();
  const Statistics* root = nullptr;
  current_->GetStatistics(&root);
  const std::uint64_t span = current_->GetRange();
  grid_->BeginBatch();
  for (const auto& a : root->Addresses()) {
    if (!a) continue;
    PlaceRow(AddressRowKey(a->Number()), AddressRowText(a->Number()), *a, span);
    for (const auto& e : a->Endpoints())
      if (e) PlaceRow(EndpointRowKey(a->Number(), e->Number()), EndpointRowText(a->Number(), e->Number()), *e, span);
  }
  grid_->EndBatch();
  total_->SetLabel(std::to_string(current_->GetTotal()));
  grid_->ForceRefresh();
  current_->SetUpdated(false);
  current_->Unlock();
}

std::unique_ptr<wxMenu> CDlgStatistic::ColumnMenu(int column) const {
  constexpr UINT kIdsInsertHelp = 63394, kIdsRemoveHelp = 63395;
  auto menu = std::make_unique<wxMenu>();
  if (column > 0) {
    const std::string header = grid_->GetColLabelValue(column).utf8_string();
    menu->Append(pelmor::ui::WxCommandId(kCmdRemoveColumn), wxString::FromUTF8(FormatResourceString(62777, header.c_str())),
                 wxString::FromUTF8(FormatResourceString(kIdsRemoveHelp)));
    menu->AppendSeparator();
  }
  for (std::uint32_t k = 0; k < kColumnKinds; ++k) {
    if (std::find(kinds_.begin(), kinds_.end(), k) != kinds_.end()) continue;
    menu->Append(pelmor::ui::WxCommandId(kCmdInsertColumn + k),
                 wxString::FromUTF8(FormatResourceString(62776, kColumnHeaders[k])),
                 wxString::FromUTF8(FormatResourceString(kIdsInsertHelp)));
  }
  return menu;
}

void CDlgStatistic::OnGridRightClick(wxGridEvent& e) {
  const int column = e.GetCol();
  if (column < 0) return;
  clickedColumn_ = column;
  std::unique_ptr<wxMenu> menu = ColumnMenu(column);
  PopupMenu(menu.get());
}

void CDlgStatistic::OnColumnCommand(int command, int clickedColumn) {
  if (command == kCmdRemoveColumn) {
    if (clickedColumn < 1 || clickedColumn >= grid_->GetNumberCols()) return;
    grid_->DeleteCols(clickedColumn, 1);
    kinds_.erase(kinds_.begin() + (clickedColumn - 1));
    for (auto& row : cellData_) row.erase(row.begin() + (clickedColumn - 1));
    grid_->ForceRefresh();
    return;
  }
  const int kind = command - kCmdInsertColumn;
  if (kind < 0 || kind >= kColumnKinds || clickedColumn < 0) return;
  const int at = std::min(clickedColumn + 1, grid_->GetNumberCols());
  grid_->InsertCols(at, 1);
  kinds_.insert(kinds_.begin() + (at - 1), 0);
  for (auto& row : cellData_) row.insert(row.begin() + (at - 1), 0);
  SetColumn(at, static_cast<std::uint32_t>(kind));
  grid_->SelectCol(at);
  const bool before = redrawAll_;
  redrawAll_ = true;
  RefreshGrid();
  redrawAll_ = before;
}

void CDlgStatistic::OnGridLabelClick(wxGridEvent& e) {
  const int column = e.GetCol();
  if (column < 0 || e.GetRow() >= 0) {
    e.Skip();
    return;
  }
  // Sorts the rows by the column's values (the keys for column 0); the row index follows.
  const int n = grid_->GetNumberRows();
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    if (column == 0) return rows_.Keys()[a] < rows_.Keys()[b];
    return cellData_[a][column - 1] < cellData_[b][column - 1];
  });
  std::vector<std::uint32_t> keys(n);
  std::vector<std::vector<std::uint64_t>> data(n);
  std::vector<std::vector<wxString>> texts(n, std::vector<wxString>(grid_->GetNumberCols()));
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < grid_->GetNumberCols(); ++c) texts[r][c] = grid_->GetCellValue(order[r], c);
  for (int r = 0; r < n; ++r) {
    keys[r] = rows_.Keys()[order[r]];
    data[r] = cellData_[order[r]];
  }
  grid_->BeginBatch();
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < grid_->GetNumberCols(); ++c) grid_->SetCellValue(r, c, texts[r][c]);
  grid_->EndBatch();
  cellData_ = std::move(data);
  rows_.Reorder(keys);
}

std::string CDlgStatistic::ScopeTip(int id, bool fromList) const {
  const int index = fromList ? id - 1 : scope_->GetSelection();
  if (index < 0 || index >= scope_->GetCount()) return {};
  const std::string text = ScopeTipText(scope_->GetData(index), [this](unsigned mark) -> std::string {
    ULONG key = 0;
    ComPtr<IStringEx> comment;
    if (!marks_ || FAILED(marks_->GetMark(mark, &key, &comment)) || !comment) return {};
    return comment->GetString();
  });
  return CutTipText(text);
}

void CDlgStatistic::CloseForReplacedDatabase() {
  timer_.Stop();
  current_.Reset();
  engines_.clear();
  OnCancel();
}

void CDlgStatistic::OnCancel() {
  SaveColumnKinds(kinds_);
  pelmor::win::FlushProfile();
  if (IsModal()) EndModal(wxID_CANCEL);
  else Hide();
}
