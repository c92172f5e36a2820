// The software analyser unit on a socket folder: the unit model, its firmware already running,
// plugged into an emulated bus that the folder publishes, capturing a stream at a chosen rate,
// or VBUS samples at the sampling period the program chose.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb/socket_bus.h"
#include "tests/support/unitmodel/UnitModel.h"

namespace pelmor::unitsim {

struct SimulatorOptions {
  std::filesystem::path folder;         // the socket folder (made when missing)
  std::string path = "1-1";             // the unit's position on the emulated bus
  std::string serial = "12345678";
  std::uint8_t variant = 1;
  std::vector<std::uint8_t> stream;     // raw records the unit captures
  std::uint64_t bytesPerSecond = 1 << 20;
  bool loop = false;                    // start the stream again at its end
  // VBUS levels as register 764 holds them: 640 is 5.004 V, 563 about 100 mA drawn.
  std::uint16_t vbusVoltageRaw = 640;
  std::uint16_t vbusCurrentRaw = 563;
};

// The raw records of a ".dt" capture; empty with *error set when the file is refused.
std::vector<std::uint8_t> RawRecordsOfDtFile(const std::string& path, std::string* error);
// A generated stream of bus traffic with `transactions` transactions.
std::vector<std::uint8_t> GeneratedStream(std::size_t transactions, std::uint64_t seed);
// A generated stream of high-speed IN/NAK polling (a saturated bus of the shortest packets) with
// `transactions` transactions of two packets each.
std::vector<std::uint8_t> PollingStream(std::size_t transactions);

// A number given on the command line: decimal digits only, from `min` to `max`. False for
// anything else (a sign, a unit, trailing text, a value out of range).
bool ParseOptionNumber(const std::string& text, std::uint64_t min, std::uint64_t max, std::uint64_t* out);

// Checks the folder as the program's socket bus will (owned by this user, not writable by group
// or others), making it with mode 0700 when it does not exist. False with *error otherwise.
bool PrepareFolder(const std::filesystem::path& folder, std::string* error);

// The register writes and commands a unit received, in order, one a line: "register N: bytes"
// or "command N: bytes", the bytes in two hex digits each; then the line "end of writes".
std::string RegisterWritesText(const std::vector<test::RegisterWrite>& writes);

class Simulator {
 public:
  explicit Simulator(SimulatorOptions options);
  ~Simulator();
  // Publishes the bus and plugs the unit in; false with *error when the folder is refused.
  bool Start(std::string* error);
  void Unplug();
  void Replug();
  bool plugged() const { return model_->plugged(); }
  // What the unit captured since its capture started: bytes, packets, and the last packet's
  // wire bytes (the stream is fed in whole records, so these are what the program must show).
  std::uint64_t bytesFed() const { return fed_; }
  std::uint64_t packetsFed() const { return packetsFed_; }
  std::vector<std::uint8_t> lastPacketFed() const;
  test::UnitModel& model() { return *model_; }

 private:
  void Feed();

  SimulatorOptions options_;
  usb::EmulatedBus bus_;
  std::shared_ptr<test::UnitModel> model_;
  std::unique_ptr<usb::SocketBusHost> host_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread feeder_;
  std::atomic<std::uint64_t> fed_{0};
  std::atomic<std::uint64_t> packetsFed_{0};
  mutable std::mutex lastLock_;
  std::vector<std::uint8_t> lastPacket_;
};

}  // namespace pelmor::unitsim
