#include "application/winapp/app/shell/VbusReader.h"

#include <utility>

#include "application/winapp/app/shell/CaptureCommands.h"

VbusReader::VbusReader(LogDeviceFinder finder) : finder_(std::move(finder)) {}

VbusReader::~VbusReader() { Release(); }

void VbusReader::Release() {
  if (!device_) return;
  device_->Close();
  device_.Reset();
  deviceType_.clear();
  devicePath_.clear();
}

void VbusReader::ReleaseIfPath(const std::string& devicePath) {
  if (device_ && SameDevicePath(devicePath, devicePath_)) Release();
}

bool VbusReader::OpenFor(const LogDeviceEntry& entry) {
  if (device_ && deviceType_ == entry.deviceTypeName && SameDevicePath(devicePath_, entry.devicePath)) return true;
  Release();
  if (!entry.IsPluginDevice() || !finder_) return false;
  pelmor::sdk::ILogDevice* raw = nullptr;
  if (!finder_(entry.deviceTypeName.c_str(), entry.devicePath.c_str(), &raw) || !raw) return false;
  auto device = ComPtr<pelmor::sdk::ILogDevice>::Attach(raw);
  if (!device->Open()) return false;
  device_ = std::move(device);
  deviceType_ = entry.deviceTypeName;
  devicePath_ = entry.devicePath;
  return true;
}

bool VbusReader::Read(const LogDeviceEntry& entry, const CaptureRead& captureRead, std::int32_t* millivolts,
                      std::uint32_t* milliamperes) {
  std::int32_t mv = 0;
  std::uint32_t ma = 0;
  bool ok = false;
  if (captureRead) {
    // The capture holds the unit open for as long as it runs.
    Release();
    ok = captureRead(&mv, &ma);
  } else {
    if (!OpenFor(entry)) return false;
    ok = device_->ReadVbus(&mv, &ma);
    if (!ok) Release();
  }
  if (ok) {
    if (millivolts) *millivolts = mv;
    if (milliamperes) *milliamperes = ma;
  }
  return ok;
}
