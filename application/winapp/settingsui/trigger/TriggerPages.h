// The trigger pages of the capture settings dialog: the page of one trigger set with its five
// condition dialogs, the pre-trigger page, and the dialogs of the trigger outputs.
#pragma once

#include <wx/dialog.h>
#include <wx/panel.h>

#include <functional>
#include <string>

#include "application/winapp/settings/TriggerType.h"
#include "application/winapp/settingsui/PropertyPages.h"
#include "application/winapp/settingsui/trigger/TriggerPageModels.h"

inline constexpr UINT kTemplateTriggerSetPage = 254;
inline constexpr UINT kTemplatePretriggerPage = 263;

// Controls of the trigger set page.
inline constexpr int kIdTriggerTabs = 267, kIdStartOnTrigger = 1209, kIdStopOnTrigger = 1210,
                     kIdUseTriggerOut = 1211, kIdTriggerOutButton = 268;
// The check box that says whether the set uses the condition of the selected tab.
inline constexpr int kIdUseCondition = 1219;
// Controls of the condition dialogs.
inline constexpr int kIdAddress = 1166, kIdEndpoint = 1167, kIdUseData = 1168, kIdDataOverPackets = 1188;
inline constexpr int kIdTokens[5] = {1044, 1045, 1046, 1047, 1048};        // any, SETUP, IN, OUT, PING
inline constexpr int kIdHandshakes[6] = {1050, 1040, 1041, 1042, 1043, 1049};  // any, ACK, NAK, STALL, NYET, ERR
inline constexpr int kIdHighSpeedOnly[3] = {1043, 1048, 1049};
inline constexpr int kIdBitStuffing = 1159, kIdCrc = 1160, kIdPid = 1161;
inline constexpr int kIdBusReset = 349, kIdSuspend = 350, kIdDisconnect = 351;
inline constexpr int kIdExternalFirst = 1193;  // 1193 + 2(n-1) rising/positive, 1194 + 2(n-1) the other
inline constexpr int kIdVoltLow = 267, kIdVoltHigh = 268, kIdCurLow = 269, kIdCurHigh = 271;
inline constexpr int kIdSpins[4] = {272, 273, 274, 275};
inline constexpr int kIdVoltSlider = 278, kIdCurSlider = 279, kIdVoltLabel = 266, kIdCurLabel = 270, kIdSpanSample = 280;
// Controls of the pre-trigger page and the output dialogs.
inline constexpr int kIdPretriggerSize = 1189, kIdPosttriggerSize = 1190, kIdInEdgeFirst = 289, kIdOutPulseFirst = 305,
                     kIdInitLevels = 286, kIdOutPairFirst = 270, kIdOutPairSecond = 278;

// The page of one trigger set. One reference for the caller, the window made hidden.
bool CreateTriggerSettingPage(ILogPropertyPageControl4Trigger** out, wxWindow** wnd, UINT templateId, wxWindow* parent,
                              const ComPtr<IGetPortDescription>& port, const ComPtr<IChangeNotify>& notify,
                              const ComPtr<TotalSetting::LogOpSetting>& logOp,
                              const ComPtr<TotalSetting::Trigger::Setting>& set, const ComPtr<ITriggerType>& inputs,
                              const ComPtr<ITriggerType>& outputs);
// The pre-trigger page over the common trigger setting.
bool CreatePretriggerPage(ILogPropertyPageControl** out, wxWindow** wnd, UINT templateId, wxWindow* parent,
                          const ComPtr<IGetPortDescription>& port,
                          const ComPtr<TotalSetting::Trigger::CommonSetting>& common,
                          const ComPtr<ITriggerType>& inputs, const ComPtr<ITriggerType>& outputs);

// ---- the modal dialogs of the trigger outputs ----

// The initial level of each output line (radio pairs 270 + i / 278 + i); lines of the device
// only, none without a device.
class CTrigOutInitDlg : public wxDialog {
 public:
  CTrigOutInitDlg(wxWindow* parent, const PortDeviceEntry* device);
  bool TransferDataToWindow() override;
  bool TransferDataFromWindow() override;
  int values[8] = {};

 private:
  int lines_;
};

// The pulses a trigger set gives on each output line (check pairs 270 + i / 278 + i, at most one
// of a pair checked); texts by each line's pulse form.
class CTrigOutSettingDlg : public wxDialog {
 public:
  CTrigOutSettingDlg(ITriggerType* outputs, unsigned short lineCount, wxWindow* parent);
  bool TransferDataToWindow() override;
  bool TransferDataFromWindow() override;
  int values[16] = {};

 private:
  void OnPaint(wxPaintEvent&);
  ComPtr<ITriggerType> outputs_;
  int lines_;
};

// Test hooks: replace the modal run of the output dialogs (answer wxID_OK or wxID_CANCEL after
// editing the values); empty runs them modally.
struct TriggerUiHooks {
  std::function<int(CTrigOutSettingDlg&)> runOutputs;
  std::function<int(CTrigOutInitDlg&)> runInitLevels;
};
void SetTriggerUiHooks(TriggerUiHooks hooks);
const TriggerUiHooks& TriggerHooks();

// For tests: the condition dialog of a kind on a trigger set page's window, and the kind of
// tab position now shown.
wxWindow* ConditionDialogOf(wxWindow* page, int kind);
trigger_ui::ConditionTabModel* TabModelOf(wxWindow* page);
// Clicks a tab of the page's tab strip (as the mouse does, with or without Ctrl).
void ClickConditionTab(wxWindow* page, int position, bool ctrl);
