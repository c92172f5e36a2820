#include "application/winapp/logdoc/ui/PelmorDoc.h"

#include <malloc.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/mdi.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <string>
#include <vector>

#include "application/winapp/foundation/ui/ExportDialogs.h"
#include "application/winapp/foundation/ui/MessageBox.h"
#include "application/winapp/foundation/ui/ProgressPopups.h"
#include "application/winapp/foundation/ui/Texts.h"
#include "application/winapp/logdoc/ui/DlgComment.h"
#include "platform/ui/menu_watch.h"
#include "platform/ui/messages.h"
#include "platform/ui/resources.h"
#include "platform/ui/toolkit_windows.h"

wxIMPLEMENT_DYNAMIC_CLASS(CPelmorDoc, wxDocument);
wxIMPLEMENT_DYNAMIC_CLASS(CPelmorDocEx, CPelmorDoc);

namespace {
CPelmorDoc::AskHook g_askHook;
std::function<void(wxWindow*)> g_progressHook;
std::function<void(CPelmorDoc*)> g_newDocumentHook;
std::function<wxString(CPelmorDoc*)> g_saveAsHook;
std::function<bool(IUnknown*)> g_handOverHook;
std::function<bool()> g_stopCaptureHook;
std::function<std::uint32_t()> g_sizeLimitHook;
std::function<void()> g_firstDataHook;

wxWindow* MainWindow() { return wxTheApp ? wxTheApp->GetTopWindow() : nullptr; }

// The messages of a new or an open in progress (of any kind of document), and those of failed
// ones until they are shown.
const wxDocument* g_making = nullptr;
std::vector<std::function<void()>> g_heldNow;
std::vector<std::function<void()>> g_heldOfFailedMakes;
}  // namespace

void CPelmorDoc::SetAskHook(AskHook hook) { g_askHook = std::move(hook); }
void CPelmorDoc::SetSaveProgressHook(std::function<void(wxWindow*)> hook) { g_progressHook = std::move(hook); }
void CPelmorDoc::SetNewDocumentHook(std::function<void(CPelmorDoc*)> hook) { g_newDocumentHook = std::move(hook); }
void CPelmorDoc::SetCaptureHandOverHook(std::function<bool(IUnknown*)> hook) { g_handOverHook = std::move(hook); }
void CPelmorDoc::SetCaptureHooks(std::function<bool()> stop, std::function<std::uint32_t()> sizeLimitMB,
                                 std::function<void()> firstData) {
  g_stopCaptureHook = std::move(stop);
  g_sizeLimitHook = std::move(sizeLimitMB);
  g_firstDataHook = std::move(firstData);
}
void CPelmorDoc::FirstData() {
  Modify(true);
  if (g_firstDataHook) g_firstDataHook();
}
bool CPelmorDoc::StopCapture() { return g_stopCaptureHook && g_stopCaptureHook(); }
std::uint32_t CPelmorDoc::CaptureSizeLimitMB() { return g_sizeLimitHook ? g_sizeLimitHook() : 0; }
void CPelmorDoc::SetSaveAsPathHook(std::function<wxString(CPelmorDoc*)> hook) { g_saveAsHook = std::move(hook); }

CPelmorDoc::CPelmorDoc() {
  Bind(wxEVT_MENU, &CPelmorDoc::OnEditComment, this, pelmor::ui::WxCommandId(kCmdEditComment));
  // The menu and the toolbar carry the command as the toolkit's stock undo, which the document
  // manager would otherwise take (and keep disabled: it knows no undo of ours).
  for (int id : {pelmor::ui::WxCommandId(kCmdEditUndo), static_cast<int>(wxID_UNDO)}) {
    Bind(wxEVT_MENU, &CPelmorDoc::OnUndo, this, id);
    Bind(wxEVT_UPDATE_UI, &CPelmorDoc::OnUpdateUndo, this, id);
  }
  // A converted capture is saved as a log whether or not it was changed; the document manager
  // enables Save only for a changed document.
  Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) {
    if (core_.Kind() == kDocConverted)
      e.Enable(true);
    else
      e.Skip();
  }, wxID_SAVE);
}

CPelmorDoc::~CPelmorDoc() {
  *alive_ = false;
  core_.DeleteContents();
  // The allocator keeps what a closed log freed in its arenas; without handing the free pages back,
  // a program that has opened and closed many logs stays at its largest size. Once the closing
  // has finished (the document's members are gone by then), one trim for any number of closed logs.
  static bool trimPending = false;
  if (wxTheApp && !trimPending) {
    trimPending = true;
    wxTheApp->CallAfter([] {
      trimPending = false;
      ::malloc_trim(0);
    });
  }
}

bool CPelmorDoc::OnNewDocument() {
  return MakeHoldingMessages(this, [this] {
    if (!wxDocument::OnNewDocument() || !core_.OnNewDocument()) return false;
    core_.SetBaseTitle(GetTitle().utf8_string());
    if (g_newDocumentHook) g_newDocumentHook(this);
    // A capture that asked for this document takes its controller; otherwise (File/New) the
    // controller goes back at once, so the document does not count as capture-attached.
    ComPtr<IDocControllerFromLC> controller;
    if (core_.GetCaptureController(&controller) && g_handOverHook) g_handOverHook(controller.Get());
    return true;
  });
}

bool CPelmorDoc::DoOpenDocument(const wxString& file) {
  if (!core_.OpenLog(file.utf8_string())) return false;
  core_.SetBaseTitle(wxFileName(file).GetFullName().utf8_string());
  wxDocument::SetTitle(wxString::FromUTF8(core_.ComposeTitle()));
  return true;
}

bool CPelmorDoc::DoSaveDocument(const wxString& file) {
  wxBusyCursor wait;
  if (!core_.Save(file.utf8_string())) return false;
  // The title and the tab show the new name: the framework tells the views only when the save
  // cleared the modified state, not after Save As of an unchanged log.
  core_.SetBaseTitle(wxFileName(file).GetFullName().utf8_string());
  RefreshTitle();
  return true;
}

bool CPelmorDoc::OnCloseDocument() {
  // A capture feeding this document ends with it.
  if (ILogController* controller = core_.LogController();
      controller && core_.CaptureAttached() && controller->IsRunning())
    controller->Stop(false);
  const bool ok = wxDocument::OnCloseDocument();
  closed_ = ok;
  return ok;
}

bool CPelmorDoc::DeleteContents() {
  core_.DeleteContents();
  return true;
}

bool CPelmorDoc::IsModified() const { return core_.IsModified(); }

void CPelmorDoc::Modify(bool modified) {
  core_.SetModifiedFlag(modified);
  wxDocument::Modify(modified);
}

void CPelmorDoc::SetCommentText(const std::string& text) {
  core_.SetCommentText(text);
  wxDocument::Modify(true);
  RefreshTitle();
}

void CPelmorDoc::RefreshTitle() {
  wxDocument::SetTitle(wxString::FromUTF8(core_.ComposeTitle()));
  for (wxView* view : GetViewsVector()) view->OnChangeFilename();
}

DocAnswer CPelmorDoc::Ask(UINT id, const std::string& text, DocQuestion question) {
  if ((question == DocQuestion::Ok || question == DocQuestion::OkError) &&
      HoldWhileMaking(this, [id, text, question] { ShowNow(id, text, question); }))
    return DocAnswer::Ok;
  return ShowNow(id, text, question);
}

bool CPelmorDoc::OnOpenDocument(const wxString& file) {
  return MakeHoldingMessages(this, [this, &file] { return wxDocument::OnOpenDocument(file); });
}

bool CPelmorDoc::HoldWhileMaking(const wxDocument* doc, std::function<void()> show) {
  if (!doc || g_making != doc) return false;
  g_heldNow.push_back(std::move(show));
  return true;
}

bool CPelmorDoc::MakeHoldingMessages(const wxDocument* doc, const std::function<bool()>& make) {
  // Documents are made one at a time on the UI thread; a message box of an earlier one is over by now.
  const wxDocument* const outer = g_making;
  g_making = doc;
  const bool made = make();
  g_making = outer;
  // The document's frame came and goes without the toolkit having seen it: its idle round lets
  // the main frame take the frame's menus over before the frame goes, as it does for a frame
  // that was shown (the main frame's menus would otherwise stay hidden, half given away). The main
  // frame is laid out before each round: the frame's page came into its document area and goes,
  // and the round redraws the main frame at once (its status bar), outside the main loop that
  // would have laid the area out first.
  if (!made && wxTheApp) {
    for (int round = 0; round < 2; ++round) {
      pelmor::ui::LayOutNow(dynamic_cast<wxTopLevelWindow*>(MainWindow()));
      wxTheApp->ProcessIdle();
    }
  }
  std::vector<std::function<void()>> held;
  held.swap(g_heldNow);
  for (std::function<void()>& show : held) {
    if (made)
      show();
    else
      g_heldOfFailedMakes.push_back(std::move(show));
  }
  return made;
}

void CPelmorDoc::ShowHeldMessages() {
  std::vector<std::function<void()>> held;
  held.swap(g_heldOfFailedMakes);
  for (const std::function<void()>& show : held) show();
}

DocAnswer CPelmorDoc::ShowNow(UINT id, const std::string& text, DocQuestion question) {
  if (g_askHook)
    if (auto answer = g_askHook(id, text, question)) return *answer;
  long style = wxOK;
  switch (question) {
    case DocQuestion::Ok: style = wxOK | wxICON_INFORMATION; break;
    case DocQuestion::OkError: style = wxOK | wxICON_ERROR; break;
    case DocQuestion::RetryCancel: style = wxOK | wxCANCEL | wxCANCEL_DEFAULT | wxICON_QUESTION; break;
    case DocQuestion::YesNo: style = wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION; break;
    case DocQuestion::YesNoCancel: style = wxYES_NO | wxCANCEL | wxICON_QUESTION; break;
  }
  // The Retry label comes from the string table, in the interface's language, as the question
  // does; Cancel is the toolkit's own button.
  MessageBoxLabels labels;
  if (question == DocQuestion::RetryCancel) labels.ok = ResourceWxText(kIdsRetryButton);
  switch (ShowMessageBox(MainWindow(), MessageText(text), wxTheApp ? wxTheApp->GetAppDisplayName() : wxString(),
                         style, labels)) {
    case wxOK: return question == DocQuestion::RetryCancel ? DocAnswer::Retry : DocAnswer::Ok;
    case wxYES: return DocAnswer::Yes;
    case wxNO: return DocAnswer::No;
    default: return DocAnswer::Cancel;
  }
}

void CPelmorDoc::UpdateAllViews(int hint) {
  wxDocument::UpdateAllViews(nullptr, reinterpret_cast<wxObject*>(static_cast<std::intptr_t>(hint)));
}

int ViewHintNumber(wxObject* hint) {
  const auto value = reinterpret_cast<std::uintptr_t>(hint);
  if (value < 0x1000) return static_cast<int>(value);
  auto* object = dynamic_cast<CViewHint*>(hint);
  return object ? object->hint : -1;
}

void CPelmorDoc::UpdateViewsUndo(int hint, ViewUndoPart* part) {
  CViewHint object(hint, part);
  wxDocument::UpdateAllViews(nullptr, &object);
}

bool CPelmorDoc::ViewsAgreeToClear() {
  CViewHint object(kHintClear, nullptr);
  wxDocument::UpdateAllViews(nullptr, &object);
  return !object.refused;
}

bool CPelmorDoc::ViewStatusText(std::string* text) {
  auto* view = dynamic_cast<IDocView*>(GetFirstView());
  return view && view->OnGetStatusText(text);
}

void CPelmorDoc::RefreshStatusText() {
  std::string text;
  if (!core_.GetStatusText(&text)) text = pelmor::ui::LoadResourceString(kIdsIdleMessage);
  ShowStatusText(text);
}

void CPelmorDoc::BeginSaveProgress() {
  progress_ = std::make_unique<CDlgSavingProgress>(MainWindow());
  progress_->SetMessageText(wxString::Format("%s", GetUserReadableName()).utf8_string());
  progressShift_ = 0;
  progressHookCalled_ = false;
}

bool CPelmorDoc::SaveProgress(std::uint64_t copied, std::uint64_t total) {
  if (!progress_) return true;
  if (copied == 0) {
    // The range fits 32 bits: shift by the number of significant bits of the upper word.
    progressShift_ = 0;
    for (std::uint32_t high = static_cast<std::uint32_t>(total >> 32); high; high >>= 1) ++progressShift_;
    progress_->Progress()->SetRange32(0, static_cast<std::uint32_t>(total >> progressShift_));
  }
  progress_->Progress()->SetPos(static_cast<std::uint32_t>(copied >> progressShift_));
  const bool cancelled = progress_->PumpMessages();
  if (g_progressHook && !progressHookCalled_ && copied > 0) {
    progressHookCalled_ = true;
    g_progressHook(progress_.get());
  }
  return !cancelled;
}

void CPelmorDoc::EndSaveProgress() { progress_.reset(); }

void CPelmorDoc::PostNotification(int code) {
  // From the database's job thread: handled on the UI thread while the document lives.
  if (!wxTheApp) return;
  std::weak_ptr<bool> alive = alive_;
  wxTheApp->CallAfter([this, alive, code] {
    if (auto a = alive.lock(); a && *a) core_.OnDocNotification(code);
  });
}

void CPelmorDoc::ShowFrames(bool restore) {
  // The main window shows its logs as tabs: the log that receives a capture becomes the active
  // tab, and the ones that wait or have been filled stay behind it, as they are. The toolkit
  // brings a tab it has just added to the front at its next idle time, which comes after this
  // call when the run has made new logs: the receiving log is brought forward once more then.
  // Another tab in front brings its own menu bar, which would close a menu the user has open (a
  // repeated capture changes logs every few moments): while one is open, the change waits until
  // it closes; only the newest receiving log is brought to the front then.
  if (!restore) return;
  static unsigned newestRequest = 0;
  const unsigned request = ++newestRequest;
  std::weak_ptr<bool> alive = alive_;
  pelmor::ui::WhenNoMenuOpen([this, alive, request] {
    if (auto a = alive.lock(); !a || !*a || request != newestRequest) return;
    for (wxView* view : GetViewsVector()) {
      auto* frame = dynamic_cast<wxMDIChildFrame*>(view->GetFrame());
      if (!frame) continue;
      frame->Activate();
      frame->Bind(wxEVT_IDLE, &CPelmorDoc::OnReceivingFrameIdle, this);
    }
  });
}

void CPelmorDoc::OnReceivingFrameIdle(wxIdleEvent& e) {
  e.Skip();
  auto* frame = dynamic_cast<wxMDIChildFrame*>(e.GetEventObject());
  if (!frame) return;
  frame->Unbind(wxEVT_IDLE, &CPelmorDoc::OnReceivingFrameIdle, this);
  frame->Activate();
}

void CPelmorDoc::OnEditComment(wxCommandEvent&) {
  CDlgComment dialog(MainWindow());
  dialog.SetText(core_.Comment());
  if (dialog.ShowModal() == wxID_OK) SetCommentText(dialog.GetText());
}

void CPelmorDoc::OnUndo(wxCommandEvent&) {
  wxBusyCursor wait;
  core_.Undo();
  wxDocument::Modify(core_.IsModified());
}

void CPelmorDoc::OnUpdateUndo(wxUpdateUIEvent& e) { e.Enable(core_.CanUndo()); }

void CPelmorDoc::RunOnUiThread(std::function<void()> work) {
  if (!wxTheApp) return;
  std::weak_ptr<bool> alive = alive_;
  wxTheApp->CallAfter([alive, work = std::move(work)] {
    if (auto a = alive.lock(); a && *a) work();
  });
}

void CPelmorDoc::ShowStatusText(const std::string& text) {
  if (auto* frame = dynamic_cast<wxFrame*>(MainWindow()); frame && frame->GetStatusBar())
    frame->SetStatusText(wxString::FromUTF8(text));
}

namespace {
bool IsConverted(int kind) { return kind == kDocConverted || kind == kDocConvertedSaving; }

// The path of the log a converted document is saved to: its file with the log extension.
wxString DerivedLogPath(const wxString& file) {
  wxFileName name(file);
  name.SetExt(wxString::FromUTF8(CPelmorDocCore::LogFileExtension()).AfterFirst('.'));
  return name.GetFullPath();
}
}  // namespace

bool CPelmorDoc::ConfirmConvertedSave() {
  bool proceed = false;
  return core_.PrepareSave(&proceed, true) && proceed;
}

bool CPelmorDoc::Save() {
  if (!IsConverted(core_.Kind())) return wxDocument::Save();
  if (!ConfirmConvertedSave() || !SaveConvertedAsLog()) return false;
  // The log written beside the capture joins the recent files, as a log saved under a new name
  // does (a close that saves it leaves the list as it is).
  if (wxDocManager* manager = GetDocumentManager()) manager->AddFileToHistory(GetFilename());
  return true;
}

bool CPelmorDoc::SaveConvertedAsLog() {
  const wxString target = DerivedLogPath(GetFilename());
  if (wxFileName::Exists(target)) {
    const std::string text =
        pelmor::ui::FormatText(pelmor::ui::LoadResourceString(kIdsReplaceFile).c_str(), target.utf8_string().c_str());
    if (Ask(kIdsReplaceFile, text, DocQuestion::YesNo) != DocAnswer::Yes) return false;
  }
  return OnSaveDocument(target);
}

std::string DefaultSaveName(const std::string& title, const std::string& filter) {
  std::string name = title.substr(0, title.find_first_of(":/\\"));
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  std::string ext = filter.substr(0, filter.find(';'));
  if (const std::size_t star = ext.find('*'); star != std::string::npos) ext.erase(0, star + 1);
  if (ext == ".*") ext.clear();
  return name + ext;
}

wxString AskSaveAsPath(wxWindow* parent, const wxDocTemplate* tpl, const wxFileName& suggested) {
  // A name typed without an extension gets the template's.
  auto withExtension = [tpl](wxString path) {
    if (tpl && wxFileName(path).GetExt().empty() && !tpl->GetDefaultExtension().empty())
      path += "." + tpl->GetDefaultExtension();
    return path;
  };
  // The template's description names its pattern already. The question before an existing file
  // is replaced is asked here, for the name that is written: the toolkit's own would ask about
  // the name typed, before it gets its extension.
  wxFileDialog dialog(parent, wxString::FromUTF8(pelmor::ui::LoadResourceString(kIdsSaveAsTitle)),
                      suggested.GetPath(), suggested.GetFullName(),
                      tpl ? tpl->GetDescription() + "|" + tpl->GetFileFilter() : wxString("*"), wxFD_SAVE);
  dialog.Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) {
    if (MayWriteFile(&dialog, withExtension(dialog.GetPath()).utf8_string(), false)) e.Skip();
  }, wxID_OK);
  // The whole proposed name is selected, so a name typed with its extension replaces it all.
  wxTimer selectName;
  const std::string proposed = suggested.GetFullName().utf8_string();
  selectName.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (pelmor::ui::SelectWholeFocusedText(&dialog, proposed)) selectName.Stop();
  });
  selectName.Start(50);
  const int answer = dialog.ShowModal();
  selectName.Stop();
  if (answer != wxID_OK) return wxString();
  return withExtension(dialog.GetPath());
}

bool CPelmorDoc::SaveAs() {
  if (IsConverted(core_.Kind()) && !ConfirmConvertedSave()) return false;
  if (g_saveAsHook) {
    const wxString path = g_saveAsHook(this);
    return !path.empty() && OnSaveDocument(path);
  }
  wxDocManager* manager = GetDocumentManager();
  // The log template (the first) names the files; a converted document is saved as a log.
  wxDocTemplate* tpl = manager && !manager->GetTemplates().empty()
                           ? static_cast<wxDocTemplate*>(manager->GetTemplates()[0])
                           : GetDocumentTemplate();
  // A log never saved (a new capture: the framework's "unnamed" file name) is proposed under its
  // title, as its tab shows it.
  wxFileName suggested(IsConverted(core_.Kind()) ? DerivedLogPath(GetFilename())
                       : core_.Kind() == kDocNew ? wxString()
                                                 : GetFilename());
  if (suggested.GetFullName().empty())
    suggested = wxFileName(wxString::FromUTF8(
        DefaultSaveName(GetTitle().utf8_string(), tpl ? tpl->GetFileFilter().utf8_string() : std::string())));
  const wxString path = AskSaveAsPath(MainWindow(), tpl, suggested);
  if (path.empty() || !OnSaveDocument(path)) return false;
  if (manager) manager->AddFileToHistory(path);
  return true;
}

bool CPelmorDoc::OnSaveModified() {
  if (!IsConverted(core_.Kind())) {
    // A running capture is stopped (or the close refused) before the usual question.
    bool proceed = false;
    if (!core_.PrepareSave(&proceed, true)) return false;
    return AskToSaveModified(*this);
  }
  // The framework closes a document twice (the document, then its views, whose closing closes
  // the document again): a question answered No is not asked again within the same close, nor
  // once the document's contents are gone (a question of a view's close in between runs the
  // queued reset of the answer).
  if (closeAnswered_ || closed_) return true;
  bool proceed = false;
  if (!core_.PrepareSave(&proceed, true)) return false;
  if (!proceed) {
    closeAnswered_ = true;
    CallAfter([this] { closeAnswered_ = false; });  // dropped with the document
    return true;
  }
  return SaveConvertedAsLog();
}

bool CPelmorDocEx::DoOpenDocument(const wxString& file) {
  if (!Core().OpenConverted(file.utf8_string(), pluginPath_)) return false;
  Core().SetBaseTitle(wxFileName(file).GetFullName().utf8_string());
  RefreshTitle();
  return true;
}

HRESULT CPelmorDoc::SetActiveJob(bool active) {
  UsbDB::IUsbDataBase* db = core_.Database();
  return db ? db->PostJob(active ? TRUE : FALSE) : E_FAIL;
}
