// Request details of the view: the expand buttons over the request rows, the detail windows
// they open (placed beside the row, inside the work area), the search for the previous or next
// request, the outline of the bytes a detail window points at (timer 2) and the device summary
// that follows the focused row (timer 1001).
#include <wx/app.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <wx/utils.h>

#include "application/winapp/foundation/ui/ChildFrame.h"
#include "application/winapp/foundation/ui/FloatBars.h"
#include "application/winapp/foundation/ui/ProgressPopups.h"
#include "application/winapp/logview/LogViewParts.h"
#include "application/winapp/render/ImageBuilder.h"
#include "application/winapp/render/Polygons.h"
#include "application/winapp/usbdb/database/ControlTransfer.h"
#include "application/winapp/usbdb/database/UsbDeviceClassScanner.h"
#include "application/winapp/usbdb/transactions/TransactionPacketIndex.h"
#include "platform/com/bstr.h"
#include "platform/ui/messages.h"
#include "platform/win/report.h"

namespace {
constexpr char kSource[] = "LogView_details.cpp";
// Starting the timer at this interval repaints a drawn outline ten times a second; the tick itself
// changes no state.
constexpr int kOutlineTickMs = 100;
// Each scheduling restarts the one-shot timer, so moving quickly over many rows fills the summary
// once, half a second after the last move.
constexpr int kSummaryDelayMs = 500;

// Shared by all views of the process. When set, it supplies the progress object of a request
// search in place of RequestSearchDialog.
CPelmorView::JumpProgressMaker g_jumpProgressMaker;

// The cancel dialog of a long request search, centred on the view.
class RequestSearchDialog final : public CProgressPopup, public IJumpProgress {
 public:
  explicit RequestSearchDialog(wxWindow* owner, wxWindow* view) : CProgressPopup(owner, 0) {
    if (view) CentreOnParent();
    Show();
  }
  bool PumpAndCheckCancel() override { return PumpMessages(); }
};

// A detail window sizes itself after its content when it opens, and the window manager adds its
// frame once it is shown: it is kept at the place it was wanted at (beside its row, or the
// suggested place), inside the work area, with the size it then has.
void PlaceOpenedDetail(RequestDetailWndManager& details, ULONG key, const wxPoint& wanted) {
  // The window is looked up again by its key; if none is registered under it, there is nothing to
  // move.
  if (RequestDetailWnd* wnd = details.FindWindow(key)) wnd->PlaceAt(wanted);
}

}  // namespace

void CPelmorView::SetJumpProgressMaker(JumpProgressMaker maker) { g_jumpProgressMaker = std::move(maker); }

// Needs window_, and does nothing without it. The sink is created before the detail manager, which
// is given it as a plain pointer.
void CPelmorView::SetupDetails() {
  if (!window_) return;
  wxWindow* canvas = window_->Canvas();
  expandButtons_ = std::make_unique<RequestExpBtnManager>(canvas);
  canvas->Bind(
      wxEVT_BUTTON,
      [this](wxCommandEvent& e) {
        // A control id of 0 means that the command belongs to no expand button, and it is dropped.
        if (const int id = ExpandButtonControlId(e.GetId())) OnExpandButtonCommand(id);
      },
      pelmor::ui::WxCommandId(kFirstExpandButtonId), pelmor::ui::WxCommandId(kLastExpandButtonId));
  detailSink_ = std::make_unique<X_IHilightDataPacketSink>(this);
  details_ = std::make_unique<RequestDetailWndManager>(detailSink_.get(), wxGetTopLevelParent(window_));
  // Has to come after details_ is created: without a manager the call stores the method but passes
  // no options on.
  SetRequestWndDisplayingMethod(settings_.advanced.RequestWndDisplayingMethod);
  // Any setting other than 1 falls back to style 0.
  hilightStyle_ = settings_.advanced.HilightStyle == 1 ? 1 : 0;
  // Registered once for the process. A sender has to register the same string to get the same
  // message number.
  static const UINT checkSetupDetail = pelmor::ui::RegisterWindowMessage("_KT_CheckSetupDetail_");
  Bind(pelmor::ui::EVT_WINDOW_MESSAGE, [this](pelmor::ui::WindowMessageEvent& e) {
    if (e.Message() == checkSetupDetail)
      OnCheckSetupDetail();
    else
      e.Skip();
  });
  outlineTimer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { AnimateHilightOutline(); });
  summaryTimer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { FillDeviceSummary(); });
  // The device summary bar is shown or hidden from the view's menu.
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { ToggleDeviceSummary(); }, pelmor::ui::WxCommandId(kCmdDeviceSummary));
}

// The bar is created on first use, and whether to show or hide is read from the bar itself, so the
// command stays right if the bar was closed by other means.
void CPelmorView::ToggleDeviceSummary() {
  wxWindow* top = window_ ? wxGetTopLevelParent(window_) : nullptr;
  if (!GetDeviceSummaryBar() && top) CreateDeviceSummaryBar(top);
  const bool show = !IsDeviceSummaryBarVisible();
  // Placed before it is mapped, so that the window manager gets the place with the window, and
  // asked for again once it is up.
  if (show && window_) PlaceDeviceSummaryBar(window_->GetScreenRect());
  ShowDeviceSummaryBar(show);
  if (show) {
    // The focused row is taken over at once instead of through the timer. The fill has to follow
    // the showing, because FillDeviceSummary returns early while the bar is hidden.
    summaryRow_ = pager_.Focus();
    FillDeviceSummary();
  }
}

// The method is kept even before the manager exists, and SetupDetails applies it later. Elsewhere,
// method 0 places a window beside its row and method 2 closes all of them on the check message.
void CPelmorView::SetRequestWndDisplayingMethod(int method) {
  displayMethod_ = method;
  if (!details_) return;
  const DetailOptions options = DetailOptionsForMethod(method);
  details_->SetOptions(options.several, options.closeOnDeactivation);
}

// ---- expand buttons

IRequestExpBtnAssigner2* CPelmorView::NewButtonSet() {
  // A set begun earlier and not committed is discarded. The returned pointer is not the caller's
  // to release: builtButtons_ holds the reference until the next NewButtonSet or CommitButtonSet.
  builtButtons_.Reset();
  if (!expandButtons_ || !expandButtons_->CreateAssigner(&builtButtons_)) return nullptr;
  return builtButtons_.Get();
}

// Ends what NewButtonSet began. When the set was dropped, or none was built, a fresh set without
// buttons is committed in its place, so that buttons of the earlier page do not stay over rows
// that have moved.
void CPelmorView::CommitButtonSet(bool dropped) {
  if (!expandButtons_) return;
  // The local pointer keeps the set alive while the member is emptied, so every path out of here
  // leaves no half-finished set behind.
  ComPtr<IRequestExpBtnAssigner2> set = builtButtons_;
  builtButtons_.Reset();
  if (dropped || !set) {
    set.Reset();
    if (!expandButtons_->CreateAssigner(&set)) return;
  }
  if (!expandButtons_->Commit(set.Get())) ReportInternalError(kSource, __LINE__);
  if (!dropped) RebuildHilightOutline();
}

// GetBottomRight is the last pixel inside the rectangle, so one more each way is the first pixel
// outside. An anchor at (100,50) of 20 by 10 ends at (119,59), and the window starts at (120,60)
// before KeepInside fits it to the work area.
wxRect CPelmorView::PlaceDetailWindow(const wxRect& a, const wxSize& size, const wxRect& w) {
  return KeepInside(wxRect(a.GetBottomRight() + wxPoint(1, 1), size), w);
}

void CPelmorView::OnExpandButtonCommand(int id) {
  if (!expandButtons_ || !viewDb_ || !details_ || !window_) return;
  ComPtr<IUnknown> key;
  ImageRect rect{};
  // The button yields the object it was assigned for and its rectangle in canvas coordinates; the
  // row is then read from that object, not from the position on screen.
  if (!expandButtons_->FindButton(id, &key, &rect)) return;
  ComPtr<UsbDB::IUsbViewItem> item;
  UsbDB::ViewRowRecord row{};
  if (!key || FAILED(key->QueryInterface(UsbDB::IUsbViewItem::iid, item.PutVoid())) || !item ||
      FAILED(item->GetRecord(&row)))
    return;
  // An item has at most one detail window here: a second press shows the open one and builds
  // nothing.
  if (RequestDetailWnd* open = details_->FindWindow(row.itemNumber)) {
    open->ShowBar(true, true);
    return;
  }
  ComPtr<UsbDB::IUsbSetupContentsTree> contents;
  if (UsbDB::BuildSetupContentsTree(database_.Get(), row.first, kJumpRowBudgetMs, &contents) <= 0 || !contents) return;
  InvalidateRows(row.rowIndex, row.rowIndex);
  wxWindow* canvas = window_->Canvas();
  // ImageRect counts its right and bottom edges as inside, hence the + 1: left 10 and right 29
  // make a width of 20.
  const wxRect anchor(canvas->ClientToScreen(wxPoint(rect.left, rect.top)),
                      wxSize(rect.right - rect.left + 1, rect.bottom - rect.top + 1));
  const wxRect work = WorkAreaOf(canvas);
  const wxRect placement = PlaceDetailWindow(anchor, detailSize_, work);
  if (details_->OpenDetail(row.itemNumber, contents.Get(), placement, &detailSize_))
    PlaceOpenedDetail(*details_, row.itemNumber, anchor.GetBottomRight() + wxPoint(1, 1));
}

// ---- detail windows of rows

HRESULT CPelmorView::TryRowContents(std::uint32_t row, ULONG budgetMs, ComPtr<UsbDB::IUsbSetupContentsTree>* out) {
  // Three outcomes: S_OK with contents, 1 for a row that cannot be read or is no transaction,
  // E_FAIL when no contents came within the budget. Since 1 also passes SUCCEEDED, callers have to
  // compare with S_OK.
  UsbDB::ViewRowRecord r{};
  if (!ReadRow(row, &r) || r.kind != UsbDB::kViewRowTransaction) return 1;
  ComPtr<UsbDB::IUsbSetupContentsTree> tree;
  if (UsbDB::BuildSetupContentsTree(database_.Get(), r.first, budgetMs, &tree) > 0 && tree) {
    // The search passes null here, as it needs to know that contents exist but does not keep them.
    if (out) *out = tree;
    return S_OK;
  }
  return E_FAIL;
}

// The row is scrolled to and focused first, so that happens even when no window follows, as for a
// row that is no transaction.
void CPelmorView::OpenRowDetails(std::uint32_t row, bool force, const wxRect& suggested) {
  if (!details_ || !window_) return;
  UsbDB::ViewRowRecord r{};
  if (!ReadRow(row, &r)) return;
  pager_.EnsureItemVisible(row, -1, kWhenceMiddle);
  pager_.SetFocusRow(row);
  if (r.kind != UsbDB::kViewRowTransaction) return;
  if (RequestDetailWnd* open = details_->FindWindow(r.itemNumber)) {
    open->ShowBar(true, true);
    return;
  }
  ComPtr<UsbDB::IUsbSetupContentsTree> contents;
  if (UsbDB::BuildSetupContentsTree(database_.Get(), r.first, kJumpRowBudgetMs, &contents) <= 0 || !contents) return;
  InvalidateRows(row, row);
  ComPtr<IItemImage> image;
  // The row's image is looked up on the current page, which is why EnsureItemVisible has to run
  // before. A row still without an image is reported and opens nothing, even when the suggested
  // place would have served.
  if (!page_ || FAILED(page_->FindRowImage(row, &image)) || !image) {
    ReportInternalError(kSource, __LINE__);
    return;
  }
  wxRect placement = suggested;
  wxWindow* canvas = window_->Canvas();
  const wxRect work = WorkAreaOf(canvas);
  std::optional<wxRect> anchor;
  // Beside the row for method 0 or when forced; otherwise the caller's rectangle is used as it is
  // and anchor stays empty, which also decides the place asked for after opening.
  if (displayMethod_ == 0 || force) {
    ImageRect ir{};
    image->GetRect(&ir);
    anchor = wxRect(canvas->ClientToScreen(wxPoint(ir.left, ir.top)), wxSize(ir.right - ir.left + 1, ir.bottom - ir.top + 1));
    placement = PlaceDetailWindow(*anchor, detailSize_, work);
  }
  if (details_->OpenDetail(r.itemNumber, contents.Get(), placement, &detailSize_))
    PlaceOpenedDetail(*details_, r.itemNumber, anchor ? anchor->GetBottomRight() + wxPoint(1, 1) : suggested.GetPosition());
}

// Returns 0 when a request row was found, 1 when the item has no row or the search ended without a
// hit, and E_FAIL when the item's lookup failed. A 0 does not promise that a window opened, since
// OpenRowDetails reports no result.
HRESULT CPelmorView::JumpToRequest(ULONG item, bool forward, bool force, const wxRect& rect) {
  std::uint32_t start = 0;
  const int found = pager_.FindRowOfItem(item, &start);
  if (found != 0) return found < 0 ? E_FAIL : 1;
  wxBusyCursor busy;
  // A candidate counts as a hit when its contents can be built. They are thrown away here, and
  // OpenRowDetails builds them again for the row found.
  auto tryRow = [this](std::uint32_t row) { return TryRowContents(row, kJumpRowBudgetMs, nullptr) == S_OK; };
  // Passed as a maker, so that no dialog exists until the search asks for one.
  auto makeProgress = [this]() -> std::unique_ptr<IJumpProgress> {
    if (g_jumpProgressMaker) return g_jumpProgressMaker(this);
    wxWindow* main = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    return std::make_unique<RequestSearchDialog>(main, window_);
  };
  const RequestSearchResult result = SearchRequestRows(start, RowCount(), forward, tryRow, makeProgress);
  if (!result.found) return 1;
  OpenRowDetails(result.row, force, rect);
  return 0;
}

HRESULT CPelmorView::ActivateViewFrame(bool active) {
  if (active)
    if (wxFrame* frame = dynamic_cast<wxFrame*>(GetFrame())) frame->Raise();
  return S_OK;
}

// Detail windows are keyed by item number, not by row, so the cut is one past the item of the last
// row kept. With n = 5 and row 4 holding item 12, closing starts at key 13. Row n itself need not
// exist; if row n - 1 cannot be read, nothing is closed.
bool CPelmorView::CloseDetailsFromRow(std::uint32_t n) {
  ULONG key = 0;
  if (n > 0) {
    UsbDB::ViewRowRecord r{};
    if (!ReadRow(n - 1, &r)) return false;
    key = r.itemNumber + 1;
  }
  return details_ ? details_->CloseFrom(key) : false;
}

void CPelmorView::DropDetailsFromRow(std::uint32_t n) {
  if (!details_) return;
  if (n == 0)
    details_->CloseFrom(0);
  else
    CloseDetailsFromRow(n);
  // The highlight goes as a whole once its highest row reaches n: rows 3 to 8 are dropped for n =
  // 6 and kept for n = 9.
  std::uint32_t lowest = 0, highest = 0;
  if (hilight_ && hilight_->GetRowRange(&lowest, &highest) && lowest <= highest && highest >= n)
    SetHilight(nullptr, true);
}

void CPelmorView::OnCheckSetupDetail() {
  if (displayMethod_ == 2 && details_) details_->CloseAll();
}

// ---- highlighted bytes

HRESULT CPelmorView::RowOfTransaction(ULONG transaction, ULONG* out) {
  // Transaction rows are in transaction order: a binary search over the rows, each probe moved
  // on to the nearest transaction row.
  if (!viewDb_ || !out) return E_FAIL;
  // The answer, if there is one, stays within the half-open range from lo to hi. S_FALSE means
  // that no row covers the transaction, E_FAIL that a row could not be read; in both cases *out is
  // untouched.
  std::uint32_t lo = 0, hi = RowCount();
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    std::uint32_t probe = mid;
    UsbDB::ViewRowRecord r{};
    bool found = false;
    for (; probe < hi; ++probe) {
      if (!ReadRow(probe, &r)) return E_FAIL;
      if (r.kind == UsbDB::kViewRowTransaction) {
        found = true;
        break;
      }
    }
    // No transaction row lies between mid and hi, so that whole part can go. Setting hi to mid
    // always shrinks the range, which keeps the loop finite.
    if (!found) {
      hi = mid;
      continue;
    }
    // A row covers count transactions from first on, and a count of 0 is taken as 1. With first 40
    // and count 3, 42 is a hit, while 43 continues after probe.
    const std::uint32_t count = r.count ? r.count : 1;
    if (transaction < r.first) {
      hi = mid;
    } else if (transaction >= r.first + count) {
      lo = probe + 1;
    } else {
      *out = probe;
      return S_OK;
    }
  }
  return S_FALSE;
}

// The old outline's area is invalidated while outline_ still knows it. A caller passing false for
// rebuild has to call RebuildHilightOutline itself, or the old shapes remain.
void CPelmorView::SetHilight(search::IHilightItems* items, bool rebuild) {
  if (window_ && !outline_.Empty()) outline_.Invalidate(window_->Canvas(), false);
  hilight_ = items;
  if (rebuild) RebuildHilightOutline();
}

std::vector<DataSpan> CPelmorView::HilightSpans() const {
  std::vector<DataSpan> spans;
  if (!hilight_) return spans;
  DataSpan s{};
  // The set tells no count: the spans are read by index until the first refusal.
  for (std::uint32_t i = 0; hilight_->GetDataSpan(i, &s.row, &s.packetField, &s.first, &s.count); ++i) spans.push_back(s);
  return spans;
}

void CPelmorView::ShowHilightSpans(const std::vector<DataSpan>& spans) {
  search::HilightItems* made = nullptr;
  // No spans, or no set to put them in, clears the present highlight instead of leaving an
  // outdated one.
  if (spans.empty() || !search::CreateHilightItems(&made)) {
    SetHilight(nullptr, true);
    return;
  }
  // Attach takes over the reference that came with the creation, so made needs no release of its
  // own and stays valid while set lives.
  ComPtr<search::IHilightItems> set = ComPtr<search::IHilightItems>::Attach(made);
  for (const DataSpan& s : spans) made->AddDataSpan(s.row, s.packetField, s.first, s.count);
  ShowHilightSet(set.Get());
}

void CPelmorView::ShowHilightSet(search::IHilightItems* set) {
  SetHilight(set, false);
  const std::vector<DataSpan> spans = HilightSpans();
  // Rows are expanded before scrolling, since expanding changes where things lie. The outline
  // comes last because it is computed from the row images then on the page.
  for (const DataSpan& s : spans) pager_.ExpandItem(s.row, true);
  if (!spans.empty() && pager_.EnsureItemVisible(spans.front().row, spans.front().first / 8, kWhenceMiddle) == 1)
    RefreshAtTopRow();
  RebuildHilightOutline();
  if (!spans.empty()) ScheduleDeviceSummary(true, spans.front().row);
}

// Has to run again whenever the page's images change, since the shapes are taken from them. The
// area is invalidated twice: before clearing, to wipe the old outline, and at the end, to draw the
// new one.
void CPelmorView::RebuildHilightOutline() {
  if (window_) outline_.Invalidate(window_->Canvas(), false);
  outline_.Clear();
  if (!hilight_ || !page_ || !builder_) {
    outlineTimer_.Stop();
    return;
  }
  search::IHilightItems* set = hilight_.Get();
  ForEachRowFrame(page_.Get(), [&](IItemImage* row, IItemImage* frame, const UsbDB::ViewRowRecord& r) {
    // Packet cells of highlighted packets.
    ComPtr<IEnumItemImage> images;
    if (SUCCEEDED(row->WalkThrough(&images))) {
      for (;;) {
        ComPtr<IItemImage> image;
        if (images->Next(1, &image, nullptr) != S_OK) break;
        if (image->GetKind() != kImagePacketCell) continue;
        ComPtr<UsbDB::IUsbPacket2> packet;
        if (FAILED(image->QueryContent(UsbDB::IUsbPacket2::iid, packet.PutVoid())) || !packet) continue;
        // Highlighted packets are matched by packet index, so a cell is outlined even if its row
        // is not itself in the set.
        if (!set->HasPacket(packet->GetPacketIndex())) continue;
        ImageRect rect{};
        image->GetRect(&rect);
        outline_.AddRect(rect);
      }
    }
    // A row without a frame can still have had packet cells outlined above; the row and data
    // outlines both need the frame.
    if (!frame) return true;
    if (set->HasRow(r.rowIndex)) {
      ImageRect rect{};
      frame->GetRect(&rect);
      outline_.AddRect(rect);
    }
    std::uint16_t first = 0, count = 0;
    ComPtr<IPolygons> polygons;
    if (set->FindDataSpan(r.rowIndex, &first, &count) &&
        builder_->BuildDataOutline(frame, first, count, &polygons) == S_OK && polygons) {
      for (ULONG i = 0;; ++i) {
        ComPtr<IPolygon> polygon;
        if (polygons->GetPolygon(i, &polygon) != S_OK) break;
        outline_.AddPolygon(polygon.Get());
      }
    }
    return true;
  });
  if (window_) outline_.Invalidate(window_->Canvas(), false);
  // Started even when nothing highlighted is on this page; AnimateHilightOutline then returns at
  // once.
  outlineTimer_.Start(kOutlineTickMs);
}

void CPelmorView::AnimateHilightOutline() {
  if (outline_.Empty() || !window_) return;
  // The outline is drawn by the paint of the area it covers; a tick repaints that area.
  outline_.Invalidate(window_->Canvas(), false);
}

// ---- device summary

void CPelmorView::ScheduleDeviceSummary(bool on, std::int64_t row) {
  if (!on) return;
  // A later call replaces the row still waiting, so the timer fills the bar for the newest one. A
  // negative row stands for none.
  summaryRow_ = row;
  summaryTimer_.StartOnce(kSummaryDelayMs);
}

// Goes from the row to its first transaction, from that one's token packet to address and
// endpoint, and from there to the device and its information tree. Any missing step gives false
// and leaves *out untouched.
bool CPelmorView::GetRequestContents(std::uint32_t row, ComPtr<UsbDB::IUsbSetupContentsTree>* out) {
  UsbDB::ViewRowRecord r{};
  if (!database_ || !ReadRow(row, &r) || r.kind != UsbDB::kViewRowTransaction) return false;
  UsbDB::TransactionRecord t{};
  // Without a token packet there is no address to find a device by.
  if (!UsbDB::ReadTransactionRecord(database_.Get(), r.first, &t) || !(t.flags & UsbDB::TRF_TOKEN)) return false;
  ComPtr<UsbDB::IUsbPacket2> token;
  BYTE address = 0, endpoint = 0, pid = 0;
  if (FAILED(database_->GetPacket(GetTransactionPacketIndex(t, UsbDB::TRF_TOKEN), &token)) || !token ||
      FAILED(token->GetAddressEndpoint(&address, &endpoint)) || FAILED(token->GetPid(&pid)))
    return false;
  // 0x69 is the PID of an IN token. The token carries the bare endpoint number, while USB endpoint
  // addresses mark IN with bit 7: endpoint 1 becomes 0x81.
  if (pid == 0x69) endpoint |= 0x80;
  ComPtr<UsbDB::IUsbDeviceClassScanner2> scanner;
  if (FAILED(database_->GetDeviceClassScanner(&scanner)) || !scanner) return false;
  ComPtr<UsbDB::IUsbDevice> device;
  const HRESULT hr = scanner->FindDevice(r.first, address, 0, &device);
  // Results 0 and 1 are both accepted if a device came with them; other success codes are refused,
  // which a FAILED test would let through.
  if ((hr != 0 && hr != 1) || !device) return false;
  ComPtr<UsbDB::IUsbSetupTreeNode> tree;
  if (FAILED(device->BuildInfoTree(r.first, endpoint, 0, &tree)) || !tree) return false;
  ComPtr<UsbDB::IUsbSetupContentsTree> contents;
  if (!UsbDB::CreateUsbSetupContentsTree(tree.Get(), nullptr, &contents)) return false;
  *out = contents;
  return true;
}

void CPelmorView::FillDeviceSummary() {
  wxWindow* top = window_ ? wxGetTopLevelParent(window_) : nullptr;
  if (!GetDeviceSummaryBar() && top) CreateDeviceSummaryBar(top);
  // A hidden bar ends the work before the database is read. The bar may have been created just
  // above, but this method does not show it.
  if (!IsDeviceSummaryBarVisible()) return;
  ClearDeviceSummary();
  ComPtr<UsbDB::IUsbSetupContentsTree> contents;
  ComPtr<UsbDB::IUsbFlatSetupContentsTree> flat;
  // Without a focused row (a log just opened) there is no device either: the bar says so.
  if (summaryRow_ >= 0 && GetRequestContents(static_cast<std::uint32_t>(summaryRow_), std::addressof(contents)) &&
      contents) {
    if (FAILED(contents->GetFlat(&flat)) || !flat) return;
    // The tree is read as a flat list, where depth carries the nesting; the first result other
    // than S_OK ends it.
    for (ULONG i = 0;; ++i) {
      LONG depth = 0;
      pelmor::Bstr name, text;
      const HRESULT hr = flat->GetEntry(i, &depth, &name, &text);
      if (hr != S_OK) break;
      AddDeviceSummaryItem(depth, name.Utf8().c_str(), text.Utf8().c_str());
    }
  } else {
    AddDeviceSummaryItem(0, kNoDeviceInformation, "");
  }
  ExpandDeviceSummary();
}
