#include "application/winapp/app/shell/MainFrame.h"

#include <wx/sizer.h>
#include <wx/weakref.h>

#include <algorithm>
#include <vector>

#include "application/winapp/app/shell/AppValues.h"
#include "application/winapp/app/shell/Documents.h"
#include "application/winapp/app/shell/Menus.h"
#include "application/winapp/foundation/ui/NotifyEvent.h"
#include "application/winapp/logdoc/ui/PelmorDoc.h"
#include "application/winapp/mainwnd/ErrorReports.h"
#include "application/winapp/mainwnd/MainToolBar.h"
#include "application/winapp/mainwnd/MainWndResources.h"
#include "application/winapp/mainwnd/StackTraceDlg.h"
#include "application/winapp/mainwnd/StatusBar.h"
#include "application/winapp/mainwnd/WindowPlacement.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "host/res/ResourceIds.h"
#include "platform/ui/messages.h"
#include "platform/ui/resources.h"

namespace {
constexpr UINT kCaptureMenu = 167;
constexpr std::size_t kCaptureMenuPopup = 4;
constexpr UINT kCmdShowCaptureMenu = 32819;
}  // namespace

CMainFrame::CMainFrame() = default;
// The display puts the earlier trigger back as it goes.
CMainFrame::~CMainFrame() = default;

void CMainFrame::InstallErrorReports(std::function<void(const std::string&)> show) {
  errorReports_.reset();
  errorReports_ = std::make_unique<ErrorReportDisplay>(std::move(show));
}

bool CMainFrame::LoadFrame(wxDocManager* manager) {
  // The main window's parts name their commands by the resource tables' numbers.
  SetCommandIdMapper([](UINT command) { return MenuCommandId(command); });
  appTitle_ = wxString::FromUTF8(pelmor::ui::LoadResourceString(res::IDR_MAINFRAME));
  if (!Create(manager, nullptr, wxID_ANY, appTitle_, wxDefaultPosition, wxSize(1000, 700))) return false;
  if (wxMenuBar* bar = LoadMenuBar(res::IDR_MAINFRAME)) SetMenuBar(bar);
  if (!GetAppValues().noToolBar) {
    auto* tools = new MainToolBar();
    if (!tools->Create(this, wxID_ANY)) {
      tools->Destroy();
      return false;
    }
    tools->SetCaptureMenuSource([] { return LoadPopupMenu(kCaptureMenu, kCaptureMenuPopup); });
    SetToolBar(tools);
    toolBar_ = tools;
  }
  if (!GetAppValues().noStatusBar) {
    auto* status = new CQrxStatusBar();
    if (!status->Create(this, wxID_ANY)) {
      status->Destroy();
      return false;
    }
    SetStatusBar(status);
    statusBar_ = status;
    status->SetModeText(false, false);
    SetStatusText(wxString::FromUTF8(pelmor::ui::LoadResourceString(res::IDS_IDLE_MESSAGE)), 0);
  }
  // The commands of a log (its menu's, not the frame's own) are answered by the active log's view
  // and document; when none answers, they are open only while a log is active: with none, their
  // menu items and toolbar buttons are disabled.
  const std::vector<UINT> frameCommands = MenuCommands(res::IDR_MAINFRAME);
  for (UINT command : MenuCommands(res::IDR_PELMOR_DOC)) {
    if (std::find(frameCommands.begin(), frameCommands.end(), command) != frameCommands.end()) continue;
    Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Enable(ActiveLogDocument() != nullptr); },
         MenuCommandId(command));
  }
  // The smallest window still has room for every part: the status bar's fixed panes beside some
  // of the message pane, the row of log tabs and a few rows of the log (smaller, the toolkit lays
  // them out with negative sizes). A stored placement is held to it.
  SetMinClientSize(FromDIP(wxSize(640, 160)));
  // A stored placement is used only when it is whole and lies on a display.
  RestoreWindowPlacement(this);
  // Files dropped anywhere on the window open: the toolbar and the status bar lie outside the
  // client area that the frame's own target covers, so they get targets of their own (the rows
  // hand dropped files to the frame's).
  SetDropTarget(new MainFrameDropTarget(this));
  if (toolBar_) toolBar_->SetDropTarget(new MainFrameDropTarget(this));
  if (statusBar_) statusBar_->SetDropTarget(new MainFrameDropTarget(this));
  Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
  Bind(wxEVT_IDLE, &CMainFrame::OnIdle, this);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { ShowCaptureMenu(); }, MenuCommandId(kCmdShowCaptureMenu));
  // A modal dialog disables the frame, which takes the keyboard focus from the rows; the frame
  // activated again with the focus nowhere gives it back to the active log. Not before the end of
  // the start (TakeStartFocus): the first activation comes while the window is being shown, and a
  // focus moved then made it come up at its smallest size.
  Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& e) {
    e.Skip();
    if (!e.GetActive() || !focusOnActivate_) return;
    CallAfter([this] {
      const wxWindow* focus = FindFocus();
      if (focus && focus != this) return;
      if (wxMDIChildFrame* child = GetActiveChild()) child->SetFocus();
    });
  });
  // A double-click on the time-span meter is the active view's to answer.
  Bind(EVT_CONTROL_NOTIFY, [this](NotifyEvent& e) {
    if (e.IdFrom() != TimeSpanMeter::kControlId || e.Code() != NM_DBLCLK) {
      e.Skip();
      return;
    }
    if (auto* child = dynamic_cast<wxDocMDIChildFrame*>(GetActiveChild()); child && child->GetView())
      child->GetView()->ProcessEvent(e);
  });
  Bind(pelmor::ui::EVT_WINDOW_MESSAGE, [this](pelmor::ui::WindowMessageEvent& e) {
    if (e.Message() != kCaptureImagesMessage) {
      e.Skip();
      return;
    }
    if (toolBar_) toolBar_->SetCapturing(e.WParam() != 0);
  });
  return true;
}

void CMainFrame::OnClose(wxCloseEvent& e) {
  if (watchClose_) watchClose_(true);
  SaveWindowPlacement(this);
  // No stack dump comes up over the exit: it would take the question's loop, and the question
  // could not be answered. A refused exit lets them come again.
  const StackDumpsDropped noDumps;
  // The logs close one by one, as the framework would close them, each brought to the front
  // first: a question a log asks before it closes (whether to save it) stands over its own tab,
  // with its name in the title. The first one refused keeps the program open.
  if (wxDocManager* manager = GetDocumentManager()) {
    for (wxDocument* doc : manager->GetDocumentsVector()) {
      const wxList& views = doc->GetViews();
      wxWindow* frame = views.empty() ? nullptr : static_cast<wxView*>(views.GetFirst()->GetData())->GetFrame();
      if (auto* child = dynamic_cast<wxMDIChildFrame*>(frame)) {
        child->Activate();
        UpdateTitle();
      }
      if (!manager->CloseDocument(doc, !e.CanVeto())) {
        e.Veto();
        if (watchClose_) watchClose_(false);
        return;
      }
    }
  }
  e.Skip();
}

void CMainFrame::OnIdle(wxIdleEvent& e) {
  UpdateStatusPanes();
  UpdateTitle();
  e.Skip();
}

CPelmorDoc* CMainFrame::ActiveLogDocument() {
  auto* child = dynamic_cast<wxDocMDIChildFrame*>(GetActiveChild());
  return child ? dynamic_cast<CPelmorDoc*>(child->GetDocument()) : nullptr;
}

std::string CMainFrame::IdleMessage() {
  std::string text;
  CPelmorDoc* doc = ActiveLogDocument();
  if (!doc || !doc->Core().GetStatusText(&text)) text = pelmor::ui::LoadResourceString(res::IDS_IDLE_MESSAGE);
  return text;
}

void CMainFrame::SetStatusText(const wxString& text, int number) {
  if (number == 0 && statusBar_) idleMessageShown_ = text == wxString::FromUTF8(IdleMessage());
  wxDocMDIParentFrame::SetStatusText(text, number);
}

void CMainFrame::DoGiveHelp(const wxString& text, bool show) {
  // A popup's close reaches the frame after its text was put back (and a log's frame hands its
  // closes on as well): with no help text shown there is nothing to put back.
  if (!show && m_oldStatusText.empty()) return;
  // The text a help text covered is not put back: the idle message follows it, unless a message
  // was written meanwhile (a command of the menu or the button that shows its own).
  const bool helpShown = !show && statusBar_ && !m_oldStatusText.empty() &&
                         statusBar_->GetStatusText(0) == m_lastHelpShown;
  wxDocMDIParentFrame::DoGiveHelp(text, show);
  if (!helpShown) return;
  idleMessageShown_ = true;
  UpdateStatusPanes();
}

void CMainFrame::UpdateStatusPanes() {
  if (!statusBar_) return;
  CPelmorDoc* doc = ActiveLogDocument();
  auto* child = dynamic_cast<wxDocMDIChildFrame*>(GetActiveChild());
  // Written only when the pane shows something else, and not while a menu's help text is
  // shown there (the framework keeps the text it covered until the menu closes).
  if (idleMessageShown_ && m_oldStatusText.empty()) {
    const wxString idle = wxString::FromUTF8(IdleMessage());
    if (statusBar_->GetStatusText(0) != idle) wxDocMDIParentFrame::SetStatusText(idle, 0);
  }
  // The counts pane follows the active log document; with a VBUS log active it keeps the last
  // counts it showed, and with no log open at all it is empty, as at start.
  ULONG packets = 0, transactions = 0;
  UsbDB::IUsbDataBase* db = doc ? doc->Core().Database() : nullptr;
  if (db && db->GetPacketCount(&packets) == S_OK && db->GetTransactionCount(&transactions) == S_OK)
    statusBar_->SetCounts(packets, transactions);
  else if (!child)
    statusBar_->ClearCounts();
  // The time-span meter is the active view's to fill; any other window leaves it without a value.
  wxView* view = doc && child ? child->GetView() : nullptr;
  wxUpdateUIEvent timeSpan(pelmor::ui::WxCommandId(kPaneTimeSpan));
  if (!view || !view->ProcessEvent(timeSpan)) statusBar_->SetTimeSpan(TimeSpanValue::Invalid());
}

void CMainFrame::UpdateTitle() {
  wxString title = appTitle_;
  auto* child = dynamic_cast<wxDocMDIChildFrame*>(GetActiveChild());
  if (wxDocument* doc = child ? child->GetDocument() : nullptr) title += " - " + doc->GetUserReadableName();
  if (GetTitle() != title) SetTitle(title);
}

void CMainFrame::ShowCaptureMenu() {
  if (toolBar_ && toolBar_->ShowCaptureMenu()) return;
  // Without a toolbar the menu opens at the frame's top left corner.
  if (std::unique_ptr<wxMenu> menu = LoadPopupMenu(kCaptureMenu, kCaptureMenuPopup))
    PopupMenu(menu.get(), wxPoint(0, 0));
}

void CMainFrame::AppendModelNoteToTitle() {
  // The note of the dedicated model is the same in every language, run on to the program's name.
  appTitle_ += wxString::FromUTF8("(QM-D40\u5c02\u7528)");
  UpdateTitle();
}

void CMainFrame::SetStateIndicator(bool first, bool second) {
  if (statusBar_) statusBar_->SetModeText(first, second);
}

void CMainFrame::SetTimeSpanIndicator(const TimeSpanValue& value) {
  if (statusBar_) statusBar_->SetTimeSpan(value);
}

bool CMainFrame::IsActiveView(const wxView* view) const {
  auto* child = dynamic_cast<wxDocMDIChildFrame*>(const_cast<CMainFrame*>(this)->GetActiveChild());
  return view && child && child->GetView() == view;
}

bool MainFrameDropTarget::OnDropFiles(wxCoord, wxCoord, const wxArrayString& files) {
  // Opened once the drop has ended: a file that cannot be opened shows its message outside the
  // toolkit's drag and drop.
  std::vector<std::string> paths;
  for (const wxString& f : files) paths.push_back(f.utf8_string());
  wxWeakRef<CMainFrame> frame(frame_);
  frame_->CallAfter([frame, paths] {
    if (!frame) return;
    wxDocManager* manager = frame->GetDocumentManager();
    if (!manager) return;
    for (const std::string& path : paths) OpenDocumentFile(manager, path);
  });
  return !paths.empty();
}

bool CMainFrame::OpenHandedOverFile(const std::string& path) {
  // A file that cannot be opened gets the same message as one named in File > Open.
  if (path.empty() || path[0] != '/') return false;
  wxDocManager* manager = GetDocumentManager();
  return manager && OpenDocumentFile(manager, path) != nullptr;
}

wxDocument* OpenDocumentFile(wxDocManager* manager, const std::string& file) {
  const wxString path = wxString::FromUTF8(file);
  if (wxDocument* open = manager->FindDocumentByPath(path)) {
    if (wxView* view = open->GetFirstView(); view && view->GetFrame()) view->GetFrame()->Raise();
    return open;
  }
  // The template whose extension the file has, else the log document's.
  wxDocTemplate* tpl = manager->FindTemplateForPath(path);
  if (!tpl) {
    for (wxList::compatibility_iterator node = manager->GetTemplates().GetFirst(); node && !tpl; node = node->GetNext()) {
      auto* candidate = static_cast<wxDocTemplate*>(node->GetData());
      if (candidate->IsVisible()) tpl = candidate;
    }
  }
  if (!tpl || !IsOpenableFile(file)) return nullptr;
  wxDocument* doc = MakeDocument(tpl, path, wxDOC_SILENT);
  if (!doc) return nullptr;
  manager->AddFileToHistory(path);
  return doc;
}

void CMainFrame::TakeStartFocus() {
  focusOnActivate_ = true;
  if (wxMDIChildFrame* child = GetActiveChild())
    child->SetFocus();
  else
    SetFocus();
}

void CMainFrame::BringToFront() {
  if (IsIconized()) Iconize(false);
  Show(true);
  Raise();
  RequestUserAttention();
}

void CMainFrame::AttachVbusBar(wxWindow* bar, std::function<void(int, int)> show) {
  vbusBar_ = bar;
  showVbusReading_ = std::move(show);
}

bool CMainFrame::IsVbusBarShown() const { return vbusBar_ && vbusBar_->IsShown(); }

void CMainFrame::ShowVbusBar(bool show) {
  if (!vbusBar_ || vbusBar_->IsShown() == show) return;
  vbusBar_->Show(show);
  if (GetSizer()) GetSizer()->Layout();
}

void CMainFrame::ShowVbusReading(int millivolts, int milliamperes) {
  if (showVbusReading_) showVbusReading_(millivolts, milliamperes);
}
