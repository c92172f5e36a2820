#include "application/winapp/vbus/graph/GraphWnd.h"

#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>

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
