#include "application/winapp/vbus/VbusLogDoc.h"

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/stockitem.h>
#include <wx/thread.h>
#include <wx/toplevel.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "application/winapp/foundation/ui/ChildFrame.h"
#include "application/winapp/foundation/ui/ExportDialogs.h"
#include "application/winapp/foundation/ui/MessageBox.h"
#include "application/winapp/foundation/ui/ProgressPopups.h"
#include "application/winapp/foundation/ui/Texts.h"
#include "application/winapp/logdoc/ui/DlgComment.h"
#include "application/winapp/logdoc/ui/PelmorDoc.h"
#include "application/winapp/mainwnd/ReportListView.h"
#include "application/winapp/vbus/VbusGraphView.h"
#include "application/winapp/vbus/VbusRates.h"
#include "platform/ui/messages.h"
#include "platform/ui/resources.h"
#include "platform/win/file.h"
#include "platform/win/replacing_file.h"

wxIMPLEMENT_DYNAMIC_CLASS(CVbusLogDoc, wxDocument);
wxIMPLEMENT_DYNAMIC_CLASS(CVbusLogView, wxView);

namespace {

VbusDocHooks g_hooks;

constexpr unsigned kIdsTimeHeading = 255;
constexpr unsigned kIdsPowerHeading = 256;
constexpr unsigned kIdsVoltageHeading = 257;
constexpr unsigned kIdsCurrentHeading = 258;
constexpr unsigned kIdsSavedNotReopened = 259;
constexpr unsigned kIdsStopCaptureQuestion = 62208;
constexpr unsigned kIdsAddToUnsavedQuestion = 64465;
constexpr unsigned kIdsOtherPeriodNewLog = 64466;
constexpr unsigned kIdsCsvCreateFailed = 62390;
constexpr unsigned kIdsMenuComment = 64451, kIdsMenuExportCsv = 64452, kIdsMenuRelativeTime = 64453,
                   kIdsMenuAbsoluteTime = 64454, kIdsMenu = 64455, kIdsCsvFilter = 64456, kIdsNotOpened = 64457,
                   kIdsCannotOpen = 64458, kIdsBadDigest = 64459, kIdsBadHeader = 64460, kIdsNotVbusLog = 64461,
                   kIdsGraphFailed = 64464;
constexpr DWORD kErrorWriteFault = 29;  // the system's code for a write that failed
constexpr DWORD kErrorCancelled = 1223;  // and for an operation the user cancelled

std::string Text(unsigned id) { return pelmor::ui::LoadResourceString(id); }

int WxId(int command) { return pelmor::ui::WxCommandId(UINT(command)); }

wxWindow* TopWindow() { return wxTheApp ? wxTheApp->GetTopWindow() : nullptr; }

// Every message of the VBUS log carries the program's name as its title, as the others do.
wxString MessageTitle() { return wxTheApp ? wxTheApp->GetAppDisplayName() : wxString(); }

std::uint64_t NowFileTime() {
  using namespace std::chrono;
  const auto since1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return std::uint64_t(since1970 / 100) + 116444736000000000ull;
}

}  // namespace

std::string VbusAbsoluteTimeText(std::uint64_t fileTime) {
  const std::uint64_t unix100ns = fileTime >= 116444736000000000ull ? fileTime - 116444736000000000ull : 0;
  const std::time_t seconds = std::time_t(unix100ns / 10000000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d.%04u", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, unsigned(unix100ns % 10000000 / 1000));
  return text;
}

// ---- document ----

void CVbusLogDoc::SetHooks(VbusDocHooks hooks) { g_hooks = std::move(hooks); }

CVbusLogDoc::CVbusLogDoc() {
  Bind(wxEVT_MENU, &CVbusLogDoc::OnEditComment, this, WxId(kCmdVbusComment));
  // The comment is open to every VBUS log (from its menu and from the toolbar): the main window
  // would keep the command of a packet log closed while no packet log is active.
  Bind(wxEVT_UPDATE_UI, [](wxUpdateUIEvent& e) { e.Enable(true); }, WxId(kCmdVbusComment));
  Bind(wxEVT_MENU, &CVbusLogDoc::OnExportCsv, this, WxId(kCmdVbusExportCsv));
  Bind(wxEVT_UPDATE_UI, &CVbusLogDoc::OnUpdateExportCsv, this, WxId(kCmdVbusExportCsv));
}

CVbusLogDoc::~CVbusLogDoc() {
  capture_.reset();
  store_.Close();
}

bool CVbusLogDoc::GetDocController(IDocControllerFromLC** out) {
  *out = nullptr;
  return capture_ && capture_->GetController(out);
}

void CVbusLogDoc::ShowError(const std::string& text, bool warning) {
  auto show = [text, warning] {
    ShowMessageBox(TopWindow(), MessageText(text), MessageTitle(), wxOK | (warning ? wxICON_WARNING : wxICON_ERROR));
  };
  // A refused new or open says so once its tab is gone.
  if (!CPelmorDoc::HoldWhileMaking(this, show)) show();
}

namespace {

VbusCaptureHooks MakeCaptureHooks(CVbusLogDoc* doc) {
  VbusCaptureHooks h;
  h.onOwnThread = [] { return wxThread::IsMain(); };
  h.schedule = [](std::function<void()> call, unsigned delayMs) {
    if (g_hooks.schedule) g_hooks.schedule(std::move(call), delayMs);
  };
  h.stopCapture = [] {
    if (g_hooks.stopCapture) g_hooks.stopCapture();
  };
  h.message = [doc](unsigned id, std::uint32_t number, bool warning) {
    std::string text;
    if (id == kIdsVbusFileTooLarge) {
      text = FormatResourceString(id, int(number));
    } else if (id == kIdsVbusLimitReached) {
      text = Text(id);
    } else {
      text = FormatResourceString(id, unsigned(number)) + "\n" + FormatSystemMessage(number);
    }
    ShowMessageBox(TopWindow(), MessageText(text), MessageTitle(), wxOK | (warning ? wxICON_WARNING : wxICON_ERROR));
    (void)doc;
  };
  h.updateViews = [doc](int hint) {
    CViewHint object(hint, nullptr);
    doc->UpdateAllViews(nullptr, &object);
  };
  h.setModified = [doc](bool modified) { doc->Modify(modified); };
  h.captureSettings = [](double* period, std::uint64_t* limit) {
    *period = 0.1;
    *limit = 0;
    if (g_hooks.captureSettings) g_hooks.captureSettings(period, limit);
  };
  h.now = [] { return NowFileTime(); };
  return h;
}

}  // namespace

bool CVbusLogDoc::OnNewDocument() {
  return CPelmorDoc::MakeHoldingMessages(this, [this] { return MakeNew(); });
}

bool CVbusLogDoc::OnOpenDocument(const wxString& file) {
  return CPelmorDoc::MakeHoldingMessages(this, [this, &file] { return wxDocument::OnOpenDocument(file); });
}

bool CVbusLogDoc::MakeNew() {
  if (!wxDocument::OnNewDocument()) return false;
  if (g_hooks.newDocument) g_hooks.newDocument(this);
  capture_ = std::make_unique<VbusCapture>(&store_, MakeCaptureHooks(this));
  std::string folder = g_hooks.tempFolder ? g_hooks.tempFolder() : std::string();
  if (folder.empty()) folder = "/tmp";
  if (const std::uint32_t e = store_.CreateWork(folder)) {
    // No log without its work file: the temp folder is gone, full or not writable.
    std::string reason = FormatSystemMessage(e);
    if (!reason.empty() && reason.back() == '.') reason.pop_back();  // it stands in brackets
    ShowError(FormatResourceString(kIdsTempFolderUnusable, folder.c_str(), reason.c_str()), false);
    return false;
  }
  if (g_hooks.handOver) {
    IDocControllerFromLC* controller = nullptr;
    if (GetDocController(&controller)) {
      g_hooks.handOver(controller);
      controller->Release();
    }
  }
  return true;
}

bool CVbusLogDoc::DoOpenDocument(const wxString& file) {
  if (!capture_) capture_ = std::make_unique<VbusCapture>(&store_, MakeCaptureHooks(this));
  const VbusStore::OpenResult r = store_.Open(file.utf8_string());
  if (r == VbusStore::OpenResult::kOk) {
    UpdateAllViews();
    return true;
  }
  const unsigned why = r == VbusStore::OpenResult::kCannotOpen  ? kIdsCannotOpen
                       : r == VbusStore::OpenResult::kBadDigest ? kIdsBadDigest
                       : r == VbusStore::OpenResult::kBadHeader ? kIdsBadHeader
                                                                : kIdsNotVbusLog;
  ShowError(FormatResourceString(kIdsNotOpened, file.utf8_string().c_str(), Text(why).c_str()), false);
  return false;
}

bool CVbusLogDoc::ConfirmStopCapture() {
  if (!IsCapturing()) return true;
  const int answer =
      ShowMessageBox(TopWindow(), ResourceWxText(kIdsStopCaptureQuestion), MessageTitle(), wxYES_NO | wxICON_QUESTION);
  if (answer != wxYES) return false;
  if (g_hooks.stopCapture) g_hooks.stopCapture();
  if (g_hooks.runIdle) g_hooks.runIdle();
  return true;
}

namespace {

double CaptureSettingsPeriod() {
  double period = 0.1;
  std::uint64_t limit = 0;
  if (g_hooks.captureSettings) g_hooks.captureSettings(&period, &limit);
  return period;
}

// "100ms", the label of the rate lists, or the seconds as a number.
std::string PeriodText(double seconds) {
  if (const VbusRate* rate = FindVbusRateByValue(seconds)) return rate->label;
  return pelmor::ui::FormatText("%gs", seconds);
}

}  // namespace

VbusCaptureAddition CVbusLogDoc::NewCaptureAddition() const {
  return VbusAdditionFor(store_.SampleCount(), IsModified(), store_.Interval(), CaptureSettingsPeriod());
}

bool CVbusLogDoc::ConfirmNewCapture(VbusCaptureAddition addition) {
  const std::string name = GetUserReadableName().utf8_string();
  if (addition == VbusCaptureAddition::kNewLog) {
    const std::string text = FormatResourceString(kIdsOtherPeriodNewLog, name.c_str(),
                                                  PeriodText(store_.Interval().Seconds()).c_str(),
                                                  PeriodText(CaptureSettingsPeriod()).c_str(), name.c_str());
    ShowMessageBox(TopWindow(), MessageText(text), MessageTitle(), wxOK | wxICON_INFORMATION);
    return false;
  }
  if (addition == VbusCaptureAddition::kAdd) return true;
  return ShowMessageBox(TopWindow(), MessageText(FormatResourceString(kIdsAddToUnsavedQuestion, name.c_str())),
                        MessageTitle(), wxYES_NO | wxICON_QUESTION) == wxYES;
}

bool CVbusLogDoc::OnSaveModified() {
  if (!ConfirmStopCapture()) return false;
  return AskToSaveModified(*this);
}

bool CVbusLogDoc::OnSaveDocument(const wxString& file) {
  if (!ConfirmStopCapture()) return false;
  return wxDocument::OnSaveDocument(file);
}

bool CVbusLogDoc::DoSaveDocument(const wxString& file) {
  const std::string path = file.utf8_string();
  {
    CViewHint freeze(kVbusHintFreeze, nullptr);
    UpdateAllViews(nullptr, &freeze);
  }
  VbusStore::SaveHooks hooks;
  hooks.retryDiskFull = [] {
    MessageBoxLabels labels;
    labels.yes = ResourceWxText(kIdsRetryButton);
    labels.no = wxGetStockLabel(wxID_CANCEL);
    return ShowMessageBox(TopWindow(), ResourceWxText(kIdsDiskFull), MessageTitle(),
                          wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, labels) == wxYES;
  };
  std::unique_ptr<CDlgSavingProgress> progress;
  if (TopWindow() && store_.SampleBytes() > 0) progress = std::make_unique<CDlgSavingProgress>(TopWindow());
  hooks.progress = [&progress](std::uint32_t pos, std::uint32_t range) {
    if (!progress) return true;
    progress->Progress()->SetRange32(0, range);
    progress->Progress()->SetPos(pos);
    return !progress->PumpMessages();
  };
  errno = 0;
  const VbusStore::SaveResult r = store_.Save(path, hooks);
  const int error = errno;  // the failed call's reason, when a system call failed
  progress.reset();
  if (r != VbusStore::kSavedNotReopened) {
    CViewHint thaw(kVbusHintThaw, nullptr);
    UpdateAllViews(nullptr, &thaw);
  }
  if (r == VbusStore::kSaveCancelled) {
    ShowError(Text(kIdsSaveCancelled), false);
    return false;
  }
  if (r == VbusStore::kSaveFailed) {
    const std::string reason = error ? std::strerror(error) : FormatSystemMessage(kErrorWriteFault);
    ShowError(FormatResourceString(kIdsSaveFailed, path.c_str(), reason.c_str()), false);
    return false;
  }
  if (r == VbusStore::kSavedNotReopened)
    ShowError(Text(kIdsSavedNotReopened), false);
  return true;
}

std::string VbusTitleComment(const std::string& comment) {
  std::string cut;
  std::size_t i = 0;
  for (int characters = 0; i < comment.size() && characters < kVbusTitleCommentCharacters; ++characters) {
    const auto b = static_cast<unsigned char>(comment[i]);
    // A UTF-8 character is taken whole: its lead byte and the continuation bytes behind it.
    std::size_t end = i + 1;
    if (b >= 0xC0)
      while (end < comment.size() && (static_cast<unsigned char>(comment[end]) & 0xC0) == 0x80 && end - i < 4) ++end;
    if (b < 32) cut += ' ';
    else cut.append(comment, i, end - i);
    i = end;
  }
  return cut;
}

wxString CVbusLogDoc::GetUserReadableName() const {
  // The title the framework gives (the log's number, or its file name) with the comment after it.
  const wxString base = wxDocument::GetUserReadableName();
  if (store_.Comment().empty()) return base;
  return base + " : (" + wxString::FromUTF8(VbusTitleComment(store_.Comment())) + ")";
}

void CVbusLogDoc::SetComment(const std::string& text) {
  store_.SetComment(text);
  Modify(true);
  UpdateAllViews();
  // The tab shows the new title with the modified mark; the main window's title follows it on
  // its next idle round, without the mark, as it does for a packet log.
  for (wxView* view : GetViewsVector()) view->OnChangeFilename();
}

bool CVbusLogDoc::SaveAs() {
  wxDocTemplate* tpl = GetDocumentTemplate();
  if (!tpl) return false;
  // A log never saved is proposed under its title, as its tab shows it (the framework would
  // propose its own "unnamed" name).
  const wxFileName suggested(GetDocumentSaved() ? GetFilename()
                                                : wxString::FromUTF8(DefaultSaveName(
                                                      GetTitle().utf8_string(), tpl->GetFileFilter().utf8_string())));
  const wxString path = AskSaveAsPath(TopWindow(), tpl, suggested);
  if (path.empty() || !OnSaveDocument(path)) return false;
  SetTitle(wxFileName(path).GetFullName());
  SetFilename(path, true);
  if (wxDocManager* manager = GetDocumentManager()) manager->AddFileToHistory(path);
  return true;
}

void CVbusLogDoc::OnEditComment(wxCommandEvent&) {
  CDlgComment dialog(TopWindow());
  dialog.SetText(store_.Comment());
  if (dialog.ShowModal() == wxID_OK) SetComment(dialog.GetText());
}

void CVbusLogDoc::OnUpdateExportCsv(wxUpdateUIEvent& event) { event.Enable(CanExportCsv()); }

std::uint32_t CVbusLogDoc::ExportCsvTo(const std::string& path, wxWindow* progressOwner) {
  // Written into a new file that takes the target's place only when complete: until then the
  // target keeps its old bytes, and a failed or killed export leaves nothing beside it. A file
  // for the user: the mode of the file it replaces, or of a new file of the user's.
  pelmor::win::ReplacingFile out;
  if (out.Open(path, "kve", pelmor::win::SavedFileMode(path.c_str())) != 0) return 2;
  std::unique_ptr<CDlgSavingProgress> progress;
  if (progressOwner) progress = std::make_unique<CDlgSavingProgress>(progressOwner);
  const std::uint32_t r = store_.ExportCsv(out.Fd(), [&progress](std::uint32_t pos, std::uint32_t range) {
    if (!progress) return true;
    progress->Progress()->SetRange32(0, range);
    progress->Progress()->SetPos(pos);
    return !progress->PumpMessages();
  });
  progress.reset();
  if (r != 0 && r != kErrorCancelled) {
    out.Discard();
    return r;
  }
  // A cancelled export keeps what was written.
  if (const DWORD e = out.Commit()) return e;
  return r;
}

void CVbusLogDoc::OnExportCsv(wxCommandEvent&) {
  if (!CanExportCsv()) return;
  // A name typed without an extension gets ".csv".
  auto withExtension = [](std::string path) {
    if (path.find('.', path.find_last_of('/') + 1) == std::string::npos) path += ".csv";
    return path;
  };
  // The question before an existing file is replaced is asked for the name that is written, not
  // by the toolkit for the name typed.
  wxFileDialog dialog(TopWindow(), ResourceWxText(kIdsExportCsvTitle), wxString(), wxString(),
                      ResourceWxText(kIdsCsvFilter), wxFD_SAVE);
  dialog.Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) {
    if (MayWriteFile(&dialog, withExtension(dialog.GetPath().utf8_string()), false)) e.Skip();
  }, wxID_OK);
  if (dialog.ShowModal() != wxID_OK) return;
  const std::string path = withExtension(dialog.GetPath().utf8_string());
  const std::uint32_t r = ExportCsvTo(path, TopWindow());
  if (r == 2)
    ShowError(FormatResourceString(kIdsCsvCreateFailed, path.c_str()), false);
  else if (r != 0 && r != kErrorCancelled)
    ShowError(FormatResourceString(kIdsSaveFailed, path.c_str(), FormatSystemMessage(r).c_str()), false);
}

// ---- frame and view ----

void CVbusChildFrame::DoGiveHelp(const wxString& text, bool show) {
  if (wxMDIParentFrame* main = GetMDIParent()) main->DoGiveHelp(text, show);
}

CVbusChildFrame::CVbusChildFrame(wxDocument* doc, wxView* view, wxMDIParentFrame* parent, const wxString& title)
    : CTabbedChildFrame(doc, view, parent, wxID_ANY, title) {
  wxMenuBar* bar = g_hooks.menuBar ? g_hooks.menuBar(134) : nullptr;
  if (!bar) bar = new wxMenuBar;
  // Each item's help text is its command's prompt, the first line of the command's string.
  auto prompt = [](int command) { return ResourceWxText(UINT(command)).BeforeFirst('\n'); };
  auto* menu = new wxMenu;
  menu->Append(WxId(kCmdVbusComment), ResourceWxText(kIdsMenuComment), prompt(kCmdVbusComment));
  menu->Append(WxId(kCmdVbusExportCsv), ResourceWxText(kIdsMenuExportCsv), prompt(kCmdVbusExportCsv));
  menu->AppendSeparator();
  menu->AppendRadioItem(WxId(kCmdVbusRelativeTime), ResourceWxText(kIdsMenuRelativeTime), prompt(kCmdVbusRelativeTime));
  menu->AppendRadioItem(WxId(kCmdVbusAbsoluteTime), ResourceWxText(kIdsMenuAbsoluteTime), prompt(kCmdVbusAbsoluteTime));
  bar->Insert(bar->GetMenuCount() > 1 ? bar->GetMenuCount() - 1 : bar->GetMenuCount(), menu, ResourceWxText(kIdsMenu));
  SetMenuBar(bar);
  // A right click on the log's tab opens its comment, as on a packet log's tab.
  WatchCaptionRightClick(this);
}

bool CVbusChildFrame::CreateClient(CVbusLogDoc* doc, CReportListView* list) {
  splitter_ = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D | wxSP_LIVE_UPDATE);
  graph_ = new CVbusGraphView(splitter_, doc);
  if (!graph_->IsOk()) {
    graph_ = nullptr;
    return false;
  }
  list->Reparent(splitter_);
  splitter_->SetMinimumPaneSize(20);
  splitter_->SplitHorizontally(graph_, list, graph_->WantedHeight());
  splitter_->SetSashGravity(0);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(splitter_, 1, wxEXPAND);
  SetSizer(sizer);
  return true;
}

CVbusLogDoc* CVbusLogView::Doc() const { return static_cast<CVbusLogDoc*>(GetDocument()); }

namespace {

// The MDI parent marks a child as just inserted and, at its next idle time, attaches the menu bar
// of whichever child is active then. A frame given up before that (its log could not be made or
// opened) must take its mark along: else the bar of the child shown all along, attached already,
// is attached once more.
void TakeInsertMarkAlong(wxMDIParentFrame* parent, wxWindow* frame, bool insertedBefore) {
#ifdef __WXGTK__
  if (!parent || !parent->m_justInserted) return;  // the bars were attached at an idle time since
  // A child inserted after this one keeps the mark for itself.
  wxWindow* last = nullptr;
  for (wxWindow* child : parent->GetClientWindow()->GetChildren())
    if (dynamic_cast<wxMDIChildFrame*>(child) && !child->IsBeingDeleted()) last = child;
  if (last == frame) parent->m_justInserted = insertedBefore;
#else
  (void)parent;
  (void)frame;
  (void)insertedBefore;
#endif
}

}  // namespace

bool CVbusLogView::OnCreate(wxDocument* doc, long) {
  // Any top-level window may be the top one (see CPelmorView::OnCreate).
  auto* parent = dynamic_cast<wxMDIParentFrame*>(TopWindow());
  if (!parent) return false;
#ifdef __WXGTK__
  insertedBefore_ = parent->m_justInserted;
#endif
  auto* frame = new CVbusChildFrame(doc, this, parent, doc->GetUserReadableName());
  list_ = new CReportListView(frame, [this](std::uint64_t row, int column, std::string* text) {
    *text = CellText(row, column);
  });
  const struct {
    unsigned id;
    int width;
  } columns[] = {{kIdsTimeHeading, 200}, {kIdsVoltageHeading, 150}, {kIdsCurrentHeading, 150}, {kIdsPowerHeading, 150}};
  int index = 0;
  for (const auto& c : columns) list_->InsertColumn(index++, Text(c.id).c_str(), CReportListView::kFormatRight, c.width);
  list_->SetOnScrolled([this] {
    const ReportScroll& s = list_->ScrollState();
    follow_ = s.topRow + std::uint64_t(std::max(s.pageRows, 0)) >= s.rowCount;
  });
  if (!frame->CreateClient(Doc(), list_)) {
    // The half-made frame goes before the message, so that nothing of it runs meanwhile.
    TakeInsertMarkAlong(parent, frame, insertedBefore_);
    frame->Destroy();
    list_ = nullptr;
    ShowMessageBox(TopWindow(), ResourceWxText(kIdsGraphFailed), MessageTitle(), wxOK | wxICON_ERROR);
    return false;
  }
  graph_ = frame->GraphView();
  frame->Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
    const bool absolute = e.GetId() == WxId(kCmdVbusAbsoluteTime);
    if (absolute != absoluteTime_) {
      absoluteTime_ = absolute;
      list_->Refresh(false);
    }
  }, WxId(kCmdVbusRelativeTime), WxId(kCmdVbusAbsoluteTime));
  frame->Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Check(!absoluteTime_); }, WxId(kCmdVbusRelativeTime));
  frame->Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) {
    e.Check(absoluteTime_);
    e.Enable(Doc() && Doc()->Store().StartTime() != 0);
  }, WxId(kCmdVbusAbsoluteTime));
  SetFrame(frame);
  frame->Show(true);
  Activate(true);
  follow_ = false;
  Refresh();
  graph_->OnInitialUpdate();
  return true;
}

void CVbusLogView::OnDraw(wxDC*) {}

std::string CVbusLogView::CellText(std::uint64_t row, int column) {
  if (frozen_ || !Doc()) return {};
  VbusStore& store = Doc()->Store();
  if (column == 0) {
    if (absoluteTime_ && store.StartTime() != 0)
      return VbusAbsoluteTimeText(store.StartTime() + std::uint64_t(store.Interval().MulPeriod(10000000.0) * double(row)));
    return VbusRelativeTimeText(store.Interval(), row);
  }
  double v, a;
  if (!store.GetSample(row, &v, &a)) return {};
  char text[64];
  if (column == 1) std::snprintf(text, sizeof text, "%.3fV", v);
  else if (column == 2) std::snprintf(text, sizeof text, "%.1fmA", a * 1000);
  else std::snprintf(text, sizeof text, "%.3fW", v * a);
  return text;
}

void CVbusLogView::Refresh() {
  if (frozen_ || !list_ || !Doc()) return;
  const std::uint64_t n = std::min<std::uint64_t>(Doc()->Store().SampleCount(), 0x7FFFFFFF);
  list_->SetItemCount(n, 3);
  if (follow_ && n > 0) list_->EnsureVisible(n - 1, false);
}

VbusHintAction ApplyVbusHint(int hint, bool* follow, bool* frozen) {
  switch (hint) {
    case kVbusHintFollow:
      *follow = true;
      return VbusHintAction::kFollow;
    case 0:
    case kVbusHintRefresh:
      return VbusHintAction::kRefresh;
    case kVbusHintFreeze:
      *frozen = true;
      return VbusHintAction::kFreeze;
    case kVbusHintThaw:
      *frozen = false;
      return VbusHintAction::kThaw;
    default:
      return VbusHintAction::kNone;
  }
}

void CVbusLogView::OnUpdate(wxView*, wxObject* hint) {
  const int number = hint ? ViewHintNumber(hint) : 0;
  if (graph_) graph_->OnUpdate(number);
  // The list shows the samples again when it thaws.
  const VbusHintAction action = ApplyVbusHint(number, &follow_, &frozen_);
  if (action == VbusHintAction::kRefresh || action == VbusHintAction::kThaw) Refresh();
}

bool CVbusLogView::OnClose(bool deleteWindow) {
  if (!wxView::OnClose(deleteWindow)) return false;
  // A log whose file could not be read closes right after its frame was made.
  if (auto* frame = dynamic_cast<wxMDIChildFrame*>(GetFrame()))
    TakeInsertMarkAlong(frame->GetMDIParent(), frame, insertedBefore_);
  Activate(false);
  return true;
}
