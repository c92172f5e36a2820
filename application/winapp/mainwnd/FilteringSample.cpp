#include "application/winapp/mainwnd/FilteringSample.h"

#include <unistd.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>

#include <chrono>
#include <string>

#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/streams/StorageUtil.h"
#include "application/winapp/mainwnd/SampleCapture.h"
#include "application/winapp/render/FontSet.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/usbdb/transactions/DataBytes.h"
#include "platform/com/bstr.h"

namespace {

// Enough rows for a preview window; the rest of the log is not needed.
constexpr ULONG kPreviewRows = 200;
constexpr int kBuildBudgetMs = 400;
constexpr unsigned kSampleIndexWaitMs = 1000;

// A log that holds nothing to show yet (the empty log of a new capture).
bool IsEmptyLog(UsbDB::IUsbDataBase* database) {
  ULONG items = 0;
  return !database || FAILED(database->GetItemCount(&items)) || items == 0;
}

}  // namespace

CFilteringSample::CFilteringSample(wxWindow* parent, wxWindowID id, UsbDB::IUsbDataBase* database,
                                   const std::array<int, 8>& widths, SettingsSource settings)
    : wxWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE),
      database_(database),
      widths_(widths),
      source_(std::move(settings)) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) { OnPaint(); });
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    if (mapping_) LayOutRows();
    Refresh();
    e.Skip();
  });
  ready_ = Setup() && Rebuild(true);
}

CFilteringSample::~CFilteringSample() {
  mapping_.Reset();
  if (view_) view_->Close();
  view_.Reset();
  viewStorage_.Reset();
  builder_.Reset();
  if (ownDatabase_ && database_) database_->Close();
  database_.Reset();
  sampleStorage_.Reset();
  storage_.Reset();
  if (!path_.empty()) ::unlink(path_.c_str());
}

bool CFilteringSample::Setup() {
  // MakeTempFileName creates the file itself (exclusively, owner only); the compound file
  // replaces its empty content.
  if (!MakeTempFileName(&path_, "smpl")) return false;
  const std::u16string name = pelmor::Utf8ToUtf16(path_);
  if (FAILED(CreateStorageFile(name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &storage_)))
    return false;
  // A log with nothing to show is previewed with the sample capture, kept in the same file.
  if (IsEmptyLog(database_.Get())) {
    database_.Reset();
    if (FAILED(storage_->CreateStorage(u"UsbDatabase", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                       &sampleStorage_)) ||
        !OpenSampleDatabase(sampleStorage_.Get(), kSampleIndexWaitMs, &database_))
      return false;
    ownDatabase_ = true;
  }
  RegisterImageBuilderClasses();
  if (FAILED(CreateComponentInstance(CLSID_ImageBuilderForDisplay, nullptr, 1, IItemImageBuilder::iid, builder_.PutVoid())) ||
      !builder_)
    return false;
  if (UsbDB::CreateDataByteFormatterAscii(&formatter_)) builder_->SetDataFormatter(formatter_.Get());
  builder_->SetColumns(widths_.data(), static_cast<int>(widths_.size()));
  return true;
}

bool CFilteringSample::Rebuild(bool refilter) {
  if (!builder_ || !storage_) return false;
  if (source_) source_(&settings_);
  {
    wxClientDC dc(this);
    if (settings_.CreateFontSet(dc, false)) {
      cache_.Clear();
      builder_->Setup(database_.Get(), settings_.font.screen.Get(), dc.GetPPI().x > 0 ? dc.GetPPI().x : 96,
                      settings_.colors.data(), kColorItems);
      builder_->SetColumns(widths_.data(), static_cast<int>(widths_.size()));
    }
  }
  if (refilter) {
    using namespace UsbDB;
    ComPtr<IUsbViewDatabase> view;
    if (!CreateUsbViewDatabase(&view)) return false;
    const std::u16string name = pelmor::Utf8ToUtf16("ViewDatabase" + std::to_string(counter_++));
    ComPtr<IStorage> sub;
    if (FAILED(storage_->CreateStorage(name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &sub)))
      return false;
    if (FAILED(view->Open(database_.Get(), sub.Get(), nullptr))) return false;
    const ViewFilterSettings& f = settings_.filter;
    const bool hides = f.HideIdleSOF || f.HideInNakTransaction || f.HideOutSetupNakTransaction ||
                       f.HidePingNakTransaction || f.ShowSetupOnly || !f.AddrEndp.AllSelected();
    ComPtr<IUsbItemFilter> filter;
    if (!(hides ? CreateUsbItemFilter(&filter, database_.Get(), f) : CreateUsbItemNoFilter(&filter, database_.Get())))
      return false;
    view->SetItemFilter(filter.Get());
    ComPtr<IUsbViewItemComposer> composer;
    if (FAILED(CreateComponentInstance(::CLSID_UsbViewItemComposer, nullptr, 1, IUsbViewItemComposer::iid,
                                       composer.PutVoid())) ||
        !composer || FAILED(composer->Init(database_.Get(), f.ReduceRepeatingNak != 0)))
      return false;
    view->SetComposer(composer.Get());
    // The first rows are enough: they are built here, within a bounded time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBuildBudgetMs);
    BOOL more = TRUE;
    while (more && view->GetRowCount() < kPreviewRows && std::chrono::steady_clock::now() < until)
      if (FAILED(view->ExtendRows(20, &more))) break;
    mapping_.Reset();
    if (view_) view_->Close();
    view_ = view;
    viewStorage_ = sub;
  }
  LayOutRows();
  Refresh();
  return true;
}

ULONG CFilteringSample::RowsShown() const {
  if (!mapping_) return 0;
  UsbDB::ViewPosition first{}, last{};
  ULONG lines = 0;
  BOOL cut = FALSE;
  if (FAILED(mapping_->GetLayout(&first, &last, &lines, &cut))) return 0;
  return last.row - first.row + 1;
}

void CFilteringSample::LayOutRows() {
  if (!view_ || !builder_ || view_->GetRowCount() == 0) {
    mapping_.Reset();
    return;
  }
  ComPtr<UsbDB::IViewItemMapping> mapping;
  if (!UsbDB::CreateViewItemMapping(&mapping)) return;
  const wxSize size = GetClientSize();
  if (FAILED(mapping->LayoutFromTop(UsbDB::ViewPosition{0, 0}, size.x, std::max(1, size.y), view_.Get(),
                                    database_.Get(), builder_.Get(), nullptr)))
    return;
  mapping_ = mapping;
}

void CFilteringSample::OnPaint() {
  wxAutoBufferedPaintDC dc(this);
  const wxSize size = GetClientSize();
  int x = 0;
  for (int i = 0; i < 7; ++i) x += widths_[i];
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(GetDisplayEdition() == 2 ? ToColour(settings_.colors[kColorSof].background) : *wxWHITE));
  dc.DrawRectangle(0, 0, x, size.y);
  dc.SetBrush(wxBrush(ToColour(settings_.colors[kColorSetupDetail].background)));
  dc.DrawRectangle(x + 1, 0, std::max(0, size.x - x - 1), size.y);
  dc.SetPen(*wxBLACK_PEN);
  dc.DrawLine(x, 0, x, size.y);
  if (!mapping_ || !builder_) return;
  DcPainter painter(dc, &cache_);
  if (IFontSet* fonts = settings_.font.screen.Get()) {
    const wxFont* font = nullptr;
    if (SUCCEEDED(fonts->GetFont(kFontRow, &font, nullptr)) && font) dc.SetFont(*font);
  }
  ComPtr<IEnumItemImage> rows;
  if (FAILED(mapping_->EnumRows(&rows))) return;
  for (;;) {
    ComPtr<IItemImage> row;
    if (rows->Next(1, &row, nullptr) != S_OK) break;
    if (FAILED(DrawImageTree(builder_.Get(), &painter, row.Get()))) break;
  }
}
