// One analyser unit: counted open and close of its USB handle, the identity, the vendor-request
// layer and the capture operations the core drives. Reads of captured bytes run on the unit's
// own reader thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "application/winapp/foundation/RCObject.h"
#include "platform/usb/usb.h"
#include "plugins/qvcapture/TriggerProgram.h"
#include "plugins/shared/sdk/LogDevice.h"

namespace pelmor::qvcapture {

// The speed of the device at a bus position (0x100 low, 0x101 full, 0x200 high, 0 unknown).
using SpeedProbe = std::function<std::uint16_t(const std::string& path)>;

struct LogDeviceParams {
  std::shared_ptr<usb::Backend> backend;
  usb::DeviceInfo device;
  SpeedProbe probe;  // null: the connection-speed probe library
};

// Error codes a read reports in OVERLAPPED::status.
inline constexpr std::uint32_t kReadInvalidHandle = 6;
inline constexpr std::uint32_t kReadGeneralFailure = 31;
inline constexpr std::uint32_t kReadAborted = 995;
inline constexpr std::uint32_t kReadNoDevice = 1167;

class LogDevice : public RCObjectRootEx<RCObjectMultiThreadModel>, public sdk::ILogDevice, private RegisterSink {
 public:
  // Reached only through the plug-in: QueryInterface answers nothing.
  void* FindInterface(REFIID) { return nullptr; }
  bool Setup(const LogDeviceParams& params);
  ~LogDevice();

  // ILogDevice
  bool SetReconnectLine(bool level) override;
  bool ReadVbus(std::int32_t* millivolts, std::uint32_t* milliamperes) override;
  bool Open() override;
  bool Close() override;
  bool CheckConnection(std::int32_t* errorFlags) override;
  bool StartStopCapture(std::int32_t mode) override;
  bool IsCapturing() override;
  bool HasStopError() override;
  std::uint32_t ReadPipeAsync(void* buffer, std::uint32_t length, std::uint32_t* transferred,
                              sdk::OVERLAPPED* overlapped) override;
  bool WaitReadComplete(sdk::OVERLAPPED* overlapped, std::uint32_t timeoutMs, std::uint32_t* bytes) override;
  bool AbortRead() override;
  bool SetCaptureOptions(const sdk::CaptureOptions* options) override;
  bool SetFilterTable(const sdk::CaptureFilterParams* filter) override;
  bool SetTriggerConditions(const sdk::TriggerSettingRecord* record) override;
  bool ClearTriggerConditions() override;
  bool GetBufferedBytes(std::uint32_t* count) override;
  bool RequestUpload(std::uint32_t count) override;

  // The vendor-request layer: OUT answers nonzero only when exactly `length` bytes went; IN
  // answers the bytes that came (0 on failure).
  int WriteUnitControl(std::uint8_t request, const void* data, std::uint16_t length, std::uint16_t value,
                       std::uint16_t index);
  int ReadUnitControl(std::uint8_t request, void* data, std::uint16_t length, std::uint16_t value,
                      std::uint16_t index);
  bool ResetControlRegister();
  std::string GetSerialNumber() const;
  int GetVariant() const;
  const std::string& path() const { return path_; }
  std::uint64_t session() const { return device_.session; }
  int openCount() const;

 private:
  struct ReadJob;
  bool OpenUnit();
  void CloseUnit(std::unique_lock<std::mutex>& lock);
  bool HasCaptureEndpoint(usb::DeviceHandle& handle);
  void ReadIdentity();
  std::shared_ptr<usb::DeviceHandle> Handle() const;
  bool WriteRegisterValue(std::uint16_t reg, std::uint32_t value, std::uint16_t width);
  bool ReadRegister(std::uint16_t reg, std::uint8_t* out, std::uint16_t width);
  bool SetMode(std::uint8_t mode);
  bool WriteSamplingCode(std::uint8_t code);
  bool SetSamplingPeriod(double seconds);
  std::uint8_t OptionBits() const;
  void ReaderLoop();
  void RunRead(ReadJob& job, usb::DeviceHandle& handle);

  // RegisterSink
  bool WriteRegister(std::uint16_t reg, std::span<const std::uint8_t> bytes) override;
  bool Command(std::uint16_t command, std::span<const std::uint8_t> bytes) override;

  std::shared_ptr<usb::Backend> backend_;
  usb::DeviceInfo device_;
  std::string path_;
  SpeedProbe probe_;

  mutable std::mutex openMutex_;  // the open count, the handle's life and the reader thread
  int openCount_ = 0;
  mutable std::mutex handleMutex_;
  std::shared_ptr<usb::DeviceHandle> handle_;

  mutable std::mutex stateMutex_;
  int lastMode_ = 0;
  sdk::CaptureOptions options_{};
  std::string serial_ = "99999999";
  int variant_ = -1;

  // Reader thread and its one job at a time.
  std::mutex readMutex_;
  std::condition_variable readChanged_;
  std::shared_ptr<ReadJob> job_;      // the read given to the thread, until it is done
  std::shared_ptr<ReadJob> current_;  // the last read started (for WaitReadComplete)
  bool readerStop_ = false;
  std::thread reader_;
};

// Makes a unit object with one reference.
bool CreateLogDevice(const LogDeviceParams& params, LogDevice** out);

// The variant name: "QV-318T2", "QV-318T2-A", else "QV-318T2-%u".
std::string VariantName(int variant);
// "%s(%s)": serial and variant name.
std::string DisplayName(const std::string& serial, int variant);

}  // namespace pelmor::qvcapture
