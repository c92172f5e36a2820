// Pages of the view: laid out with the view item mapping, shown in the window, and the scroll
// bar beside it; the window's size.
#include <wx/dcclient.h>
#include <wx/sizer.h>

#include <algorithm>

#include "application/winapp/foundation/ui/ChildFrame.h"
#include "application/winapp/foundation/ui/ItemHeaderBar.h"
#include "application/winapp/foundation/ui/ScrollBarEx.h"
#include "application/winapp/logview/LogViewParts.h"
#include "application/winapp/render/ImageBuilder.h"
#include "application/winapp/usbdb/database/UsbDeviceClassScanner.h"
#include "platform/win/report.h"

namespace {
constexpr char kSource[] = "LogView_layout.cpp";

ImageRect RectOf(IItemImage* image) {
  ImageRect r;
  image->GetRect(&r);
  return r;
}

ComPtr<UsbDB::IUsbDeviceClassScanner2> ScannerOf(UsbDB::IUsbDataBase* database) {
  ComPtr<UsbDB::IUsbDeviceClassScanner2> scanner;
  if (!database || FAILED(database->GetDeviceClassScanner(&scanner))) return {};
  return scanner;
}

// What the scan must reach before rows laid out now show every device it will find: the
// database's transaction count while the scan is behind it, else 0.
ULONG ScanGoal(UsbDB::IUsbDataBase* database) {
  ComPtr<UsbDB::IUsbDeviceClassScanner2> scanner = ScannerOf(database);
  ULONG n = 0;
  if (!scanner || FAILED(database->GetTransactionCount(&n))) return 0;
  return scanner->GetScannedCount() < n ? n : 0;
}
}  // namespace

LogViewWindow::~LogViewWindow() {
  if (view_) view_->OnWindowDestroyed();
}

LogViewWindow::LogViewWindow(wxWindow* parent, CPelmorView* view)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE), view_(view) {
  clip_ = new wxWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
  canvas_ = new wxWindow(clip_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS | wxBORDER_NONE);
  canvas_->SetBackgroundStyle(wxBG_STYLE_PAINT);
  strip_ = new wxWindow(this, wxID_ANY, wxDefaultPosition, wxSize(kScrollBarThickness, -1), wxBORDER_NONE);
  strip_->SetMinSize(wxSize(kScrollBarThickness, -1));
  hbar_ = new wxScrollBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSB_HORIZONTAL);
  hbar_->Hide();
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(clip_, 1, wxEXPAND);
  row->Add(strip_, 0, wxEXPAND);
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(row, 1, wxEXPAND);
  column->Add(hbar_, 0, wxEXPAND);
  SetSizer(column);
  clip_->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    PlaceCanvas();
  });
  for (const wxEventTypeTag<wxScrollEvent>& type :
       {wxEVT_SCROLL_CHANGED, wxEVT_SCROLL_THUMBTRACK, wxEVT_SCROLL_THUMBRELEASE, wxEVT_SCROLL_LINEUP,
        wxEVT_SCROLL_LINEDOWN, wxEVT_SCROLL_PAGEUP, wxEVT_SCROLL_PAGEDOWN, wxEVT_SCROLL_TOP, wxEVT_SCROLL_BOTTOM})
    hbar_->Bind(type, [this](wxScrollEvent&) { PlaceCanvas(); });

  canvas_->Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxPaintDC dc(canvas_);
    if (!view_) return;
    wxRect area = canvas_->GetUpdateRegion().GetBox();
    if (area.IsEmpty()) area = wxRect(canvas_->GetClientSize());
    view_->Paint(dc, area);
  });
  canvas_->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    if (view_) view_->OnSize();
  });
  canvas_->Bind(wxEVT_IDLE, [this](wxIdleEvent& e) {
    e.Skip();
    if (view_) view_->OnIdle();
  });
  canvas_->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
    if (!view_ || !view_->OnKeyDown(e.GetKeyCode(), e.ShiftDown(), e.ControlDown())) e.Skip();
  });
  canvas_->Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& e) {
    if (view_ && e.GetWheelAxis() == wxMOUSE_WHEEL_VERTICAL) view_->OnMouseWheel(e.GetWheelRotation());
  });
  // The focus given to the view (by its frame) goes to the rows, which take the keys.
  Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent&) { canvas_->SetFocus(); });
  canvas_->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
    canvas_->SetFocus();
    e.Skip();
  });
  bar_ = new CScrollBarEx;
  bar_->Create(kScrollBarButtons, SBS_VERT, strip_, kScrollBarId);
  strip_->Bind(EVT_SCROLLBAREX, [this](ScrollBarExEvent& e) {
    if (view_ && e.IsVertical()) view_->OnVScroll(e.Code(), e.Position());
  });
  strip_->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    bar_->Reposition();
  });
  strip_->Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& e) {
    if (view_ && e.GetWheelAxis() == wxMOUSE_WHEEL_VERTICAL) view_->OnMouseWheel(e.GetWheelRotation());
  });
}

void LogViewWindow::SetContentWidth(int width) {
  if (width == contentWidth_) return;
  contentWidth_ = width;
  PlaceCanvas();
}

void LogViewWindow::PlaceCanvas() {
  const wxSize room = clip_->GetClientSize();
  const bool wide = contentWidth_ > room.x && room.x > 0;
  if (wide != hbar_->IsShown()) {
    hbar_->Show(wide);
    Layout();  // the clip's size changes and this runs again
    return;
  }
  if (wide) {
    const int position = std::clamp(hbar_->GetThumbPosition(), 0, contentWidth_ - room.x);
    hbar_->SetScrollbar(position, room.x, contentWidth_, std::max(1, room.x * 9 / 10));
    hpos_ = position;
  } else {
    hpos_ = 0;
  }
  const wxRect want(-hpos_, 0, wide ? contentWidth_ : room.x, room.y);
  if (canvas_->GetRect() != want) canvas_->SetSize(want);
  if (view_) view_->OnHorizontalScroll(hpos_);
}

void CPelmorView::OnHorizontalScroll(int x) {
  HideTip();
  CChildFrame* frame = ChildFrame();
  if (!frame || x == headerOffset_) return;
  if (ItemHeaderCtrl* header = frame->HeaderBar().Header()) header->ScrollWindow(headerOffset_ - x, 0);
  headerOffset_ = x;
}

void CPelmorView::OnVScroll(int code, int thumb) {
  HideTip();  // the rows move away from under the tip
  pager_.OnVScroll(code, thumb);
}

void CPelmorView::OnMouseWheel(int delta) {
  HideTip();
  pager_.OnWheel(delta);
}

void CPelmorView::OnIdle() {
  if (!pageScanGoal_ || disabled_ || !ready_ || !page_) return;
  ComPtr<UsbDB::IUsbDeviceClassScanner2> scanner = ScannerOf(database_.Get());
  if (!scanner || scanner->GetScannedCount() < pageScanGoal_) return;
  pageScanGoal_ = 0;  // a layout that fails is not tried on every idle turn
  RefreshAtTopRow();
}

void CPelmorView::OnSize() {
  if (!window_) return;
  const wxSize size = window_->Canvas()->GetClientSize();
  if (size.x > 0 && size.y > 0) RefreshAtTopRow();
}

std::uint32_t CPelmorView::RowCount() { return viewDb_ && !disabled_ ? viewDb_->GetRowCount() : 0; }

bool CPelmorView::GetRow(std::uint32_t row, PagerRow* out) {
  if (!viewDb_) return false;
  ComPtr<UsbDB::IUsbViewItem> item;
  UsbDB::ViewRowRecord r{};
  if (FAILED(viewDb_->GetItem(row, &item, TRUE)) || !item || FAILED(item->GetRecord(&r))) return false;
  out->item = r.itemNumber;
  out->lines = r.shownHeight ? r.shownHeight : 1;
  out->expandedLines = std::max<std::uint32_t>(UsbDB::ExpandedLines(r), 1);
  out->expanded = r.expanded != 0;
  return true;
}

bool CPelmorView::SetRowExpanded(std::uint32_t row, bool expanded) {
  if (!viewDb_) return false;
  ComPtr<UsbDB::IUsbViewItem> item;
  UsbDB::ViewRowRecord r{};
  if (FAILED(viewDb_->GetItem(row, &item, TRUE)) || !item || FAILED(item->GetRecord(&r))) return false;
  r.expanded = expanded ? 1 : 0;
  return SUCCEEDED(item->SetRecord(&r)) && SUCCEEDED(viewDb_->UpdateRow(row, item.Get()));
}

int CPelmorView::BuildPage(bool fromTop, RowPosition position, PageState* out) {
  if (!viewDb_ || !builder_ || !window_) return -1;
  const wxSize size = window_->Canvas()->GetClientSize();
  if (size.x <= 0 || size.y <= 0) return -1;
  ComPtr<UsbDB::IViewItemMapping> page;
  if (!UsbDB::CreateViewItemMapping(&page)) {
    ReportInternalError(kSource, __LINE__);
    return -1;
  }
  const UsbDB::ViewPosition p{position.row, position.line};
  // Read before the rows are: a scan that moves on during the layout only lays out once more.
  builtScanGoal_ = ScanGoal(database_.Get());
  IRequestExpBtnAssigner2* buttons = NewButtonSet();
  const HRESULT hr = fromTop ? page->LayoutFromTop(p, size.x, size.y, viewDb_.Get(), database_.Get(), builder_.Get(), buttons)
                             : page->LayoutFromBottom(p, size.x, size.y, viewDb_.Get(), database_.Get(), builder_.Get(), buttons);
  if (FAILED(hr)) return -1;
  UsbDB::ViewPosition first{}, last{};
  ULONG full = 0;
  BOOL cut = FALSE;
  page->GetLayout(&first, &last, &full, &cut);
  out->top = RowPosition{first.row, first.line};
  out->bottom = RowPosition{last.row, last.line};
  out->fullLines = full;
  out->cut = cut != FALSE;
  out->extraLines = page->GetExtraLineCount();
  builtPage_ = page;
  return hr == S_FALSE ? 1 : 0;
}

void CPelmorView::CommitPage() {
  page_ = builtPage_;
  builtPage_.Reset();
  pageScanGoal_ = builtScanGoal_;
  CommitButtonSet(false);
  if (window_) window_->Canvas()->Refresh();
}

void CPelmorView::DropPage() {
  page_.Reset();
  builtPage_.Reset();
  pageScanGoal_ = 0;
  CommitButtonSet(true);
  if (window_) window_->Canvas()->Refresh();
}

void CPelmorView::ApplyScrollValues(const ScrollValues& v) {
  if (!window_ || !window_->Bar()) return;
  SCROLLINFO info;
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
  info.nMin = 0;
  info.nMax = v.max;
  info.nPage = static_cast<UINT>(v.page);
  info.nPos = v.pos;
  window_->Bar()->m_internalSB.SetScrollInfo(info, true);
  window_->Bar()->Reposition();
}

void CPelmorView::InvalidateRows(std::uint32_t first, std::uint32_t last) {
  if (!page_ || !window_) return;
  ComPtr<IEnumItemImage> rows;
  if (FAILED(page_->EnumRows(&rows))) return;
  const int width = window_->Canvas()->GetClientSize().x;
  for (;;) {
    ComPtr<IItemImage> image;
    if (rows->Next(1, &image, nullptr) != S_OK) break;
    ComPtr<UsbDB::IUsbViewItem> item;
    UsbDB::ViewRowRecord r{};
    if (FAILED(image->QueryContent(UsbDB::IUsbViewItem::iid, item.PutVoid())) || !item ||
        FAILED(item->GetRecord(&r)))
      continue;
    if (r.rowIndex < first || r.rowIndex > last) continue;
    const ImageRect rect = RectOf(image.Get());
    window_->Canvas()->RefreshRect(wxRect(0, rect.top, width, rect.bottom - rect.top + 2));
  }
}

void CPelmorView::PageChanged() { UpdateSideBar(); }
