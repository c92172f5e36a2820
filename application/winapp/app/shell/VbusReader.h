// The VBUS reading of the selected unit, taken four times a second by the VBUS timer. While a
// capture runs the unit is read through the capture's own open device and never opened here (a
// kept device is let go, so the capture is the only holder); while idle one open device is kept
// between readings, so the UI thread does not open and close the unit at every reading. The kept
// device is closed when its unit goes away or another unit is read, and at exit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "application/winapp/app/plugins/LogDeviceEntry.h"
#include "application/winapp/capture/LogDevice.h"
#include "platform/com/comptr.h"
#include "plugins/shared/sdk/LogDevice.h"

class VbusReader {
 public:
  // Reads through a running capture; null when no capture runs.
  using CaptureRead = std::function<bool(std::int32_t* millivolts, std::uint32_t* milliamperes)>;

  explicit VbusReader(LogDeviceFinder finder);
  ~VbusReader();
  VbusReader(const VbusReader&) = delete;
  VbusReader& operator=(const VbusReader&) = delete;

  // One reading of the unit of `entry` (a plug-in entry); false when it could not be read.
  // A failed reading of the kept device closes it, so the next reading finds the unit afresh.
  bool Read(const LogDeviceEntry& entry, const CaptureRead& captureRead, std::int32_t* millivolts,
            std::uint32_t* milliamperes);
  // Closes the kept device.
  void Release();
  // Closes the kept device when it is the unit at `devicePath`.
  void ReleaseIfPath(const std::string& devicePath);
  bool HoldsDevice() const { return static_cast<bool>(device_); }

 private:
  bool OpenFor(const LogDeviceEntry& entry);

  LogDeviceFinder finder_;
  ComPtr<pelmor::sdk::ILogDevice> device_;
  std::string deviceType_;
  std::string devicePath_;
};
