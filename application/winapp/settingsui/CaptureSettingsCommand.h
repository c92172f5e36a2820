// The settings command without the application: loads the capture settings file into a fresh
// document, runs the capture settings dialog over it and, after OK, saves the document over the
// file and reloads it. The caller puts the reloaded settings and the dialog's active names in
// force; after Cancel or a failed save nothing changes and nothing is taken over.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "application/winapp/settings/SettingsFile.h"
#include "application/winapp/settingsui/PropertyPages.h"

class EntireLogPropertyDlg;
class wxWindow;

struct CaptureSettingsCommandInput {
  std::filesystem::path file;  // "LogSettings.qrx" in the data folder
  wxWindow* parent = nullptr;
  PortDeviceSource devices;
  int selfFiltering = 0;
  std::string activeFilter;
  std::vector<std::string> activeTriggers;
  bool notice = false;
  // Runs the dialog modally; tests drive it instead. Answers wxID_OK or another id.
  std::function<int(EntireLogPropertyDlg&)> run;
};

enum class CaptureSettingsOutcome { NoSettings, Cancelled, SaveFailed, Saved };

struct CaptureSettingsCommandResult {
  CaptureSettingsOutcome outcome = CaptureSettingsOutcome::NoSettings;
  // Saved: what the dialog hands back, and the settings as the file now holds them.
  int selfFiltering = 0;
  std::string activeFilter;
  std::vector<std::string> activeTriggers;
  LoadedCaptureSettings reloaded;
  // ForceHispeed before the dialog and in the settings now at hand.
  int forceHispeedBefore = 0;
  int forceHispeedAfter = 0;
  std::string error;  // SaveFailed: why
};

// Runs the command; the messages (a failed save, an unreadable file kept aside) are shown here.
CaptureSettingsCommandResult RunCaptureSettingsCommand(const CaptureSettingsCommandInput& input);
