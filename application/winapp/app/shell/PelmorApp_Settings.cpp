// The capture settings commands: the dialog over a freshly loaded settings file, and putting the
// saved settings in force for the next capture.
#include <wx/frame.h>

#include "application/winapp/app/plugins/EnumLogDevice.h"
#include "application/winapp/app/plugins/LogDevicePlugins.h"
#include "application/winapp/app/shell/MainFrame.h"
#include "application/winapp/app/shell/Menus.h"
#include "application/winapp/app/shell/PelmorApp.h"
#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/logdoc/ui/PelmorDoc.h"
#include "application/winapp/settingsui/CaptureSettingsCommand.h"
#include "host/res/ResourceIds.h"
#include "platform/ui/resources.h"

namespace {

// The units attached now, as the settings pages see them, from an enumerator of the dialog's
// own (the device timers keep resetting the process-wide one).
std::vector<PortDeviceEntry> ListPortDevices() {
  std::vector<PortDeviceEntry> list;
  ComPtr<IEnumLogDevice> enumerator;
  if (!CreateEnumLogDevice(&enumerator)) return list;
  enumerator->Reset();
  LogDeviceEntry* entry = nullptr;
  ULONG fetched = 0;
  while (enumerator->Next(1, &entry, &fetched) == S_OK && fetched == 1 && entry) {
    list.push_back(PortDeviceEntry{entry->kind, entry->deviceTypeName, entry->devicePath, entry->displayName,
                                   entry->caps, entry->options});
  }
  return list;
}

}  // namespace

void CPelmorApp::BindSettingsCommands() {
  if (!mainFrame_) return;
  mainFrame_->Bind(wxEVT_MENU, [this](wxCommandEvent&) { EditCaptureSettings(true); }, MenuCommandId(kCmdPortSettings));
  mainFrame_->Bind(wxEVT_MENU, [this](wxCommandEvent&) {
    if (!IsInitialising() && IsIdle()) EditCaptureSettings(false);
  }, MenuCommandId(kCmdCaptureSettings));
  mainFrame_->Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Enable(!IsInitialising() && IsIdle()); },
                   MenuCommandId(kCmdCaptureSettings));
}

void CPelmorApp::EditCaptureSettings(bool notice) {
  RunCaptureSettingsDialog(notice);
  EnableDevicePollTimer(true);
  UpdateVbusMonitorBar();
  UpdateVbusPollTimer();
}

void CPelmorApp::RunCaptureSettingsDialog(bool notice) {
  CaptureSettingsCommandInput input;
  input.file = GetCaptureSettingsPath(dataFolder_, pelmor::ui::LoadResourceString(res::IDS_SETTINGS_FILE_NAME));
  input.parent = mainFrame_;
  input.devices = &ListPortDevices;
  input.selfFiltering = captureSettings_.selfFiltering;
  input.activeFilter = activeFilterSet_;
  input.activeTriggers = activeTriggerSets_;
  input.notice = notice;
  CaptureSettingsCommandResult result = RunCaptureSettingsCommand(input);
  Trace("settings:" + std::string(result.outcome == CaptureSettingsOutcome::Saved       ? "saved"
                                  : result.outcome == CaptureSettingsOutcome::SaveFailed ? "save-failed"
                                  : result.outcome == CaptureSettingsOutcome::Cancelled  ? "cancelled"
                                                                                         : "none"));
  if (result.outcome != CaptureSettingsOutcome::Saved) return;
  captureSettings_.selfFiltering = result.selfFiltering;
  activeFilterSet_ = result.activeFilter;
  activeTriggerSets_ = result.activeTriggers;
  UpdateStateIndicator();
  if (!result.reloaded.tree) return;
  ActiveSettingNames active{activeFilterSet_, activeTriggerSets_};
  ApplyCaptureSettings(*result.reloaded.tree, active, &captureSettings_);
  SetCaptureTempSettings(captureSettings_.UseDefaultTempPath != 0, captureSettings_.TempPathName);
  CPelmorDocCore::SetCaptureSizeLimit(captureSettings_.logOp.LimitLogSizeInMByte2);
  if (tempStreams_) {
    std::string folder;
    if (GetCaptureTempFolder(&folder)) tempStreams_->SetFolder(folder.c_str());
  }
  // Leaving forced high speed: the device under test enumerates again at its own speed.
  LogDeviceEntry entry;
  if (result.forceHispeedBefore != 0 && result.forceHispeedAfter == 0 && FindSelectedLogDevice(&entry) &&
      (entry.caps.optionBits & 4) && entry.caps.reconnectLine)
    PulseReconnect(entry);
}
