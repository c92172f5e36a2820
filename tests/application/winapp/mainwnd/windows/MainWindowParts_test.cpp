#include <wx/artprov.h>
#include <wx/frame.h>
#include <wx/headerctrl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "application/winapp/render/FontSet.h"
#include "application/winapp/foundation/ui/NotifyEvent.h"
#include "application/winapp/mainwnd/ErrorLogWindow.h"
#include "application/winapp/mainwnd/ErrorReports.h"
#include "application/winapp/mainwnd/MainToolBar.h"
#include "application/winapp/mainwnd/ReportListView.h"
#include "application/winapp/mainwnd/StatusBar.h"
#include "application/winapp/mainwnd/VbusReadingBar.h"
#include "tests/application/winapp/mainwnd/windows/MainWndTestSupport.h"

namespace {

using mainwnd_test::WindowTest;
using pelmor::test::PumpFor;
using pelmor::test::PumpUntil;
using pelmor::test::SaveScreenshot;

bool SamePixels(const wxBitmap& a, const wxBitmap& b) {
  const wxImage x = a.ConvertToImage();
  const wxImage y = b.ConvertToImage();
  if (!x.IsOk() || !y.IsOk() || x.GetSize() != y.GetSize()) return false;
  const std::size_t n = static_cast<std::size_t>(x.GetWidth()) * x.GetHeight();
  if (std::memcmp(x.GetData(), y.GetData(), n * 3) != 0) return false;
  if (x.HasAlpha() != y.HasAlpha()) return false;
  return !x.HasAlpha() || std::memcmp(x.GetAlpha(), y.GetAlpha(), n) == 0;
}

class FrameTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    frame_ = new wxFrame(nullptr, wxID_ANY, "Pelmor", wxPoint(0, 0), wxSize(900, 300));
  }
  void TearDown() override {
    if (frame_) {
      frame_->Hide();  // off the screen now, not when the deletion runs
      frame_->Destroy();
    }
    PumpFor(100);
    WindowTest::TearDown();
  }
  CQrxStatusBar* AddStatusBar() {
    auto* bar = new CQrxStatusBar();
    EXPECT_TRUE(bar->Create(frame_));
    frame_->SetStatusBar(bar);
    ShowFrame();
    bar->LayoutMeter();
    return bar;
  }
  std::vector<int> FieldWidths(CQrxStatusBar* bar) {
    std::vector<int> widths;
    for (int i = 0; i < bar->GetFieldsCount(); ++i) {
      wxRect r;
      bar->GetFieldRect(i, r);
      widths.push_back(r.width);
    }
    return widths;
  }
  // Shows the frame on top and lets it paint before a screenshot.
  void ShowFrame() {
    frame_->Show();
    frame_->Raise();
    PumpUntil([&] { return frame_->IsShownOnScreen(); }, 2000);
    PumpFor(150);
  }
  wxFrame* frame_ = nullptr;
};

TEST_F(FrameTest, ToolBarTableAndImageSwap) {
  auto* bar = new MainToolBar();
  ASSERT_TRUE(bar->Create(frame_));
  frame_->SetToolBar(bar);
  ShowFrame();
  EXPECT_EQ(bar->GetToolsCount(), 23u);  // the table's 22 and the settings button
  int separators = 0;
  for (std::size_t i = 0; i < bar->GetToolsCount(); ++i) {
    const wxToolBarToolBase* tool = bar->GetToolByPos(static_cast<int>(i));
    separators += tool->IsSeparator();
    // Every button has its tooltip, the tip part of its command's string.
    if (!tool->IsSeparator()) {
      EXPECT_FALSE(tool->GetShortHelp().empty()) << tool->GetId();
      EXPECT_EQ(tool->GetShortHelp().Find('\n'), wxNOT_FOUND) << tool->GetId();
    }
  }
  EXPECT_EQ(separators, 6);
  EXPECT_EQ(bar->FindById(32774)->GetKind(), wxITEM_DROPDOWN);
  EXPECT_EQ(bar->GetToolPos(32774), 16);
  EXPECT_EQ(bar->GetToolPos(32798), 17);
  EXPECT_EQ(bar->FindById(32774)->GetShortHelp(), "Start/Stop Capture");
  EXPECT_EQ(bar->FindById(32798)->GetShortHelp(), "Capture Settings");

  // The start/stop button swaps its picture with the capture state.
  const wxSize size = wxArtProvider::GetSizeHint(wxART_TOOLBAR);
  const wxBitmap idle = LoadToolPicture({32774, "media-record", 0}, size);
  const wxBitmap capturing = LoadToolPicture({32774, kCapturingIconName, 0}, size);
  ASSERT_TRUE(idle.IsOk());
  ASSERT_TRUE(capturing.IsOk());
  EXPECT_TRUE(SamePixels(bar->ToolImage(32774, false), idle));
  SaveScreenshot(bar, "mainwnd-toolbar-idle");
  bar->SetCapturing(true);
  EXPECT_TRUE(bar->Capturing());
  EXPECT_TRUE(SamePixels(bar->ToolImage(32774, false), capturing));
  EXPECT_FALSE(SamePixels(idle, capturing));
  const int swaps = bar->ImageSwaps();
  bar->SetCapturing(true);  // set again: nothing changes, nothing is redrawn
  EXPECT_EQ(bar->ImageSwaps(), swaps);
  PumpFor(500);  // the native buttons repaint late under Xvfb; only the screenshot needs it
  SaveScreenshot(bar, "mainwnd-toolbar-capturing");
  bar->SetCapturing(false);
  EXPECT_TRUE(SamePixels(bar->ToolImage(32774, false), idle));
  // Without a menu source the capture menu does not open.
  EXPECT_FALSE(bar->ShowCaptureMenu());
}

TEST(CommandHelp, SplitsPromptAndTip) {
  struct Case {
    const char* text;
    const char* prompt;
    const char* tip;
  };
  for (const Case& c : {Case{"Save the log\nSave", "Save the log", "Save"}, Case{"Only a prompt", "Only a prompt", "Only a prompt"},
                        Case{"", "", ""}, Case{"Prompt\n", "Prompt", ""}, Case{"a\nb\nc", "a", "b\nc"}}) {
    const CommandHelp help = SplitCommandHelp(c.text);
    EXPECT_EQ(help.prompt, c.prompt) << c.text;
    EXPECT_EQ(help.tip, c.tip) << c.text;
  }
}

TEST_F(FrameTest, StatusBarPanesAndTheMeterInTheTimeSpanPane) {
  CQrxStatusBar* bar = AddStatusBar();
  ASSERT_EQ(bar->GetFieldsCount(), 4);
  EXPECT_EQ(CQrxStatusBar::PaneIndex(0), 0);
  EXPECT_EQ(CQrxStatusBar::PaneIndex(62238), 1);
  EXPECT_EQ(CQrxStatusBar::PaneIndex(62231), 2);
  EXPECT_EQ(CQrxStatusBar::PaneIndex(62232), 3);
  EXPECT_EQ(CQrxStatusBar::PaneIndex(1234), -1);

  bar->SetModeText(true, false);
  EXPECT_EQ(bar->GetStatusText(1).utf8_string(), "Filter: On  Trigger: Off");
  EXPECT_EQ(bar->Meter()->Text(), "-.---ms");
  bar->SetTimeSpan(TimeSpanValue::Count(9));
  EXPECT_EQ(bar->Meter()->Text(), "1.125ms");
  EXPECT_TRUE(bar->SetCounts(1200, 300));
  EXPECT_EQ(bar->GetStatusText(3).utf8_string(), "Packets: 1200  Transactions: 300");
  wxRect counts;
  bar->GetFieldRect(3, counts);
  EXPECT_GE(counts.width, bar->GetTextExtent("Packets: 1200  Transactions: 300").x);
  EXPECT_FALSE(bar->SetCounts(1200, 300));  // the same pair is not written again
  PumpFor(50);

  // The meter fills its pane less one pixel on every side, and the pane is its width + 2.
  wxRect pane;
  bar->GetFieldRect(2, pane);
  EXPECT_EQ(pane.width, bar->Meter()->GetRequiredWidth() + 2);
  const wxRect meter = bar->Meter()->GetRect();
  EXPECT_EQ(meter, wxRect(pane).Deflate(1));
  SaveScreenshot(frame_, "mainwnd-status-bar");

  // A narrower window narrows only the message pane.
  const std::vector<int> before = FieldWidths(bar);
  frame_->SetSize(wxSize(700, 300));
  PumpUntil([&] { return FieldWidths(bar)[0] < before[0]; }, 2000);
  const std::vector<int> after = FieldWidths(bar);
  EXPECT_LT(after[0], before[0]);
  EXPECT_EQ(std::vector<int>(after.begin() + 1, after.end()), std::vector<int>(before.begin() + 1, before.end()));
  bar->GetFieldRect(2, pane);
  EXPECT_EQ(bar->Meter()->GetRect(), wxRect(pane).Deflate(1));
}

TEST_F(FrameTest, SameTimeSpanTwiceLaysOutOnce) {
  CQrxStatusBar* bar = AddStatusBar();
  bar->SetTimeSpan(TimeSpanValue::Timestamp(600));
  const int layouts = bar->LayoutCount();
  const int measured = bar->Meter()->Measurements();
  bar->SetTimeSpan(TimeSpanValue::Timestamp(600));
  EXPECT_EQ(bar->LayoutCount(), layouts);
  bar->SetTimeSpan(TimeSpanValue::Invalid());
  EXPECT_EQ(bar->LayoutCount(), layouts + 1);
  EXPECT_EQ(bar->Meter()->Measurements(), measured + 1);
  // Two invalid values with other fields count as equal.
  bar->SetTimeSpan(TimeSpanValue{false, true, 77});
  EXPECT_EQ(bar->LayoutCount(), layouts + 1);
}

TEST_F(FrameTest, DoubleClicksOnPanesAndMeter) {
  CQrxStatusBar* bar = AddStatusBar();
  auto centre = [&](int index) {
    wxRect r;
    bar->GetFieldRect(index, r);
    return wxPoint(r.x + r.width / 2, r.y + r.height / 2);
  };
  EXPECT_EQ(bar->DoubleClickAt(centre(1)), std::vector<UINT>{32780});
  EXPECT_EQ(bar->DoubleClickAt(centre(3)), std::vector<UINT>{32815});
  EXPECT_TRUE(bar->DoubleClickAt(centre(0)).empty());
  // The commands reach the frame.
  std::vector<int> commands;
  frame_->Bind(wxEVT_MENU, [&](wxCommandEvent& e) { commands.push_back(e.GetId()); });
  wxMouseEvent click(wxEVT_LEFT_DCLICK);
  click.SetPosition(centre(1));
  bar->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(commands, std::vector<int>{32780});

  // The meter: only its picture answers; item data tells the halves apart.
  std::vector<long> notes;
  frame_->Bind(EVT_CONTROL_NOTIFY, [&](NotifyEvent& e) {
    EXPECT_EQ(e.IdFrom(), TimeSpanMeter::kControlId);
    EXPECT_EQ(e.Code(), NM_DBLCLK);
    EXPECT_EQ(e.itemSpec, 2);
    notes.push_back(e.lParam);
  });
  const int picture = bar->Meter()->PictureWidth();
  ASSERT_GT(picture, 8);
  bar->Meter()->DoubleClickAt(3, 2);
  EXPECT_TRUE(notes.empty());
  bar->Meter()->DoubleClickAt(4, 2);
  bar->Meter()->DoubleClickAt(picture / 2 + 4, 2);
  bar->Meter()->DoubleClickAt(picture + 4, 2);  // on the text: nothing
  EXPECT_EQ(notes, (std::vector<long>{0, 1}));
}

TEST_F(FrameTest, ReportListScrollsColumnsWiderThanItself) {
  auto* panel = new wxPanel(frame_);
  auto* list = new CReportListView(panel, [](std::uint64_t, int, std::string* text) { *text = "x"; });
  list->SetSize(0, 0, 200, 120);
  ShowFrame();
  // Inserting the columns sets the bar at once, without a size change.
  list->InsertColumn(0, "A", 0, 300);
  list->InsertColumn(1, "B", 0, 300);
  EXPECT_EQ(list->TotalWidth(), 600);
  EXPECT_EQ(list->GetScrollRange(wxHORIZONTAL), 600);
  const int client = list->GetClientSize().x;
  ASSERT_LT(client, 600);
  // The right end: the header moves left with the rows.
  list->DoHScroll(ReportHScroll::kRight);
  EXPECT_EQ(list->HScrollPos(), 600 - client);
  EXPECT_EQ(list->FindWindow(CReportListView::kHeaderId)->GetPosition().x, client - 600);
  list->DoHScroll(ReportHScroll::kLeft);
  EXPECT_EQ(list->HScrollPos(), 0);
  EXPECT_EQ(list->FindWindow(CReportListView::kHeaderId)->GetPosition().x, 0);
}

// A border dragged in the header moves the rows' columns with every step of the drag, not
// only when the button is released.
TEST_F(FrameTest, ReportListColumnsFollowTheHeaderWhileABorderIsDragged) {
  auto* panel = new wxPanel(frame_);
  auto* list = new CReportListView(panel, [](std::uint64_t, int, std::string* text) { *text = "x"; });
  list->SetSize(0, 0, 200, 120);
  list->InsertColumn(0, "A", 0, 100);
  list->InsertColumn(1, "B", 0, 100);
  ShowFrame();
  auto* header = dynamic_cast<wxHeaderCtrlSimple*>(list->FindWindow(CReportListView::kHeaderId));
  ASSERT_NE(header, nullptr);
  struct Step {
    wxEventType type;
    int width;
  };
  for (const Step& step : {Step{wxEVT_HEADER_RESIZING, 150}, Step{wxEVT_HEADER_RESIZING, 180}, Step{wxEVT_HEADER_END_RESIZE, 170}}) {
    wxHeaderCtrlEvent e(step.type, CReportListView::kHeaderId);
    e.SetEventObject(header);
    e.SetColumn(0);
    e.SetWidth(step.width);
    header->ProcessWindowEvent(e);
    EXPECT_EQ(list->TotalWidth(), step.width + 100);
    EXPECT_EQ(list->GetScrollRange(wxHORIZONTAL), step.width + 100);
  }
}

TEST_F(FrameTest, ReportListKeysReachBothEnds) {
  auto* panel = new wxPanel(frame_);
  auto* list = new CReportListView(panel, [](std::uint64_t, int, std::string* text) { *text = "x"; });
  list->SetSize(0, 0, 200, 20 * list->RowHeight() + list->HeaderHeight());
  list->InsertColumn(0, "A", 0, 100);
  ShowFrame();
  list->SetItemCount(1000, 0);
  const std::uint64_t page = list->VisibleRows(false);
  ASSERT_GT(page, 1u);
  const auto press = [list](int key) {
    wxKeyEvent e(wxEVT_KEY_DOWN);
    e.m_keyCode = key;
    e.SetEventObject(list);
    list->ProcessWindowEvent(e);
    return list->TopRow();
  };
  EXPECT_EQ(press(WXK_END), 1000 - page);  // the last row is the bottom one
  EXPECT_EQ(press(WXK_PAGEDOWN), 1000 - page);
  EXPECT_EQ(press(WXK_PAGEUP), 1000 - 2 * page);
  EXPECT_EQ(press(WXK_UP), 1000 - 2 * page - 1);
  EXPECT_EQ(press(WXK_HOME), 0u);
  EXPECT_EQ(press(WXK_PAGEDOWN), page);
  EXPECT_EQ(press(WXK_DOWN), page + 1);
  EXPECT_EQ(press('A'), page + 1);  // other keys do nothing
}

// Left clicks select as the list's own selection rules say: a plain click selects its row
// alone, Ctrl toggles a row, Shift selects from the row of the last click (also a Shift click)
// to the clicked row, Ctrl with Shift adds that range. A click right of the last column hits no
// row; a click on the columns' right edge still does.
TEST_F(FrameTest, ReportListClicksSelectRows) {
  auto* panel = new wxPanel(frame_);
  auto* list = new CReportListView(panel, [](std::uint64_t, int, std::string* text) { *text = "x"; });
  list->SetSize(0, 0, 300, 30 * list->RowHeight() + list->HeaderHeight());
  list->InsertColumn(0, "A", 0, 100);
  list->InsertColumn(1, "B", 0, 50);
  ShowFrame();
  list->SetItemCount(1000, 0);
  list->DoScroll(ReportScroll::kLineDown);
  list->DoScroll(ReportScroll::kLineDown);
  ASSERT_EQ(list->TopRow(), 2u);
  ASSERT_GE(list->VisibleRows(false), 20u);
  using Ranges = std::vector<IndexRange64>;
  struct Click {
    int x;
    std::uint64_t row;  // the row at the click's height
    bool ctrl, shift;
    Ranges selection;   // afterwards
  };
  const Click clicks[] = {
      {10, 5, false, false, {{5, 5}}},
      {10, 9, false, true, {{5, 9}}},              // Shift: from the last click
      {10, 7, true, false, {{5, 6}, {8, 9}}},      // Ctrl toggles a row out of the range...
      {10, 7, true, false, {{5, 9}}},              // ...and back in
      {10, 12, false, true, {{7, 12}}},            // the anchor is the row of the last click
      {10, 15, false, true, {{12, 15}}},           // also when that click had Shift
      {10, 20, true, true, {{12, 20}}},            // Ctrl+Shift adds the range to the selection
      {150, 3, false, false, {{3, 3}}},            // on the last column's right edge: a hit
      {151, 8, false, false, {{3, 3}}},            // one pixel further: no row, nothing changes
      {10, 21, true, false, {{3, 3}, {21, 21}}},
  };
  for (const Click& c : clicks) {
    wxMouseEvent e(wxEVT_LEFT_DOWN);
    e.SetEventObject(list);
    e.m_x = c.x;
    e.m_y = list->HeaderHeight() + int(c.row - list->TopRow()) * list->RowHeight() + list->RowHeight() / 2;
    e.SetControlDown(c.ctrl);
    e.SetShiftDown(c.shift);
    list->ProcessWindowEvent(e);
    EXPECT_EQ(list->Selection().Ranges(), c.selection) << "click at x " << c.x << " on row " << c.row;
  }
}

// Each button: its command, its tooltip and its picture, which is a picture (transparent around
// a shape of many shades), not a flat square with a word on it, and no other button's.
TEST_F(FrameTest, ToolBarButtonsCommandsTipsAndPictures) {
  struct Button {
    int pos;
    UINT command;
    const char* tip;
    const char* iconName;
    UINT ownImage;
  };
  const Button buttons[] = {
      {0, 57600, "New", "document-new", 0},
      {1, 57601, "Open", "document-open", 0},
      {2, 57603, "Save", "document-save", 0},
      {4, 57607, "Print", "document-print", 0},
      {5, 32788, "Comment", "accessories-text-editor", 0},
      {7, 57643, "Undo", "edit-undo", 0},
      {8, 57634, "Copy", "edit-copy", 0},
      {9, 57637, "Paste", "edit-paste", 0},
      {11, 32776, "Display Settings", "preferences-desktop-display", 0},
      {12, 32777, "Find", "edit-find", 0},
      {13, 32778, "Find Next", nullptr, 900},
      {14, 32779, "Find Previous", nullptr, 901},
      {16, 32774, "Start/Stop Capture", "media-record", 0},
      {17, 32798, "Capture Settings", "preferences-system", 0},
      {19, 32782, "Mark", "bookmark-new", 0},
      {20, 32784, "Next Mark", nullptr, 902},
      {22, 57670, "Help", "help-browser", 0},
  };
  auto* bar = new MainToolBar();
  ASSERT_TRUE(bar->Create(frame_));
  frame_->SetToolBar(bar);
  ShowFrame();
  const wxSize size = wxArtProvider::GetSizeHint(wxART_TOOLBAR);
  std::vector<wxBitmap> seen;
  for (const Button& b : buttons) {
    SCOPED_TRACE(b.tip);
    const wxToolBarToolBase* tool = bar->GetToolByPos(b.pos);
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->GetId(), static_cast<int>(b.command));
    EXPECT_EQ(tool->GetShortHelp(), b.tip);
    const wxBitmap expected = LoadToolPicture({b.command, b.iconName, b.ownImage}, size);
    ASSERT_TRUE(expected.IsOk()) << (b.iconName ? b.iconName : "own image");
    const wxBitmap shown = bar->ToolImage(b.command, false);
    EXPECT_TRUE(SamePixels(shown, expected));
    const wxImage image = shown.ConvertToImage();
    ASSERT_TRUE(image.HasAlpha());
    int transparent = 0;
    std::set<std::uint32_t> shades;
    for (int y = 0; y < image.GetHeight(); ++y) {
      for (int x = 0; x < image.GetWidth(); ++x) {
        if (image.GetAlpha(x, y) < 16) {
          ++transparent;
          continue;
        }
        shades.insert(image.GetRed(x, y) << 16 | image.GetGreen(x, y) << 8 | image.GetBlue(x, y));
      }
    }
    EXPECT_GT(transparent, image.GetWidth() * image.GetHeight() / 10);
    EXPECT_GE(shades.size(), 12u);
    for (const wxBitmap& other : seen) EXPECT_FALSE(SamePixels(shown, other));
    seen.push_back(shown);
  }
  SaveScreenshot(frame_, "mainwnd-toolbar-pictures");
}

// A button's command that opens a dialog runs while the pointer rests on the button: the button
// has no tooltip until the command is done (it would stand over the dialog), and the command
// reaches the frame once.
TEST_F(FrameTest, ButtonHasNoTooltipWhileItsCommandRuns) {
  auto* bar = new MainToolBar();
  ASSERT_TRUE(bar->Create(frame_));
  frame_->SetToolBar(bar);
  ShowFrame();
  const int id = 32776;  // display settings
  std::vector<wxString> tipsDuring;
  frame_->Bind(wxEVT_TOOL, [&](wxCommandEvent&) { tipsDuring.push_back(bar->FindById(id)->GetShortHelp()); }, id);
  bar->OnLeftClick(id, false);
  EXPECT_EQ(tipsDuring, std::vector<wxString>{wxString()});
  EXPECT_EQ(bar->FindById(id)->GetShortHelp(), "Display Settings");
}

TEST_F(FrameTest, MissingPicturesLeaveBlankButtons) {
  resources_.withImages = false;
  EXPECT_FALSE(LoadToolPicture({32778, nullptr, 900}, wxSize(24, 24)).IsOk());
  auto* bar = new MainToolBar();
  ASSERT_TRUE(bar->Create(frame_));
  frame_->SetToolBar(bar);
  EXPECT_EQ(bar->GetToolsCount(), 23u);
  EXPECT_TRUE(bar->ToolImage(32778, false).IsOk());
  bar->SetCapturing(true);
  EXPECT_TRUE(bar->ToolImage(32774, false).IsOk());
}

TEST_F(FrameTest, VbusReadingBar) {
  auto* bar = new VbusReadingBar();
  ASSERT_TRUE(bar->Create(frame_));
  ShowFrame();
  EXPECT_EQ(bar->Texts().volts, "-.---");
  bar->ShowVbusReading(5000, 100);
  EXPECT_EQ(bar->Texts().volts, "5.000");
  EXPECT_EQ(bar->Texts().milliamperes, "100");
  EXPECT_EQ(bar->Texts().watts, "0.50");
  EXPECT_EQ(static_cast<wxStaticText*>(bar->FindWindow(kVbusWattsId))->GetLabel(), "0.50");
  PumpFor(30);
  SaveScreenshot(bar, "mainwnd-vbus-bar");
  bar->ShowVbusReading(0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_EQ(bar->Texts().milliamperes, "---");
}

TEST_F(WindowTest, QueuedReportsAreShownOnceEachInOrder) {
  std::vector<std::string> shown;
  ErrorReportDisplay display([&](const std::string& text) {
    shown.push_back(text);
    // A message box runs a loop: notices arriving meanwhile must not open boxes out of order.
    PumpFor(20);
  });
  // String 236 takes one number.
  std::thread producer([] {
    for (unsigned i = 1; i <= 3; ++i) PostErrorReport(static_cast<HRESULT>(0x80004000u + i), 236, i);
  });
  producer.join();
  ASSERT_TRUE(PumpUntil([&] { return shown.size() >= 3; }, 3000));
  PumpFor(50);
  ASSERT_EQ(shown.size(), 3u);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_NE(shown[i].find("(fragments: " + std::to_string(i + 1) + ")"), std::string::npos) << shown[i];
    EXPECT_NE(shown[i].find(wxString::Format("0x%08X", 0x80004001u + i).utf8_string()), std::string::npos) << shown[i];
  }
  // A notice on an empty queue shows nothing.
  EXPECT_FALSE(display.OnNotice());
  EXPECT_EQ(shown.size(), 3u);
}

TEST_F(WindowTest, LongReportTextIsShownWhole) {
  std::vector<std::string> shown;
  ErrorReportDisplay display([&](const std::string& text) { shown.push_back(text); });
  const std::string name(5000, 'x');
  ErrorReport report{static_cast<HRESULT>(0x80004005u), "lead " + name};
  EXPECT_NE(ErrorReportDisplay::FormatReport(report).find(name), std::string::npos);
}

TEST_F(WindowTest, ErrorLogCollectsWorkerTextInOrderBeyondTheRing) {
  auto* log = new CDlgErrorLog();
  ASSERT_TRUE(log->Create(nullptr, "log"));
  log->Show();
  // The text is drawn in the fixed-pitch face that covers Japanese, when the system has one.
  if (const std::string face = JapaneseFixedFaceName(); !face.empty()) {
    wxTextCtrl* edit = nullptr;
    for (wxWindow* child : log->GetChildren())
      if (auto* text = dynamic_cast<wxTextCtrl*>(child)) edit = text;
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->GetFont().GetFaceName().utf8_string(), face);
  }
  // Text from the UI thread is there at once.
  log->AppendText("ui first\n");
  EXPECT_EQ(log->Text(), "ui first\n");
  // A worker writes twice the ring's size, with two-byte characters split across drains.
  std::string expected = "ui first\n";
  std::string worker;
  for (int i = 0; i < 400; ++i) worker += "line " + std::to_string(i) + " \xC3\xA9\xC3\xA9 " + std::string(200, 'a' + i % 26) + "\n";
  ASSERT_GT(worker.size(), 2 * CDlgErrorLog::kBufferSize);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (std::size_t at = 0; at < worker.size(); at += 999) log->AppendText(worker.substr(at, 999));
    done = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return done.load() && log->Text().size() >= expected.size() + worker.size() - 2; }, 10000));
  producer.join();
  PumpFor(30);
  EXPECT_EQ(log->Text(), expected + worker);
  SaveScreenshot(log, "mainwnd-error-log");
  log->Clear();
  EXPECT_EQ(log->Text(), "");
  // Closing only hides it.
  log->Close();
  EXPECT_FALSE(log->IsShown());
  log->AppendText("while hidden\n");
  EXPECT_EQ(log->Text(), "while hidden\n");
  log->Destroy();
}

// Enter and Escape with the focus in the read-only text hide the window, as OK and Cancel do.
TEST_F(WindowTest, ErrorLogEnterAndEscapeInItsTextHideIt) {
  auto* log = new CDlgErrorLog();
  ASSERT_TRUE(log->Create(nullptr, "log"));
  log->AppendText("a message\n");
  wxTextCtrl* edit = nullptr;
  for (wxWindow* child : log->GetChildren())
    if (auto* text = dynamic_cast<wxTextCtrl*>(child)) edit = text;
  ASSERT_NE(edit, nullptr);
  for (int key : {WXK_RETURN, WXK_ESCAPE}) {
    SCOPED_TRACE(key);
    log->Show();
    log->Raise();
    edit->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == edit; }, 5000));
    wxUIActionSimulator().Char(key);
    EXPECT_TRUE(PumpUntil([&] { return !log->IsShown(); }, 5000));
    EXPECT_EQ(log->Text(), "a message\n");
  }
  log->Destroy();
}

TEST_F(WindowTest, ErrorLogTabsStopEveryFourCharacters) {
  auto* log = new CDlgErrorLog();
  ASSERT_TRUE(log->Create(nullptr, "log"));
  log->Show();
  ASSERT_TRUE(PumpUntil([&] { return log->IsShownOnScreen(); }, 2000));
  wxTextCtrl* edit = nullptr;
  for (wxWindow* child : log->GetChildren())
    if (auto* text = dynamic_cast<wxTextCtrl*>(child)) edit = text;
  ASSERT_NE(edit, nullptr);
  // The text after each tab of the second line stands under the columns 4 and 8 of the first
  // (positions 13 and 15 against 4 and 8); also for text appended after the window was cleared.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    log->AppendText("0123456789\na\tb\tc\n");
    const wxPoint column4 = edit->PositionToCoords(4);
    const wxPoint column8 = edit->PositionToCoords(8);
    ASSERT_NE(column4, wxDefaultPosition);
    ASSERT_GT(column8.x, column4.x);
    EXPECT_NEAR(edit->PositionToCoords(13).x, column4.x, 1);
    EXPECT_NEAR(edit->PositionToCoords(15).x, column8.x, 1);
    log->Clear();
  }
  log->Destroy();
}

}  // namespace
