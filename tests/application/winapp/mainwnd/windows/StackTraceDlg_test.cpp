#include "application/winapp/mainwnd/StackTraceDlg.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/DescRun.h"
#include "application/winapp/descparse/Expression.h"
#include "application/winapp/render/DcPainter.h"
#include "host/res/HostModule.h"
#include "tests/support/wxtest/ToolkitJapanese.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

using pelmor::test::StockLabelWidth;
using pelmor::test::ToolkitJapanese;

using Lines = std::vector<std::string>;


class StackTraceTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
    previous_ = pelmor::ui::SetResourceModule(GetHostModule()->resources);
    StackTraceDlg::ResetPlacement();
    ASSERT_TRUE(GetStackTraceDumpCtrl(&sink));
  }
  void TearDown() override {
    StackTraceDlg::SetLoopHook(nullptr);
    StackTraceDlg::SetWorkAreaSource(nullptr);
    SetStackDumpControlKeySource(nullptr);
    DescParse::SetStackDumpSink(nullptr);
    for (StackTraceDlg* d : StackTraceDlg::OpenDialogs()) d->Destroy();
    pelmor::test::PumpFor(10);
    pelmor::ui::SetResourceModule(previous_);
  }
  // Every dialog's loop ends with this answer; the lines and titles each loop showed.
  void AnswerLoops(int code) {
    StackTraceDlg::SetLoopHook([this, code](StackTraceDlg* d) {
      shown.push_back(d->Lines());
      titles.push_back(d->GetTitle().utf8_string());
      positions.push_back(d->GetPosition());
      d->EndModal(code);
    });
  }

  ComPtr<::IDumpStackTrace> sink;
  std::vector<Lines> shown;
  std::vector<std::string> titles;
  std::vector<wxPoint> positions;
  const pelmor::ui::ResourceModule* previous_ = nullptr;
};

TEST_F(StackTraceTest, LinesEndWithTheBottomLineAndNullIsAnEmptyLine) {
  AnswerLoops(wxID_CANCEL);
  sink->Clear();
  sink->AddLine("top");
  sink->AddLine(nullptr);
  sink->Show("T");
  sink->Clear();
  sink->Show("again");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], (Lines{"top", "", kBottomOfStackLine}));
  EXPECT_EQ(shown[1], (Lines{kBottomOfStackLine}));
  EXPECT_EQ(titles[0], "Stack Trace : T");
  EXPECT_TRUE(StackTraceDlg::OpenDialogs().empty());  // Cancel closes
}

// The keys answer a dump left open as its buttons do, with the focus in the list, which takes
// Enter for itself: with a line selected Enter goes to the dialog's default button, with none
// the dialog takes the key first. Enter is OK, Escape Cancel; either closes a dump left open.
TEST_F(StackTraceTest, EnterIsOkAndEscapeIsCancelWithTheFocusInTheList) {
  const struct {
    int key;
    int selected;
  } cases[] = {{WXK_RETURN, 0}, {WXK_RETURN, wxNOT_FOUND}, {WXK_ESCAPE, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " " << c.selected);
    wxWeakRef<StackTraceDlg> dialog(new StackTraceDlg(nullptr, "keys", {"", "2", "1", kBottomOfStackLine}));
    auto* list = static_cast<wxListBox*>(dialog->FindWindow(StackTraceDlg::kListId));
    dialog->Show();
    dialog->Raise();
    if (c.selected == wxNOT_FOUND) list->DeselectAll();
    else list->SetSelection(c.selected);
    list->SetFocus();
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxWindow::FindFocus() == list; }));
    wxUIActionSimulator().Char(c.key);
    EXPECT_TRUE(pelmor::test::PumpUntil([&] { return !dialog; }));
    if (dialog) dialog->Destroy();
    pelmor::test::PumpFor(10);
  }
}

TEST_F(StackTraceTest, DumpsLeftOpenStandSideBySideThenOneRowLower) {
  AnswerLoops(wxID_OK);
  sink->Show("1");
  const wxSize size = StackTraceDlg::OpenDialogs().at(0)->GetSize();
  const wxPoint first = positions[0];
  // Room for three dialogs in a row.
  StackTraceDlg::SetWorkAreaSource([&] { return wxRect(0, 0, first.x + 3 * size.x + size.x / 2, 2000); });
  sink->Show("2");
  sink->Show("3");
  sink->Show("4");
  ASSERT_EQ(positions.size(), 4u);
  EXPECT_EQ(positions[1], wxPoint(first.x + size.x, first.y));
  EXPECT_EQ(positions[2], wxPoint(first.x + 2 * size.x, first.y));
  // One row lower, at the dialog's own left: where the toolkit put it before it was placed.
  EXPECT_EQ(positions[3].y, first.y + size.y);
  EXPECT_EQ(StackTraceDlg::OpenDialogs().size(), 4u);
  for (StackTraceDlg* d : StackTraceDlg::OpenDialogs()) EXPECT_TRUE(d->IsShown());
}

TEST_F(StackTraceTest, AtMostSixteenStayOpen) {
  AnswerLoops(wxID_OK);
  for (int i = 0; i < StackTraceDlg::kMaxOpen + 2; ++i) sink->Show(std::to_string(i).c_str());
  pelmor::test::PumpFor(10);
  const auto open = StackTraceDlg::OpenDialogs();
  ASSERT_EQ(open.size(), static_cast<size_t>(StackTraceDlg::kMaxOpen));
  EXPECT_EQ(open.front()->GetTitle(), "Stack Trace : 2");  // the oldest closed first
}

// The window a dump stands over goes while the dump's loop runs (the main window closed just as
// a dump came up: it is deleted on an idle round of the dump's loop). The dialog ends its loop
// as Cancel would and lives until the loop has returned; it is not deleted under it.
struct ParentGoing {
  wxWeakRef<wxFrame> frame;
  wxWeakRef<StackTraceDlg> dialog;
  bool inLoop = false, deletedInLoop = false;
};

TEST_F(StackTraceTest, AParentDeletedWhileTheLoopRunsEndsTheLoopFirst) {
  auto state = std::make_shared<ParentGoing>();
  auto* frame = new wxFrame(nullptr, wxID_ANY, "main", wxPoint(0, 0), wxSize(300, 200));
  frame->Show();
  state->frame = frame;
  StackTraceDlg::SetLoopHook([state](StackTraceDlg* d) {
    state->inLoop = true;
    state->dialog = d;
    d->Bind(wxEVT_DESTROY, [state](wxWindowDestroyEvent& e) {
      if (state->inLoop) state->deletedInLoop = true;
      e.Skip();
    });
    // Once the frame is gone, a loop still running is ended with OK (so that the test goes on).
    d->Bind(wxEVT_IDLE, [state, d](wxIdleEvent& e) {
      if (state->frame) e.RequestMore();
      else if (d->IsModal()) d->EndModal(wxID_OK);
    });
    state->frame->Destroy();
  });
  const int code = StackTraceDlg::ShowDump(frame, "gone", {"x"});
  state->inLoop = false;
  EXPECT_FALSE(state->frame);
  EXPECT_FALSE(state->deletedInLoop);
  EXPECT_EQ(code, wxID_CANCEL);
  EXPECT_TRUE(StackTraceDlg::OpenDialogs().empty());
  EXPECT_TRUE(pelmor::test::PumpUntil([&] { return !state->dialog; }));  // closed as Cancel closes it
}

// A dump over a window that is inside one of its own handlers, one that lets the event go on
// (the question of the exit over the main window, with a dump coming up during it), after an
// earlier dump over the same window: the dumps leave the window's handlers alone, so the
// toolkit's walk over them is not upset by handlers it finds gone (a failed toolkit assertion
// ends the test program).
TEST_F(StackTraceTest, DumpsOverAWindowInsideItsOwnHandlerLeaveItsHandlersAlone) {
  AnswerLoops(wxID_CANCEL);
  auto* frame = new wxFrame(nullptr, wxID_ANY, "main", wxPoint(0, 0), wxSize(300, 200));
  int handled = 0;
  frame->Bind(wxEVT_MENU, [&](wxCommandEvent& e) {
    ++handled;
    StackTraceDlg::ShowDump(frame, "inside", {"x"});
    // Another event on the window meanwhile (the nested loops send it many).
    wxCommandEvent other(wxEVT_MENU, wxID_ABOUT);
    frame->ProcessWindowEvent(other);
    e.Skip();
  }, wxID_EXIT);
  StackTraceDlg::ShowDump(frame, "before", {"x"});
  for (int round = 1; round <= 2; ++round) {
    wxCommandEvent exit(wxEVT_MENU, wxID_EXIT);
    frame->ProcessWindowEvent(exit);
    EXPECT_EQ(handled, round);
  }
  EXPECT_EQ(shown.size(), 3u);
  frame->Destroy();
  pelmor::test::PumpFor(10);
}

// The buttons hold their labels whole, also under the toolkit's Japanese catalogue, whose stock
// Cancel label is wider than the layout's 80 pixels: OK at the left edge, Cancel at the right
// one, apart, and the list as wide as the dialog allows.
TEST_F(StackTraceTest, ButtonsHoldTheirLabelsInEveryLanguage) {
  for (const bool japanese : {false, true}) {
    SCOPED_TRACE(japanese ? "Japanese" : "English");
    std::optional<ToolkitJapanese> language;
    if (japanese) {
      language.emplace();
      ASSERT_TRUE(language->Ok()) << "no Japanese locale or toolkit catalogue";
    }
    auto* dialog = new StackTraceDlg(nullptr, "labels", {"x"});
    const int width = dialog->GetClientSize().x;
    const wxRect ok = dialog->FindWindow(wxID_OK)->GetRect(), cancel = dialog->FindWindow(wxID_CANCEL)->GetRect();
    for (const int id : {int(wxID_OK), int(wxID_CANCEL)}) {
      wxWindow* button = dialog->FindWindow(id);
      EXPECT_GE(button->GetSize().x, StockLabelWidth(dialog, id)) << button->GetLabel().utf8_string();
      EXPECT_GE(button->GetSize().x, 80);
    }
    EXPECT_EQ(ok.x, 8);
    EXPECT_EQ(cancel.GetRight() + 1, width - 8);
    EXPECT_LT(ok.GetRight(), cancel.x);
    EXPECT_EQ(dialog->FindWindow(StackTraceDlg::kListId)->GetSize().x, width - 16);
    dialog->Destroy();
  }
}

// A description table that dumps its stack; runs under the installed sink.
class StackTraceTableTest : public StackTraceTest {
 protected:
  void SetUp() override {
    StackTraceTest::SetUp();
    if (IsSkipped()) return;
    collection = DescParse::CreateParseCollection();
    ASSERT_TRUE(DescParse::ParseRootSections(R"(table T { 1 : : : exec(1 2 @trace("here")) ; })", collection.Get()));
    ASSERT_TRUE(collection->FindTable("T", &table));
    DescParse::SetStackDumpSink(sink.Get());
  }
  bool RunT() {
    ComPtr<DescParse::IParseResult> result;
    return DescParse::RunTable(table.Get(), DescParse::MakeSegments({{1}}), nullptr, nullptr, nullptr, &result);
  }
  ComPtr<DescParse::IParseCollection> collection;
  ComPtr<DescParse::IParseTable> table;
};

TEST_F(StackTraceTableTest, ControlHeldShowsNothingAndARunInsideTheLoopIsRefused) {
  SetStackDumpControlKeySource([] { return true; });
  EXPECT_EQ(sink->GetDumpMode(), 0x8000u);
  AnswerLoops(wxID_CANCEL);
  EXPECT_TRUE(RunT());
  EXPECT_TRUE(shown.empty());
  SetStackDumpControlKeySource([] { return false; });
  EXPECT_EQ(sink->GetDumpMode(), 1u);
  int nested = -1;
  StackTraceDlg::SetLoopHook([&](StackTraceDlg* d) {
    shown.push_back(d->Lines());
    nested = RunT() ? 1 : 0;
    d->EndModal(wxID_CANCEL);
  });
  EXPECT_TRUE(RunT());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].back(), kBottomOfStackLine);
  EXPECT_GT(shown[0].size(), 2u);
  EXPECT_EQ(nested, 0);
}

TEST_F(StackTraceTableTest, AWorkerThreadDumpDoesNotWaitForTheWindow) {
  AnswerLoops(wxID_CANCEL);
  std::atomic<bool> returned{false};
  bool ran = false;
  std::thread worker([&] {
    ran = RunT();
    returned = true;
  });
  worker.join();  // returns without any window having been shown
  EXPECT_TRUE(returned);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(shown.empty());
  // The UI thread shows the handed-over copy.
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return !shown.empty(); }));
  EXPECT_EQ(shown[0].back(), kBottomOfStackLine);
  EXPECT_TRUE(std::find(shown[0].begin(), shown[0].end(), std::string()) != shown[0].end());
}

// A window that decodes while it paints, as the log view decodes the rows it draws: the dumps
// of the paint come up after it, one at a time, and the paint goes on meanwhile.
TEST_F(StackTraceTableTest, DumpsMadeWhilePaintingComeUpAfterThePaintOneAfterAnother) {
  SetStackDumpControlKeySource([] { return false; });
  struct Loop {
    bool inPaint;
    int modalDumps;
    bool runsRefused;
  };
  // Shared with the window's handlers, which may outlive this body until the window is gone.
  struct State {
    bool inPaint = false;
    int paints = 0;
    bool ranInPaint = false;
    size_t shownInPaint = 0;
    std::vector<Loop> loops;
  };
  auto state = std::make_shared<State>();
  StackTraceDlg::SetLoopHook([this, state](StackTraceDlg* d) {
    shown.push_back(d->Lines());
    titles.push_back(d->GetTitle().utf8_string());
    int modal = 0;
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* dump = dynamic_cast<StackTraceDlg*>(w); dump && dump->IsModal()) ++modal;
    state->loops.push_back({state->inPaint, modal, DescParse::IsStackDumpShowing()});
    d->EndModal(wxID_CANCEL);
  });
  auto* frame = new wxFrame(nullptr, wxID_ANY, "paint", wxPoint(0, 0), wxSize(300, 200));
  auto* canvas = new wxWindow(frame, wxID_ANY);
  canvas->Bind(wxEVT_PAINT, [this, state, canvas](wxPaintEvent&) {
    wxPaintDC dc(canvas);
    if (state->paints++ > 0) return;  // one decoding paint is enough
    state->inPaint = true;
    {
      DcPainter painter(dc);
      state->ranInPaint = RunT() && RunT();
    }
    state->shownInPaint = shown.size();
    state->inPaint = false;
  });
  wxWeakRef<wxFrame> alive(frame);
  frame->Show();
  const bool bothShown = pelmor::test::PumpUntil([&] { return shown.size() >= 2; });
  frame->Destroy();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return !alive; }));
  ASSERT_TRUE(bothShown);
  EXPECT_TRUE(state->ranInPaint);
  EXPECT_EQ(state->shownInPaint, 0u);
  ASSERT_EQ(state->loops.size(), 2u);
  for (const Loop& loop : state->loops) {
    EXPECT_FALSE(loop.inPaint);
    EXPECT_EQ(loop.modalDumps, 1);  // never one dialog's loop inside another's
    EXPECT_TRUE(loop.runsRefused);  // no table run while a dump shows
  }
  EXPECT_EQ(shown[0].back(), kBottomOfStackLine);
  EXPECT_GT(shown[0].size(), 2u);
  EXPECT_EQ(titles[0], "Stack Trace : here");
  EXPECT_FALSE(DescParse::IsStackDumpShowing());
}

// A question is up (whether to save a log, say): the dumps made meanwhile, on this thread or
// handed over from a worker, wait until it has been answered, then come up one after another.
// None stands over the question: its loop would take the question's, and the question could not
// be answered.
TEST_F(StackTraceTableTest, DumpsWaitUntilTheQuestionUpIsAnswered) {
  SetStackDumpControlKeySource([] { return false; });
  wxDialog question(nullptr, wxID_ANY, "question");
  std::vector<bool> overQuestion;  // per dump: whether the question was still up
  StackTraceDlg::SetLoopHook([&](StackTraceDlg* d) {
    shown.push_back(d->Lines());
    overQuestion.push_back(question.IsModal());
    d->EndModal(wxID_CANCEL);
  });
  size_t shownWhileUp = 0;
  bool ran = false;
  question.CallAfter([&] {
    ran = RunT();
    std::thread worker([&] { RunT(); });
    worker.join();
    pelmor::test::PumpFor(200);  // the worker's dump is handed over meanwhile
    shownWhileUp = shown.size();
    question.EndModal(wxID_NO);
  });
  EXPECT_EQ(question.ShowModal(), wxID_NO);
  EXPECT_TRUE(ran);
  EXPECT_EQ(shownWhileUp, 0u);
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return shown.size() >= 2; }));
  for (bool over : overQuestion) EXPECT_FALSE(over);
  EXPECT_EQ(shown[0].back(), kBottomOfStackLine);
}

// While the program's exit is up (its question whether to save), no dump comes: those made then
// are dropped, and so are those handed over before that were still waiting. An exit that was
// refused lets them come again.
TEST_F(StackTraceTableTest, NoDumpComesWhileTheExitIsUp) {
  SetStackDumpControlKeySource([] { return false; });
  AnswerLoops(wxID_CANCEL);
  {
    std::thread worker([&] { RunT(); });  // handed over, its turn not yet come
    worker.join();
    const StackDumpsDropped exit;
    EXPECT_TRUE(RunT());
    pelmor::test::PumpFor(200);
    EXPECT_TRUE(shown.empty());
  }
  pelmor::test::PumpFor(200);
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(RunT());
  EXPECT_EQ(shown.size(), 1u);
}

TEST(LayeredWindowTest, ColourKeysAreRefusedAndOpaqueNeedsNoLayering) {
  if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
  auto* frame = new wxFrame(nullptr, wxID_ANY, "layered");
  EXPECT_FALSE(SetLayeredAttributes(frame, 0x00FF00, 255, kLayeredColorKey));
  EXPECT_TRUE(SetLayeredAttributes(frame, 0, 255, kLayeredAlpha));
  EXPECT_TRUE(SetLayeredAttributes(frame, 0, 0, 0));
  EXPECT_EQ(SetLayeredAttributes(frame, 0, 128, kLayeredAlpha), frame->CanSetTransparent());
  EXPECT_EQ(LoadSkinLibrary(), nullptr);
  EXPECT_EQ(QuerySkinScrollBarDrawer(frame), nullptr);
  frame->Destroy();
}

}  // namespace
