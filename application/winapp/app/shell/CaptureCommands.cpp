#include "application/winapp/app/shell/CaptureCommands.h"

#include <cstring>

#include "application/winapp/capture/LogDevice.h"

std::optional<CommandUiState> CaptureCommandState(UINT command, const CaptureUiInputs& in) {
  CommandUiState s;
  const bool busy = in.initialising || in.running;
  switch (command) {
    case kCmdStart:
      s.enabled = !busy;
      s.checked = s.enabled && in.running;
      return s;
    case kCmdStop:
      // Open with a log or VBUS log in front, also while idle (it then does nothing); its check
      // mark tells that no capture runs.
      s.enabled = !in.initialising && in.activeLogOrVbusDoc;
      s.checked = s.enabled && !in.running;
      return s;
    case kCmdToggleCapture:
      if (in.initialising || !in.hasMainWindow) {
        s.leaveAsIs = true;
        return s;
      }
      s.enabled = true;
      s.checked = in.running;
      return s;
    // Each mode command starts a capture in its mode; the check marks the mode that Start uses,
    // also while a capture in it runs.
    case kCmdModeNormal:
    case kCmdModeRepeat:
      s.enabled = !busy;
      s.checked = !in.initialising && in.mode == (command == kCmdModeNormal ? kCaptureModeNormal : kCaptureModeRepeat);
      return s;
    case kCmdModeVbus:
      s.enabled = !busy && in.selectedVbusCapture;
      s.checked = !in.initialising && in.mode == kCaptureModeVbus;
      return s;
    case kCmdIdleOnly:
      s.enabled = !busy;
      return s;
    default:
      return std::nullopt;
  }
}

TargetUse ChooseRecordingTarget(std::int32_t recordingTarget, std::int32_t mode, const TargetCandidate& candidate) {
  if (!candidate.present) return TargetUse::None;
  const bool wantVbus = mode == kCaptureModeVbus;
  if (mode != kCaptureModeNormal && mode != kCaptureModeRepeat && !wantVbus) return TargetUse::None;
  if (candidate.vbus != wantVbus) return TargetUse::None;
  switch (recordingTarget) {
    case 0:
      return TargetUse::AsItIs;
    case 1:
      return candidate.empty ? TargetUse::AsItIs : TargetUse::None;
    case 2:
      // A VBUS document is never emptied for reuse; a log document only while it is a new,
      // unsaved capture target.
      if (candidate.vbus || candidate.kind != 0) return TargetUse::None;
      return TargetUse::AfterClearing;
    default:
      return TargetUse::None;
  }
}

bool NeedsDriverSetup(std::int32_t errorFlags) {
  return errorFlags != kDeviceErrorReported && (static_cast<std::uint32_t>(errorFlags) & 0x60000000u) != 0;
}

StartFailureActions OnStartFailure(std::int32_t errorFlags, bool userTold) {
  StartFailureActions a;
  a.showError = errorFlags != kDeviceErrorReported || !userTold;
  a.shownFlags = errorFlags != kDeviceErrorReported ? errorFlags : kDeviceErrorNoLink;
  a.startUpdater = errorFlags == 0x1000000;
  return a;
}

bool SameDevicePath(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool FindLogDeviceEntry(IEnumLogDevice* enumerator, const std::string& path, LogDeviceEntry* out) {
  if (!enumerator || !out) return false;
  enumerator->Reset();
  LogDeviceEntry* entry = nullptr;
  ULONG fetched = 0;
  while (enumerator->Next(1, &entry, &fetched) == S_OK && fetched == 1 && entry) {
    if (SameDevicePath(entry->devicePath, path)) {
      *out = *entry;
      return true;
    }
  }
  return false;
}

bool ArrivalSelectsDevice(const std::string& selectedPath, const std::string& arrivedPath, std::uint8_t vbusReadings) {
  if (!selectedPath.empty() && !SameDevicePath(selectedPath, arrivedPath)) return false;
  return vbusReadings != 0 && !arrivedPath.empty();
}

LogDeviceInfo ToLogDeviceInfo(const LogDeviceEntry& entry) {
  LogDeviceInfo info;
  info.kind = entry.kind;
  info.deviceTypeName = entry.deviceTypeName;
  info.devicePath = entry.devicePath;
  info.caps = entry.caps;
  info.options = entry.options;
  info.filter = entry.filter;
  info.trigger = entry.trigger;
  return info;
}

bool LogDeviceNotification::Create(Poster post, LogDeviceNotification** out) {
  if (!out) return false;
  *out = new LogDeviceNotification(std::move(post));
  return true;
}

HRESULT LogDeviceNotification::QueryInterface(const IID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown) {
    *out = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG LogDeviceNotification::AddRef() { return ++count_; }

ULONG LogDeviceNotification::Release() {
  const ULONG n = --count_;
  if (n == 0) delete this;
  return n;
}

void LogDeviceNotification::OnLogDeviceChanged(const pelmor::sdk::LogDeviceRecord* record, bool arrived) {
  if (!record) return;
  LogDeviceChange change;
  change.devicePath = record->devicePath ? record->devicePath : "";
  change.vbusReadings = arrived ? record->caps.vbusReadings : 0;
  change.arrived = arrived;
  std::lock_guard lock(lock_);
  if (post_) post_(std::move(change));
}

void LogDeviceNotification::Detach() {
  std::lock_guard lock(lock_);
  post_ = nullptr;
}
