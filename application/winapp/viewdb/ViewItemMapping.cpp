/*
 * Lays out the rows of a log view as images on one page image and keeps which lines the page
 * shows. LayoutFromTop fills the page downwards from a given line and LayoutFromBottom upwards;
 * both start with Reset and, once the page is full, end with Normalise, which settles the first
 * and last whole lines. Rectangles have inclusive edges, while line breaks are offsets from the
 * top of their row. CompareLayouts sets this page against an earlier one to find how far the old
 * picture can be moved and what must be redrawn. The remaining methods search, shift or list the
 * images of the current page.
 */
#include "application/winapp/viewdb/ViewItemMapping.h"

#include <algorithm>

#include "platform/win/report.h"

namespace UsbDB {
namespace {

constexpr char kSource[] = "ViewItemMapping.cpp";
constexpr int kPageImageKind = 1;

// The view row an image shows (its content's record); false when it shows none.
bool RecordOf(IItemImage* image, ViewRowRecord* record) {
  ComPtr<IUsbViewItem> item;
  if (FAILED(image->QueryContent(IUsbViewItem::iid, item.PutVoid())) || !item) return false;
  return SUCCEEDED(item->GetRecord(record));
}

// Offset of line i from the top of its row image; 0 if the image supplies none.
int BreakOf(IItemImage* image, int i) {
  int b = 0;
  image->GetBreak(i, &b);
  return b;
}

ImageRect RectOf(IItemImage* image) {
  ImageRect r;
  image->GetRect(&r);
  return r;
}

// The image of one row: the row's view item (with its height) through the builder.
HRESULT MakeRowImage(IUsbViewDatabase* view, IItemImageBuilder* builder, ULONG row, IRequestExpBtnAssigner2* assigner,
                     IItemImage** out) {
  ComPtr<IUsbViewItem> item;
  // TRUE asks for the row's height, which the image and the later shownHeight checks depend on.
  HRESULT hr = view->GetItem(row, &item, TRUE);
  if (FAILED(hr)) return hr;
  return builder->BuildItemImage(item.Get(), assigner, out);
}

// The children of a page image in order.
HRESULT ChildrenOf(IItemImage* page, std::vector<ComPtr<IItemImage>>* children) {
  ComPtr<IEnumItemImage> e;
  const HRESULT hr = page->EnumChildren(&e);
  if (FAILED(hr)) return hr;
  for (;;) {
    ComPtr<IItemImage> child;
    // Any result other than S_OK ends the list, so an error part way leaves the children gathered
    // so far.
    if (e->Next(1, &child, nullptr) != S_OK) break;
    children->push_back(child);
  }
  return S_OK;
}

}  // namespace

bool CreateViewItemMapping(IViewItemMapping** out) { return RCObject2<ViewItemMapping>::Create(out); }

void ViewItemMapping::OnUnknownInterface() { ReportInternalError(kSource, __LINE__); }

HRESULT ViewItemMapping::Reset(ViewPosition position, int width, int height) {
  // Edges are inclusive: a height of 200 gives bottom 199, and Normalise adds the 1 back.
  pageRect_ = ImageRect{0, 0, width - 1, height - 1};
  first_ = last_ = position;
  fullLines_ = extraLines_ = 0;
  cut_ = false;
  // The old page is dropped first. If no new one can be made page_ stays null, which the lookup
  // methods check for.
  page_.Reset();
  if (!CreateEmptyItemImage(&page_)) return E_OUTOFMEMORY;
  page_->SetContent(kPageImageKind, nullptr);
  return S_OK;
}

HRESULT ViewItemMapping::LayoutFromTop(ViewPosition top, int width, int height, IUsbViewDatabase* view,
                                       IUsbDataBase*, IItemImageBuilder* builder, IRequestExpBtnAssigner2* assigner) {
  const ULONG rows = view->GetRowCount();
  // An empty view gives an empty page at position 0, 0 and not an error.
  if (!rows) return Reset(ViewPosition{0, 0}, width, height);
  if (top.row >= rows) return E_INVALIDARG;
  ComPtr<IItemImage> image;
  // This image only serves to check and measure the starting line, so it is built without the
  // assigner; the loop builds the row again with it. The checks come before Reset, so a bad
  // position leaves the earlier layout as it was.
  HRESULT hr = MakeRowImage(view, builder, top.row, nullptr, &image);
  if (FAILED(hr)) return hr;
  if (top.line >= static_cast<ULONG>(image->GetBreakCount())) return E_INVALIDARG;
  int y = -BreakOf(image.Get(), static_cast<int>(top.line));
  hr = Reset(top, width, height);
  if (FAILED(hr)) return hr;

  bool cut = false;
  for (ULONG row = top.row; row < rows && y < height; ++row) {
    image.Reset();
    hr = MakeRowImage(view, builder, row, assigner, &image);
    if (FAILED(hr)) return hr;
    const int n = image->GetBreakCount();
    // The height is read before the image is moved, while its top is still at 0.
    const int h = RectOf(image.Get()).bottom + 1;
    image->Offset(0, y);
    hr = page_->AppendChild(image.Get());
    if (FAILED(hr)) {
      ReportInternalError(kSource, __LINE__);
      return hr;
    }
    ULONG counted = 0;
    for (int i = 0; i < n; ++i) {
      // e is the bottom edge of line i, exclusive: the start of the next line, or the end of the
      // row for the last one.
      const int e = y + (i + 1 < n ? BreakOf(image.Get(), i + 1) : h);
      if (e >= height) {
        cut = e > height;
        break;
      }
      // Lines that end at or above the page's top edge are hidden and do not count.
      if (e > 0) ++counted;
    }
    fullLines_ += counted;
    extraLines_ += static_cast<ULONG>(n > 0 ? n - 1 : 0);
    y += h;
    // Provisional: the row's last line may lie below the page, and Normalise corrects that.
    last_ = ViewPosition{row, static_cast<ULONG>(n > 0 ? n - 1 : 0)};
  }
  // The rows ran out before the page was full. S_FALSE tells the caller so, and no line can be
  // cut.
  if (y < height) {
    cut_ = false;
    return S_FALSE;
  }
  // The loop stops at this line without counting it. With height 48 and three rows of 16, the
  // edges 16 and 32 are counted and 48 is added here.
  if (!cut) ++fullLines_;  // the line that ends exactly at the bottom edge
  hr = Normalise();
  if (FAILED(hr)) return hr;
  cut_ = cut;
  return S_OK;
}

HRESULT ViewItemMapping::LayoutFromBottom(ViewPosition bottom, int width, int height, IUsbViewDatabase* view,
                                          IUsbDataBase*, IItemImageBuilder* builder, IRequestExpBtnAssigner2* assigner) {
  const ULONG rows = view->GetRowCount();
  if (!rows) return Reset(ViewPosition{0, 0}, width, height);
  bool inside = bottom.row < rows;
  // Only the last row is checked against its shown height here; for other rows the line is checked
  // below against the image's breaks.
  if (inside && bottom.row + 1 == rows) {
    ComPtr<IUsbViewItem> item;
    ViewRowRecord record{};
    HRESULT hr = view->GetItem(bottom.row, &item, TRUE);
    if (FAILED(hr)) return hr;
    item->GetRecord(&record);
    inside = bottom.line < record.shownHeight;
  }
  if (!inside) {
    ReportInternalError(kSource, __LINE__);
    return E_INVALIDARG;
  }
  ComPtr<IItemImage> image;
  HRESULT hr = MakeRowImage(view, builder, bottom.row, nullptr, &image);
  if (FAILED(hr)) return hr;
  const int lines = image->GetBreakCount();
  if (bottom.line >= static_cast<ULONG>(lines)) return E_INVALIDARG;
  int r = height;
  if (static_cast<ULONG>(lines) != bottom.line + 1)
    r = height + (RectOf(image.Get()).bottom + 1) - BreakOf(image.Get(), static_cast<int>(bottom.line + 1));
  hr = Reset(bottom, width, height);
  if (FAILED(hr)) return hr;

  for (ULONG row = bottom.row; r > 0; --row) {
    image.Reset();
    hr = MakeRowImage(view, builder, row, assigner, &image);
    if (FAILED(hr)) return hr;
    const int n = image->GetBreakCount();
    const int h = RectOf(image.Get()).bottom + 1;
    r -= h;
    image->Offset(0, r);
    // Rows arrive from last to first, so each goes in front; Normalise takes the first child to be
    // the top row.
    if (FAILED(page_->InsertChild(image.Get()))) {
      ReportInternalError(kSource, __LINE__);
      return E_OUTOFMEMORY;
    }
    first_ = ViewPosition{row, 0};
    // Lines wholly on the page, from the row's last line upwards; the top one may be cut
    // (corrected below).
    ULONG counted = 0;
    for (int k = n; k >= 1; --k) {
      const int edge = r + (k < n ? BreakOf(image.Get(), k) : h);
      // An edge of exactly 0 still counts, although that line is hidden. When r ends below 0,
      // exactly one line too many has been counted, either this one or a cut one, and the
      // decrement after the loop removes it.
      if (edge < 0) break;
      if (edge <= height) ++counted;
    }
    fullLines_ += counted;
    extraLines_ += static_cast<ULONG>(n > 0 ? n - 1 : 0);
    // row is unsigned, so the loop must stop here before the decrement wraps.
    if (row == 0) break;
  }
  cut_ = false;
  if (r < 1) {
    if (r < 0 && fullLines_) --fullLines_;  // the top line is cut
    return Normalise();
  }
  // With height 100 and three rows of 16, r ends at 52 and everything moves up by 52.
  page_->Offset(0, -r);  // the rows ran out: row 0 starts at the top
  return S_FALSE;
}

// Moves the page so that its first whole line starts at 0, then draws last_ back to the last line
// that fits. Expects the children in row order and first_ and last_ set by the layout. It leaves
// the line count and cut_ to the callers.
HRESULT ViewItemMapping::Normalise() {
  std::vector<ComPtr<IItemImage>> children;
  HRESULT hr = ChildrenOf(page_.Get(), &children);
  if (FAILED(hr)) {
    ReportInternalError(kSource, __LINE__);
    return hr;
  }
  if (children.empty()) return S_OK;
  const ImageRect firstRect = RectOf(children[0].Get());
  if (firstRect.top != 0) {
    const int n = children[0]->GetBreakCount();
    int i = 0;
    while (i < n && firstRect.top + BreakOf(children[0].Get(), i) < 0) ++i;
    if (i < n) {
      first_.line = static_cast<ULONG>(i);
      page_->Offset(0, -(firstRect.top + BreakOf(children[0].Get(), i)));
    } else {
      // The whole row lies above the page.
      page_->Offset(0, -(firstRect.bottom + 1));
      // The child goes from the page and from the local list together, so children[0] matches
      // first_ again.
      page_->RemoveFirstChild();
      children.erase(children.begin());
      first_ = ViewPosition{first_.row + 1, 0};
    }
  }
  const int height = pageRect_.bottom + 1;
  for (std::size_t c = 0; c < children.size(); ++c) {
    IItemImage* child = children[c].Get();
    const ImageRect rect = RectOf(child);
    if (rect.bottom <= height - 1) continue;
    ViewRowRecord record{};
    if (RecordOf(child, &record)) last_.row = record.rowIndex;
    // Finds the last line that starts no lower than the bottom edge; the line before it then ends
    // on the page. For height 40 and breaks 0, 16 and 32, k is 2 and the last whole line is 1.
    int k = child->GetBreakCount() - 1;
    while (k >= 0 && rect.top + BreakOf(child, k) > height) --k;
    if (k > 0) {
      // If k is not above 0, not even the row's first line fits, and the last line of the row
      // before is taken.
      last_.line = static_cast<ULONG>(k - 1);
    } else if (c > 0 && RecordOf(children[c - 1].Get(), &record)) {
      last_ = ViewPosition{record.rowIndex, record.shownHeight ? record.shownHeight - 1u : 0u};
    } else {
      last_.line = 0;
    }
    // Later rows lie further down, so the first one that crosses the edge decides.
    break;
  }
  return S_OK;
}

HRESULT ViewItemMapping::CompareLayouts(IViewItemMapping* earlier, ImageRect* redraw, int offset[2]) {
  // Whole-page redraw is the answer until a usable overlap is proved, so the early exits below can
  // return S_OK without further work.
  offset[0] = offset[1] = 0;
  *redraw = pageRect_;
  if (!earlier || !fullLines_ || !page_) return S_OK;
  ViewPosition f2{}, l2{};
  ULONG full2 = 0;
  BOOL cut2 = FALSE;
  earlier->GetLayout(&f2, &l2, &full2, &cut2);
  const ViewPosition f = first_, l = last_;
  // No line is common to both pages, so nothing of the old picture can be kept.
  if (l < f2 || l2 < f) return S_OK;
  // This page starts earlier than the old one, so the old picture has to move down.
  const bool down = f < f2;
  const ViewPosition start = std::max(f, f2);
  const ViewPosition end = std::min(l, l2);

  std::vector<ComPtr<IItemImage>> mine, theirs;
  if (FAILED(ChildrenOf(page_.Get(), &mine))) return S_OK;
  ComPtr<IEnumItemImage> e;
  if (FAILED(earlier->EnumRows(&e))) return S_OK;
  for (;;) {
    ComPtr<IItemImage> child;
    if (e->Next(1, &child, nullptr) != S_OK) break;
    theirs.push_back(child);
  }
  auto find = [](const std::vector<ComPtr<IItemImage>>& images, ULONG row, std::size_t* at) {
    ViewRowRecord record{};
    for (std::size_t i = 0; i < images.size(); ++i)
      if (RecordOf(images[i].Get(), &record) && record.rowIndex == row) {
        *at = i;
        return true;
      }
    return false;
  };
  std::size_t a = 0, b = 0;
  ViewRowRecord ra{}, rb{};
  // The line may be gone if the row has been folded since the earlier layout.
  if (!find(mine, start.row, &a) || !RecordOf(mine[a].Get(), &ra) || start.line >= ra.shownHeight) return S_OK;
  if (!find(theirs, start.row, &b)) return S_OK;
  const int startLine = static_cast<int>(start.line);
  // The common start line is at 0 on the page that begins with it, so its place on the other page
  // gives the distance. With rows of 16, going from first row 10 to row 8 gives 32, and from 8 to
  // 10 gives -32.
  offset[1] = down ? RectOf(mine[a].Get()).top + BreakOf(mine[a].Get(), startLine)
                   : -(RectOf(theirs[b].Get()).top + BreakOf(theirs[b].Get(), startLine));

  // Walk the common rows; a row whose shown height changed means the old picture is no use.
  ULONG row = start.row;
  ULONG line = start.line;
  for (;;) {
    RecordOf(mine[a].Get(), &ra);
    if (!RecordOf(theirs[b].Get(), &rb) || ra.shownHeight != rb.shownHeight) return S_OK;  // redraw all
    if (row == end.row) {
      line = end.line;
      break;
    }
    if (a + 1 >= mine.size() || b + 1 >= theirs.size()) {
      line = ra.shownHeight ? ra.shownHeight - 1u : 0u;
      break;
    }
    // Both lists advance together, which relies on each page holding consecutive rows.
    ++a;
    ++b;
    ++row;
    line = 0;
  }
  if (down) {
    // Moving down uncovers a band at the top: an offset of 32 leaves 0 to 31 to redraw.
    redraw->bottom = offset[1] - 1;
  } else {
    // The earlier picture is good down to the bottom edge of the last common line; moved by the
    // offset, that edge is where this page must start redrawing.
    IItemImage* old = theirs[b].Get();
    const int bandBottom = RectOf(old).top + BreakOf(old, static_cast<int>(line) + 1) - 1;
    redraw->top = bandBottom + 1 + offset[1];
  }
  return S_OK;
}

// Each pointer may be null when the caller does not need that value.
HRESULT ViewItemMapping::GetLayout(ViewPosition* first, ViewPosition* last, ULONG* fullLines, BOOL* cut) {
  if (first) *first = first_;
  if (last) *last = last_;
  if (fullLines) *fullLines = fullLines_;
  if (cut) *cut = cut_;
  return S_OK;
}

HRESULT ViewItemMapping::OffsetRows(int dx, int dy) {
  if (!page_) return S_OK;
  std::vector<ComPtr<IItemImage>> children;
  const HRESULT hr = ChildrenOf(page_.Get(), &children);
  if (FAILED(hr)) return hr;
  // Only the row images move; the page rectangle, the positions and the line counts keep their
  // values.
  for (auto& child : children) child->Offset(dx, dy);
  return S_OK;
}

// Gives the first image whose content is this row, with its reference passed to the caller.
// S_FALSE with a null image means there is no page yet or the row is not on it.
HRESULT ViewItemMapping::FindRowImage(ULONG row, IItemImage** out) {
  *out = nullptr;
  if (!page_) return S_FALSE;
  ComPtr<IEnumItemImage> walk;
  const HRESULT hr = page_->WalkThrough(&walk);
  if (FAILED(hr)) return hr;
  for (;;) {
    ComPtr<IItemImage> image;
    if (walk->Next(1, &image, nullptr) != S_OK) break;
    ViewRowRecord record{};
    if (RecordOf(image.Get(), &record) && record.rowIndex == row) {
      *out = image.Detach();
      return S_OK;
    }
  }
  return S_FALSE;
}

HRESULT ViewItemMapping::EnumRows(IEnumItemImage** out) {
  if (!page_) return E_FAIL;
  return page_->EnumChildren(out);
}

HRESULT ViewItemMapping::WalkRows(IEnumItemImage** out) {
  if (!page_) return E_FAIL;
  return page_->WalkThrough(out);
}

// Works on the page's own coordinates and fails until a layout has made a page.
HRESULT ViewItemMapping::HitTest(int x, int y, IEnumItemImage** out) {
  if (!page_) return E_FAIL;
  return page_->HitTest(ImagePoint{x, y}, out);
}

}  // namespace UsbDB
