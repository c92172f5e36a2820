// The log-device family: plug-ins that serve capture units. The core asks the family's class
// object for ILogDevicePlugin, enumerates units as LogDeviceRecord values, opens a unit as an
// ILogDevice and drives captures through it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/unknown.h"
#include "plugins/shared/sdk/CaptureRecords.h"
#include "plugins/shared/sdk/PluginFamilies.h"

namespace pelmor::sdk {

// What a unit can do (44 bytes, filled by the plug-in, read by the core by position). Bytes
// the core does not name are carried unread; their meaning is the plug-in's.
struct LogDeviceCaps {
  std::uint8_t optionBits;       // 0: bit 2 set = the unit can force high speed
  std::uint8_t hiresTime;        // 1: high-resolution time stamps
  std::uint8_t captureFilter;    // 2: the unit takes a capture filter
  std::uint8_t triggers;         // 3: the unit takes trigger conditions
  std::uint8_t selfCapturing;    // 4: the unit may start capturing by itself
  std::uint8_t reconnectLine;    // 5: the unit has a reconnect line
  std::uint8_t vbusReadings;     // 6: the unit reports VBUS voltage and current
  std::uint8_t bytes7to8[2];     // 7-8
  std::uint8_t mixedVbus;        // 9: mixed USB and VBUS capture (with a non-zero vbusCapture)
  std::uint8_t bytes10to23[14];  // 10-23
  std::uint16_t maxRepeatDocuments;  // 24: largest number of documents of a repeat capture
  std::uint16_t readGranularity;     // 26: the first read of an upload is a multiple of it
  std::int32_t fullSpeedPolicy;      // 28: unit on a full-speed port: 1 warn, 2 refuse, else go on
  std::uint32_t vbusCapture;         // 32: VBUS capture capability word (0: none)
  std::uint8_t bytes36to43[8];       // 36-43
};
static_assert(sizeof(LogDeviceCaps) == 44);
static_assert(offsetof(LogDeviceCaps, mixedVbus) == 9);
static_assert(offsetof(LogDeviceCaps, maxRepeatDocuments) == 24);
static_assert(offsetof(LogDeviceCaps, readGranularity) == 26);
static_assert(offsetof(LogDeviceCaps, fullSpeedPolicy) == 28);
static_assert(offsetof(LogDeviceCaps, vbusCapture) == 32);

// One unit as a plug-in reports it. Lives on the plug-in's stack for one call: the receiver
// copies what it keeps. Pointers are native (the caps block follows six pointer-sized fields);
// a null text pointer reads as an empty text.
struct LogDeviceRecord {
  const char* deviceType;       // the device-type name, the key of the serving plug-in
  const GUID* interfaceClass;   // the unit's device-interface class
  const char* devicePath;       // how the plug-in finds the unit again
  const char* displayName;      // shown in device lists
  std::intptr_t index;          // position in an enumeration; not read by the core
  const char* serialNumber;
  LogDeviceCaps caps;
};
static_assert(offsetof(LogDeviceRecord, caps) == 6 * sizeof(void*));
static_assert(sizeof(LogDeviceRecord) == 6 * sizeof(void*) + 44 + (sizeof(void*) == 8 ? 4 : 0));

// Receives arrivals and removals. Called on a thread of the plug-in (not the one that started
// watching), one call at a time; the receiver marshals what it does with the news to its user-
// interface thread. In a removal only the device path is filled.
struct ILogDeviceNotification : IUnknown {
  virtual void OnLogDeviceChanged(const LogDeviceRecord* record, bool arrived) = 0;

 protected:
  ~ILogDeviceNotification() = default;
};

// One asynchronous bulk read of recorded data: the caller owns the block for the duration of
// the read; the plug-in keeps its own state of the read in `pluginState` and fills the rest.
struct OVERLAPPED {
  void* pluginState;             // the plug-in's; zero before ReadPipeAsync
  std::uint32_t status;          // 0 when the read completed, else the plug-in's error code
  std::uint32_t bytesTransferred;
};

// Result of ReadPipeAsync while the read is still under way.
inline constexpr std::uint32_t kReadPending = 997;

// One unit. Reached only through ILogDevicePlugin::GetDevice (QueryInterface answers nothing).
struct ILogDevice : IUnknown {
  // Drives the unit's reconnect line; a pulse is true then false.
  virtual bool SetReconnectLine(bool level) = 0;
  virtual bool ReadVbus(std::int32_t* millivolts, std::uint32_t* milliamperes) = 0;
  // The unit is usable until Close; opens and closes are counted.
  virtual bool Open() = 0;
  virtual bool Close() = 0;
  // True when link and port are fine; otherwise *errorFlags says why (0x200000 no link to the
  // unit, 0x400000 unit on a full-speed port).
  virtual bool CheckConnection(std::int32_t* errorFlags) = 0;
  // 0 stop, 1 USB capture, 2 VBUS capture.
  virtual bool StartStopCapture(std::int32_t mode) = 0;
  virtual bool IsCapturing() = 0;
  virtual bool HasStopError() = 0;
  // Starts one read of recorded data: 0 when it completed at once, kReadPending while under
  // way, else an error code.
  virtual std::uint32_t ReadPipeAsync(void* buffer, std::uint32_t length, std::uint32_t* transferred,
                                      OVERLAPPED* overlapped) = 0;
  // Waits up to timeoutMs (0xFFFFFFFF: no limit) for the read; true with its byte count. False
  // when the time passed with the read still under way, or when the read failed: then
  // overlapped->status says why and *bytes holds what was read before the failure.
  virtual bool WaitReadComplete(OVERLAPPED* overlapped, std::uint32_t timeoutMs, std::uint32_t* bytes) = 0;
  virtual bool AbortRead() = 0;
  virtual bool SetCaptureOptions(const CaptureOptions* options) = 0;
  virtual bool SetFilterTable(const CaptureFilterParams* filter) = 0;
  virtual bool SetTriggerConditions(const TriggerSettingRecord* record) = 0;
  virtual bool ClearTriggerConditions() = 0;
  // Bytes recorded and waiting in the unit.
  virtual bool GetBufferedBytes(std::uint32_t* count) = 0;
  // The unit sends that many bytes for the following reads.
  virtual bool RequestUpload(std::uint32_t count) = 0;

 protected:
  ~ILogDevice() = default;
};

inline constexpr std::uint32_t kInfiniteTimeout = 0xFFFFFFFFu;

// Called once per known unit during EnumDevices; the record is valid for the call only.
using LogDeviceRecordCallback = bool (*)(const LogDeviceRecord* record, void* user);

// The family interface of a log-device plug-in.
struct ILogDevicePlugin : IUnknown {
  static constexpr IID iid = IID_LogDeviceFamily;
  // From now on arrivals and removals go to the sink (kept without a reference), called on a
  // thread of the plug-in; units already present are announced later, not during this call.
  virtual void StartWatching(ILogDeviceNotification* sink) = 0;
  // Calls back once per known unit; returns the number of calls.
  virtual int EnumDevices(LogDeviceRecordCallback callback, void* user) = 0;
  virtual bool IsSupportedDeviceType(const char* deviceType) = 0;
  // True with a counted unit of that path; *out untouched otherwise.
  virtual bool GetDevice(const char* devicePath, ILogDevice** out) = 0;

 protected:
  ~ILogDevicePlugin() = default;
};

}  // namespace pelmor::sdk
