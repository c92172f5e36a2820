#include "application/winapp/vbus/graph/GraphWnd.h"

#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/frame.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/wxtest/WxTestApp.h"

namespace {

// A graph window 400 x 200 with margins 50/10/10/20 (plot 50..390 x 10..180), one X scale over
// {0, 34} (10 px per unit) and a Y scale over {0, 17}.
struct GraphWndTest : ::testing::Test {
  wxFrame* frame = nullptr;
  KtGraphWndBody* graph = nullptr;
  KtScale* x = nullptr;
  KtScale* y = nullptr;

  void SetUp() override {
    ASSERT_TRUE(pelmor::test::EnsureWxApp());
    frame = new wxFrame(nullptr, wxID_ANY, "graph");
    frame->SetClientSize(500, 300);
    frame->Show();
    KtGraphWnd* wnd = CreateGraphWnd(frame);
    ASSERT_NE(wnd, nullptr);
    EXPECT_FALSE(wnd->Window()->IsShown());  // hidden until placed
    wnd->SetMargins(50, 10, 10, 20)->Move(0, 0, 400, 200, true);
    graph = static_cast<KtGraphWndBody*>(wnd);
    const double xr[2] = {0, 34}, yr[2] = {0, 17};
    x = graph->CreateXScale(xr);
    y = graph->CreateYScale(yr);
  }
  void TearDown() override {
    if (frame) frame->Destroy();
    pelmor::test::PumpFor(10);
  }

  KtGraphSequence* Sequence(const std::vector<GraphPoint>& points, const char* name) {
    KtGraphSequence* s = graph->CreateSequence();
    s->SetXScale(x)->SetYScale(y)->SetColour(0x0000FF);
    s->SetYFormatter([name](double v) { return std::string(name) + std::to_string(int(v)); });
    s->SetXFormatter([](double v) { return "t" + std::to_string(int(v)); });
    s->SetData(points.data(), points.data() + points.size());
    return s;
  }

  wxImage Paint() {
    wxBitmap bitmap(400, 200);
    {
      wxMemoryDC dc(bitmap);
      graph->Render(dc, 400, 200);
    }
    return bitmap.ConvertToImage();
  }
};

TEST_F(GraphWndTest, TipAtThePlotEndsAndNotOutside) {
  Sequence({{0, 1}, {10, 2}, {20, 3}, {34, 4}}, "a");
  struct Case {
    int mouse;
    bool shown;
    int cursor;
  } cases[] = {{50, true, 50}, {390, true, 390}, {49, false, -1}, {391, false, -1}, {120, true, 150}};
  for (const Case& c : cases) {
    graph->TrackMouse(c.mouse);
    EXPECT_EQ(graph->CursorColumn(), c.cursor) << c.mouse;
    EXPECT_EQ(graph->Tip()->IsShown(), c.shown) << c.mouse;
  }
  graph->TrackMouse(50);
  EXPECT_EQ(graph->Tip()->Text(), "t0\na1");
  // The tip goes above the plot area's top or below its bottom, beside the line, and inside the
  // screen's work area; wherever the graph lies on the screen.
  const GraphRect plot = graph->GetPlotRect();
  const wxRect work = wxDisplay(0u).GetClientArea();
  for (const wxPoint at : {wxPoint(work.x, work.y), wxPoint(work.x + 300, work.y + 400),
                           wxPoint(work.GetRight() - 420, work.y + 400), wxPoint(work.GetRight() - 420, work.y)}) {
    frame->Move(at);  // where it lands is the window manager's; the checks below hold anywhere
    for (const int mouse : {50, 200, 390}) {
      graph->TrackMouse(mouse);
      const wxRect tip(graph->Tip()->GetPosition(), graph->Tip()->GetSize());
      const wxPoint top = graph->ClientToScreen(wxPoint(graph->CursorColumn(), plot.top));
      const wxPoint bottom = graph->ClientToScreen(wxPoint(graph->CursorColumn() + 1, plot.bottom));
      SCOPED_TRACE(testing::Message() << "frame at " << at.x << "," << at.y << ", mouse " << mouse);
      EXPECT_TRUE(tip.GetBottom() < top.y || tip.GetTop() >= bottom.y);
      EXPECT_TRUE(tip.GetLeft() == top.x || tip.GetRight() + 1 == top.x || tip.GetLeft() == bottom.x ||
                  tip.GetRight() + 1 == bottom.x);
      EXPECT_TRUE(work.Contains(tip));
    }
  }
}

TEST_F(GraphWndTest, NoSequenceOrAnEmptyFirstOneShowsNothing) {
  graph->TrackMouse(100);
  EXPECT_EQ(graph->CursorColumn(), -1);
  Sequence({}, "a");
  Sequence({{0, 1}}, "b");
  graph->TrackMouse(100);
  EXPECT_EQ(graph->CursorColumn(), -1);
  EXPECT_FALSE(graph->Tip()->IsShown());
}

TEST_F(GraphWndTest, HiddenFirstSequenceStillGivesTheTime) {
  KtGraphSequence* a = Sequence({{0, 1}, {20, 3}}, "a");
  Sequence({{0, 5}, {20, 7}}, "b");
  a->SetVisible(false);
  int column = 240;
  std::string text;
  ASSERT_TRUE(graph->BuildTipText(&column, &text));
  EXPECT_EQ(column, 250);
  EXPECT_EQ(text, "t20\nb7");
}

TEST_F(GraphWndTest, PaintsBlackPlotRulesAndClippedSequences) {
  KtGraphRule* back = graph->CreateRule(0, false);
  back->SetDiscrete(y->GetDiscrete(0))->SetXFunction([](double) { return -20; })->SetXEndFunction([](double) { return 0; });
  back->SetYFunction([this](double v) { return y->ToPixel(v); })->SetColour(0x00FF00);
  KtGraphRule* front = graph->CreateRule(0, true);  // drawn before the rule made earlier
  front->SetDiscrete(y->GetDiscrete(0))->SetXFunction([](double) { return -20; })->SetXEndFunction([](double) { return 0; });
  front->SetYFunction([this](double v) { return y->ToPixel(v); })->SetColour(0xFF0000);
  Sequence({{-10, 4}, {10, 4}, {20, 4}, {50, 4}}, "a");  // a flat line at tick 4, past both ends
  const wxImage image = Paint();
  auto rgb = [&](int px, int py) { return (int(image.GetRed(px, py)) << 16) | (int(image.GetGreen(px, py)) << 8) | image.GetBlue(px, py); };
  EXPECT_EQ(rgb(5, 5), 0xFFFFFF);     // the white margin
  EXPECT_EQ(rgb(200, 30), 0x000000);  // the black plot area
  const int lineY = y->ToPixel(4);
  EXPECT_EQ(rgb(200, lineY), 0xFF0000);  // the red sequence inside the plot
  EXPECT_EQ(rgb(45, lineY), 0x00FF00);   // the rule drawn last (green) lies over the front one
  EXPECT_EQ(rgb(395, lineY), 0xFFFFFF);  // clipped at the plot's right end
}

// Value labels: a font of at least 8 pixels in which a value of five characters fits its 30-pixel
// column; each text stands on the white margin, so the longer ticks of the ruler drawn before
// pass behind it, not through it; the unit stands under the column, and after each time label.
TEST_F(GraphWndTest, LabelsReadableUncrossedWithUnits) {
  EXPECT_GE(graph->LabelFont().GetPixelSize().GetHeight(), 8);
  EXPECT_GE(graph->LabelHeight(), 8);
  {
    wxBitmap scratch(1, 1);
    wxMemoryDC dc(scratch);
    dc.SetFont(graph->LabelFont());
    EXPECT_LT(dc.GetTextExtent("-0.00").x, 30);
  }
  KtGraphRule* longer = graph->CreateRule(0, false);  // green ticks from 45 to 0 left of the plot
  longer->SetDiscrete(y->GetDiscrete(0))->SetXFunction([](double) { return -45; })->SetXEndFunction([](double) { return 0; });
  longer->SetYFunction([this](double v) { return y->ToPixel(v); })->SetColour(0x00FF00);
  KtGraphRule* shorter = graph->CreateRule(0, false);  // red ticks from 5 to 0, its labels over the green ticks
  shorter->SetDiscrete(y->GetDiscrete(0))->SetXFunction([](double) { return -5; })->SetXEndFunction([](double) { return 0; });
  shorter->SetYFunction([this](double v) { return y->ToPixel(v); })->SetColour(0x0000FF);
  KtGraphLabel* label = shorter->CreateLabel();
  KtGraphRule* time = graph->CreateRule(3, false);
  time->SetDiscrete(x->GetDiscrete(0))->SetXFunction([this](double v) { return x->ToPixel(v); });
  time->SetYFunction([](double) { return -2; })->SetTickLength(5);
  KtGraphLabel* timeLabel = time->CreateLabel()->SetDiscrete(x->GetDiscrete(3));  // 0, 10, 20, 30
  graph->SetMargins(50, 10, 10, 7 + graph->LabelHeight());

  auto colour = [](const wxImage& image, int px, int py) {
    return (int(image.GetRed(px, py)) << 16) | (int(image.GetGreen(px, py)) << 8) | image.GetBlue(px, py);
  };
  // Green pixels in a box, and pixels that are not white.
  auto count = [&](const wxImage& image, const wxRect& box, bool green) {
    int n = 0;
    for (int py = box.GetTop(); py <= box.GetBottom(); ++py)
      for (int px = box.GetLeft(); px <= box.GetRight(); ++px)
        n += green ? colour(image, px, py) == 0x00FF00 : colour(image, px, py) != 0xFFFFFF;
    return n;
  };
  for (const bool quick : {true, false}) {
    graph->SetQuickPaint(quick);
    label->SetUnit("");
    timeLabel->SetUnit("");
    const wxImage bare = Paint();
    label->SetUnit("V");
    timeLabel->SetUnit("s");
    const wxImage units = Paint();
    const GraphRect plot = graph->GetPlotRect();
    wxBitmap scratch(1, 1);
    wxMemoryDC dc(scratch);
    dc.SetFont(graph->LabelFont());
    const double* values = nullptr;
    const int n = y->GetDiscrete(0)->GetTicks(&values);
    for (int i = 0; i < n; ++i) {
      // The value's text right-aligned one pixel left of the red ticks, centred on its tick.
      char number[32];
      std::snprintf(number, sizeof number, "%.1f", values[i]);
      const wxSize size = dc.GetTextExtent(number);
      const int ty = y->ToPixel(values[i]);
      const wxRect text(plot.left - 6 - size.x, ty - size.y / 2, size.x, size.y);
      EXPECT_EQ(count(units, wxRect(text.GetLeft() + 2, ty, text.width - 2, 1), true), 0) << quick << " " << values[i];
      EXPECT_EQ(colour(units, plot.left - 44, ty), 0x00FF00) << values[i];  // the tick left of the text
      EXPECT_GT(count(units, text, false), 3) << values[i];                  // some text
    }
    // The unit under the column, below the lowest value's text; the last time label with "s";
    // no time label left of the plot area (the one at 0 is left out).
    const wxRect under(plot.left - 40, plot.bottom + graph->LabelHeight() / 2 + 1, 34, graph->LabelHeight());
    EXPECT_EQ(count(bare, under, false), 0) << quick;
    EXPECT_GT(count(units, under, false), 3) << quick;
    auto inkedColumns = [&](const wxImage& image, int x0, int x1) {
      int n = 0;
      for (int px = x0; px < x1; ++px) n += count(image, wxRect(px, plot.bottom + 8, 1, 200 - plot.bottom - 8), false) > 0;
      return n;
    };
    const int lastEnd = x->ToPixel(30) + dc.GetTextExtent("30.0").x / 2;  // where "30.0" alone ends
    EXPECT_EQ(inkedColumns(bare, lastEnd + 1, 400), 0) << quick;
    EXPECT_GT(inkedColumns(units, lastEnd + 1, 400), 2) << quick;
    EXPECT_EQ(inkedColumns(units, plot.left + 1, x->ToPixel(10) - 30), 0) << quick;
    EXPECT_EQ(inkedColumns(units, plot.left - 5, plot.left), 0) << quick;
  }
}

TEST_F(GraphWndTest, MarginsLargerThanTheWindowLeaveNoPlot) {
  graph->SetMargins(300, 150, 300, 150);
  Sequence({{0, 1}, {10, 2}}, "a");
  KtGraphRule* rule = graph->CreateRule(3, false);
  rule->SetDiscrete(x->GetDiscrete(0))->SetXFunction([](double) { return 100; })->SetYFunction([](double) { return 0; });
  rule->SetTickLength(5)->SetColour(0x0000FF);
  const wxImage image = Paint();
  for (int px = 0; px < 400; px += 7)
    for (int py = 0; py < 200; py += 7) ASSERT_NE(int(image.GetRed(px, py)) + image.GetGreen(px, py) + image.GetBlue(px, py), 0);
  EXPECT_EQ(image.GetRed(100, 52), 255);  // the rule still draws: a red tick below the plot bottom
  EXPECT_EQ(image.GetGreen(100, 52), 0);
}

}  // namespace

namespace {

TEST_F(GraphWndTest, EnvelopeBarsCoverTheirColumnsFromLowToHigh) {
  // Two points per column: bars from the column's lowest to its highest value, the next
  // column's first point included.
  std::vector<GraphPoint> points;
  for (int i = 0; i < 60; ++i) points.push_back({i * 0.05, i % 2 ? 10.0 : 5.0});
  Sequence(points, "a");
  const wxImage image = Paint();
  const int column = x->ToPixel(0.5);
  int top = -1, bottom = -1;
  for (int py = 10; py < 180; ++py) {
    if (image.GetRed(column, py) == 255 && image.GetGreen(column, py) == 0) {
      if (top < 0) top = py;
      bottom = py;
    }
  }
  EXPECT_EQ(top, y->ToPixel(10));
  EXPECT_EQ(bottom, y->ToPixel(5));
  EXPECT_EQ(image.GetRed(column, y->ToPixel(10) - 2), 0);
}

}  // namespace

namespace {

bool SameImages(const wxImage& a, const wxImage& b) {
  return a.GetSize() == b.GetSize() &&
         std::equal(a.GetData(), a.GetData() + a.GetWidth() * a.GetHeight() * 3, b.GetData());
}

// Quick paint (kept text layouts, bars written into the bitmap's pixels) and the plain wx drawing
// give the same pixels: value rulers whose labels lie over the lines of the ruler drawn before
// them, a time ruler, three overlapping envelopes clipped at the plot's edges and a polyline.
TEST_F(GraphWndTest, QuickPaintDrawsWhatTheDcDraws) {
  const double ranges[3][2] = {{0, 17}, {-5, 12}, {20, -3}};
  const GraphColour colours[3] = {0x0000FF, 0x00FF00, 0xFF8000};
  const int offsets[3] = {-5, -20, -35};
  for (int s = 0; s < 3; ++s) {
    KtScale* scale = graph->CreateYScale(ranges[s]);
    KtGraphRule* rule = graph->CreateRule(0, true);
    rule->SetDiscrete(scale->GetDiscrete(0))->SetYFunction([scale](double v) { return scale->ToPixel(v); });
    rule->SetXFunction([o = offsets[s]](double) { return o; })->SetXEndFunction([](double) { return 0; });
    rule->SetColour(colours[s])->CreateLabel()->SetDiscrete(scale->GetDiscrete(0));
    std::vector<GraphColumn> columns;
    for (int c = 40; c < 400; c += 1 + c % 3)  // from left of the plot to right of it, with gaps
      columns.push_back({c, -4.0 + (c * 7 + s * 5) % 23, 2.0 + (c * 13 + s * 3) % 19});
    KtGraphSequence* sequence = graph->CreateSequence();
    sequence->SetXScale(x)->SetYScale(scale)->SetColour(colours[s]);
    sequence->SetColumns(columns, nullptr);
  }
  KtGraphRule* time = graph->CreateRule(3, false);
  time->SetDiscrete(x->GetDiscrete(0))->SetXFunction([this](double v) { return x->ToPixel(v); });
  time->SetYFunction([](double) { return -2; })->SetTickLength(5)->CreateLabel()->SetDiscrete(x->GetDiscrete(8));
  Sequence({{0, 1}, {3, 16}, {7, 2}, {12, 30}, {20, -4}, {34, 8}}, "p");

  const wxImage quick = Paint();
  const wxImage again = Paint();  // texts from the kept layouts
  graph->SetQuickPaint(false);
  const wxImage plain = Paint();
  EXPECT_TRUE(SameImages(quick, again));
  EXPECT_TRUE(SameImages(quick, plain));
  // Not blank: label text left of the rulers, time labels below the plot, bars in all colours.
  auto inked = [&](const wxImage& image, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int py = y0; py < y1; ++py)
      for (int px = x0; px < x1; ++px) n += image.GetRed(px, py) != 255 || image.GetGreen(px, py) != 255 || image.GetBlue(px, py) != 255;
    return n;
  };
  EXPECT_GT(inked(plain, 0, 10, 15, 180), 20);
  EXPECT_GT(inked(plain, 50, 188, 390, 200), 20);
  for (const GraphColour c : colours) {
    const wxColour want = GraphWxColour(c);
    int n = 0;
    for (int py = 10; py < 180; ++py)
      for (int px = 50; px < 390; ++px)
        n += plain.GetRed(px, py) == want.Red() && plain.GetGreen(px, py) == want.Green() && plain.GetBlue(px, py) == want.Blue();
    EXPECT_GT(n, 200) << std::hex << c;
  }
}

// Boxes written straight into the pixels equal the filled path: overlapping, partly outside the
// bitmap, one pixel wide bars (the envelope's form), under a clip and a moved origin; a scaled
// context falls back to the path.
TEST(GraphFillBoxes, PixelsEqualTheFilledPath) {
  ASSERT_TRUE(pelmor::test::EnsureWxApp());
  std::vector<wxRect> bars;
  for (int c = -3; c < 70; c += 1 + (c & 1)) bars.push_back(wxRect(c, (c * 7) % 40 - 5, 1, std::abs(c * 11) % 37));
  struct Case {
    const char* name;
    std::vector<wxRect> boxes;
    wxRect clip;  // none when empty
    wxPoint origin;
    double scale;
    bool inPlace;  // written into the pixels rather than through the path
  } cases[] = {
      {"overlapping", {{2, 3, 20, 10}, {10, 8, 5, 30}, {-4, -4, 8, 8}, {60, 30, 20, 20}, {5, 5, 0, 9}}, {}, {}, 1, true},
      {"bars", bars, {}, {}, 1, true},
      {"bars clipped", bars, {7, 9, 41, 23}, {}, 1, true},
      {"bars moved", bars, {3, 2, 50, 30}, {5, -3}, 1, true},
      {"scaled", {{2, 3, 20, 10}, {10, 8, 5, 30}}, {}, {}, 1.5, false},
  };
  for (const Case& c : cases) {
    wxImage images[2];
    for (int direct = 0; direct < 2; ++direct) {
      wxBitmap bitmap(64, 48);
      {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(wxBrush(wxColour(30, 60, 90)));
        dc.Clear();
        dc.SetPen(wxPen(wxColour(200, 10, 10), 3));
        dc.DrawLine(0, 0, 64, 48);  // something under the boxes
        dc.SetDeviceOrigin(c.origin.x, c.origin.y);
        dc.SetUserScale(c.scale, c.scale);
        if (!c.clip.IsEmpty()) dc.SetClippingRegion(c.clip);
        EXPECT_EQ(FillGraphBoxes(dc, 0x20C0F0, c.boxes, direct != 0), direct && c.inPlace) << c.name;
      }
      images[direct] = bitmap.ConvertToImage();
    }
    EXPECT_TRUE(SameImages(images[0], images[1])) << c.name;
    int filled = 0;
    for (int py = 0; py < 48; ++py)
      for (int px = 0; px < 64; ++px) filled += images[1].GetRed(px, py) == 0xF0 && images[1].GetBlue(px, py) == 0x20;
    EXPECT_GT(filled, 20) << c.name;
  }
}

}  // namespace
