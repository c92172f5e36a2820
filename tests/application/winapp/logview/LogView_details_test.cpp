// Request details in a real view over a real document: the expand button of a decodable request
// opens its detail window (a second click only brings it to the front), a value row outlines its
// bytes in the view, and closing from a row or clearing the log closes the windows; the details of
// open windows in the text export and on paper, the printed page's margins, and the paper and
// orientation of the page setup; the rows expanded by key, command and search hit.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/cmndata.h>
#include <wx/timer.h>
#include <wx/docmdi.h>
#include <wx/print.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/devicemodel/DeviceClassScanner.h"
#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/foundation/ui/ExportDialogs.h"
#include "application/winapp/foundation/ui/FloatBars.h"
#include "application/winapp/logdoc/ui/PelmorDoc.h"
#include "application/winapp/logview/LogView.h"
#include "application/winapp/logview/export/TextExport.h"
#include "application/winapp/mainwnd/DlgStatistic.h"
#include "application/winapp/usbdb/database/ControlTransfer.h"
#include "application/winapp/usbdb/transactions/TransactionPacketIndex.h"
#include "platform/ui/messages.h"
#include "host/res/HostModule.h"
#include "platform/ui/resources.h"
#include "platform/win/profile/profile.h"
#include "tests/application/winapp/logview/LogViewWindowFixture.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/capturegen/TestQueue.h"
#include "tests/support/wxtest/MessageBoxKeys.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {
namespace fs = std::filesystem;
using namespace capturegen;
using pelmor::test::PumpUntil;

const std::vector<std::uint8_t> kGetDescriptor = {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00};

#ifdef PELMOR_DT_CONVERTER
// Foreign captures open through the converter plug-in, as the program's plug-in templates do.
class CaptureTemplate final : public wxDocTemplate {
 public:
  explicit CaptureTemplate(wxDocManager* manager)
      : wxDocTemplate(manager, "Capture", "*.dt", "", "dt", "Capture", "Capture View", CLASSINFO(CPelmorDocEx),
                      CLASSINFO(CPelmorView), wxTEMPLATE_INVISIBLE) {}
  wxDocument* DoCreateDocument() override {
    wxDocument* doc = wxDocTemplate::DoCreateDocument();
    if (auto* converted = dynamic_cast<CPelmorDocEx*>(doc)) converted->SetPluginPath(PELMOR_DT_CONVERTER);
    return doc;
  }
};
#endif

class ViewDetails : public LogViewWindowFixture {
 protected:
  ViewDetails() : LogViewWindowFixture("logview-details") {}

  void SetUp() override {
    LogViewWindowFixture::SetUp();
    if (!Ready()) return;
    ASSERT_TRUE(DescParse::LoadDescription(std::string(PELMOR_BIN_DIR) + "/data", DescParse::kLanguageDefault,
                                           DescParse::kRootDescriptionName));
  }
  void TearDown() override {
    SetExportDialogHook({});
    LogViewWindowFixture::TearDown();
    DescParse::ReleaseDescription();
  }

  // The whole log exported as text with a detail style; its lines.
  std::vector<std::string> ExportText(CPelmorView* view, int detailStyle) {
    const fs::path path = folder_ / ("rows-" + std::to_string(detailStyle) + ".txt");
    SetExportDialogHook([&](ExportDialogKind, ExportDialogAnswer* a) {
      a->ok = true, a->path = path.string(), a->wholeLog = true, a->detailStyle = detailStyle;
      return true;
    });
    view->SaveRowsAsTextOrCsv(false);
    SetExportDialogHook({});
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line, '\n');) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

#ifdef PELMOR_DT_CONVERTER
  // A kept capture opened through the converter, once it is converted and its rows are built.
  void OpenCapture(const char* name, CPelmorView** out) {
    OpenCaptureFile(std::string(PELMOR_CAPTURES_DIR) + "/" + name, out);
  }
  void OpenCaptureFile(const std::string& file, CPelmorView** out) {
    new CaptureTemplate(manager_);
    auto* doc = dynamic_cast<CPelmorDoc*>(manager_->CreateDocument(wxString::FromUTF8(file), wxDOC_SILENT));
    ASSERT_NE(doc, nullptr);
    auto* view = dynamic_cast<CPelmorView*>(doc->GetFirstView());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(PumpUntil([&] {
      ULONG done = 0, total = 0;
      return !doc->Core().Converting() && view->ViewDatabase() && view->ViewDatabase()->GetRowCount() > 0 &&
             view->ViewDatabase()->GetProgress(&done, &total) != S_OK;
    }, 60000)) << "the capture converted and its rows built";
    *out = view;
  }
#endif

  // The print options' detail style is kept by the view from its print dialog (left through its
  // Preview button here, which shows the preview instead of printing).
  void ChoosePrintDetailStyle(CPelmorView* view, int detailStyle) {
    SetExportDialogHook([&](ExportDialogKind, ExportDialogAnswer* a) {
      a->ok = true, a->detailStyle = detailStyle, a->preview = true;
      return true;
    });
    EXPECT_GE(view->PrintRows(false), 1);
    SetExportDialogHook({});
    bool previewed = false;
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* preview = dynamic_cast<wxPreviewFrame*>(w)) previewed = true, preview->Close(true);
    EXPECT_TRUE(previewed);
    pelmor::test::PumpFor(50);
  }

  // The view printed to a PDF in the run's printouts folder; its words.
  std::vector<PdfWord> PrintedWords(CPelmorView* view, const std::string& name, int* pages = nullptr) {
    const fs::path out = fs::path(PELMOR_TEST_TMP) / "printouts";
    fs::create_directories(out);
    const fs::path pdf = out / (name + ".pdf");
    fs::remove(pdf);
    const int printed = view->PrintRows(false, pdf.string());
    if (pages) *pages = printed;
    return ReadPdfWords(pdf);
  }

  // A view over an enumeration's first request: SETUP GET_DESCRIPTOR, its data stage and the
  // status stage, between a few idle IN transactions.
  CPelmorView* ViewOfRequest(bool second = false, int idleAfter = 0) {
    CPelmorView* view = NewCaptureView();
    if (!view) return nullptr;
    UsbDB::IUsbDataBase* db = doc_->Core().Database();
    CaptureWriter w;
    w.Token(kPidIn, 3, 1), w.Data(kPidData0, std::vector<std::uint8_t>{1, 2, 3}), w.Handshake(kPidAck);
    w.Token(kPidSetup, 5, 0), w.Data(kPidData0, kGetDescriptor), w.Handshake(kPidAck);
    w.Token(kPidIn, 5, 0), w.Data(kPidData1, std::vector<std::uint8_t>(18, 0x12)), w.Handshake(kPidAck);
    w.Token(kPidOut, 5, 0), w.Data(kPidData1, std::vector<std::uint8_t>{}), w.Handshake(kPidAck);
    for (int i = 0; i < 3; ++i) w.Token(kPidIn, 3, 1), w.Data(kPidData1, std::vector<std::uint8_t>{4}), w.Handshake(kPidAck);
    if (second) {  // the same request again, then idle traffic
      w.Token(kPidSetup, 5, 0), w.Data(kPidData0, kGetDescriptor), w.Handshake(kPidAck);
      w.Token(kPidIn, 5, 0), w.Data(kPidData1, std::vector<std::uint8_t>(18, 0x12)), w.Handshake(kPidAck);
      w.Token(kPidOut, 5, 0), w.Data(kPidData1, std::vector<std::uint8_t>{}), w.Handshake(kPidAck);
      w.Token(kPidIn, 3, 1), w.Data(kPidData0, std::vector<std::uint8_t>{9}), w.Handshake(kPidAck);
    }
    for (int i = 0; i < idleAfter; ++i)
      w.Token(kPidIn, 3, 1), w.Data(i % 2 ? kPidData1 : kPidData0, std::vector<std::uint8_t>{5, 6}), w.Handshake(kPidAck);
    w.Sof(2);
    db->SuspendJob(TRUE);
    queue_->PushBytes(w.Bytes());
    db->SuspendJob(FALSE);
    notice_->QueueUpdated();
    if (!PumpUntil([&] {
          ULONG done = 0, total = 0;
          return view->ViewDatabase()->GetProgress(&done, &total) != S_OK && view->ViewDatabase()->GetRowCount() >= 6 &&
                 view->ExpandButtons()->HasCurrentSet();
        }, 10000))
      return nullptr;
    view->Pager().EnsureItemVisible(0, -1, kWhenceTop);
    view->RefreshAtTopRow();
    pelmor::test::PumpFor(50);
    return view;
  }

};

TEST_F(ViewDetails, ExpandButtonOpensTheRequestOnceAndItsFieldIsOutlined) {
  CPelmorView* view = ViewOfRequest();
  ASSERT_TRUE(view);
  ComPtr<IUnknown> key;
  ImageRect rect{};
  ASSERT_TRUE(view->ExpandButtons()->FindButton(kFirstExpandButtonId, &key, &rect));
  EXPECT_FALSE(view->ExpandButtons()->FindButton(kFirstExpandButtonId + 1, &key, &rect));  // one request

  view->OnExpandButtonCommand(kFirstExpandButtonId);
  ASSERT_EQ(view->Details()->Count(), 1u);
  RequestDetailWnd* wnd = view->Details()->FindWindow(view->Details()->Keys()[0]);
  ASSERT_NE(wnd, nullptr);
  EXPECT_TRUE(wnd->IsShown());
  view->OnExpandButtonCommand(kFirstExpandButtonId);  // the same request: only to the front
  EXPECT_EQ(view->Details()->Count(), 1u);
  view->OnExpandButtonCommand(kFirstExpandButtonId + 7);  // an id no button has
  EXPECT_EQ(view->Details()->Count(), 1u);

  // The first value row (bmRequestType) points at byte 0 of the SETUP's data packet.
  wxTreeListCtrl* list = wnd->List();
  wxTreeListItem first = list->GetNextItem(list->GetFirstItem());
  ASSERT_TRUE(first.IsOk());
  wnd->SelectRow(first);
  ASSERT_EQ(view->HilightSpans().size(), 1u);
  EXPECT_EQ(view->HilightSpans()[0], (DataSpan{1, 0, 0, 1}));
  EXPECT_FALSE(view->Outline().Empty());
  EXPECT_TRUE(view->OutlineTimerRunning());

  // A search backward from the request finds nothing before it.
  EXPECT_EQ(view->JumpToRequest(view->Details()->Keys()[0], false, false, wxRect()), 1);

  // Rows from the request's on go: its window closes, the highlight too.
  view->DropDetailsFromRow(1);
  pelmor::test::PumpFor(50);
  EXPECT_EQ(view->Details()->Count(), 0u);
  EXPECT_TRUE(view->HilightSpans().empty());
  EXPECT_FALSE(view->OutlineTimerRunning());
}

TEST_F(ViewDetails, RequestWindowsCloseWhenTheDocumentsDatabaseIsReplaced) {
  CPelmorView* view = ViewOfRequest();
  ASSERT_TRUE(view);
  view->OnExpandButtonCommand(kFirstExpandButtonId);
  ASSERT_EQ(view->Details()->Count(), 1u);
  doc_->UpdateAllViews(kHintNewDatabase);  // as a cache set aside and rebuilt from the log
  pelmor::test::PumpFor(50);
  EXPECT_EQ(view->Details()->Count(), 0u);
  EXPECT_TRUE(view->HilightSpans().empty());
}

// A statistics dialog that is open while the document's database is replaced stops counting in
// the old database at once (that database is closed right after) and closes as by Cancel.
TEST_F(ViewDetails, StatisticsCloseWhenTheDocumentsDatabaseIsReplaced) {
  CPelmorView* view = ViewOfRequest();
  ASSERT_TRUE(view);
  CDlgStatistic dialog(view->ViewDatabase(), view->Database(), view->Marks(), view->Mapper(), std::nullopt, frame_);
  ASSERT_EQ(dialog.EngineCount(), 1u);  // the whole log, counting
  bool replaced = false, stoppedAtOnce = false;
  wxTimer ticks;
  ticks.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (!dialog.IsModal()) return;
    if (replaced) {
      dialog.EndModal(wxID_OK);  // still up after the replacement: the case fails, not hangs
      return;
    }
    replaced = true;
    doc_->UpdateAllViews(kHintNewDatabase);  // as a cache set aside and rebuilt from the log
    stoppedAtOnce = dialog.EngineCount() == 0 && !dialog.CurrentEngine();
  });
  ticks.Start(50);
  EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
  ticks.Stop();
  EXPECT_TRUE(replaced);
  EXPECT_TRUE(stoppedAtOnce);
}

TEST_F(ViewDetails, TheApplicationsCheckClosesWindowsOnlyWithMethodTwo) {
  CPelmorView* view = ViewOfRequest();
  ASSERT_TRUE(view);
  for (int method : {1, 2}) {
    view->SetRequestWndDisplayingMethod(method);
    view->OnExpandButtonCommand(kFirstExpandButtonId);
    ASSERT_EQ(view->Details()->Count(), 1u);
    pelmor::ui::WindowMessageEvent check(pelmor::ui::RegisterWindowMessage("_KT_CheckSetupDetail_"), 0, 0);
    view->ProcessEvent(check);
    pelmor::test::PumpFor(50);
    EXPECT_EQ(view->Details()->Count(), method == 2 ? 0u : 1u) << method;
  }
}

TEST_F(ViewDetails, DetailWindowsHiddenWhileTheirLogWasLeftComeBackWithIt) {
  CPelmorView* view = ViewOfRequest();
  ASSERT_TRUE(view);
  view->OnExpandButtonCommand(kFirstExpandButtonId);
  ASSERT_EQ(view->Details()->Count(), 1u);
  RequestDetailWnd* wnd = view->Details()->FindWindow(view->Details()->Keys()[0]);
  ASSERT_NE(wnd, nullptr);
  wnd->ShowBar(false, false);  // as another log's tab leaves it
  view->OnActivateView(true, view, nullptr);
  EXPECT_TRUE(wnd->IsShown());
  EXPECT_EQ(view->Details()->Count(), 1u);
}

// Another log that becomes the active one (a second log opened, handed over by a second start)
// takes the detail windows of the first off the screen even while the main window is not the
// active window (one of those detail windows had the focus); they come back with their log.
TEST_F(ViewDetails, AnotherLogBecomingActiveHidesTheDetailWindowsWhereverTheFocusIs) {
  CPelmorView* view = ViewOfRequest();
  ASSERT_TRUE(view);
  view->OnExpandButtonCommand(kFirstExpandButtonId);
  ASSERT_EQ(view->Details()->Count(), 1u);
  RequestDetailWnd* wnd = view->Details()->FindWindow(view->Details()->Keys()[0]);
  ASSERT_NE(wnd, nullptr);
  ASSERT_TRUE(wnd->IsShown());
  auto* other = dynamic_cast<CPelmorDoc*>(manager_->CreateDocument("", wxDOC_NEW));
  ASSERT_NE(other, nullptr);
  auto* second = dynamic_cast<CPelmorView*>(other->GetFirstView());
  ASSERT_NE(second, nullptr);
  second->OnActivateView(true, second, view);
  EXPECT_FALSE(wnd->IsShown());
  view->OnActivateView(true, view, second);
  EXPECT_TRUE(wnd->IsShown());
}

TEST_F(ViewDetails, NextRequestOpensWhereTheOldWindowSaysOrBesideItsRowWhenForced) {
  CPelmorView* view = ViewOfRequest(true);
  ASSERT_TRUE(view);
  view->SetRequestWndDisplayingMethod(1);
  view->OnExpandButtonCommand(kFirstExpandButtonId);
  ASSERT_EQ(view->Details()->Count(), 1u);
  const ULONG first = view->Details()->Keys()[0];
  const wxRect given(300, 200, 440, 300);
  EXPECT_EQ(view->JumpToRequest(first, true, false, given), 0);
  pelmor::test::PumpFor(50);
  ASSERT_EQ(view->Details()->Count(), 1u);  // one window at a time
  const ULONG next = view->Details()->Keys()[0];
  EXPECT_GT(next, first);
  // A window manager maps the window and adds its frame a moment later; the window is held at
  // the given place meanwhile.
  EXPECT_TRUE(PumpUntil([&] { return view->Details()->FindWindow(next)->GetPosition() == given.GetTopLeft(); }))
      << "at " << view->Details()->FindWindow(next)->GetPosition().x << ","
      << view->Details()->FindWindow(next)->GetPosition().y;
  EXPECT_EQ(view->JumpToRequest(next, true, false, given), 1);  // no request after it
  // Back to the first, forced beside its row: not at the given place.
  EXPECT_EQ(view->JumpToRequest(next, false, true, given), 0);
  pelmor::test::PumpFor(50);
  ASSERT_NE(view->Details()->FindWindow(first), nullptr);
  EXPECT_NE(view->Details()->FindWindow(first)->GetPosition(), given.GetTopLeft());
}

TEST_F(ViewDetails, FocusMovesStartTheSummaryTimerAndTheRequestRowHasADevice) {
  CPelmorView* view = ViewOfRequest();
  ASSERT_TRUE(view);
  for (int row : {2, 3, 1}) view->Pager().SetFocusRow(row);
  EXPECT_TRUE(view->SummaryTimerRunning());
  ComPtr<UsbDB::IUsbSetupContentsTree> contents;
  EXPECT_TRUE(view->GetRequestContents(1, std::addressof(contents)));  // the device at address 5
  EXPECT_TRUE(contents);
}

// The device summary command is checked exactly while its bar is shown. Shown before any row
// has the focus, the bar is not left empty: it says that there is no device information.
TEST_F(ViewDetails, DeviceSummaryCommandIsCheckedWhileItsBarIsShown) {
  CPelmorView* view = ViewOfRequest();
  ASSERT_TRUE(view);
  ASSERT_LT(view->Pager().Focus(), 0);
  auto checked = [&] {
    wxUpdateUIEvent update(pelmor::ui::WxCommandId(kCmdDeviceSummary));
    view->ProcessEvent(update);
    return update.GetSetChecked() && update.GetChecked();
  };
  ShowDeviceSummaryBar(false);
  EXPECT_FALSE(checked());
  wxCommandEvent toggle(wxEVT_MENU, pelmor::ui::WxCommandId(kCmdDeviceSummary));
  view->ProcessEvent(toggle);
  EXPECT_TRUE(IsDeviceSummaryBarVisible());
  EXPECT_TRUE(checked());
  wxTreeListCtrl* list = GetDeviceSummaryBar()->List();
  const wxTreeListItem first = list->GetFirstItem();
  ASSERT_TRUE(first.IsOk());
  EXPECT_EQ(list->GetItemText(first).utf8_string(), kNoDeviceInformation);
  EXPECT_FALSE(list->GetNextItem(first).IsOk());
  view->ProcessEvent(toggle);
  EXPECT_FALSE(IsDeviceSummaryBarVisible());
  EXPECT_FALSE(checked());
}

// The device summary follows the active log: the log whose tab is chosen fills it for its own
// focused row after the same rest as a focus move (a log without one: no device information).
TEST_F(ViewDetails, TheDeviceSummaryFollowsTheLogThatBecomesActive) {
  CPelmorView* view = ViewOfRequest();
  ASSERT_TRUE(view);
  ShowDeviceSummaryBar(false);
  wxCommandEvent toggle(wxEVT_MENU, pelmor::ui::WxCommandId(kCmdDeviceSummary));
  view->ProcessEvent(toggle);
  ASSERT_TRUE(IsDeviceSummaryBarVisible());
  wxTreeListCtrl* list = GetDeviceSummaryBar()->List();
  auto firstItem = [list] {
    const wxTreeListItem first = list->GetFirstItem();
    return first.IsOk() ? list->GetItemText(first).utf8_string() : std::string();
  };
  view->Pager().SetFocusRow(1);  // the request to the device at address 5
  ASSERT_TRUE(PumpUntil([&] { return !firstItem().empty() && firstItem() != kNoDeviceInformation; }));

  auto* other = dynamic_cast<CPelmorDoc*>(manager_->CreateDocument("", wxDOC_NEW));
  ASSERT_NE(other, nullptr);
  auto* empty = dynamic_cast<CPelmorView*>(other->GetFirstView());
  ASSERT_NE(empty, nullptr);
  view->OnActivateView(false, empty, view);
  empty->OnActivateView(true, empty, view);
  EXPECT_TRUE(empty->SummaryTimerRunning());
  EXPECT_TRUE(PumpUntil([&] { return firstItem() == kNoDeviceInformation; }));

  empty->OnActivateView(false, view, empty);
  view->OnActivateView(true, view, empty);
  EXPECT_TRUE(PumpUntil([&] { return !firstItem().empty() && firstItem() != kNoDeviceInformation; }));
  view->ProcessEvent(toggle);
}

// The request details "of open detail windows": the text export and the printout hold the box of
// the request whose window is open, and only that one; every request's box with the first style,
// none with the last.
TEST_F(ViewDetails, DetailsOfOpenWindowsGoOutForThatRequestOnly) {
  CPelmorView* view = ViewOfRequest(true);
  ASSERT_TRUE(view);
  view->OnExpandButtonCommand(kFirstExpandButtonId);  // the first of the two requests
  ASSERT_EQ(view->Details()->Count(), 1u);
  pelmor::test::PumpFor(50);

  struct Case {
    int style;
    std::vector<bool> boxAfter;  // after the first request, after the second
  };
  for (const Case& c : {Case{0, {true, true}}, Case{1, {true, false}}, Case{2, {false, false}}}) {
    const std::vector<std::string> lines = ExportText(view, c.style);
    ASSERT_FALSE(lines.empty()) << c.style;
    // The rows of the SETUPs, and the box lines ("  |name|value|") after each.
    std::vector<std::size_t> setups;
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find("SETUP") != std::string::npos && lines[i].rfind("  |", 0) != 0) setups.push_back(i);
    ASSERT_EQ(setups.size(), 2u) << c.style;
    for (std::size_t k = 0; k < 2; ++k) {
      const std::size_t end = k + 1 < setups.size() ? setups[k + 1] : lines.size();
      const bool box = std::any_of(lines.begin() + static_cast<long>(setups[k]), lines.begin() + static_cast<long>(end),
                                   [](const std::string& l) { return l.rfind("  |", 0) == 0 && l.find("bRequest") != std::string::npos; });
      EXPECT_EQ(box, c.boxAfter[k]) << "style " << c.style << ", request " << k;
    }

    ChoosePrintDetailStyle(view, c.style);
    const std::vector<PdfWord> words = PrintedWords(view, "details-style-" + std::to_string(c.style));
    ASSERT_FALSE(words.empty()) << c.style;
    const auto boxes = std::count_if(words.begin(), words.end(), [](const PdfWord& w) { return w.text == "bRequest"; });
    EXPECT_EQ(boxes, std::count(c.boxAfter.begin(), c.boxAfter.end(), true)) << "printed, style " << c.style;
  }
}

// A printout keeps the paper's margins on every side on every page, with the whole row on the
// paper: page 1 shows the handshakes, the times and the request's name; the detail box stays
// within the margins too.
TEST_F(ViewDetails, PrintedPagesKeepTheMarginsOnEverySide) {
  CPelmorView* view = ViewOfRequest(true, 150);
  ASSERT_TRUE(view);
  int pages = 0;
  const std::vector<PdfWord> words = PrintedWords(view, "margins", &pages);
  ASSERT_GE(pages, 2);
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words.back().page, pages);
  EXPECT_EQ(WordsOutsideMargins(words), std::vector<std::string>{});
  auto onFirstPage = [&](auto&& matches) {
    return std::any_of(words.begin(), words.end(), [&](const PdfWord& w) { return w.page == 1 && matches(w.text); });
  };
  EXPECT_TRUE(onFirstPage([](const std::string& t) { return t == "ACK"; }));
  EXPECT_TRUE(onFirstPage([](const std::string& t) { return t.size() > 2 && t.ends_with("ns") && std::isdigit(static_cast<unsigned char>(t[0])); }));
  EXPECT_TRUE(onFirstPage([](const std::string& t) { return t.find("GET_DESCRIPTOR") != std::string::npos; }));
  EXPECT_TRUE(onFirstPage([](const std::string& t) { return t == "bRequest"; }));  // the box
}

// The page setup chosen for the session (File > Print Setup, the document manager's) gives the
// printout its paper and orientation: every page has that shape, the margins hold on it and the
// whole row is still on page 1. Back at no choice, the pages are A4 portrait again.
TEST_F(ViewDetails, PrintedPagesTakeThePaperOfThePageSetup) {
  CPelmorView* view = ViewOfRequest(true, 150);
  ASSERT_TRUE(view);
  struct Restore {
    ~Restore() { PrintPageSetup() = wxPageSetupDialogData(); }
  } restore;
  struct Case {
    const char* name;
    wxPaperSize paper;
    wxPrintOrientation orientation;
    double width, height;  // points
  };
  for (const Case& c : {Case{"a5-landscape", wxPAPER_A5, wxLANDSCAPE, 595, 420},
                        Case{"letter-portrait", wxPAPER_LETTER, wxPORTRAIT, 612, 792},
                        Case{"a4-landscape", wxPAPER_A4, wxLANDSCAPE, 842, 595}}) {
    manager_->GetPageSetupDialogData().GetPrintData().SetPaperId(c.paper);
    manager_->GetPageSetupDialogData().GetPrintData().SetOrientation(c.orientation);
    int pages = 0;
    const std::vector<PdfWord> words = PrintedWords(view, std::string("setup-") + c.name, &pages);
    ASSERT_GE(pages, 1) << c.name;
    ASSERT_FALSE(words.empty()) << c.name;
    for (const PdfWord& w : words) {
      EXPECT_NEAR(w.pageWidth, c.width, 0.5) << c.name << ", page " << w.page;
      EXPECT_NEAR(w.pageHeight, c.height, 0.5) << c.name << ", page " << w.page;
    }
    EXPECT_EQ(WordsOutsideMargins(words), std::vector<std::string>{}) << c.name;
    auto onFirstPage = [&](const std::string& text) {
      return std::any_of(words.begin(), words.end(), [&](const PdfWord& w) { return w.page == 1 && w.text.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(onFirstPage("ACK")) << c.name;
    EXPECT_TRUE(onFirstPage("GET_DESCRIPTOR")) << c.name;
  }
  PrintPageSetup() = wxPageSetupDialogData();
  const std::vector<PdfWord> words = PrintedWords(view, "setup-none");
  ASSERT_FALSE(words.empty());
  EXPECT_NEAR(words[0].pageWidth, 595, 0.5);
  EXPECT_NEAR(words[0].pageHeight, 842, 0.5);
}

// The print setup command opens the toolkit's page setup dialog; Cancel keeps the paper and
// orientation chosen before.
TEST_F(ViewDetails, PrintSetupCancelKeepsTheChoice) {
  struct GList {
    void* data;
    GList* next;
    GList* prev;
  };
  auto* listToplevels = reinterpret_cast<GList* (*)()>(::dlsym(RTLD_DEFAULT, "gtk_window_list_toplevels"));
  auto* listFree = reinterpret_cast<void (*)(GList*)>(::dlsym(RTLD_DEFAULT, "g_list_free"));
  auto* typeFromName = reinterpret_cast<unsigned long (*)(const char*)>(::dlsym(RTLD_DEFAULT, "g_type_from_name"));
  auto* visible = reinterpret_cast<int (*)(void*)>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_visible"));
  auto* dialogType = reinterpret_cast<unsigned long (*)()>(::dlsym(RTLD_DEFAULT, "gtk_dialog_get_type"));
  auto* isA = reinterpret_cast<int (*)(void*, unsigned long)>(::dlsym(RTLD_DEFAULT, "g_type_check_instance_is_a"));
  auto* respond = reinterpret_cast<void (*)(void*, int)>(::dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
  if (!listToplevels || !listFree || !typeFromName || !visible || !dialogType || !isA || !respond)
    GTEST_SKIP() << "not the GTK toolkit";
  struct Restore {
    ~Restore() { PrintPageSetup() = wxPageSetupDialogData(); }
  } restore;
  PrintPageSetup().GetPrintData().SetPaperId(wxPAPER_A5);
  PrintPageSetup().GetPrintData().SetOrientation(wxLANDSCAPE);

  // While the dialog runs its own loop, a timer finds it (by its class, not its translated title)
  // and answers Cancel.
  bool seen = false;
  int ticks = 0;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    ++ticks;
    GList* all = listToplevels();
    for (GList* l = all; l; l = l->next) {
      if (!visible(l->data) || !isA(l->data, dialogType())) continue;
      const unsigned long pageSetup = typeFromName("GtkPageSetupUnixDialog");
      seen = pageSetup != 0 && isA(l->data, pageSetup);
      respond(l->data, -6);  // GTK_RESPONSE_CANCEL
      timer.Stop();
      break;
    }
    listFree(all);
  });
  timer.Start(100);
  // The command as the frames pass it on: to the document manager.
  wxCommandEvent command(wxEVT_MENU, wxID_PRINT_SETUP);
  manager_->ProcessEvent(command);
  timer.Stop();
  EXPECT_TRUE(seen) << "no page setup dialog came in " << ticks << " ticks of 100 ms";
  EXPECT_EQ(PrintPageSetup().GetPrintData().GetPaperId(), wxPAPER_A5);
  EXPECT_EQ(PrintPageSetup().GetPrintData().GetOrientation(), wxLANDSCAPE);
}

#ifdef PELMOR_DT_CONVERTER
// The kept high-speed capture printed as opened: page 1 holds the handshakes, the times and the
// requests' names, and no text of any page crosses a margin.
TEST_F(ViewDetails, PrintedCaptureKeepsTheMarginsWithTheWholeRow) {
  CPelmorView* view = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenCapture("hs-flash-drive.dt", &view));
  int pages = 0;
  const std::vector<PdfWord> words = PrintedWords(view, "hs-flash-drive", &pages);
  ASSERT_GE(pages, 1);
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(WordsOutsideMargins(words), std::vector<std::string>{});
  auto onFirstPage = [&](auto&& matches) {
    return std::any_of(words.begin(), words.end(), [&](const PdfWord& w) { return w.page == 1 && matches(w.text); });
  };
  EXPECT_TRUE(onFirstPage([](const std::string& t) { return t == "ACK"; }));
  EXPECT_TRUE(onFirstPage([](const std::string& t) { return t.size() > 2 && t.ends_with("ns") && std::isdigit(static_cast<unsigned char>(t[0])); }));
  EXPECT_TRUE(onFirstPage([](const std::string& t) { return t.rfind("GET_", 0) == 0 || t.rfind("SET_", 0) == 0; }));
}

#ifdef PELMOR_DT_CONVERTER
// Save of a converted capture (after its question, and the string table's question about the
// file it replaces) writes the log beside it, which joins the recent files as a log saved under a
// new name does.
TEST_F(ViewDetails, ASavedCaptureJoinsTheRecentFiles) {
  const fs::path capture = folder_ / "ls-mouse-enumeration.dt";
  fs::copy_file(fs::path(PELMOR_CAPTURES_DIR) / "ls-mouse-enumeration.dt", capture);
  const fs::path log = folder_ / "ls-mouse-enumeration.plg";
  std::ofstream(log) << "an older file";
  HostStrings strings;  // the program's string table for this test
  CPelmorView* view = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenCaptureFile(capture.string(), &view));
  std::vector<UINT> asked;
  std::vector<std::string> texts;
  CPelmorDoc::SetAskHook([&](UINT id, const std::string& text, DocQuestion) {
    asked.push_back(id);
    texts.push_back(text);
    return std::optional<DocAnswer>(DocAnswer::Yes);
  });
  const std::size_t before = manager_->GetHistoryFilesCount();
  ASSERT_TRUE(view->GetDocument()->Save());
  EXPECT_GT(fs::file_size(log), 32768u);
  ASSERT_EQ(asked, (std::vector<UINT>{62451, 62978}));
  EXPECT_EQ(texts[1], pelmor::ui::FormatText(pelmor::ui::LoadResourceString(62978).c_str(), log.string().c_str()));
  EXPECT_NE(texts[1].find("replace"), std::string::npos) << texts[1];
  ASSERT_EQ(manager_->GetHistoryFilesCount(), before + 1);
  EXPECT_EQ(fs::path(manager_->GetHistoryFile(0).utf8_string()), log);
}
#endif

// The device scanner of the databases made while it is installed, around the program's own: the
// first scan step made off the main thread (the view's scan job) stops before it reads anything
// until the test lets it go with the rows of the log's view; it then waits until those rows are
// closed (the log's close has reached the view) and reads the rest of the log in one go.
class HeldScanScanner : public RCObjectRootEx<RCObjectMultiThreadModel>, public UsbDB::IUsbDeviceClassScanner2 {
 public:
  // What the test and the held step share.
  struct Step {
    std::mutex lock;
    std::condition_variable changed;
    std::thread::id mainThread;
    bool held = false;
    bool released = false;
    ComPtr<UsbDB::IUsbViewDatabase> rows;  // null: the step goes on at once
    bool done = false;
    HRESULT hr = E_FAIL;
    ULONG scanned = 0;
  };

  // Makes the scanners of the databases made while it lives. It lets the step go when it goes, at
  // the latest, so that a close does not wait for the step for ever.
  struct Installed {
    std::shared_ptr<Step> step = std::make_shared<Step>();
    Installed() {
      step->mainThread = std::this_thread::get_id();
      next_ = step;
      UsbDB::SetDeviceClassScannerMaker(&Make);
    }
    ~Installed() {
      Release(*step, nullptr);
      UsbDB::InstallDeviceClassScanner();
      next_.reset();
    }
  };
  static void Release(Step& step, UsbDB::IUsbViewDatabase* rows) {
    std::lock_guard<std::mutex> hold(step.lock);
    if (step.released) return;
    step.released = true;
    step.rows = ComPtr<UsbDB::IUsbViewDatabase>(rows);
    step.changed.notify_all();
  }

  void* FindInterface(REFIID iid) {
    return InterfaceMap<HeldScanScanner, UsbDB::IUsbDeviceClassScanner2, IUnknown>::Find(this, iid);
  }
  struct Param {
    UsbDB::IUsbDataBase* database;
    int serial;
  };
  bool Setup(const Param& p) {
    step_ = next_;
    UsbDB::IUsbDeviceClassScanner2* inner = nullptr;
    if (!UsbDB::CreateDeviceClassScanner(p.database, p.serial, &inner)) return false;
    inner_ = ComPtr<UsbDB::IUsbDeviceClassScanner2>::Attach(inner);
    return true;
  }
  HRESULT FindDevice(ULONG t, BYTE address, ULONG budgetMs, UsbDB::IUsbDevice** out) override {
    const std::shared_ptr<Step> step = step_;
    if (!step || out || std::this_thread::get_id() == step->mainThread || taken_.exchange(true))
      return inner_->FindDevice(t, address, budgetMs, out);
    std::unique_lock<std::mutex> lock(step->lock);
    step->held = true;
    step->changed.notify_all();
    step->changed.wait(lock, [&] { return step->released; });
    const ComPtr<UsbDB::IUsbViewDatabase> rows = std::move(step->rows);
    lock.unlock();
    if (rows) {  // closed rows count no items of the log any more
      ULONG done = 0, total = 0;
      while (rows->GetProgress(&done, &total), total != 0) std::this_thread::yield();
    }
    const HRESULT hr = inner_->FindDevice(t, address, 0xFFFFFFFFu, nullptr);
    lock.lock();
    step->hr = hr;
    step->scanned = inner_->GetScannedCount();
    step->done = true;
    step->changed.notify_all();
    return hr;
  }
  ULONG GetScannedCount() override { return inner_->GetScannedCount(); }
  HRESULT ListDevices(ULONG t, std::bitset<128>* present) override { return inner_->ListDevices(t, present); }
  HRESULT Reset() override { return inner_->Reset(); }
  HRESULT AssignDevice(BYTE address, UsbDB::IUsbDevice* device) override {
    return inner_->AssignDevice(address, device);
  }

 private:
  static bool Make(UsbDB::IUsbDataBase* database, int serial, UsbDB::IUsbDeviceClassScanner2** out) {
    HeldScanScanner* s = nullptr;
    if (!RCObject2<HeldScanScanner, Param>::Create(&s, Param{database, serial})) return false;
    *out = s;
    return true;
  }

  static inline std::shared_ptr<Step> next_;  // for the scanners made next
  std::shared_ptr<Step> step_;
  ComPtr<UsbDB::IUsbDeviceClassScanner2> inner_;
  std::atomic<bool> taken_{false};  // the step was held
};

// A log closed while the view's device scan is reading it: the scan's step ends before the log's
// database closes (a close in the middle of a step tore the database down under it). The step is
// held before it reads the log and goes on once the close has reached the view's rows, so the
// close always meets it with the whole log ahead of it.
TEST_F(ViewDetails, ALogClosedDuringItsDeviceScanClosesAfterTheScanStep) {
  const HeldScanScanner::Installed held;
  HeldScanScanner::Step* step = held.step.get();
  CPelmorView* view = NewCaptureView(false);
  ASSERT_NE(view, nullptr);
  capturegen::CaptureWriter w;
  constexpr ULONG kTransactions = 60000;
  for (ULONG i = 0; i < kTransactions / 3; ++i) {
    w.Transaction(capturegen::kPidSetup, 0, 0, 8, capturegen::kPidData0, capturegen::kPidAck);
    w.Transaction(capturegen::kPidIn, 0, 0, 18, capturegen::kPidData1, capturegen::kPidAck);
    w.Transaction(capturegen::kPidOut, 0, 0, 0, capturegen::kPidData1, capturegen::kPidAck);
  }
  UsbDB::IUsbDataBase* db = doc_->Core().Database();
  db->SuspendJob(TRUE);
  queue_->PushBytes(w.Bytes());
  db->SuspendJob(FALSE);
  notice_->QueueUpdated();
  ComPtr<UsbDB::IUsbDeviceClassScanner2> scanner;
  ASSERT_EQ(S_OK, db->GetDeviceClassScanner(&scanner));
  // The step is held with the whole log stored and the view's rows counting its items.
  ASSERT_TRUE(PumpUntil([&] {
    {
      std::lock_guard<std::mutex> hold(step->lock);
      if (!step->held) return false;
    }
    ULONG n = 0, done = 0, total = 0;
    view->ViewDatabase()->GetProgress(&done, &total);
    return db->GetTransactionCount(&n) == S_OK && n == kTransactions && total > 0;
  }, 60000));
  ASSERT_LT(scanner->GetScannedCount(), kTransactions);
  scanner.Reset();
  CPelmorDoc* doc = doc_;
  DropQueue();
  doc->Modify(false);
  HeldScanScanner::Release(*step, view->ViewDatabase());
  EXPECT_TRUE(manager_->CloseDocuments(true));
  std::unique_lock<std::mutex> lock(step->lock);
  EXPECT_TRUE(step->done) << "the log closed before the scan's step ended";
  step->changed.wait(lock, [&] { return step->done; });
  EXPECT_EQ(step->hr, S_OK);
  EXPECT_EQ(step->scanned, kTransactions);
}

#ifdef PELMOR_DT_CONVERTER
// A converted capture with a mark set asks on close whether it is saved as a log; N pressed alone
// answers No: the capture closes and no log is written beside it.
TEST_F(ViewDetails, NAloneAnswersNoToSavingAClosedCapture) {
  const fs::path capture = folder_ / "ls-mouse-enumeration.dt";
  fs::copy_file(fs::path(PELMOR_CAPTURES_DIR) / "ls-mouse-enumeration.dt", capture);
  HostStrings strings;  // the program's string table for this test
  CPelmorView* view = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenCaptureFile(capture.string(), &view));
  auto* doc = dynamic_cast<CPelmorDoc*>(view->GetDocument());
  ASSERT_NE(doc, nullptr);
  view->Pager().SetFocusRow(1);
  view->OnToggleMark(false);
  ASSERT_TRUE(doc->IsModified());
  CPelmorDoc::SetAskHook({});  // the question in its message box
  pelmor::test::MessageBoxKeys keys({'n'});
  EXPECT_TRUE(manager_->CloseDocument(doc));
  EXPECT_EQ(keys.unanswered, 0);
  ASSERT_EQ(keys.texts.size(), 1u);
  EXPECT_EQ(keys.texts[0], pelmor::ui::LoadResourceString(kIdsSaveConverted));
  EXPECT_TRUE(manager_->GetDocuments().empty());
  EXPECT_FALSE(fs::exists(folder_ / "ls-mouse-enumeration.plg"));
}
#endif

// The low-speed mouse's capture printed: every page's header and page number are in an 8-point
// font on the paper (the rows are drawn smaller to fit the page, the header is not).
TEST_F(ViewDetails, PrintedHeaderAndPageNumberAreEightPoints) {
  CPelmorView* view = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenCapture("ls-mouse-enumeration.dt", &view));
  int pages = 0;
  const std::vector<PdfWord> words = PrintedWords(view, "ls-mouse-enumeration", &pages);
  ASSERT_GE(pages, 2);
  EXPECT_EQ(WordsOutsideMargins(words), std::vector<std::string>{});
  int headers = 0, footers = 0;
  for (const PdfWord& w : words) {
    headers += w.text.find("ls-mouse-enumeration") != std::string::npos && w.yMin < 60;
    footers += w.text == "P." + std::to_string(w.page);
  }
  EXPECT_EQ(headers, pages);
  EXPECT_EQ(footers, pages);
  // The sizes as the file gives them: the header is the first text of a page, the page number
  // the lowest; both at a character height of 8 points, whatever the rows' scale.
  const std::vector<PdfTextRun> runs =
      ReadPdfTextRuns(fs::path(PELMOR_TEST_TMP) / "printouts" / "ls-mouse-enumeration.pdf");
  for (int page = 1; page <= pages; ++page) {
    const PdfTextRun* header = nullptr;
    const PdfTextRun* footer = nullptr;
    for (const PdfTextRun& r : runs) {
      if (r.page != page) continue;
      if (!header || r.y < header->y) header = &r;
      if (!footer || r.y > footer->y) footer = &r;
    }
    ASSERT_TRUE(header && footer) << "page " << page;
    EXPECT_NEAR(header->size, 8.0, 0.05) << "the header of page " << page;
    EXPECT_NEAR(footer->size, 8.0, 0.05) << "the page number of page " << page;
  }
}

// A log printed without request boxes before the view's scan for devices has gone through it (a
// large log just opened) prints its rows as they decode after the scan: the mouse's class
// requests by their names.
TEST_F(ViewDetails, RowsPrintedBeforeTheDeviceScanDecodeAsAfterIt) {
  CPelmorView* view = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenCapture("ls-mouse-enumeration.dt", &view));
  ChoosePrintDetailStyle(view, logexport::kDetailNone);
  const auto texts = [](const std::vector<PdfWord>& words) {
    std::vector<std::string> out;
    for (const PdfWord& w : words) out.push_back(w.text);
    return out;
  };
  auto* doc = dynamic_cast<CPelmorDoc*>(view->GetDocument());
  ASSERT_NE(doc, nullptr);
  doc->UpdateAllViews(kHintSuspend);  // the view's job stands
  ComPtr<UsbDB::IUsbDeviceClassScanner2> scanner;
  ASSERT_EQ(S_OK, view->Database()->GetDeviceClassScanner(&scanner));
  scanner->Reset();
  const std::vector<std::string> early = texts(PrintedWords(view, "mouse-unscanned"));
  doc->UpdateAllViews(kHintResume);
  ULONG n = 0;
  ASSERT_EQ(S_OK, view->Database()->GetTransactionCount(&n));
  ASSERT_EQ(scanner->FindDevice(n, 0, 0xFFFFFFFFu, nullptr), UsbDB::kDeviceFound);
  const std::vector<std::string> scanned = texts(PrintedWords(view, "mouse-scanned"));
  EXPECT_NE(std::find(scanned.begin(), scanned.end(), "SET_IDLE(indefinite,"), scanned.end());
  EXPECT_EQ(early, scanned);
}

// The print preview and the printout break their pages alike: for the same page setup, a kept
// capture, with a request-detail box after each control transfer and without, gives the preview
// as many pages as the PDF holds, in portrait and in landscape (the preview draws on a bitmap at
// the screen's resolution and its zoom, the PDF in points; the paper reaches the preview a point
// lower than the PDF, which a log of a hundred pages and more shows as another page count).
TEST_F(ViewDetails, PreviewHasThePagesOfThePrintout) {
  CPelmorView* view = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenCapture("hs-flash-drive.dt", &view));
  struct Restore {
    ~Restore() {
      PrintPageSetup() = wxPageSetupDialogData();
      SetExportDialogHook({});
    }
  } restore;
  // Request details after every control transfer, and none (the view keeps the choice of its
  // print options for the PDF).
  for (const int style : {0, 2}) {
    ChoosePrintDetailStyle(view, style);
    SetExportDialogHook([style](ExportDialogKind kind, ExportDialogAnswer* a) {
      a->ok = kind == ExportDialogKind::Print;
      a->detailStyle = style;
      return true;
    });
    int previous = 0;
    for (const wxPrintOrientation orientation : {wxPORTRAIT, wxLANDSCAPE}) {
      const std::string name = std::string(orientation == wxPORTRAIT ? "portrait" : "landscape") +
                               (style == 0 ? "-details" : "-none");
      PrintPageSetup().GetPrintData().SetPaperId(wxPAPER_A4);
      PrintPageSetup().GetPrintData().SetOrientation(orientation);
      int printed = 0;
      const std::vector<PdfWord> words = PrintedWords(view, "paging-" + name, &printed);
      ASSERT_GE(printed, 2) << name;
      EXPECT_EQ(std::any_of(words.begin(), words.end(), [](const PdfWord& w) { return w.text == "bRequest"; }),
                style == 0)
          << name;

      view->PrintRows(true);
      wxPreviewFrame* frame = nullptr;
      for (wxWindow* w : wxTopLevelWindows)
        if (auto* f = dynamic_cast<wxPreviewFrame*>(w)) frame = f;
      ASSERT_NE(frame, nullptr) << name;
      wxPreviewControlBar* bar = nullptr;
      wxWindow* canvas = nullptr;
      for (wxWindow* child : frame->GetChildren()) {
        if (auto* b = dynamic_cast<wxPreviewControlBar*>(child)) bar = b;
        if (dynamic_cast<wxPreviewCanvas*>(child)) canvas = child;
      }
      ASSERT_TRUE(bar && canvas) << name;
      frame->SetSize(700, 900);
      canvas->Refresh();
      // The preview lays its pages out when it draws its first page.
      EXPECT_TRUE(PumpUntil([&] { return bar->GetPrintPreview()->GetMaxPage() > 1; }, 10000)) << name;
      EXPECT_EQ(bar->GetPrintPreview()->GetMaxPage(), printed) << name;
      // Another zoom draws the same pages.
      bar->GetPrintPreview()->SetZoom(150);
      EXPECT_TRUE(bar->GetPrintPreview()->SetCurrentPage(printed));
      canvas->Update();
      pelmor::test::PumpFor(100);
      EXPECT_EQ(bar->GetPrintPreview()->GetMaxPage(), printed) << name;
      frame->Close(true);
      pelmor::test::PumpFor(50);
      // Landscape pages hold fewer rows.
      if (previous) {
        EXPECT_GT(printed, previous);
      }
      previous = printed;
    }
  }
}

// The kept high-speed capture: Right on the focus row shows every line it has and Left folds it
// back, the focus staying on it (a folded run of six NAKs one line per transaction, a data row of
// 18 bytes three lines); the expand commands do the same for all rows; a search hit in the 13th
// byte of a CSW opens the CSW's second line.
TEST_F(ViewDetails, ExpansionShowsEveryLineOfTheRow) {
  CPelmorView* view = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenCapture("hs-flash-drive.dt", &view));
  UsbDB::IUsbViewDatabase* rows = view->ViewDatabase();
  UsbDB::IUsbDataBase* db = view->Database();
  auto record = [&](std::uint32_t row) {
    ComPtr<UsbDB::IUsbViewItem> item;
    UsbDB::ViewRowRecord r{};
    if (SUCCEEDED(rows->GetItem(row, &item, TRUE)) && item) item->GetRecord(&r);
    return r;
  };
  // The data bytes of a transaction row (none for other rows).
  auto data = [&](const UsbDB::ViewRowRecord& r) {
    std::vector<std::uint8_t> bytes;
    UsbDB::TransactionRecord t{};
    ComPtr<UsbDB::IUsbTransaction> transaction;
    ComPtr<UsbDB::IUsbPacket2> packet;
    const BYTE* p = nullptr;
    WORD n = 0;
    if (r.kind == UsbDB::kViewRowTransaction && SUCCEEDED(db->GetTransaction(r.first, &transaction)) &&
        SUCCEEDED(transaction->GetRecord(&t)) && (t.flags & UsbDB::TRF_DATA) &&
        SUCCEEDED(db->GetPacket(GetTransactionPacketIndex(t, UsbDB::TRF_DATA), &packet)) &&
        SUCCEEDED(packet->GetData(&p, &n)) && p)
      bytes.assign(p, p + n);
    return bytes;
  };
  std::int64_t nak = -1, eighteen = -1, csw = -1;
  for (std::uint32_t row = 0; row < rows->GetRowCount() && (nak < 0 || eighteen < 0 || csw < 0); ++row) {
    const UsbDB::ViewRowRecord r = record(row);
    const std::vector<std::uint8_t> bytes = data(r);
    if (nak < 0 && r.kind == UsbDB::kViewRowTransaction && r.count == 6) nak = row;
    if (eighteen < 0 && bytes.size() == 18) eighteen = row;
    if (csw < 0 && bytes.size() == 13 && bytes[0] == 'U' && bytes[1] == 'S' && bytes[2] == 'B' && bytes[3] == 'S')
      csw = row;
  }
  ASSERT_GE(nak, 0);
  ASSERT_GE(eighteen, 0);
  ASSERT_GE(csw, 0);
  auto lines = [&](std::int64_t row) { return record(static_cast<std::uint32_t>(row)).shownHeight; };

  struct Case {
    const char* name;
    std::int64_t row;
    int expanded;
  };
  for (const Case& c : {Case{"IN NAK x 6", nak, 6}, Case{"18 data bytes", eighteen, 3}}) {
    view->Pager().SetFocusRow(c.row);
    pelmor::test::PumpFor(20);
    EXPECT_EQ(lines(c.row), 1) << c.name;
    EXPECT_TRUE(view->OnKeyDown(WXK_RIGHT, false, false));
    EXPECT_EQ(lines(c.row), c.expanded) << c.name;
    EXPECT_EQ(view->Pager().Focus(), c.row) << c.name;
    EXPECT_GE(view->Pager().Page().extraLines, static_cast<std::uint32_t>(c.expanded - 1)) << c.name;
    view->OnKeyDown(WXK_LEFT, false, false);
    EXPECT_EQ(lines(c.row), 1) << c.name;
    EXPECT_EQ(view->Pager().Focus(), c.row) << c.name;
  }

  const RowRangeSet all = RowRangeSet::MakeSingle(0, rows->GetRowCount() - 1);
  view->ExpandRows(true, all);
  EXPECT_EQ(lines(nak), 6);
  EXPECT_EQ(lines(eighteen), 3);
  EXPECT_EQ(lines(csw), 2);
  view->ExpandRows(false, all);
  EXPECT_EQ(lines(nak), 1);
  EXPECT_EQ(lines(eighteen), 1);
  EXPECT_EQ(lines(csw), 1);

  const UsbDB::ViewRowRecord r = record(static_cast<std::uint32_t>(csw));
  UsbDB::TransactionRecord t{};
  ASSERT_TRUE(UsbDB::ReadTransactionRecord(db, r.first, &t));
  view->ShowHilightSpans({DataSpan{static_cast<std::uint32_t>(csw), GetTransactionPacketIndex(t, UsbDB::TRF_DATA), 12, 1}});
  EXPECT_EQ(lines(csw), 2);
}

// Whether the view's scan for devices has gone through every transaction of its log.
bool ScannedWhole(CPelmorView* view) {
  auto* doc = dynamic_cast<CPelmorDoc*>(view->GetDocument());
  UsbDB::IUsbDataBase* db = doc ? doc->Core().Database() : nullptr;
  ComPtr<UsbDB::IUsbDeviceClassScanner2> scanner;
  ULONG n = 0;
  return db && db->GetDeviceClassScanner(&scanner) == S_OK && scanner && db->GetTransactionCount(&n) == S_OK &&
         scanner->GetScannedCount() == n;
}

// Each kept capture converted, saved as a log and reopened through the index written beside it,
// whose rows the view takes as they were kept: the view scans the log's devices by itself as it
// does for rows made anew, and the whole text export, with every request's details, is the
// converted capture's (the devices' strings, the endpoints' class decoding).
TEST_F(ViewDetails, SharedCapturesReopenedThroughTheirIndexExportAsConverted) {
  for (const char* name :
       {"hs-flash-drive.dt", "ls-mouse-enumeration.dt", "split-enumeration-through-hub.dt", "cdc-hid-badge.dt"}) {
    SCOPED_TRACE(name);
    const std::string saved = (folder_ / fs::path(name).replace_extension(".plg")).string();
    std::vector<std::string> converted;
    {
      CPelmorView* view = nullptr;
      ASSERT_NO_FATAL_FAILURE(OpenCapture(name, &view));
      ASSERT_TRUE(PumpUntil([&] { return ScannedWhole(view); }, 30000)) << "the converted capture scanned";
      converted = ExportText(view, 0);
      ASSERT_GT(converted.size(), 100u);
      ASSERT_TRUE(dynamic_cast<CPelmorDoc*>(view->GetDocument())->Core().Save(saved));
      manager_->CloseDocuments(true);
    }
    ASSERT_TRUE(fs::exists(fs::path(saved).replace_extension(".uvd")));
    // Opened as the program opens a file: the document made by its template, then read.
    wxDocTemplate* tpl = manager_->FindTemplateForPath(wxString::FromUTF8(saved));
    ASSERT_TRUE(tpl);
    auto* doc = dynamic_cast<CPelmorDoc*>(tpl->CreateDocument(wxString::FromUTF8(saved), wxDOC_SILENT));
    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc->OnOpenDocument(wxString::FromUTF8(saved)));
    auto* view = dynamic_cast<CPelmorView*>(doc->GetFirstView());
    ASSERT_TRUE(view);
    // Looked at in the event loop's first turn after the open, before the window system tells
    // the view it is active (which starts a scan too): the rows taken from the index started it.
    std::optional<bool> scanned;
    wxTheApp->CallAfter([&] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (view->ViewDatabase() && !ScannedWhole(view) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      scanned = view->ViewDatabase() && ScannedWhole(view);
    });
    ASSERT_TRUE(PumpUntil([&] { return scanned.has_value(); }, 40000));
    EXPECT_TRUE(*scanned) << "the reopened log scanned";
    const std::vector<std::string> reopened = ExportText(view, 0);
    EXPECT_EQ(reopened.size(), converted.size());
    const auto differ = std::mismatch(converted.begin(), converted.end(), reopened.begin(), reopened.end());
    if (differ.first != converted.end() && differ.second != reopened.end())
      ADD_FAILURE() << "line " << (differ.first - converted.begin() + 1) << ": " << *differ.first << "\n  then: "
                    << *differ.second;
    manager_->CloseDocuments(true);
  }
}
#endif

}  // namespace
