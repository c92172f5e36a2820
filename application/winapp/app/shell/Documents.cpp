/*
 * Documents are created, titled and tied to their templates here, and the open dialog is built
 * from the file patterns those templates carry. A path passes IsOpenableFile before the framework
 * opens it, whether it came from the dialog or straight into CreateDocument. When creation fails,
 * the messages held back meanwhile are shown. Separately, a process-wide flag and slot pass a
 * capture document's controller along: the flag must be on before the controller is stored, and
 * taking it empties the slot.
 */
#include "application/winapp/app/shell/Documents.h"

#include <sys/stat.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/dc.h>
#include <wx/dcclient.h>
#include <wx/filedlg.h>
#include <wx/window.h>

#include <algorithm>
#include <map>

#include "application/winapp/app/shell/Menus.h"
#include "application/winapp/app/shell/PelmorApp.h"
#include "application/winapp/foundation/ui/ChildFrame.h"
#include "application/winapp/foundation/ui/Texts.h"
#include "host/res/ResourceIds.h"
#include "platform/com/comptr.h"
#include "platform/ui/resources.h"

namespace {
bool g_handOver = false;
// Holds at most one controller; a later store replaces an earlier one that was not taken.
ComPtr<IDocControllerFromLC> g_handOverSlot;
}  // namespace

wxFileHistory* CPelmorDocManager::OnCreateFileHistory() { return new RecentFileList; }

// Refuses only what exists and is neither a regular file nor a folder, such as a pipe or a device,
// whose opening could block. A path that stat cannot read counts as openable, so that the open
// itself reports the failure.
bool IsOpenableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return true;
  if (auto* app = dynamic_cast<CPelmorApp*>(wxTheApp))
    app->ShowMessage(FormatResourceString(res::IDS_NOT_REGULAR_FILE, path.c_str()));
  return false;
}

// An empty path passes unchecked because the framework then asks SelectDocumentPath, which does
// its own check. A null result also covers a cancelled dialog.
wxDocument* CPelmorDocManager::CreateDocument(const wxString& path, long flags) {
  if (!(flags & wxDOC_NEW) && !path.empty() && !IsOpenableFile(path.utf8_string())) return nullptr;
  wxDocument* doc = wxDocManager::CreateDocument(path, flags);
  if (!doc) CPelmorDoc::ShowHeldMessages();
  return doc;
}

// Goes straight to the template, so neither the manager's choice of template nor the
// IsOpenableFile check takes place.
wxDocument* MakeDocument(wxDocTemplate* tpl, const wxString& path, long flags) {
  wxDocument* doc = tpl->CreateDocument(path, flags);
  if (!doc) return nullptr;
  if (!((flags & wxDOC_NEW) ? doc->OnNewDocument() : doc->OnOpenDocument(path))) {
    // Removing the last view also deletes the document by the framework's default, so `doc` must
    // not be touched afterwards.
    doc->DeleteAllViews();
    CPelmorDoc::ShowHeldMessages();
    return nullptr;
  }
  return doc;
}

void SetDefaultDocumentTitle(wxDocument* doc) {
  static std::map<const wxDocTemplate*, int> counters;
  const wxDocTemplate* tpl = doc->GetDocumentTemplate();
  if (!tpl) return;
  // Each template counts for itself from 1, and a number is not used again after its document
  // closes.
  const wxString title = tpl->GetDocumentName() + wxString::Format("%d", ++counters[tpl]);
  doc->SetTitle(title);
  // The framework named the document and its tab "unnamed" before: the tab, the title and a
  // log's title with its comment all name it by this title.
  if (auto* log = dynamic_cast<CPelmorDoc*>(doc)) {
    log->Core().SetBaseTitle(title.utf8_string());
    log->RefreshTitle();
    return;
  }
  for (wxView* view : doc->GetViewsVector()) view->OnChangeFilename();
}

// Fields count from 0 and a missing one reads as empty. In "a\nb\nc", index 1 skips one newline
// and gives "b", index 2 runs to the end and gives "c", and index 3 gives an empty text.
std::string TemplateStringField(const std::string& text, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) return {};
    start = nl + 1;
  }
  const std::size_t end = text.find('\n', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

wxDocTemplate* AddDocTemplate(wxDocManager* manager, unsigned id, wxClassInfo* docClass, wxClassInfo* viewClass) {
  // The log frame's menu bar comes from the application's menus.
  CPelmorView::SetMenuBarMaker([](UINT menu) { return LoadMenuBar(menu); });
  const std::string strings = pelmor::ui::LoadResourceString(id);
  const std::string docName = TemplateStringField(strings, 1);
  const std::string newName = TemplateStringField(strings, 2);
  const std::string filterName = TemplateStringField(strings, 3);
  std::string ext = TemplateStringField(strings, 4);
  // The resource may write the extension with its dot: ".abc" becomes "abc" here and the filter
  // "*.abc".
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  const wxString filter = ext.empty() ? wxString("*") : "*." + wxString::FromUTF8(ext);
  const long flags = newName.empty() ? wxTEMPLATE_INVISIBLE : wxTEMPLATE_VISIBLE;
  // The constructor enters the template in the manager, which then owns it; callers must not
  // delete the result.
  return new wxDocTemplate(manager, wxString::FromUTF8(filterName), filter, wxEmptyString, wxString::FromUTF8(ext),
                           wxString::FromUTF8(docName), wxString::FromUTF8(docName + " View"), docClass, viewClass,
                           flags);
}

// For "Logs" with "*.a" and "Traces" with "*.b", the combined entry gets "*.a;*.b", followed by
// "Logs (*.a)" and "Traces (*.b)", then all files. Of several types with the same pattern only the
// first is listed.
std::string OpenDialogWildcard(const std::vector<OpenFileType>& types) {
  std::vector<const OpenFileType*> listed;
  std::string all;
  for (const OpenFileType& t : types) {
    if (t.pattern.empty()) continue;
    const bool seen =
        std::any_of(listed.begin(), listed.end(), [&](const OpenFileType* l) { return l->pattern == t.pattern; });
    if (seen) continue;
    listed.push_back(&t);
    all += (all.empty() ? "" : ";") + t.pattern;
  }
  std::string wildcard = pelmor::ui::LoadResourceString(res::IDS_OPEN_ALL_SUPPORTED) + "|" + all;
  for (const OpenFileType* t : listed) {
    const std::string shown = "(" + t->pattern + ")";
    std::string description = t->description;
    if (description.find(shown) == std::string::npos) description += (description.empty() ? "" : " ") + shown;
    wildcard += "|" + description + "|" + t->pattern;
  }
  return wildcard + "|" + pelmor::ui::LoadResourceString(res::IDS_OPEN_ALL_FILES) + "|*";
}

std::vector<OpenFileType> OpenFileTypes(wxDocManager& manager) {
  std::vector<OpenFileType> types;
  for (wxList::compatibility_iterator node = manager.GetTemplates().GetFirst(); node; node = node->GetNext()) {
    const auto* tpl = static_cast<const wxDocTemplate*>(node->GetData());
    const std::string pattern = tpl->GetFileFilter().utf8_string();
    // A catch-all pattern would make the combined entry match every file, and the dialog's last
    // entry covers that case already.
    if (pattern.empty() || pattern == "*" || pattern == "*.*") continue;
    types.push_back({tpl->GetDescription().utf8_string(), pattern});
  }
  return types;
}

wxDocTemplate* CPelmorDocManager::SelectDocumentPath(wxDocTemplate** templates, int noTemplates, wxString& path,
                                                     long flags, bool save) {
  if (save) return wxDocManager::SelectDocumentPath(templates, noTemplates, path, flags, save);
  wxFileDialog dialog(wxTheApp->GetTopWindow(), wxString::FromUTF8(pelmor::ui::LoadResourceString(res::IDS_OPEN_TITLE)),
                      GetLastDirectory(), wxEmptyString, wxString::FromUTF8(OpenDialogWildcard(OpenFileTypes(*this))),
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return nullptr;
  path = dialog.GetPath();
  // The folder is remembered even when the chosen file is refused next.
  SetLastDirectory(dialog.GetDirectory());
  if (!IsOpenableFile(path.utf8_string())) return nullptr;
  // The template whose pattern the file matches, else the log document's (the first offered).
  if (wxDocTemplate* tpl = FindTemplateForPath(path)) return tpl;
  return noTemplates > 0 ? templates[0] : nullptr;
}

bool IsCaptureDocumentHandOver() { return g_handOver; }
// Switching off leaves a stored controller in the slot until it is taken or replaced.
void SetCaptureDocumentHandOver(bool on) { g_handOver = on; }

void StoreCaptureDocumentController(IDocControllerFromLC* controller) {
  if (g_handOver) g_handOverSlot = controller;
}

// Detach does not release, so the caller takes over the slot's reference; a second call without a
// new store gives null.
IDocControllerFromLC* TakeCaptureDocumentController() { return g_handOverSlot.Detach(); }
