// The log view's mouse, marks, jumps, tooltip and context menu in a real window over a document
// whose rows come from generated traffic with trigger and VBUS events between them.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/docmdi.h>
#include <wx/popupwin.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "application/winapp/devicemodel/DeviceClassScanner.h"
#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/logdoc/ui/DlgChoiceMarkNo.h"
#include "application/winapp/logdoc/ui/PelmorDoc.h"
#include "application/winapp/logview/LogView.h"
#include "application/winapp/logview/LogViewJumps.h"
#include "application/winapp/logview/LogViewMenu.h"
#include "application/winapp/logview/LogViewTips.h"
#include "application/winapp/mainwnd/QuickFilter.h"
#include "application/winapp/render/ViewDisplaySettings.h"
#include "application/winapp/usbdb/database/ControlTransfer.h"
#include "host/res/HostModule.h"
#include "platform/ui/menu_watch.h"
#include "platform/ui/messages.h"
#include "platform/ui/resources.h"
#include "platform/win/profile/profile.h"
#include "tests/application/winapp/logview/LogViewWindowFixture.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/capturegen/TestQueue.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

namespace fs = std::filesystem;
using pelmor::test::PumpUntil;

constexpr std::uint8_t kIn = 0x69, kData1 = 0x4B, kAck = 0xD2, kNak = 0x5A;

wxMenuBar* MenuBarOf(UINT id) {
  const MenuResource* menu = GetHostModule()->findMenu(id);
  if (!menu) return nullptr;
  auto* bar = new wxMenuBar;
  std::vector<wxMenu*> stack;
  for (std::size_t i = 0; i < menu->count; ++i) {
    const MenuEntry& e = menu->entries[i];
    if (e.kind == MenuEntryKind::Popup) stack.push_back(new wxMenu);
    if (e.kind == MenuEntryKind::EndPopup) bar->Append(stack.back(), e.english ? e.english : "-"), stack.pop_back();
    // Each item with its command's prompt as its help text, as the program's menus have it.
    const wxString prompt = wxString::FromUTF8(pelmor::ui::LoadResourceString(e.id)).BeforeFirst('\n');
    if (e.kind == MenuEntryKind::Item) stack.back()->Append(pelmor::ui::WxCommandId(e.id), e.english, prompt);
    if (e.kind == MenuEntryKind::Separator) stack.back()->AppendSeparator();
  }
  return bar;
}

class LogViewInteractionTest : public LogViewWindowFixture {
 protected:
  LogViewInteractionTest() : LogViewWindowFixture("logview-interaction") {}

  void SetUp() override {
    LogViewWindowFixture::SetUp();
    if (!Ready()) return;
    pelmor::ui::SetResourceModule(GetHostModule()->resources);
    CPelmorView::SetMenuBarMaker(MenuBarOf);
  }

  void TearDown() override {
    if (doc_) doc_->Modify(false);  // marks changed the document
    LogViewWindowFixture::TearDown();
    CPelmorView::SetMenuBarMaker({});
    CPelmorView::SetMarkDialogHook({});
  }

  // 10 transactions, trigger (216, condition 0), 10, VBUS, 10, external trigger, 10, VBUS, 10.
  CPelmorView* OpenView() {
    CPelmorView* view = NewCaptureView();
    if (!view) return nullptr;
    UsbDB::IUsbDataBase* db = doc_->Core().Database();
    capturegen::CaptureWriter w;
    auto block = [&w](int n) {
      for (int i = 0; i < n; ++i) w.Transaction(kIn, 5, 2, 8 + i, kData1, i % 3 ? kAck : kNak);
    };
    const std::uint8_t condition[2] = {0, 0};
    const std::uint8_t sample[4] = {0x10, 0x27, 0x64, 0x00};
    block(10);
    w.Event(216, condition);
    block(10);
    w.Event(201, sample);
    block(10);
    w.Event(217, condition);
    block(10);
    w.Event(201, sample);
    block(10);
    db->SuspendJob(TRUE);
    queue_->PushBytes(w.Bytes());
    db->SuspendJob(FALSE);
    notice_->QueueUpdated();
    if (!PumpUntil([&] {
          ULONG done = 0, total = 0;
          return view->ViewDatabase()->GetRowCount() >= 50 && view->ViewDatabase()->GetProgress(&done, &total) != S_OK &&
                 view->Pager().HasPage();
        }, 10000))
      return nullptr;
    return view;
  }

  // The item a row shows.
  std::uint32_t ItemOfRow(CPelmorView* view, std::int64_t row) {
    ComPtr<UsbDB::IUsbViewItem> item;
    UsbDB::ViewRowRecord r{};
    if (row < 0 || FAILED(view->ViewDatabase()->GetItem(static_cast<ULONG>(row), &item, FALSE)) ||
        FAILED(item->GetRecord(&r)))
      return 0xFFFFFFFF;
    return r.itemNumber;
  }

  // The event code of the item at `item`, or -1.
  int EventCodeOf(std::uint32_t item) {
    DatabaseEventSource events(doc_->Core().Database());
    std::int64_t e = -1;
    std::uint16_t code = 0;
    if (!events.ItemEvent(item, &e) || e < 0 || !events.EventCode(static_cast<std::uint32_t>(e), &code)) return -1;
    return code;
  }

  // A point on the body of the row: its middle line, a third of the way across (before the time cells).
  std::optional<wxPoint> PointOfRow(CPelmorView* view, std::uint32_t row) {
    const wxSize size = view->Window()->Canvas()->GetClientSize();
    for (int y = 0; y < size.y; ++y) {
      std::uint32_t at = 0;
      wxRect rect;
      if (view->RowAtPoint(10, y, &at, &rect) && at == row) return wxPoint(rect.x + rect.width / 3, rect.y + rect.height / 2);
    }
    return std::nullopt;
  }

  // The first point of row 2 (from the left) that has a tooltip text.
  std::optional<wxPoint> TipPointOfRow2(CPelmorView* view) {
    view->OnKeyDown(WXK_HOME, false, false);
    const auto p = PointOfRow(view, 2);
    if (!p) return std::nullopt;
    const int width = view->Window()->Canvas()->GetClientSize().x;
    for (int x = 2; x < width; x += 4)
      if (!view->ToolTipTextAt(wxPoint(x, p->y), false).empty()) return wxPoint(x, p->y);
    return std::nullopt;
  }
};

TEST_F(LogViewInteractionTest, ClicksSelectRowsOfTheWindow) {
  CPelmorView* view = OpenView();
  ASSERT_TRUE(view);
  view->OnKeyDown(WXK_HOME, false, false);
  const auto p3 = PointOfRow(view, 3), p6 = PointOfRow(view, 6);
  ASSERT_TRUE(p3 && p6);
  ASSERT_TRUE(view->HandleRowClick(*p3, false, false));
  view->OnLeftUp(false);
  ASSERT_TRUE(view->HandleRowClick(*p6, true, false));
  view->OnLeftUp(false);
  EXPECT_TRUE(view->Pager().Selection().Equals(RowRangeSet::MakeSingle(3, 6)));
  EXPECT_EQ(view->Pager().Focus(), 3);
  // A drag from row 6 up to row 3.
  ASSERT_TRUE(view->HandleRowClick(*PointOfRow(view, 8), false, false));
  view->OnMouseMove(*p3);
  view->OnLeftUp(false);
  EXPECT_TRUE(view->Pager().Selection().Equals(RowRangeSet::MakeSingle(3, 8)));
  EXPECT_FALSE(view->Window()->Canvas()->HasCapture());
}

// Over the time column the pointer is the time column's own, right of the column's left edge up
// to and with its right edge; anywhere else it is the default one again.
TEST_F(LogViewInteractionTest, ThePointerOverTheTimeColumnIsItsOwn) {
  CPelmorView* view = OpenView();
  ASSERT_TRUE(view);
  view->OnKeyDown(WXK_HOME, false, false);
  const auto p = PointOfRow(view, 2);
  ASSERT_TRUE(p);
  const auto& widths = view->ColumnWidths();
  int left = 0;
  for (int i = 0; i < 6; ++i) left += widths[static_cast<std::size_t>(i)];
  const int right = left + widths[6];
  // The column the pointer follows is the one the row draws its time in: the context menu there
  // has the time items.
  std::unique_ptr<wxMenu> menu(view->BuildContextMenu(wxPoint((left + right) / 2, p->y)));
  ASSERT_TRUE(menu);
  EXPECT_TRUE(menu->FindItem(pelmor::ui::WxCommandId(32859)));
  wxWindow* canvas = view->Window()->Canvas();
  auto moveTo = [canvas, p](int x) {
    wxMouseEvent move(wxEVT_MOTION);
    move.SetPosition(wxPoint(x, p->y));
    move.SetEventObject(canvas);
    canvas->GetEventHandler()->ProcessEvent(move);
    return canvas->GetCursor().IsOk();
  };
  const struct {
    int x;
    bool own;
  } cases[] = {{left - 20, false}, {left, false}, {left + 1, true}, {(left + right) / 2, true},
               {right, true},      {right + 1, false}, {left + 1, true}, {10, false}};
  for (const auto& c : cases) EXPECT_EQ(moveTo(c.x), c.own) << "x " << c.x << " of " << left << ".." << right;
}

TEST_F(LogViewInteractionTest, MarksToggleJumpAndChooser) {
  CPelmorView* view = OpenView();
  ASSERT_TRUE(view);
  IMarkingList* marks = doc_->Core().Marks();
  ASSERT_TRUE(marks);
  view->Pager().SetFocusRow(20);
  view->OnToggleMark(false);
  view->Pager().SetFocusRow(5);
  view->OnToggleMark(false);
  EXPECT_EQ(marks->GetMarkCount(), 2);
  EXPECT_TRUE(doc_->IsModified());
  // From row 10: the mark on row 20 (number 0), then by number: 1 (row 5), then 0 again.
  view->Pager().SetFocusRow(10);
  EXPECT_EQ(view->JumpToNextMark(true), 0);
  EXPECT_EQ(view->Pager().Focus(), 20);
  EXPECT_EQ(view->JumpToNextMark(true), 1);
  EXPECT_EQ(view->Pager().Focus(), 5);
  EXPECT_EQ(view->JumpToNextMark(true), 0);
  EXPECT_EQ(view->JumpStatusText(), pelmor::ui::LoadResourceString(62497) + " : ");
  // Select to the next mark from row 30: wraps to row 5 (mark 1 is the first marked row).
  view->Pager().SetFocusRow(30);
  view->OnSelectToNextMark();
  EXPECT_TRUE(view->Pager().Selection().Equals(RowRangeSet::MakeSingle(5, 30)));
  // Out-of-range jumps do nothing.
  view->Pager().SetFocusRow(12);
  view->JumpToMark(99);
  view->JumpToMark(-1);
  EXPECT_EQ(view->Pager().Focus(), 12);
  // The jump message: number 1 goes to its row, 99 is ignored.
  const pelmor::ui::HWND window = pelmor::ui::GetWindowHandle(view->Window());
  ASSERT_TRUE(pelmor::ui::PostMessage(window, 0x400 + 54, 99, 0));
  ASSERT_TRUE(pelmor::ui::PostMessage(window, 0x400 + 54, 1, 0));
  EXPECT_TRUE(PumpUntil([&] { return view->Pager().Focus() == 5; }));
  view->Pager().SetFocusRow(12);

  // The chooser for the unmarked cursor row offers number 2 and writes a comment on OK.
  CPelmorView::SetMarkDialogHook([](wxDialog& dialog) {
    auto& chooser = dynamic_cast<CDlgChoiceMarkNo&>(dialog);
    EXPECT_EQ(chooser.Model().Selected(), 2);
    chooser.Model().SetComment(2, "a\nb");
    return chooser.TransferDataFromWindow() ? wxID_OK : wxID_CANCEL;
  });
  view->OnEditMarksAtCursor();
  EXPECT_EQ(marks->GetMarkCount(), 3);
  view->Pager().SetFocusRow(11);
  EXPECT_EQ(view->JumpToNextMark(true), 2);
  EXPECT_EQ(view->JumpStatusText(), pelmor::ui::LoadResourceString(62497) + " : a b");
  // Toggle on a marked row removes its mark.
  view->OnToggleMark(false);
  EXPECT_EQ(marks->GetMarkCount(), 2);
}

TEST_F(LogViewInteractionTest, TheJumpedMarksRowIsOutlinedAsAHit) {
  CPelmorView* view = OpenView();
  ASSERT_TRUE(view);
  view->OnKeyDown(WXK_HOME, false, false);
  view->Pager().SetFocusRow(4);
  view->OnToggleMark(false);
  // Editions 0 and 2 outline the row the jump went to; edition 1 outlines nothing.
  for (int edition : {0, 1, 2}) {
    SCOPED_TRACE(edition);
    SetDisplayEdition(edition);
    view->SetHilight(nullptr, true);
    view->Pager().SetFocusRow(30);
    ASSERT_EQ(view->JumpToNextMark(true), 0);
    ASSERT_EQ(view->Pager().Focus(), 4);
    search::IHilightItems* set = view->Hilight();
    if (edition == 1) {
      EXPECT_EQ(set, nullptr);
      EXPECT_TRUE(view->Outline().Empty());
      continue;
    }
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(set->HasRow(4));
    EXPECT_FALSE(set->HasRow(30));
    const auto p4 = PointOfRow(view, 4), p5 = PointOfRow(view, 5);
    ASSERT_TRUE(p4 && p5);
    ASSERT_EQ(view->Outline().Polygons().size(), 1u);
    EXPECT_TRUE(view->Outline().Region().Contains(*p4));
    EXPECT_FALSE(view->Outline().Region().Contains(*p5));
    EXPECT_TRUE(view->OutlineTimerRunning());
  }
  SetDisplayEdition(0);

  // A set naming a packet outlines that packet's cell only: row 6's token.
  ComPtr<UsbDB::IUsbViewItem> item;
  UsbDB::ViewRowRecord r{};
  ASSERT_TRUE(SUCCEEDED(view->ViewDatabase()->GetItem(6, &item, FALSE)) && SUCCEEDED(item->GetRecord(&r)));
  UsbDB::TransactionRecord t{};
  ASSERT_TRUE(UsbDB::ReadTransactionRecord(doc_->Core().Database(), r.first, &t));
  search::HilightItems* made = nullptr;
  ASSERT_TRUE(search::CreateHilightItems(&made));
  ComPtr<search::IHilightItems> set = ComPtr<search::IHilightItems>::Attach(made);
  made->AddPacket(6, t.firstPacket);
  view->SetHilight(set.Get(), true);
  ASSERT_EQ(view->Outline().Polygons().size(), 1u);
  std::uint32_t row = 0;
  const wxRect box = view->Outline().Region().GetBox();
  ASSERT_TRUE(view->RowAtPoint(10, box.y + box.height / 2, &row, nullptr));
  EXPECT_EQ(row, 6u);
  // No set: no outline, the animation stops.
  view->SetHilight(nullptr, true);
  EXPECT_TRUE(view->Outline().Empty());
  EXPECT_FALSE(view->OutlineTimerRunning());
}

TEST_F(LogViewInteractionTest, AKeyThatMovesTheFocusDropsTheHitsAndTheSearchCursor) {
  CPelmorView* view = OpenView();
  ASSERT_TRUE(view);
  // A search hit: the IN transaction after row 4, outlined, with the search's cursor on it.
  const BYTE inTo5Ep2[5] = {kIn, 5, 2, 0, 0};
  auto hit = [&] {
    view->Pager().SetFocusRow(4);
    ASSERT_TRUE(view->FindTransactionLike(true, inTo5Ep2, -1));
    ASSERT_EQ(view->Pager().Focus(), 5);
    ASSERT_NE(view->Hilight(), nullptr);
    ASSERT_FALSE(view->Outline().Empty());
    ASSERT_TRUE(view->FindResult().HasCursor());
  };
  for (int key : {WXK_DOWN, WXK_UP, WXK_PAGEDOWN, WXK_PAGEUP, WXK_HOME, WXK_END}) {
    SCOPED_TRACE(key);
    hit();
    if (HasFatalFailure()) return;
    view->OnKeyDown(key, false, false);
    EXPECT_EQ(view->Hilight(), nullptr);
    EXPECT_TRUE(view->Outline().Empty());
    EXPECT_FALSE(view->OutlineTimerRunning());
    EXPECT_FALSE(view->FindResult().HasCursor());
  }
  // Right that only opens the focused row (its 9 data bytes take two lines) moves nothing: the
  // hit stays.
  view->Pager().SetFocusRow(0);
  ASSERT_TRUE(view->FindTransactionLike(true, inTo5Ep2, -1));
  ASSERT_EQ(view->Pager().Focus(), 1);
  view->OnKeyDown(WXK_RIGHT, false, false);
  ASSERT_EQ(view->Pager().Focus(), 1);
  EXPECT_NE(view->Hilight(), nullptr);
  EXPECT_TRUE(view->FindResult().HasCursor());
}

TEST_F(LogViewInteractionTest, TriggerAndVbusJumps) {
  CPelmorView* view = OpenView();
  ASSERT_TRUE(view);
  std::vector<std::int64_t> rows;
  for (int i = 0; i < 3; ++i) {
    view->OnNextTrigger();
    rows.push_back(view->Pager().Focus());
    // The row shown is the one before the trigger event's row.
    EXPECT_EQ(EventCodeOf(ItemOfRow(view, view->Pager().Focus()) + 1) / 2, 108);  // 216 or 217
  }
  EXPECT_LT(rows[0], rows[1]);
  EXPECT_EQ(rows[2], rows[0]);

  view->Pager().SetFocusRow(-1);
  ASSERT_TRUE(view->JumpToVbusEvent(true));
  const std::int64_t first = view->Pager().Focus();
  EXPECT_EQ(EventCodeOf(ItemOfRow(view, first)), 201);
  ASSERT_TRUE(view->JumpToVbusEvent(true));
  const std::int64_t second = view->Pager().Focus();
  EXPECT_GT(second, first);
  ASSERT_TRUE(view->JumpToVbusEvent(true));
  EXPECT_EQ(view->Pager().Focus(), first);  // wraps
  ASSERT_TRUE(view->JumpToVbusEvent(false));
  EXPECT_EQ(view->Pager().Focus(), second);  // previous wraps back to the last
  // From a transaction row between them.
  view->Pager().SetFocusRow(first + 3);
  ASSERT_TRUE(view->JumpToVbusEvent(true));
  EXPECT_EQ(view->Pager().Focus(), second);
}

TEST_F(LogViewInteractionTest, ContextMenuAndTooltip) {
  CPelmorView* view = OpenView();
  ASSERT_TRUE(view);
  view->OnKeyDown(WXK_HOME, false, false);
  const auto p = PointOfRow(view, 2);
  ASSERT_TRUE(p);
  const wxSize size = view->Window()->Canvas()->GetClientSize();
  // Across the row: a time cell adds the time-origin commands, a transaction cell the
  // quick-filter items of its address and endpoint.
  bool timeCell = false, quickFilter = false;
  int timeX = -1, quickX = -1;
  std::string tip;
  for (int x = 2; x < size.x; x += 4) {
    std::unique_ptr<wxMenu> menu(view->BuildContextMenu(wxPoint(x, p->y)));
    ASSERT_TRUE(menu);
    const bool hasTime = menu->FindItem(pelmor::ui::WxCommandId(32859)) != nullptr;
    const bool hasQuick = menu->FindItem(pelmor::ui::WxCommandId(47104)) != nullptr;
    timeCell |= hasTime;
    if (hasTime && timeX < 0) timeX = x;
    quickFilter |= hasQuick;
    if (hasQuick) {
      EXPECT_EQ(menu->GetLabelText(pelmor::ui::WxCommandId(47104)), "Hide address 5");
      if (quickX < 0) quickX = x;
    }
    const std::string text = view->ToolTipTextAt(wxPoint(x, p->y), false);
    if (text.size() > tip.size()) tip = text;
  }
  EXPECT_TRUE(timeCell);
  EXPECT_TRUE(quickFilter);
  EXPECT_FALSE(tip.empty());
  EXPECT_NE(tip.back(), '\n');
  // Shift and Ctrl held add the row and item numbers.
  EXPECT_EQ(view->ToolTipTextAt(wxPoint(timeX - 200, p->y), false).find("ViewItem #"), std::string::npos);
  EXPECT_EQ(view->ToolTipTextAt(wxPoint(timeX - 200, p->y), true).find("ViewItem #    : 2\n"), 0u);

  // Clicks on the time cells of rows 2 and 4 set the two time marks; the later row has the
  // later time.
  ASSERT_GE(timeX, 0);
  const auto p4 = PointOfRow(view, 4);
  ASSERT_TRUE(p4);
  EXPECT_TRUE(view->HandleRowClick(wxPoint(timeX, p->y), false, false));
  EXPECT_TRUE(view->HandleRowClick(wxPoint(timeX, p4->y), false, false));
  EXPECT_EQ(view->GetTimeMarks().first, 2);
  EXPECT_EQ(view->GetTimeMarks().second, 4);
  EXPECT_TRUE(view->GetTimeDifference().ok);
  EXPECT_EQ(view->GetTimeDifference().kind, 1);
  EXPECT_GT(view->GetTimeDifference().value, 0);

  const ULONG rows = view->ViewDatabase()->GetRowCount();
  // A hide item of the menu goes to the quick-filter popup, which shows itself (the main menu's
  // item is checked then); the popup's OK hides address 5 in this view and empties the popup.
  ASSERT_GE(quickX, 0);
  ClearQuickFilterRequests();
  ShowQuickFilter(false);
  std::unique_ptr<wxMenu> menu(view->BuildContextMenu(wxPoint(quickX, p->y)));
  ASSERT_TRUE(menu);
  menu->UpdateUI(view);
  EXPECT_TRUE(menu->IsEnabled(pelmor::ui::WxCommandId(47104)));
  auto quickFilterChecked = [&] {
    wxUpdateUIEvent update(pelmor::ui::WxCommandId(32864));
    view->ProcessEvent(update);
    return update.GetSetChecked() && update.GetChecked();
  };
  EXPECT_FALSE(quickFilterChecked());
  wxCommandEvent hide(wxEVT_MENU, pelmor::ui::WxCommandId(47104));
  view->ProcessEvent(hide);
  EXPECT_TRUE(IsQuickFilterVisible());
  EXPECT_TRUE(quickFilterChecked());
  ASSERT_TRUE(GetQuickFilterPopup());
  EXPECT_EQ(GetQuickFilterPopup()->Requests(), std::vector<std::uint32_t>{0x10050});
  SetQuickFilterTarget(view->Window());
  GetQuickFilterPopup()->OnOk();
  EXPECT_EQ(view->DisplaySettings().filter.AddrEndp.entries[5].in, 0);
  EXPECT_TRUE(PumpUntil([&] { return view->ViewDatabase() && view->ViewDatabase()->GetRowCount() < rows; }, 10000));
  EXPECT_FALSE(quickFilterChecked());
  EXPECT_FALSE(IsQuickFilterVisible());
  EXPECT_TRUE(GetQuickFilterPopup()->Requests().empty());

  // "Show only" address 5 endpoint 2 IN brings every row back (all traffic is that endpoint).
  view->ShowOnlyAddress(5, 0x0004, 0);
  EXPECT_EQ(view->DisplaySettings().filter.AddrEndp.entries[5].in, 0x0004);
  EXPECT_EQ(view->DisplaySettings().filter.AddrEndp.entries[4].in, 0);
  EXPECT_TRUE(PumpUntil([&] { return view->ViewDatabase() && view->ViewDatabase()->GetRowCount() == rows; }, 10000));
  view->SetTimeOrigin(12345);
  EXPECT_EQ(view->TimeOrigin(), 12345u);
}

// Every item of the row menu, wherever the row is clicked (its time cells add the time-origin
// items, its transaction the quick-filter items of every kind it offers), has a help text of its
// own from the string table, in each language, which the message pane shows while it is highlighted.
TEST_F(LogViewInteractionTest, EveryItemOfTheRowMenuHasAHelpText) {
  CPelmorView* view = OpenView();
  ASSERT_TRUE(view);
  const pelmor::ui::UiLanguage before = pelmor::ui::GetUiLanguage();
  view->OnKeyDown(WXK_HOME, false, false);
  const wxSize size = view->Window()->Canvas()->GetClientSize();
  for (const pelmor::ui::UiLanguage language : {pelmor::ui::UiLanguage::English, pelmor::ui::UiLanguage::Japanese}) {
    pelmor::ui::SetUiLanguage(language);
    SCOPED_TRACE(language == pelmor::ui::UiLanguage::English ? "English" : "Japanese");
    std::set<int> seen;
    for (std::uint32_t row : {0u, 2u, 10u}) {  // transactions answered with NAK and ACK, the trigger event
      const auto p = PointOfRow(view, row);
      ASSERT_TRUE(p) << row;
      for (int x = 2; x < size.x; x += 8) {
        std::unique_ptr<wxMenu> menu(view->BuildContextMenu(wxPoint(x, p->y)));
        ASSERT_TRUE(menu);
        for (const wxMenuItem* item : menu->GetMenuItems()) {
          if (item->IsSeparator()) continue;
          seen.insert(item->GetId());
          SCOPED_TRACE(item->GetItemLabelText().utf8_string());
          EXPECT_FALSE(item->GetHelp().empty());
          EXPECT_EQ(item->GetHelp().Find('\n'), wxNOT_FOUND);
          EXPECT_NE(item->GetHelp(), item->GetItemLabelText());
        }
      }
    }
    // The time-origin items and the quick-filter items of the rows were among them.
    for (UINT command : {32859u, 32860u, 47104u, 47105u, 47106u, 47107u})
      EXPECT_EQ(seen.count(pelmor::ui::WxCommandId(command)), 1u) << command;
  }
  // One help text for each kind of quick-filter item, in both languages.
  for (std::uint32_t kind = kQfAddress; kind <= kQfOnlyEndpoint; kind += 0x10000) {
    SCOPED_TRACE(kind);
    if (QuickFilterTextId(kind) == 0) continue;
    for (const pelmor::ui::UiLanguage language : {pelmor::ui::UiLanguage::English, pelmor::ui::UiLanguage::Japanese}) {
      pelmor::ui::SetUiLanguage(language);
      EXPECT_FALSE(pelmor::ui::LoadResourceString(QuickFilterHelpId(kind)).empty());
    }
  }
  pelmor::ui::SetUiLanguage(before);
}

// Shift+F10 and the Menu key open the menu on the focused row, with that row's quick-filter
// items, wherever the page has scrolled it.
TEST_F(LogViewInteractionTest, TheKeyboardMenuBelongsToTheFocusedRow) {
  CPelmorView* view = OpenView();
  ASSERT_TRUE(view);
  view->OnKeyDown(WXK_HOME, false, false);
  for (int i = 0; i < 4; ++i) view->OnKeyDown(WXK_DOWN, false, false);
  ASSERT_EQ(view->Pager().Focus(), 4);
  const wxPoint at = view->KeyboardMenuPoint();
  std::uint32_t row = 0;
  ASSERT_TRUE(view->RowAtPoint(at.x, at.y, &row, nullptr));
  EXPECT_EQ(row, 4u);
  std::unique_ptr<wxMenu> menu(view->BuildContextMenu(at));
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->GetLabelText(pelmor::ui::WxCommandId(47104)), "Hide address 5");
  EXPECT_EQ(menu->GetLabelText(pelmor::ui::WxCommandId(47105)), "Hide address 5, endpoint 2 IN");
}

// The view's menu holds commands of the view (time origin, expand) and of the main frame
// (display settings, statistics, as its own menu has them): a chosen command reaches the one
// that has it, and the view's own go no further.
TEST_F(LogViewInteractionTest, TheViewMenuRunsTheMainFramesCommandsToo) {
  CPelmorView* view = OpenView();
  ASSERT_TRUE(view);
  std::vector<int> reached;
  for (int id : {32776, 32815, 32860})
    frame_->Bind(wxEVT_MENU, [&reached, id](wxCommandEvent&) { reached.push_back(id); }, pelmor::ui::WxCommandId(id));
  view->SetTimeOrigin(5);
  EXPECT_TRUE(view->RunMenuCommand(pelmor::ui::WxCommandId(32860)));  // the view's: clear the time origin
  EXPECT_EQ(view->TimeOrigin(), 0u);
  EXPECT_TRUE(view->RunMenuCommand(pelmor::ui::WxCommandId(32815)));
  EXPECT_TRUE(view->RunMenuCommand(pelmor::ui::WxCommandId(32776)));
  EXPECT_EQ(reached, (std::vector<int>{32815, 32776}));
}

// A Japanese tip mixes lines of Japanese text, drawn with the fallback font, with lines of plain
// ASCII ("PID : SPLIT") in the fixed font, and the two stand at different heights: every line of
// the tip is given the step of the tallest, so that the last one is not cut.
TEST_F(LogViewInteractionTest, TipLinesOfDifferentHeightsKeepTheStepOfTheTallest) {
  CPelmorView* view = OpenView();
  ASSERT_TRUE(view);
  wxClientDC dc(view->Window()->Canvas());
  wxArrayString lines;
  for (const char* line : {"パケット種別", "PID         : SPLIT", "スタートスプリット", "", "速度", "開始        : 16 666ns",
                           "CRC5 = 0x19 (OK)"})
    lines.Add(wxString::FromUTF8(line));
  for (int points = 6; points <= 12; ++points) {
    SCOPED_TRACE(points);
    dc.SetFont(wxFont(wxFontInfo(points).Family(wxFONTFAMILY_TELETYPE)));
    const TipTextLayout layout = MeasureTipLines(dc, lines);
    for (const wxString& line : lines) {
      wxCoord w = 0, h = 0;
      dc.GetTextExtent(line.empty() ? wxString("W") : line, &w, &h);
      EXPECT_LE(w, layout.width) << line;
      EXPECT_LE(h, layout.lineStep) << line;
    }
    EXPECT_EQ(layout.height, static_cast<int>(lines.size()) * layout.lineStep);
  }
}

// The tooltip explains what lies under the mouse: it goes once the mouse has left its spot or
// the rows' window (onto the header, the scroll bar, out of the window), when the rows scroll
// under it, when the window loses the focus and when another view becomes the active one.
// The tip's font follows the display font's size: as large with the Japanese user interface,
// three quarters of it (rounded up) with any other.
TEST_F(LogViewInteractionTest, TheTipFontFollowsTheDisplayFontAndTheLanguage) {
  CPelmorView* view = OpenView();
  ASSERT_TRUE(view);
  const pelmor::ui::UiLanguage before = pelmor::ui::GetUiLanguage();
  const struct {
    pelmor::ui::UiLanguage language;
    int displayPoints;
    int tipPoints;
  } cases[] = {
      {pelmor::ui::UiLanguage::English, 12, 9},  {pelmor::ui::UiLanguage::English, 20, 15},
      {pelmor::ui::UiLanguage::English, 9, 7},   {pelmor::ui::UiLanguage::Japanese, 12, 12},
      {pelmor::ui::UiLanguage::Japanese, 20, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "language " << static_cast<int>(c.language) << ", " << c.displayPoints << " pt");
    pelmor::ui::SetUiLanguage(c.language);
    view->DisplaySettings().font.PointSize = c.displayPoints;
    const wxFont font = view->TipFont();
    EXPECT_EQ(font.GetPointSize(), c.tipPoints);
    EXPECT_TRUE(font.IsFixedWidth());
  }
  pelmor::ui::SetUiLanguage(before);
}

TEST_F(LogViewInteractionTest, TheTooltipGoesWhenWhatItExplainsIsNoLongerUnderTheMouse) {
  CPelmorView* view = OpenView();
  ASSERT_TRUE(view);
  wxWindow* canvas = view->Window()->Canvas();
  const std::optional<wxPoint> at = TipPointOfRow2(view);
  ASSERT_TRUE(at);
  auto send = [canvas](wxEvent& e) {
    e.SetEventObject(canvas);
    canvas->GetEventHandler()->ProcessEvent(e);
  };
  const struct {
    const char* what;
    std::function<void()> act;
    bool stays;
  } cases[] = {
      {"the mouse rests within the spot", [&] { view->OnMouseMove(*at + wxPoint(3, -3)); }, true},
      {"the mouse moves off the spot", [&] { view->OnMouseMove(*at + wxPoint(0, 8)); }, false},
      {"the mouse leaves the window",
       [&] {
         wxMouseEvent leave(wxEVT_LEAVE_WINDOW);
         send(leave);
       },
       false},
      {"the window loses the focus",
       [&] {
         wxFocusEvent lost(wxEVT_KILL_FOCUS, canvas->GetId());
         send(lost);
       },
       false},
      {"the scroll bar scrolls", [&] { view->OnVScroll(kLineDown, 0); }, false},
      {"the wheel scrolls", [&] { view->OnMouseWheel(-120); }, false},
      {"a key moves the focus row", [&] { view->OnKeyDown(WXK_DOWN, false, false); }, false},
      {"another view becomes active", [&] { view->OnActivateView(false, nullptr, view); }, false},
      {"the mouse comes onto the tip",
       [&] {
         wxPopupWindow* tip = nullptr;
         for (wxWindow* child : canvas->GetChildren())
           if (auto* popup = dynamic_cast<wxPopupWindow*>(child)) tip = popup;
         ASSERT_NE(tip, nullptr);
         wxMouseEvent enter(wxEVT_ENTER_WINDOW);
         enter.SetEventObject(tip);
         tip->GetEventHandler()->ProcessEvent(enter);
         // Only what the program queued runs (no event of the display, which could hide the tip).
         wxTheApp->ProcessPendingEvents();
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    view->ShowTip(*at, false);
    ASSERT_TRUE(view->TipShown());
    EXPECT_FALSE(view->ShownToolTip().empty());
    c.act();
    EXPECT_EQ(view->TipShown(), c.stays);
  }
  view->OnActivateView(true, view, nullptr);
}

// A menu of the menu bar opened with Alt and a letter leaves the focus on the rows and the
// pointer over them: the tip of the resting pointer must not come up over the menu.
TEST_F(LogViewInteractionTest, NoTooltipComesUpWhileAMenuIsOpen) {
  CPelmorView* view = OpenView();
  ASSERT_TRUE(view);
  wxWindow* canvas = view->Window()->Canvas();
  const std::optional<wxPoint> at = TipPointOfRow2(view);
  ASSERT_TRUE(at);
  pelmor::ui::MenuWatch watch;
  wxMenu menu;
  menu.Append(wxID_ANY, "item");
  auto notify = [&](wxEventType type) {
    wxMenuEvent e(type, 0, &menu);
    e.SetEventObject(canvas);
    canvas->GetEventHandler()->ProcessEvent(e);
  };
  notify(wxEVT_MENU_OPEN);
  ASSERT_TRUE(pelmor::ui::IsMenuOpen());
  view->ShowTip(*at, false);
  EXPECT_FALSE(view->TipShown());
  EXPECT_TRUE(view->ShownToolTip().empty());
  notify(wxEVT_MENU_CLOSE);
  ASSERT_FALSE(pelmor::ui::IsMenuOpen());
  view->ShowTip(*at, false);
  EXPECT_TRUE(view->TipShown());
  wxMouseEvent leave(wxEVT_LEAVE_WINDOW);
  leave.SetEventObject(canvas);
  canvas->GetEventHandler()->ProcessEvent(leave);
  EXPECT_FALSE(view->TipShown());
}

}  // namespace
