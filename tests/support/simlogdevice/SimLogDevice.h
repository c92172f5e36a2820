// An in-process log-device unit for capture tests and benchmarks: serves a scripted raw record
// stream through the ILogDevice upload protocol (buffered count, upload request, one bulk read
// at a time) and fails where the script says: open, a read at byte N, a read that never
// completes, a self-stop with or without its error flag, a failing buffered-count query, a
// producer slower than the reader, short reads of random size.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <vector>

#include "application/winapp/capture/CaptureClock.h"
#include "application/winapp/foundation/RCObject.h"
#include "plugins/shared/sdk/LogDevice.h"

namespace simlogdevice {

inline constexpr std::uint64_t kNever = ~std::uint64_t{0};
// Status codes of reads that did not complete.
inline constexpr std::uint32_t kReadFailed = 31;
inline constexpr std::uint32_t kReadCancelled = 995;

struct SimScript {
  // The served stream: `total` bytes produced by `source` (offset, destination, count).
  std::uint64_t total = 0;
  std::function<void(std::uint64_t offset, std::uint8_t* out, std::size_t count)> source;

  bool openFails = false;
  bool startFails = false;
  int stopFailures = 0;                   // the first stops fail, the unit recording on
  std::uint64_t readFailsAt = kNever;     // the read that would pass this byte fails there
  std::uint64_t hangAt = kNever;          // reads stop short there; the next one never completes
  std::uint32_t hangHolds = 0;            // ... having received this many bytes first (an abort ends it with them)
  bool selfStop = false;                  // the unit stops by itself once everything was served
  bool selfStopError = false;             // ... with its stop-error flag
  std::uint64_t bufferedFailsAfter = kNever;  // GetBufferedBytes fails from this call on (0: first)
  // Slow producer: bytes recorded per millisecond of `clock` since the capture started (0: all at
  // once).
  std::uint64_t bytesPerMs = 0;
  ICaptureClock* clock = nullptr;
  // Reads complete with a random count between 1 and the asked one (never more than asked).
  bool shortReads = false;
  std::uint32_t seed = 1;
};

// A script serving a copy of bytes.
SimScript ScriptOfBytes(std::vector<std::uint8_t> bytes);

// What the unit was asked.
struct SimLog {
  int opens = 0, closes = 0, aborts = 0, bufferedQueries = 0;
  std::vector<std::int32_t> captureModes;
  std::vector<std::uint32_t> uploads;    // RequestUpload counts
  std::vector<std::uint32_t> readSizes;  // ReadPipeAsync lengths
  std::vector<const void*> readBuffers;  // ReadPipeAsync buffers
  std::uint64_t served = 0;              // bytes handed out
};

class SimLogDevice : public RCObjectRootEx<RCObjectMultiThreadModel>, public pelmor::sdk::ILogDevice {
 public:
  void SetScript(SimScript script);
  SimLog Log();
  // Bytes made available so far (the producer's position).
  std::uint64_t Produced();

  bool SetReconnectLine(bool level) override { return true; }
  bool ReadVbus(std::int32_t* millivolts, std::uint32_t* milliamperes) override;
  bool Open() override;
  bool Close() override;
  bool CheckConnection(std::int32_t* errorFlags) override { return true; }
  bool StartStopCapture(std::int32_t mode) override;
  bool IsCapturing() override;
  bool HasStopError() override;
  std::uint32_t ReadPipeAsync(void* buffer, std::uint32_t length, std::uint32_t* transferred,
                              pelmor::sdk::OVERLAPPED* overlapped) override;
  bool WaitReadComplete(pelmor::sdk::OVERLAPPED* overlapped, std::uint32_t timeoutMs, std::uint32_t* bytes) override;
  bool AbortRead() override;
  bool SetCaptureOptions(const pelmor::sdk::CaptureOptions*) override { return true; }
  bool SetFilterTable(const pelmor::sdk::CaptureFilterParams*) override { return true; }
  bool SetTriggerConditions(const pelmor::sdk::TriggerSettingRecord*) override { return true; }
  bool ClearTriggerConditions() override { return true; }
  bool GetBufferedBytes(std::uint32_t* count) override;
  bool RequestUpload(std::uint32_t count) override;

 protected:
  SimLogDevice() = default;
  ~SimLogDevice() = default;

 private:
  std::uint64_t ProducedLocked();
  void CancelLocked();

  std::mutex lock_;
  std::condition_variable changed_;
  SimScript script_;
  SimLog log_;
  std::mt19937 random_{1};
  bool open_ = false;
  bool capturing_ = false;
  int stopFailures_ = 0;
  std::uint32_t captureStart_ = 0;
  std::uint64_t uploaded_ = 0;
  std::uint64_t requested_ = 0;
  // The read under way: pending (hanging), or done with status and count.
  bool readPending_ = false;
  bool readDone_ = false;
  std::uint32_t readStatus_ = 0;
  std::uint32_t readBytes_ = 0;
  std::uint32_t heldBytes_ = 0;  // what the hanging read received before it hung
};

// A new unit with one reference running the script.
bool CreateSimLogDevice(SimScript script, SimLogDevice** out);

}  // namespace simlogdevice
