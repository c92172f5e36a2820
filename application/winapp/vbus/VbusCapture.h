// The capture side of a VBUS log: the controller through which a capture run drives the log
// (connect, disconnect, the device entry, queue updates), and the copying of captured sample
// bytes from the run's queue into the store, bounded by the byte limit. The controller may be
// called from any thread; all work on the log is done on the log's own (UI) thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "application/winapp/capture/LogController.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "platform/com/comptr.h"

class VbusStore;
struct SamplingInterval;
class VbusDocController;

// Message numbers of the capture.
inline constexpr unsigned kIdsVbusLimitReached = 266;
inline constexpr unsigned kIdsVbusStoreFailed = 260;
inline constexpr unsigned kIdsVbusFileTooLarge = 62378;

// What a new capture may do with a log that is offered to it.
enum class VbusCaptureAddition {
  kAdd,     // the samples are added (the log is empty, or saved and at the same period)
  kAsk,     // the log holds samples not saved at the same period: the user decides
  kNewLog,  // the log holds samples at another period: one log has one period, a new log takes it
};
VbusCaptureAddition VbusAdditionFor(std::uint64_t sampleCount, bool modified, const SamplingInterval& logInterval,
                                    double capturePeriodSeconds);

struct VbusCaptureHooks {
  // True on the log's own thread.
  std::function<bool()> onOwnThread;
  // Runs the call later on the log's thread.
  std::function<void(std::function<void()> call, unsigned delayMs)> schedule;
  // Stops the running capture (the application's log controller).
  std::function<void()> stopCapture;
  // Shows string `id` formatted with `number` (for 260 followed by the system's text of the
  // error number); warning or error icon.
  std::function<void(unsigned id, std::uint32_t number, bool warning)> message;
  // Update hint to the views: 1 follow the newest sample, 2 refresh.
  std::function<void(int hint)> updateViews;
  // Marks the log changed (true) or unchanged (false).
  std::function<void(bool modified)> setModified;
  // The VBUS sampling period (seconds) and the capture's time limit (seconds, 0: none) in force.
  std::function<void(double* periodSeconds, std::uint64_t* limitSeconds)> captureSettings;
  // The current UTC time as a FILETIME.
  std::function<std::uint64_t()> now;
};

class VbusCapture {
 public:
  VbusCapture(VbusStore* store, VbusCaptureHooks hooks);
  ~VbusCapture();
  VbusCapture(const VbusCapture&) = delete;
  VbusCapture& operator=(const VbusCapture&) = delete;

  // The controller's two faces, each with a reference for the caller.
  bool GetController(IDocControllerFromLC** controller);
  bool GetQueueNotify(UsbDB::INotifyQueueUpdate** notify);

  bool Connect(std::int32_t mode, bool clear, IPacketStreamQueue* queue, IDocumentReady* ready);
  bool Disconnect(bool clearModified);
  // The capture's period, time limit and start. A log that already holds samples keeps its
  // period and start time, the new samples follow the old ones, and the time limit counts only
  // the samples of this capture.
  bool SetCaptureEntry();
  bool OnQueueUpdated();
  bool Capturing() const { return connectMode_ == 1; }

 private:
  friend class VbusDocController;
  bool OnConnect(std::int32_t mode, bool clear, IPacketStreamQueue* queue, IDocumentReady* ready);
  bool DrainQueue();
  std::uint32_t CopyQueuedBytes();

  VbusStore* store_;
  VbusCaptureHooks hooks_;
  ComPtr<VbusDocController> controller_;
  int connectMode_ = 0;
  bool stopped_ = false;
  ComPtr<IPacketStreamQueue> queue_;
};
