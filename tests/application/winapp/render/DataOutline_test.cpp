// Where the bytes of a data packet lie on the row (the byte grid of the data fields), and the
// animation of the outline drawn around them.
#include <gtest/gtest.h>

#include <vector>

#include "application/winapp/render/Polygons.h"
#include "application/winapp/render/SelectionOutline.h"
#include "tests/application/winapp/render/BuilderFixture.h"

namespace render_test {
namespace {

using namespace UsbDB;
using namespace capturegen;
using Shape = std::vector<std::vector<std::pair<int, int>>>;

std::vector<std::pair<int, int>> PointsOf(IPolygon* p) {
  ULONG n = 0;
  p->GetPoints(nullptr, 0, &n);
  std::vector<ImagePoint> points(n);
  p->GetPoints(points.data(), n, &n);
  std::vector<std::pair<int, int>> out;
  for (const ImagePoint& q : points) out.emplace_back(q.x, q.y);
  return out;
}

class DataOutline : public BuilderTest {
 protected:
  // One IN transaction with 32 data bytes (four lines), expanded or not.
  void UseRow(bool expanded) {
    CaptureWriter w;
    w.Token(kPidIn, 3, 1), w.Data(kPidData0, std::vector<std::uint8_t>(32, 0x5A)), w.Handshake(kPidAck);
    w.Sof(2);
    Use(w);
    ComPtr<IUsbViewItem> item = capture->Row(0);
    ViewRowRecord r{};
    item->GetRecord(&r);
    r.expanded = expanded ? 1 : 0;
    r.shownHeight = expanded ? r.height : 1;
    item->SetRecord(&r);
    ComPtr<IItemImage> row;
    ASSERT_EQ(builder->BuildItemImage(item.Get(), nullptr, &row), S_OK);
    for (auto& i : AllImages(row.Get()))
      if (i->GetKind() == kImageRowFrame) frame = i;
    ASSERT_TRUE(frame);
  }
  HRESULT Outline(ULONG first, ULONG count, Shape* shape) {
    ComPtr<IPolygons> polygons;
    const HRESULT hr = builder->BuildDataOutline(frame.Get(), first, count, &polygons);
    shape->clear();
    if (hr != S_OK) return hr;
    for (ULONG i = 0;; ++i) {
      ComPtr<IPolygon> p;
      if (polygons->GetPolygon(i, &p) != S_OK) break;
      shape->push_back(PointsOf(p.Get()));
    }
    return hr;
  }
  ComPtr<IItemImage> frame;
};

// Font cell 8 x 16, column 4 from 220: the hex bytes start at x0 = 220 + 7 * 8 + 10 = 286.
// X(k) = 286 + 24k, E(k) = 302 + 24k, X8 = 470, Y(l) = 16l.
Shape Rect(int l, int t, int r, int b) { return {{{l, t}, {r, t}, {r, b}, {l, b}}}; }

TEST_F(DataOutline, ShapesOnTheByteGrid) {
  UseRow(true);
  struct Case {
    ULONG first, count;
    Shape expected;
  };
  Shape twoRects = Rect(430, 0, 470, 16);
  twoRects.push_back(Rect(286, 16, 326, 32)[0]);
  const Case cases[] = {
      {2, 4, Rect(334, 0, 422, 16)},  // bytes 2 to 5 on line 0
      {6, 4, twoRects},               // bytes 6 to 9: the pieces do not overlap
      {2, 11,                         // bytes 2 to 12: one nine-point polygon
       {{{334, 0}, {470, 0}, {470, 16}, {398, 16}, {398, 32}, {286, 32}, {286, 16}, {334, 16}, {334, 0}}}},
      {3, 28,                         // bytes 3 to 30 over four lines
       {{{358, 0}, {470, 0}, {470, 48}, {446, 48}, {446, 64}, {286, 64}, {286, 16}, {358, 16}, {358, 0}}}},
  };
  for (const Case& c : cases) {
    Shape shape;
    EXPECT_EQ(Outline(c.first, c.count, &shape), S_OK) << c.first << "+" << c.count;
    EXPECT_EQ(shape, c.expected) << c.first << "+" << c.count;
  }
}

TEST_F(DataOutline, CollapsedRowOutlinesItsFirstLineOnly) {
  UseRow(false);
  Shape shape;
  EXPECT_EQ(Outline(10, 3, &shape), S_FALSE);
  EXPECT_EQ(Outline(5, 10, &shape), S_OK);
  EXPECT_EQ(shape, Rect(406, 0, 470, 16));  // bytes 5 to 7
}

TEST_F(DataOutline, OnlyRowFramesOfDataRowsAnswer) {
  UseRow(true);
  ComPtr<IItemImage> other;
  ASSERT_TRUE(CreateItemImageFor(kImagePacketFields, nullptr, &other));
  ComPtr<IPolygons> polygons;
  EXPECT_EQ(builder->BuildDataOutline(other.Get(), 0, 1, &polygons), E_FAIL);
  EXPECT_FALSE(polygons);
}

// Records the pixels and fills an outline draws.
class CanvasRecorder final : public IOutlineCanvas {
 public:
  void SetPixel(int x, int y, bool black) override { pixels.push_back({x, y, black}); }
  void FillContrast(const std::vector<ImagePoint>&) override { ++fills; }
  struct Pixel {
    int x, y;
    bool black;
  };
  std::string Pattern(std::size_t n) const {
    std::string s;
    for (std::size_t i = 0; i < n && i < pixels.size(); ++i) s += pixels[i].black ? 'B' : 'W';
    return s;
  }
  std::vector<Pixel> pixels;
  int fills = 0;
};

TEST(SelectionOutlineDraw, DotsMoveOnePixelPerTick) {
  SelectionOutline outline;
  const ImagePoint corners[] = {{0, 0}, {20, 0}, {20, 2}, {0, 2}};
  outline.Assign(corners, 4);
  ASSERT_EQ(outline.Polygons()[0].size(), 5u);  // stored closed
  const char* expected[] = {"WWWWBBBBWWWW", "BWWWWBBBBWWW", "BBWWWWBBBBWW"};
  for (const char* pattern : expected) {
    CanvasRecorder canvas;
    outline.Draw(canvas, 0);
    EXPECT_EQ(canvas.Pattern(12), pattern);
    EXPECT_EQ(canvas.pixels.front().x, 0);
    EXPECT_EQ(canvas.pixels.size(), 44u);  // the perimeter, each corner once
  }
  for (int i = 3; i < 8; ++i) {
    CanvasRecorder canvas;
    outline.Draw(canvas, 0);
  }
  EXPECT_EQ(outline.Tick(), 0);  // eight phases, then the first again
}

TEST(SelectionOutlineDraw, ContrastSwitchesEveryFifthCall) {
  SelectionOutline outline;
  outline.AddRect(ImageRect{0, 0, 10, 10});
  std::vector<int> switches;
  int shownCalls = 0;
  for (int call = 1; call <= 15; ++call) {
    CanvasRecorder canvas;
    if (outline.Draw(canvas, 1)) switches.push_back(call);
    shownCalls += canvas.fills;
  }
  EXPECT_EQ(switches, (std::vector<int>{5, 10, 15}));
  EXPECT_TRUE(outline.ContrastShown());
  EXPECT_EQ(shownCalls, 5 + 1);  // calls 5 to 9, and 15
}

TEST(SelectionOutlineDraw, HitTestAndEmptyBox) {
  SelectionOutline outline;
  ImageRect r{0, 0, 5, 5};
  EXPECT_FALSE(outline.HitTest(&r));
  EXPECT_EQ(r.left, 9999);
  EXPECT_EQ(r.right, -9999);
  outline.AddRect(ImageRect{10, 10, 20, 20});
  outline.AddRect(ImageRect{30, 0, 40, 5});
  r = ImageRect{15, 15, 16, 16};
  EXPECT_TRUE(outline.HitTest(&r));
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 40);
  EXPECT_EQ(r.bottom, 20);
  r = ImageRect{0, 30, 5, 35};
  EXPECT_FALSE(outline.HitTest(&r));
}

}  // namespace
}  // namespace render_test
