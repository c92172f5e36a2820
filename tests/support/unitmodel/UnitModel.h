// A software model of the analyser unit, for the emulated USB bus.
//
// The unit starts with its CPU running the boot loader, which answers only the standard
// descriptors and vendor request 0xA0 (code memory and the CPU control register 0xE600). When the
// CPU is released from reset after code was written, the loaded firmware runs: it answers the
// identity request 0xA9 and takes the FPGA image on bulk OUT 0x02 after request 0xB1. Unplugging
// the unit loses everything it was given.
//
// Everything the host does is observable: the request log, code memory, CPU state, the FPGA images
// received, and how often firmware and FPGA image were loaded. Fault modes reproduce what real
// units and cables do wrong.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/usb/emulated_bus.h"

namespace pelmor::test {

inline constexpr std::uint16_t kCpuControlRegister = 0xE600;
inline constexpr std::size_t kCodeMemorySize = 0x4000;
inline constexpr std::uint8_t kRequestFirmware = 0xA0;
inline constexpr std::uint8_t kRequestIdentity = 0xA9;
inline constexpr std::uint8_t kRequestFpga = 0xB1;
inline constexpr std::uint8_t kFpgaEndpoint = 0x02;

// How the serial number's string descriptor goes wrong.
enum class SerialFault {
  None,
  LengthMismatch,  // bLength says two bytes more than the descriptor holds
  TooLong,         // a 40-byte descriptor
  NoIndex,         // iSerialNumber is 0
  OddLength,       // one stray byte after the last character (bLength odd, and matching)
};

enum class FaultKind {
  Stall,       // the request is refused
  Hang,        // the transfer never completes (ends at its time-out or when aborted)
  Disconnect,  // the unit is unplugged while the transfer runs
};

// A fault that strikes a matching transfer: a control request by bRequest (and wValue when
// `value` is set), or a bulk transfer on `endpoint`. The first `skip` matches pass normally;
// `count` matches are then hit (0: every later one).
struct Fault {
  FaultKind kind = FaultKind::Stall;
  bool bulk = false;
  std::uint8_t request = 0;
  std::optional<std::uint16_t> value;
  std::uint8_t endpoint = kFpgaEndpoint;
  int skip = 0;
  int count = 0;
};

// A fault on control request `request` (every wValue).
inline Fault ControlFault(FaultKind kind, std::uint8_t request, int skip = 0, int count = 0) {
  Fault f;
  f.kind = kind;
  f.request = request;
  f.skip = skip;
  f.count = count;
  return f;
}
// A fault on bulk endpoint `endpoint`.
inline Fault BulkFault(FaultKind kind, std::uint8_t endpoint = kFpgaEndpoint, int skip = 0, int count = 0) {
  Fault f;
  f.kind = kind;
  f.bulk = true;
  f.endpoint = endpoint;
  f.skip = skip;
  f.count = count;
  return f;
}

struct UnitModelOptions {
  usb::UsbId id = usb::kDefaultUnitId;
  std::string serial = "QV31800001";
  SerialFault serialFault = SerialFault::None;
  bool shortDeviceDescriptor = false;  // the device descriptor comes back with 8 bytes
  // Firmware that starts running re-enumerates: the unit leaves the bus and comes back at once
  // with the same serial, its firmware still running.
  bool reenumerateOnStart = false;
  // The unit takes 0xB1 and the FPGA image only while firmware runs.
  bool fpgaNeedsFirmware = true;
  // When set, firmware runs only when the code loaded equals it (a wrong image leaves the CPU dead).
  std::vector<std::uint8_t> expectedFirmware;
  // Identity record byte 9.
  std::uint8_t variant = 0;
};

struct LoggedRequest {
  bool bulk = false;
  std::uint8_t requestType = 0;  // bulk: the endpoint
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint32_t length = 0;
  std::vector<std::uint8_t> data;  // OUT data of control requests (bulk data: see FpgaImages)
  usb::Status status = usb::Status::Ok;
};

class UnitModel : public usb::EmulatedDevice, public std::enable_shared_from_this<UnitModel> {
 public:
  static std::shared_ptr<UnitModel> Create(UnitModelOptions options = {});

  // Plugs the unit into `bus` at `path` (powered up: boot loader, nothing loaded).
  void Plug(usb::EmulatedBus& bus, const std::string& path);
  // Pulls the plug: the unit leaves the bus and forgets firmware and FPGA image.
  void Unplug();
  bool plugged() const;
  std::uint64_t session() const;

  void AddFault(const Fault& fault);
  void ClearFaults();
  // Firmware runs from the start (a unit configured before the host program started).
  void SetFirmwareRunning(bool running);

  // Observable state.
  std::vector<LoggedRequest> Log() const;
  void ClearLog();
  std::vector<std::uint8_t> CodeMemory() const;
  bool cpuHeldInReset() const;
  bool firmwareRunning() const;
  bool fpgaConfigured() const;
  std::vector<std::vector<std::uint8_t>> FpgaImages() const;
  int firmwareLoads() const;  // releases of the CPU that started loaded code
  int fpgaLoads() const;      // images received on the FPGA endpoint
  std::vector<std::string> ProtocolErrors() const;
  const UnitModelOptions& options() const { return options_; }

  // EmulatedDevice
  usb::UsbId Id() const override { return options_.id; }
  usb::TransferResult Control(const usb::SetupPacket& setup, std::span<std::uint8_t> data,
                              usb::TransferContext& ctx) override;
  usb::TransferResult Bulk(std::uint8_t endpoint, std::span<std::uint8_t> data, usb::TransferContext& ctx) override;

 private:
  explicit UnitModel(UnitModelOptions options);
  // The fault for a transfer, counting the match; null when none strikes.
  std::optional<FaultKind> TakeFault(bool bulk, std::uint8_t requestOrEndpoint, std::uint16_t value);
  usb::TransferResult ApplyFault(FaultKind kind, usb::TransferContext& ctx, std::size_t partial);
  usb::TransferResult Standard(const usb::SetupPacket& setup, std::span<std::uint8_t> data);
  usb::TransferResult Firmware(const usb::SetupPacket& setup, std::span<std::uint8_t> data, bool* reenumerate);
  void Record(LoggedRequest entry);
  void PowerOff();
  void Reenumerate();

  const UnitModelOptions options_;
  mutable std::mutex mutex_;
  usb::EmulatedBus* bus_ = nullptr;
  std::string path_;
  std::uint64_t session_ = 0;
  struct FaultState {
    Fault fault;
    int seen = 0;
    int hit = 0;
  };
  std::vector<FaultState> faults_;
  std::vector<LoggedRequest> log_;
  std::vector<std::uint8_t> code_;
  bool cpuReset_ = false;
  bool codeWritten_ = false;
  bool firmwareRunning_ = false;
  bool fpgaArmed_ = false;
  bool fpgaConfigured_ = false;
  std::vector<std::vector<std::uint8_t>> fpgaImages_;
  int firmwareLoads_ = 0;
  int fpgaLoads_ = 0;
  std::vector<std::string> errors_;
};

}  // namespace pelmor::test
