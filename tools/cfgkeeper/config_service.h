// The unit configuration service: loads firmware and FPGA image into every analyser unit that is
// plugged in and not yet configured, and keeps a table of the units it has seen.
//
// Threads: arrival and removal notices of the USB backend only queue a scan; every scan runs on
// the service's one worker thread, so scans never overlap. Every transfer has a time-out, and
// Stop aborts a transfer in progress, so the worker ends promptly even when a unit hangs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb/usb.h"
#include "tools/cfgkeeper/images.h"

namespace pelmor::cfgkeeper {

inline constexpr const char* kServiceName = "cfgkeeper";
inline constexpr const char* kDefaultDataDir = "/usr/share/cfgkeeper";
// The serial number the unit reports when it has none of its own.
inline constexpr const char* kPlaceholderSerial = "99999999";

struct ServiceOptions {
  usb::UsbId unitId = usb::kDefaultUnitId;
  std::filesystem::path dataDir = kDefaultDataDir;
  unsigned controlTimeoutMs = 1000;
  unsigned probeTimeoutMs = 500;  // the question whether firmware runs
  // Bulk time-out: this much plus one millisecond per kilobyte (at least 1 MB/s).
  unsigned bulkTimeoutBaseMs = 5000;
  unsigned releaseSettleMs = 10;  // pause after the CPU was released
};

// One unit the service has seen.
struct UnitEntry {
  static constexpr std::uint32_t kPresent = 1;         // found by the current scan
  static constexpr std::uint32_t kConfigured = 2;      // firmware and FPGA image loaded
  static constexpr std::uint32_t kFirmwareLoaded = 4;  // firmware loaded by us, FPGA image still due
  std::uint32_t flags = 0;
  // "serial:<serial number>", or "path:<bus path>" for a unit whose serial number is empty or the
  // placeholder; empty for a free entry.
  std::string key;
};

// Reads the unit's serial number from its string descriptor: the device descriptor must come
// whole (18 bytes), the string must come with the length its bLength names, 6 to 32 bytes. At
// most 15 characters, up to the first NUL; UTF-8.
bool ReadUnitSerial(usb::DeviceHandle& device, unsigned timeoutMs, std::string& serial);

class ConfigService {
 public:
  ConfigService(usb::Backend& backend, ServiceOptions options);
  ~ConfigService();
  ConfigService(const ConfigService&) = delete;
  ConfigService& operator=(const ConfigService&) = delete;

  // Watches for units, starts the worker and queues the first scan. False, with nothing started,
  // when the backend cannot report arrivals and removals.
  bool Start();
  // Stops watching, aborts the transfer in progress and tells the worker to end.
  void Stop();
  // Waits up to timeoutMs for the worker to end; false when it has not.
  bool WaitStopped(unsigned timeoutMs);

  void QueueScan(bool removal);
  // Waits until the queue is empty and no scan runs (tests).
  bool WaitIdle(unsigned timeoutMs);
  // One scan on the calling thread; not while the worker runs.
  void ScanUnits(bool removal);

  std::vector<UnitEntry> Units() const;  // in-use entries
  int scansRun() const;

 private:
  struct ScanImages;
  void Worker();
  std::size_t FindOrAddUnit(const std::string& key);
  void ConfigureUnit(usb::DeviceHandle& device, std::size_t entry, ScanImages& images);
  bool FirmwareRuns(usb::DeviceHandle& device);
  enum class Download { Skipped, Done, Failed };
  Download DownloadFirmware(usb::DeviceHandle& device, const std::vector<std::uint8_t>& image);
  void DownloadFpgaImage(usb::DeviceHandle& device, std::size_t entry, std::vector<std::uint8_t>& image);
  bool stopping();
  bool Pause(unsigned ms);  // false when the service stops meanwhile

  usb::Backend& backend_;
  const ServiceOptions options_;

  mutable std::mutex tableMutex_;
  std::vector<UnitEntry> table_;

  mutable std::mutex queueMutex_;
  std::condition_variable queueCv_;
  std::deque<bool> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  bool finished_ = false;
  int scans_ = 0;
  std::thread worker_;
};

}  // namespace pelmor::cfgkeeper
