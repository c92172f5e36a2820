/*
 * Finds units with the configured USB ID and makes them work by loading firmware into their CPU
 * and an image into their FPGA. Hotplug callbacks and Start only queue scans; a single worker
 * thread runs them one after another and does the transfers. A table of flags, keyed by serial
 * number or port path, remembers a unit while it leaves and returns between the two loads. One
 * mutex guards the queue and the stop state, another the table for a whole scan; where both are
 * needed the table's is taken first. Stop comes before the worker is joined, in WaitStopped or the
 * destructor.
 */
#include "tools/cfgkeeper/config_service.h"

#include <chrono>

#include "platform/com/bstr.h"

namespace pelmor::cfgkeeper {

namespace {

constexpr std::uint8_t kRequestFirmware = 0xA0;
constexpr std::uint8_t kRequestIdentity = 0xA9;
constexpr std::uint16_t kIdentityValue = 0x1F00;
constexpr std::size_t kIdentitySize = 16;
constexpr std::uint8_t kRequestFpga = 0xB1;
constexpr std::uint8_t kFpgaEndpoint = 0x02;
constexpr std::uint16_t kCpuControlRegister = 0xE600;
constexpr std::size_t kPieceSize = 4096;

}  // namespace

// Reads the device descriptor, the language table and then the serial string. False means the unit
// could not be read properly; true with an empty serial is possible, when the first character is
// zero.
bool ReadUnitSerial(usb::DeviceHandle& device, unsigned timeoutMs, std::string& serial) {
  std::uint8_t dev[18];
  auto r = usb::GetDescriptor(device, 1, 0, 0, dev, timeoutMs);
  if (!r.ok() || r.transferred < sizeof dev) return false;

  std::uint8_t buf[256];
  std::uint16_t language = 0;
  r = usb::GetDescriptor(device, 3, 0, 0, buf, timeoutMs);
  // The first language ID follows the two header bytes, low byte first: 09 04 gives 0x0409. If
  // this read fails, language 0 is tried.
  if (r.ok() && r.transferred >= 4) language = static_cast<std::uint16_t>(buf[2] | (buf[3] << 8));

  r = usb::GetDescriptor(device, 3, dev[16], language, buf, timeoutMs);
  // Byte 0 holds the descriptor's own length and must match what arrived. The limits 6 and 32
  // admit 2 to 15 characters, since (32 - 2) / 2 = 15.
  if (!r.ok() || r.transferred != buf[0] || r.transferred < 6 || r.transferred > 32) return false;

  const std::size_t units = std::min<std::size_t>((r.transferred - 2) / 2, 15);
  std::u16string text;
  for (std::size_t i = 0; i < units; ++i) {
    const auto c = static_cast<char16_t>(buf[2 + 2 * i] | (buf[3 + 2 * i] << 8));
    if (c == 0) break;
    text += c;
  }
  serial = pelmor::Utf16ToUtf8(text);  // a lone surrogate becomes U+FFFD
  return true;
}

// The images of one scan: read at the first unit that needs them, dropped at the scan's end.
struct ConfigService::ScanImages {
  // Says that loading was tried, not that it worked, so missing files are not looked for again for
  // each unit of a scan.
  bool loaded = false;
  Image firmware;
  Image fpga;
};

ConfigService::ConfigService(usb::Backend& backend, ServiceOptions options)
    : backend_(backend), options_(std::move(options)) {}

ConfigService::~ConfigService() {
  Stop();
  // Destroying a thread that is still joinable ends the program. After a successful WaitStopped
  // there is nothing left to join.
  if (worker_.joinable()) worker_.join();
}

bool ConfigService::Start() {
  const bool watching = backend_.WatchHotplug(options_.unitId, [this](usb::HotplugEvent event, const usb::DeviceInfo&) {
    // Does no USB work in the backend's callback; a removal is queued as a scan that only updates
    // presence.
    QueueScan(event == usb::HotplugEvent::Left);
  });
  if (!watching) return false;
  worker_ = std::thread([this] { Worker(); });
  // Watching is already on, so a unit that arrives around now gives an event of its own, and this
  // scan picks up those plugged in before.
  QueueScan(false);
  return true;
}

void ConfigService::Stop() {
  // Called without the queue mutex, which a callback running at this moment needs in QueueScan.
  backend_.StopHotplug();
  {
    std::lock_guard lock(queueMutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  queueCv_.notify_all();
  // Follows the flag, so a worker whose transfer is cut short finds stopping_ set at its next
  // check.
  backend_.AbortTransfers();
}

// Also succeeds at once if the worker was never started. On a timeout the thread stays joinable,
// so the destructor would then wait for it without limit.
bool ConfigService::WaitStopped(unsigned timeoutMs) {
  std::unique_lock lock(queueMutex_);
  if (!queueCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return finished_ || !worker_.joinable(); }))
    return false;
  lock.unlock();
  if (worker_.joinable()) worker_.join();
  return true;
}

void ConfigService::QueueScan(bool removal) {
  {
    std::lock_guard lock(queueMutex_);
    if (stopping_) return;
    queue_.push_back(removal);
  }
  queueCv_.notify_all();
}

bool ConfigService::WaitIdle(unsigned timeoutMs) {
  std::unique_lock lock(queueMutex_);
  return queueCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return queue_.empty() && !busy_; });
}

int ConfigService::scansRun() const {
  std::lock_guard lock(queueMutex_);
  return scans_;
}

void ConfigService::Worker() {
  std::unique_lock lock(queueMutex_);
  for (;;) {
    queueCv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // A stop wins over scans still in the queue; they are dropped.
    if (stopping_) break;
    const bool removal = queue_.front();
    queue_.pop_front();
    // Set under the same lock as the pop, so WaitIdle cannot see an empty queue and an idle worker
    // while a scan is about to begin.
    busy_ = true;
    lock.unlock();
    ScanUnits(removal);
    lock.lock();
    busy_ = false;
    ++scans_;
    queueCv_.notify_all();
  }
  finished_ = true;
  queueCv_.notify_all();
}

bool ConfigService::stopping() {
  std::lock_guard lock(queueMutex_);
  return stopping_;
}

// A sleep that a stop can cut short: true if the whole time passed, false if the service is
// stopping.
bool ConfigService::Pause(unsigned ms) {
  std::unique_lock lock(queueMutex_);
  return !queueCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

// Waits for a running scan to end, because the scan holds the table mutex throughout. Slots with
// an empty key are free and left out.
std::vector<UnitEntry> ConfigService::Units() const {
  std::lock_guard lock(tableMutex_);
  std::vector<UnitEntry> out;
  for (const auto& e : table_)
    if (!e.key.empty()) out.push_back(e);
  return out;
}

// The caller holds the table mutex. An index is returned because push_back may move the entries.
std::size_t ConfigService::FindOrAddUnit(const std::string& key) {
  for (std::size_t i = 0; i < table_.size(); ++i)
    if (table_[i].key == key) return i;
  for (std::size_t i = 0; i < table_.size(); ++i)
    if (table_[i].key.empty()) {
      table_[i] = UnitEntry{0, key};
      return i;
    }
  table_.push_back(UnitEntry{0, key});
  return table_.size() - 1;
}

void ConfigService::ScanUnits(bool removal) {
  std::lock_guard lock(tableMutex_);
  std::vector<usb::DeviceInfo> units;
  for (auto& d : backend_.ListDevices())
    if (d.id == options_.unitId) units.push_back(d);

  // Presence is worked out afresh in each scan; a unit that cannot be opened or read counts as
  // absent.
  for (auto& e : table_) e.flags &= ~UnitEntry::kPresent;

  ScanImages images;
  for (const auto& info : units) {
    if (stopping()) break;
    auto device = backend_.Open(info, nullptr);
    if (!device) continue;
    std::string serial;
    if (!ReadUnitSerial(*device, options_.controlTimeoutMs, serial)) continue;
    // Units without a serial number of their own are told apart by where they are plugged in.
    const std::string key =
        serial.empty() || serial == kPlaceholderSerial ? "path:" + info.path : "serial:" + serial;
    const std::size_t entry = FindOrAddUnit(key);
    table_[entry].flags |= UnitEntry::kPresent;
    if (removal || (table_[entry].flags & UnitEntry::kConfigured)) continue;
    ConfigureUnit(*device, entry, images);
  }

  // A configured unit that has left is forgotten (configured again when it comes back); so is
  // an absent unit that carries no state.
  for (auto& e : table_) {
    const auto f = e.flags;
    // An absent unit with only kFirmwareLoaded is kept: it is expected back with its new firmware
    // and still needs its FPGA image. Clearing an entry empties its key, which frees the slot for
    // FindOrAddUnit without shifting indices.
    if (!(f & UnitEntry::kPresent) && ((f & UnitEntry::kConfigured) || f == 0)) e = UnitEntry{};
  }
}

// Only a full 16-byte answer counts; an error or a short reply is taken as firmware not running.
bool ConfigService::FirmwareRuns(usb::DeviceHandle& device) {
  std::uint8_t identity[kIdentitySize];
  auto r = device.Control(usb::kVendorIn, kRequestIdentity, kIdentityValue, 0, identity, options_.probeTimeoutMs);
  return r.ok() && r.transferred == kIdentitySize;
}

void ConfigService::ConfigureUnit(usb::DeviceHandle& device, std::size_t entry, ScanImages& images) {
  if (!images.loaded) {
    images.loaded = true;
    images.firmware = LoadFirmwareImage(options_.dataDir);
    images.fpga = LoadFpgaImage(options_.dataDir);
  }
  // Without an FPGA image no unit can be made to work: leave every unit as it is.
  if (!images.fpga.ok() || images.fpga.bytes.empty()) return;

  // A unit whose firmware already runs is in use, or was configured before this service started,
  // or has re-enumerated after we started its firmware; only in the last case is anything due.
  if (FirmwareRuns(device)) {
    // The flag was set by an earlier pass, so the FPGA image is what remains. If that download
    // fails the flag stays, and a later scan tries again from here.
    if (table_[entry].flags & UnitEntry::kFirmwareLoaded)
      DownloadFpgaImage(device, entry, images.fpga.bytes);
    else
      table_[entry].flags |= UnitEntry::kConfigured;
    return;
  }
  // The unit does not answer, so a flag from an earlier load no longer holds and both steps start
  // over.
  table_[entry].flags &= ~UnitEntry::kFirmwareLoaded;

  switch (DownloadFirmware(device, images.firmware.bytes)) {
    case Download::Failed: return;  // an FPGA image would land on a unit in an unknown state
    case Download::Done: table_[entry].flags |= UnitEntry::kFirmwareLoaded; break;
    case Download::Skipped: break;
  }
  // Tried at once on the same handle. Should the unit have dropped off to re-enumerate, this fails
  // and kFirmwareLoaded lets the scan after its return finish the job.
  DownloadFpgaImage(device, entry, images.fpga.bytes);
}

ConfigService::Download ConfigService::DownloadFirmware(usb::DeviceHandle& device,
                                                        const std::vector<std::uint8_t>& image) {
  if (image.empty()) return Download::Skipped;
  auto writeCpu = [&](std::uint8_t value) {
    std::uint8_t byte = value;
    auto r = device.Control(usb::kVendorOut, kRequestFirmware, kCpuControlRegister, 0, {&byte, 1},
                            options_.controlTimeoutMs);
    return r.ok() && r.transferred == 1;
  };
  if (!writeCpu(0x01)) return Download::Failed;  // hold the CPU in reset
  std::vector<std::uint8_t> piece;
  // An image of 10000 bytes goes out as 4096, 4096 and 1808 bytes at offsets 0, 4096 and 8192,
  // each offset sent as the request's value. A stop is noticed between pieces.
  for (std::size_t offset = 0; offset < image.size(); offset += kPieceSize) {
    if (stopping()) return Download::Failed;
    const std::size_t n = std::min(kPieceSize, image.size() - offset);
    piece.assign(image.begin() + static_cast<std::ptrdiff_t>(offset),
                 image.begin() + static_cast<std::ptrdiff_t>(offset + n));
    auto r = device.Control(usb::kVendorOut, kRequestFirmware, static_cast<std::uint16_t>(offset), 0, piece,
                            options_.controlTimeoutMs);
    if (!r.ok() || r.transferred != n) return Download::Failed;
  }
  if (!writeCpu(0x00)) return Download::Failed;  // release: the new firmware runs
  if (!Pause(options_.releaseSettleMs)) return Download::Failed;
  return Download::Done;
}

void ConfigService::DownloadFpgaImage(usb::DeviceHandle& device, std::size_t entry, std::vector<std::uint8_t>& image) {
  if (image.empty() || stopping()) return;
  // Cleared before the first transfer, so a failure at a later step leaves the unit marked as not
  // configured.
  table_[entry].flags &= ~UnitEntry::kConfigured;
  auto r = device.Control(usb::kVendorOut, kRequestFpga, 0, 0, {}, options_.controlTimeoutMs);
  if (!r.ok()) return;
  // Adds one millisecond per 1000 bytes to the base: an image of 2500000 bytes gets 2500 ms more.
  const unsigned timeout = options_.bulkTimeoutBaseMs + static_cast<unsigned>(image.size() / 1000);
  r = device.Bulk(kFpgaEndpoint, image, timeout);
  if (r.ok() && r.transferred == image.size()) {
    table_[entry].flags |= UnitEntry::kConfigured;
    table_[entry].flags &= ~UnitEntry::kFirmwareLoaded;
  }
}

}  // namespace pelmor::cfgkeeper
