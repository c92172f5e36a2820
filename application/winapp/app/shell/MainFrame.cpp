#include "application/winapp/app/shell/MainFrame.h"

#include <sys/stat.h>

#include <wx/sizer.h>

#include "application/winapp/app/shell/Menus.h"
#include "host/res/ResourceIds.h"
#include "application/winapp/app/shell/AppValues.h"
#include "platform/ui/resources.h"

namespace {
constexpr int kStatePane = 1;
}

bool CMainFrame::LoadFrame(wxDocManager* manager) {
  const wxString title = wxString::FromUTF8(pelmor::ui::LoadResourceString(res::IDR_MAINFRAME));
  if (!Create(manager, nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(1000, 700))) return false;
  if (wxMenuBar* bar = LoadMenuBar(res::IDR_MAINFRAME)) SetMenuBar(bar);
  if (!GetAppValues().noStatusBar) {
    wxStatusBar* status = CreateStatusBar(2);
    const int widths[2] = {-1, 220};
    status->SetStatusWidths(2, widths);
    SetStatusText(wxString::FromUTF8(pelmor::ui::LoadResourceString(res::IDS_IDLE_MESSAGE)), 0);
  }
  return true;
}

void CMainFrame::AppendModelNoteToTitle() {
  SetTitle(GetTitle() + wxString::FromUTF8(pelmor::ui::LoadResourceString(res::IDS_MODEL_NOTE)));
}

void CMainFrame::SetStateIndicator(bool first, bool second) {
  if (!GetStatusBar()) return;
  const std::string on = pelmor::ui::LoadResourceString(res::IDS_STATE_ON);
  const std::string off = pelmor::ui::LoadResourceString(res::IDS_STATE_OFF);
  const std::string format = pelmor::ui::LoadResourceString(res::IDS_STATE_INDICATOR);
  // The format comes from the resource module; it takes exactly two texts.
  const std::string text = pelmor::ui::FormatText(format.empty() ? "%s %s" : format.c_str(),
                                                  (first ? on : off).c_str(), (second ? on : off).c_str());
  SetStatusText(wxString::FromUTF8(text), kStatePane);
}

bool CMainFrame::OpenHandedOverFile(const std::string& path) {
  struct stat st {};
  if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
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
  if (!tpl) return nullptr;
  wxDocument* doc = tpl->CreateDocument(path, wxDOC_SILENT);
  if (!doc) return nullptr;
  if (!doc->OnOpenDocument(path)) {
    doc->DeleteAllViews();
    return nullptr;
  }
  manager->AddFileToHistory(path);
  return doc;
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
