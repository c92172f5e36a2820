// Rows of a real log view leaving and entering logs: pasted payloads, copy and paste between
// two logs through the clipboard, the export commands with their dialogs answered, printing
// to PDF, and the times of all of them against the screen's under a time origin.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dnd.h>
#include <wx/docmdi.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/print.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "application/winapp/devicemodel/DeviceClassScanner.h"
#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/ui/ExportDialogs.h"
#include "application/winapp/foundation/ui/FloatBars.h"
#include "application/winapp/logdoc/TempStreams.h"
#include "application/winapp/logdoc/ui/PelmorDoc.h"
#include "application/winapp/logview/LogView.h"
#include "application/winapp/logview/LogViewTransfer.h"
#include "application/winapp/render/ImageBuilder.h"
#include "host/res/HostModule.h"
#include "application/winapp/render/ItemPainter.h"
#include "application/winapp/usbdb/database/TempStreamManager.h"
#include "platform/ui/messages.h"
#include "platform/win/profile/profile.h"
#include "tests/application/winapp/logview/LogViewWindowFixture.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

namespace fs = std::filesystem;
using namespace capturegen;
using Bytes = std::vector<std::uint8_t>;
using pelmor::test::PumpUntil;

Bytes WithHeader(const Bytes& records) {
  const auto n = static_cast<std::uint32_t>(records.size());
  Bytes out(4 + records.size());
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  std::copy(records.begin(), records.end(), out.begin() + 4);
  return out;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Three transactions of one endpoint and a SETUP.
Bytes SmallRecords() {
  CaptureWriter w;
  w.SetTime(60000);
  w.Transaction(kPidSetup, 5, 0, 8, kPidData0, kPidAck);
  for (int i = 0; i < 3; ++i) w.Transaction(kPidIn, 5, 1, 4, kPidData1, kPidAck);
  return w.Bytes();
}

// The texts an image builder draws, as a painter sees them.
class TextRecorder final : public IItemPainter {
 public:
  std::vector<std::string> texts;
  void SaveState() override {}
  void RestoreState() override {}
  void SelectFont(int, const wxFont*, wxSize) override {}
  void SetTextColor(PaintColor) override {}
  void SetBackColor(PaintColor) override {}
  void SetTransparent(bool) override {}
  void SetClip(const ImageRect&) override {}
  void FillRect(const ImageRect&, PaintColor) override {}
  void Rectangle(const ImageRect&, PenKind, PaintColor) override {}
  void Line(int, int, int, int, PenKind) override {}
  wxSize TextExtent(const std::string& text) override { return wxSize(8 * static_cast<int>(text.size()), 16); }
  void DrawText(const std::string& text, const ImageRect&, unsigned) override { texts.push_back(text); }
  void DrawTextRightAt(const std::string& text, int, int) override { texts.push_back(text); }
  void DrawImagePart(const wxImage&, const ImageRect&, int, int) override {}
};

// The times ("...ns") in a text, in order, without the blanks between digit groups.
std::vector<std::string> TimesIn(const std::string& text) {
  std::vector<std::string> times;
  static const std::regex time(R"(-?\d+ns)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), time); it != std::sregex_iterator(); ++it)
    times.push_back(it->str());
  return times;
}

class LogViewTransferTest : public LogViewWindowFixture {
 protected:
  LogViewTransferTest() : LogViewWindowFixture("logview-transfer") {}

  void SetUp() override {
    LogViewWindowFixture::SetUp();
    if (!Ready()) return;
    ComPtr<ITemporaryStreamManager> temps;
    ASSERT_TRUE(UsbDB::CreateTempStreamManager(0, 0, TempFolder().c_str(), 0, 0, &temps));
    SetTempStreamManager(temps.Get());
  }

  void TearDown() override {
    SetExportDialogHook({});
    SetTransferPopupHook({});
    SetPastePopupDelay(200);
    SetClipboardTextLimit(kMaxClipboardText);
    pelmor::ui::SetUiLanguage(pelmor::ui::UiLanguage::English);
    // Pasted logs are changed: they close without asking.
    if (manager_)
      for (wxDocument* doc : manager_->GetDocumentsVector()) doc->Modify(false);
    LogViewWindowFixture::TearDown();
    SetTempStreamManager(nullptr);
  }

  CPelmorView* NewView() {
    auto* doc = dynamic_cast<CPelmorDoc*>(manager_->CreateDocument("", wxDOC_NEW));
    if (!doc) return nullptr;
    auto* view = dynamic_cast<CPelmorView*>(doc->GetFirstView());
    if (!view || !PumpUntil([view] { return view->ViewDatabase() != nullptr; })) return nullptr;
    return view;
  }
  static CPelmorDoc* DocOf(CPelmorView* view) { return dynamic_cast<CPelmorDoc*>(view->GetDocument()); }
  static ULONG Atoms(CPelmorView* view) {
    ULONG n = 0;
    DocOf(view)->Core().Database()->GetAtomCount(&n);
    return n;
  }
  static bool WaitRows(CPelmorView* view, ULONG rows) {
    return PumpUntil([&] { return view->ViewDatabase() && view->ViewDatabase()->GetRowCount() == rows; }, 10000);
  }
  // A view showing the small records.
  CPelmorView* FilledView() {
    CPelmorView* view = NewView();
    if (!view) return nullptr;
    if (!view->PasteRecords(WithHeader(SmallRecords()))) {
      ADD_FAILURE() << "paste refused, messages " << messages_.size() << " undo " << DocOf(view)->Core().UndoCount();
      return nullptr;
    }
    if (!WaitRows(view, 4)) {
      ADD_FAILURE() << "rows " << view->ViewDatabase()->GetRowCount() << " atoms " << Atoms(view);
      return nullptr;
    }
    return view;
  }

};

TEST_F(LogViewTransferTest, PastedRecordsBecomeRowsUnderOneUndoPoint) {
  CPelmorView* view = FilledView();
  ASSERT_NE(view, nullptr);
  CPelmorDocCore& core = DocOf(view)->Core();
  EXPECT_EQ(core.UndoCount(), 1u);
  EXPECT_TRUE(DocOf(view)->IsModified());
  EXPECT_EQ(Atoms(view), 36u);
  // A payload that does not parse is refused whole: nothing stored, no undo point.
  Bytes bad = WithHeader(SmallRecords());
  bad.push_back(0x83);
  bad[0] = static_cast<std::uint8_t>(bad[0] + 1);
  EXPECT_FALSE(view->PasteRecords(bad));
  EXPECT_EQ(messages_, std::vector<UINT>{kIdsClipboardFailed});
  EXPECT_EQ(core.UndoCount(), 1u);
  EXPECT_EQ(Atoms(view), 36u);
}

TEST_F(LogViewTransferTest, LargePasteGoesInChunksAndCancelUndoesIt) {
  CPelmorView* view = NewView();
  ASSERT_NE(view, nullptr);
  // 2 x 524288 + 1 bytes of records; some straddle the 512 KiB boundaries.
  CaptureWriter w;
  const Bytes big(4095, 0x5A);
  while (w.Bytes().size() + 4097 <= 2 * 524288 + 1 - 10) w.Atom(true, big);
  while (w.Bytes().size() < 2 * 524288 + 1) w.Atom(false, Bytes{0xC1});
  ASSERT_EQ(w.Bytes().size(), 2u * 524288 + 1);
  ASSERT_TRUE(view->PasteRecords(WithHeader(w.Bytes())));
  ASSERT_TRUE(PumpUntil([&] { return Atoms(view) == w.Atoms().size(); }, 10000)) << Atoms(view);
  // The stored atoms are the records as pasted, the last one included.
  ComPtr<UsbDB::IUsbAtom> last;
  ASSERT_EQ(DocOf(view)->Core().Database()->GetAtom(static_cast<ULONG>(w.Atoms().size() - 1), &last), S_OK);
  const BYTE* record = nullptr;
  ULONG length = 0;
  ASSERT_EQ(last->GetRecord(&record, &length), S_OK);
  EXPECT_EQ(Bytes(record, record + length), Bytes(w.Bytes().end() - length, w.Bytes().end()));

  // Cancel after the first chunk: the paste is undone.
  SetPastePopupDelay(0);
  int looks = 0;
  SetTransferPopupHook([&](CDlgInfoWriteClipbd* popup, int look) {
    looks = look;
    if (look == 2) popup->CancelByUser();
  });
  EXPECT_FALSE(view->PasteRecords(WithHeader(w.Bytes())));
  EXPECT_EQ(looks, 2);
  EXPECT_TRUE(PumpUntil([&] { return Atoms(view) == w.Atoms().size(); }, 10000)) << Atoms(view);
  EXPECT_EQ(DocOf(view)->Core().UndoCount(), 1u);
}

TEST_F(LogViewTransferTest, CopiedRowsPasteIntoAnotherLogAndAsText) {
  CPelmorView* from = FilledView();
  ASSERT_NE(from, nullptr);
  from->Selection().AssignRange(1, 2);
  from->OnEditCopy();
  ASSERT_TRUE(wxTheClipboard->Open());
  EXPECT_TRUE(wxTheClipboard->IsSupported(PrivateClipboardFormat()));
  wxTextDataObject text;
  EXPECT_TRUE(wxTheClipboard->GetData(text));
  wxTheClipboard->Close();
  const std::string copied = text.GetText().utf8_string();
  EXPECT_EQ(copied.find("SETUP"), std::string::npos) << copied;
  EXPECT_NE(copied.find(" I N    5/  1     DATA1 05 0C 13 1A"), std::string::npos) << copied;
  EXPECT_EQ(copied.back(), '\n');

  CPelmorView* to = NewView();
  ASSERT_NE(to, nullptr);
  EXPECT_TRUE(to->CanPaste());
  to->OnEditPaste();
  // Two IN transactions (18 atoms) behind one position record.
  EXPECT_TRUE(WaitRows(to, 2));
  EXPECT_EQ(Atoms(to), 19u);
  EXPECT_TRUE(messages_.empty());
}

// The records and the text of a copy are rendered into files of the capture temp folder the
// settings name (the fixture's own folder here), not into the system's.
TEST_F(LogViewTransferTest, CopiedRowsAreRenderedIntoTheCaptureTempFolder) {
  CPelmorView* from = FilledView();
  ASSERT_NE(from, nullptr);
  auto renderedFiles = [this] {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(TempFolder()))
      if (entry.path().filename().string().rfind("CBT", 0) == 0) ++n;
    return n;
  };
  ASSERT_EQ(renderedFiles(), 0);
  from->Selection().AssignRange(1, 2);
  from->OnEditCopy();
  EXPECT_EQ(renderedFiles(), 2);
  EXPECT_TRUE(messages_.empty());
}

// A copy whose temp folder cannot take its files says so after the copy failure itself: the
// folder and the reason; the clipboard keeps what it had.
TEST_F(LogViewTransferTest, CopyIntoAnUnusableTempFolderNamesTheFolderAndTheReason) {
  CPelmorView* from = FilledView();
  ASSERT_NE(from, nullptr);
  HostStrings strings;  // the program's string table for this test
  const std::string failed = pelmor::ui::LoadResourceString(kIdsClipboardFailed);
  const fs::path temp = TempFolder();
  struct Case {
    bool plainFile;  // a file stands where the folder was
    const char* reason;
  };
  for (const Case& c : {Case{false, std::strerror(ENOENT)}, Case{true, std::strerror(ENOTDIR)}}) {
    fs::remove_all(temp);
    if (c.plainFile) std::ofstream(folder_ / "tmp") << "not a folder";
    messages_.clear(), texts_.clear();
    from->Selection().AssignRange(1, 2);
    from->OnEditCopy();
    ASSERT_EQ(messages_, std::vector<UINT>{kIdsClipboardFailed}) << c.reason;
    EXPECT_EQ(texts_[0].rfind(failed + "\n", 0), 0u) << texts_[0];
    EXPECT_NE(texts_[0].find("\"" + TempFolder() + "\""), std::string::npos) << texts_[0];
    EXPECT_NE(texts_[0].find(c.reason), std::string::npos) << texts_[0];
    fs::remove_all(folder_ / "tmp");
  }
  // With the folder back, the copy goes through without a message.
  fs::create_directories(temp);
  messages_.clear();
  from->OnEditCopy();
  EXPECT_TRUE(messages_.empty());
}

// Ctrl+V: the menu asks for the paste command's state as its key is pressed and runs the command
// at once. Records that reached the clipboard while a fresh, empty log sat idle (its last look
// found only text, and no idle pass has looked since) paste with the key as with the button. A log
// that asked and closed before the clipboard answered leaves the answer to the others.
TEST_F(LogViewTransferTest, MenuKeyPastesRecordsThatCameWhileTheEmptyLogSatIdle) {
  CPelmorView* early = NewView();
  ASSERT_NE(early, nullptr);
  early->CanPaste();
  ASSERT_TRUE(manager_->CloseDocument(DocOf(early), true));
  CPelmorView* view = NewView();
  ASSERT_NE(view, nullptr);
  const int paste = pelmor::ui::WxCommandId(kCmdEditPaste);
  auto enabled = [&](wxObject* asker) {
    wxUpdateUIEvent e(paste);
    e.SetEventObject(asker);
    view->ProcessEvent(e);
    return e.GetEnabled();
  };
  const Bytes payload = WithHeader(SmallRecords());
  auto offer = [&](wxDataObject* data) {
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->SetData(data);
    wxTheClipboard->Close();
  };
  auto records = [&] {
    auto* data = new wxCustomDataObject(PrivateClipboardFormat());
    data->SetData(payload.size(), payload.data());
    return data;
  };
  // The idle looks (no menu) follow the clipboard: records, then only text.
  offer(records());
  ASSERT_TRUE(PumpUntil([&] { return enabled(nullptr); }, 5000));
  offer(new wxTextDataObject("only text"));
  ASSERT_TRUE(PumpUntil([&] { return !enabled(nullptr); }, 5000));

  offer(records());
  wxMenu edit;
  EXPECT_TRUE(enabled(&edit));
  wxCommandEvent command(wxEVT_MENU, paste);
  view->ProcessEvent(command);
  EXPECT_TRUE(WaitRows(view, 4));
  EXPECT_TRUE(messages_.empty());
}

// A command's label as the menu shows it (no mnemonic, no accelerator) and that of the menu it
// stands in, from the host's menu of a log in `language`.
std::pair<std::string, std::string> MenuLabels(UINT command, pelmor::ui::UiLanguage language) {
  const MenuResource* menu = GetHostModule()->findMenu(129);
  if (!menu) return {};
  const auto shown = [&](const MenuEntry& e) {
    std::string label = language == pelmor::ui::UiLanguage::Japanese ? e.japanese : e.english;
    label = label.substr(0, label.find('\t'));
    const std::size_t mnemonic = label.find("(&");
    if (mnemonic != std::string::npos) label.erase(mnemonic, 4);
    label.erase(std::remove(label.begin(), label.end(), '&'), label.end());
    return label;
  };
  std::string popup;
  for (std::size_t i = 0; i < menu->count; ++i) {
    const MenuEntry& e = menu->entries[i];
    if (e.kind == MenuEntryKind::Popup) popup = shown(e);
    if (e.kind == MenuEntryKind::Item && e.id == command) return {popup, shown(e)};
  }
  return {};
}

// Rows whose text passes the clipboard's limit are still copied as rows: the clipboard offers
// their own format and no text, they paste into another log, and the message says so and names
// the export commands as the File menu shows them, in both languages. Under the limit both
// formats are offered and nothing is said. The limit holds to the byte, whether the text is
// found over it without being rendered (less than the rows' text takes at least) or on the way.
TEST_F(LogViewTransferTest, RowsOverTheTextLimitAreCopiedAsRowsWithoutTheirText) {
  CPelmorView* from = FilledView();
  ASSERT_NE(from, nullptr);
  HostStrings strings;  // the program's string table for this test
  using pelmor::ui::UiLanguage;
  // The text of the two rows, as a copy under the limit gives it.
  from->Selection().AssignRange(1, 2);
  from->OnEditCopy();
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTextDataObject whole;
  ASSERT_TRUE(wxTheClipboard->GetData(whole));
  wxTheClipboard->Close();
  const std::uint64_t size = whole.GetText().utf8_string().size();
  // Two transaction rows take at least their lines through the time, 2 x 99 bytes.
  ASSERT_GT(size, 200u);
  struct Case {
    const char* name;
    std::uint64_t limit;
    UiLanguage language;
    bool fits;
  } cases[] = {
      {"over the least the rows take", 100, UiLanguage::English, false},
      {"over the least the rows take, Japanese", 100, UiLanguage::Japanese, false},
      {"over the limit by a byte", size - 1, UiLanguage::English, false},
      {"at the limit", size, UiLanguage::English, true},
      {"under the limit", 100000, UiLanguage::English, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool fits = c.fits;
    SetClipboardTextLimit(c.limit);
    pelmor::ui::SetUiLanguage(c.language);
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->SetData(new wxTextDataObject("before the copy"));
    wxTheClipboard->Close();
    messages_.clear(), texts_.clear();
    from->Selection().AssignRange(1, 2);
    from->OnEditCopy();
    ASSERT_TRUE(wxTheClipboard->Open());
    const bool records = wxTheClipboard->IsSupported(PrivateClipboardFormat());
    wxTextDataObject text;
    const bool hasText = wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && wxTheClipboard->GetData(text);
    wxTheClipboard->Close();
    EXPECT_TRUE(records);
    EXPECT_EQ(hasText, fits) << text.GetText().utf8_string();
    if (fits) {
      EXPECT_EQ(text.GetText(), whole.GetText());
      EXPECT_NE(text.GetText().utf8_string().find(" I N    5/  1     DATA1 05 0C 13 1A"), std::string::npos);
      EXPECT_TRUE(messages_.empty());
    } else {
      ASSERT_EQ(messages_, std::vector<UINT>{kIdsClipboardTooLarge});
      for (UINT command : {kCmdSaveText, kCmdSaveCsv}) {
        const auto [menu, item] = MenuLabels(command, c.language);
        ASSERT_FALSE(menu.empty() || item.empty()) << command;
        EXPECT_NE(texts_[0].find(menu), std::string::npos) << texts_[0];
        EXPECT_NE(texts_[0].find(item), std::string::npos) << item << " in: " << texts_[0];
      }
    }
    // The rows offered paste into another log.
    CPelmorView* to = NewView();
    ASSERT_NE(to, nullptr);
    to->OnEditPaste();
    EXPECT_TRUE(WaitRows(to, 2));
    EXPECT_EQ(Atoms(to), 19u);
  }
  SetClipboardTextLimit(kMaxClipboardText);
  pelmor::ui::SetUiLanguage(UiLanguage::English);
}

// A log that closes while the clipboard holds its copied rows asks once whether to keep them.
// Yes hands them over to the toolkit's own clipboard (a clipboard manager stores them from there
// when the program ends): both formats stay offered unchanged.
TEST_F(LogViewTransferTest, ClosingALogAsksWhetherItsCopiedRowsStayOnTheClipboard) {
  auto clipboardText = [] {
    wxTextDataObject text;
    if (!wxTheClipboard->Open()) return std::string("(not opened)");
    const bool got = wxTheClipboard->GetData(text);
    wxTheClipboard->Close();
    return got ? text.GetText().utf8_string() : std::string("(no text)");
  };
  {
    CPelmorView* from = FilledView();
    ASSERT_NE(from, nullptr);
    from->Selection().AssignRange(1, 2);
    from->OnEditCopy();
    const std::string copied = clipboardText();
    ASSERT_NE(copied.find(" I N    5/  1     DATA1 05 0C 13 1A"), std::string::npos) << copied;

    CPelmorDoc* doc = DocOf(from);
    // A log never saved is named by the title its tab shows, not by the framework's file name.
    HostStrings strings;  // the program's string table for this test
    doc->Core().SetBaseTitle("Pelmor7");
    doc->RefreshTitle();
    std::vector<std::string> asked;
    std::string question;
    CPelmorView::SetMessageHook([&](UINT id, const std::string& text, long style) {
      asked.push_back(std::to_string(id) + ((style & wxYES_NO) != 0 ? "?" : ""));
      question = text;
      return true;
    });
    doc->Modify(false);
    ASSERT_TRUE(manager_->CloseDocument(doc, true));
    EXPECT_EQ(asked, std::vector<std::string>{"62377?"});
    EXPECT_NE(question.find("\"Pelmor7\""), std::string::npos) << question;
    CPelmorView::SetMessageHook([this](UINT id, const std::string& text, long style) {
      messages_.push_back(id);
      texts_.push_back(text);
      styles_.push_back(style);
      return true;
    });
    CPelmorView* to = NewView();
    ASSERT_NE(to, nullptr);
    EXPECT_EQ(clipboardText(), copied);
    to->OnEditPaste();
    EXPECT_TRUE(WaitRows(to, 2));
    EXPECT_EQ(Atoms(to), 19u);
    EXPECT_TRUE(messages_.empty());
  }
}

// A window of another log or program that takes dropped rows in the private format.
class RecordDropWindow final : public wxDropTarget {
 public:
  RecordDropWindow() : wxDropTarget(new wxCustomDataObject(PrivateClipboardFormat())) {}
  wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult def) override { return OnDragOver(x, y, def); }
  wxDragResult OnDragOver(wxCoord, wxCoord, wxDragResult) override {
    ++overs;
    return wxDragCopy;
  }
  wxDragResult OnData(wxCoord, wxCoord, wxDragResult) override {
    if (!GetData()) return wxDragNone;
    const auto* data = static_cast<wxCustomDataObject*>(GetDataObject());
    const auto* bytes = static_cast<const std::uint8_t*>(data->GetData());
    dropped.assign(bytes, bytes + data->GetSize());
    return wxDragCopy;
  }
  int overs = 0;
  Bytes dropped;
};

// Moves the real pointer (the toolkit's drag follows only the pointer itself).
bool Pointer(const std::string& args) { return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0; }

// Selects rows 1 and 2 of `from`, presses on row 1 and drags with the real pointer onto `area`
// (a window below the log's frame) until that sees the drag, then lets the button go there.
void DragRowsOnto(CPelmorView* from, wxWindow* area, const RecordDropWindow& sink) {
  from->Selection().AssignRange(1, 2);
  from->RefreshAtTopRow();
  wxWindow* canvas = from->Window()->Canvas();
  std::optional<wxPoint> start;
  for (int y = 0; y < canvas->GetClientSize().y && !start; ++y) {
    std::uint32_t row = 0;
    wxRect rect;
    if (from->RowAtPoint(10, y, &row, &rect) && row == 1)
      start = canvas->ClientToScreen(wxPoint(rect.x + rect.width / 3, rect.y + rect.height / 2));
  }
  ASSERT_TRUE(start);
  auto at = [](const wxPoint& p) { return "mousemove " + std::to_string(p.x) + " " + std::to_string(p.y); };

  // Press on a selected row and move away: the view starts the toolkit's drag, which runs its
  // own loop. Inside it the pointer goes over the drop window until that sees the drag, then
  // the button is let go there. Each move is timed from the end of the one before: the toolkit
  // hands the latest pointer motion over only when nothing more urgent is due, and a timer
  // that is due again as soon as a slow move returns (a loaded machine) would keep it back, so
  // the view would never see the move that starts its drag.
  using Clock = std::chrono::steady_clock;
  constexpr int kMoveSeconds = 60;
  const auto moveUntil = Clock::now() + std::chrono::seconds(kMoveSeconds);
  wxTimer mover;
  int moves = 0;
  bool dragSeen = false;
  bool released = false;
  mover.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    dragSeen = dragSeen || from->IsDraggingOut();
    if (sink.overs == 0 && Clock::now() < moveUntil) {
      // Asked each time: where the drop window is, as the toolkit has it now.
      Pointer(at(area->ClientToScreen(wxPoint(200 + moves % 7, 100 + moves % 3))));
      ++moves;
      mover.StartOnce(50);
      return;
    }
    released = Pointer("mouseup 1");
  });
  ASSERT_TRUE(Pointer(at(*start)));
  ASSERT_TRUE(PumpUntil([&] { return wxGetMousePosition() == *start; }));
  ASSERT_TRUE(Pointer("mousedown 1"));
  ASSERT_TRUE(PumpUntil([&] { return from->Mouse().GetState() == MouseSelector::kPressedOnSelection; }));
  mover.StartOnce(50);
  ASSERT_TRUE(Pointer(at(*start + wxPoint(0, 30))));
  const bool ended = PumpUntil([&] { return released; }, (kMoveSeconds + 30) * 1000);
  mover.Stop();
  if (!released) Pointer("mouseup 1");
  EXPECT_TRUE(ended) << "waited " << kMoveSeconds + 30 << " s for the button to be let go over the drop window";
  EXPECT_GT(sink.overs, 0) << "waited " << kMoveSeconds << " s (" << moves
                           << " pointer moves over it) for the drop window to see the drag; the view's drag "
                           << (dragSeen ? "had started" : "never started") << ", its mouse state "
                           << from->Mouse().GetState();
}

// A frame below the log's frame whose area takes dropped rows into `sink`.
wxFrame* ShowDropWindow(wxWindow* logFrame, wxWindow** area, RecordDropWindow** sink) {
  const wxRect frameRect = logFrame->GetScreenRect();
  auto* target = new wxFrame(nullptr, wxID_ANY, "drop", wxPoint(frameRect.x, frameRect.GetBottom() + 20), wxSize(400, 200));
  *area = new wxWindow(target, wxID_ANY);
  *sink = new RecordDropWindow;
  (*area)->SetDropTarget(*sink);
  target->Show();
  if (PumpUntil([&] { return (*area)->IsShownOnScreen(); })) pelmor::test::PumpFor(100);
  return target;
}

TEST_F(LogViewTransferTest, DraggingSelectedRowsOutDropsTheirRecordsInAnotherWindow) {
  if (!Pointer("getmouselocation")) GTEST_SKIP() << "no xdotool";
  CPelmorView* from = FilledView();
  ASSERT_NE(from, nullptr);
  wxWindow* area = nullptr;
  RecordDropWindow* sink = nullptr;
  wxFrame* target = ShowDropWindow(frame_, &area, &sink);
  ASSERT_TRUE(area->IsShownOnScreen());
  ASSERT_NO_FATAL_FAILURE(DragRowsOnto(from, area, *sink));
  const bool dropped = PumpUntil([&] { return !sink->dropped.empty(); }, 10000);
  EXPECT_TRUE(dropped) << "waited 10 s for the dropped records after the button was let go over the drop window";
  EXPECT_FALSE(from->IsDraggingOut());
  const Bytes payload = sink->dropped;  // the drop window goes with its frame
  target->Destroy();

  // What arrived is the rows' records: pasted into a new log they give the two rows again.
  ASSERT_FALSE(payload.empty());
  CPelmorView* to = NewView();
  ASSERT_NE(to, nullptr);
  EXPECT_TRUE(to->PasteRecords(payload));
  EXPECT_TRUE(WaitRows(to, 2));
  EXPECT_EQ(Atoms(to), 19u);
  EXPECT_TRUE(messages_.empty());
}

// A drag whose temp folder is gone cannot render the rows the drop asks for: the drag ends with
// the copy's message that names the folder and the reason, and nothing arrives.
TEST_F(LogViewTransferTest, DragWithTheTempFolderGoneNamesTheFolderAndTheReason) {
  if (!Pointer("getmouselocation")) GTEST_SKIP() << "no xdotool";
  CPelmorView* from = FilledView();
  ASSERT_NE(from, nullptr);
  HostStrings strings;  // the program's string table for this test
  wxWindow* area = nullptr;
  RecordDropWindow* sink = nullptr;
  wxFrame* target = ShowDropWindow(frame_, &area, &sink);
  ASSERT_TRUE(area->IsShownOnScreen());
  fs::remove_all(TempFolder());
  ASSERT_NO_FATAL_FAILURE(DragRowsOnto(from, area, *sink));
  ASSERT_TRUE(PumpUntil([&] { return !messages_.empty(); }, 10000)) << "no message after the drag";
  EXPECT_EQ(messages_, std::vector<UINT>{kIdsClipboardFailed});
  EXPECT_EQ(texts_[0].rfind(pelmor::ui::LoadResourceString(kIdsClipboardFailed) + "\n", 0), 0u) << texts_[0];
  EXPECT_NE(texts_[0].find("\"" + TempFolder() + "\""), std::string::npos) << texts_[0];
  EXPECT_NE(texts_[0].find(std::strerror(ENOENT)), std::string::npos) << texts_[0];
  EXPECT_TRUE(sink->dropped.empty());
  EXPECT_FALSE(from->IsDraggingOut());
  target->Destroy();
}

TEST_F(LogViewTransferTest, ExportCommandsWriteTheChosenFiles) {
  CPelmorView* view = FilledView();
  ASSERT_NE(view, nullptr);
  ExportDialogAnswer answer;
  SetExportDialogHook([&](ExportDialogKind, ExportDialogAnswer* a) {
    const bool wholeLog = a->wholeLog;
    *a = answer;
    a->wholeLog = a->wholeLog || wholeLog;
    return true;
  });
  answer.ok = true;
  answer.path = (folder_ / "rows").string();  // gets ".txt"
  answer.detailStyle = 2;
  view->SaveRowsAsTextOrCsv(false);
  const std::string text = ReadFile(folder_ / "rows.txt");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");  // the last line's end is the file's end
  EXPECT_EQ(text.rfind("            SETUP   5/  0", 0), 0u) << text;

  answer.path = (folder_ / "rows.csv").string();
  answer.filterIndex = 1;  // without the trigger column
  view->SaveRowsAsTextOrCsv(true);
  const std::string csv = ReadFile(folder_ / "rows.csv");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4);
  EXPECT_TRUE(csv.ends_with("ACK,=\"1003616\"\r\n")) << csv;

  // Binary: the IN payloads of 5/1 (three times 05 0C 13 1A), skip 1, hold back 1.
  answer.path = (folder_ / "data.bin").string();
  answer.address = 5, answer.endpoint = 1, answer.skip = 1, answer.holdBack = 1;
  view->SaveSelectionAsBinary();
  const Bytes expected = {0x0C, 0x13, 0x1A, 0x05, 0x0C, 0x13, 0x1A, 0x05, 0x0C, 0x13};
  const std::string bin = ReadFile(folder_ / "data.bin");
  EXPECT_EQ(Bytes(bin.begin(), bin.end()), expected);
  EXPECT_EQ(messages_.back(), kIdsBinaryWritten);
  EXPECT_EQ(styles_.back(), wxOK | wxICON_INFORMATION);  // work done, not a failure

  // Appending and cancelling gives the file its old bytes back.
  answer.append = true;
  SetTransferPopupHook([](CDlgInfoWriteClipbd* popup, int) { popup->CancelByUser(); });
  view->SaveSelectionAsBinary();
  const std::string after = ReadFile(folder_ / "data.bin");
  EXPECT_EQ(Bytes(after.begin(), after.end()), expected);
}

// The binary dialog proposes the endpoint of the first transaction from the current row on; with
// no current row, from the selection's first row; with neither, from the log's start.
TEST_F(LogViewTransferTest, BinaryDialogProposesTheEndpointAtTheCurrentRow) {
  CPelmorView* view = FilledView();
  ASSERT_NE(view, nullptr);
  std::uint32_t proposed = 99;
  SetExportDialogHook([&](ExportDialogKind, ExportDialogAnswer* a) {
    proposed = a->endpoint;
    return false;
  });
  struct Case {
    std::int64_t focus;
    int selFirst;  // -1: no selection
    std::uint32_t endpoint;
  };
  const Case cases[] = {{2, 0, 1}, {0, 1, 0}, {-1, 1, 1}, {-1, -1, 0}};
  for (const Case& c : cases) {
    view->Selection().Clear();
    if (c.selFirst >= 0) view->Selection().AssignRange(static_cast<ULONG>(c.selFirst), 3);
    view->Pager().SetFocusRow(c.focus);
    proposed = 99;
    view->SaveSelectionAsBinary();
    EXPECT_EQ(proposed, c.endpoint) << "current row " << c.focus << ", selection from " << c.selFirst;
  }
}

// An export that cannot be written says that the export to that file failed and why; nothing is
// left where it was to go. A file that cannot be created, and one on a full device (a link to
// /dev/full, which stays: the device got the bytes), for each kind of export.
TEST_F(LogViewTransferTest, FailedExportNamesTheFileAndTheReason) {
  CPelmorView* view = FilledView();
  ASSERT_NE(view, nullptr);
  HostStrings strings;  // the program's string table for this test
  ExportDialogAnswer answer;
  answer.ok = true;
  SetExportDialogHook([&](ExportDialogKind, ExportDialogAnswer* a) {
    *a = answer;
    a->wholeLog = true;
    return true;
  });
  const fs::path full = folder_ / "full.csv";
  const bool haveFull = fs::exists("/dev/full");
  struct Case {
    fs::path path;
    int kind;  // 0 text, 1 CSV, 2 binary
    const char* reason;
  };
  std::vector<Case> cases = {{folder_ / "missing" / "rows.txt", 0, std::strerror(ENOENT)},
                             {folder_ / "missing" / "rows.csv", 1, std::strerror(ENOENT)},
                             {folder_ / "missing" / "data.bin", 2, std::strerror(ENOENT)}};
  if (haveFull) {
    for (int kind : {0, 1}) cases.push_back({full, kind, std::strerror(ENOSPC)});
    cases.push_back({folder_ / "full.bin", 2, std::strerror(ENOSPC)});
  }
  for (const Case& c : cases) {
    if (haveFull && c.path.parent_path() == folder_ && !fs::is_symlink(c.path)) fs::create_symlink("/dev/full", c.path);
    messages_.clear(), texts_.clear(), styles_.clear();
    answer.path = c.path.string();
    answer.address = 5, answer.endpoint = 1;
    if (c.kind == 2) view->SaveSelectionAsBinary();
    else view->SaveRowsAsTextOrCsv(c.kind == 1);
    ASSERT_EQ(messages_, std::vector<UINT>{kIdsExportFailed}) << c.path;
    EXPECT_EQ(styles_[0], wxOK | wxICON_ERROR);
    EXPECT_NE(texts_[0].find("export to \"" + c.path.string() + "\" failed"), std::string::npos) << texts_[0];
    EXPECT_NE(texts_[0].find(c.reason), std::string::npos) << texts_[0];
    EXPECT_EQ(texts_[0].find("log could not be saved"), std::string::npos) << texts_[0];
    if (c.path.parent_path() == folder_) {
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(c.path))) << c.path;
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(c.path))) << c.path << " stayed";
    }
  }
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
  for (const auto& e : fs::directory_iterator(folder_))  // no temp file of the exports stays
    EXPECT_NE(e.path().filename().string().rfind("kve", 0), 0u) << e.path();
}

TEST_F(LogViewTransferTest, PrintsToPdfWithThePagesOfTheLayout) {
  // Enough rows for more than one page.
  CaptureWriter w;
  w.SetTime(60000);
  w.Transaction(kPidSetup, 5, 0, 8, kPidData0, kPidAck);
  for (int i = 0; i < 150; ++i) w.Transaction(kPidIn, 5, 1, 20, kPidData1, kPidAck);
  CPelmorView* view = NewView();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->PasteRecords(WithHeader(w.Bytes())));
  ASSERT_TRUE(WaitRows(view, 151));
  const fs::path out = fs::path(PELMOR_TEST_TMP) / "printouts";
  fs::create_directories(out);
  const fs::path pdf = out / "generated-log.pdf";
  fs::remove(pdf);
  const int pages = view->PrintRows(false, pdf.string());
  ASSERT_GE(pages, 2);
  EXPECT_EQ(ReadFile(pdf).rfind("%PDF", 0), 0u);
  // An independent reader renders exactly that many pages; the pictures stay beside the PDF.
  for (const auto& e : fs::directory_iterator(out))
    if (e.path().filename().string().rfind("generated-log-", 0) == 0) fs::remove(e.path());
  const std::string command = "pdftoppm -r 40 -png '" + pdf.string() + "' '" + (out / "generated-log").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  int rendered = 0;
  for (const auto& e : fs::directory_iterator(out))
    if (e.path().filename().string().rfind("generated-log-", 0) == 0) ++rendered;
  EXPECT_EQ(rendered, pages);
}

TEST_F(LogViewTransferTest, PreviewShowsThePagesOfTheLayout) {
  CPelmorView* view = FilledView();
  ASSERT_NE(view, nullptr);
  bool asked = false;
  SetExportDialogHook([&](ExportDialogKind kind, ExportDialogAnswer* a) {
    asked = kind == ExportDialogKind::Print;
    a->ok = true;
    a->detailStyle = 2;
    return true;
  });
  // The preview command shows the pages at once, without the print options.
  EXPECT_EQ(view->PrintRows(true), 1);
  EXPECT_FALSE(asked);
  // The preview frame stands with its first page drawn.
  wxPreviewFrame* preview = nullptr;
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* p = dynamic_cast<wxPreviewFrame*>(w)) preview = p;
  ASSERT_NE(preview, nullptr);
  // It stands where the main window stands, inside the work area (a place left to the window
  // manager can put its close buttons off the screen).
  wxWindow* top = wxTheApp->GetTopWindow();
  ASSERT_NE(top, nullptr);
  const wxRect work = WorkAreaOf(top);
  const wxRect place = preview->GetScreenRect();
  EXPECT_TRUE(work.Contains(place)) << place.x << "," << place.y << " " << place.width << "x" << place.height;
  EXPECT_GE(place.width, std::min(top->GetSize().x, work.width));
  EXPECT_GE(place.height, std::min(top->GetSize().y, work.height));
  wxWindow* canvas = nullptr;
  for (wxWindow* child : preview->GetChildren())
    if (dynamic_cast<wxPreviewCanvas*>(child)) canvas = child;
  ASSERT_NE(canvas, nullptr);
  preview->SetSize(700, 900);
  canvas->Refresh();
  canvas->Update();
  pelmor::test::PumpFor(200);
  // The page as the screen shows it: black texts on the white paper.
  const wxSize size = canvas->GetClientSize();
  wxBitmap shot(size);
  {
    wxClientDC from(canvas);
    wxMemoryDC to(shot);
    to.Blit(0, 0, size.x, size.y, &from, 0, 0);
  }
  const wxImage image = shot.ConvertToImage();
  int dark = 0;
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x)
      dark += image.GetRed(x, y) < 64 && image.GetGreen(x, y) < 64 && image.GetBlue(x, y) < 64;
  image.SaveFile(wxString::FromUTF8((fs::path(PELMOR_TEST_TMP) / "printouts" / "preview.png").string()), wxBITMAP_TYPE_PNG);
  EXPECT_GT(dark, 50);  // header, rows and footer
  preview->Close(true);
  pelmor::test::PumpFor(50);
}

// Under a window manager the preview is the active window, so that the keys reach it rather than
// the main window it disables (run by tests/support/program/with_wm.sh; skipped without one).
TEST_F(LogViewTransferTest, PreviewIsTheActiveWindow) {
  if (!std::getenv("PELMOR_WINDOW_MANAGER")) GTEST_SKIP() << "no window manager started for this run";
  CPelmorView* view = FilledView();
  ASSERT_NE(view, nullptr);
  wxTopLevelWindow* top = dynamic_cast<wxTopLevelWindow*>(wxTheApp->GetTopWindow());
  ASSERT_NE(top, nullptr);
  top->Raise();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return top->IsActive(); }));
  ASSERT_EQ(view->PrintRows(true), 1);
  wxPreviewFrame* preview = nullptr;
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* p = dynamic_cast<wxPreviewFrame*>(w)) preview = p;
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(pelmor::test::PumpUntil([&] { return preview->IsActive(); })) << "the main window kept the activation";
  preview->Close(true);
  pelmor::test::PumpUntil([&] { return !preview->IsShown(); });
}

// With a time origin set, the times of the text export, of the copied text and of the printout
// are those the screen shows, for an origin before the first row, at a row, just after a row (the
// rows before it get negative times), after the last row, and none.
TEST_F(LogViewTransferTest, ExportedCopiedAndPrintedTimesAreTheScreens) {
  CPelmorView* view = FilledView();
  ASSERT_NE(view, nullptr);
  const ULONG rows = view->ViewDatabase()->GetRowCount();
  std::vector<ULONGLONG> stamps;
  for (ULONG i = 0; i < rows; ++i) {
    ComPtr<UsbDB::IUsbViewItem> item;
    BOOL exact = FALSE;
    ULONGLONG time = 0;
    ULONG bus = 0;
    ASSERT_EQ(view->ViewDatabase()->GetItem(i, &item, FALSE), S_OK);
    ASSERT_EQ(item->GetTimeStamp(&exact, &time, &bus), S_OK);
    ASSERT_TRUE(exact);
    stamps.push_back(time);
  }
  ASSERT_GE(stamps.size(), 3u);
  ASSERT_LT(stamps[1], stamps[2]);
  ExportDialogAnswer answer;
  SetExportDialogHook([&](ExportDialogKind, ExportDialogAnswer* a) {
    *a = answer;
    return true;
  });
  const struct {
    const char* name;
    std::uint64_t origin;
  } cases[] = {
      {"none", 0},
      {"before the first row", stamps[0] - 600},
      {"at row 1", stamps[1]},
      {"just after row 1", stamps[1] + 7},
      {"after the last row", stamps.back() + 60000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view->SetTimeOrigin(c.origin);
    // The screen: the times the view's own builder draws for its rows.
    std::vector<std::string> screen, screenGrouped;
    for (ULONG i = 0; i < rows; ++i) {
      ComPtr<UsbDB::IUsbViewItem> item;
      ComPtr<IItemImage> image;
      ASSERT_EQ(view->ViewDatabase()->GetItem(i, &item, TRUE), S_OK);
      ASSERT_TRUE(SUCCEEDED(view->RowImageBuilder()->BuildItemImage(item.Get(), nullptr, &image)) && image);
      TextRecorder recorder;
      ASSERT_TRUE(SUCCEEDED(DrawImageTree(view->RowImageBuilder(), &recorder, image.Get())));
      std::string drawn;
      for (const std::string& t : recorder.texts)
        if (t.ends_with("ns")) drawn = t;
      ASSERT_FALSE(drawn.empty()) << "row " << i;
      screenGrouped.push_back(drawn);
      std::erase(drawn, ' ');
      screen.push_back(drawn);
    }
    EXPECT_EQ(screen[1].front() == '-', c.origin > stamps[1]);

    answer = {};
    answer.ok = true, answer.path = (folder_ / "times.txt").string(), answer.detailStyle = 2;
    view->SaveRowsAsTextOrCsv(false);
    EXPECT_EQ(TimesIn(ReadFile(folder_ / "times.txt")), screen) << "exported text";

    view->Selection().AssignRange(0, rows - 1);
    view->OnEditCopy();
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTextDataObject copied;
    EXPECT_TRUE(wxTheClipboard->GetData(copied));
    wxTheClipboard->Close();
    EXPECT_EQ(TimesIn(copied.GetText().utf8_string()), screen) << "copied text";
    view->Selection().Clear();

    // On paper the digit groups stand as on the screen; each row's time follows the one before.
    const fs::path pdf = fs::path(PELMOR_TEST_TMP) / "printouts" / "times.pdf";
    fs::create_directories(pdf.parent_path());
    ASSERT_GE(view->PrintRows(false, pdf.string()), 1);
    const std::string layout = (folder_ / "times-printed.txt").string();
    ASSERT_EQ(std::system(("pdftotext -layout '" + pdf.string() + "' '" + layout + "'").c_str()), 0);
    const std::string printed = ReadFile(layout);
    // A whole number: not the tail of a longer one (a digit group before it).
    auto whole = [&](std::size_t pos) {
      auto digit = [&](std::size_t k) { return std::isdigit(static_cast<unsigned char>(printed[k])) || printed[k] == '-'; };
      return pos == 0 || (!digit(pos - 1) && !(pos >= 2 && printed[pos - 1] == ' ' && digit(pos - 2)));
    };
    std::size_t at = 0;
    for (const std::string& t : screenGrouped) {
      at = printed.find(t, at);
      while (at != std::string::npos && !whole(at)) at = printed.find(t, at + 1);
      ASSERT_NE(at, std::string::npos) << "printed time " << t << " in\n" << printed;
      at += t.size();
    }
  }
}

}  // namespace
