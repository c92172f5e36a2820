#include "application/winapp/app/shell/PlugInHooks.h"

#include "application/winapp/app/plugins/PlugInStartup.h"
#include "application/winapp/app/plugins/PluginVersionList.h"
#include "application/winapp/app/shell/AboutBox.h"
#include "application/winapp/app/shell/Documents.h"
#include "application/winapp/mainwnd/SmallDialogs.h"

CKtMultiDocTemplate::CKtMultiDocTemplate(wxDocManager* manager, const std::string& templateString,
                                         const std::string& pluginPath, wxClassInfo* docClass, wxClassInfo* viewClass)
    : wxDocTemplate(manager, wxString::FromUTF8(TemplateStringField(templateString, 3)),
                    "*" + wxString::FromUTF8(TemplateStringField(templateString, 4)), wxEmptyString,
                    wxString::FromUTF8(TemplateStringField(templateString, 4)).AfterFirst('.'),
                    wxString::FromUTF8(TemplateStringField(templateString, 1)),
                    wxString::FromUTF8(TemplateStringField(templateString, 1) + " View"), docClass, viewClass,
                    TemplateStringField(templateString, 2).empty() ? wxTEMPLATE_INVISIBLE : wxTEMPLATE_VISIBLE),
      pluginPath_(pluginPath) {}

wxDocument* CKtMultiDocTemplate::DoCreateDocument() {
  wxDocument* doc = wxDocTemplate::DoCreateDocument();
  if (auto* converted = dynamic_cast<CPelmorDocEx*>(doc)) converted->SetPluginPath(pluginPath_);
  return doc;
}

void LoadShellPlugIns(const std::string& programFolder, bool japanese, wxDocManager* manager) {
  if (programFolder.empty()) return;
  LoadPlugIns(programFolder.c_str(), japanese, [manager](const ConverterTemplateInfo& info) {
    new CKtMultiDocTemplate(manager, info.templateString, info.modulePath, CLASSINFO(CPelmorDocEx),
                            CLASSINFO(CPelmorView));
    return true;
  });
  // The About box's version list: each module in use with its version.
  ClearPluginVersions();
  for (const PluginVersionEntry& e : GetPluginVersionList()) AddPluginVersion(e.modulePath.c_str(), e.version.c_str());
}

void ClearShellPlugIns() {
  ClearPlugInRegistries();
  ClearPluginVersions();
}
