// The decisions behind the capture commands and the log-device selection, kept free of windows
// so that they can be checked on their own: the commands' enabled and checked states, the
// document a started capture writes into, what follows a failed start, the lookup of a unit by
// its path, the reaction to arrivals, and the notification object the log-device plug-ins call
// from their own threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "application/winapp/app/plugins/EnumLogDevice.h"
#include "application/winapp/capture/LogController.h"
#include "plugins/shared/sdk/LogDevice.h"

struct LogDeviceInfo;

// Commands of the capture part.
inline constexpr UINT kCmdStart = 32772;
inline constexpr UINT kCmdStop = 32773;
inline constexpr UINT kCmdStopAlways = 32804;
inline constexpr UINT kCmdToggleCapture = 32774;
inline constexpr UINT kCmdModeNormal = 32826;
inline constexpr UINT kCmdModeRepeat = 32827;
inline constexpr UINT kCmdModeVbus = 32873;
inline constexpr UINT kCmdIdleOnly = 32867;
inline constexpr UINT kCmdVbusMonitor = 32869;
inline constexpr UINT kCmdPortSettings = 32798;     // the settings dialog, also while capturing
inline constexpr UINT kCmdCaptureSettings = 32780;  // the settings dialog while no capture runs

// Strings of the capture part.
inline constexpr UINT kIdsStartingCapture = 62227;
inline constexpr UINT kIdsStoppingCapture = 62228;
inline constexpr UINT kIdsCaptureStatus = 62525;  // %1 device type, %u bytes waiting
inline constexpr UINT kIdsWaitingForTrigger = 62788;
inline constexpr UINT kIdsNoLogDevice = 62878;
inline constexpr UINT kIdsNeedsFirmware = 62564;

// Main-window timers.
inline constexpr int kTimerDevicePoll = 7;
inline constexpr int kTimerVbusPoll = 11;
inline constexpr int kDevicePollMs = 500;
inline constexpr int kVbusPollMs = 250;

// What the update handlers look at.
struct CaptureUiInputs {
  bool initialising = false;
  bool running = false;
  bool hasMainWindow = true;
  std::int32_t mode = kCaptureModeNormal;
  bool activeLogOrVbusDoc = false;     // the active child shows a log or a VBUS document
  bool selectedVbusCapture = false;    // the selected unit is found and its VBUS capture word is not 0
};

struct CommandUiState {
  bool enabled = false;
  bool checked = false;
  bool leaveAsIs = false;  // the handler changes nothing
};

// The state of one of the capture commands; nullopt for another command.
std::optional<CommandUiState> CaptureCommandState(UINT command, const CaptureUiInputs& in);

// The active document a start may write into, as the start sees it.
struct TargetCandidate {
  bool present = false;
  bool vbus = false;           // a VBUS document (else a log document)
  bool empty = false;          // log: its record count was read and is 0; VBUS: it holds no samples
  int kind = 0;                // log document kind: 0 new, else opened from a file, converted or saved
};

enum class TargetUse { None, AsItIs, AfterClearing };

// Which use the RecordingTarget setting makes of the candidate in the given capture mode.
TargetUse ChooseRecordingTarget(std::int32_t recordingTarget, std::int32_t mode, const TargetCandidate& candidate);

// The unit does not answer (it was unplugged or is gone): the message that says so.
inline constexpr std::int32_t kDeviceErrorNoLink = 0x200000;

// What follows a start that failed with these flags. `userTold`: the start showed a message or
// asked a question (the full-speed warning) on its way; flags -1 without that mean the unit
// could not be found or opened, and the user learns that the unit does not answer.
struct StartFailureActions {
  bool showError = false;      // the device error message for `shownFlags`
  std::int32_t shownFlags = 0;
  bool startUpdater = false;   // the firmware updater's message and the application closes
};
StartFailureActions OnStartFailure(std::int32_t errorFlags, bool userTold);
// Whether a failed start asks for the unit's access rule to be installed first.
bool NeedsDriverSetup(std::int32_t errorFlags);

// Text comparison of device paths: ASCII letters without case.
bool SameDevicePath(const std::string& a, const std::string& b);

// Resets the enumerator and copies the first entry whose path equals `path` without case.
bool FindLogDeviceEntry(IEnumLogDevice* enumerator, const std::string& path, LogDeviceEntry* out);

// Whether an arriving unit becomes the selected device.
bool ArrivalSelectsDevice(const std::string& selectedPath, const std::string& arrivedPath, std::uint8_t vbusReadings);

// The capture device record of an entry.
LogDeviceInfo ToLogDeviceInfo(const LogDeviceEntry& entry);

// A copy of a plug-in's arrival or removal report.
struct LogDeviceChange {
  std::string devicePath;
  std::uint8_t vbusReadings = 0;  // capability byte 6 (0 in a removal)
  bool arrived = false;
};

// The receiver the log-device plug-ins call, from any thread: each report is copied and handed
// to `post`, which runs the reaction on the UI thread. The object may outlive the application's
// interest: `post` is called under the object's own lock, and Detach stops further posts.
class LogDeviceNotification final : public pelmor::sdk::ILogDeviceNotification {
 public:
  using Poster = std::function<void(LogDeviceChange change)>;
  // One reference for the caller.
  static bool Create(Poster post, LogDeviceNotification** out);

  HRESULT QueryInterface(const IID& iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  void OnLogDeviceChanged(const pelmor::sdk::LogDeviceRecord* record, bool arrived) override;
  // No report is posted after this returns.
  void Detach();

 private:
  explicit LogDeviceNotification(Poster post) : post_(std::move(post)) {}
  ~LogDeviceNotification() = default;

  std::atomic<ULONG> count_{1};
  std::mutex lock_;
  Poster post_;
};
