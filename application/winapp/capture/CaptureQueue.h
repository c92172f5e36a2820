// The data path of a capture run: the capture worker's bytes go unchanged into temp streams of
// the temp-stream manager, the written stream is cut into chunks by size and age, and the
// chunks wait in a queue that the document's packet database pulls from as one stream made of
// windows and chains over the queued streams (nothing is copied). In repeat runs a pop may move
// its cut forward to a capture-record boundary found by a plausibility scan of the framing.
//
// Threads: the capture worker calls OnDeviceData, OnIdle and OnEnd (and so PushStream); the
// database's job thread calls Pop; DocumentReady comes from the document; the flag setters may
// come from any thread.
//
// Locks, never nested with each other, each taken on its own:
//   queue lock  - the chunk list and the queued total (PushStream, Pop);
//   notify lock - the consumer reference and every QueueUpdated call;
//   event lock  - the event sink and every event it is given (the sink must not call back into
//                 the queue other than through the atomic flag setters).
// A push appends under the queue lock, releases it, and only then notifies under the notify
// lock. The current stream and the tick values belong to the worker thread, the work buffer to
// the popping thread; flags shared between threads are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "application/winapp/capture/CaptureClock.h"
#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/foundation/streams/Defragmenter.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/records/PacketStreamQueue.h"
#include "platform/com/comptr.h"

// The document tells the run that its database is ready to receive.
struct IDocumentReady : IUnknown {
  static constexpr IID iid = MakeGuid("6B2E91D4-0C3F-4A87-B5E2-D94F7A1C3E68");
  // Registers the consumer (one reference, replacing any earlier one) and rings it once, both
  // under the notify lock; true while the run is not stopping. A stopping run rings it and keeps
  // no reference.
  virtual bool DocumentReady(UsbDB::INotifyQueueUpdate* consumer) = 0;

 protected:
  ~IDocumentReady() = default;
};

// Codes of the capture events the data path raises (the run's event numbering).
namespace CaptureEvent {
inline constexpr int kNoTempStream = 1;   // no temp stream, or a push or pop failed
inline constexpr int kLowSpace = 4;       // the temp folder's free space fell below the threshold
inline constexpr int kWriteFailed = 5;    // a temp-stream write failed (disk full)
}  // namespace CaptureEvent

// Receives the capture events of the data path, on the thread that met the condition.
class ICaptureEventSink {
 public:
  virtual void OnCaptureEvent(int code) = 0;

 protected:
  ~ICaptureEventSink() = default;
};

class CaptureQueue : public RCObjectRootEx<RCObjectMultiThreadModel>,
                     public IPacketStreamQueue,
                     public IDocumentReady {
 public:
  enum class RunKind : std::uint32_t { Normal = 0, Repeat = 1, Vbus = 2 };

  // Chunk cut rules and the synchronisation window.
  static constexpr std::uint64_t kChunkCutBytes = 0x6400000;  // 100 MiB
  static constexpr std::uint32_t kChunkAgeMs = 250;
  static constexpr std::size_t kMaxWaitingForCut = 2;  // cutting stops while more chunks wait
  static constexpr std::uint32_t kSpaceCheckMs = 500;
  static constexpr std::uint32_t kSyncReach = 0x4000;       // bytes before and after the cut
  static constexpr std::uint32_t kWorkBufferBytes = 0x8000;  // 2 * kSyncReach

  void* FindInterface(REFIID iid) {
    return InterfaceMap<CaptureQueue, IPacketStreamQueue, IDocumentReady, IUnknown>::Find(this, iid);
  }
  // One count for both interfaces, reachable by name (so ComPtr<CaptureQueue> works); the
  // object's most-derived class supplies it.
  HRESULT QueryInterface(REFIID iid, void** out) override = 0;
  ULONG AddRef() override = 0;
  ULONG Release() override = 0;

  // Set up once, before any data: the run kind, the source of temp streams (kept referenced),
  // the event sink (may be null; see SetEventSink) and the clock (null: the system clock).
  void Init(RunKind kind, ITemporaryStreamManager* temps, ICaptureEventSink* events, ICaptureClock* clock);

  // --- capture worker side ---
  // Writes the bytes into the current temp stream; answers the count accepted (0 once the run
  // refuses data). Fewer than length accepted makes the run refuse further data.
  std::uint32_t OnDeviceData(const void* data, std::uint32_t length);
  // Pushes the current stream at once unless the run refuses data or its limit was reached.
  void OnIdle();
  // Pushes the current stream if there is one, whatever the flags.
  void OnEnd();

  // --- IPacketStreamQueue ---
  bool PushStream(IStream* chunk) override;
  bool Pop(ULONG maxBytes, ULONG flags, ULONG* bytes, IStream** stream) override;
  bool BoundaryPending() override;

  // --- IDocumentReady ---
  bool DocumentReady(UsbDB::INotifyQueueUpdate* consumer) override;

  // --- control (any thread) ---
  // Replaces the event sink (null: events are dropped). Waits for an event being delivered.
  void SetEventSink(ICaptureEventSink* events);
  // Drops the consumer (stop or rotation of the run).
  void DropConsumer();
  void SetRefused() { refused_.store(true); }
  bool IsRefused() const { return refused_.load(); }
  // The document's size limit was reached: no more size, age or idle cuts.
  void SetLimitReached(bool reached) { limit_.store(reached); }
  bool IsLimitReached() const { return limit_.load(); }
  void SetStopping(bool stopping) { stopping_.store(stopping); }
  bool IsStopping() const { return stopping_.load(); }

  std::uint64_t QueuedBytes() const;
  std::size_t QueuedChunks() const;

 protected:
  CaptureQueue();
  ~CaptureQueue();

 private:
  // A queued chunk: `size` bytes of `stream` from `offset` (a pop that cut the chunk leaves its
  // rest here as a window over the same stream).
  struct Entry {
    std::uint64_t size;
    ComPtr<IStream> stream;
    std::uint64_t offset = 0;
  };

  void Raise(int code);
  bool Flush();
  // Moves n forward to a record boundary near the head of the queue (repeat runs); false when a
  // stream operation failed. When the boundary may lie in bytes not yet queued, sets *pending
  // and n to 0. Called under the queue lock.
  bool SyncCut(std::uint64_t* n, bool* pending);
  // Takes n bytes from the head as one stream. Called under the queue lock.
  bool TakeHead(std::uint64_t n, ComPtr<IStream>& out);

  RunKind kind_ = RunKind::Normal;
  ComPtr<ITemporaryStreamManager> temps_;
  ICaptureClock* clock_ = nullptr;

  // Worker thread only.
  ComPtr<IStream> current_;
  std::uint32_t lastFlush_ = 0;
  std::uint32_t lastSpaceCheck_ = 0;

  mutable std::mutex queueLock_;
  std::deque<Entry> entries_;
  std::uint64_t total_ = 0;

  std::mutex notifyLock_;
  ComPtr<UsbDB::INotifyQueueUpdate> consumer_;

  std::mutex eventLock_;
  ICaptureEventSink* events_ = nullptr;

  // Popping thread only (under the queue lock).
  std::vector<std::uint8_t> work_;
  ComPtr<IStream> previous_;
  bool boundaryPending_ = false;  // the last pop was a synchronising one that had to wait

  std::atomic<bool> refused_{false};
  std::atomic<bool> limit_{false};
  std::atomic<bool> stopping_{false};
};

// A new queue with one reference, set up as Init says.
bool CreateCaptureQueue(CaptureQueue::RunKind kind, ITemporaryStreamManager* temps, ICaptureEventSink* events,
                        ICaptureClock* clock, CaptureQueue** out);

// The boundary search of the synchronising pop over a window of bytes: the offset in `window`
// at which the record framing resumes plausibly, searched from the start of the window and
// aimed at `target`. A window that is not `complete` (its stream goes on behind it) answers
// NeedsMore where the bytes behind it could change the answer. Reads nothing outside the window.
enum class RecordBoundary { Found, None, NeedsMore };
RecordBoundary FindRecordBoundary(const std::uint8_t* window, std::size_t size, std::size_t target, bool complete,
                                  std::size_t* boundary);
