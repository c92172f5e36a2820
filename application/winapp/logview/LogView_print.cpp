// Printing and print preview: the rows drawn by a print image builder made for the printer's
// device context, a header (fixed text and the document's title) and a centred page number,
// boxed request details after control transfers, all rows or the selection.
#include <dlfcn.h>
#include <wx/app.h>
#include <wx/dcgraph.h>
#include <wx/docview.h>
#include <wx/graphics.h>
#include <wx/frame.h>
#include <wx/print.h>
#include <wx/cmndata.h>
#include <wx/paper.h>
#include <wx/printdlg.h>
#include <wx/utils.h>

#include <algorithm>
#include <type_traits>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/ui/ExportDialogs.h"
#include "application/winapp/foundation/ui/FloatBars.h"
#include "application/winapp/logview/LogViewTransfer.h"
#include "application/winapp/logview/export/PrintLayout.h"
#include "application/winapp/render/DcPainter.h"
#include "application/winapp/render/ImageBuilder.h"
#include "application/winapp/usbdb/database/ControlTransfer.h"
#include "application/winapp/usbdb/transactions/UsbSetupContentsTree.h"
#include "platform/com/bstr.h"
#include "platform/ui/resources.h"
#include "platform/win/report.h"

using namespace UsbDB;

namespace {

// Pages are laid out in points, whatever the context drawn on: the preview, the printer and a
// PDF file then break their pages at the same rows.
constexpr int kPointsPerInch = 72;
// Device units between the header/footer lines and the rows, at 600 dots per inch.
constexpr int kMargin = 100;
// The paper's margins on every side (millimetres): nothing is drawn outside them.
constexpr double kPageMarginMm = 10.0;
constexpr ULONG kNoTimeLimit = 0xFFFFFFFFu;

// A context in points that only measures: a graphics context over a cairo recording surface.
// Its font metrics are those of a printed page (unhinted), whatever the printout is drawn on.
class MeasuringContext {
 public:
  MeasuringContext() {
    using CreateSurface = void* (*)(int, const void*);
    using Create = void* (*)(void*);
    auto surfaceCreate = reinterpret_cast<CreateSurface>(::dlsym(RTLD_DEFAULT, "cairo_recording_surface_create"));
    auto create = reinterpret_cast<Create>(::dlsym(RTLD_DEFAULT, "cairo_create"));
    destroy_ = reinterpret_cast<void (*)(void*)>(::dlsym(RTLD_DEFAULT, "cairo_destroy"));
    surfaceDestroy_ = reinterpret_cast<void (*)(void*)>(::dlsym(RTLD_DEFAULT, "cairo_surface_destroy"));
    wxGraphicsRenderer* renderer = wxGraphicsRenderer::GetCairoRenderer();
    if (!surfaceCreate || !create || !destroy_ || !surfaceDestroy_ || !renderer) return;
    constexpr int kContentColorAlpha = 0x3000;
    surface_ = surfaceCreate(kContentColorAlpha, nullptr);
    if (!surface_) return;
    cairo_ = create(surface_);
    if (!cairo_) return;
    if (wxGraphicsContext* gc = renderer->CreateContextFromNativeContext(cairo_)) dc_ = std::make_unique<wxGCDC>(gc);
  }
  ~MeasuringContext() {
    dc_.reset();
    if (cairo_) destroy_(cairo_);
    if (surface_) surfaceDestroy_(surface_);
  }
  MeasuringContext(const MeasuringContext&) = delete;
  MeasuringContext& operator=(const MeasuringContext&) = delete;
  wxDC* Dc() const { return dc_.get(); }

 private:
  void* surface_ = nullptr;
  void* cairo_ = nullptr;
  void (*destroy_)(void*) = nullptr;
  void (*surfaceDestroy_)(void*) = nullptr;
  std::unique_ptr<wxGCDC> dc_;
};

// The paper in whole points. The preview and the printer hand a printout the same paper in pixels
// rounded their own ways (A4 comes 841 points high to the one, 842 to the other): a size within
// a point and a half of a known paper, either way round, is that paper's, so that both lay out
// the same pages.
wxSize PaperInPoints(double w, double h) {
  constexpr double kTolerance = 1.5;
  const std::size_t papers = wxThePrintPaperDatabase ? wxThePrintPaperDatabase->GetCount() : 0;
  for (std::size_t i = 0; i < papers; ++i) {
    const wxPrintPaperType* type = wxThePrintPaperDatabase->Item(i);
    if (!type) continue;
    // Tenths of a millimetre.
    double pw = type->GetSize().x * kPointsPerInch / 254.0, ph = type->GetSize().y * kPointsPerInch / 254.0;
    if (w > h) std::swap(pw, ph);
    if (std::abs(w - pw) <= kTolerance && std::abs(h - ph) <= kTolerance) {
      w = pw;
      h = ph;
      break;
    }
  }
  return wxSize(static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h)));
}

}  // namespace

class LogPrintout final : public wxPrintout, public logexport::PrintSource {
 public:
  LogPrintout(CPelmorView* view, int detailStyle, bool selection)
      : wxPrintout(wxString::FromUTF8(view->GetDocument() ? view->GetDocument()->GetUserReadableName().utf8_string() : "")),
        view_(view), detailStyle_(detailStyle), selection_(selection) {}

  void OnPreparePrinting() override;
  void GetPageInfo(int* minPage, int* maxPage, int* from, int* to) override {
    *minPage = 1;
    *maxPage = std::max(pages_, 1);
    *from = 1;
    *to = *maxPage;
  }
  bool HasPage(int page) override { return ready_ && page >= 1 && page <= pages_; }
  // The page's size in the units of a context that does not know its own.
  void SetPageSize(const wxSize& size) { pageSize_ = size; }
  bool OnPrintPage(int page) override;
  bool PrintPage(int page);
  int Pages() const { return pages_; }

  // PrintSource
  std::uint32_t RowLimit() override {
    ULONG count = view_->viewDb_ ? view_->viewDb_->GetRowCount() : 0;
    if (selection_) {
      const auto& ranges = view_->pager_.Selection().Ranges();
      std::uint32_t last = 0;
      for (const RowRange& r : ranges)
        if (r.end.IsFinite()) last = std::max(last, r.end.value + 1);
      count = std::min<ULONG>(count, last);
    }
    return count;
  }
  bool IsPrinted(std::uint32_t row) override { return !selection_ || view_->pager_.Selection().Contains(row); }
  bool HasDetail(std::uint32_t row) override;
  bool Build(const logexport::PagePosition& at, logexport::PrintElement* out) override;
  void Draw(const logexport::PagePosition& at, int first, int count, int y, int clipBottom) override;

 private:
  bool Prepare();
  // The context drawn on: the printer's, or while a printer context of the toolkit is in use, a
  // graphics context over it in points (its texts then take the sizes the screen and PDF have).
  wxDC* Dc() { return points_ ? points_ : GetDC(); }
  class PointsContext;
  wxDC* points_ = nullptr;
  bool BuildDetail(std::uint32_t row, ComPtr<IItemImage>* out);
  // The font of the header and the page number, and its line height.
  void MakePrintFont();
  // A line of the header or the page number, measured like the rows.
  void DrawLabel(wxDC& dc, const std::string& text, int top, unsigned align);
  // The paper in points, from the page's pixels and the printer's resolution that the framework
  // gives the printout (the same for preview and print).
  wxSize PaperPoints();

  CPelmorView* view_;
  int detailStyle_;
  bool selection_;
  bool ready_ = false;
  int pages_ = 0;
  std::unique_ptr<MeasuringContext> measure_;
  wxSize paper_;  // in points
  logexport::PageStarts starts_;
  ComPtr<IItemImageBuilder> builder_;
  ComPtr<IFontSet> fonts_;
  // The texts laid out on the measuring context, kept from page to page.
  DcPaintCache paintCache_;
  wxFont printFont_;
  int lineHeight_ = 0;
  wxRect page_;
  wxRect rows_;
  int x0_ = 0;
  int detailX_ = 0;
  double fit_ = 1.0;  // the drawing's scale that fits a whole row on the paper
  ComPtr<IItemImage> image_;  // the element last built
  logexport::PagePosition imageAt_;
  bool haveImage_ = false;
  wxSize pageSize_;
};

// Over a printer context of the toolkit (cairo in device units): the same surface in points.
class LogPrintout::PointsContext {
 public:
  explicit PointsContext(LogPrintout& printout) : printout_(printout) {
    wxDC* dc = printout.GetDC();
    if (!dc || dc->GetGraphicsContext()) return;
    using Fn = void (*)(void*);
    using ScaleFn = void (*)(void*, double, double);
    save_ = reinterpret_cast<Fn>(::dlsym(RTLD_DEFAULT, "cairo_save"));
    restore_ = reinterpret_cast<Fn>(::dlsym(RTLD_DEFAULT, "cairo_restore"));
    auto scale = reinterpret_cast<ScaleFn>(::dlsym(RTLD_DEFAULT, "cairo_scale"));
    cairo_ = dc->GetHandle();
    wxGraphicsRenderer* renderer = wxGraphicsRenderer::GetCairoRenderer();
    const wxSize ppi = dc->GetPPI();
    if (!cairo_ || !save_ || !restore_ || !scale || !renderer || ppi.x <= 0 || ppi.y <= 0) return;
    save_(cairo_);
    scale(cairo_, ppi.x / 72.0, ppi.y / 72.0);
    wxGraphicsContext* gc = renderer->CreateContextFromNativeContext(cairo_);
    if (!gc) {
      restore_(cairo_);
      cairo_ = nullptr;
      return;
    }
    int w = 0, h = 0;
    dc->GetSize(&w, &h);
    dc_ = std::make_unique<wxGCDC>(gc);
    printout.SetPageSize(wxSize(w * 72 / ppi.x, h * 72 / ppi.y));
    printout.points_ = dc_.get();
  }
  ~PointsContext() {
    if (!dc_) return;
    printout_.points_ = nullptr;
    dc_.reset();
    restore_(cairo_);
  }

 private:
  LogPrintout& printout_;
  void* cairo_ = nullptr;
  void (*save_)(void*) = nullptr;
  void (*restore_)(void*) = nullptr;
  std::unique_ptr<wxGCDC> dc_;
};

void LogPrintout::OnPreparePrinting() {
  starts_.Clear();
  PointsContext points(*this);
  ready_ = Prepare();
  if (ready_) pages_ = starts_.CountPages(*this, rows_.GetTop(), rows_.GetBottom());
}

bool LogPrintout::OnPrintPage(int page) {
  PointsContext points(*this);
  // The page in points is drawn onto the whole paper of the context, shrunk by the fit the
  // layout was made for; the context's own scale stays.
  wxDC* dc = Dc();
  double sx = 1.0, sy = 1.0;
  if (dc) {
    wxSize target = pageSize_;
    if (target.x <= 0 || target.y <= 0) dc->GetSize(&target.x, &target.y);
    double toPaper = 1.0;
    if (paper_.x > 0 && paper_.y > 0 && target.x > 0 && target.y > 0)
      toPaper = std::min(static_cast<double>(target.x) / paper_.x, static_cast<double>(target.y) / paper_.y);
    dc->GetUserScale(&sx, &sy);
    dc->SetUserScale(sx * toPaper * fit_, sy * toPaper * fit_);
  }
  const bool ok = PrintPage(page);
  if (dc) dc->SetUserScale(sx, sy);
  return ok;
}

wxSize LogPrintout::PaperPoints() {
  double w = 0, h = 0;
  int pixelsW = 0, pixelsH = 0, ppiX = 0, ppiY = 0;
  GetPageSizePixels(&pixelsW, &pixelsH);
  GetPPIPrinter(&ppiX, &ppiY);
  if (pixelsW > 0 && pixelsH > 0 && ppiX > 0 && ppiY > 0) {
    w = static_cast<double>(pixelsW) * kPointsPerInch / ppiX;
    h = static_cast<double>(pixelsH) * kPointsPerInch / ppiY;
  } else {
    int mmW = 0, mmH = 0;
    GetPageSizeMM(&mmW, &mmH);
    w = mmW * kPointsPerInch / 25.4;
    h = mmH * kPointsPerInch / 25.4;
  }
  return PaperInPoints(w, h);
}

bool LogPrintout::Prepare() {
  if (!Dc() || !view_->viewDb_ || !view_->database_) return false;
  // Everything the layout depends on is measured in points on a context of its own, never on
  // the one drawn on (the preview's bitmap has the screen's resolution and its zoom).
  measure_ = std::make_unique<MeasuringContext>();
  wxDC* dc = measure_->Dc();
  paper_ = PaperPoints();
  if (!dc || paper_.x <= 0 || paper_.y <= 0) return false;
  RegisterImageBuilderClasses();
  if (FAILED(CreateComponentInstance(CLSID_ImageBuilderForPrint, nullptr, 1, IItemImageBuilder::iid,
                                     builder_.PutVoid())) ||
      !builder_) {
    PELMOR_REPORT_INTERNAL_ERROR();
    return false;
  }
  ComPtr<IDataByteFormatter> formatter;
  if (CreateDataByteFormatterAscii(&formatter)) builder_->SetDataFormatter(formatter.Get());
  builder_->SetTimeOrigin(static_cast<ULONG>(view_->timeOrigin_), static_cast<ULONG>(view_->timeOrigin_ >> 32));
  // Metrics come from the printer's context.
  ViewDisplaySettings& settings = view_->settings_;
  if (!settings.CreateFontSet(*dc, true) || !settings.font.printer) return false;
  fonts_ = settings.font.printer;
  paintCache_.Clear();
  builder_->Setup(view_->database_.Get(), fonts_.Get(), kPointsPerInch, settings.colors.data(), kColorItems);
  wxSize printerCell, screenCell;
  fonts_->GetFont(0, nullptr, &printerCell);
  if (!settings.font.screen || FAILED(settings.font.screen->GetFont(0, nullptr, &screenCell)) || screenCell.x <= 0)
    screenCell = printerCell;
  std::array<int, kColumnCount> widths{};
  detailX_ = 0;
  for (int i = 0; i < kColumnCount; ++i) {
    widths[static_cast<std::size_t>(i)] =
        static_cast<int>(static_cast<unsigned>(view_->widths_[static_cast<std::size_t>(i)]) *
                         static_cast<unsigned>(std::max(printerCell.x, 1)) / static_cast<unsigned>(std::max(screenCell.x, 1)));
    if (i < 4) detailX_ += widths[static_cast<std::size_t>(i)];
  }
  builder_->SetColumns(widths.data(), kColumnCount);
  // The rows' indent in the printer font's width; the right end keeps as much.
  x0_ = 4 * printerCell.x;
  const int w = paper_.x, h = paper_.y;
  const int marginX = static_cast<int>(std::ceil(kPageMarginMm * kPointsPerInch / 25.4));
  const int marginY = marginX;
  const int printableW = w - 2 * marginX, printableH = h - 2 * marginY;
  if (printableW <= 0 || printableH <= 0) return false;
  // A row wider than the printable width is drawn smaller: the page is laid out in units of the
  // scaled drawing, so that the whole row, every column, fits between the margins.
  long rowWidth = 2L * x0_;
  for (int width : widths) rowWidth += std::max(width, 0);
  fit_ = rowWidth > printableW ? static_cast<double>(printableW) / static_cast<double>(rowWidth) : 1.0;
  // The header, the page number and the space that parts them from the rows keep their sizes
  // on the paper, whatever the rows' scale.
  MakePrintFont();
  const int margin = std::max(1, static_cast<int>(std::lround(kMargin * kPointsPerInch / 600.0 / fit_)));
  page_ = wxRect(static_cast<int>(std::ceil(marginX / fit_)), static_cast<int>(std::ceil(marginY / fit_)),
                 static_cast<int>(printableW / fit_) - 1, static_cast<int>(printableH / fit_) - 1);
  rows_ = wxRect(page_.x, page_.y + margin, page_.width, 1);
  rows_.SetBottom(page_.GetBottom() - margin);
  return rows_.GetBottom() > rows_.GetTop();
}

bool LogPrintout::HasDetail(std::uint32_t row) {
  if (detailStyle_ == 2) return false;
  ComPtr<IUsbViewItem> item;
  ViewRowRecord r{};
  if (FAILED(view_->viewDb_->GetItem(row, &item, FALSE)) || !item || FAILED(item->GetRecord(&r))) {
    PELMOR_REPORT_INTERNAL_ERROR();
    return false;
  }
  if (r.kind != kViewRowTransaction) return false;
  // Style 1: the rows whose request-detail window is open in this view.
  if (detailStyle_ == 1 && !(view_->details_ && view_->details_->FindWindow(r.itemNumber))) return false;
  return BuildSetupContentsTree(view_->database_.Get(), r.first, kNoTimeLimit, nullptr) > 0;
}

bool LogPrintout::BuildDetail(std::uint32_t row, ComPtr<IItemImage>* out) {
  wxDC* dc = measure_ ? measure_->Dc() : nullptr;
  ComPtr<IUsbViewItem> item;
  ViewRowRecord r{};
  ComPtr<IUsbSetupContentsTree> tree;
  ComPtr<IUsbFlatSetupContentsTree> flat;
  if (FAILED(view_->viewDb_->GetItem(row, &item, FALSE)) || !item || FAILED(item->GetRecord(&r)) ||
      r.kind != kViewRowTransaction || BuildSetupContentsTree(view_->database_.Get(), r.first, kNoTimeLimit, &tree) < 1 ||
      !tree || FAILED(tree->GetFlat(&flat)) || !flat) {
    PELMOR_REPORT_INTERNAL_ERROR();
    return false;
  }
  ComPtr<IItemImage> image;
  if (!CreateItemImageFor(kImageSetupContentsBox, flat.Get(), &image)) return false;
  const wxFont* fixed = nullptr;
  wxSize cell(8, 16);
  fonts_->GetFont(2, &fixed, &cell);
  const ULONG lines = flat->GetCount();
  int nameWidth = 100, valueWidth = 100, textHeight = cell.y;
  if (dc) {
    // Measured as the box draws its texts.
    DcPainter painter(*dc, &paintCache_, dc);
    painter.SelectFont(kFontFixed, fixed, cell);
    textHeight = std::max(textHeight, painter.TextExtent("TBOqpgj805").y);
    for (ULONG i = 0; i < lines; ++i) {
      LONG depth = 0;
      pelmor::Bstr name, value;
      if (flat->GetEntry(i, &depth, &name, &value) != S_OK) continue;
      const std::string left = std::string(static_cast<std::size_t>(std::clamp<LONG>(depth, 0, 64)), ' ') +
                               pelmor::BstrToUtf8(name.Get());
      nameWidth = std::max(nameWidth, painter.TextExtent(left).x);
      valueWidth = std::max(valueWidth, painter.TextExtent(pelmor::BstrToUtf8(value.Get())).x);
    }
  }
  // A border line above the first text line and one below the last, with a quarter line between
  // the last text and the border: every line keeps its whole text and the space under it, and
  // the border never touches the text or the row after the box.
  const int below = std::max(textHeight - cell.y, 0) + std::max(cell.y / 4, 1);
  ImageRect box{0, 0, nameWidth + valueWidth + 4 * cell.x,
                (cell.y + 1) * static_cast<int>(std::max<ULONG>(lines, 1)) + below};
  if (dc) {
    box.left += page_.x + detailX_;
    box.right += page_.x + detailX_;
    // Within the rows' indent: pushed left as far as the left one, then cut at the right one.
    const int limit = page_.GetRight() - x0_;
    if (box.right > limit) {
      const int back = std::max(0, std::min(box.right - limit, box.left - (page_.x + x0_)));
      box.left -= back;
      box.right -= back;
      box.right = std::min(box.right, limit);
    }
  }
  image->SetRect(&box);
  for (ULONG i = 0; i < std::max<ULONG>(lines, 1); ++i) image->AddBreak(static_cast<int>(i) * (cell.y + 1));
  *out = image;
  return true;
}

bool LogPrintout::Build(const logexport::PagePosition& at, logexport::PrintElement* out) {
  haveImage_ = false;
  ComPtr<IItemImage> image;
  if (at.detail) {
    if (!BuildDetail(at.row, std::addressof(image))) return false;
  } else {
    ComPtr<IUsbViewItem> item;
    if (FAILED(view_->viewDb_->GetItem(at.row, &item, TRUE)) || !item ||
        FAILED(builder_->BuildItemImage(item.Get(), nullptr, &image)) || !image)
      return false;
    image->Offset(page_.x + x0_, 0);
  }
  const int count = image->GetBreakCount();
  out->breaks.clear();
  for (int k = 0; k <= count; ++k) {
    int b = 0;
    image->GetBreak(k, &b);
    out->breaks.push_back(b);
  }
  if (count == 0) {
    // An image without breaks is one line.
    out->breaks = {0, out->breaks.back()};
  }
  image_ = image;
  imageAt_ = at;
  haveImage_ = true;
  return true;
}

void LogPrintout::Draw(const logexport::PagePosition& at, int first, int, int y, int clipBottom) {
  wxDC* dc = Dc();
  if (!dc || !haveImage_ || !(imageAt_ == at)) return;
  int shift = 0;
  image_->GetBreak(first, &shift);
  image_->Offset(0, y - shift);
  // The painter's clips and states end with this element.
  wxGraphicsContext* gc = dc->GetGraphicsContext();
  if (gc) gc->PushState();
  // Nothing crosses the margins.
  dc->SetClippingRegion(wxRect(wxPoint(page_.x + x0_, y), wxPoint(page_.GetRight() - x0_, clipBottom)));
  {
    DcPainter painter(*dc, &paintCache_, measure_->Dc());
    if (FAILED(DrawImageTree(builder_.Get(), &painter, image_.Get()))) PELMOR_REPORT_INTERNAL_ERROR();
  }
  dc->DestroyClippingRegion();
  if (gc) gc->PopState();
  image_->Offset(0, shift - y);
}

namespace {
// The resolution at which the contexts drawn on (cairo, through pango) turn a font's points into
// their own units; pango's default when it cannot be asked.
double TextResolution() {
  using DefaultMap = void* (*)();
  using Resolution = double (*)(void*);
  auto defaultMap = reinterpret_cast<DefaultMap>(::dlsym(RTLD_DEFAULT, "pango_cairo_font_map_get_default"));
  auto resolution = reinterpret_cast<Resolution>(::dlsym(RTLD_DEFAULT, "pango_cairo_font_map_get_resolution"));
  void* map = defaultMap ? defaultMap() : nullptr;
  const double dpi = map && resolution ? resolution(map) : 0.0;
  return dpi > 0.0 ? dpi : 96.0;
}
}  // namespace

void LogPrintout::MakePrintFont() {
  // A character height (the font's em) of 8 points on the paper, in the units of the page laid
  // out at the rows' scale. The contexts' units are points; a font's size reaches them through
  // the text resolution.
  const double points = 8.0 / fit_ * kPointsPerInch / TextResolution();
  printFont_ = wxFont(wxFontInfo(points).Family(wxFONTFAMILY_TELETYPE).FaceName(
      wxString::FromUTF8(view_->settings_.font.Facename)));
  if (!printFont_.IsOk()) printFont_ = wxFont(wxFontInfo(points).Family(wxFONTFAMILY_TELETYPE));
  wxDC* measure = measure_->Dc();
  measure->SetFont(printFont_);
  lineHeight_ = measure->GetTextExtent("TBOqpgj805").y;
}

void LogPrintout::DrawLabel(wxDC& dc, const std::string& text, int top, unsigned align) {
  // Black on the paper, whatever the rows left the context with; cut at the margins.
  DcPainter painter(dc, &paintCache_, measure_->Dc());
  painter.SelectFont(0, &printFont_, wxSize());
  painter.SetTextColor(0);
  painter.SetTransparent(true);
  painter.DrawText(text, ImageRect{page_.x, top, page_.GetRight() + 1, top + lineHeight_}, align);
}

wxPageSetupDialogData& PrintPageSetup() {
  // File > Print Setup is the document manager's command (it answers before any frame): its
  // data is the page setup.
  if (wxDocManager* docs = wxDocManager::GetDocumentManager()) return docs->GetPageSetupDialogData();
  static wxPageSetupDialogData data;
  return data;
}

namespace {
// The paper of the page setup in tenths of a millimetre, turned for its orientation; A4 while
// none was chosen.
wxSize SetupPaperTenthsMm() {
  const wxPrintData& print = PrintPageSetup().GetPrintData();
  wxSize size(2100, 2970);
  if (print.GetPaperId() != wxPAPER_NONE && wxThePrintPaperDatabase) {
    if (const wxPrintPaperType* type = wxThePrintPaperDatabase->FindPaperType(print.GetPaperId()))
      size = type->GetSize();
  } else if (print.GetPaperSize().x > 0 && print.GetPaperSize().y > 0) {
    size = print.GetPaperSize() * 10;
  }
  if (print.GetOrientation() == wxLANDSCAPE) size = wxSize(size.y, size.x);
  return size;
}
}  // namespace

// Runs a printout into a PDF file drawn by cairo, on the paper of the page setup; the number of
// pages.
int PrintPdf(LogPrintout& printout, const std::string& path) {
  struct Cairo {
    void* (*surfaceCreate)(const char*, double, double);
    void* (*create)(void*);
    void (*showPage)(void*);
    void (*destroy)(void*);
    void (*finish)(void*);
    int (*status)(void*);
    void (*surfaceDestroy)(void*);
  } c{};
  auto load = [](auto* fn, const char* name) {
    *fn = reinterpret_cast<std::remove_pointer_t<decltype(fn)>>(::dlsym(RTLD_DEFAULT, name));
    return *fn != nullptr;
  };
  // cairo is in the process with the toolkit.
  if (!load(&c.surfaceCreate, "cairo_pdf_surface_create") || !load(&c.create, "cairo_create") ||
      !load(&c.showPage, "cairo_show_page") || !load(&c.destroy, "cairo_destroy") ||
      !load(&c.finish, "cairo_surface_finish") || !load(&c.status, "cairo_surface_status") ||
      !load(&c.surfaceDestroy, "cairo_surface_destroy"))
    return 0;
  const wxSize paper = SetupPaperTenthsMm();
  // Whole points (A4 is 595 x 842).
  const int width = static_cast<int>(std::lround(paper.x * 72.0 / 254.0));
  const int height = static_cast<int>(std::lround(paper.y * 72.0 / 254.0));
  void* surface = c.surfaceCreate(path.c_str(), width, height);
  if (!surface) return 0;
  void* cr = c.create(surface);
  int printed = 0;
  {
    wxGraphicsRenderer* renderer = wxGraphicsRenderer::GetCairoRenderer();
    wxGraphicsContext* gc = renderer ? renderer->CreateContextFromNativeContext(cr) : nullptr;
    if (gc) {
      wxGCDC dc(gc);
      printout.SetDC(&dc);
      printout.SetPageSize(wxSize(width, height));
      printout.SetPPIPrinter(kPointsPerInch, kPointsPerInch);
      printout.SetPageSizePixels(width, height);
      printout.SetPageSizeMM((paper.x + 5) / 10, (paper.y + 5) / 10);
      printout.OnPreparePrinting();
      int minPage = 0, maxPage = 0, from = 0, to = 0;
      printout.GetPageInfo(&minPage, &maxPage, &from, &to);
      printout.OnBeginPrinting();
      for (int page = from; page <= to && printout.HasPage(page); ++page) {
        if (!printout.OnPrintPage(page)) break;
        gc->Flush();
        c.showPage(cr);
        ++printed;
      }
      printout.OnEndPrinting();
      printout.SetDC(nullptr);
    }
  }
  c.destroy(cr);
  c.finish(surface);
  const bool ok = c.status(surface) == 0;
  c.surfaceDestroy(surface);
  return ok ? printed : 0;
}

bool LogPrintout::PrintPage(int page) {
  wxDC* dc = Dc();
  if (!dc || !ready_) return false;
  logexport::PagePosition start;
  const bool exists = starts_.StartOf(*this, rows_.GetTop(), rows_.GetBottom(), page, &start);
  CPelmorDoc* doc = view_->Doc();
  const std::string title = doc ? doc->GetUserReadableName().utf8_string() : std::string();
  DrawLabel(*dc, pelmor::ui::LoadResourceString(kIdsPrintHeader) + title, page_.y, kTextLeft);
  if (exists) {
    logexport::PagePosition next;
    const bool ended = logexport::LayoutPage(*this, rows_.GetTop(), rows_.GetBottom(), start, &next, true);
    starts_.Printed(page, ended, next);
  }
  DrawLabel(*dc, "-- P." + std::to_string(page) + " --", page_.GetBottom() - lineHeight_ + 1, kTextCenter);
  return true;
}

int CPelmorView::PrintRows(bool preview, const std::string& toPdf) {
  if (!viewDb_ || viewDb_->GetRowCount() == 0 || !transfer_) return 0;
  bool selection = false;
  int style = transfer_->printDetailStyle;
  if (toPdf.empty() && !preview) {
    CPrintDialog2 options(window_, &style, !pager_.Selection().Empty());
    if (options.ShowModal() != wxID_OK) return 0;
    preview = options.SecondButton();
    selection = options.PrintSelection();
    transfer_->printDetailStyle = style;
  }
  // Rows print as they decode once the scan for devices has gone through the log, also while the
  // view's job has not scanned that far (a large log just opened).
  {
    wxBusyCursor wait;
    ScanDevicesThroughEnd(database_.Get());
  }
  if (!toPdf.empty()) {
    LogPrintout printout(this, style, selection);
    return PrintPdf(printout, toPdf);
  }
  wxWindow* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
  // The paper and orientation of the page setup, if one was chosen.
  wxPrintDialogData data(PrintPageSetup().GetPrintData());
  if (preview) {
    auto* printPreview = new wxPrintPreview(new LogPrintout(this, style, selection),
                                            new LogPrintout(this, style, selection), &data);
    if (!printPreview->IsOk()) {
      delete printPreview;
      return 0;
    }
    auto* frame = new wxPreviewFrame(printPreview, top, wxString::FromUTF8(GetDocument()->GetUserReadableName().utf8_string()));
    frame->Initialize();
    // The pages take the place of the main window (at least as large as the preview's tools),
    // inside the work area: a place left to the window manager may put its close buttons off
    // the screen.
    wxWindow* over = top ? top : window_;
    wxRect place = over->GetScreenRect();
    place.SetSize(wxSize(std::max(place.width, frame->GetMinSize().x), std::max(place.height, frame->GetMinSize().y)));
    frame->SetSize(KeepInside(place, WorkAreaOf(over)));
    frame->Show();
    // Made the active window: the keys (Escape closes it) go to the pages, not to the main
    // window it disables. Asked again once the frame is on the screen: a window manager may let
    // the main window keep the activation when the frame is mapped.
    frame->Raise();
    frame->CallAfter([frame] {
      if (!frame->IsActive()) frame->Raise();
    });
    return printPreview->GetMaxPage();
  }
  wxPrinter printer(&data);
  LogPrintout printout(this, style, selection);
  if (!printer.Print(top ? top : window_, &printout, toPdf.empty())) return 0;
  return printout.Pages();
}
