#include "application/winapp/capture/LogDevice.h"

#include <algorithm>
#include <new>

namespace {

std::mutex& GlobalsLock() {
  static std::mutex lock;
  return lock;
}

LogDeviceFinder& GlobalFinder() {
  static LogDeviceFinder finder;
  return finder;
}

}  // namespace

void SetLogDeviceFinder(LogDeviceFinder finder) {
  std::lock_guard lock(GlobalsLock());
  GlobalFinder() = std::move(finder);
}

// ---- CLogDevice ----

CLogDevice::CLogDevice(const LogDeviceInfo& info, std::uint32_t pageCount, std::uint32_t pageSize, ICaptureClock* clock)
    : info_(info),
      clock_(clock ? clock : &SystemCaptureClock()),
      pageCount_(std::min<std::uint32_t>(pageCount, 1024)),
      pageSize_(pageSize) {}

CLogDevice::~CLogDevice() {
  // The most-derived destructor closes the device; a worker still running here cannot be
  // stopped safely any more, so it is at least not left to terminate the process.
  if (worker_.joinable()) {
    stop_.store(true);
    startAbandoned_.store(true);
    startGate_.Set();
    wake_.Set();
    worker_.join();
  }
}

bool CLogDevice::Open(std::int32_t* errorFlags, bool withoutPages) {
  if (open_.load()) return false;
  std::int32_t localFlags = 0;
  std::int32_t* flags = errorFlags ? errorFlags : &localFlags;
  *flags = 0;
  buffered_.store(0);
  bool ok = OpenPluginDevice(flags);
  if (!ok) {
    if (*flags == 0) *flags = -1;
  } else if (!withoutPages) {
    for (std::uint32_t i = 0; ok && i < pageCount_; ++i) {
      CLD_Page* page = CreatePage();
      if (!page) {
        ok = false;
        break;
      }
      pages_.push_back(page);
    }
    for (std::size_t i = 0; ok && i < pages_.size(); ++i) ok = QueuePage(pages_[i]);
  }
  if (!ok) {
    WaitPages();
    ClosePluginDevice();
    FreePages();
  }
  return ok;
}

bool CLogDevice::Close() {
  if (worker_.joinable() || running_.load()) StopWorker();
  WaitPages();
  ClosePluginDevice();
  FreePages();
  return true;
}

void CLogDevice::FreePages() {
  for (CLD_Page* page : pages_) DeletePage(page);
  pages_.clear();
}

void CLogDevice::WaitPages() {
  std::lock_guard lock(deviceLock_);
  int pending = 0;
  for (CLD_Page* page : pages_)
    if (page->IsPending()) ++pending;
  for (int i = 0; i < pending; ++i) ReadNextPage();
}

bool CLogDevice::StartWorker(std::int32_t mode, LogDeviceCallback* callback, std::int32_t* errorFlags) {
  if (!open_.load() || !callback || worker_.joinable()) return false;
  callback_ = callback;
  refused_.store(false);
  stop_.store(false);
  startAbandoned_.store(false);
  startGate_.Reset();
  workerDone_.Reset();
  try {
    worker_ = std::thread([this] { WorkerLoop(); });
  } catch (const std::exception&) {
    callback_ = nullptr;
    return false;
  }
  if (!StartCapture(mode)) {
    stop_.store(true);
    startAbandoned_.store(true);
    startGate_.Set();
    worker_.join();
    AbortUpload();
    callback_ = nullptr;
    return false;
  }
  running_.store(true);
  startGate_.Set();
  return true;
}

bool CLogDevice::StopWorker() {
  if (!open_.load()) return false;
  // The stop flag goes up before the unit is stopped: a worker that saw the unit stopped while
  // the flag was still down would report a stop the unit never made by itself.
  const bool worker = worker_.joinable();
  if (worker) {
    drainFrom_.store(clock_->NowMs());
    stop_.store(true);
    wake_.Set();
  }
  // A stop the unit did not take leaves it recording; one it could not be asked for because it
  // is gone (or stopped by itself already) leaves nothing recording.
  auto unitStopped = [this] { return StopCapture() || !IsCapturing(); };
  bool stopped = unitStopped();
  if (worker) {
    std::uint32_t waited = 0;
    while (!workerDone_.Wait(kStopWaitStepMs)) {
      if (callback_) callback_->OnStopWait();
      waited += kStopWaitStepMs;
      // The worker gives up a read itself once the drain is over; should it still wait for
      // one, the read is aborted here before the join.
      if (waited > kDrainMs) AbortUpload();
    }
    worker_.join();
    // Asked once more now that the reads are over (a transfer that failed on a busy host).
    if (!stopped) stopped = unitStopped();
    clock_->Sleep(kStopSettleMs, nullptr);
    AbortUpload();
    ended_.store(false);
  }
  // The unit still records: the stop is not reported as done, the run goes on being one, and a
  // later stop asks the unit again. What the worker received is delivered already.
  if (!stopped) return false;
  callback_ = nullptr;
  running_.store(false);
  return true;
}

bool CLogDevice::DeliverPage(CLD_Page* page, bool* full) {
  const std::uint32_t length = page->GetLength();
  // A full page, or a short one of an upload that goes on, keeps the worker from sleeping.
  *full = length > 0 && (length >= page->GetCapacity() || UploadContinues());
  if (length > 0 && !refused_.load()) {
    OnPageData(page->GetData(), length);
    if (callback_->OnData(page->GetData(), length) < length) refused_.store(true);
  }
  return length > 0;
}

bool CLogDevice::ReadWaitExpired(std::uint32_t slicesSinceStop) {
  if (!stop_.load()) return false;
  return TicksSince(clock_->NowMs(), drainFrom_.load()) >= kDrainMs ||
         static_cast<std::uint64_t>(slicesSinceStop) * kReadWaitSliceMs >= kDrainMs;
}

void CLogDevice::WorkerLoop() {
  startGate_.Wait();
  if (startAbandoned_.load()) {
    workerDone_.Set();
    return;
  }
  bool triggerReported = false, stopReported = false, endReported = false;
  ended_.store(false);
  bool idle = false, previousIdle = false;

  auto takePage = [&](bool* gotData, bool* full) {
    *gotData = false;
    *full = false;
    CLD_Page* page = ReadNextPage();
    if (page) {
      *gotData = DeliverPage(page, full);
      page->Reset();
      QueuePage(page);
    } else if (ended_.load() && !endReported) {
      callback_->OnDeviceEnded();
      endReported = true;
    }
  };

  while (!stop_.load()) {
    if (idle) {
      if (!triggerReported && HasTriggerStop()) {
        callback_->OnTrigger();
        triggerReported = true;
      }
      if (previousIdle) {
        callback_->OnIdle();
        // A unit stopped by StopWorker is not a self-stop (the flag is up before that stop).
        if (!stopReported && !IsCapturing() && !stop_.load()) {
          callback_->OnDeviceStopped(HasStopError());
          stopReported = true;
        }
      }
      clock_->Sleep(kIdleSleepMs, &wake_);
      if (stop_.load()) break;
    }
    previousIdle = idle;
    idle = true;
    bool gotData = false, full = false;
    takePage(&gotData, &full);
    if (full) idle = false;
  }

  // Drain: deliver what keeps coming until kDrainMs pass without data, counted from the stop
  // request (StopWorker set the tick before the flag) or from the last page with data, or until
  // the unit says it stopped and holds nothing more. A pass that finds nothing hands on what
  // came so far: the end of the capture is indexed while the drain still waits.
  bool idlePass = false;
  while (TicksSince(clock_->NowMs(), drainFrom_.load()) < kDrainMs) {
    if (idlePass) clock_->Sleep(kDrainIdleSleepMs, nullptr);
    idlePass = true;
    bool gotData = false, full = false;
    takePage(&gotData, &full);
    if (gotData) {
      drainFrom_.store(clock_->NowMs());
    } else {
      callback_->OnIdle();
      if (HoldsNoMore()) break;
    }
    if (full) idlePass = false;
  }
  callback_->OnEnd();
  workerDone_.Set();
}

// ---- PluginLogDevice ----

class PluginLogDevice::PluginLogDevicePage : public CLogDevice::CLD_Page {
 public:
  explicit PluginLogDevicePage(std::uint32_t capacity)
      : buffer_(new (std::nothrow) std::uint8_t[capacity]), capacity_(buffer_ ? capacity : 0) {}

  bool Reset() override {
    if (pending_) return false;
    length_ = 0;
    return true;
  }
  std::uint8_t* GetBuffer() override { return buffer_.get(); }
  const std::uint8_t* GetData() override { return buffer_.get(); }
  std::uint32_t GetLength() override { return length_; }
  std::uint32_t GetCapacity() override { return capacity_; }
  bool IsPending() override { return pending_; }

  void SetLength(std::uint32_t length) { length_ = std::min(length, capacity_); }
  void SetPending(bool pending) { pending_ = pending; }

 private:
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint32_t capacity_;
  std::uint32_t length_ = 0;
  bool pending_ = false;
};

PluginLogDevice::PluginLogDevice(const LogDeviceInfo& info, LogDeviceFinder finder, ICaptureClock* clock,
                                 std::uint32_t pageCount, std::uint32_t pageSize)
    : CLogDevice(info, pageCount, pageSize, clock), finder_(std::move(finder)), ring_(pageCount_, nullptr) {}

PluginLogDevice::~PluginLogDevice() { Close(); }

std::uint32_t PluginLogDevice::FirstReadLength(std::uint32_t count, std::uint32_t pageSize, std::uint32_t granularity) {
  if (count >= pageSize) return pageSize;
  const std::uint64_t g = granularity == 0 ? 1 : granularity;
  const std::uint64_t rounded = (static_cast<std::uint64_t>(count) + g - 1) / g * g;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(rounded, pageSize));
}

std::uint32_t PluginLogDevice::UploadSize(std::uint32_t buffered, std::uint32_t msSinceLastRead) {
  if (buffered == 0) return 0;
  if (buffered < kUploadUnit) return msSinceLastRead < kShortUploadDelayMs ? 0 : buffered;
  return buffered / kUploadUnit * kUploadUnit;
}

bool PluginLogDevice::OpenPluginDevice(std::int32_t* errorFlags) {
  writeIndex_ = readIndex_ = queued_ = 0;
  std::fill(ring_.begin(), ring_.end(), nullptr);
  capturing_.store(false);
  requested_ = read_ = 0;
  readInFlight_ = false;
  overlapped_ = {};
  wake_.Reset();
  lastRead_ = clock_->NowMs();
  LogDeviceFinder finder = finder_;
  if (!finder) {
    std::lock_guard lock(GlobalsLock());
    finder = GlobalFinder();
  }
  if (!finder) return false;
  pelmor::sdk::ILogDevice* raw = nullptr;
  if (!finder(info_.deviceTypeName.c_str(), info_.devicePath.c_str(), &raw) || !raw) return false;
  auto unit = ComPtr<pelmor::sdk::ILogDevice>::Attach(raw);
  if (!unit->Open()) return false;
  unit_ = std::move(unit);
  open_.store(true);
  return true;
}

void PluginLogDevice::ClosePluginDevice() {
  open_.store(false);
  if (unit_) {
    unit_->Close();
    unit_.Reset();
  }
}

CLogDevice::CLD_Page* PluginLogDevice::CreatePage() {
  auto* page = new (std::nothrow) PluginLogDevicePage(pageSize_);
  if (page && page->GetCapacity() == 0) {
    delete page;
    return nullptr;
  }
  return page;
}

void PluginLogDevice::DeletePage(CLD_Page* page) { delete static_cast<PluginLogDevicePage*>(page); }

bool PluginLogDevice::ReadVbus(std::int32_t* millivolts, std::uint32_t* milliamperes) {
  return unit_ && unit_->ReadVbus(millivolts, milliamperes);
}

bool PluginLogDevice::IsCapturing() { return unit_ && unit_->IsCapturing(); }

bool PluginLogDevice::HoldsNoMore() {
  if (!unit_ || readInFlight_ || read_ < requested_) return false;
  // Asked in this order: a count taken once the unit stopped recording cannot grow any more.
  std::uint32_t buffered = 0;
  return !unit_->IsCapturing() && unit_->GetBufferedBytes(&buffered) && buffered == 0;
}

bool PluginLogDevice::HasStopError() { return unit_ && unit_->HasStopError(); }

bool PluginLogDevice::CheckConnection(std::int32_t* errorFlags) {
  return unit_ && unit_->CheckConnection(errorFlags);
}

bool PluginLogDevice::HasTriggerSettings() {
  return info_.trigger && HasTriggerCondition(info_.trigger->GetRecord());
}

bool PluginLogDevice::HasStartTrigger() {
  return info_.trigger && HasStartTriggerCondition(info_.trigger->GetRecord());
}

bool PluginLogDevice::ProgramTriggers() {
  if (!info_.trigger) return true;
  return unit_ && unit_->SetTriggerConditions(info_.trigger->GetRecord());
}

bool PluginLogDevice::StartCapture(std::int32_t mode) {
  if (!unit_) return false;
  pelmor::sdk::CaptureFilterParams filter = info_.filter;
  if (!unit_->SetCaptureOptions(&info_.options) || !unit_->SetFilterTable(&filter) ||
      !unit_->ClearTriggerConditions())
    return false;
  if (mode != 2 && HasTriggerSettings() && !ProgramTriggers()) return false;
  if (!unit_->StartStopCapture(mode)) return false;
  capturing_.store(true);
  return true;
}

bool PluginLogDevice::StopCapture() { return unit_ && unit_->StartStopCapture(0); }

void PluginLogDevice::AbortUpload() {
  if (unit_) unit_->AbortRead();
  capturing_.store(false);
}

bool PluginLogDevice::QueuePage(CLD_Page* page) {
  if (!unit_ || ended_.load() || !page || queued_ >= ring_.size()) return false;
  auto* p = static_cast<PluginLogDevicePage*>(page);
  ring_[writeIndex_] = p;
  p->SetPending(true);
  writeIndex_ = (writeIndex_ + 1) % static_cast<std::uint32_t>(ring_.size());
  ++queued_;
  return true;
}

bool PluginLogDevice::StartRead(PluginLogDevicePage* page, std::uint32_t length) {
  overlapped_ = {};
  std::uint32_t transferred = 0;
  const std::uint32_t r = unit_->ReadPipeAsync(page->GetBuffer(), length, &transferred, &overlapped_);
  if (r != 0 && r != pelmor::sdk::kReadPending) return false;
  readInFlight_ = true;
  return true;
}

CLogDevice::CLD_Page* PluginLogDevice::ReadNextPage() {
  if (!unit_ || ended_.load()) {
    ended_.store(true);
    return nullptr;
  }
  if (queued_ == 0) return nullptr;
  const auto ringSize = static_cast<std::uint32_t>(ring_.size());
  PluginLogDevicePage* page = ring_[readIndex_];
  auto advance = [&] {
    ring_[readIndex_] = nullptr;
    readIndex_ = (readIndex_ + 1) % ringSize;
    --queued_;
    page->SetPending(false);
  };
  if (!capturing_.load()) {
    if (readInFlight_) {
      // Collect the aborted read before the page is handed back.
      std::uint32_t ignored = 0;
      unit_->WaitReadComplete(&overlapped_, kReadWaitSliceMs, &ignored);
      readInFlight_ = false;
    }
    advance();
    page->SetLength(0);
    return page;
  }
  if (!readInFlight_) {
    if (read_ >= requested_) {
      std::uint32_t buffered = 0;
      if (!unit_->GetBufferedBytes(&buffered)) {
        ended_.store(true);
        return nullptr;
      }
      buffered_.store(buffered);
      const std::uint32_t size = UploadSize(buffered, TicksSince(clock_->NowMs(), lastRead_));
      if (size == 0) return nullptr;
      if (!unit_->RequestUpload(size)) {
        ended_.store(true);
        return nullptr;
      }
      requested_ = size;
      read_ = 0;
      if (!StartRead(page, FirstReadLength(size, pageSize_, info_.caps.readGranularity))) {
        ended_.store(true);
        return nullptr;
      }
    } else {
      const std::uint32_t rest = requested_ - read_;
      const std::uint32_t length = rest >= pageSize_ ? pageSize_ : std::min(pageSize_, (rest + 1) & ~1u);
      if (!StartRead(page, length)) {
        ended_.store(true);
        return nullptr;
      }
    }
  }

  std::uint32_t bytes = 0;
  std::uint32_t slicesSinceStop = 0;
  while (!unit_->WaitReadComplete(&overlapped_, kReadWaitSliceMs, &bytes)) {
    if (overlapped_.status != pelmor::sdk::kReadPending) {
      // The read failed: the unit's reads are over, but what it delivered before the failure
      // is captured data and goes on.
      readInFlight_ = false;
      ended_.store(true);
      bytes = std::min(bytes, page->GetCapacity());
      if (bytes == 0) return nullptr;
      page->SetLength(bytes);
      advance();
      return page;
    }
    if (stop_.load() && ReadWaitExpired(++slicesSinceStop)) {
      // The drain is over and the unit still holds the read: give it up. What the read had
      // received when it was aborted is captured data and goes on.
      AbortUpload();
      std::uint32_t received = 0;
      unit_->WaitReadComplete(&overlapped_, kReadWaitSliceMs, &received);
      readInFlight_ = false;
      received = std::min(received, page->GetCapacity());
      if (received == 0) return nullptr;
      page->SetLength(received);
      advance();
      return page;
    }
  }
  readInFlight_ = false;
  bytes = std::min(bytes, page->GetCapacity());
  // A read that brings nothing ends the upload: the unit has no more of it.
  read_ = bytes == 0 ? requested_ : read_ + bytes;
  page->SetLength(bytes);
  const std::uint32_t before = buffered_.load();
  buffered_.store(before > bytes ? before - bytes : 0);
  advance();
  if (read_ < requested_ && queued_ > 0) {
    const std::uint32_t rest = requested_ - read_;
    const std::uint32_t length = rest >= pageSize_ ? pageSize_ : std::min(pageSize_, (rest + 1) & ~1u);
    if (!StartRead(ring_[readIndex_], length)) ended_.store(true);
  }
  lastRead_ = clock_->NowMs();
  return page;
}

std::unique_ptr<CLogDevice> CreateLogDevice(const LogDeviceInfo& info, LogDeviceFinder finder, ICaptureClock* clock) {
  if (info.kind != kCaptureDeviceKindPlugin) return nullptr;
  return std::make_unique<PluginLogDevice>(info, std::move(finder), clock);
}
