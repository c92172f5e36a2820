// The log view's dialogs reached from the program's menu: display settings (32776), traffic
// statistics (32815) and the quick-filter popup (32864, shows or hides it).
#pragma once

class wxFrame;
class wxDocManager;

inline constexpr unsigned kCmdViewDisplaySettings = 32776;
inline constexpr unsigned kCmdViewStatistics = 32815;
inline constexpr unsigned kCmdViewQuickFilter = 32864;

// Binds the commands on the main frame; each works on the active log view.
void BindLogViewDialogs(wxFrame* frame, wxDocManager* docs);
