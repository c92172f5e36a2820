/*
 * Feeds captured VBUS samples from a run's queue into the log's store. A capture run holds the
 * reference-counted controller, which forwards its calls to the capture as long as that exists.
 * Connecting takes the queue, the device entry sets period, start time and byte limit, and queue
 * updates then move bytes until the limit, an error or the disconnect. Calls to connect or to
 * drain the queue that come from another thread are rescheduled onto the log's thread; the device
 * entry and the disconnect run where they are called.
 */
#include "application/winapp/vbus/VbusCapture.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "application/winapp/capture/CaptureQueue.h"
#include "application/winapp/usbdb/records/PacketStreamQueue.h"
#include "application/winapp/vbus/VbusStore.h"

// Both faces share one interlocked count; it answers no interface by identifier, it is reached
// only through the two pointers handed out. It holds a plain pointer to its capture, cleared
// when the log goes, so that calls arriving later find nothing to do.
class VbusDocController final : public IDocControllerFromLC, public UsbDB::INotifyQueueUpdate {
 public:
  explicit VbusDocController(VbusCapture* capture) : capture_(capture) {}

  HRESULT QueryInterface(const IID&, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ULONG(refs_.fetch_add(1) + 1); }
  // The result of fetch_sub is the count before the decrement, so one thread alone sees the last
  // reference go and deletes the object. The private destructor rules out any other way to end it
  // from outside.
  ULONG Release() override {
    const long left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return ULONG(left);
  }

  bool Connect(std::int32_t mode, bool reset, IPacketStreamQueue* queue, INotifyLimitation*,
               IDocumentReady* ready) override {
    VbusCapture* c = Capture();
    return c && c->Connect(mode, reset, queue, ready);
  }
  bool Disconnect(bool clearModified) override {
    VbusCapture* c = Capture();
    return c && c->Disconnect(clearModified);
  }
  bool SetLogDeviceEntry(const LogDeviceInfo*) override {
    VbusCapture* c = Capture();
    return c && c->SetCaptureEntry();
  }
  bool ShowFrames(bool) override { return true; }
  bool SetStartTime(const SYSTEMTIME*, std::uint32_t) override { return true; }
  void UpdateStatusText() override {}
  bool QueueUpdated() override {
    VbusCapture* c = Capture();
    return c && c->OnQueueUpdated();
  }

  // The lock covers just the reading of the pointer and is released before the caller uses it. A
  // call that leads back into the controller, for instance from DocumentReady, can therefore take
  // the same mutex without blocking itself.
  VbusCapture* Capture() {
    std::lock_guard<std::mutex> lock(mutex_);
    return capture_;
  }
  void Detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    capture_ = nullptr;
  }

 private:
  ~VbusDocController() = default;
  // Starts at one for the creator. The capture's constructor takes over that reference with
  // Attach, which adds none.
  std::atomic<long> refs_{1};
  std::mutex mutex_;
  VbusCapture* capture_;
};

VbusCapture::VbusCapture(VbusStore* store, VbusCaptureHooks hooks)
    : store_(store), hooks_(std::move(hooks)), controller_(ComPtr<VbusDocController>::Attach(new VbusDocController(this))) {}

// A run may still hold references, so the controller can outlive the capture. After the detach its
// forwarded calls find null and answer false.
VbusCapture::~VbusCapture() { controller_->Detach(); }

bool VbusCapture::GetController(IDocControllerFromLC** controller) {
  controller_->AddRef();
  *controller = controller_.Get();
  return true;
}

bool VbusCapture::GetQueueNotify(UsbDB::INotifyQueueUpdate** notify) {
  controller_->AddRef();
  *notify = controller_.Get();
  return true;
}

bool VbusCapture::Connect(std::int32_t mode, bool clear, IPacketStreamQueue* queue, IDocumentReady* ready) {
  if (hooks_.onOwnThread()) {
    if (connectMode_ != 0) return false;  // one capture at a time
    stopped_ = false;
    return OnConnect(mode, clear, queue, ready);
  }
  // From another thread the connect happens later on the log's thread; the answer is true at
  // once, and a refused connect then shows as a run whose log never takes its data.
  ComPtr<VbusDocController> controller = controller_;
  // The scheduled call holds its own references to queue and ready object, because the caller may
  // release both before it runs. It holds the controller instead of this, since the capture may be
  // gone by then.
  ComPtr<IPacketStreamQueue> q(queue);
  ComPtr<IDocumentReady> r(ready);
  hooks_.schedule(
      [controller, mode, clear, q, r] {
        VbusCapture* c = controller->Capture();
        // The mode is tested here and not before scheduling, as another connect may have come
        // first in the meantime.
        if (!c || c->connectMode_ != 0) return;
        c->stopped_ = false;
        c->OnConnect(mode, clear, q.Get(), r.Get());
      },
      0);
  return true;
}

bool VbusCapture::OnConnect(std::int32_t mode, bool clear, IPacketStreamQueue* queue, IDocumentReady* ready) {
  if (clear) return false;  // a VBUS log is never emptied for a capture
  // Mode 1 is the one that Capturing reports and that brings a queue. In other modes the queue is
  // not taken over and the byte limit stays as it was.
  if (mode == 1) {
    queue_ = ComPtr<IPacketStreamQueue>(queue);
    store_->SetByteLimit(VbusStore::kWorkFileCap);
  }
  // The mode is set before DocumentReady is called, so anything that call triggers already sees
  // the log connected. A refusal sets it back to 0.
  connectMode_ = mode;
  UsbDB::INotifyQueueUpdate* notify = controller_.Get();
  if (ready && !ready->DocumentReady(notify)) connectMode_ = 0;
  return true;
}

VbusCaptureAddition VbusAdditionFor(std::uint64_t sampleCount, bool modified, const SamplingInterval& logInterval,
                                    double capturePeriodSeconds) {
  if (sampleCount == 0) return VbusCaptureAddition::kAdd;
  // The period goes through SetSeconds first, so that mantissa and exponent are compared instead
  // of two floating-point numbers. An empty log skips the comparison: it takes the capture's
  // period later, in SetCaptureEntry.
  SamplingInterval capture;
  capture.SetSeconds(capturePeriodSeconds);
  if (capture.mantissa != logInterval.mantissa || capture.exponent != logInterval.exponent)
    return VbusCaptureAddition::kNewLog;
  return modified ? VbusCaptureAddition::kAsk : VbusCaptureAddition::kAdd;
}

bool VbusCapture::SetCaptureEntry() {
  double period = 0;
  std::uint64_t limit = 0;
  if (hooks_.captureSettings) hooks_.captureSettings(&period, &limit);
  SamplingInterval si;
  si.SetSeconds(period);
  // A trailing partial sample would shift every added sample by its bytes.
  store_->DropPartialSample();
  const bool adding = store_->SampleCount() != 0;
  if (adding) {
    si = store_->Interval();
  } else {
    store_->SetInterval(si);
    store_->SetStartTime(hooks_.now ? hooks_.now() : 0);
  }
  // The limit is a total for the store, so the bytes already held are added to the new allowance.
  // With 1000 bytes held and an allowance of 5000 it becomes 6000. The allowance is worked out
  // with the log's own period when samples are added to it.
  store_->SetByteLimit(store_->SampleBytes() + VbusByteLimit(limit, si));
  if (hooks_.updateViews) hooks_.updateViews(1);
  return true;
}

bool VbusCapture::OnQueueUpdated() {
  if (hooks_.onOwnThread()) return DrainQueue();
  ComPtr<VbusDocController> controller = controller_;
  hooks_.schedule(
      [controller] {
        if (VbusCapture* c = controller->Capture()) c->DrainQueue();
      },
      0);
  return true;
}

bool VbusCapture::DrainQueue() {
  const std::uint32_t e = CopyQueuedBytes();
  if (e == 0) return true;
  // Set before the stop, because stopping leads to further drains in Disconnect. CopyQueuedBytes
  // then takes the remaining data off the queue without storing it.
  stopped_ = true;
  if (Capturing() && hooks_.stopCapture) hooks_.stopCapture();
  if (hooks_.message) {
    if (e == VbusStore::kErrorFileTooLarge) {
      hooks_.message(kIdsVbusFileTooLarge, 2048, true);
    } else {
      hooks_.message(kIdsVbusStoreFailed, e, false);
    }
  }
  return false;
}

// Takes one packet off the queue and returns 0 or an error number for DrainQueue to report.
// Reaching the byte limit is not an error: it stops the capture from here and returns 0.
std::uint32_t VbusCapture::CopyQueuedBytes() {
  if (!queue_) return 0;
  ULONG bytes = 0;
  IStream* raw = nullptr;
  if (!queue_->Pop(0xFFFFFFFF, 0, &bytes, &raw)) return 5;
  // Pop hands over a reference; Attach takes it without adding another, so the stream is released
  // on every way out.
  ComPtr<IStream> stream = ComPtr<IStream>::Attach(raw);
  // Tested after the pop, so that the queue keeps emptying even when its data are no longer
  // wanted.
  if (stopped_ || store_->LimitReached()) return 0;  // dropped
  if (bytes != 0 && stream) {
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    std::uint64_t left = bytes;
    // The store decides how much fits at a time. With 10000 bytes and windows of 4096, the rounds
    // copy 4096, 4096 and 1808 bytes.
    while (left > 0 && !store_->LimitReached()) {
      std::uint8_t* window = nullptr;
      std::uint32_t error = 0;
      const std::uint32_t room = store_->GetWriteWindow(&window, &error);
      if (room == 0) return error;
      const ULONG n = ULONG(std::min<std::uint64_t>(room, left));
      ULONG got = 0;
      if (FAILED(stream->Read(window, n, &got))) return 30;
      if (got == 0) break;
      if (!store_->CommitSamples(got)) {
        // The byte limit: the capture ends with its samples up to the limit.
        if (hooks_.stopCapture) hooks_.stopCapture();
        if (hooks_.schedule && hooks_.message) {
          // The hook is copied into the delayed call, which therefore does not depend on the
          // capture still being there when it runs.
          auto message = hooks_.message;
          hooks_.schedule([message] { message(kIdsVbusLimitReached, 0, false); }, 100);
        }
      }
      left -= got;
    }
    if (hooks_.setModified) hooks_.setModified(true);
  }
  if (hooks_.updateViews) hooks_.updateViews(2);
  return 0;
}

bool VbusCapture::Disconnect(bool clearModified) {
  // One drain takes at most one packet, hence the repeats. They must come before the queue is
  // released, since without a queue a drain does nothing.
  for (int i = 0; i < 3; ++i) DrainQueue();  // the last data arrive with the stop
  queue_.Reset();
  connectMode_ = 0;
  if (clearModified && hooks_.setModified) hooks_.setModified(false);
  return true;
}
