/*
 * Checks how a view item mapping places rows on a page, starting from a top or a bottom position,
 * and how it compares two pages, finds a row under a point and shifts rows. A fake view hands out
 * rows whose line counts come from a plain list, and a test builder turns each into an image of 20
 * pixels per line, so expected positions can be worked out by hand. The mapping under test asks
 * the view for rows and the builder for images. Each layout gets a new mapping, so earlier pages
 * stay as they were when a test changes the line counts.
 */
#include "application/winapp/viewdb/ViewItemMapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/report.h"
#include "tests/support/testutil.h"

namespace UsbDB {
namespace {

// The default page height of 50 holds two whole lines and 10 pixels of a third, which is what
// brings about the cut lines and the 10-pixel moves in the tests.
constexpr int kLine = 20;

// A view row that only carries its record.
class FakeItem : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbViewItem {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<FakeItem, IUsbViewItem, IUnknown>::Find(this, iid); }
  HRESULT Init(ULONG, IUsbViewList*, ITransactionList*) override { return S_OK; }
  HRESULT GetRecord(ViewRowRecord* r) override {
    *r = record;
    return S_OK;
  }
  HRESULT SetRecord(const ViewRowRecord* r) override {
    record = *r;
    return S_OK;
  }
  // These neighbours and lookups are left out: a row here is known by its record alone.
  HRESULT GetTransaction(IUsbTransaction**) override { return E_NOTIMPL; }
  HRESULT GetNext(IUsbViewItem**) override { return E_NOTIMPL; }
  HRESULT GetPrevious(IUsbViewItem**) override { return E_NOTIMPL; }
  HRESULT GetTimeStamp(BOOL*, ULONGLONG*, ULONG*) override { return E_NOTIMPL; }
  // Starts zeroed, so fields that FakeView does not fill read as 0.
  ViewRowRecord record{};
};

// A view database of rows with a given number of 20-pixel lines each.
class FakeView : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbViewDatabase {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<FakeView, IUsbViewDatabase, IUnknown>::Find(this, iid); }
  HRESULT SetName(const OLECHAR*) override { return E_NOTIMPL; }
  HRESULT Open(IUsbDataBase*, IStorage*, const BYTE*) override { return E_NOTIMPL; }
  HRESULT Flush() override { return E_NOTIMPL; }
  HRESULT Close() override { return E_NOTIMPL; }
  HRESULT Clear() override { return E_NOTIMPL; }
  HRESULT GetProgress(ULONG*, ULONG*) override { return E_NOTIMPL; }
  HRESULT SetItemFilter(IUsbItemFilter*) override { return E_NOTIMPL; }
  HRESULT SetComposer(IUsbViewItemComposer*) override { return E_NOTIMPL; }
  HRESULT ExtendRows(ULONG, BOOL*) override { return E_NOTIMPL; }
  HRESULT SuspendJob(BOOL) override { return E_NOTIMPL; }
  HRESULT Reserved(void*) override { return E_NOTIMPL; }
  HRESULT CreateSnapshot(IUsbDBSnapshot**) override { return E_NOTIMPL; }
  HRESULT RestoreSnapshot(IUsbDBSnapshot*) override { return E_NOTIMPL; }
  // Read from `lines` at the time of the call, so a test can change the rows between two layouts.
  ULONG GetRowCount() override { return static_cast<ULONG>(lines.size()); }
  // Makes a new item on every successful call, so changes written to an item's record do not come
  // back to the view. The caller takes over the reference that Create made. A row at or past the
  // end gives E_INVALIDARG.
  HRESULT GetItem(ULONG row, IUsbViewItem** out, BOOL) override {
    if (row >= lines.size()) return E_INVALIDARG;
    FakeItem* item = nullptr;
    RCObject2<FakeItem>::Create(&item);
    item->record.rowIndex = row;
    item->record.kind = kViewRowTransaction;
    item->record.heightKnown = 1;
    // Heights in a record count lines, not pixels; the builder multiplies by kLine.
    item->record.height = item->record.shownHeight = static_cast<std::uint16_t>(lines[row]);
    *out = item;
    return S_OK;
  }
  HRESULT GetItems(ULONG, ULONG*, IUsbViewItem**, BOOL) override { return E_NOTIMPL; }
  HRESULT UpdateRow(ULONG, IUsbViewItem*) override { return E_NOTIMPL; }
  HRESULT FindTransactionRow(ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT Start(ULONG, IUsbEventSink*) override { return E_NOTIMPL; }
  HRESULT PostJob(BOOL) override { return E_NOTIMPL; }
  // One entry per row: the number of lines that row shows.
  std::vector<int> lines;
};

// Row images of the row's shown height in 20-pixel lines, the view item as content.
class TestBuilder : public RCObjectRootEx<RCObjectMultiThreadModel>, public IItemImageBuilder {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<TestBuilder, IItemImageBuilder, IUnknown>::Find(this, iid);
  }
  HRESULT Setup(IUsbDataBase*, IFontSet*, int, const ColorPair*, int) override { return E_NOTIMPL; }
  HRESULT SetColumns(const int*, int) override { return E_NOTIMPL; }
  HRESULT SetDataFormatter(IDataByteFormatter*) override { return E_NOTIMPL; }
  LONG SetMark(int, LONG) override { return -1; }
  HRESULT SetTimeOrigin(ULONG, ULONG) override { return E_NOTIMPL; }
  // Makes an image whose top is at 0; moving it to its place on the page is left to the mapping.
  HRESULT BuildItemImage(IUsbViewItem* row, IRequestExpBtnAssigner2* assigner, IItemImage** out) override {
    ViewRowRecord r{};
    row->GetRecord(&r);
    // Null is recorded too, so the list shows how many images were asked for, in which order and
    // with which assigner.
    assigners.push_back(assigner);
    IItemImage* image = nullptr;
    // The row becomes the image's content, which is how the hit test gets from an image back to
    // its view item.
    if (!CreateItemImageFor(2, row, &image)) return E_OUTOFMEMORY;
    ImageRect rect{0, 0, 99, r.shownHeight * kLine - 1};
    image->SetRect(&rect);
    // Marks where each line starts, for two lines at 0 and 20.
    for (int i = 0; i < r.shownHeight; ++i) image->AddBreak(i * kLine);
    *out = image;
    return S_OK;
  }
  HRESULT Draw(IItemPainter*, IItemImage*) override { return E_NOTIMPL; }
  HRESULT BuildDataOutline(IItemImage*, ULONG, ULONG, IPolygons**) override { return E_NOTIMPL; }
  HRESULT SetEventSink(IUsbEventSink*) override { return E_NOTIMPL; }
  HRESULT ClearError() override { return E_NOTIMPL; }
  std::vector<IRequestExpBtnAssigner2*> assigners;
};

// What one layout gave. The mapping is kept so that its row images can still be looked up and
// compared later.
struct Page {
  ComPtr<IViewItemMapping> mapping;
  HRESULT result;
  ViewPosition first{}, last{};
  ULONG full = 0;
  BOOL cut = FALSE;
};

struct Fixture : ::testing::Test {
  ComPtr<FakeView> view;
  ComPtr<TestBuilder> builder;
  void SetUp() override {
    FakeView* v = nullptr;
    RCObject2<FakeView>::Create(&v);
    // Attach takes over the reference that Create made without adding another.
    view = ComPtr<FakeView>::Attach(v);
    TestBuilder* b = nullptr;
    RCObject2<TestBuilder>::Create(&b);
    builder = ComPtr<TestBuilder>::Attach(b);
  }
  // The result is stored, not checked, because S_FALSE and E_INVALIDARG are expected in several
  // tests. The layout is read out even after a failure.
  Page Layout(bool fromTop, ViewPosition at, int height = 50) {
    Page p;
    EXPECT_TRUE(CreateViewItemMapping(&p.mapping));
    p.result = fromTop ? p.mapping->LayoutFromTop(at, 100, height, view.Get(), nullptr, builder.Get(), nullptr)
                       : p.mapping->LayoutFromBottom(at, 100, height, view.Get(), nullptr, builder.Get(), nullptr);
    p.mapping->GetLayout(&p.first, &p.last, &p.full, &p.cut);
    return p;
  }
  static int TopOf(IViewItemMapping* m, ULONG row) {
    ComPtr<IItemImage> image;
    EXPECT_EQ(S_OK, m->FindRowImage(row, &image));
    // Stands for a row that is not on the page. Tops such as -20 are valid, so the marker lies far
    // outside them.
    if (!image) return -9999;
    ImageRect r;
    image->GetRect(&r);
    return r.top;
  }
};

TEST_F(Fixture, EmptyViewGivesAnEmptyPage) {
  for (bool fromTop : {true, false}) {
    // Position 0/0 names no row in an empty view, yet it is accepted from either end instead of
    // giving E_INVALIDARG.
    Page p = Layout(fromTop, {0, 0});
    EXPECT_EQ(S_OK, p.result);
    EXPECT_EQ((ViewPosition{0, 0}), p.first);
    EXPECT_EQ(0u, p.full);
    ComPtr<IEnumItemImage> rows;
    ASSERT_EQ(S_OK, p.mapping->EnumRows(&rows));
    ComPtr<IItemImage> none;
    EXPECT_EQ(S_FALSE, rows->Next(1, &none, nullptr));
  }
}

TEST_F(Fixture, FromTopCutsTheLineThatCrossesTheBottom) {
  view->lines = {1, 2, 1};  // 20, 40, 20 pixels
  Page p = Layout(true, {0, 0});
  EXPECT_EQ(S_OK, p.result);
  EXPECT_EQ(0, TopOf(p.mapping.Get(), 0));
  EXPECT_EQ(20, TopOf(p.mapping.Get(), 1));
  // Row 1 covers 20 to 59, so its second line starts at 40 and crosses the page end at 49. Only
  // the lines at 0 and 20 are full, and the last position is therefore 1/0.
  EXPECT_TRUE(p.cut);
  EXPECT_EQ(2u, p.full);
  EXPECT_EQ(1u, p.mapping->GetExtraLineCount());
  EXPECT_EQ((ViewPosition{0, 0}), p.first);
  EXPECT_EQ((ViewPosition{1, 0}), p.last);
  ComPtr<IItemImage> none;
  // Row 2 would start at 60, below the page, so it has no image.
  EXPECT_EQ(S_FALSE, p.mapping->FindRowImage(2, &none));
  // The first row image is made without the caller's assigner, the page's with it.
  EXPECT_EQ(3u, builder->assigners.size());
  // Drops the calls of the first layout so that the list below holds those of the second alone.
  builder->assigners.clear();
  auto* assigner = reinterpret_cast<IRequestExpBtnAssigner2*>(&p);  // only compared, never called
  ComPtr<IViewItemMapping> mapping;
  ASSERT_TRUE(CreateViewItemMapping(&mapping));
  EXPECT_EQ(S_OK, mapping->LayoutFromTop({0, 0}, 100, 50, view.Get(), nullptr, builder.Get(), assigner));
  EXPECT_EQ(builder->assigners, (std::vector<IRequestExpBtnAssigner2*>{nullptr, assigner, assigner}));
}

TEST_F(Fixture, FromTopAtALineInsideARow) {
  view->lines = {1, 2, 1};
  Page p = Layout(true, {1, 1});
  EXPECT_EQ(S_FALSE, p.result);  // rows ran out: 20 + 20 pixels below line 1
  EXPECT_EQ(-20, TopOf(p.mapping.Get(), 1));
  EXPECT_EQ(20, TopOf(p.mapping.Get(), 2));

  view->lines = {1, 2, 1, 1, 1};
  p = Layout(true, {1, 1});
  EXPECT_EQ(S_OK, p.result);
  EXPECT_EQ(-20, TopOf(p.mapping.Get(), 1));
  EXPECT_EQ((ViewPosition{1, 1}), p.first);
  EXPECT_EQ((ViewPosition{2, 0}), p.last);  // rows 1/1 at 0, 2 at 20, 3 cut at 40..59
  EXPECT_EQ(2u, p.full);
  EXPECT_TRUE(p.cut);

  // A page that ends exactly on a line edge is not cut and counts that line.
  p = Layout(true, {0, 0}, 60);
  EXPECT_EQ(S_OK, p.result);
  EXPECT_FALSE(p.cut);
  // Row 0 takes 20 pixels and row 1 takes 40, which together fill the 60 exactly.
  EXPECT_EQ(3u, p.full);
}

TEST_F(Fixture, PositionsOutsideTheRows) {
  view->lines = {1, 2, 1};
  EXPECT_EQ(E_INVALIDARG, Layout(true, {3, 0}).result);
  EXPECT_EQ(E_INVALIDARG, Layout(true, {1, 2}).result);
  EXPECT_EQ(S_FALSE, Layout(true, {2, 0}).result);  // the last row of a short log
  // Set up after the calls from the top, so the count of two belongs to the two layouts from the
  // bottom: one report for each refused position.
  testutil::CapturedReports reports;
  EXPECT_EQ(E_INVALIDARG, Layout(false, {2, 1}).result);
  EXPECT_EQ(E_INVALIDARG, Layout(false, {3, 0}).result);
  EXPECT_EQ(2, reports.Count());
}

TEST_F(Fixture, FromBottom) {
  view->lines = {1, 2, 1};
  Page p = Layout(false, {2, 0});
  EXPECT_EQ(S_OK, p.result);
  // Row 1 started 10 pixels above the page; the page moves so that its line 1 is the top.
  EXPECT_EQ((ViewPosition{1, 1}), p.first);
  EXPECT_EQ(-20, TopOf(p.mapping.Get(), 1));
  EXPECT_EQ(20, TopOf(p.mapping.Get(), 2));
  EXPECT_EQ(2u, p.full);
  EXPECT_FALSE(p.cut);

  // A bottom line with lines below it: they hang below the page and are not full lines.
  p = Layout(false, {1, 0});
  EXPECT_EQ(S_FALSE, p.result);  // rows ran out above: row 0 goes to the top
  EXPECT_EQ(0, TopOf(p.mapping.Get(), 0));
  EXPECT_EQ(20, TopOf(p.mapping.Get(), 1));

  view->lines = {1, 1, 1, 2, 1};
  p = Layout(false, {3, 0});
  EXPECT_EQ(S_OK, p.result);
  // Row 1 would start 10 pixels above the page and has no line that starts on it: the page
  // moves up by those 10 pixels and starts with row 2.
  EXPECT_EQ((ViewPosition{2, 0}), p.first);
  EXPECT_EQ(0, TopOf(p.mapping.Get(), 2));
  ComPtr<IItemImage> gone;
  EXPECT_EQ(S_FALSE, p.mapping->FindRowImage(1, &gone));
  EXPECT_EQ(2u, p.full);
  EXPECT_EQ((ViewPosition{3, 0}), p.last);

  view->lines = {1, 1};
  p = Layout(false, {1, 0});
  // Two rows fill only 40 of the 50 pixels, so they are placed from the top.
  EXPECT_EQ(S_FALSE, p.result);
  EXPECT_EQ(0, TopOf(p.mapping.Get(), 0));
}

TEST_F(Fixture, CompareLayouts) {
  view->lines = std::vector<int>(30, 1);
  Page a = Layout(true, {5, 0});
  Page same = Layout(true, {5, 0});
  ImageRect rect{};
  // Starts with values other than 0 so that the zeros expected below must have been written by the
  // call.
  int offset[2] = {7, 7};
  EXPECT_EQ(S_OK, same.mapping->CompareLayouts(a.mapping.Get(), &rect, offset));
  EXPECT_EQ(0, offset[0]);
  EXPECT_EQ(0, offset[1]);
  EXPECT_EQ(40, rect.top);  // only the cut line below the common ones

  Page later = Layout(true, {6, 0});
  EXPECT_EQ(S_OK, later.mapping->CompareLayouts(a.mapping.Get(), &rect, offset));
  // Row 6 moves from 20 to 0 and can be reused. Row 7 was cut on the old page, so drawing starts
  // again at 20, where it now belongs.
  EXPECT_EQ(-20, offset[1]);
  EXPECT_EQ(20, rect.top);
  EXPECT_EQ(49, rect.bottom);

  Page earlier = Layout(true, {4, 0});
  EXPECT_EQ(S_OK, earlier.mapping->CompareLayouts(a.mapping.Get(), &rect, offset));
  // Rows 5 and 6 move down by 20 and were whole on the old page, so only the strip of row 4 has to
  // be drawn.
  EXPECT_EQ(20, offset[1]);
  EXPECT_EQ(0, rect.top);
  EXPECT_EQ(19, rect.bottom);

  Page far = Layout(true, {20, 0});
  EXPECT_EQ(S_OK, far.mapping->CompareLayouts(a.mapping.Get(), &rect, offset));
  // Rows 20 to 22 share nothing with rows 5 to 7: no move, and the whole page is drawn.
  EXPECT_EQ(0, offset[1]);
  EXPECT_EQ(0, rect.top);
  EXPECT_EQ(49, rect.bottom);

  // A row that opened in between: the old picture still moves, but all of the page is drawn.
  view->lines[6] = 2;
  Page grown = Layout(true, {6, 0});
  EXPECT_EQ(S_OK, grown.mapping->CompareLayouts(a.mapping.Get(), &rect, offset));
  EXPECT_EQ(-20, offset[1]);
  EXPECT_EQ(0, rect.top);
  EXPECT_EQ(49, rect.bottom);
  view->lines[6] = 1;

  // Without an earlier page the answer is the same as for one with no common rows.
  EXPECT_EQ(S_OK, far.mapping->CompareLayouts(nullptr, &rect, offset));
  EXPECT_EQ(0, offset[1]);
  EXPECT_EQ(49, rect.bottom);
}

TEST_F(Fixture, HitTestAndOffsetRows) {
  view->lines = {1, 2, 1};
  Page p = Layout(true, {0, 0});
  ComPtr<IEnumItemImage> hits;
  // Row 0 covers 0 to 19 and row 1 covers 20 to 59, so y = 25 falls in row 1.
  ASSERT_EQ(S_OK, p.mapping->HitTest(10, 25, &hits));
  hits->Reset();
  ComPtr<IItemImage> hit;
  ASSERT_EQ(S_OK, hits->Next(1, &hit, nullptr));
  ComPtr<IUsbViewItem> item;
  ASSERT_EQ(S_OK, hit->QueryContent(IUsbViewItem::iid, item.PutVoid()));
  ViewRowRecord r{};
  item->GetRecord(&r);
  EXPECT_EQ(1u, r.rowIndex);
  EXPECT_EQ(S_OK, p.mapping->OffsetRows(0, 5));
  // The second argument is the vertical shift: row 1 goes from 20 to 25.
  EXPECT_EQ(25, TopOf(p.mapping.Get(), 1));
  EXPECT_EQ(E_NOTIMPL, p.mapping->Reserved());
}

}  // namespace
}  // namespace UsbDB
