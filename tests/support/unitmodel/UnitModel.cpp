/*
 * Plays the USB side of a capture unit on an emulated bus. Control transfers load and start
 * firmware, arm the FPGA, write registers and drive captures; bulk transfers take the FPGA image
 * or hand out captured bytes. Control and Bulk ask TakeFault for an injected outcome before
 * anything else, and log the request once its status is known. Captured bytes go from stream_,
 * FeedCaptured or SampleVbus into captured_, are moved to uploaded_ by the upload command, and
 * leave through bulk reads. One non-recursive mutex guards the changing state and is released
 * around bus calls and hangs.
 */
#include "tests/support/unitmodel/UnitModel.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace pelmor::test {

using usb::Status;
using usb::TransferResult;

// Plug and Reenumerate call shared_from_this(), which needs an object already owned by a
// shared_ptr, so a unit has to be made this way.
std::shared_ptr<UnitModel> UnitModel::Create(UnitModelOptions options) {
  return std::shared_ptr<UnitModel>(new UnitModel(std::move(options)));
}

// The later initialisers read the member options_, not the moved-from parameter, so options_ must
// stay declared before them. Link word and VBUS values are copied out because their setters change
// them later.
UnitModel::UnitModel(UnitModelOptions options)
    : options_(std::move(options)), code_(kCodeMemorySize, 0), linkWord_(options_.linkWord),
      vbusVoltage_(options_.vbusVoltageRaw), vbusCurrent_(options_.vbusCurrentRaw) {}

// Remembers bus and path for a later Unplug or Reenumerate. The bus is held as a plain pointer and
// must live as long as the unit is plugged in.
void UnitModel::Plug(usb::EmulatedBus& bus, const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    bus_ = &bus;
    path_ = path;
  }
  const auto session = bus.Attach(shared_from_this(), path);
  std::lock_guard lock(mutex_);
  session_ = session;
}

// Takes the session and zeroes it in one locked step, so a second or concurrent call finds 0 and
// does not detach again. The power loss follows in either case.
void UnitModel::Unplug() {
  usb::EmulatedBus* bus;
  std::uint64_t session;
  {
    std::lock_guard lock(mutex_);
    bus = bus_;
    session = session_;
    session_ = 0;
  }
  if (bus && session) bus->Detach(session);
  std::lock_guard lock(mutex_);
  PowerOff();
}

// Needs mutex_ held. Forgets what the unit loses without power; the scripted stream, faults, log,
// FPGA images, load counts and protocol errors stay, so a test can still inspect them after an
// unplug.
void UnitModel::PowerOff() {
  std::fill(code_.begin(), code_.end(), 0);
  cpuReset_ = false;
  codeWritten_ = false;
  firmwareRunning_ = false;
  fpgaArmed_ = false;
  fpgaConfigured_ = false;
  registers_.clear();
  capturing_ = false;
  capturingVbus_ = false;
  stopError_ = false;
  streamPos_ = 0;
  captured_.clear();
  uploaded_.clear();
}

// Comes back on the same path under a new session without PowerOff, so code memory, registers and
// the running firmware survive. An unplugged unit is left alone.
void UnitModel::Reenumerate() {
  usb::EmulatedBus* bus;
  std::uint64_t session;
  std::string path;
  {
    std::lock_guard lock(mutex_);
    bus = bus_;
    session = session_;
    path = path_;
  }
  if (!bus || !session) return;
  bus->Detach(session);
  const auto fresh = bus->Attach(shared_from_this(), path);
  std::lock_guard lock(mutex_);
  session_ = fresh;
}

bool UnitModel::plugged() const {
  std::lock_guard lock(mutex_);
  return session_ != 0;
}
std::uint64_t UnitModel::session() const {
  std::lock_guard lock(mutex_);
  return session_;
}

// Entries are tried in the order they were added, each with its own counters of seen and hit
// requests.
void UnitModel::AddFault(const Fault& fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back({fault, 0, 0});
}
void UnitModel::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}
// Puts the unit in the started state without a download: code memory and firmwareLoads_ stay as
// they are.
void UnitModel::SetFirmwareRunning(bool running) {
  std::lock_guard lock(mutex_);
  firmwareRunning_ = running;
  cpuReset_ = false;
}

// Like the other list getters, answers a copy made under the lock, so the caller can walk it while
// transfers go on.
std::vector<LoggedRequest> UnitModel::Log() const {
  std::lock_guard lock(mutex_);
  return log_;
}
void UnitModel::ClearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}
std::vector<std::uint8_t> UnitModel::CodeMemory() const {
  std::lock_guard lock(mutex_);
  return code_;
}
bool UnitModel::cpuHeldInReset() const {
  std::lock_guard lock(mutex_);
  return cpuReset_;
}
bool UnitModel::firmwareRunning() const {
  std::lock_guard lock(mutex_);
  return firmwareRunning_;
}
bool UnitModel::fpgaConfigured() const {
  std::lock_guard lock(mutex_);
  return fpgaConfigured_;
}
std::vector<std::vector<std::uint8_t>> UnitModel::FpgaImages() const {
  std::lock_guard lock(mutex_);
  return fpgaImages_;
}
int UnitModel::firmwareLoads() const {
  std::lock_guard lock(mutex_);
  return firmwareLoads_;
}
int UnitModel::fpgaLoads() const {
  std::lock_guard lock(mutex_);
  return fpgaLoads_;
}
std::vector<std::string> UnitModel::ProtocolErrors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

// Takes mutex_ itself, so the caller must not hold it.
void UnitModel::Record(LoggedRequest entry) {
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(entry));
}

// Finds the first entry that matches and is due. With skip 2 and count 1, the first two matching
// requests pass, the third is hit and later ones pass again; count 0 never runs out. The search
// ends at a hit, so entries further down do not count that request as seen. A value restricts
// control requests only.
std::optional<FaultKind> UnitModel::TakeFault(bool bulk, std::uint8_t requestOrEndpoint, std::uint16_t value) {
  std::lock_guard lock(mutex_);
  for (auto& f : faults_) {
    if (f.fault.bulk != bulk) continue;
    if (bulk ? f.fault.endpoint != requestOrEndpoint : f.fault.request != requestOrEndpoint) continue;
    if (!bulk && f.fault.value && *f.fault.value != value) continue;
    // Counts the request even when it is let through; a skipped or used-up entry leaves the
    // request to the entries after it.
    if (f.seen++ < f.fault.skip) continue;
    if (f.fault.count != 0 && f.hit >= f.fault.count) continue;
    ++f.hit;
    return f.fault.kind;
  }
  return std::nullopt;
}

// Must be called without mutex_: Unplug locks it, and a hang would keep every other request out.
// `partial` is the byte count reported along with a disconnect.
TransferResult UnitModel::ApplyFault(FaultKind kind, usb::TransferContext& ctx, std::size_t partial) {
  switch (kind) {
    case FaultKind::Stall: return {Status::Stall, 0};
    case FaultKind::Hang: return {ctx.Hang(), 0};
    case FaultKind::Disconnect: Unplug(); return {Status::NoDevice, partial};
  }
  return {Status::Error, 0};
}

// Only data sent to the unit is logged, copied before the request is handled; for requests that
// read, the entry keeps just the asked length.
TransferResult UnitModel::Control(const usb::SetupPacket& setup, std::span<std::uint8_t> data,
                                  usb::TransferContext& ctx) {
  LoggedRequest entry{false, setup.requestType, setup.request, setup.value, setup.index, setup.length, {}, Status::Ok};
  if (!setup.in()) entry.data.assign(data.begin(), data.end());
  TransferResult result;
  bool reenumerate = false;
  // Bits 5 and 6 of the request type select the handler: 0x80 masks to 0 (standard), 0xC0 masks to
  // 0x40 (vendor). Class and reserved types stall.
  if (auto fault = TakeFault(false, setup.request, setup.value)) {
    result = ApplyFault(*fault, ctx, 0);
  } else if ((setup.requestType & 0x60) == 0) {
    result = Standard(setup, data);
  } else if ((setup.requestType & 0x60) == 0x40) {
    result = Firmware(setup, data, &reenumerate);
  } else {
    result = {Status::Stall, 0};
  }
  entry.status = result.status;
  Record(std::move(entry));
  // Delayed until here because Firmware holds mutex_, which Reenumerate locks too. The starting
  // request is thus logged before any request of the new session.
  if (reenumerate) Reenumerate();
  return result;
}

// Reads nothing but options_, so it takes no lock. Besides the halt clearing it answers
// GET_DESCRIPTOR and stalls the rest.
TransferResult UnitModel::Standard(const usb::SetupPacket& setup, std::span<std::uint8_t> data) {
  if (setup.requestType == 0x02 && setup.request == 1 && setup.value == 0 && setup.length == 0) {
    // CLEAR_FEATURE(ENDPOINT_HALT) of one of the unit's endpoints.
    const bool known = setup.index == kFpgaEndpoint || setup.index == options_.captureEndpoint;
    return {known ? Status::Ok : Status::Stall, 0};
  }
  if (setup.requestType != 0x80 || setup.request != 6) return {Status::Stall, 0};
  // The value carries the descriptor type in its high byte and the index in its low one: 0x0303
  // asks for string 3.
  const std::uint8_t type = static_cast<std::uint8_t>(setup.value >> 8);
  const std::uint8_t index = static_cast<std::uint8_t>(setup.value);
  std::vector<std::uint8_t> desc;
  // Two-byte fields are low byte first: 0x00, 0x02 is USB version 2.00 here and a packet size of
  // 512 in the endpoints. The configuration's total length of 32 is 9 + 9 + 7 + 7 and must follow
  // any change to its parts.
  if (type == 1) {
    desc = {18, 1, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 64,
            static_cast<std::uint8_t>(options_.id.vendor), static_cast<std::uint8_t>(options_.id.vendor >> 8),
            static_cast<std::uint8_t>(options_.id.product), static_cast<std::uint8_t>(options_.id.product >> 8),
            0x01, 0x00, 1, 2, static_cast<std::uint8_t>(options_.serialFault == SerialFault::NoIndex ? 0 : 3), 1};
    // The first byte still announces 18.
    if (options_.shortDeviceDescriptor) desc.resize(8);
  } else if (type == 2 && index == 0) {
    // One interface, alternate setting 0, with the FPGA endpoint and the capture endpoint.
    desc = {9, 2, 32, 0, 1, 1, 0, 0x80, 250,                              // configuration
            9, 4, 0, 0, 2, 0xFF, 0, 0, 0,                                 // interface 0
            7, 5, kFpgaEndpoint, 2, 0x00, 0x02, 0,                        // bulk OUT
            7, 5, options_.captureEndpoint, 2, 0x00, 0x02, 0};           // bulk IN
  } else if (type == 3 && index == 0) {
    // String 0 lists the languages; the one entry is 0x0409, US English.
    desc = {4, 3, 0x09, 0x04};
  } else if (type == 3 && index == 3 && options_.serialFault != SerialFault::NoIndex) {
    // Each character becomes two bytes after a two-byte head, so a serial of 8 characters makes 18
    // bytes and the 19 characters of TooLong make 40.
    std::string text = options_.serial;
    if (options_.serialFault == SerialFault::TooLong) text.resize(19, 'X');
    desc.push_back(0);
    desc.push_back(3);
    for (char c : text) {
      desc.push_back(static_cast<std::uint8_t>(c));
      desc.push_back(0);
    }
    if (options_.serialFault == SerialFault::OddLength) desc.push_back('Z');
    // Filled in last, when the size is known. OddLength announces its true odd size (19 for 8
    // characters), whereas LengthMismatch claims two bytes more than there are (20 instead of 18).
    desc[0] = static_cast<std::uint8_t>(desc.size() + (options_.serialFault == SerialFault::LengthMismatch ? 2 : 0));
  } else if (type == 3 && (index == 1 || index == 2)) {
    desc = {6, 3, 'Q', 0, 'V', 0};
  } else {
    return {Status::Stall, 0};
  }
  // A shorter request gets the head of the descriptor. Nine bytes of the configuration are enough
  // for a host to learn the total length and ask again.
  const std::size_t n = std::min(desc.size(), data.size());
  std::memcpy(data.data(), desc.data(), n);
  return {Status::Ok, n};
}

// Holds mutex_ throughout, which is why a restart on the bus is only reported through
// `reenumerate`. Until firmware runs, only the firmware and FPGA requests can succeed.
TransferResult UnitModel::Firmware(const usb::SetupPacket& setup, std::span<std::uint8_t> data, bool* reenumerate) {
  std::lock_guard lock(mutex_);
  if (setup.request == kRequestFirmware) {
    if (setup.value == kCpuControlRegister && setup.length == 1 && !setup.in()) {
      // Bit 0 set holds the CPU in reset, clear releases it. Releasing a CPU that is not held
      // changes nothing.
      const bool hold = (data[0] & 1) != 0;
      if (hold) {
        cpuReset_ = true;
        firmwareRunning_ = false;
        fpgaArmed_ = false;
        fpgaConfigured_ = false;
        // Only code written during this reset counts: a release with nothing written leaves the
        // firmware stopped.
        codeWritten_ = false;
      } else if (cpuReset_) {
        cpuReset_ = false;
        if (codeWritten_) {
          bool good = true;
          // Compares just the start of the code memory, so bytes behind the expected image do not
          // matter; an empty expectation accepts any code. On a mismatch the release still answers
          // Ok, but the firmware does not run and no load is counted.
          if (!options_.expectedFirmware.empty()) {
            const auto& want = options_.expectedFirmware;
            good = want.size() <= code_.size() && std::equal(want.begin(), want.end(), code_.begin());
          }
          firmwareRunning_ = good;
          if (good) {
            ++firmwareLoads_;
            *reenumerate = options_.reenumerateOnStart;
          }
        }
      }
      return {Status::Ok, 1};
    }
    // The sum is made in size_t, so it cannot wrap at 16 bits. An access may end exactly at the
    // end of the memory.
    if (static_cast<std::size_t>(setup.value) + setup.length > code_.size()) {
      errors_.push_back("code access beyond the code memory at " + std::to_string(setup.value));
      return {Status::Stall, 0};
    }
    if (setup.in()) {
      std::memcpy(data.data(), code_.data() + setup.value, setup.length);
      return {Status::Ok, setup.length};
    }
    // Noted as a protocol error, yet the write is still carried out.
    if (!cpuReset_) errors_.push_back("code written while the CPU runs, at " + std::to_string(setup.value));
    std::memcpy(code_.data() + setup.value, data.data(), setup.length);
    codeWritten_ = true;
    return {Status::Ok, setup.length};
  }
  if (setup.request == kRequestFpga && !setup.in()) {
    // With fpgaNeedsFirmware off, the boot loader may arm the FPGA too, but not while the CPU is
    // held in reset. Arming drops the former configuration.
    if (!firmwareRunning_ && (options_.fpgaNeedsFirmware || cpuReset_)) return {Status::Stall, 0};
    fpgaArmed_ = true;
    fpgaConfigured_ = false;
    return {Status::Ok, 0};
  }
  if (!firmwareRunning_) return {Status::Stall, 0};  // the boot loader knows nothing else
  if (setup.request == kRequestIdentity && setup.in()) {
    // Byte 0 is the serial's length, bytes 1 to 8 the serial, byte 9 the variant, the rest zero. A
    // serial of 10 characters is cut to 8; serialLengthByte can announce a length that differs
    // from the text.
    std::uint8_t record[16] = {};
    const std::size_t n = std::min<std::size_t>(options_.serial.size(), 8);
    record[0] = options_.serialLengthByte ? *options_.serialLengthByte : static_cast<std::uint8_t>(n);
    std::memcpy(record + 1, options_.serial.data(), n);
    record[9] = options_.variant;
    const std::size_t out = std::min<std::size_t>(16, data.size());
    std::memcpy(data.data(), record, out);
    return {Status::Ok, out};
  }
  return Capture(setup, data);
}

// Needs mutex_ held. Register 0 also acts: bit 0 starts a capture, bit 1 stops it. The start is
// handled first, so 0x03 clears the buffers and ends up stopped.
void UnitModel::WriteRegister(std::uint16_t number, std::span<const std::uint8_t> bytes) {
  registers_[number].assign(bytes.begin(), bytes.end());
  if (number == 0 && !bytes.empty()) {
    if (bytes[0] & 0x01) {
      capturing_ = true;
      // The mode is read only at the start, so it must be written before; changing it later does
      // not affect the running capture. An unwritten mode register means a capture without VBUS
      // samples.
      const auto mode = registers_.find(kRegisterCaptureMode);
      capturingVbus_ = mode != registers_.end() && !mode->second.empty() && mode->second[0] == kCaptureModeVbus;
      vbusElapsedUs_ = 0;
      stopError_ = false;
      streamPos_ = 0;
      captured_.clear();
      uploaded_.clear();
    }
    // Bytes already captured stay, so they can still be uploaded after the stop.
    if (bytes[0] & 0x02) capturing_ = false;
  }
}

// Needs mutex_ held. Each buffered-count query releases one piece: a stream of 10 bytes with piece
// 4 arrives as 4, 4 and 2, and piece 0 releases it at once. With streamEndsWithError_, the query
// that releases the last bytes also stops the capture and raises the stop error. An empty stream
// returns early and never gets there.
void UnitModel::ReleaseStream() {
  if (!capturing_ || capturingVbus_ || streamPos_ >= stream_.size()) return;
  const std::size_t n = streamPiece_ == 0 ? stream_.size() - streamPos_
                                          : std::min(streamPiece_, stream_.size() - streamPos_);
  captured_.insert(captured_.end(), stream_.begin() + static_cast<std::ptrdiff_t>(streamPos_),
                   stream_.begin() + static_cast<std::ptrdiff_t>(streamPos_ + n));
  streamPos_ += n;
  if (streamPos_ == stream_.size() && streamEndsWithError_) {
    capturing_ = false;
    stopError_ = true;
  }
}

// The capture requests; called with the lock held.
TransferResult UnitModel::Capture(const usb::SetupPacket& setup, std::span<std::uint8_t> data) {
  auto put = [&](std::span<const std::uint8_t> bytes) -> TransferResult {
    const std::size_t n = std::min(bytes.size(), data.size());
    std::memcpy(data.data(), bytes.data(), n);
    return {Status::Ok, n};
  };
  switch (setup.request) {
    case kRequestWriteRegister:
      if (setup.in() || setup.length < 1 || setup.length > 4) return {Status::Stall, 0};
      WriteRegister(setup.value, data);
      return {Status::Ok, data.size()};
    case kRequestReadRegister: {
      if (!setup.in() || setup.length < 1 || setup.length > 4) return {Status::Stall, 0};
      std::uint8_t bytes[4] = {};
      // Registers 0, 512 and 764 answer the current state whatever was written to them. Others
      // give back their last write padded with zeros, or just zeros if never written. Reading 2
      // bytes of 764 gives the voltage alone.
      if (setup.value == 0) {
        bytes[0] = static_cast<std::uint8_t>((capturing_ ? 0x01 : 0) | (stopError_ ? 0x08 : 0));
      } else if (setup.value == 512) {
        bytes[0] = static_cast<std::uint8_t>(linkWord_);
        bytes[1] = static_cast<std::uint8_t>(linkWord_ >> 8);
      } else if (setup.value == 764) {
        bytes[0] = static_cast<std::uint8_t>(vbusVoltage_);
        bytes[1] = static_cast<std::uint8_t>(vbusVoltage_ >> 8);
        bytes[2] = static_cast<std::uint8_t>(vbusCurrent_);
        bytes[3] = static_cast<std::uint8_t>(vbusCurrent_ >> 8);
      } else if (auto it = registers_.find(setup.value); it != registers_.end()) {
        std::memcpy(bytes, it->second.data(), std::min<std::size_t>(4, it->second.size()));
      }
      return put(std::span<const std::uint8_t>(bytes, setup.length));
    }
    case kRequestCommand:
      if (setup.in()) return {Status::Stall, 0};
      // Upload: the count comes low byte first, so 00 02 00 00 asks for 512 bytes. They move from
      // captured_ to uploaded_, where bulk reads find them.
      if (setup.value == 8) {
        if (setup.length != 4) return {Status::Stall, 0};
        const std::size_t want = static_cast<std::size_t>(data[0]) | (static_cast<std::size_t>(data[1]) << 8) |
                                 (static_cast<std::size_t>(data[2]) << 16) | (static_cast<std::size_t>(data[3]) << 24);
        // Asking for more than was captured moves what there is and notes a protocol error, but
        // the request still answers Ok.
        const std::size_t n = std::min(want, captured_.size());
        if (n < want) errors_.push_back("upload of " + std::to_string(want) + " bytes with " + std::to_string(n) + " captured");
        uploaded_.insert(uploaded_.end(), captured_.begin(), captured_.begin() + static_cast<std::ptrdiff_t>(n));
        captured_.erase(captured_.begin(), captured_.begin() + static_cast<std::ptrdiff_t>(n));
      } else if ((setup.value == 4 || setup.value == 5) && setup.length != 1) {
        return {Status::Stall, 0};
      }
      return {Status::Ok, data.size()};
    case kRequestBuffered: {
      if (!setup.in() || setup.value != 8 || setup.length != 4) return {Status::Stall, 0};
      // Must come before the count, so that the answer includes the piece this query releases.
      ReleaseStream();
      const auto n = static_cast<std::uint32_t>(captured_.size());
      const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                     static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
      return put(bytes);
    }
    case kRequestReconnect:
      if (setup.in() || setup.length != 0 || setup.value > 1) return {Status::Stall, 0};
      return {Status::Ok, 0};
    default: return {Status::Stall, 0};
  }
}

// Rewinds the script but leaves bytes already captured in place. Each capture start rewinds it as
// well, so every capture serves the stream from its beginning.
void UnitModel::SetCaptureStream(std::vector<std::uint8_t> stream, std::size_t piece, bool endWithError) {
  std::lock_guard lock(mutex_);
  stream_ = std::move(stream);
  streamPiece_ = piece;
  streamPos_ = 0;
  streamEndsWithError_ = endWithError;
}

// Refuses bytes while no capture runs; a start would discard them anyway.
bool UnitModel::FeedCaptured(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  if (!capturing_) return false;
  captured_.insert(captured_.end(), bytes.begin(), bytes.end());
  return true;
}

void UnitModel::SetLinkWord(std::uint16_t word) {
  std::lock_guard lock(mutex_);
  linkWord_ = word;
}

void UnitModel::SetVbusRaw(std::uint16_t voltage, std::uint16_t current) {
  std::lock_guard lock(mutex_);
  vbusVoltage_ = voltage;
  vbusCurrent_ = current;
}

bool UnitModel::capturingVbus() const {
  std::lock_guard lock(mutex_);
  return capturing_ && capturingVbus_;
}

// Needs mutex_ held. Code 3 gives 1000000 and code 4 gives 100 microseconds; 0 means the register
// was never written or holds a code beyond the table.
std::uint32_t UnitModel::PeriodOfCode() const {
  // Register 763's codes: 100, 200, 500 ms, 1 s, 100, 200, 500 us, 1, 2, 5, 10, 20, 50 ms.
  static constexpr std::uint32_t kPeriods[] = {100000, 200000, 500000, 1000000, 100, 200, 500,
                                               1000,   2000,   5000,   10000,   20000, 50000};
  const auto it = registers_.find(kRegisterSamplingCode);
  if (it == registers_.end() || it->second.empty() || it->second[0] >= std::size(kPeriods)) return 0;
  return kPeriods[it->second[0]];
}

std::uint32_t UnitModel::VbusPeriodMicroseconds() const {
  std::lock_guard lock(mutex_);
  return PeriodOfCode();
}

// Simulates time passing: adds one 6-byte sample per full period and answers their number. All
// samples of one call carry the present voltage and current. Without a running VBUS capture or a
// valid period the time is not counted.
std::size_t UnitModel::SampleVbus(std::chrono::microseconds elapsed) {
  std::lock_guard lock(mutex_);
  const std::uint32_t period = PeriodOfCode();
  if (!capturing_ || !capturingVbus_ || period == 0 || elapsed.count() <= 0) return 0;
  vbusElapsedUs_ += static_cast<std::uint64_t>(elapsed.count());
  const std::size_t count = static_cast<std::size_t>(vbusElapsedUs_ / period);
  // The rest carries over to the next call: at a period of 100000, a step of 250000 gives 2
  // samples and keeps 50000, so another 50000 gives the third.
  vbusElapsedUs_ %= period;
  const std::uint8_t sample[6] = {0x05,
                                  0xC9,
                                  static_cast<std::uint8_t>(vbusVoltage_),
                                  static_cast<std::uint8_t>(vbusVoltage_ >> 8),
                                  static_cast<std::uint8_t>(vbusCurrent_),
                                  static_cast<std::uint8_t>(vbusCurrent_ >> 8)};
  for (std::size_t k = 0; k < count; ++k) captured_.insert(captured_.end(), sample, sample + sizeof sample);
  return count;
}

// Answers false on timeout. Only reads that found nothing uploaded count as hanging, not those
// hung by a fault. Captures do not reset delivered_, so deliveredAtLeast is a total over all of
// them.
bool UnitModel::WaitForHangingRead(unsigned timeoutMs, std::uint64_t deliveredAtLeast) {
  std::unique_lock lock(mutex_);
  return readHangs_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return hangingReads_ > 0 && delivered_ >= deliveredAtLeast; });
}

bool UnitModel::capturing() const {
  std::lock_guard lock(mutex_);
  return capturing_;
}

// Built from the log, so it includes writes and commands that stalled or were hit by a fault. The
// first field is true for a command.
std::vector<RegisterWrite> UnitModel::RegisterWrites() const {
  std::lock_guard lock(mutex_);
  std::vector<RegisterWrite> out;
  for (const auto& e : log_) {
    if (e.bulk || (e.request != kRequestWriteRegister && e.request != kRequestCommand)) continue;
    out.push_back({e.request == kRequestCommand, e.value, e.data});
  }
  return out;
}

// Logs the asked length but not the bytes. A disconnect fault reports half the length, 256 for a
// read of 512, without taking anything from uploaded_.
TransferResult UnitModel::Bulk(std::uint8_t endpoint, std::span<std::uint8_t> data, usb::TransferContext& ctx) {
  LoggedRequest entry{true, endpoint, 0, 0, 0, static_cast<std::uint32_t>(data.size()), {}, Status::Ok};
  TransferResult result;
  if (auto fault = TakeFault(true, endpoint, 0)) {
    result = ApplyFault(*fault, ctx, data.size() / 2);
  } else if (endpoint == options_.captureEndpoint) {
    std::unique_lock lock(mutex_);
    if (!firmwareRunning_) {
      result = {Status::Stall, 0};
    } else if (uploaded_.empty()) {
      // Counted and announced while locked, so WaitForHangingRead cannot miss it. The lock must
      // then go for the hang, or no control request could get through meanwhile.
      ++hangingReads_;
      readHangs_.notify_all();
      lock.unlock();
      // Ends with 0 bytes even if an upload came in the meantime; that data waits for the next
      // read.
      result = {ctx.Hang(), 0};
      lock.lock();
      --hangingReads_;
    } else {
      const std::size_t n = std::min(data.size(), uploaded_.size());
      std::copy(uploaded_.begin(), uploaded_.begin() + static_cast<std::ptrdiff_t>(n), data.begin());
      uploaded_.erase(uploaded_.begin(), uploaded_.begin() + static_cast<std::ptrdiff_t>(n));
      delivered_ += n;
      readHangs_.notify_all();
      result = {Status::Ok, n};
    }
  } else {
    std::lock_guard lock(mutex_);
    // One arming admits one transfer, which must hold the whole image; a second one stalls until
    // the FPGA request is sent again.
    if (endpoint != kFpgaEndpoint || !fpgaArmed_) {
      result = {Status::Stall, 0};
    } else {
      // A size that is not a multiple of 512 is noted as a protocol error, but the image is still
      // accepted.
      if (data.size() % 512 != 0) errors_.push_back("FPGA image of " + std::to_string(data.size()) + " bytes");
      fpgaImages_.emplace_back(data.begin(), data.end());
      ++fpgaLoads_;
      fpgaArmed_ = false;
      fpgaConfigured_ = true;
      result = {Status::Ok, data.size()};
    }
  }
  entry.status = result.status;
  // Logged on completion: a hanging read appears behind the control requests that finished while
  // it hung.
  Record(std::move(entry));
  return result;
}

}  // namespace pelmor::test
