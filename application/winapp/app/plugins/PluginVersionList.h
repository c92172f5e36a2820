// The data of the plug-in version list: the modules a family kept, with their product
// versions. The list window shows it.
#pragma once

#include <string>
#include <vector>

#include "application/winapp/app/plugins/PlugInLoader.h"

struct PluginVersionEntry {
  std::string modulePath;
  std::string version;  // "ProductVersion" with ',' replaced by '.'; empty when none
};

// Empties the list and fills it with the used modules of the loader.
void RegisterPluginVersionCallback(IPlugInLoader* loader);
std::vector<PluginVersionEntry> GetPluginVersionList();
