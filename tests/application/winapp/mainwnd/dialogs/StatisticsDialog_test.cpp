#include <wx/frame.h>
#include <wx/dcclient.h>
#include <wx/grid.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/menu.h>

#include <unistd.h>

#include <functional>

#include "application/winapp/mainwnd/DlgStatistic.h"
#include "application/winapp/mainwnd/TTComboBox.h"
#include "application/winapp/foundation/ui/ProgressPopups.h"
#include "platform/win/profile/profile.h"
#include "tests/application/winapp/mainwnd/statistics/FakeViewDatabase.h"
#include "tests/application/winapp/mainwnd/windows/MainWndTestSupport.h"
#include "tests/support/testutil.h"
#include "tests/support/usbdb/FakeDataBase.h"

namespace stats_test {
namespace {

using namespace statistics;
using pelmor::test::PumpUntil;
constexpr BYTE kTokDataHs = UsbDB::TRF_TOKEN | UsbDB::TRF_DATA | UsbDB::TRF_HANDSHAKE;

class StatisticsDialogTest : public mainwnd_test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    pelmor::win::SetProfilePath(dir_.File("profile.ini"));
    usbdbtest::FakeDataBase* d = nullptr;
    RCObject2<usbdbtest::FakeDataBase>::Create(&d);
    db_ = ComPtr<usbdbtest::FakeDataBase>::Attach(d);
    view_ = NewFakeView();
    // Rows 0-5: transactions of addresses 2 and 5 with times 0, 60, ... ticks.
    const UsbDB::TransactionRecord records[] = {
        Record(kTokDataHs, kPidSetup, 0, 0, kPidAck), Record(kTokDataHs, kPidIn, 5, 1, kPidAck),
        Record(kTokDataHs, kPidIn, 5, 1, kPidNak),    Record(kTokDataHs, kPidOut, 2, 2, kPidAck),
        Record(kTokDataHs, kPidIn, 5, 1, kPidAck),    Record(kTokDataHs, kPidIn, 5, 3, kPidStall)};
    for (ULONG i = 0; i < 6; ++i) {
      UsbDB::TransactionRecord r = records[i];
      r.firstPacket = 10 * i;
      db_->transactions.push_back(r);
      db_->items.push_back({UsbDB::kItemTransaction, i});
      db_->packetTimes[10 * i] = {i + 1, 60ull * i};
      db_->packetTimes[10 * i + 2] = {i + 1, 60ull * i + 30};
      view_->AddTransactionRow({r, 64}, i == 2 ? 10 : 1);
      view_->rows.back().itemNumber = i;
    }
    CreateMarkingMapper(&mapper_);
  }
  void TearDown() override {
    // The profile is written when the path changes: point it away before the folder goes.
    pelmor::win::SetProfilePath(std::string(PELMOR_TEST_TMP) + "/statistics-dialog-" + std::to_string(::getpid()) + ".ini");
    WindowTest::TearDown();
  }

  // Waits until the shown engine has counted its scope and the grid shows it.
  void WaitCounted(CDlgStatistic& dialog) {
    ASSERT_TRUE(PumpUntil([&] { return dialog.CurrentEngine() && dialog.CurrentEngine()->IsFinished(); }));
    dialog.OnTimer();
    dialog.OnTimer();
  }

  std::string Cell(CDlgStatistic& dialog, std::uint32_t key, int column) {
    for (int r = 0; r < dialog.Grid()->GetNumberRows(); ++r)
      if (dialog.RowKey(r) == key) return dialog.Grid()->GetCellValue(r, column).utf8_string();
    return "<no row>";
  }

  testutil::ScratchFolder dir_{"statistics-dialog"};
  ComPtr<usbdbtest::FakeDataBase> db_;
  ComPtr<FakeViewDatabase> view_;
  ComPtr<IMarkingMapper> mapper_;
};

TEST_F(StatisticsDialogTest, WholeLogCountsShowPerAddressAndEndpointInEveryMode) {
  CDlgStatistic dialog(view_.Get(), db_.Get(), nullptr, mapper_.Get(), std::nullopt, nullptr);
  ASSERT_EQ(1, dialog.Scope()->GetCount());
  EXPECT_EQ(DefaultColumns(), dialog.ColumnKinds());
  WaitCounted(dialog);
  // Columns: SETUP/*, OUT/*, IN/*, PING, */ACK+NYET, */NAK, */STALL, */ERR.
  EXPECT_EQ("13", Cell(dialog, AddressRowKey(5), 3));  // IN: 1 + 10 + 1 + 1 (the NAK row folds 10)
  EXPECT_EQ("12", Cell(dialog, EndpointRowKey(5, 1), 3));
  EXPECT_EQ("10", Cell(dialog, EndpointRowKey(5, 1), 6));
  EXPECT_EQ("1", Cell(dialog, EndpointRowKey(5, 3), 7));
  EXPECT_EQ("1", Cell(dialog, AddressRowKey(0), 1));
  EXPECT_EQ(" ADR 5/ENP 3", Cell(dialog, EndpointRowKey(5, 3), 0));
  EXPECT_EQ(7, dialog.Grid()->GetNumberRows());  // 0, 0/0, 2, 2/2, 5, 5/1, 5/3
  EXPECT_EQ(AddressRowKey(0), dialog.RowKey(0));
  EXPECT_EQ(EndpointRowKey(0, 0), dialog.RowKey(1));
  EXPECT_EQ(AddressRowKey(2), dialog.RowKey(2));
  EXPECT_EQ("15", dialog.FindWindow(CDlgStatistic::kIdTotal)->GetLabel().utf8_string());
  EXPECT_EQ(6u, dialog.Progress()->GetUpper());
  EXPECT_EQ(6u, dialog.Progress()->GetPos());
  pelmor::test::SaveScreenshot(&dialog, "statistics-counts");

  static_cast<wxRadioButton*>(dialog.FindWindow(CDlgStatistic::kIdModeBytes))->SetValue(true);
  dialog.OnModeChanged();
  dialog.OnTimer();
  EXPECT_EQ("832", Cell(dialog, AddressRowKey(5), 3));  // 13 IN transactions of 64 bytes
  EXPECT_EQ("", Cell(dialog, AddressRowKey(5), 4));    // PING has no bytes
  static_cast<wxRadioButton*>(dialog.FindWindow(CDlgStatistic::kIdModeRate))->SetValue(true);
  dialog.OnModeChanged();
  dialog.OnTimer();
  // 832 bytes from the token of row 0 (tick 0) to the handshake of row 5 (tick 330, 5500 ns).
  EXPECT_EQ("151272727", Cell(dialog, AddressRowKey(5), 3));
}

TEST_F(StatisticsDialogTest, MarkPairsBecomeScopesAndEachScopeKeepsItsEngine) {
  mapper_->Add(2, 4);  // mark 3 at row 4
  mapper_->Add(6, 1);  // mark 7 at row 1
  CDlgStatistic dialog(view_.Get(), db_.Get(), nullptr, mapper_.Get(), ScopeRows{0, 0}, nullptr);
  ASSERT_EQ(3, dialog.Scope()->GetCount());
  EXPECT_EQ(1, dialog.Scope()->GetSelection());  // the selection is counted first
  EXPECT_EQ("Mark 3 - 7", dialog.Scope()->GetString(2));
  EXPECT_EQ((3u << 16) | 7, dialog.Scope()->GetData(2));
  WaitCounted(dialog);
  EXPECT_EQ("1", dialog.FindWindow(CDlgStatistic::kIdTotal)->GetLabel().utf8_string());
  IUsbStatistics* selectionEngine = dialog.CurrentEngine();

  dialog.Scope()->ChooseItem(2);
  WaitCounted(dialog);
  EXPECT_EQ(2u, dialog.EngineCount());
  EXPECT_EQ("13", dialog.FindWindow(CDlgStatistic::kIdTotal)->GetLabel().utf8_string());  // rows 1 to 4
  EXPECT_EQ(4u, dialog.Progress()->GetUpper());

  dialog.Scope()->ChooseItem(1);  // back to a scope counted before: its engine, not a new one
  EXPECT_EQ(selectionEngine, dialog.CurrentEngine());
  EXPECT_EQ(2u, dialog.EngineCount());
  dialog.OnRecount();
  EXPECT_NE(nullptr, dialog.CurrentEngine());
  EXPECT_EQ(2u, dialog.EngineCount());
}

TEST_F(StatisticsDialogTest, ColumnsComeFromTheProfileAndCancelWritesThemBack) {
  WriteProfileBinary("Statistic", "Items", {22, 0, 0, 0, 4, 0, 0, 0, 30, 0, 0, 0});
  CDlgStatistic dialog(view_.Get(), db_.Get(), nullptr, mapper_.Get(), std::nullopt, nullptr);
  ASSERT_EQ(4, dialog.Grid()->GetNumberCols());
  EXPECT_EQ("IN/NAK", dialog.Grid()->GetColLabelValue(1));
  EXPECT_EQ("CRC-errors", dialog.Grid()->GetColLabelValue(3));
  WaitCounted(dialog);
  dialog.OnColumnCommand(CDlgStatistic::kCmdRemoveColumn, 2);  // */ACK goes
  dialog.OnColumnCommand(CDlgStatistic::kCmdInsertColumn + 2, 1);  // IN/* after IN/NAK
  EXPECT_EQ((std::vector<std::uint32_t>{22, 2, 30}), dialog.ColumnKinds());
  EXPECT_EQ("13", Cell(dialog, AddressRowKey(5), 2));
  dialog.OnColumnCommand(CDlgStatistic::kCmdRemoveColumn, 0);  // the address column stays
  EXPECT_EQ(4, dialog.Grid()->GetNumberCols());
  dialog.OnCancel();
  EXPECT_EQ((std::vector<std::uint32_t>{22, 2, 30}), LoadColumnKinds());
}

// A right click on a column's header or on a cell opens the column menu (the toolkit refuses menu
// items whose ids pass its limit, and then shows no menu); its items run the column commands.
TEST_F(StatisticsDialogTest, ARightClickOpensTheColumnMenuWhoseItemsAddAndRemoveColumns) {
  WriteProfileBinary("Statistic", "Items", {22, 0, 0, 0, 4, 0, 0, 0, 30, 0, 0, 0});
  CDlgStatistic dialog(view_.Get(), db_.Get(), nullptr, mapper_.Get(), std::nullopt, nullptr);
  dialog.Show();
  WaitCounted(dialog);
  wxGrid* grid = dialog.Grid();
  ASSERT_TRUE(PumpUntil([&] { return grid->IsShownOnScreen() && grid->GetGridWindow()->GetClientSize().y > 0; }));
  wxUIActionSimulator sim;
  pelmor::test::PointerGoesBack pointerBack;

  // The items of each menu shown: its label and id; the menu is closed with Escape once it is up.
  std::vector<std::pair<wxString, int>> items;
  std::vector<wxString> helps;  // each item's help text, for the main window's message pane
  bool closed = false;
  dialog.Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& e) {
    e.Skip();
    if (!e.GetMenu()) return;
    items.clear();
    helps.clear();
    for (const wxMenuItem* item : e.GetMenu()->GetMenuItems()) {
      if (item->IsSeparator()) continue;
      items.emplace_back(item->GetItemLabelText(), item->GetId());
      helps.push_back(item->GetHelp());
    }
    dialog.CallAfter([] { wxUIActionSimulator().Char(WXK_ESCAPE); });
  });
  dialog.Bind(wxEVT_MENU_CLOSE, [&](wxMenuEvent& e) {
    e.Skip();
    closed = true;
  });
  auto rightClick = [&](wxWindow* window, wxPoint at) {
    items.clear();
    closed = false;
    sim.MouseMove(window->ClientToScreen(at));
    PumpUntil([&] { return window->GetScreenRect().Contains(wxGetMousePosition()); });
    sim.MouseClick(wxMOUSE_BTN_RIGHT);
    return PumpUntil([&] { return closed; });
  };
  auto choose = [&](const wxString& label) {
    for (const auto& [text, id] : items) {
      if (text != label) continue;
      EXPECT_TRUE(id >= 0 && id < 0x7FFF) << label << ": " << id;
      wxCommandEvent command(wxEVT_MENU, id);
      dialog.GetEventHandler()->ProcessEvent(command);
      return true;
    }
    return false;
  };

  // The header of column 2 (*/ACK): its removal first, then every kind not shown.
  const wxRect column2 = grid->CellToRect(0, 2);
  const int x2 = grid->CalcScrolledPosition(wxPoint(column2.x + column2.width / 2, 0)).x;
  ASSERT_TRUE(rightClick(grid->GetGridColLabelWindow(), wxPoint(x2, grid->GetColLabelSize() / 2)));
  ASSERT_EQ(kColumnKinds - 3 + 1, static_cast<int>(items.size()));
  EXPECT_EQ("Remove column \"*/ACK\"", items.front().first);
  ASSERT_EQ(helps.size(), items.size());
  EXPECT_EQ(helps.front(), "Remove the clicked column from the table");
  for (std::size_t i = 1; i < helps.size(); ++i) EXPECT_EQ(helps[i], "Insert this column right of the clicked column") << i;
  ASSERT_TRUE(choose("Remove column \"*/ACK\""));
  EXPECT_EQ((std::vector<std::uint32_t>{22, 30}), dialog.ColumnKinds());

  // A cell of column 1 (IN/NAK): a kind added goes in after it.
  const wxRect cell = grid->CellToRect(0, 1);
  ASSERT_TRUE(rightClick(grid->GetGridWindow(), grid->CalcScrolledPosition(cell.GetPosition() + wxPoint(cell.width / 2, cell.height / 2))));
  EXPECT_EQ("Remove column \"IN/NAK\"", items.front().first);
  ASSERT_TRUE(choose("Insert column \"IN/*\""));
  EXPECT_EQ((std::vector<std::uint32_t>{22, 2, 30}), dialog.ColumnKinds());
  EXPECT_EQ("13", Cell(dialog, AddressRowKey(5), 2));
  dialog.Hide();
}

TEST_F(StatisticsDialogTest, SortingByAColumnKeepsRowsFoundByKey) {
  CDlgStatistic dialog(view_.Get(), db_.Get(), nullptr, mapper_.Get(), std::nullopt, nullptr);
  WaitCounted(dialog);
  wxGridEvent click(dialog.Grid()->GetId(), wxEVT_GRID_LABEL_LEFT_CLICK, dialog.Grid(), -1, 3);
  dialog.Grid()->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(AddressRowKey(5), dialog.RowKey(dialog.Grid()->GetNumberRows() - 1));  // the most IN last
  EXPECT_EQ("13", Cell(dialog, AddressRowKey(5), 3));
  EXPECT_EQ("ADR 5", Cell(dialog, AddressRowKey(5), 0));
  dialog.RefreshGrid();
  EXPECT_EQ("12", Cell(dialog, EndpointRowKey(5, 1), 3));
}

TEST_F(StatisticsDialogTest, TipComboListIsAsHighAsItsRowsUpToItsRoom) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "combo");
  auto* combo = new TTComboBox(frame, 1105);
  for (int i = 0; i < 3; ++i) combo->Append("item " + std::to_string(i), i);
  combo->SetSelection(0);
  std::vector<std::pair<int, bool>> asked;
  combo->SetTipProvider([&](int id, bool fromList) {
    asked.emplace_back(id, fromList);
    return "tip " + std::to_string(id);
  });
  const wxSize three = combo->List()->GetAdjustedSize(100, -1, 1000);
  const int h = combo->List()->RowHeight();
  ASSERT_GT(h, 0);
  EXPECT_EQ(3 * h + 4, three.y);
  for (int i = 3; i < 50; ++i) combo->Append("item " + std::to_string(i), i);
  const wxSize fifty = combo->List()->GetAdjustedSize(100, -1, 1000);
  EXPECT_EQ(10 * h + 4, fifty.y);
  bool scrolls = false;
  EXPECT_EQ(30, TTComboBox::ListHeight(10, 3, 100, &scrolls));
  EXPECT_FALSE(scrolls);
  EXPECT_EQ(90, TTComboBox::ListHeight(10, 50, 95, &scrolls));
  EXPECT_TRUE(scrolls);
  EXPECT_EQ((std::pair<int, bool>(1, false)), asked.front());  // the closed box asks for id 1
  int chosen = -1;
  combo->Bind(wxEVT_COMBOBOX, [&](wxCommandEvent& e) { chosen = e.GetInt(); });
  combo->ChooseItem(7);
  EXPECT_EQ(7, chosen);
  EXPECT_EQ("item 7", combo->GetValue());
  frame->Destroy();
}

TEST_F(StatisticsDialogTest, EveryColumnAndWholeHeaderShowsAtTheOpeningSize) {
  CDlgStatistic dialog(view_.Get(), db_.Get(), nullptr, mapper_.Get(), std::nullopt, nullptr);
  dialog.Show();
  ASSERT_TRUE(PumpUntil([&] { return dialog.IsShownOnScreen(); }));
  wxGrid* grid = dialog.Grid();
  wxClientDC dc(grid->GetGridColLabelWindow());
  dc.SetFont(grid->GetLabelFont());
  int columns = 0;
  for (int c = 0; c < grid->GetNumberCols(); ++c) {
    columns += grid->GetColSize(c);
    EXPECT_GT(grid->GetColSize(c), dc.GetTextExtent(grid->GetColLabelValue(c)).x) << grid->GetColLabelValue(c);
  }
  EXPECT_GE(grid->GetClientSize().x - wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, grid), columns);
  pelmor::test::SaveScreenshot(&dialog, "statistics-opening-size");
  dialog.OnCancel();
}

// Escape with the scope list open closes the list alone (the key comes as the hook of the focused
// list, on its way up to the dialog), the scope kept and nothing told; the next Escape closes the
// dialog. A dialog that ends with its list still open (its close box) lets the list go before
// the box's items, which closing the list reads.
// Real keys in the grid: Tab and Shift+Tab leave it at once from any cell, for the dialog's next
// control (the first mode button) and the previous one (the scope box), with Ctrl as without;
// the arrows go from cell to cell.
TEST_F(StatisticsDialogTest, TabLeavesTheGridFromAnyCellAndTheArrowsMoveInIt) {
  CDlgStatistic dialog(view_.Get(), db_.Get(), nullptr, mapper_.Get(), std::nullopt, nullptr);
  dialog.Show();
  dialog.Raise();
  WaitCounted(dialog);
  wxGrid* grid = dialog.Grid();
  const int rows = grid->GetNumberRows(), cols = grid->GetNumberCols();
  ASSERT_GE(rows, 3);
  ASSERT_GE(cols, 4);
  auto inGrid = [&] {
    for (wxWindow* w = wxWindow::FindFocus(); w; w = w->GetParent())
      if (w == grid) return true;
    return false;
  };
  auto at = [&](int row, int col) { return grid->GetGridCursorRow() == row && grid->GetGridCursorCol() == col; };
  wxWindow* const next = dialog.FindWindow(CDlgStatistic::kIdModeCount);
  const auto onNext = [&] { return wxWindow::FindFocus() == next; };
  const auto onScope = [&] { return !inGrid() && dialog.Scope()->IsDescendant(wxWindow::FindFocus()); };
  struct Case {
    int row, col;  // the cell with the cursor (-1: the last)
    int key, modifiers;
    std::function<bool()> arrived;
    const char* what;
  };
  const Case cases[] = {
      {1, 1, WXK_TAB, wxMOD_NONE, onNext, "Tab from a middle cell"},
      {0, 0, WXK_TAB, wxMOD_NONE, onNext, "Tab from the first cell"},
      {-1, -1, WXK_TAB, wxMOD_NONE, onNext, "Tab from the last cell"},
      {1, 1, WXK_TAB, wxMOD_SHIFT, onScope, "Shift+Tab from a middle cell"},
      {-1, -1, WXK_TAB, wxMOD_SHIFT, onScope, "Shift+Tab from the last cell"},
      {1, 1, WXK_TAB, wxMOD_CONTROL, onNext, "Ctrl+Tab"},
      {1, 1, WXK_RIGHT, wxMOD_NONE, [&] { return inGrid() && at(1, 2); }, "Right"},
      {1, 1, WXK_DOWN, wxMOD_NONE, [&] { return inGrid() && at(2, 1); }, "Down"},
  };
  wxUIActionSimulator keys;
  for (const Case& c : cases) {
    const int row = c.row < 0 ? rows - 1 : c.row, col = c.col < 0 ? cols - 1 : c.col;
    grid->SetFocus();
    grid->GoToCell(row, col);
    ASSERT_TRUE(PumpUntil([&] { return inGrid() && at(row, col); })) << c.what;
    keys.Char(c.key, c.modifiers);
    EXPECT_TRUE(PumpUntil(c.arrived)) << c.what;
  }
}

// Real keys on the focused scope box with its list closed step the scope as a drop-down list does,
// and each step is a choice: the dialog shows the engine of the new scope (the first one kept).
// A key that cannot move (Down on the last entry, Up on the first) tells nothing; it is followed
// by a key that moves, so the count of choices shows it once that one has arrived.
TEST_F(StatisticsDialogTest, KeysOnTheClosedScopeBoxStepTheScope) {
  mapper_->Add(0, 0);
  mapper_->Add(2, 4);
  mapper_->Add(6, 1);
  CDlgStatistic dialog(view_.Get(), db_.Get(), nullptr, mapper_.Get(), std::nullopt, nullptr);
  dialog.Show();
  dialog.Raise();
  WaitCounted(dialog);
  TTComboBox* scope = dialog.Scope();
  ASSERT_EQ(4, scope->GetCount());  // the whole log and the mark pairs 1-3, 1-7, 3-7
  int choices = 0;
  scope->Bind(wxEVT_COMBOBOX, [&](wxCommandEvent& e) {
    ++choices;
    e.Skip();
  });
  // Shift+Tab from the grid's first cell goes to the box, which must then hold the toolkit's
  // keyboard focus (told by its focus event, not by the focus the program asked for).
  ASSERT_TRUE(PumpUntil([&] { return dialog.IsActive(); }));
  bool focused = false;
  scope->Bind(wxEVT_SET_FOCUS, [&](wxFocusEvent& e) {
    focused = true;
    e.Skip();
  });
  wxUIActionSimulator sim;
  dialog.Grid()->SetFocus();
  dialog.Grid()->GoToCell(0, 0);
  ASSERT_TRUE(PumpUntil([&] { return dialog.Grid()->GetGridCursorRow() == 0 && dialog.Grid()->GetGridCursorCol() == 0; }));
  sim.Char(WXK_TAB, wxMOD_SHIFT);
  ASSERT_TRUE(PumpUntil([&] { return focused; }));
  std::vector<statistics::IUsbStatistics*> engines(4, nullptr);
  engines[0] = dialog.CurrentEngine();
  ASSERT_NE(nullptr, engines[0]);

  struct Step {
    std::vector<int> keys;
    int selection;
    int choices;
  };
  const Step steps[] = {
      {{WXK_DOWN}, 1, 1},          {{WXK_DOWN}, 2, 2},         {{WXK_END}, 3, 3},
      {{WXK_DOWN, WXK_UP}, 2, 4},  {{WXK_HOME}, 0, 5},         {{WXK_UP, WXK_PAGEDOWN}, 3, 6},
      {{WXK_PAGEUP}, 0, 7},
  };
  for (const Step& step : steps) {
    for (int key : step.keys) sim.Char(key);
    const bool arrived = PumpUntil([&] { return choices == step.choices; });
    EXPECT_TRUE(arrived) << step.choices;
    EXPECT_EQ(step.selection, scope->GetSelection()) << step.choices;
    EXPECT_FALSE(scope->IsListShown()) << step.choices;
    statistics::IUsbStatistics*& kept = engines[step.selection];
    if (!kept) kept = dialog.CurrentEngine();
    EXPECT_EQ(kept, dialog.CurrentEngine()) << step.choices;
    if (!arrived) break;
  }
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) EXPECT_NE(engines[i], engines[j]) << i << " " << j;
  dialog.OnCancel();
}

TEST_F(StatisticsDialogTest, EscapeWithTheScopeListOpenClosesTheListAlone) {
  mapper_->Add(2, 4);
  mapper_->Add(6, 1);
  for (const bool closeBox : {false, true}) {
    int result = -1;
    bool listShown = false, listClosed = false, dialogStayed = false;
    int scopeBefore = -1, scopeAfter = -2;
    {
      CDlgStatistic dialog(view_.Get(), db_.Get(), nullptr, mapper_.Get(), std::nullopt, nullptr);
      auto escape = [](wxWindow* from) {
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = WXK_ESCAPE;
        key.SetEventObject(from);
        from->GetEventHandler()->ProcessEvent(key);
      };
      // Inside the dialog's own loop: the list opens, and once it shows (or after 10 s) Escape.
      wxTimer ticks;
      int waited = 0;
      ticks.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (waited++ == 0) {
          scopeBefore = dialog.Scope()->GetSelection();
          dialog.Scope()->Popup();
        }
        listShown = dialog.Scope()->IsListShown();
        if (!listShown && waited < 200) return;
        ticks.Stop();
        if (closeBox) {
          dialog.EndModal(wxID_CANCEL);
          return;
        }
        escape(dialog.Scope()->List());
        listClosed = !dialog.Scope()->IsListShown();
        dialogStayed = dialog.IsModal();
        scopeAfter = dialog.Scope()->GetSelection();
        escape(&dialog);
      });
      ticks.Start(50);
      result = dialog.ShowModal();
    }
    EXPECT_TRUE(listShown) << closeBox;
    EXPECT_EQ(wxID_CANCEL, result) << closeBox;
    if (closeBox) continue;
    EXPECT_TRUE(listClosed);
    EXPECT_TRUE(dialogStayed);
    EXPECT_EQ(scopeBefore, scopeAfter);
  }
}

}  // namespace
}  // namespace stats_test
