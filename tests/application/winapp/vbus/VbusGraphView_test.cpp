#include "application/winapp/vbus/VbusGraphView.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dcmemory.h>
#include <wx/docmdi.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/scrolbar.h>

#include <algorithm>
#include <string>
#include <vector>

#include "application/winapp/logdoc/ui/PelmorDoc.h"
#include "application/winapp/vbus/DlgVbusProps.h"
#include "application/winapp/vbus/VbusLogDoc.h"
#include "application/winapp/vbus/graph/GraphWnd.h"
#include "host/res/HostModule.h"
#include "platform/ui/resources.h"
#include "tests/support/testutil.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

// A graph view over a document of `count` samples at `period` seconds; its graph window is
// `graphWidth` pixels wide.
struct GraphViewTest : ::testing::Test {
  testutil::ScratchFolder dir{"vbusgraphview"};
  CVbusLogDoc* doc = nullptr;
  wxFrame* frame = nullptr;
  CVbusGraphView* view = nullptr;

  void SetUp() override {
    ASSERT_TRUE(pelmor::test::EnsureWxApp());
    doc = new CVbusLogDoc;
    ASSERT_EQ(doc->Store().CreateWork(dir.Path()), 0u);
  }
  void TearDown() override {
    if (frame) frame->Destroy();
    pelmor::test::PumpFor(10);
    delete doc;
  }

  void AddSamples(std::uint64_t count, unsigned current = 600) {
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t i = 0; i < count; ++i) {
      const unsigned v = unsigned(600 + i % 50);
      const std::uint8_t s[6] = {0x05, 0xC9, std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(current),
                                 std::uint8_t(current >> 8)};
      bytes.insert(bytes.end(), s, s + 6);
    }
    ASSERT_EQ(doc->Store().Append(bytes.data(), bytes.size()), 0u);
  }

  void Open(double period, std::uint64_t count, int graphWidth = 800) {
    SamplingInterval interval;
    interval.SetSeconds(period);
    doc->Store().SetInterval(interval);
    AddSamples(count);
    frame = new wxFrame(nullptr, wxID_ANY, "graph");
    view = new CVbusGraphView(frame, doc);
    ASSERT_TRUE(view->IsOk());
    const int panel = view->Props()->GetSize().x;
    frame->SetClientSize(panel + CVbusGraphView::kPanelGap + graphWidth, 260);
    view->SetSize(frame->GetClientSize());
    frame->Show();
    pelmor::test::PumpFor(50);
    ASSERT_EQ(view->GraphRect().width, graphWidth);
    view->OnInitialUpdate();
  }

  void Range(double* t0, double* t1) const { view->XScale()->GetRange(t0, t1); }
};

TEST_F(GraphViewTest, FirstRangeShowsOneSamplePerEightPixels) {
  Open(0.0005, 1000);
  ASSERT_NE(view->XScale(), nullptr);
  double t0, t1;
  Range(&t0, &t1);
  EXPECT_DOUBLE_EQ(t0, 0);
  EXPECT_DOUBLE_EQ(t1, 0.05);
  EXPECT_FALSE(view->Following());
  EXPECT_FALSE(view->DrawsEnvelope());
  EXPECT_TRUE(view->ScrollBar()->IsEnabled());
  EXPECT_EQ(view->ScrollBar()->GetRange(), 134217727);
}

TEST_F(GraphViewTest, NoGraphWithoutAnInterval) {
  frame = new wxFrame(nullptr, wxID_ANY, "graph");
  view = new CVbusGraphView(frame, doc);
  frame->SetClientSize(900, 200);
  view->SetSize(frame->GetClientSize());
  view->OnInitialUpdate();
  EXPECT_EQ(view->XScale(), nullptr);
  view->OnHScroll(kVbusRight, 0);  // nothing to scroll yet
  EXPECT_FALSE(view->ScrollBar()->IsEnabled());
  // The first refresh after the interval is known builds the graph.
  SamplingInterval interval;
  interval.SetSeconds(0.001);
  doc->Store().SetInterval(interval);
  view->OnUpdate(kVbusHintRefresh);
  EXPECT_NE(view->XScale(), nullptr);
}

TEST_F(GraphViewTest, ZoomScalesTheBaseSpanAndPinsToTheStart) {
  Open(0.0005, 100000);
  view->Props()->SetZoomPos(3);
  view->OnPropChanged(2, 0);
  double t0, t1;
  Range(&t0, &t1);
  EXPECT_DOUBLE_EQ(t0, 0);  // the centre 0.025 would start before 0
  EXPECT_DOUBLE_EQ(t1, 0.4);
  EXPECT_EQ(view->ZoomLevel(), 3);
  view->OnPropChanged(2, 0);  // the same level again changes nothing
  Range(&t0, &t1);
  EXPECT_DOUBLE_EQ(t1, 0.4);
  // Scrolled into the data, zoom keeps the centre.
  view->OnHScroll(kVbusPageRight, 0);
  view->OnHScroll(kVbusPageRight, 0);
  Range(&t0, &t1);
  const double centre = (t0 + t1) / 2;
  view->Props()->SetZoomPos(11);
  view->OnPropChanged(2, 0);
  Range(&t0, &t1);
  EXPECT_NEAR(t1 - t0, 0.05 * 2048, 1e-9);
  EXPECT_DOUBLE_EQ(t0, 0);  // pinned again
  view->Props()->SetZoomPos(1);
  view->OnPropChanged(2, 0);
  Range(&t0, &t1);
  EXPECT_NEAR(t1 - t0, 0.1, 1e-12);
  EXPECT_NEAR((t0 + t1) / 2, std::max(centre, 0.05), 1e-9);
}

TEST_F(GraphViewTest, ScrollingFollowsAtTheEnd) {
  Open(0.001, 10000);  // 10 s
  const double duration = view->Duration();
  ASSERT_DOUBLE_EQ(duration, 10);
  // The thumb dragged to the end: the range ends at the duration and follows.
  view->OnHScroll(kVbusThumbTrack, view->ScrollBar()->GetRange() - view->ScrollBar()->GetThumbSize());
  double t0, t1;
  Range(&t0, &t1);
  EXPECT_DOUBLE_EQ(t1, duration);
  EXPECT_TRUE(view->Following());
  // New samples move the range along.
  AddSamples(1000);
  view->OnUpdate(kVbusHintRefresh);
  Range(&t0, &t1);
  EXPECT_DOUBLE_EQ(t1, 11);
  // One line left stops following; the next data leave the range where it is.
  view->OnHScroll(kVbusLineLeft, 0);
  EXPECT_FALSE(view->Following());
  Range(&t0, &t1);
  AddSamples(1000);
  view->OnUpdate(kVbusHintRefresh);
  double u0, u1;
  Range(&u0, &u1);
  EXPECT_EQ(u0, t0);
  EXPECT_EQ(u1, t1);
  // Freeze ignores data until thawed; thawing does not refresh by itself.
  view->OnHScroll(kVbusRight, 0);
  EXPECT_TRUE(view->Following());
  view->OnUpdate(kVbusHintFreeze);
  AddSamples(1000);
  view->OnUpdate(kVbusHintRefresh);
  view->OnUpdate(kVbusHintThaw);
  Range(&t0, &t1);
  EXPECT_DOUBLE_EQ(t1, 12);
  view->OnUpdate(kVbusHintRefresh);
  Range(&t0, &t1);
  EXPECT_DOUBLE_EQ(t1, 13);
}

TEST_F(GraphViewTest, RangeRowThreeTurnsCurrentAndPowerUpsideDown) {
  Open(0.001, 1000);
  KtScale* before = view->CurrentScale();
  auto* choice = static_cast<wxChoice*>(view->Props()->FindWindow(DlgVbusProps::kRange));
  ASSERT_NE(choice, nullptr);
  ASSERT_EQ(choice->GetCount(), 6u);
  choice->SetSelection(3);
  view->OnPropChanged(4, 0);
  ASSERT_NE(view->CurrentScale(), before);
  double min, max;
  view->CurrentScale()->GetRange(&min, &max);
  EXPECT_EQ(min, 0.03125);
  EXPECT_EQ(max, -0.28125);
  view->PowerScale()->GetRange(&min, &max);
  EXPECT_EQ(min, 0.25);
  // A negative current draws above zero.
  EXPECT_LT(view->CurrentScale()->ToPixel(-0.1), view->CurrentScale()->ToPixel(0));
  choice->SetSelection(wxNOT_FOUND);
  KtScale* reversed = view->CurrentScale();
  view->OnPropChanged(4, 0);
  EXPECT_EQ(view->CurrentScale(), reversed);
}

TEST_F(GraphViewTest, PowerUntickedSendsNoticeOneAndHidesItsTipLine) {
  Open(0.001, 1000);
  std::vector<std::pair<int, long>> notices;
  view->Props()->SetNotify([&](int code, long lParam) {
    notices.push_back({code, lParam});
    view->OnPropChanged(code, lParam);
  });
  auto* power = static_cast<wxCheckBox*>(view->Props()->FindWindow(DlgVbusProps::kShowPower));
  ASSERT_NE(power, nullptr);
  power->SetValue(false);
  wxCommandEvent click(wxEVT_CHECKBOX, DlgVbusProps::kShowPower);
  click.SetEventObject(power);
  power->GetEventHandler()->ProcessEvent(click);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].first, 1);
  EXPECT_EQ(notices[0].second, 6);
  EXPECT_FALSE(view->Shown(2));
  // The tip shows the time and the two shown traces.
  int x = view->Graph()->GetPlotRect().left + 40;
  std::string text;
  ASSERT_TRUE(view->Graph()->BuildTipText(&x, &text));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_NE(text.find("mA"), std::string::npos) << text;
  // A colour chosen on the panel reaches the trace after the control has changed.
  view->Props()->ChooseColour(DlgVbusProps::kVoltageColour, 0x00FFFF);
  EXPECT_EQ(notices.size(), 1u);
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return notices.size() == 2; }));
  EXPECT_EQ(notices[1].first, 3);
}

TEST_F(GraphViewTest, WholeCaptureIsDrawnFromColumnEnvelopes) {
  Open(0.0001, 200000, 400);
  view->Props()->SetZoomPos(11);
  view->OnPropChanged(2, 0);
  EXPECT_TRUE(view->DrawsEnvelope());
  int x = view->Graph()->GetPlotRect().left + 100;
  std::string text;
  ASSERT_TRUE(view->Graph()->BuildTipText(&x, &text));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
  // Back to the first level: points again.
  view->Props()->SetZoomPos(0);
  view->OnPropChanged(2, 0);
  EXPECT_FALSE(view->DrawsEnvelope());
  pelmor::test::SaveScreenshot(frame, "vbus-graph-view");
}

// Message boxes answered at once, their texts kept.
class MessageCatcher : public wxModalDialogHook {
 public:
  MessageCatcher() { Register(); }
  ~MessageCatcher() override { Unregister(); }
  int Enter(wxDialog* dialog) override {
    auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
    if (!box) return wxID_NONE;
    texts.push_back(box->GetMessage().utf8_string());
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}
  std::vector<std::string> texts;
};

int ChildFrames(wxMDIParentFrame* parent) {
  int n = 0;
  for (wxWindow* child : parent->GetClientWindow()->GetChildren())
    if (dynamic_cast<wxMDIChildFrame*>(child) && !child->IsBeingDeleted()) ++n;
  return n;
}

// A VBUS log whose panel or graph window cannot be made, or whose file cannot be read, is not
// opened: a message, its frame closes, and the log already open keeps its frame, graph and menu
// bar (attached once: a second attach is a toolkit assertion, which ends the test). Nor is one with
// no multi-document frame to open in.
TEST(VbusGraphViewParts, LogWithoutPanelOrGraphClosesItsFrameAlone) {
  ASSERT_TRUE(pelmor::test::EnsureWxApp());
  // The menu and the message take their texts from the host's string table.
  const pelmor::ui::ResourceModule* resources = pelmor::ui::SetResourceModule(GetHostModule()->resources);
  testutil::ScratchFolder dir{"vbusparts"};
  VbusDocHooks hooks;
  std::string temp = dir.Path();
  hooks.tempFolder = [&temp] { return temp; };
  CVbusLogDoc::SetHooks(hooks);
  auto* parent = new wxMDIParentFrame(nullptr, wxID_ANY, "main", wxDefaultPosition, wxSize(800, 600));
  auto* file = new wxMenu;
  file->Append(wxID_EXIT);
  parent->SetMenuBar(new wxMenuBar);
  parent->GetMenuBar()->Append(file, "&File");
  wxWindow* top = wxTheApp->GetTopWindow();
  wxTheApp->SetTopWindow(parent);
  parent->Show();
  auto manager = std::make_unique<wxDocManager>();
  new wxDocTemplate(manager.get(), "VBUS", "*.vbl", "", "vbl", "VBUS Log", "VBUS View", CLASSINFO(CVbusLogDoc),
                    CLASSINFO(CVbusLogView));
  MessageCatcher messages;
  wxDocument* kept = manager->CreateDocument("", wxDOC_NEW);
  ASSERT_NE(kept, nullptr);
  auto* keptView = dynamic_cast<CVbusLogView*>(kept->GetFirstView());
  ASSERT_NE(keptView, nullptr);
  ASSERT_NE(keptView->GraphView(), nullptr);
  pelmor::test::PumpFor(20);
  ASSERT_EQ(ChildFrames(parent), 1);
  auto* keptFrame = dynamic_cast<wxMDIChildFrame*>(keptView->GetFrame());
  ASSERT_NE(keptFrame, nullptr);
  wxMenuBar* keptBar = keptFrame->GetMenuBar();
  ASSERT_NE(keptBar, nullptr);
  EXPECT_NE(keptBar->FindMenu("VBUS"), wxNOT_FOUND);
  EXPECT_EQ(keptBar->GetFrame(), keptFrame);

  struct Case {
    const char* part;
    CVbusGraphView::PartMakers makers;
  };
  const Case cases[] = {
      {"panel", {[](wxWindow*) -> DlgVbusProps* { return nullptr; }, {}}},
      {"graph", {{}, [](wxWindow*) -> KtGraphWnd* { return nullptr; }}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    const std::size_t before = messages.texts.size();
    CVbusGraphView::SetPartMakers(c.makers);
    EXPECT_EQ(manager->CreateDocument("", wxDOC_NEW), nullptr);
    CVbusGraphView::SetPartMakers({});
    pelmor::test::PumpFor(20);  // windows go at idle time
    ASSERT_EQ(messages.texts.size(), before + 1);
    EXPECT_NE(messages.texts.back().find("could not be created"), std::string::npos) << messages.texts.back();
    EXPECT_EQ(ChildFrames(parent), 1);
    ASSERT_EQ(manager->GetDocumentsVector().size(), 1u);
    EXPECT_EQ(manager->GetDocumentsVector()[0], kept);
    EXPECT_TRUE(keptView->GraphView()->IsOk());
    EXPECT_EQ(parent->GetActiveChild(), keptFrame);
    EXPECT_EQ(keptBar->GetFrame(), keptFrame);
    EXPECT_TRUE(keptBar->IsShown());
  }
  // Nor is a log whose file cannot be read: its frame is made before the file is read.
  {
    const std::string damaged = dir.Path() + "/damaged.vbl";
    testutil::WriteText(damaged, std::string(100, 'x'));
    const std::size_t before = messages.texts.size();
    EXPECT_EQ(manager->CreateDocument(damaged, wxDOC_SILENT), nullptr);
    // Its message waits for its windows to go, as the program's document manager shows it.
    EXPECT_EQ(messages.texts.size(), before);
    CPelmorDoc::ShowHeldMessages();
    pelmor::test::PumpFor(20);
    ASSERT_EQ(messages.texts.size(), before + 1);
    EXPECT_NE(messages.texts.back().find("was not opened"), std::string::npos) << messages.texts.back();
    EXPECT_EQ(ChildFrames(parent), 1);
    EXPECT_EQ(manager->GetDocumentsVector().size(), 1u);
    EXPECT_EQ(parent->GetActiveChild(), keptFrame);
    EXPECT_EQ(keptBar->GetFrame(), keptFrame);
    EXPECT_TRUE(keptBar->IsShown());
  }
  // Nor is a new log whose work file cannot be made (its temp folder gone, or a file in its
  // place): its message names the folder, once its windows are gone.
  for (const std::string& folder : {dir.Path() + "/gone", dir.Path() + "/damaged.vbl"}) {
    SCOPED_TRACE(folder);
    temp = folder;
    const std::size_t before = messages.texts.size();
    EXPECT_EQ(manager->CreateDocument("", wxDOC_NEW), nullptr);
    temp = dir.Path();
    EXPECT_EQ(messages.texts.size(), before);
    CPelmorDoc::ShowHeldMessages();
    pelmor::test::PumpFor(20);
    ASSERT_EQ(messages.texts.size(), before + 1);
    EXPECT_NE(messages.texts.back().find("\"" + folder + "\" cannot be used"), std::string::npos)
        << messages.texts.back();
    EXPECT_EQ(ChildFrames(parent), 1);
    EXPECT_EQ(manager->GetDocumentsVector().size(), 1u);
    EXPECT_EQ(parent->GetActiveChild(), keptFrame);
    EXPECT_TRUE(keptBar->IsShown());
  }
  // Nor is a log opened while the top window is no multi-document frame (a dialog, say).
  auto* plain = new wxFrame(nullptr, wxID_ANY, "not the main frame");
  wxTheApp->SetTopWindow(plain);
  EXPECT_EQ(manager->CreateDocument("", wxDOC_NEW), nullptr);
  wxTheApp->SetTopWindow(parent);
  plain->Destroy();
  pelmor::test::PumpFor(20);
  EXPECT_EQ(ChildFrames(parent), 1);
  EXPECT_EQ(manager->GetDocumentsVector().size(), 1u);
  // The next log opens as usual, its menu bar in place of the first one's.
  wxDocument* next = manager->CreateDocument("", wxDOC_NEW);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(ChildFrames(parent), 2);
  wxMDIChildFrame* nextFrame = dynamic_cast<wxMDIChildFrame*>(next->GetFirstView()->GetFrame());
  ASSERT_NE(nextFrame, nullptr);
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return nextFrame->GetMenuBar()->IsShown() && !keptBar->IsShown(); }));
  EXPECT_EQ(nextFrame->GetMenuBar()->GetFrame(), nextFrame);

  manager->CloseDocuments(true);
  manager.reset();
  wxTheApp->SetTopWindow(top);
  parent->Destroy();
  pelmor::test::PumpFor(20);
  CVbusLogDoc::SetHooks({});
  pelmor::ui::SetResourceModule(resources);
}

TEST(VbusGraphViewText, TimeText) {
  EXPECT_EQ(CVbusGraphView::FormatTime(3723.45678), "1h 02m 03s 456ms 7");
}

}  // namespace
