// The plug-in side of start-up and shut-down, and the document template of a packet-converter
// plug-in.
#pragma once

#include <wx/docview.h>

#include <string>

// A document template made from a converter plug-in: its strings come from the plug-in, and a
// new document keeps the plug-in's path.
class CKtMultiDocTemplate : public wxDocTemplate {
 public:
  CKtMultiDocTemplate(wxDocManager* manager, const std::string& templateString, const std::string& pluginPath,
                      wxClassInfo* docClass, wxClassInfo* viewClass);
  const std::string& PluginPath() const { return pluginPath_; }
  // A converter document that knows the plug-in.
  wxDocument* DoCreateDocument() override;

 private:
  std::string pluginPath_;
};

// Loads the plug-ins of the program folder, one converter template each, and the version list.
void LoadShellPlugIns(const std::string& programFolder, bool japanese, wxDocManager* manager);
// Empties the plug-in registries in their order.
void ClearShellPlugIns();
