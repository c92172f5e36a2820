// The capture settings dialog over real settings documents.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "application/winapp/foundation/ui/PopupMenuHelp.h"
#include "application/winapp/mainwnd/UsbAddrEndpCriteriaDlg.h"
#include "application/winapp/settings/CaptureSettings.h"
#include "application/winapp/settings/SettingsFile.h"
#include "application/winapp/settingsui/CaptureSettingsCommand.h"
#include "application/winapp/settingsui/CaptureSettingsDialog.h"
#include "application/winapp/settingsui/PageBase.h"
#include "host/res/HostModule.h"
#include "platform/ui/messages.h"
#include "tests/support/testutil.h"
#include "tests/support/wxtest/MenuWalk.h"
#include "tests/support/wxtest/ToolkitJapanese.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> g_messages;
int RecordMessage(const std::string& text, long) {
  g_messages.push_back(text);
  return wxOK;
}

const fs::path kFixture = fs::path(PELMOR_SOURCE_DIR) / "tests/fixtures/settings/trigger-pages.qrx";

std::vector<std::string> Names(const CaptureSettingsTreeModel& m, SetPlace place) {
  std::vector<std::string> out;
  for (const SetItem& i : m.Items(place)) out.push_back(i.placeholder ? "+" : i.name + (i.checked ? "*" : ""));
  return out;
}

class SettingsDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pelmor::test::EnsureWxApp());
    pelmor::ui::SetResourceModule(GetHostModule()->resources);
    g_messages.clear();
    SetDialogMessageHook(&RecordMessage);
    // The tests count the messages they cause; the port page's once-per-process message would
    // come from its timer into any test that pumps events for longer than half a second.
    ResetPortPageQuestion(false);
  }
  void TearDown() override { SetDialogMessageHook(nullptr); }

  // A dialog over the loaded settings, built and shown (not modal).
  std::unique_ptr<EntireLogPropertyDlg> Open(const LoadedCaptureSettings& s, const std::string& filter,
                                             const std::vector<std::string>& triggers, PortDeviceSource units = {}) {
    auto dialog = std::make_unique<EntireLogPropertyDlg>(nullptr);
    TotalSetting& t = *s.tree;
    dialog->SetConfig(ComPtr<TotalSetting::Config>(t.GetConfig()), std::move(units));
    dialog->SetLogOpSetting(ComPtr<TotalSetting::LogOpSetting>(t.GetLogOpSetting()), 0);
    dialog->SetTemporarySetting(ComPtr<TotalSetting::TemporarySetting>(t.GetTemporarySetting()));
    dialog->SetRTFilter(ComPtr<TotalSetting::RTFilter>(t.GetRTFilter()));
    dialog->SetTrigger(ComPtr<TotalSetting::Trigger>(t.GetTrigger()));
    dialog->SetActiveRTFilterName(filter);
    dialog->SetActiveTriggerNames(triggers);
    EXPECT_TRUE(dialog->BuildDialog());
    dialog->Show();
    return dialog;
  }
};

TEST_F(SettingsDialog, BuildsTheTreeAndCollectsOnlyExistingActiveSets) {
  LoadedCaptureSettings s = LoadCaptureSettingsFile(kFixture);
  ASSERT_TRUE(s.tree);
  auto dialog = Open(s, "gone", {"C", "gone", "A"});
  EXPECT_EQ(Names(dialog->Model(), SetPlace::Active), (std::vector<std::string>{"C", "A", "+"}));
  EXPECT_EQ(Names(dialog->Model(), SetPlace::Filter), std::vector<std::string>{"+"});
  // The page follows the tree's selection once the dialog's events have run.
  pelmor::test::PumpUntil(
      [&] { return dialog->ShownPageWindow() == dialog->BasicPageWindow(EntireLogPropertyDlg::kPortPage); });
  EXPECT_EQ(dialog->ShownPageWindow(), dialog->BasicPageWindow(EntireLogPropertyDlg::kPortPage));
  // Selecting a folder shows the page of its first set; a trigger set shows its own page.
  dialog->Tree()->SelectItem(dialog->GroupItem(SetPlace::Filter));
  const int placeholder = dialog->Model().Items(SetPlace::Filter).front().id;
  pelmor::test::PumpUntil([&] { return dialog->ShownPageWindow() == dialog->PageWindowOf(placeholder); });
  EXPECT_EQ(dialog->ShownPageWindow(), dialog->PageWindowOf(placeholder));
  const int firstActive = dialog->Model().Items(SetPlace::Active).front().id;
  dialog->Tree()->SelectItem(dialog->SetItemOf(firstActive));
  pelmor::test::PumpUntil([&] { return dialog->ShownPageWindow() == dialog->PageWindowOf(firstActive); });
  EXPECT_EQ(dialog->ShownPageWindow(), dialog->PageWindowOf(firstActive));
  EXPECT_NE(dialog->ShownPageWindow(), nullptr);

  ASSERT_TRUE(dialog->SaveAndCollect());
  std::vector<std::string> triggers;
  EXPECT_TRUE(dialog->GetActiveTriggerNames(&triggers));
  EXPECT_EQ(triggers, (std::vector<std::string>{"C", "A"}));
  std::string filter = "x";
  EXPECT_FALSE(dialog->GetActiveRTFilterName(&filter));
  EXPECT_EQ(filter, "");
  // The placeholders never reached the document.
  EXPECT_EQ(s.document.SaveToString().find("(new"), std::string::npos);
}

// The dialog has a size grip in its bottom-right corner, clear of Cancel, that stays there when
// the dialog grows (the grip's drag is the display settings dialog's, tested there).
TEST_F(SettingsDialog, TheSizeGripSitsInTheCornerClearOfTheButtons) {
  LoadedCaptureSettings s = LoadCaptureSettingsFile(kFixture);
  ASSERT_TRUE(s.tree);
  auto dialog = Open(s, "", {});
  wxWindow* grip = dialog->Grip();
  ASSERT_NE(grip, nullptr);
  for (const wxSize& grow : {wxSize(0, 0), wxSize(60, 40)}) {
    dialog->SetSize(dialog->GetSize() + grow);
    pelmor::test::PumpFor(50);
    const wxSize client = dialog->GetClientSize();
    EXPECT_EQ(grip->GetPosition() + grip->GetSize(), wxPoint(client.x, client.y)) << grow.x;
    EXPECT_TRUE(grip->IsShown());
    EXPECT_FALSE(grip->GetRect().Intersects(dialog->FindWindow(wxID_CANCEL)->GetRect())) << grow.x;
  }
}

// OK and Cancel are the toolkit's standard buttons in either language: their labels are its stock
// ones, mnemonics included (under the Japanese catalogue a label of the dialog's own is no stock
// label and loses its mnemonic), and each holds its label whole.
TEST_F(SettingsDialog, OkAndCancelCarryTheStockLabelsInEveryLanguage) {
  LoadedCaptureSettings s = LoadCaptureSettingsFile(kFixture);
  ASSERT_TRUE(s.tree);
  for (const bool japanese : {false, true}) {
    SCOPED_TRACE(japanese ? "Japanese" : "English");
    std::optional<pelmor::test::ToolkitJapanese> language;
    if (japanese) {
      language.emplace();
      ASSERT_TRUE(language->Ok()) << "no Japanese locale or toolkit catalogue";
    }
    auto dialog = Open(s, "", {});
    for (const int id : {int(wxID_OK), int(wxID_CANCEL)}) EXPECT_EQ(pelmor::test::StockButtonFault(dialog.get(), id), "");
  }
}

TEST_F(SettingsDialog, FirstChangeCommitsThePlaceholderAndDuplicateNamesAreRefused) {
  LoadedCaptureSettings s = LoadCaptureSettingsFile(kFixture);
  ASSERT_TRUE(s.tree);
  auto dialog = Open(s, "", {});
  const int placeholder = dialog->Model().Items(SetPlace::Filter).front().id;
  auto* address = static_cast<wxTextCtrl*>(dialog->PageWindowOf(placeholder)->FindWindow(1137));
  address->SetValue("1-3");  // the user's typing reports the change
  const std::vector<std::string> committed{"Filter 1*", "+"};
  pelmor::test::PumpUntil([&] {
    return Names(dialog->Model(), SetPlace::Filter) == committed &&
           dialog->Tree()->GetItemState(dialog->SetItemOf(placeholder)) == 1;
  });
  EXPECT_EQ(Names(dialog->Model(), SetPlace::Filter), committed);
  EXPECT_EQ(dialog->Tree()->GetItemState(dialog->SetItemOf(placeholder)), 1);  // the box is checked
  EXPECT_NE(s.document.SaveToString().find("name=\"Filter 1\""), std::string::npos);

  const wxTreeItemId a = dialog->SetItemOf(dialog->Model().Items(SetPlace::Inactive).front().id);
  dialog->RenameItem(a, "C");
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_NE(g_messages[0].find("\"C\""), std::string::npos);
  EXPECT_EQ(Names(dialog->Model(), SetPlace::Inactive), (std::vector<std::string>{"A", "C"}));
  dialog->RenameItem(dialog->SetItemOf(dialog->Model().Items(SetPlace::Inactive).front().id), "Z");
  EXPECT_NE(s.document.SaveToString().find("name=\"Z\""), std::string::npos);

  // The label edit gives one line: a pasted text ends at its first line break; one that starts
  // with a break renames nothing.
  const struct {
    const char* typed;
    const char* name;
  } edits[] = {{"Two\r\nLines", "Two"}, {"\nLate", "Two"}, {"One\nMore", "One"}};
  for (const auto& edit : edits) {
    const wxTreeItemId z = dialog->SetItemOf(dialog->Model().Items(SetPlace::Inactive).front().id);
    wxTreeEvent end(wxEVT_TREE_END_LABEL_EDIT, dialog->Tree(), z);
    end.SetLabel(wxString::FromUTF8(edit.typed));
    dialog->Tree()->GetEventHandler()->ProcessEvent(end);
    pelmor::test::PumpUntil([&] { return Names(dialog->Model(), SetPlace::Inactive).front() == edit.name; }, 2000);
    EXPECT_EQ(Names(dialog->Model(), SetPlace::Inactive).front(), edit.name) << edit.typed;
  }

  // Deleting the checked filter takes its set out of the document and leaves none checked.
  dialog->DeleteKey(dialog->SetItemOf(placeholder));
  EXPECT_EQ(Names(dialog->Model(), SetPlace::Filter), std::vector<std::string>{"+"});
  EXPECT_EQ(s.document.SaveToString().find("name=\"Filter 1\""), std::string::npos);
  ASSERT_TRUE(dialog->SaveAndCollect());
  std::string filter;
  EXPECT_FALSE(dialog->GetActiveRTFilterName(&filter));
}

// A set's name typed into the tree is the name OK takes, however OK is pressed: by a click (which
// ends the edit as the focus leaves it) or by its key (which leaves the edit open).
TEST_F(SettingsDialog, ANameBeingTypedIsTheNameOkTakes) {
  wxUIActionSimulator sim;
  for (const std::string how : {"click on OK", "Alt+O"}) {
    SCOPED_TRACE(how);
    LoadedCaptureSettings s = LoadCaptureSettingsFile(kFixture);
    ASSERT_TRUE(s.tree);
    auto dialog = Open(s, "", {"A"});
    pelmor::test::PointerGoesBack pointerBack;  // while the dialog is there
    dialog->Hide();
    wxTreeCtrl* tree = dialog->Tree();
    const wxTreeItemId a = dialog->SetItemOf(dialog->Model().Items(SetPlace::Active).front().id);
    auto middle = [](wxWindow* window) { return window->GetScreenRect().GetPosition() + window->GetSize() / 2; };
    bool typed = false;
    // The user's steps, run inside the dialog's modal loop, each once the one before is done. The
    // keys go to the window under the pointer on a display without a window manager.
    const std::vector<std::function<bool()>> steps = {
        [&] { return tree->IsShownOnScreen(); },
        [&] {
          sim.MouseMove(middle(tree));
          return true;
        },
        [&] { return wxGetMousePosition() == middle(tree); },
        [&] {
          tree->EditLabel(a);
          return true;
        },
        [&] { return tree->GetEditControl() && wxWindow::FindFocus() == tree->GetEditControl(); },
        [&] {
          tree->GetEditControl()->SelectAll();
          sim.Text("Renamed");
          return true;
        },
        [&] { return tree->GetEditControl() && tree->GetEditControl()->GetValue() == "Renamed"; },
        [&] {
          typed = true;
          if (how == "Alt+O") sim.Char('o', wxMOD_ALT);
          else sim.MouseMove(middle(dialog->FindWindow(wxID_OK)));
          return true;
        },
        [&] { return how == "Alt+O" || wxGetMousePosition() == middle(dialog->FindWindow(wxID_OK)); },
        [&] {
          if (how != "Alt+O") sim.MouseClick();
          return true;
        },
    };
    std::size_t step = 0;
    wxTimer runner;
    runner.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      if (step < steps.size() && steps[step]()) ++step;
    });
    runner.Start(30);
    // A dialog that does not end by itself is ended after a while, and the case fails.
    wxTimer stop;
    stop.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      if (dialog->IsModal()) dialog->EndModal(wxID_ABORT);
    });
    stop.StartOnce(20000);
    const int answer = dialog->ShowModal();
    stop.Stop();
    runner.Stop();
    EXPECT_TRUE(typed);
    EXPECT_EQ(answer, wxID_OK);
    std::vector<std::string> triggers;
    EXPECT_TRUE(dialog->GetActiveTriggerNames(&triggers));
    EXPECT_EQ(triggers, std::vector<std::string>{"Renamed"});
    pelmor::test::PumpFor(50);
  }
}

TEST_F(SettingsDialog, TreeCommandsMoveAndCheckSets) {
  LoadedCaptureSettings s = LoadCaptureSettingsFile(kFixture);
  ASSERT_TRUE(s.tree);
  auto dialog = Open(s, "", {"A"});
  auto& m = dialog->Model();
  const int a = m.Items(SetPlace::Active).front().id;
  const int c = m.Items(SetPlace::Inactive).front().id;
  // C dropped on the upper half of A goes above it; Up and Down follow the menu's rules.
  EXPECT_TRUE(dialog->DropOn(dialog->SetItemOf(c), dialog->SetItemOf(a), true));
  EXPECT_EQ(Names(m, SetPlace::Active), (std::vector<std::string>{"C", "A", "+"}));
  EXPECT_FALSE(dialog->MenuStateOf(dialog->SetItemOf(c)).up);
  dialog->RunCommand(kCmdSetDown, dialog->SetItemOf(c));
  EXPECT_EQ(Names(m, SetPlace::Active), (std::vector<std::string>{"A", "C", "+"}));
  // The filter group refuses a trigger set.
  EXPECT_FALSE(dialog->DropOn(dialog->SetItemOf(a), dialog->GroupItem(SetPlace::Filter), false));
  // Space on the filter placeholder commits it and checks it; on a trigger set it does nothing.
  dialog->SpaceKey(dialog->SetItemOf(a));
  EXPECT_EQ(Names(m, SetPlace::Active), (std::vector<std::string>{"A", "C", "+"}));
  dialog->SpaceKey(dialog->SetItemOf(m.Items(SetPlace::Filter).front().id));
  EXPECT_EQ(Names(m, SetPlace::Filter), (std::vector<std::string>{"Filter 1*", "+"}));
  // A moved into the active folder with Start (A has it) keeps it; C's Stop stays on the last set.
  EXPECT_TRUE(m.Find(a)->start);
  EXPECT_TRUE(m.Find(c)->stop);
}

// A set dragged with the mouse: over each row the dialog shows whether a drop is taken there and
// where the set would land (the mark on the edge of the row the set goes to, the folder item
// marked as a whole), and the drop lands there. Escape ends a drag without a drop.
TEST_F(SettingsDialog, DraggingASetShowsWhereItWouldLand) {
  LoadedCaptureSettings s = LoadCaptureSettingsFile(kFixture);
  ASSERT_TRUE(s.tree);
  auto dialog = Open(s, "", {"A"});
  wxTreeCtrl* tree = dialog->Tree();
  auto& m = dialog->Model();
  ASSERT_EQ(Names(m, SetPlace::Active), (std::vector<std::string>{"A", "+"}));
  ASSERT_EQ(Names(m, SetPlace::Inactive), std::vector<std::string>{"C"});
  const int a = m.Items(SetPlace::Active)[0].id, placeholder = m.Items(SetPlace::Active)[1].id;
  const int c = m.Items(SetPlace::Inactive)[0].id;
  // The dialog's own selection of the port page has come first.
  ASSERT_TRUE(pelmor::test::PumpUntil(
      [&] { return tree->GetSelection() == dialog->BasicItem(EntireLogPropertyDlg::kPortPage); }));
  auto mouse = [&](wxEventType type, const wxPoint& at, bool leftDown) {
    wxMouseEvent e(type);
    e.SetPosition(at);
    e.SetLeftDown(leftDown);
    e.SetEventObject(tree);
    tree->GetEventHandler()->ProcessEvent(e);
  };
  auto row = [&](const wxTreeItemId& item) {
    wxRect r;
    EXPECT_TRUE(tree->GetBoundingRect(item, r));
    return r;
  };
  // A point on the item's text in the upper or lower quarter of its row.
  auto at = [&](const wxTreeItemId& item, bool upper) {
    wxRect text;
    EXPECT_TRUE(tree->GetBoundingRect(item, text, true));
    const wxRect r = row(item);
    return wxPoint(text.x + 4, upper ? r.y + r.height / 4 : r.y + r.height * 3 / 4);
  };
  auto startDrag = [&](int id) {
    const wxTreeItemId item = dialog->SetItemOf(id);
    const wxPoint from = at(item, true);
    // The tree places rebuilt items when it is idle; a press finds them once they are placed.
    ASSERT_TRUE(pelmor::test::PumpUntil([&] {
      int flags = 0;
      return tree->HitTest(from, flags) == item;
    }));
    mouse(wxEVT_LEFT_DOWN, from, true);
    for (int step = 1; step <= 3 && !dialog->Dragging(); ++step) mouse(wxEVT_MOTION, from + wxPoint(0, step), true);
    ASSERT_TRUE(dialog->Dragging());
  };

  startDrag(c);
  struct Case {
    const char* what;
    wxTreeItemId item;
    bool upper;
    bool allowed;
    bool folderMarked;  // the folder item itself is marked, no line
    bool markAfter;
  };
  const Case cases[] = {
      {"upper half of A", dialog->SetItemOf(a), true, true, false, false},
      {"lower half of A", dialog->SetItemOf(a), false, true, false, true},
      {"lower half of the placeholder", dialog->SetItemOf(placeholder), false, true, false, false},
      {"the active folder", dialog->GroupItem(SetPlace::Active), false, true, true, false},
      {"the Port page", dialog->BasicItem(EntireLogPropertyDlg::kPortPage), true, false, false, false},
      {"the filter group", dialog->GroupItem(SetPlace::Filter), true, false, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    mouse(wxEVT_MOTION, at(k.item, k.upper), true);
    const auto& f = dialog->Feedback();
    EXPECT_EQ(f.allowed, k.allowed);
    EXPECT_EQ(f.highlighted, k.allowed ? k.item : wxTreeItemId());
    const bool line = k.allowed && !k.folderMarked;
    EXPECT_EQ(f.marked, line ? k.item : wxTreeItemId());
    EXPECT_EQ(dialog->InsertMark() != nullptr, line);
    if (!line) continue;
    EXPECT_EQ(f.markAfter, k.markAfter);
    // The line is drawn on the edge of the row the set would land at.
    const wxRect r = row(k.item), mark = dialog->InsertMark()->GetRect();
    const int edge = k.markAfter ? r.GetBottom() + 1 : r.GetTop();
    EXPECT_LE(std::abs(mark.y + mark.height / 2 - edge), 1) << mark.y << " row " << r.y << "+" << r.height;
  }
  // Released on the upper half of A: C lands above A, and the marks go.
  mouse(wxEVT_MOTION, at(dialog->SetItemOf(a), true), true);
  mouse(wxEVT_LEFT_UP, at(dialog->SetItemOf(a), true), false);
  EXPECT_FALSE(dialog->Dragging());
  EXPECT_EQ(Names(m, SetPlace::Active), (std::vector<std::string>{"C", "A", "+"}));
  EXPECT_EQ(dialog->InsertMark(), nullptr);
  EXPECT_FALSE(dialog->Feedback().highlighted.IsOk());
  EXPECT_FALSE(tree->HasCapture());

  // The keys of a real key press reach the tree, which holds the focus and the mouse. While a
  // drag runs they do nothing (Home would select the first item and show its page), and Escape
  // ends the drag: the marks go, the mouse is free, the release afterwards drops nothing and the
  // dialog stays open.
  startDrag(a);
  mouse(wxEVT_MOTION, at(dialog->SetItemOf(c), true), true);
  ASSERT_TRUE(dialog->Feedback().allowed);
  ASSERT_TRUE(tree->HasCapture());
  tree->SetFocus();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxWindow::FindFocus() == tree; }));
  const wxTreeItemId selected = tree->GetSelection();
  wxWindow* const page = dialog->ShownPageWindow();
  ASSERT_EQ(selected, dialog->SetItemOf(a));  // pressed to start the drag
  wxUIActionSimulator keys;
  keys.Char(WXK_HOME);
  keys.Char(WXK_ESCAPE);
  EXPECT_TRUE(pelmor::test::PumpUntil([&] { return !dialog->Dragging(); }));
  EXPECT_EQ(tree->GetSelection(), selected);
  EXPECT_EQ(dialog->ShownPageWindow(), page);
  EXPECT_EQ(dialog->InsertMark(), nullptr);
  EXPECT_FALSE(dialog->Feedback().highlighted.IsOk());
  EXPECT_FALSE(tree->HasCapture());
  mouse(wxEVT_LEFT_UP, at(dialog->SetItemOf(c), true), false);
  EXPECT_EQ(Names(m, SetPlace::Active), (std::vector<std::string>{"C", "A", "+"}));
  EXPECT_TRUE(dialog->IsShown());
}

// The dialog takes its size from the largest page: a long tree scrolls in it instead of making
// the dialog (and its smallest size) taller.
TEST_F(SettingsDialog, TheSizeDoesNotDependOnTheNumberOfSets) {
  LoadedCaptureSettings few = LoadCaptureSettingsFile(kFixture);
  ASSERT_TRUE(few.tree);
  // The fixture with 24 more trigger sets, read again.
  LoadedCaptureSettings grown = LoadCaptureSettingsFile(kFixture);
  ASSERT_TRUE(grown.tree);
  std::vector<std::string> active;
  for (int n = 1; n <= 24; ++n) {
    XmlCreateParam param{pelmor::xml::Node(), true};
    TotalSetting::Trigger::Setting* raw = nullptr;
    ASSERT_TRUE(CreateTriggerSetting(&raw, grown.tree->GetTrigger()->Element(), &param));
    ComPtr<TotalSetting::Trigger::Setting> set = ComPtr<TotalSetting::Trigger::Setting>::Attach(raw);
    set->SetKeyText("Set " + std::to_string(n));
    if (n <= 16) active.push_back(set->KeyText());
  }
  LoadedCaptureSettings many;
  many.document = pelmor::xml::Document::FromString(grown.document.SaveToString());
  TotalSetting* tree = nullptr;
  ASSERT_TRUE(CreateTotalSetting(&tree, many.document));
  many.tree = ComPtr<TotalSetting>::Attach(tree);
  auto small = Open(few, "", {});
  auto large = Open(many, "", active);
  ASSERT_EQ(large->Model().RealActiveCount(), 16u);
  EXPECT_EQ(large->GetSize(), small->GetSize());
  EXPECT_EQ(large->GetMinSize(), small->GetMinSize());
  // The tree scrolls to its last item.
  const wxTreeItemId last = large->BasicItem(EntireLogPropertyDlg::kPretriggerPage);
  EXPECT_FALSE(large->Tree()->IsVisible(last));
  large->Tree()->EnsureVisible(last);
  EXPECT_TRUE(large->Tree()->IsVisible(last));
}

// A right press on a set opens its menu without selecting it: the page shown stays, and the
// menu's commands act on the set pressed, not on the selected one. Keys still open the menu of
// the selected set.
TEST_F(SettingsDialog, ARightPressOpensTheSetsMenuAndSelectsNothing) {
  LoadedCaptureSettings s = LoadCaptureSettingsFile(kFixture);
  ASSERT_TRUE(s.tree);
  auto dialog = Open(s, "", {"A"});
  wxTreeCtrl* tree = dialog->Tree();
  const int a = dialog->Model().Items(SetPlace::Active).front().id;
  const int c = dialog->Model().Items(SetPlace::Inactive).front().id;
  // The dialog's own selection of the port page has come first.
  ASSERT_TRUE(pelmor::test::PumpUntil(
      [&] { return tree->GetSelection() == dialog->BasicItem(EntireLogPropertyDlg::kPortPage); }));
  tree->SelectItem(dialog->SetItemOf(a));
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return dialog->ShownPageWindow() == dialog->PageWindowOf(a); }));
  // Each menu that opens is answered with its delete command and closed with Escape.
  int menus = 0;
  bool selectedAtMenu = false;
  dialog->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& e) {
    e.Skip();
    wxMenu* menu = e.GetMenu();
    if (!menu) return;
    ++menus;
    selectedAtMenu = tree->GetSelection() == dialog->SetItemOf(a);
    wxCommandEvent choose(wxEVT_MENU, pelmor::ui::WxCommandId(kCmdDeleteSet));
    dialog->GetEventHandler()->ProcessEvent(choose);
    dialog->CallAfter([] { wxUIActionSimulator().Char(WXK_ESCAPE); });
  });
  auto rightPress = [&](const wxTreeItemId& item) {
    wxRect r;
    ASSERT_TRUE(tree->GetBoundingRect(item, r, true));
    wxMouseEvent press(wxEVT_RIGHT_DOWN);
    press.SetPosition(r.GetPosition() + wxPoint(4, r.height / 2));
    press.SetEventObject(tree);
    tree->GetEventHandler()->ProcessEvent(press);
  };
  rightPress(dialog->GroupItem(SetPlace::Active));  // a folder: no menu, no selection
  rightPress(dialog->SetItemOf(c));
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return menus == 1; }));
  pelmor::test::PumpFor(200);
  EXPECT_EQ(menus, 1);
  EXPECT_TRUE(selectedAtMenu);
  EXPECT_EQ(Names(dialog->Model(), SetPlace::Inactive), std::vector<std::string>{});  // C went
  EXPECT_EQ(Names(dialog->Model(), SetPlace::Active), (std::vector<std::string>{"A", "+"}));
  EXPECT_EQ(tree->GetSelection(), dialog->SetItemOf(a));
  EXPECT_EQ(dialog->ShownPageWindow(), dialog->PageWindowOf(a));
}

// The menu of every set, of each folder, in each language: every item (also one disabled for the
// set) has a help text of its own; walked with the keyboard, each highlighted item shows it in the
// main window's message pane, and "Ready" is back once the menu closed.
TEST_F(SettingsDialog, EveryItemOfASetsMenuShowsItsHelpText) {
  LoadedCaptureSettings s = LoadCaptureSettingsFile(kFixture);
  ASSERT_TRUE(s.tree);
  auto dialog = Open(s, "", {"A", "C"});
  auto* main = new wxFrame(nullptr, wxID_ANY, "main", wxPoint(0, 0), wxSize(400, 200));
  main->CreateStatusBar();
  main->Show();
  pelmor::ui::PopupMenuHelp help(main);
  wxTreeCtrl* tree = dialog->Tree();
  const pelmor::ui::UiLanguage languageWas = pelmor::ui::GetUiLanguage();
  for (const pelmor::ui::UiLanguage language : {pelmor::ui::UiLanguage::English, pelmor::ui::UiLanguage::Japanese}) {
    SCOPED_TRACE(language == pelmor::ui::UiLanguage::English ? "English" : "Japanese");
    pelmor::ui::SetUiLanguage(language);
    std::set<int> walked;
    for (const SetPlace place : {SetPlace::Filter, SetPlace::Active, SetPlace::Inactive}) {
      for (const SetItem& set : dialog->Model().Items(place)) {
        SCOPED_TRACE(set.placeholder ? std::string("placeholder") : set.name);
        std::unique_ptr<wxMenu> menu = dialog->SetMenu(set.id);
        std::set<wxString> helps;
        for (const wxMenuItem* item : menu->GetMenuItems()) {
          if (item->IsSeparator()) continue;
          SCOPED_TRACE(item->GetItemLabelText().utf8_string());
          EXPECT_FALSE(item->GetHelp().empty());
          EXPECT_NE(item->GetHelp(), item->GetItemLabelText());
          EXPECT_TRUE(helps.insert(item->GetHelp()).second);
        }
        if (set.placeholder) continue;
        main->SetStatusText("Ready");
        const pelmor::test::MenuWalk walk =
            pelmor::test::WalkPopupMenu([&] { tree->PopupMenu(menu.get(), wxPoint(8, 8)); }, main->GetStatusBar());
        EXPECT_TRUE(walk.finished);
        ASSERT_FALSE(walk.steps.empty());
        for (const auto& step : walk.steps) {
          SCOPED_TRACE(step.label);
          walked.insert(step.id);
          EXPECT_FALSE(step.shown.empty());
          EXPECT_EQ(step.shown, step.help);
        }
        EXPECT_EQ(walk.afterClose, "Ready");
      }
    }
    // Every command of the menus was walked on some set (Move Up on C, Move Down on A).
    for (UINT command : {kCmdRenameSet, kCmdDeleteSet, kCmdToggleSet, kCmdSetUp, kCmdSetDown})
      EXPECT_EQ(walked.count(pelmor::ui::WxCommandId(command)), 1u) << command;
  }
  pelmor::ui::SetUiLanguage(languageWas);
  dialog.reset();
  main->Destroy();
  pelmor::test::PumpFor(10);
}

// A click on a filter's box checks it (and only it) without selecting the filter: the page shown
// stays. A double click on the box is two clicks.
TEST_F(SettingsDialog, AClickOnABoxChecksItAndSelectsNothing) {
  LoadedCaptureSettings s = LoadCaptureSettingsFile(kFixture);
  ASSERT_TRUE(s.tree);
  auto dialog = Open(s, "", {"A"});
  wxTreeCtrl* tree = dialog->Tree();
  ASSERT_TRUE(pelmor::test::PumpUntil(
      [&] { return tree->GetSelection() == dialog->BasicItem(EntireLogPropertyDlg::kPortPage); }));
  const wxTreeItemId port = tree->GetSelection();
  auto press = [&](const wxTreeItemId& item, wxEventType type) {
    wxRect r;
    ASSERT_TRUE(tree->GetBoundingRect(item, r, true));
    const int y = r.y + r.height / 2;
    int x = 0, flags = 0;
    while (x < r.x && !(tree->HitTest(wxPoint(x, y), flags) == item && (flags & wxTREE_HITTEST_ONITEMSTATEICON))) ++x;
    ASSERT_LT(x, r.x) << "no box";
    wxMouseEvent e(type);
    e.SetPosition(wxPoint(x + 2, y));
    e.SetEventObject(tree);
    tree->GetEventHandler()->ProcessEvent(e);
    wxMouseEvent up(wxEVT_LEFT_UP);
    up.SetPosition(wxPoint(x + 2, y));
    up.SetEventObject(tree);
    tree->GetEventHandler()->ProcessEvent(up);
  };
  const int placeholder = dialog->Model().Items(SetPlace::Filter).front().id;
  press(dialog->SetItemOf(placeholder), wxEVT_LEFT_DOWN);
  const std::vector<std::string> committed{"Filter 1*", "+"};
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return Names(dialog->Model(), SetPlace::Filter) == committed; }));
  pelmor::test::PumpFor(100);
  EXPECT_EQ(tree->GetSelection(), port);
  EXPECT_EQ(dialog->ShownPageWindow(), dialog->BasicPageWindow(EntireLogPropertyDlg::kPortPage));
  // A second click clears it; a double click sets and clears it again.
  press(dialog->SetItemOf(placeholder), wxEVT_LEFT_DOWN);
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return Names(dialog->Model(), SetPlace::Filter).front() == "Filter 1"; }));
  pelmor::test::PumpFor(100);
  press(dialog->SetItemOf(placeholder), wxEVT_LEFT_DCLICK);
  pelmor::test::PumpFor(100);
  EXPECT_EQ(Names(dialog->Model(), SetPlace::Filter), (std::vector<std::string>{"Filter 1*", "+"}));
  EXPECT_EQ(tree->GetSelection(), port);
}

// Builds the filter block and the trigger record the way the application does after loading.
void Apply(const TotalSetting& tree, const std::string& filter, const std::vector<std::string>& triggers,
           CaptureFilterParams* block, TriggerSettingRecord* record) {
  CurrentCaptureSettings current;
  ASSERT_TRUE(ApplyCaptureSettings(tree, ActiveSettingNames{filter, triggers}, &current));
  *block = current.filter;
  *record = *current.trigger->GetRecord();
}

TEST_F(SettingsDialog, SavedSettingsGiveTheSameRecordsAsTheSameTreeBuiltDirectly) {
  testutil::ScratchFolder folder("settings-dialog-golden");
  const fs::path file = folder.FsPath() / "LogSettings.qrx";
  fs::copy_file(kFixture, file);

  CaptureSettingsCommandInput input;
  input.file = file;
  input.activeTriggers = {"A", "B", "C"};
  input.run = [](EntireLogPropertyDlg& dialog) {
    dialog.Show();
    // Log operation: go on capturing on overrun.
    static_cast<wxRadioButton*>(dialog.BasicPageWindow(EntireLogPropertyDlg::kLogOpPage)->FindWindow(1122))->SetValue(true);
    // A new filter set by typing into the placeholder's page.
    const int id = dialog.Model().Items(SetPlace::Filter).front().id;
    static_cast<wxTextCtrl*>(dialog.PageWindowOf(id)->FindWindow(1137))->SetValue("1-3");
    static_cast<wxTextCtrl*>(dialog.PageWindowOf(id)->FindWindow(1138))->SetValue("0,IN[1]");
    // C leaves the active folder; A moves down below nothing, so it stays first.
    dialog.RunCommand(kCmdToggleSet, dialog.SetItemOf(dialog.Model().Items(SetPlace::Active)[1].id));
    pelmor::test::PumpUntil([&] { return Names(dialog.Model(), SetPlace::Filter).size() == 2; });
    return dialog.SaveAndCollect() ? wxID_OK : wxID_CANCEL;
  };
  CaptureSettingsCommandResult result = RunCaptureSettingsCommand(input);
  ASSERT_EQ(result.outcome, CaptureSettingsOutcome::Saved) << result.error;
  EXPECT_EQ(result.activeFilter, "Filter 1");
  EXPECT_EQ(result.activeTriggers, std::vector<std::string>{"A"});
  ASSERT_TRUE(result.reloaded.tree);

  CaptureFilterParams saved{};
  TriggerSettingRecord savedRecord{};
  Apply(*result.reloaded.tree, result.activeFilter, result.activeTriggers, &saved, &savedRecord);

  // The same edits made straight on a tree of the fixture.
  LoadedCaptureSettings direct = LoadCaptureSettingsFile(kFixture);
  ASSERT_TRUE(direct.tree);
  direct.tree->GetLogOpSetting()->SetInt(TotalSetting::LogOpSetting::OpOnOverrun, 1);
  XmlCreateParam param{pelmor::xml::Node(), true};
  TotalSetting::RTFilter::Setting* raw = nullptr;
  ASSERT_TRUE(CreateRTFilterSetting(&raw, direct.tree->GetRTFilter()->Element(), &param));
  ComPtr<TotalSetting::RTFilter::Setting> set = ComPtr<TotalSetting::RTFilter::Setting>::Attach(raw);
  set->SetKeyText("Filter 1");
  AddrEndpBitmap bitmap;
  ASSERT_TRUE(AddrEndpTextsToBitmap("1-3", "0,IN[1]", &bitmap));
  WriteFilterBitmap(*set, bitmap);
  const std::string text = direct.document.SaveToString();
  LoadedCaptureSettings reread;
  reread.document = pelmor::xml::Document::FromString(text);
  TotalSetting* tree = nullptr;
  ASSERT_TRUE(CreateTotalSetting(&tree, reread.document));
  reread.tree = ComPtr<TotalSetting>::Attach(tree);
  CaptureFilterParams expected{};
  TriggerSettingRecord expectedRecord{};
  Apply(*reread.tree, "Filter 1", {"A"}, &expected, &expectedRecord);

  static_assert(sizeof(CaptureFilterParams) == 536 && sizeof(TriggerSettingRecord) == 6888);
  EXPECT_EQ(std::memcmp(&saved, &expected, sizeof saved), 0);
  EXPECT_EQ(std::memcmp(&savedRecord, &expectedRecord, sizeof savedRecord), 0);
  EXPECT_EQ(saved.addrEndp[2].in, 0x0003);
  EXPECT_EQ(saved.addrEndp[4].in, 0x0000);
  EXPECT_NE(savedRecord.slots[0].inUse, 0);
  EXPECT_EQ(savedRecord.slots[1].inUse, 0);
}

TEST_F(SettingsDialog, CancelLeavesTheFileAndAFailedSaveTakesNothingOver) {
  testutil::ScratchFolder folder("settings-dialog-save");
  const fs::path file = folder.FsPath() / "LogSettings.qrx";
  fs::copy_file(kFixture, file);
  const std::string before = testutil::ReadText(file);
  CaptureSettingsCommandInput input;
  input.file = file;
  input.activeFilter = "kept";
  input.run = [](EntireLogPropertyDlg& dialog) {
    dialog.RunCommand(kCmdToggleSet, dialog.SetItemOf(dialog.Model().Items(SetPlace::Inactive).front().id));
    return wxID_CANCEL;
  };
  EXPECT_EQ(RunCaptureSettingsCommand(input).outcome, CaptureSettingsOutcome::Cancelled);
  EXPECT_EQ(testutil::ReadText(file), before);

  SetSettingsSaveFaultHook([](SettingsSaveStep step) { return step == SettingsSaveStep::Replace ? EACCES : 0; });
  input.run = [](EntireLogPropertyDlg& dialog) { return dialog.SaveAndCollect() ? wxID_OK : wxID_CANCEL; };
  const CaptureSettingsCommandResult failed = RunCaptureSettingsCommand(input);
  SetSettingsSaveFaultHook({});
  EXPECT_EQ(failed.outcome, CaptureSettingsOutcome::SaveFailed);
  EXPECT_EQ(failed.activeFilter, "kept");
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_NE(g_messages[0].find(file.string()), std::string::npos);
  EXPECT_EQ(testutil::ReadText(file), before);
  for (const auto& entry : fs::directory_iterator(folder.FsPath()))
    EXPECT_EQ(entry.path().filename(), "LogSettings.qrx") << "left behind: " << entry.path();
}

// The notice comes from a timer, and a timer also fires inside a yield of the event loop that
// lets only some events through (an idle handler's clipboard query runs one). A message opened
// there is never drawn and takes no input, so the notice opens once the yield has returned.
TEST_F(SettingsDialog, NoticeFromInsideAYieldOpensAfterTheYield) {
  const LoadedCaptureSettings s = LoadCaptureSettingsFile(kFixture);
  ASSERT_TRUE(s.tree);
  // A unit is attached, and none is chosen: the settings name another.
  ComPtr<TotalSetting::Config>(s.tree->GetConfig())->SetString(TotalSetting::Config::LogDevice, "usb:9-9");
  PortDeviceEntry unit;
  unit.kind = kPortDeviceKindPlugin;
  unit.devicePath = "usb:1-2";
  unit.displayName = "Unit A";
  auto dialog = Open(s, "", {}, [unit] { return std::vector<PortDeviceEntry>{unit}; });
  dialog->SetNotice(true);
  const std::string notice = pelmor::ui::LoadResourceString(62879);
  const auto notices = [&] { return std::count(g_messages.begin(), g_messages.end(), notice); };

  wxGUIEventLoop loop;
  wxEventLoopActivator active(&loop);
  bool fired = false;
  wxTimer inside;  // hands the dialog its timer event while the loop yields to clipboard events
  inside.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    wxTimer noticeTimer(dialog.get(), 1);
    wxTimerEvent event(noticeTimer);
    dialog->ProcessWindowEvent(event);
    EXPECT_TRUE(IsEventLoopYielding());
    fired = true;
  });
  inside.StartOnce(1);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fired && std::chrono::steady_clock::now() < end) loop.YieldFor(wxEVT_CATEGORY_CLIPBOARD);
  ASSERT_TRUE(fired);
  EXPECT_FALSE(IsEventLoopYielding());
  EXPECT_EQ(notices(), 0);
  wxTheApp->ProcessPendingEvents();
  EXPECT_EQ(notices(), 1);
}

// The notice asks the user to choose a unit on the Port page: it comes only when units are
// attached and none is chosen there when its time comes. With none attached there is nothing to
// choose: the Port page says so itself, and the notice would contradict it.
TEST_F(SettingsDialog, TheNoticeComesOnlyWithoutAChosenUnit) {
  PortDeviceEntry unit;
  unit.kind = kPortDeviceKindPlugin;
  unit.devicePath = "usb:1-2";
  unit.displayName = "Unit A";
  struct Case {
    const char* what;
    std::vector<PortDeviceEntry> units;
    const char* configured;  // the unit the settings name
    bool notice;
  };
  const Case cases[] = {
      {"the only unit, chosen", {unit}, "", false},
      {"the named unit", {unit}, "usb:1-2", false},
      {"no unit attached", {}, "", false},
      {"the named unit is not attached", {unit}, "usb:9-9", true},
  };
  const std::string notice = pelmor::ui::LoadResourceString(62879);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_messages.clear();
    const LoadedCaptureSettings s = LoadCaptureSettingsFile(kFixture);
    ASSERT_TRUE(s.tree);
    TotalSetting& t = *s.tree;
    ComPtr<TotalSetting::Config> config(t.GetConfig());
    config->SetString(TotalSetting::Config::LogDevice, c.configured);
    auto dialog = std::make_unique<EntireLogPropertyDlg>(nullptr);
    dialog->SetConfig(config, [units = c.units] { return units; });
    dialog->SetLogOpSetting(ComPtr<TotalSetting::LogOpSetting>(t.GetLogOpSetting()), 0);
    dialog->SetTemporarySetting(ComPtr<TotalSetting::TemporarySetting>(t.GetTemporarySetting()));
    dialog->SetRTFilter(ComPtr<TotalSetting::RTFilter>(t.GetRTFilter()));
    dialog->SetTrigger(ComPtr<TotalSetting::Trigger>(t.GetTrigger()));
    dialog->SetNotice(true);
    ASSERT_TRUE(dialog->BuildDialog());
    dialog->Show();
    // The dialog's notice timer comes due.
    wxTimer noticeTimer(dialog.get(), 1);
    wxTimerEvent due(noticeTimer);
    dialog->ProcessWindowEvent(due);
    EXPECT_EQ(std::count(g_messages.begin(), g_messages.end(), notice), c.notice ? 1 : 0);
    // It is never shown later either.
    dialog->ProcessWindowEvent(due);
    EXPECT_EQ(std::count(g_messages.begin(), g_messages.end(), notice), c.notice ? 1 : 0);
    dialog->Hide();
  }
}

}  // namespace

namespace {

// The page the dialog shows when a message comes up.
const EntireLogPropertyDlg* g_asking = nullptr;
std::vector<wxWindow*> g_pagesAtMessages;
int RecordMessageAndPage(const std::string& text, long style) {
  g_pagesAtMessages.push_back(g_asking ? g_asking->ShownPageWindow() : nullptr);
  return RecordMessage(text, style);
}

// Hand-edited values of the log operation. A size limit beyond the field's range is found by OK
// while another page shows: the log operation page comes forward, the message stands over it and
// the field has the focus. A recording target none of the choices stands for shows as the default
// choice and stays stored through an OK that left the choice alone; another choice replaces it.
TEST_F(SettingsDialog, HandEditedLogOperationValues) {
  using LogOp = TotalSetting::LogOpSetting;
  const LoadedCaptureSettings s = LoadCaptureSettingsFile(kFixture);
  ASSERT_TRUE(s.tree);
  ComPtr<LogOp> logOp(s.tree->GetLogOpSetting());
  logOp->SetUInt(LogOp::LimitLogSizeInMByte2, 4096);
  logOp->SetInt(LogOp::RecordingTarget, 7);
  auto dialog = Open(s, "", {});
  dialog->Raise();
  wxWindow* const page = dialog->BasicPageWindow(EntireLogPropertyDlg::kLogOpPage);
  ASSERT_TRUE(page);
  ASSERT_NE(dialog->ShownPageWindow(), page);
  g_asking = dialog.get();
  g_pagesAtMessages.clear();
  SetDialogMessageHook(&RecordMessageAndPage);
  EXPECT_FALSE(dialog->SaveAndCollect());
  g_asking = nullptr;
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_NE(g_messages[0].find("2048"), std::string::npos) << g_messages[0];
  EXPECT_EQ(g_pagesAtMessages, std::vector<wxWindow*>{page});
  auto* size = static_cast<wxTextCtrl*>(page->FindWindow(1123));
  ASSERT_TRUE(size);
  EXPECT_TRUE(pelmor::test::PumpUntil([&] { return wxWindow::FindFocus() == size; }));

  auto* shown = static_cast<wxRadioButton*>(page->FindWindow(1118 + 1));
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->GetValue());
  size->ChangeValue("100");
  ASSERT_TRUE(dialog->SaveAndCollect());
  EXPECT_EQ(logOp->GetInt(LogOp::RecordingTarget), 7);
  EXPECT_EQ(logOp->GetUInt(LogOp::LimitLogSizeInMByte2), 100u);
  static_cast<wxRadioButton*>(page->FindWindow(1118 + 2))->SetValue(true);
  ASSERT_TRUE(dialog->SaveAndCollect());
  EXPECT_EQ(logOp->GetInt(LogOp::RecordingTarget), 2);
  dialog->Hide();
}

TEST_F(SettingsDialog, AnUnreadableFileIsKeptAsideBeforeTheFirstSave) {
  testutil::ScratchFolder folder("settings-dialog-bad");
  const fs::path file = folder.FsPath() / "LogSettings.qrx";
  testutil::WriteText(file, "<USB-Fluxmire><Config>");  // cut short
  CaptureSettingsCommandInput input;
  input.file = file;
  input.run = [](EntireLogPropertyDlg& dialog) { return dialog.SaveAndCollect() ? wxID_OK : wxID_CANCEL; };
  const CaptureSettingsCommandResult result = RunCaptureSettingsCommand(input);
  ASSERT_EQ(result.outcome, CaptureSettingsOutcome::Saved) << result.error;
  EXPECT_EQ(testutil::ReadText(fs::path(file.string() + ".bad")), "<USB-Fluxmire><Config>");
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_NE(g_messages[0].find(".bad"), std::string::npos) << g_messages[0];
  EXPECT_EQ(result.reloaded.state, SettingsFileState::Loaded);
}

}  // namespace

namespace {

// Two units attached: the first is shown selected, the pages follow the unit the user picks on
// the port page (VBUS rates, the repeat file count), and OK saves that unit as the one to use.
TEST_F(SettingsDialog, SeveralUnitsThePagesFollowThePickedOneAndOkSavesIt) {
  testutil::ScratchFolder folder("settings-dialog-units");
  const fs::path file = folder.FsPath() / "LogSettings.qrx";
  fs::copy_file(kFixture, file);
  PortDeviceEntry plain;
  plain.kind = kPortDeviceKindPlugin;
  plain.devicePath = "usb:1-2";
  plain.displayName = "Unit A";
  plain.caps.maxRepeatDocuments = 4;
  PortDeviceEntry vbus = plain;
  vbus.devicePath = "usb:3-1";
  vbus.displayName = "Unit B";
  vbus.caps.maxRepeatDocuments = 8;
  vbus.caps.vbusCapture = 0x1FFF;
  vbus.options.vbusSamplingRate = 0.1;

  CaptureSettingsCommandInput input;
  input.file = file;
  input.devices = [plain, vbus] { return std::vector<PortDeviceEntry>{plain, vbus}; };
  std::vector<std::string> seen;
  input.run = [&seen](EntireLogPropertyDlg& dialog) {
    dialog.Show();
    using D = EntireLogPropertyDlg;
    auto show = [&dialog](D::BasicPage page) {
      dialog.Tree()->SelectItem(dialog.BasicItem(page));
      pelmor::test::PumpUntil([&] { return dialog.ShownPageWindow() == dialog.BasicPageWindow(page); });
      return dialog.BasicPageWindow(page);
    };
    // What the VBUS and log-operation pages offer for the selected unit.
    auto look = [&](const char* when) {
      const wxWindow* rate = show(D::kVbusPage)->FindWindow(255);
      const auto* files = static_cast<wxStaticText*>(show(D::kLogOpPage)->FindWindow(214));
      seen.push_back(std::string(when) + (rate->IsEnabled() ? " rates:" : " no-rates:") +
                     std::to_string(static_cast<const wxChoice*>(rate)->GetCount()) + " " +
                     files->GetLabel().utf8_string());
    };
    auto* combo = static_cast<wxChoice*>(show(D::kPortPage)->FindWindow(1064));
    seen.push_back("units:" + std::to_string(combo->GetCount()) + " selected:" +
                   combo->GetStringSelection().utf8_string());
    look("first");
    combo = static_cast<wxChoice*>(show(D::kPortPage)->FindWindow(1064));
    combo->SetSelection(1);
    wxCommandEvent pick(wxEVT_CHOICE, 1064);
    pick.SetEventObject(combo);
    combo->GetEventHandler()->ProcessEvent(pick);
    look("picked");
    return dialog.SaveAndCollect() ? wxID_OK : wxID_CANCEL;
  };
  CaptureSettingsCommandResult result = RunCaptureSettingsCommand(input);
  ASSERT_EQ(result.outcome, CaptureSettingsOutcome::Saved) << result.error;
  EXPECT_EQ(seen, (std::vector<std::string>{"units:2 selected:Unit A", "first no-rates:0 (2 to 4 files)",
                                            "picked rates:13 (2 to 8 files)"}));
  ASSERT_TRUE(result.reloaded.tree);
  CurrentCaptureSettings current;
  ApplyCaptureSettings(*result.reloaded.tree, ActiveSettingNames{}, &current);
  EXPECT_EQ(current.selectedDevicePath, "usb:3-1");
  EXPECT_TRUE(g_messages.empty());
}

}  // namespace
