// The common ground of the log view's window cases: a frame with a document manager for logs, a
// scratch folder of each case's own (the cases run in parallel), hooks that take the view's
// messages and answer the document's questions, and a new log fed through a test queue.
#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/docmdi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "application/winapp/devicemodel/DeviceClassScanner.h"
#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/logdoc/ui/PelmorDoc.h"
#include "application/winapp/logview/LogView.h"
#include "host/res/HostModule.h"
#include "platform/ui/resources.h"
#include "platform/win/profile/profile.h"
#include "tests/support/capturegen/TestQueue.h"
#include "tests/support/wxtest/WxTestApp.h"

// A word of a PDF as an independent reader (pdftotext -bbox) places it, in points from the
// page's top left corner.
// The program's string table while it lives (the view's texts come from it).
struct HostStrings {
  const pelmor::ui::ResourceModule* previous = pelmor::ui::SetResourceModule(GetHostModule()->resources);
  ~HostStrings() { pelmor::ui::SetResourceModule(previous); }
};

struct PdfWord {
  int page = 0;  // from 1
  double pageWidth = 0, pageHeight = 0;
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  std::string text;
};

// The words of every page; empty when the reader is missing or fails.
inline std::vector<PdfWord> ReadPdfWords(const std::filesystem::path& pdf) {
  const std::filesystem::path html = pdf.string() + ".bbox.html";
  const std::string command = "pdftotext -bbox '" + pdf.string() + "' '" + html.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(html);
  std::vector<PdfWord> words;
  const std::regex pageTag(R"re(<page width="([0-9.]+)" height="([0-9.]+)">)re");
  const std::regex wordTag(
      R"re(<word xMin="([0-9.-]+)" yMin="([0-9.-]+)" xMax="([0-9.-]+)" yMax="([0-9.-]+)">([^<]*)</word>)re");
  int page = 0;
  double width = 0, height = 0;
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, m, pageTag)) {
      ++page;
      width = std::stod(m[1]), height = std::stod(m[2]);
    } else if (std::regex_search(line, m, wordTag)) {
      words.push_back({page, width, height, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
    }
  }
  return words;
}

// A run of text of a PDF as its content places it (pdftops): its page (from 1), its font's size
// in points (the scale of its text matrix) and its origin, in points from the page's top left
// corner (the pages drawn here turn their y axis downward first).
struct PdfTextRun {
  int page = 0;
  double size = 0, x = 0, y = 0;
};

// The text runs of every page; empty when the converter is missing or fails.
inline std::vector<PdfTextRun> ReadPdfTextRuns(const std::filesystem::path& pdf) {
  const std::filesystem::path ps = pdf.string() + ".ps";
  const std::string command = "pdftops '" + pdf.string() + "' '" + ps.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(ps);
  std::vector<PdfTextRun> runs;
  const std::regex pageTag(R"re(^%%Page: )re");
  const std::regex matrix(R"re(^\[([0-9.]+) 0 0 -[0-9.]+ ([0-9.-]+) ([0-9.-]+)\] Tm)re");
  int page = 0;
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, m, pageTag))
      ++page;
    else if (std::regex_search(line, m, matrix))
      runs.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3])});
  }
  return runs;
}

// The words that cross a margin of `mm` millimetres on their page (half a point of slack), each
// told as "text" on page n at its box.
inline std::vector<std::string> WordsOutsideMargins(const std::vector<PdfWord>& words, double mm = 10.0) {
  const double margin = mm * 72.0 / 25.4, slack = 0.5;
  std::vector<std::string> outside;
  for (const PdfWord& w : words) {
    if (w.xMin < margin - slack || w.yMin < margin - slack || w.xMax > w.pageWidth - margin + slack ||
        w.yMax > w.pageHeight - margin + slack) {
      outside.push_back("\"" + w.text + "\" on page " + std::to_string(w.page) + " at " + std::to_string(w.xMin) +
                        "," + std::to_string(w.yMin) + ".." + std::to_string(w.xMax) + "," + std::to_string(w.yMax) +
                        " of " + std::to_string(w.pageWidth) + " x " + std::to_string(w.pageHeight));
    }
  }
  return outside;
}

class LogViewWindowFixture : public ::testing::Test {
 protected:
  // `area` names the folder of the suite's cases under the build's test folder.
  explicit LogViewWindowFixture(const char* area) : area_(area) {}

  // Derived cases call this first and return when it skipped or failed.
  void SetUp() override {
    if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
    folder_ = std::filesystem::path(PELMOR_TEST_TMP) / area_ /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "tmp");
    pelmor::win::SetProfilePath((folder_ / "profile.ini").string());
    SetCaptureTempSettings(false, TempFolder());
    UsbDB::RegisterUsbDataBaseClass();
    UsbDB::InstallDeviceClassScanner();
    CPelmorView::SetMessageHook([this](UINT id, const std::string& text, long style) {
      messages_.push_back(id);
      texts_.push_back(text);
      styles_.push_back(style);
      return true;
    });
    // Closing a changed document asks nothing here.
    CPelmorDoc::SetAskHook([](UINT, const std::string&, DocQuestion) { return std::optional<DocAnswer>(DocAnswer::No); });
    const wxSize frameSize(1000, 700);
    frame_ = new wxMDIParentFrame(nullptr, wxID_ANY, area_, wxDefaultPosition, frameSize);
    wxTheApp->SetTopWindow(frame_);
    frame_->Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
      frameMapped_ = e.IsShown();
      e.Skip();
    });
    frame_->Show();
    manager_ = new wxDocManager;
    new wxDocTemplate(manager_, "Log", "*.plg", "", "plg", "Pelmor", "Pelmor View", CLASSINFO(CPelmorDoc),
                      CLASSINFO(CPelmorView));
    // The views are made once the frame is on the screen with the size asked and its client
    // window fills it: a window manager maps and places it a while after Show(), giving it a tiny
    // size first, and views made meanwhile lay their rows out in that.
    ASSERT_TRUE(pelmor::test::PumpUntil([&] {
      return frameMapped_ && frame_->GetSize() == frameSize &&
             frame_->GetClientWindow()->GetSize() == frame_->GetClientSize();
    })) << "the frame shown with its size";
  }

  void TearDown() override {
    if (!manager_) return;
    DropQueue();
    manager_->CloseDocuments(true);
    delete manager_;
    manager_ = nullptr;
    frame_->Destroy();
    pelmor::test::PumpFor(50);
    CPelmorView::SetMessageHook({});
    CPelmorDoc::SetAskHook({});
    SetCaptureTempSettings(true, "");
  }

  bool Ready() const { return !IsSkipped() && !HasFailure() && manager_; }
  std::string TempFolder() const { return (folder_ / "tmp").string() + "/"; }

  // A new document that takes records through a test queue, and its view once it stands.
  // A new log fed by a test queue; `live`: as from a capture, which the view follows to the end.
  CPelmorView* NewCaptureView(bool live = true) {
    auto* doc = dynamic_cast<CPelmorDoc*>(manager_->CreateDocument("", wxDOC_NEW));
    if (!doc) return nullptr;
    doc_ = doc;
    doc->Core().SetCaptureConnected(live);  // before the view builds its rows, as a capture does
    auto* view = dynamic_cast<CPelmorView*>(doc->GetFirstView());
    if (!view || !pelmor::test::PumpUntil([view] { return view->ViewDatabase() != nullptr; })) return nullptr;
    capturegen::TestPacketStreamQueue* raw = nullptr;
    if (!capturegen::CreateTestPacketStreamQueue(&raw)) return nullptr;
    queue_ = ComPtr<capturegen::TestPacketStreamQueue>::Attach(raw);
    UsbDB::IUsbDataBase* db = doc->Core().Database();
    if (db->SetStreamQueue(queue_.Get()) != S_OK ||
        db->QueryInterface(UsbDB::INotifyQueueUpdate::iid, notice_.PutVoid()) != S_OK)
      return nullptr;
    return view;
  }

  // The queue goes before its document does (the notice part does not keep the database).
  void DropQueue() {
    notice_.Reset();
    if (doc_) doc_->Core().SetCaptureConnected(false);
    if (doc_ && doc_->Core().Database()) doc_->Core().Database()->SetStreamQueue(nullptr);
    queue_.Reset();
    doc_ = nullptr;
  }

  std::filesystem::path folder_;
  wxMDIParentFrame* frame_ = nullptr;
  bool frameMapped_ = false;
  wxDocManager* manager_ = nullptr;
  CPelmorDoc* doc_ = nullptr;
  ComPtr<capturegen::TestPacketStreamQueue> queue_;
  ComPtr<UsbDB::INotifyQueueUpdate> notice_;
  std::vector<UINT> messages_;
  std::vector<long> styles_;  // each message's box style
  std::vector<std::string> texts_;

 private:
  const char* area_;
};
