// The statistics dialog of a log view: the user picks a scope (the whole log, the selection, or
// the rows between two marks), an engine counts it on its own thread while the dialog stays
// usable, and a grid shows one row per address and per endpoint with one column per chosen
// count kind, as counts, payload bytes or bytes per second. The dialog keeps one engine per scope
// it has shown; a scope not shown is paused by holding its engine's lock.
#pragma once

#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/timer.h>

#include <map>
#include <memory>
#include <optional>

#include "application/winapp/logdoc/MarkingList.h"
#include "application/winapp/mainwnd/StatisticsModel.h"
#include "application/winapp/mainwnd/UsbStatistics.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "platform/com/comptr.h"

class wxGrid;
class wxGridEvent;
class wxRadioButton;
class wxStaticText;
class CProgressCtrl2;
class TTComboBox;

class CDlgStatistic : public wxDialog {
 public:
  static constexpr int kTemplateId = 207;
  static constexpr int kIdScope = 1105;
  static constexpr int kIdGrid = 1106;
  static constexpr int kIdModeCount = 1147;
  static constexpr int kIdModeBytes = 1148;
  static constexpr int kIdModeRate = 1149;
  static constexpr int kIdRecount = 1150;
  static constexpr int kIdTotalLabel = 1092;
  static constexpr int kIdTotal = 1145;
  static constexpr int kIdProgress = 1103;
  static constexpr int kCmdRemoveColumn = 36864;
  static constexpr int kCmdInsertColumn = 36865;  // + kind
  static constexpr int kTimerRefresh = 1;

  CDlgStatistic(UsbDB::IUsbViewDatabase* view, UsbDB::IUsbDataBase* db, IMarkingList* marks, IMarkingMapper* mapper,
                const std::optional<statistics::ScopeRows>& selection, wxWindow* parent);
  ~CDlgStatistic() override;

  // Parts for tests and the program's checks.
  TTComboBox* Scope() const { return scope_; }
  wxGrid* Grid() const { return grid_; }
  CProgressCtrl2* Progress() const { return progress_; }
  statistics::IUsbStatistics* CurrentEngine() const { return current_.Get(); }
  std::size_t EngineCount() const { return engines_.size(); }
  std::vector<std::uint32_t> ColumnKinds() const;
  int Mode() const { return mode_; }
  // The key of a grid row (0-based data row).
  std::uint32_t RowKey(int row) const;

  void OnSelchangeScope();
  void OnModeChanged();
  void OnRecount();
  void OnTimer();
  // One refresh of the grid from the current engine (the timer's work).
  void RefreshGrid();
  // The menu of a right click on grid column `column` (0 is the row names' column): remove the
  // clicked column, insert each kind not shown yet; each item with its help text.
  std::unique_ptr<wxMenu> ColumnMenu(int column) const;
  // The column menu's commands for a clicked column.
  void OnColumnCommand(int command, int clickedColumn);
  std::string ScopeTip(int id, bool fromList) const;
  // Cancel: the column kinds go to the profile, then the dialog ends.
  void OnCancel();
  // The packet database the dialog counts in.
  UsbDB::IUsbDataBase* Database() const { return db_.Get(); }
  // The database is being replaced (and the old one closed): the counting stops at once (each
  // engine's worker has ended on return), and the dialog ends as by Cancel.
  void CloseForReplacedDatabase();

 private:
  void BuildControls();
  void SetupColumns(const std::vector<std::uint32_t>& kinds);
  void SetColumn(int column, std::uint32_t kind);
  // Widens the dialog, as far as the screen has room, until the grid shows every column.
  void WidenToColumns();
  void FillRow(const statistics::StatisticByTransaction& node, int row, std::uint64_t span);
  void PlaceRow(std::uint32_t key, const std::string& text, const statistics::StatisticByTransaction& node,
                std::uint64_t span);
  void ClearRows();
  void OnGridRightClick(wxGridEvent& e);
  void OnGridLabelClick(wxGridEvent& e);

  ComPtr<UsbDB::IUsbViewDatabase> view_;
  ComPtr<UsbDB::IUsbDataBase> db_;
  ComPtr<IMarkingList> marks_;
  ComPtr<IMarkingMapper> mapper_;
  std::optional<statistics::ScopeRows> selection_;

  TTComboBox* scope_ = nullptr;
  wxGrid* grid_ = nullptr;
  wxRadioButton* modes_[3] = {};
  wxStaticText* total_ = nullptr;
  CProgressCtrl2* progress_ = nullptr;
  wxTimer timer_;

  int mode_ = statistics::kModeCount;
  std::map<std::uint32_t, ComPtr<statistics::IUsbStatistics>> engines_;
  ComPtr<statistics::IUsbStatistics> current_;
  std::uint32_t currentKey_ = 0;
  bool redrawAll_ = false;
  bool resetProgress_ = true;
  bool finalRedraw_ = false;
  int clickedColumn_ = -1;
  std::vector<std::uint32_t> kinds_;  // per data column (grid column - 1)
  std::vector<std::vector<std::uint64_t>> cellData_;  // sort values per row and data column
  statistics::GridRowIndex rows_;
};
