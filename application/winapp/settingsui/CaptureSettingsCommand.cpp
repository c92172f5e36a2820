#include "application/winapp/settingsui/CaptureSettingsCommand.h"

#include <cerrno>
#include <cstring>

#include "application/winapp/mainwnd/UsbAddrEndpCriteriaDlg.h"
#include "application/winapp/settingsui/CaptureSettingsDialog.h"
#include "platform/ui/resources.h"

namespace {
constexpr UINT kIdsSaveFailed = 63100, kIdsKeptAside = 63101;
}

CaptureSettingsCommandResult RunCaptureSettingsCommand(const CaptureSettingsCommandInput& input) {
  CaptureSettingsCommandResult result;
  LoadedCaptureSettings loaded = LoadCaptureSettingsFile(input.file);
  if (!loaded.tree) return result;
  TotalSetting& tree = *loaded.tree;
  result.forceHispeedBefore = tree.GetConfig()->GetInt(TotalSetting::Config::ForceHispeed);

  int answer = wxID_CANCEL;
  {
    EntireLogPropertyDlg dialog(input.parent);
    dialog.SetConfig(ComPtr<TotalSetting::Config>(tree.GetConfig()), input.devices);
    dialog.SetLogOpSetting(ComPtr<TotalSetting::LogOpSetting>(tree.GetLogOpSetting()), input.selfFiltering);
    dialog.SetTemporarySetting(ComPtr<TotalSetting::TemporarySetting>(tree.GetTemporarySetting()));
    dialog.SetRTFilter(ComPtr<TotalSetting::RTFilter>(tree.GetRTFilter()));
    dialog.SetTrigger(ComPtr<TotalSetting::Trigger>(tree.GetTrigger()));
    dialog.SetNotice(input.notice);
    dialog.SetActiveRTFilterName(input.activeFilter);
    dialog.SetActiveTriggerNames(input.activeTriggers);
    answer = input.run ? (dialog.BuildDialog(), input.run(dialog)) : dialog.ShowModal();
    if (answer == wxID_OK) {
      result.selfFiltering = dialog.SelfFiltering();
      dialog.GetActiveRTFilterName(&result.activeFilter);
      dialog.GetActiveTriggerNames(&result.activeTriggers);
    }
  }
  if (answer != wxID_OK) {
    result.outcome = CaptureSettingsOutcome::Cancelled;
    return result;
  }

  const bool unusable = IsUnusableSettingsFile(input.file);
  if (!SaveCaptureSettingsFile(loaded.document, input.file, &result.error)) {
    result.outcome = CaptureSettingsOutcome::SaveFailed;
    result.selfFiltering = input.selfFiltering;
    result.activeFilter = input.activeFilter;
    result.activeTriggers = input.activeTriggers;
    const std::string format = pelmor::ui::LoadResourceString(kIdsSaveFailed);
    ShowDialogMessage(input.parent,
                      pelmor::ui::FormatText(format.c_str(), input.file.string().c_str(), result.error.c_str()),
                      wxOK | wxICON_ERROR);
    return result;
  }
  if (unusable) {
    const std::string format = pelmor::ui::LoadResourceString(kIdsKeptAside);
    const std::string aside = input.file.string() + kBadSettingsSuffix;
    ShowDialogMessage(input.parent,
                      pelmor::ui::FormatText(format.c_str(), loaded.error.c_str(), aside.c_str()),
                      wxOK | wxICON_INFORMATION);
  }
  result.outcome = CaptureSettingsOutcome::Saved;
  // The edited tree goes; what is in force comes from the file as written.
  loaded = LoadedCaptureSettings{};
  result.reloaded = LoadCaptureSettingsFile(input.file);
  const TotalSetting* now = result.reloaded.tree ? result.reloaded.tree.Get() : nullptr;
  result.forceHispeedAfter = now ? now->GetConfig()->GetInt(TotalSetting::Config::ForceHispeed) : 0;
  return result;
}
