// The context menu of the view and its commands: expanding and collapsing folded rows, the time
// origin, the display filter reset, the quick-filter items of the row under the mouse and
// "show only this address"; and the requests of the class-setting dialog.
#include <wx/app.h>
#include <wx/menu.h>
#include <wx/utils.h>

#include "application/winapp/foundation/ui/FloatBars.h"
#include "application/winapp/logview/LogViewEvents.h"
#include "application/winapp/logview/LogViewMenu.h"
#include "application/winapp/logview/LogViewParts.h"
#include "application/winapp/mainwnd/QuickFilter.h"
#include "application/winapp/render/ImageBuilder.h"
#include "application/winapp/search/ui/BtnFrame.h"
#include "application/winapp/usbdb/transactions/Transaction.h"
#include "platform/ui/messages.h"
#include "platform/ui/resources.h"
#include "platform/win/report.h"

namespace {
constexpr char kSource[] = "LogView_menu.cpp";
constexpr UINT kMenuContext = 167;
// Zero-based places in the menu bar of the context resource: the row menu, and the time items
// added to it when a time cell was hit. BuildContextMenu checks the menu count before it uses
// either.
constexpr int kContextPopup = 3;
constexpr int kTimePopup = 6;

enum : UINT {
  kCmdExpandAll = 217, kCmdCollapseAll = 218, kCmdExpandSelected = 219, kCmdCollapseSelected = 220,
  kCmdSetTimeOrigin = 32859, kCmdClearTimeOrigin = 32860, kCmdResetFilter = 32865,
  kCmdQuickFilter = 32864,
};

// Menu items and bindings must both go through this conversion, or a chosen item would not find
// its handler.
int Id(UINT command) { return pelmor::ui::WxCommandId(command); }
}  // namespace

wxDEFINE_EVENT(EVT_NOTIFY_CLASS_INFO, ClassInfoEvent);
wxDEFINE_EVENT(EVT_QUERY_DEVICE_SPEED, DeviceSpeedEvent);

// The handlers in BindMenuCommands write their answer into the event itself. A sender that wants
// the answer must have the event processed at once; a queued event is handled after the sender has
// gone on.
ClassInfoEvent::ClassInfoEvent(BYTE a, UsbDB::IUsbDevice* d) : wxEvent(0, EVT_NOTIFY_CLASS_INFO), address(a), device(d) {}
DeviceSpeedEvent::DeviceSpeedEvent(BYTE a) : wxEvent(0, EVT_QUERY_DEVICE_SPEED), address(a) {}

const InteractionMessages& GetInteractionMessages() {
  using pelmor::ui::RegisterWindowMessage;
  // Registered at the first call and kept for the life of the program.
  static const InteractionMessages messages{
      RegisterWindowMessage("__Kt_NotifyClassInfo__"),
      RegisterWindowMessage("__Kt_QueryDeviceSpeed__"),
      RegisterWindowMessage("_KT_CheckSetupDetail_"),
  };
  return messages;
}

// ---- context menu -----------------------------------------------------------------------------

bool CPelmorView::QuickFilterItems(const wxPoint& point, std::vector<std::uint32_t>* codes) {
  // Fails only when there is no page or no hit test. A point that hits nothing of interest gives
  // true and adds no codes. Codes are appended, so the caller passes in an empty list.
  ComPtr<IEnumItemImage> hits;
  if (!page_ || FAILED(page_->HitTest(point.x, point.y, &hits)) || !hits) return false;
  hits->Reset();
  for (;;) {
    ComPtr<IItemImage> image;
    if (hits->Next(1, &image, nullptr) != S_OK) break;
    // A run text has no transaction of its own to look up; it yields the single idle code.
    if (image->GetKind() == kImageSofRunText) {
      codes->push_back(kQfIdle);
      continue;
    }
    if (image->GetKind() != kImageTransactionBody) continue;
    ComPtr<UsbDB::IUsbViewItem> item;
    UsbDB::ViewRowRecord r{};
    // Anything but a transaction row is passed over. For such a row the record's first is the
    // transaction's number in the database.
    if (FAILED(image->QueryContent(UsbDB::IUsbViewItem::iid, item.PutVoid())) || !item ||
        FAILED(item->GetRecord(&r)) || r.kind != UsbDB::kViewRowTransaction || !database_)
      continue;
    ComPtr<UsbDB::IUsbTransaction> transaction;
    UsbDB::TransactionRecord t{};
    // Address and endpoint come from the token, so a transaction without one offers no items. USB
    // addresses have 7 bits, so 0xFF cannot be a device's address.
    if (FAILED(database_->GetTransaction(r.first, &transaction)) || !transaction || FAILED(transaction->GetRecord(&t)) ||
        !(t.flags & UsbDB::TRF_TOKEN) || t.address == 0xFF)
      continue;
    // A handshake PID of 0 tells the function that the transaction had no handshake.
    const std::vector<std::uint32_t> more = TransactionQuickFilterCodes(
        t.tokenPid, t.address, t.endpoint, (t.flags & UsbDB::TRF_HANDSHAKE) ? t.handshakePid : 0);
    codes->insert(codes->end(), more.begin(), more.end());
  }
  return true;
}

// The caller owns the returned menu. Null means that the hit test failed or the menu resource
// lacks the row popup, and then no menu is shown.
wxMenu* CPelmorView::BuildContextMenu(const wxPoint& point) {
  std::vector<ComPtr<IItemImage>> none;
  // Cleared for each menu, so that the time origin command cannot pick up the time of a cell
  // clicked earlier.
  clickedTime_ = 0;
  bool timeClicked = false;
  if (page_) {
    ComPtr<IEnumItemImage> hits;
    if (FAILED(page_->HitTest(point.x, point.y, &hits)) || !hits) return nullptr;
    hits->Reset();
    for (;;) {
      ComPtr<IItemImage> image;
      if (hits->Next(1, &image, nullptr) != S_OK) break;
      if (image->GetKind() != kImageRowTime) continue;
      BOOL exact = FALSE;
      ULONGLONG time = 0;
      ULONG bus = 0;
      // Only an exact time can serve as an origin. If several time cells are hit, the last one
      // counts.
      if (TimeCellTime(image.Get(), &exact, &time, &bus) && exact) {
        clickedTime_ = time;
        timeClicked = true;
      }
    }
  }
  std::unique_ptr<wxMenuBar> bar(MakeMenuBar(kMenuContext));
  if (!bar || static_cast<int>(bar->GetMenuCount()) <= kContextPopup) return nullptr;
  // The time popup stays in the bar (which deletes it): taken before the row menu leaves it.
  const wxMenu* time =
      timeClicked && static_cast<int>(bar->GetMenuCount()) > kTimePopup ? bar->GetMenu(kTimePopup) : nullptr;
  // Remove takes the popup out of the bar, so it outlives the bar deleted on return. Later popups
  // move down by one: the time popup at 6 would be at 5 from here on.
  wxMenu* menu = bar->Remove(kContextPopup);
  if (time) {
    for (const wxMenuItem* item : time->GetMenuItems()) {
      // The items are copied with their ids, labels and help, because the time popup itself goes
      // with the bar.
      if (item->IsSeparator()) menu->AppendSeparator();
      else menu->Append(item->GetId(), item->GetItemLabel(), item->GetHelp());
    }
  }
  // The quick-filter items of the row under the mouse take the place of the quick-filter command.
  int at = 0;
  for (wxMenuItem* item : menu->GetMenuItems()) {
    if (item->GetId() != Id(kCmdQuickFilter)) {
      // Counts the items ahead of the command, which is where its replacements go. If two items
      // precede it, the new ones are inserted at 2, 3, 4 and so on.
      ++at;
      continue;
    }
    menu->Destroy(item);
    QuickFilterCodeList& list = QuickFilterCodeList::Instance();
    // The list ties menu ids to codes for one menu at a time; OnQuickFilterItem looks the chosen
    // id up in it after the menu has closed.
    list.Clear();
    std::vector<std::uint32_t> codes;
    if (QuickFilterItems(point, &codes)) {
      for (std::uint32_t code : codes) {
        const UINT id = list.Add(code);
        // A code that is given no id could not be run, so it gets no item.
        if (!id) continue;
        const std::string format = pelmor::ui::LoadResourceString(QuickFilterTextId(code));
        const std::string text =
            pelmor::ui::FormatText(format.c_str(), QuickFilterAddress(code), QuickFilterEndpoint(code));
        menu->Insert(static_cast<size_t>(at++), Id(id), wxString::FromUTF8(text),
                     wxString::FromUTF8(pelmor::ui::LoadResourceString(QuickFilterHelpId(code))));
      }
    }
    // The loop has to end here: destroying and inserting items changed the list it walks through.
    break;
  }
  return menu;
}

// Gives the menu a place when it is opened without the mouse. The fixed point (10, 10) is used
// when no row has the focus, there is no page, or the focus row is not on the page.
wxPoint CPelmorView::KeyboardMenuPoint() {
  const std::int64_t focus = pager_.Focus();
  wxPoint at(10, 10);
  if (focus < 0 || !page_) return at;
  // The callback returns true to go on to the next row frame and false to stop at the row it was
  // looking for.
  ForEachRowFrame(page_.Get(), [&](IItemImage*, IItemImage* frame, const UsbDB::ViewRowRecord& record) {
    if (!frame || std::int64_t(record.rowIndex) != focus) return true;
    // A row from x 0 to 900 and y 100 to 120 gives the point (300, 110).
    ImageRect r;
    frame->GetRect(&r);
    // A third of the way across the row's middle line: on its body, before the time cells.
    at = wxPoint(r.left + (r.right - r.left) / 3, r.top + (r.bottom - r.top) / 2);
    return false;
  });
  return at;
}

void CPelmorView::OnContextMenu(const wxPoint& point) {
  if (!window_) return;
  // No tip and no find buttons over the menu, nor after it closed.
  tipTimer_.Stop();
  HideTip();
  if (findButtons_) findButtons_->Hide();
  std::unique_ptr<wxMenu> menu(BuildContextMenu(point));
  if (!menu) return;
  // Sends the update events to this view now, so that the handlers of BindMenuCommands enable and
  // check the items before the menu appears.
  menu->UpdateUI(this);
  // The popup runs its own event loop, so timers and notices are still handled while it is open;
  // the flag marks that time.
  menuOpen_ = true;
  const int id = window_->Canvas()->GetPopupMenuSelectionFromUser(*menu, point);
  menuOpen_ = false;
  tipTimer_.Stop();
  // The popup returns the chosen id and sends no command event, so the command is run here.
  // wxID_NONE means that the menu was dismissed.
  if (id != wxID_NONE) RunMenuCommand(id);
}

// Tries the view's own handlers first and returns whether anyone took the command.
bool CPelmorView::RunMenuCommand(int id) {
  wxCommandEvent command(wxEVT_MENU, id);
  command.SetEventObject(this);
  if (ProcessEvent(command)) return true;
  // The dialogs of the view's menu (display settings, statistics) are the main frame's
  // commands, as in its own menu: they work on the active view, this one.
  wxWindow* main = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
  return main && main->GetEventHandler()->ProcessEvent(command);
}

// ---- commands ---------------------------------------------------------------------------------

void CPelmorView::ExpandRows(bool expand, const RowRangeSet& rows) {
  wxBusyCursor wait;
  // Remembered so that the page can be laid out from the same row again, whatever the rows above
  // and below it grow or shrink to.
  RowPosition top = pager_.HasPage() ? pager_.Page().top : RowPosition{};
  const std::uint32_t n = RowCount();
  for (const RowRange& r : rows.Ranges()) {
    // A range without a finite end cannot be walked row by row.
    if (!r.begin.IsFinite() || !r.end.IsFinite()) continue;
    // The end is inclusive and cut at the row count: with 100 rows, a range of 90 to 200 treats
    // rows 90 to 99. The 64-bit counter cannot wrap round at the largest 32-bit row.
    for (std::uint64_t row = r.begin.value; row <= r.end.value && row < n; ++row)
      pager_.ExpandItem(static_cast<std::uint32_t>(row), expand);
  }
  // A collapsed top row may no longer have the line that was at the top, so the page starts at the
  // row's first line.
  if (!expand) top.line = 0;
  if (n) pager_.LayoutFromTop(top);
}

void CPelmorView::SetTimeOrigin(std::uint64_t origin) {
  timeOrigin_ = origin;
  // The builder takes the origin as its low and high 32 bits: 0x100000005 is passed as 5 and 1. An
  // origin of 0 is what the clear command sets.
  if (builder_) builder_->SetTimeOrigin(static_cast<ULONG>(origin), static_cast<ULONG>(origin >> 32));
  if (window_) window_->Canvas()->Refresh();
}

void CPelmorView::OnResetFilter() {
  ViewDisplaySettings defaults;
  if (!defaults.LoadDefaults()) return;
  // Only the filter is taken from the defaults; the other display settings stay as the user has
  // them. If the defaults cannot be loaded, nothing changes.
  settings_.filter = defaults.filter;
  if (!RebuildKeepingFocus()) ReportInternalError(kSource, __LINE__);
  if (window_) window_->Canvas()->Refresh();
}

// Changes the address and endpoint part of the filter and leaves its other parts alone. The work
// is done by the free function of the same name, which needs the leading colons because this
// method hides it.
void CPelmorView::ShowOnlyAddress(std::uint32_t address, std::uint16_t inMask, std::uint16_t outMask) {
  ::ShowOnlyAddress(&settings_.filter.AddrEndp, address, inMask, outMask);
  if (!RebuildKeepingFocus()) ReportInternalError(kSource, __LINE__);
  if (window_) window_->Canvas()->Refresh();
}

void CPelmorView::OnQuickFilterItem(UINT id) {
  std::uint32_t code = 0;
  // Ids resolve only against the list filled for the latest context menu; an id that is not in it
  // does nothing.
  if (!QuickFilterCodeList::Instance().CodeOf(id, &code)) return;
  const QuickFilterAction action = QuickFilterActionOf(code);
  // Hide requests collect in the quick-filter popup, which shows itself; its OK applies them.
  if (action.kind == QuickFilterAction::kRequest) AddQuickFilterRequest(code);
  else if (action.kind == QuickFilterAction::kShowOnly) ShowOnlyAddress(action.address, action.inMask, action.outMask);
}

// Tells the scanner which device stands at the address, then refreshes the rows so that they are
// shown with it. False, sent back as 0, means there was no database or scanner to tell.
bool CPelmorView::OnNotifyClassInfo(BYTE address, UsbDB::IUsbDevice* device) {
  ComPtr<UsbDB::IUsbDeviceClassScanner2> scanner;
  if (!database_ || FAILED(database_->GetDeviceClassScanner(&scanner)) || !scanner) return false;
  scanner->AssignDevice(address, device);
  RefreshAtTopRow();
  if (window_) window_->Canvas()->Refresh();
  return true;
}

// Returns -1 when the database, the scanner or a device at that address is missing.
int CPelmorView::OnQueryDeviceSpeed(BYTE address) {
  ComPtr<UsbDB::IUsbDeviceClassScanner2> scanner;
  if (!database_ || FAILED(database_->GetDeviceClassScanner(&scanner)) || !scanner) return -1;
  // A scan that has not caught up yet still answers with the device the address has so far.
  ComPtr<UsbDB::IUsbDevice> device;
  // Asks for the state at the last scanned transaction with a time budget of 0, so the caller does
  // not wait for a longer scan.
  if (FAILED(scanner->FindDevice(scanner->GetScannedCount(), address, 0, &device)) || !device) return -1;
  return device->GetSpeed();
}

// Must run after the window exists, because the last binding is made on it. The others are made on
// the view, where RunMenuCommand sends its commands.
void CPelmorView::BindMenuCommands() {
  auto command = [this](UINT id, std::function<void()> handler) {
    Bind(wxEVT_MENU, [handler = std::move(handler)](wxCommandEvent&) { handler(); }, Id(id));
  };
  command(kCmdExpandAll, [this] {
    // The count is tested first: with no rows, 0 - 1 would wrap to 4294967295 and become the end
    // of the range.
    if (RowCount()) ExpandRows(true, RowRangeSet::MakeSingle(0, RowCount() - 1));
  });
  command(kCmdCollapseAll, [this] {
    if (RowCount()) ExpandRows(false, RowRangeSet::MakeSingle(0, RowCount() - 1));
  });
  command(kCmdExpandSelected, [this] { ExpandRows(true, pager_.Selection()); });
  command(kCmdCollapseSelected, [this] { ExpandRows(false, pager_.Selection()); });
  for (UINT id : {kCmdExpandSelected, kCmdCollapseSelected})
    Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Enable(!pager_.Selection().Empty()); }, Id(id));
  // Uses the time BuildContextMenu stored when the menu was opened.
  command(kCmdSetTimeOrigin, [this] { SetTimeOrigin(clickedTime_); });
  command(kCmdClearTimeOrigin, [this] { SetTimeOrigin(0); });
  command(kCmdResetFilter, [this] { OnResetFilter(); });
  // Adding 0x7000 turns the wx id back into the command id under which the code list knows the
  // item.
  Bind(wxEVT_MENU, [this](wxCommandEvent& e) { OnQuickFilterItem(static_cast<UINT>(e.GetId() + 0x7000)); },
       Id(kQuickFilterFirstId), Id(kQuickFilterLastId));
  Bind(wxEVT_UPDATE_UI, [](wxUpdateUIEvent& e) {
    std::uint32_t code = 0;
    const bool known = QuickFilterCodeList::Instance().CodeOf(static_cast<UINT>(e.GetId() + 0x7000), &code);
    // Greyed when the id has no code in the current list or its code leads to no action.
    e.Enable(known && QuickFilterActionOf(code).kind != QuickFilterAction::kNone);
  }, Id(kQuickFilterFirstId), Id(kQuickFilterLastId));
  // The main menu's quick-filter command is checked while its popup is shown.
  Bind(wxEVT_UPDATE_UI, [](wxUpdateUIEvent& e) {
    // The same command id may belong to an item that cannot be checked, and wxWidgets does not
    // allow a check on such an item.
    if (e.IsCheckable()) e.Check(IsQuickFilterVisible());
  }, Id(kCmdQuickFilter));
  // And the device summary command while its bar is shown.
  Bind(wxEVT_UPDATE_UI, [](wxUpdateUIEvent& e) {
    if (e.IsCheckable()) e.Check(IsDeviceSummaryBarVisible());
  }, Id(kCmdDeviceSummary));
  BindClassSetupCommands();

  BindSearchCommands();

  // Requests of the class-setting dialog and of the application.
  Bind(EVT_NOTIFY_CLASS_INFO, [this](ClassInfoEvent& e) { e.result = OnNotifyClassInfo(e.address, e.device.Get()) ? 1 : 0; });
  Bind(EVT_QUERY_DEVICE_SPEED, [this](DeviceSpeedEvent& e) { e.speed = OnQueryDeviceSpeed(e.address); });
  const InteractionMessages& m = GetInteractionMessages();
  Bind(pelmor::ui::EVT_WINDOW_MESSAGE, [this, m](pelmor::ui::WindowMessageEvent& e) {
    // The setup check can reach the view in two ways: as a window message event sent to the view,
    // handled here, or as a message to its window, bound below. Other messages are passed on.
    if (e.Message() == m.checkSetupDetail) OnCheckSetupDetail();
    else e.Skip();
  });
  pelmor::ui::BindMessage(window_, m.checkSetupDetail, [this](WPARAM, LPARAM) { OnCheckSetupDetail(); });
}
