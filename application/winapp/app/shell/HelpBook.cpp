#include "application/winapp/app/shell/HelpBook.h"

#include <wx/dialog.h>
#include <wx/eventfilter.h>
#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/html/helpctrl.h>
#include <wx/html/helpdlg.h>
#include <wx/html/helpfrm.h>
#include <wx/log.h>

#include <fstream>
#include <memory>
#include <utility>

#include "application/winapp/devicemodel/ui/ClassSetupDlg.h"
#include "application/winapp/foundation/ui/ExportDialogs.h"
#include "application/winapp/foundation/ui/Texts.h"
#include "application/winapp/logdoc/ui/DlgChoiceMarkNo.h"
#include "application/winapp/logdoc/ui/DlgComment.h"
#include "application/winapp/mainwnd/DlgFilterColor.h"
#include "application/winapp/mainwnd/DlgStatistic.h"
#include "application/winapp/mainwnd/QuickFilter.h"
#include "application/winapp/search/ui/DlgFind.h"
#include "application/winapp/settingsui/CaptureSettingsDialog.h"
#include "application/winapp/vbus/DlgVbusProps.h"
#include "host/res/ResourceIds.h"
#include "platform/ui/resources.h"
#include "platform/ui/toolkit_windows.h"

namespace {
// The contents beside the page (the book is small: the viewer's index and search panes would add
// nothing but the toolkit's layout warnings of their lists before they are first shown).
constexpr int kViewerStyle = wxHF_DEFAULT_STYLE & ~wxHF_INDEX & ~wxHF_SEARCH;

// The viewer's window is realised at its own size before it first shows: shown first, the
// toolkit lays out its toolbar and scrolled panes at a stand-in size of a pixel or two and
// complains of negative sizes on stderr.
class HelpController final : public wxHtmlHelpController {
 public:
  using wxHtmlHelpController::wxHtmlHelpController;

 protected:
  wxHtmlHelpFrame* CreateHelpFrame(wxHtmlHelpData* data) override {
    wxHtmlHelpFrame* frame = wxHtmlHelpController::CreateHelpFrame(data);
    pelmor::ui::RealizeBeforeShow(frame);
    return frame;
  }
  wxHtmlHelpDialog* CreateHelpDialog(wxHtmlHelpData* data) override {
    wxHtmlHelpDialog* dialog = wxHtmlHelpController::CreateHelpDialog(data);
    pelmor::ui::RealizeBeforeShow(dialog);
    return dialog;
  }
};
std::unique_ptr<HelpController> g_help;

template <class T>
bool Is(const wxWindow* w) {
  return dynamic_cast<const T*>(w) != nullptr;
}

// The pages of the dialogs and panels the book explains (doc/help/dialogs.md).
struct DialogPage {
  bool (*matches)(const wxWindow*);
  const char* page;
};
constexpr DialogPage kPages[] = {
    {Is<EntireLogPropertyDlg>, "capture-settings.html"},
    {Is<CDlgFilterColor>, "display-settings.html"},
    {Is<search::ui::CDlgFind>, "find.html"},
    {Is<CDlgComment>, "comment.html"},
    {Is<CDlgChoiceMarkNo>, "marks.html"},
    {Is<CDlgStatistic>, "statistics.html"},
    {Is<ClassSetupDlg>, "class-setting.html"},
    {Is<EndpointSetupDlg>, "class-setting.html"},
    {Is<CPrintDialog2>, "print.html"},
    {Is<DlgModifyFilter>, "quick-filter.html"},
    {Is<DlgVbusProps>, "vbus-graph.html"},
};

// The viewer reads the book out of its zip archive through the toolkit's archive file system.
void EnsureArchiveHandler() {
  static bool added = false;
  if (added) return;
  wxFileSystem::AddHandler(new wxArchiveFSHandler);
  added = true;
}

bool Readable(const std::string& path) { return std::ifstream(path, std::ios::binary).good(); }

void SayMissing(const std::string& path, const std::function<void(const std::string&)>& message) {
  const std::string text = pelmor::ui::FormatText(pelmor::ui::LoadResourceString(res::IDS_HELP_MISSING).c_str(),
                                                  path.c_str());
  if (message) message(text);
}

bool AddBook(wxHtmlHelpController& controller, const std::string& path) {
  wxLogNull quiet;  // the viewer's own complaints are replaced by one clear message
  EnsureArchiveHandler();
  return Readable(path) && controller.AddBook(wxFileName(wxString::FromUTF8(path)));
}

class HelpKeyFilter : public wxEventFilter {
 public:
  HelpKeyFilter(std::function<std::string()> path, std::function<void(const std::string&)> message)
      : path_(std::move(path)), message_(std::move(message)) {}

  int FilterEvent(wxEvent& event) override {
    if (event.GetEventType() != wxEVT_CHAR_HOOK || showing_) return Event_Skip;
    const auto& key = static_cast<const wxKeyEvent&>(event);
    if (key.GetKeyCode() != WXK_F1 || key.GetModifiers() != wxMOD_NONE) return Event_Skip;
    auto* window = dynamic_cast<wxWindow*>(event.GetEventObject());
    wxWindow* top = window ? wxGetTopLevelParent(window) : nullptr;
    const std::string page = HelpPageFor(window);
    // In the main window F1 is the Help Topics command, unless the focus is in a panel the book
    // explains.
    if (!dynamic_cast<wxDialog*>(top) && page.empty()) return Event_Skip;
    showing_ = true;
    ShowDialogHelp(top, path_(), page, message_);
    showing_ = false;
    return Event_Processed;
  }

 private:
  std::function<std::string()> path_;
  std::function<void(const std::string&)> message_;
  bool showing_ = false;  // F1 within the help window itself is the viewer's own
};
std::unique_ptr<HelpKeyFilter> g_helpKey;
}  // namespace

std::string HelpFilePath(const std::string& programFolder, bool dedicatedModel) {
  return programFolder + "data/" + (dedicatedModel ? "QM_D40.htb" : "QRX2.htb");
}

bool ShowHelpFile(const std::string& path, const std::function<void(const std::string&)>& message) {
  if (!g_help) g_help = std::make_unique<HelpController>(kViewerStyle);
  if (AddBook(*g_help, path)) return g_help->DisplayContents();
  SayMissing(path, message);
  return false;
}

std::string HelpPageFor(const wxWindow* window) {
  for (const wxWindow* w = window; w; w = w->GetParent()) {
    for (const DialogPage& p : kPages) {
      if (p.matches(w)) return p.page;
    }
    if (w->IsTopLevel()) break;
  }
  return {};
}

bool ShowDialogHelp(wxWindow* dialog, const std::string& path, const std::string& page,
                    const std::function<void(const std::string&)>& message) {
  HelpController controller(kViewerStyle | wxHF_DIALOG | wxHF_MODAL, dialog);
  if (!AddBook(controller, path)) {
    SayMissing(path, message);
    return false;
  }
  return page.empty() ? controller.DisplayContents() : controller.Display(wxString::FromUTF8(page));
}

void InstallHelpKey(std::function<std::string()> path, std::function<void(const std::string&)> message) {
  if (g_helpKey) wxEvtHandler::RemoveFilter(g_helpKey.get());
  g_helpKey = std::make_unique<HelpKeyFilter>(std::move(path), std::move(message));
  wxEvtHandler::AddFilter(g_helpKey.get());
}

void ReleaseHelpController() {
  if (g_helpKey) wxEvtHandler::RemoveFilter(g_helpKey.get());
  g_helpKey.reset();
  g_help.reset();
}
