// A software model of the analyser unit, for the emulated USB bus.
//
// The unit starts with its CPU running the boot loader, which answers only the standard
// descriptors and vendor request 0xA0 (code memory and the CPU control register 0xE600). When the
// CPU is released from reset after code was written, the loaded firmware runs: it answers the
// identity request 0xA9 and takes the FPGA image on bulk OUT 0x02 after request 0xB1. Unplugging
// the unit loses everything it was given.
//
// With firmware running the unit also captures: vendor requests 0xEA/0xEB write and read its
// registers, 0xEC gives commands (4 trigger set-up, 5 run/stop announcement, 8 upload), 0xED
// answers the bytes captured and not yet uploaded and 0xF0 drives the reconnect line. A start
// bit in register 0 begins releasing the capture stream (one piece per 0xED query); an upload
// command moves that many captured bytes to bulk IN 0x86, whose reads deliver at most what was
// uploaded and otherwise hang. With capture mode 1 (register 761) the capture is of VBUS only: no
// stream is released, and as time passes (SampleVbus) the unit records one 6-byte sample per
// sampling period of register 763, 05 C9 then the raw voltage and current of register 764.
//
// Everything the host does is observable: the request log, code memory, CPU state, the FPGA images
// received, and how often firmware and FPGA image were loaded. Fault modes reproduce what real
// units and cables do wrong.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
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
inline constexpr std::uint8_t kCaptureEndpoint = 0x86;
inline constexpr std::uint8_t kRequestWriteRegister = 0xEA;
inline constexpr std::uint8_t kRequestReadRegister = 0xEB;
inline constexpr std::uint8_t kRequestCommand = 0xEC;
inline constexpr std::uint8_t kRequestBuffered = 0xED;
inline constexpr std::uint8_t kRequestReconnect = 0xF0;
inline constexpr std::uint16_t kRegisterCaptureMode = 761;
inline constexpr std::uint16_t kRegisterSamplingCode = 763;
inline constexpr std::uint8_t kCaptureModeVbus = 1;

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
  // Identity record byte 0 when set (else the length of the serial, at most 8).
  std::optional<std::uint8_t> serialLengthByte;
  // The bulk IN endpoint of interface 0 in the configuration descriptor.
  std::uint8_t captureEndpoint = kCaptureEndpoint;
  // Register 512 (link status; 0xFFFF: no link) and register 764 (raw VBUS voltage, current).
  std::uint16_t linkWord = 0x0001;
  std::uint16_t vbusVoltageRaw = 0;
  std::uint16_t vbusCurrentRaw = 511;
};

// One write of a register (request 0xEA) or command (0xEC) as the unit received it.
struct RegisterWrite {
  bool command = false;
  std::uint16_t number = 0;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const RegisterWrite&, const RegisterWrite&) = default;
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

  // The stream a capture releases: `piece` bytes per 0xED query (0: all at the first query).
  // With `endWithError` the unit ends the capture by itself, with the error bit, once the
  // whole stream has been released.
  void SetCaptureStream(std::vector<std::uint8_t> stream, std::size_t piece, bool endWithError);
  // Adds captured bytes at once while a capture runs; false (bytes dropped) otherwise.
  bool FeedCaptured(std::span<const std::uint8_t> bytes);
  // Answers of registers 512 and 764 from now on.
  void SetLinkWord(std::uint16_t word);
  void SetVbusRaw(std::uint16_t voltage, std::uint16_t current);
  // Whether the running capture is of VBUS only (capture mode 1 at its start).
  bool capturingVbus() const;
  // The sampling period of register 763 in microseconds; 0 for a code the unit does not know.
  std::uint32_t VbusPeriodMicroseconds() const;
  // Lets `elapsed` pass for a VBUS capture: records the samples whose periods ended, with the
  // levels of the moment (time left over counts towards the next call). Answers how many were
  // recorded; 0 when no VBUS capture runs.
  std::size_t SampleVbus(std::chrono::microseconds elapsed);
  // Waits until a read of bulk IN 0x86 hangs for want of uploaded bytes and at least
  // `deliveredAtLeast` bytes have gone out on 0x86 since the unit was made; false after timeoutMs.
  bool WaitForHangingRead(unsigned timeoutMs, std::uint64_t deliveredAtLeast = 0);
  bool capturing() const;
  // The register writes and commands received, in order.
  std::vector<RegisterWrite> RegisterWrites() const;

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
  usb::TransferResult Capture(const usb::SetupPacket& setup, std::span<std::uint8_t> data);
  void WriteRegister(std::uint16_t number, std::span<const std::uint8_t> bytes);
  void ReleaseStream();
  std::uint32_t PeriodOfCode() const;  // with the lock held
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
  // Capture side.
  std::map<std::uint16_t, std::vector<std::uint8_t>> registers_;
  std::uint16_t linkWord_;
  std::uint16_t vbusVoltage_;
  std::uint16_t vbusCurrent_;
  bool capturing_ = false;
  bool capturingVbus_ = false;
  std::uint64_t vbusElapsedUs_ = 0;  // time of the VBUS capture not yet turned into samples
  bool stopError_ = false;
  std::vector<std::uint8_t> stream_;
  std::size_t streamPiece_ = 0;
  std::size_t streamPos_ = 0;
  bool streamEndsWithError_ = false;
  std::deque<std::uint8_t> captured_;
  std::deque<std::uint8_t> uploaded_;
  int hangingReads_ = 0;
  std::uint64_t delivered_ = 0;
  std::condition_variable readHangs_;
};

}  // namespace pelmor::test
