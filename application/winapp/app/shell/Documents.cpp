#include "application/winapp/app/shell/Documents.h"

#include <sys/stat.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/dc.h>
#include <wx/dcclient.h>
#include <wx/window.h>

#include <map>

#include "application/winapp/app/shell/Menus.h"
#include "application/winapp/foundation/ui/ChildFrame.h"
#include "platform/com/comptr.h"
#include "platform/ui/resources.h"

namespace {
bool g_handOver = false;
ComPtr<IDocControllerFromLC> g_handOverSlot;
}  // namespace

wxDocument* PelmorDocManager::CreateDocument(const wxString& path, long flags) {
  wxDocument* doc = wxDocManager::CreateDocument(path, flags);
  if (!doc) CPelmorDoc::ShowHeldOpenMessages();
  return doc;
}

void SetDefaultDocumentTitle(wxDocument* doc) {
  static std::map<const wxDocTemplate*, int> counters;
  const wxDocTemplate* tpl = doc->GetDocumentTemplate();
  if (!tpl) return;
  doc->SetTitle(tpl->GetDocumentName() + wxString::Format("%d", ++counters[tpl]));
}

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
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  const wxString filter = ext.empty() ? wxString("*") : "*." + wxString::FromUTF8(ext);
  const long flags = newName.empty() ? wxTEMPLATE_INVISIBLE : wxTEMPLATE_VISIBLE;
  return new wxDocTemplate(manager, wxString::FromUTF8(filterName), filter, wxEmptyString, wxString::FromUTF8(ext),
                           wxString::FromUTF8(docName), wxString::FromUTF8(docName + " View"), docClass, viewClass,
                           flags);
}

bool IsCaptureDocumentHandOver() { return g_handOver; }
void SetCaptureDocumentHandOver(bool on) { g_handOver = on; }

void StoreCaptureDocumentController(IDocControllerFromLC* controller) {
  if (g_handOver) g_handOverSlot = controller;
}

IDocControllerFromLC* TakeCaptureDocumentController() { return g_handOverSlot.Detach(); }
