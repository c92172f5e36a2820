// A capture device: one log device during one capture. CLogDevice owns a ring of large read
// pages, the worker thread and the start and stop protocol; PluginLogDevice implements the
// device operations over a log-device plug-in's unit and reads the unit's buffer in uploads
// of 4096-byte multiples with one bulk read in flight.
//
// Threads: Open, StartWorker, StopWorker and Close come from the thread that owns the capture
// run; while the worker runs it alone calls ReadNextPage, QueuePage and the callbacks. Flags
// shared between the two are atomic. Locks: the device lock guards only the taking back of
// pending pages (WaitPages) and is never held while a callback runs.
//
// Stopping never waits without bound: the worker waits for a read in slices and checks the stop
// flag; once the drain after a stop has passed its deadline the worker aborts the read in
// flight itself, and StopWorker aborts it too before joining when the worker is late.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "application/winapp/capture/CaptureClock.h"
#include "application/winapp/settings/TriggerSetting.h"
#include "platform/com/comptr.h"
#include "platform/win/sync.h"
#include "plugins/shared/sdk/LogDevice.h"

// The run's side of a capture worker, called on the worker thread (slot order as the run
// implements it).
class LogDeviceCallback {
 public:
  // Bytes accepted of the offered ones; fewer makes the device pass nothing more on.
  virtual std::uint32_t OnData(const void* data, std::uint32_t length) = 0;
  virtual void OnIdle() = 0;
  virtual void OnTrigger() = 0;
  // Last call of the worker.
  virtual void OnEnd() = 0;
  // Called by StopWorker (on its own thread) after every wait step the worker has not ended in.
  virtual void OnStopWait() = 0;
  // The unit's reads failed; once per run.
  virtual void OnDeviceEnded() = 0;
  // The unit stopped capturing by itself; once per run, with its stop-error flag.
  virtual void OnDeviceStopped(bool error) = 0;

 protected:
  ~LogDeviceCallback() = default;
};

// What a capture device needs to know of its log device (a copy of the device record).
inline constexpr std::int32_t kCaptureDeviceKindPlugin = 10;

struct LogDeviceInfo {
  std::int32_t kind = 11;
  std::string deviceTypeName;
  std::string devicePath;
  pelmor::sdk::LogDeviceCaps caps{};
  pelmor::sdk::CaptureOptions options{};
  pelmor::sdk::CaptureFilterParams filter{};
  ComPtr<ITriggerSetting> trigger;
};

// Finds the unit of a device type and path (the application installs the plug-in lookup).
using LogDeviceFinder = std::function<bool(const char* deviceType, const char* devicePath, pelmor::sdk::ILogDevice** out)>;
void SetLogDeviceFinder(LogDeviceFinder finder);

class CLogDevice {
 public:
  // Timing rules of the worker and of stopping.
  static constexpr std::uint32_t kIdleSleepMs = 250;
  static constexpr std::uint32_t kDrainMs = 1000;
  static constexpr std::uint32_t kDrainIdleSleepMs = 50;
  static constexpr std::uint32_t kStopWaitStepMs = 500;
  static constexpr std::uint32_t kStopSettleMs = 100;
  static constexpr std::uint32_t kReadWaitSliceMs = 100;  // one slice of waiting for a bulk read

  // A read page: a buffer of the page size.
  class CLD_Page {
   public:
    virtual ~CLD_Page() = default;
    // Fails while the page is queued for reading, else empties it.
    virtual bool Reset() = 0;
    virtual std::uint8_t* GetBuffer() = 0;
    virtual const std::uint8_t* GetData() = 0;
    virtual std::uint32_t GetLength() = 0;
    virtual std::uint32_t GetCapacity() = 0;
    virtual bool IsPending() = 0;
  };

  CLogDevice(const LogDeviceInfo& info, std::uint32_t pageCount, std::uint32_t pageSize, ICaptureClock* clock);
  virtual ~CLogDevice();
  CLogDevice(const CLogDevice&) = delete;
  CLogDevice& operator=(const CLogDevice&) = delete;

  virtual bool ReadVbus(std::int32_t* millivolts, std::uint32_t* milliamperes) = 0;
  bool IsOpen() const { return open_.load(); }
  virtual bool IsCapturing() = 0;
  virtual bool HasStopError() = 0;
  virtual bool CheckConnection(std::int32_t* errorFlags) { return true; }
  virtual bool QueuePage(CLD_Page* page) = 0;
  // Worker thread only (and WaitPages): the next filled page, or null.
  virtual CLD_Page* ReadNextPage() = 0;
  // Worker thread only: the unit has stopped recording and holds no byte more to upload, so a
  // drain has nothing left to wait for.
  virtual bool HoldsNoMore() { return false; }
  virtual bool HasTriggerStop() { return false; }
  virtual bool HasTriggerSettings() { return false; }
  virtual bool HasStartTrigger() { return false; }
  virtual bool ProgramTriggers() { return true; }

  // Opens the unit (error flags cleared, then set by the unit, −1 when it failed without a
  // reason) and, unless withoutPages, makes and queues the pages. False when already open.
  bool Open(std::int32_t* errorFlags, bool withoutPages = false);
  // Stops the worker, takes back the pending pages, closes the unit, frees the pages. True.
  bool Close();
  // Starts the capture (1 USB, 2 VBUS) and the worker behind a start gate that opens only once
  // the unit started. False on a closed device or when the unit did not start.
  bool StartWorker(std::int32_t mode, LogDeviceCallback* callback, std::int32_t* errorFlags);
  // Stops the unit, lets the worker drain and end (OnStopWait while it is waited for), aborts
  // the upload. False on a closed device.
  bool StopWorker();
  // Takes back every pending page (under the device lock).
  void WaitPages();

  bool IsWorkerRunning() const { return running_.load(); }
  // Bytes waiting in the unit as it last reported them.
  std::uint32_t GetBufferedBytes() const { return buffered_.load(); }
  const LogDeviceInfo& Info() const { return info_; }

 protected:
  virtual bool OpenPluginDevice(std::int32_t* errorFlags) = 0;
  virtual void ClosePluginDevice() = 0;
  virtual CLD_Page* CreatePage() { return nullptr; }
  virtual void DeletePage(CLD_Page* page) = 0;
  virtual bool StartCapture(std::int32_t mode) = 0;
  virtual bool StopCapture() = 0;
  virtual void OnPageData(const std::uint8_t* data, std::uint32_t length) {}
  virtual void AbortUpload() = 0;
  // More of the current upload is on its way (a short read does not make the worker idle).
  virtual bool UploadContinues() { return false; }

  void WorkerLoop();
  // Hands a page to the run as the worker loop does; true when it held data.
  bool DeliverPage(CLD_Page* page, bool* full);
  void FreePages();

  // Whether a worker waiting for a read should give up now (stop requested and drain over).
  bool ReadWaitExpired(std::uint32_t slicesSinceStop);

  LogDeviceInfo info_;
  ICaptureClock* clock_;
  const std::uint32_t pageCount_;
  const std::uint32_t pageSize_;
  std::vector<CLD_Page*> pages_;

  std::atomic<bool> open_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> refused_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> running_{false};
  std::atomic<std::uint32_t> buffered_{0};
  // Tick of the last page with data during the drain (or of the stop).
  std::atomic<std::uint32_t> drainFrom_{0};
  LogDeviceCallback* callback_ = nullptr;

  std::recursive_mutex deviceLock_;
  // Wakes the worker's sleeps when a stop is asked (auto-reset).
  pelmor::win::Event wake_;

 private:
  std::thread worker_;
  pelmor::win::Event startGate_{true, false};
  std::atomic<bool> startAbandoned_{false};
  pelmor::win::Event workerDone_{true, false};
};

class PluginLogDevice : public CLogDevice {
 public:
  static constexpr std::uint32_t kPageCount = 8;
  static constexpr std::uint32_t kPageSize = 0x400000;  // 4 MiB
  static constexpr std::uint32_t kUploadUnit = 4096;
  static constexpr std::uint32_t kShortUploadDelayMs = 200;

  // finder: where the unit is found (empty: the process-wide finder); clock null: the system's.
  PluginLogDevice(const LogDeviceInfo& info, LogDeviceFinder finder = {}, ICaptureClock* clock = nullptr,
                  std::uint32_t pageCount = kPageCount, std::uint32_t pageSize = kPageSize);
  ~PluginLogDevice() override;

  bool ReadVbus(std::int32_t* millivolts, std::uint32_t* milliamperes) override;
  bool IsCapturing() override;
  bool HoldsNoMore() override;
  bool HasStopError() override;
  bool CheckConnection(std::int32_t* errorFlags) override;
  bool QueuePage(CLD_Page* page) override;
  CLD_Page* ReadNextPage() override;
  bool HasTriggerSettings() override;
  bool HasStartTrigger() override;
  bool ProgramTriggers() override;

  // Bulk read length for a request of `count` bytes at the start of an upload: at most a page,
  // below that rounded up to a multiple of the read granularity (0 counts as 1; a granularity
  // that is not a power of two is still rounded up to, never down).
  static std::uint32_t FirstReadLength(std::uint32_t count, std::uint32_t pageSize, std::uint32_t granularity);
  // Bytes to request of `buffered` waiting bytes: 0 for none or for fewer than kUploadUnit when
  // the last read is younger than kShortUploadDelayMs, else a multiple of kUploadUnit when at
  // least that many wait.
  static std::uint32_t UploadSize(std::uint32_t buffered, std::uint32_t msSinceLastRead);

 protected:
  bool OpenPluginDevice(std::int32_t* errorFlags) override;
  void ClosePluginDevice() override;
  CLD_Page* CreatePage() override;
  void DeletePage(CLD_Page* page) override;
  bool StartCapture(std::int32_t mode) override;
  bool StopCapture() override;
  void AbortUpload() override;
  bool UploadContinues() override { return read_ < requested_; }

 private:
  class PluginLogDevicePage;
  bool StartRead(PluginLogDevicePage* page, std::uint32_t length);

  LogDeviceFinder finder_;
  ComPtr<pelmor::sdk::ILogDevice> unit_;
  std::vector<PluginLogDevicePage*> ring_;
  std::uint32_t writeIndex_ = 0;
  std::uint32_t readIndex_ = 0;
  std::uint32_t queued_ = 0;
  std::atomic<bool> capturing_{false};
  std::uint32_t requested_ = 0;
  std::uint32_t read_ = 0;
  bool readInFlight_ = false;
  pelmor::sdk::OVERLAPPED overlapped_{};
  std::uint32_t lastRead_ = 0;
};

// Kind 10 gives a PluginLogDevice with 8 pages of 4 MiB; any other kind none.
std::unique_ptr<CLogDevice> CreateLogDevice(const LogDeviceInfo& info, LogDeviceFinder finder = {},
                                            ICaptureClock* clock = nullptr);
