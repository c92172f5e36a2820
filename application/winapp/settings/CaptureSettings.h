// The capture settings in force: what captures need, copied out of the settings tree when
// the settings are applied (at start-up and after each settings command), and how a capture
// device's entry is completed from them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/settings/TotalSetting.h"
#include "application/winapp/settings/TriggerSetting.h"

// The 536-byte capture filter block and the 16-byte capture options of a device entry, passed to
// the unit plug-in unchanged (the plug-in SDK's layouts).
using pelmor::sdk::CaptureFilterParams;
using pelmor::sdk::CaptureOptions;

// Flags 0, every endpoint of every address recorded, the self-filtering flag as given.
void InitCaptureFilter(CaptureFilterParams* filter, std::int32_t selfFiltering);

// Offsets of the capability block (44 bytes) read when an entry is completed.
namespace LogDeviceCapsOffset {
inline constexpr std::size_t kOptionBits = 0;  // bit 2: can force high speed
inline constexpr std::size_t kHiresTime = 1;
inline constexpr std::size_t kCaptureFilter = 2;
inline constexpr std::size_t kTriggers = 3;
inline constexpr std::size_t kReconnectLine = 5;
inline constexpr std::size_t kMixedVbus = 9;
inline constexpr std::size_t kVbusCaptureWord = 32;  // unsigned 32-bit
inline constexpr std::size_t kSize = 44;
}  // namespace LogDeviceCapsOffset

struct LogOpParams {
  std::int32_t OpOnOverrun = 0;
  std::int32_t RecordingTarget = 1;
  std::int32_t LimitLogSizeInMByte2 = 2048;
  std::int32_t LimitFiles = 3;
  std::int32_t CaptureHiresoTime = 1;
  std::int32_t ForceHispeed = 0;
  std::int32_t MixedUsbAndVbus = 0;
  double VbusSamplingRate = 0.1;
  std::uint64_t VbusLimitTime = 60;
};

struct CurrentCaptureSettings {
  CurrentCaptureSettings();

  std::string selectedDevicePath;
  LogOpParams logOp;
  std::int32_t UseDefaultTempPath = 1;
  std::string TempPathName;
  std::int32_t WarnOnLowSpace = 0;
  std::int32_t StopOnLowSpace = 1;
  std::int32_t LowSpaceSize = 200;
  // The self-filtering flag of the process; the filter blocks carry it in their last field.
  std::int32_t selfFiltering = 0;
  // Records every endpoint of every address until settings are applied.
  CaptureFilterParams filter;
  ComPtr<ITriggerSetting> trigger;
};

// What the user chose to be active (held by the application, never stored in the file).
struct ActiveSettingNames {
  std::string filterSet;                 // empty: no filter set active
  std::vector<std::string> triggerSets;  // in order; at most 16 are used
};


// Builds the capture filter block from the first set named activeName (none or no such set:
// the block stays as Init made it).
void BuildCaptureFilter(const TotalSetting::RTFilter& rtFilter, const std::string& activeName,
                        std::int32_t selfFiltering, CaptureFilterParams* out);

// Copies every value captures need out of the tree into *current, builds the filter block and
// a new trigger object. False only when no trigger object could be made (everything else has
// then been taken over and the previous trigger object stays).
bool ApplyCaptureSettings(const TotalSetting& tree, const ActiveSettingNames& active, CurrentCaptureSettings* current);

// The folder for the application's temporary files: the system's one when UseDefaultTempPath
// is set, else TempPathName with a trailing separator (an empty text as it is).
bool GetCaptureTempFolder(const CurrentCaptureSettings& current, std::string* out);

// Completes a capture device's options, filter block and trigger reference from the settings
// in force, as far as the device's capability block allows.
void ApplySettingsToDevice(const CurrentCaptureSettings& current, std::span<const std::uint8_t, 44> caps,
                           CaptureOptions* options, CaptureFilterParams* filter, ComPtr<ITriggerSetting>& trigger);
