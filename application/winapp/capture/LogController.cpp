#include "application/winapp/capture/LogController.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <deque>
#include <mutex>

#include "application/winapp/capture/CaptureQueue.h"
#include "application/winapp/capture/LogDevice.h"
#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/logdoc/TempStreams.h"
#include "platform/win/profile/profile.h"
#include "platform/win/report.h"

namespace {

std::mutex g_hooksLock;
LogControllerHooks g_hooks;

LogControllerHooks CurrentHooks() {
  std::lock_guard<std::mutex> lock(g_hooksLock);
  return g_hooks;
}

constexpr const char* kProfileSection = "CONFIG";
constexpr const char* kProfileFullSpeedOk = "FullSpeedOk";
constexpr std::int32_t kFullSpeedWarn = 1;
constexpr std::int32_t kFullSpeedRefuse = 2;
constexpr std::int32_t kDefaultRepeatCount = 3;

enum class RunKind { Normal = 0, Repeat = 1, Vbus = 2 };

}  // namespace

SYSTEMTIME LocalTimeNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  SYSTEMTIME st;
  st.wYear = static_cast<WORD>(tm.tm_year + 1900);
  st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st.wDay = static_cast<WORD>(tm.tm_mday);
  st.wHour = static_cast<WORD>(tm.tm_hour);
  st.wMinute = static_cast<WORD>(tm.tm_min);
  st.wSecond = static_cast<WORD>(std::min(tm.tm_sec, 59));
  st.wMilliseconds = static_cast<WORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  return st;
}

void SetLogControllerHooks(LogControllerHooks hooks) {
  std::lock_guard<std::mutex> lock(g_hooksLock);
  g_hooks = std::move(hooks);
}

namespace {

class LogCtrlInternal;

// The run's size-limit part, handed to the document's database. Counted on its own: the
// database may hold it after the run is gone, and then it answers true and does nothing.
class LimitPart : public RCObjectRootEx<RCObjectMultiThreadModel>, public INotifyLimitation {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<LimitPart, INotifyLimitation, IUnknown>::Find(this, iid); }
  bool Setup(LogCtrlInternal* run) {
    run_ = run;
    return true;
  }
  bool LimitReached() override;
  void Detach() {
    std::lock_guard<std::mutex> lock(lock_);
    run_ = nullptr;
  }

 protected:
  ~LimitPart() = default;

 private:
  std::mutex lock_;
  LogCtrlInternal* run_ = nullptr;
};

// One capture run: its device, its queue and the documents it feeds.
class LogCtrlInternal : public RCObjectRootEx<RCObjectMultiThreadModel>,
                        public IUnknown,
                        public LogDeviceCallback,
                        public ICaptureEventSink {
 public:
  struct Param {
    RunKind kind;
    std::int32_t ringSize;
    LogControllerHooks hooks;
  };

  bool Setup(const Param& p) {
    kind_ = p.kind;
    ringSize_ = p.ringSize;
    hooks_ = p.hooks;
    ComPtr<ITemporaryStreamManager> temps;
    GetTempStreamManager(&temps);
    const auto queueKind = kind_ == RunKind::Repeat ? CaptureQueue::RunKind::Repeat
                           : kind_ == RunKind::Vbus ? CaptureQueue::RunKind::Vbus
                                                    : CaptureQueue::RunKind::Normal;
    if (!CreateCaptureQueue(queueKind, temps.Get(), this, nullptr, &queue_)) return false;
    queueRef_ = ComPtr<IPacketStreamQueue>::Attach(static_cast<IPacketStreamQueue*>(queue_));
    return RCObject2<LimitPart, LogCtrlInternal*>::Create(&limit_, this);
  }

  // Creates and opens the device; the full-speed policy of the unit decides about a unit on a
  // full-speed port. False leaves the error flags for the caller.
  bool OpenDevice(const LogDeviceInfo& info, std::int32_t* errorFlags) {
    *errorFlags = 0;
    info_ = info;
    device_ = hooks_.createDevice ? hooks_.createDevice(info) : CreateLogDevice(info);
    if (!device_) return false;
    if (!device_->Open(errorFlags)) {
      device_.reset();
      return false;
    }
    if (device_->CheckConnection(errorFlags) || AcceptFullSpeed(errorFlags)) return true;
    device_->Close();
    device_.reset();
    return false;
  }

  bool Start(IGlobalEventNotify* sink, IDocControllerFromLC* target, std::int32_t* errorFlags) {
    stopping_ = false;
    queue_->SetStopping(false);
    return kind_ == RunKind::Repeat ? StartRepeat(sink, target, errorFlags) : StartSingle(sink, target, errorFlags);
  }

  bool Stop(bool clearModified) {
    stopping_ = true;
    queue_->SetStopping(true);
    if (!device_ || !device_->StopWorker()) return false;
    if (document_) {
      document_->Disconnect(clearModified);
      HandOverTail(clearModified);
      document_.Reset();
    }
    queue_->DropConsumer();
    Raise(GLOBAL_EVENT_CAPTURE_STOPPED);
    {
      std::lock_guard<std::mutex> lock(eventLock_);
      sink_.Reset();
    }
    ring_.clear();
    return true;
  }

  std::uint32_t GetDeviceBacklog() const { return device_ ? device_->GetBufferedBytes() : 0; }
  bool ReadVbus(std::int32_t* millivolts, std::uint32_t* milliamperes) {
    return device_ && device_->IsOpen() && device_->ReadVbus(millivolts, milliamperes);
  }
  bool HasStartTrigger() const { return kind_ != RunKind::Vbus && device_ && device_->HasStartTrigger(); }

  // From the document's database, on its job thread.
  bool OnLimitReached() {
    switch (kind_) {
      case RunKind::Normal:
        // Once: the data path stops cutting, and the application stops the run.
        if (!queue_->IsLimitReached()) {
          queue_->SetLimitReached(true);
          Raise(GLOBAL_EVENT_SIZE_LIMIT);
        }
        return true;
      case RunKind::Vbus:
        return true;
      case RunKind::Repeat:
        break;
    }
    currentFull_ = true;
    if (stopping_.load()) return true;
    if (rotationPending_.exchange(true)) return false;
    // The rotation reconnects databases: it runs on the UI thread, never on this job thread.
    ComPtr<LogCtrlInternal> self(this);
    Post([self] { self->Rotate(); });
    return false;
  }

  // LogDeviceCallback (worker thread, OnStopWait on the stopping thread)
  std::uint32_t OnData(const void* data, std::uint32_t length) override { return queue_->OnDeviceData(data, length); }
  void OnIdle() override { queue_->OnIdle(); }
  void OnTrigger() override { Raise(GLOBAL_EVENT_TRIGGER_STOP); }
  void OnEnd() override { queue_->OnEnd(); }
  void OnStopWait() override {
    if (document_) document_->UpdateStatusText();
  }
  void OnDeviceEnded() override { Raise(GLOBAL_EVENT_READ_FAILED); }
  void OnDeviceStopped(bool error) override {
    Raise(error ? GLOBAL_EVENT_DEVICE_STOPPED_ERROR : GLOBAL_EVENT_DEVICE_STOPPED);
  }

  // ICaptureEventSink (inside the queue's event lock)
  void OnCaptureEvent(int code) override { Raise(code); }

 protected:
  ~LogCtrlInternal() {
    if (limit_) limit_->Detach();
    if (queue_) queue_->SetEventSink(nullptr);
    if (device_) {
      if (device_->IsOpen()) device_->Close();
      device_.reset();
    }
  }

 private:
  bool AcceptFullSpeed(std::int32_t* errorFlags) {
    if (!(*errorFlags & kDeviceErrorFullSpeed)) return false;
    switch (info_.caps.fullSpeedPolicy) {
      case kFullSpeedWarn: {
        if (pelmor::win::GetProfileInt(kProfileSection, kProfileFullSpeedOk, 0) != 0) return true;
        // No window side to ask: the unit is refused and the flags say why.
        if (!hooks_.warnFullSpeed) return false;
        bool dontAskAgain = false;
        if (!hooks_.warnFullSpeed(info_, &dontAskAgain)) {
          *errorFlags = kDeviceErrorReported;
          return false;
        }
        if (dontAskAgain) pelmor::win::WriteProfileInt(kProfileSection, kProfileFullSpeedOk, 1);
        return true;
      }
      case kFullSpeedRefuse:
        if (hooks_.showError) hooks_.showError(kIdsFullSpeedRefused);
        *errorFlags = kDeviceErrorReported;
        return false;
      default:
        return true;
    }
  }

  bool NewDocument(ComPtr<IDocControllerFromLC>& out) {
    IDocControllerFromLC* doc = nullptr;
    if (!hooks_.createDocument || !hooks_.createDocument(kind_ == RunKind::Vbus, &doc) || !doc) return false;
    out = ComPtr<IDocControllerFromLC>::Attach(doc);
    return true;
  }

  bool Connect(IDocControllerFromLC* doc, bool reset) {
    return doc->Connect(1, reset, static_cast<IPacketStreamQueue*>(queue_), limit_.Get(),
                        static_cast<IDocumentReady*>(queue_));
  }

  void Keep(IDocControllerFromLC* doc, IGlobalEventNotify* sink) {
    document_ = doc;
    std::lock_guard<std::mutex> lock(eventLock_);
    sink_ = sink;
  }

  void Drop() {
    document_.Reset();
    std::lock_guard<std::mutex> lock(eventLock_);
    sink_.Reset();
  }

  bool StartWorker(std::int32_t* errorFlags) {
    if (device_->StartWorker(kind_ == RunKind::Vbus ? 2 : 1, this, errorFlags)) return true;
    document_->Disconnect(false);
    Drop();
    return false;
  }

  bool StartSingle(IGlobalEventNotify* sink, IDocControllerFromLC* target, std::int32_t* errorFlags) {
    ComPtr<IDocControllerFromLC> doc(target);
    if (!doc && !NewDocument(doc)) return false;
    // The events' sink first: a log that is full already reaches its size limit as soon as its
    // database is connected, and the run must report it.
    Keep(doc.Get(), sink);
    if (!Connect(doc.Get(), false)) {
      Drop();
      return false;
    }
    doc->SetLogDeviceEntry(&info_);
    return StartWorker(errorFlags);
  }

  bool StartRepeat(IGlobalEventNotify* sink, IDocControllerFromLC* target, std::int32_t* errorFlags) {
    // A ring needs documents, and its rotation needs the UI thread.
    if (ringSize_ <= 0 || !hooks_.post) return false;
    for (std::int32_t i = 0; i < ringSize_; ++i) {
      ComPtr<IDocControllerFromLC> doc;
      if (i == 0 && target)
        doc = target;
      else if (!NewDocument(doc)) {
        ring_.clear();
        return false;
      }
      ring_.push_back(doc);
      doc->SetLogDeviceEntry(&info_);
      doc->ShowFrames(i == 0);
    }
    IDocControllerFromLC* current = ring_.front().Get();
    if (!Connect(current, false)) {
      ring_.clear();
      return false;
    }
    sequence_ = 1;
    const SYSTEMTIME now = LocalTimeNow();
    current->SetStartTime(&now, sequence_);
    Keep(current, sink);
    if (StartWorker(errorFlags)) return true;
    ring_.clear();
    return false;
  }

  // The next document of the ring takes the capture (UI thread).
  void Rotate() {
    rotationPending_ = false;
    if (stopping_.load() || ring_.empty() || !document_) return;
    ring_.push_back(ring_.front());
    ring_.pop_front();
    ComPtr<IDocControllerFromLC> next = ring_.front();
    currentFull_ = false;
    document_->Disconnect(false);
    queue_->DropConsumer();
    document_->ShowFrames(false);
    if (!Connect(next.Get(), true)) {
      // No document takes the data: the run ends as when its chunks cannot be queued.
      document_.Reset();
      PELMOR_REPORT_INTERNAL_ERROR();
      Raise(GLOBAL_EVENT_TEMP_STREAM_FAILED);
      return;
    }
    document_ = next;
    next->ShowFrames(true);
    ++sequence_;
    const SYSTEMTIME now = LocalTimeNow();
    next->SetStartTime(&now, sequence_);
  }

  // A stop that comes after the current log was filled, before the next one took over, leaves
  // the bytes behind the filled log's last record in the queue: the next log of the ring takes
  // them (its disconnection pulls everything queued) before the run lets go of its documents,
  // and comes to the front as at a rotation, since it holds the newest rows.
  void HandOverTail(bool clearModified) {
    if (kind_ != RunKind::Repeat || !currentFull_.load() || ring_.size() < 2 || queue_->QueuedBytes() == 0) return;
    ComPtr<IDocControllerFromLC> next = ring_[1];
    if (!Connect(next.Get(), true)) return;
    document_->ShowFrames(false);
    next->ShowFrames(true);
    ++sequence_;
    const SYSTEMTIME now = LocalTimeNow();
    next->SetStartTime(&now, sequence_);
    next->Disconnect(clearModified);
  }

  void Post(std::function<void()> work) { hooks_.post(std::move(work)); }

  void Raise(int code) {
    if (code == GLOBAL_EVENT_TEMP_STREAM_FAILED || code == GLOBAL_EVENT_READ_FAILED ||
        code == GLOBAL_EVENT_TRIGGER_STOP)
      queue_->SetRefused();
    std::lock_guard<std::mutex> lock(eventLock_);
    if (sink_) sink_->Notify(code);
  }

  RunKind kind_ = RunKind::Normal;
  std::int32_t ringSize_ = 0;
  LogControllerHooks hooks_;
  LogDeviceInfo info_;
  std::unique_ptr<CLogDevice> device_;
  CaptureQueue* queue_ = nullptr;
  ComPtr<IPacketStreamQueue> queueRef_;  // holds queue_
  ComPtr<LimitPart> limit_;

  std::mutex eventLock_;
  ComPtr<IGlobalEventNotify> sink_;

  // UI thread only.
  ComPtr<IDocControllerFromLC> document_;
  std::deque<ComPtr<IDocControllerFromLC>> ring_;
  std::uint32_t sequence_ = 0;

  std::atomic<bool> stopping_{false};
  std::atomic<bool> rotationPending_{false};
  std::atomic<bool> currentFull_{false};  // the current log reported its limit
};

bool LimitPart::LimitReached() {
  std::lock_guard<std::mutex> lock(lock_);
  return run_ ? run_->OnLimitReached() : true;
}

class LogController : public RCObjectRootEx<RCObjectSingleThreadModel>, public ILogController {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<LogController, ILogController, IUnknown>::Find(this, iid); }

  void SetMode(std::int32_t mode) override { mode_ = mode; }
  std::int32_t GetMode() override { return mode_; }

  bool Start(const LogDeviceInfo* device, std::int32_t* errorFlags, IGlobalEventNotify* sink,
             IDocControllerFromLC* target) override {
    if (!errorFlags) return false;
    *errorFlags = 0;
    if (run_) {
      PELMOR_REPORT_INTERNAL_ERROR();
      return false;
    }
    if (!device) return false;
    const LogControllerHooks hooks = CurrentHooks();
    // The device's maximum cuts this run's count; the setting itself stays as it is.
    std::int32_t count = hooks.repeatCount ? hooks.repeatCount() : kDefaultRepeatCount;
    count = std::min<std::int32_t>(count, device->caps.maxRepeatDocuments);
    const RunKind kind = mode_ == kCaptureModeRepeat ? RunKind::Repeat
                         : mode_ == kCaptureModeVbus ? RunKind::Vbus
                                                     : RunKind::Normal;
    ComPtr<LogCtrlInternal> run;
    if (!RCObject2<LogCtrlInternal, LogCtrlInternal::Param>::Create(&run, {kind, count, hooks})) return false;
    if (!run->OpenDevice(*device, errorFlags)) return false;
    if (!run->Start(sink, target, errorFlags)) {
      *errorFlags = kDeviceErrorStartFailed;
      return false;
    }
    ComPtr<ITemporaryStreamManager> temps;
    if (GetTempStreamManager(&temps)) temps->ResetLowSpace();
    run_ = run;
    return true;
  }

  bool Stop(bool clearModified) override {
    if (!run_) return true;
    // Kept alive through the stop: the document may stop the controller again meanwhile.
    ComPtr<LogCtrlInternal> run = run_;
    if (!run->Stop(clearModified)) {
      PELMOR_REPORT_INTERNAL_ERROR();
      return false;
    }
    if (run_ == run) run_.Reset();
    return true;
  }

  bool IsRunning() override { return static_cast<bool>(run_); }
  std::uint32_t GetDeviceBacklog() override { return run_ ? run_->GetDeviceBacklog() : 0; }
  bool HasStartTrigger() override { return run_ && run_->HasStartTrigger(); }
  bool ReadVbus(std::int32_t* millivolts, std::uint32_t* milliamperes) override {
    return run_ && run_->ReadVbus(millivolts, milliamperes);
  }

 protected:
  ~LogController() {
    if (run_) run_->Stop(false);
  }

 private:
  std::int32_t mode_ = kCaptureModeNormal;
  ComPtr<LogCtrlInternal> run_;
};

}  // namespace

bool CreateLogController(ILogController** out) { return RCObject2<LogController>::Create(out); }
