#include "application/winapp/foundation/streams/Defragmenter.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/win/instance_files.h"
#include "platform/win/report.h"
#include "platform/win/sync.h"

namespace {

constexpr const char* kSource = "ChainedStream";

DefragListEntryPart* PartOf(DefragListEntry2* e) { return static_cast<DefragListEntryPart*>(e); }

// Head and tail of the queue: never counted, never stepped.
class X_DefragListEntry final : public DefragListEntryPart {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    ShowDebugAssertion(kSource, __LINE__);
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  ULONG AddRef() override { return 0; }
  ULONG Release() override { return 0; }
  ULONG OwnerAddRef() override { return 0; }
  ULONG OwnerRelease() override { return 0; }
};

class ChainedStreamDefragManager final : public RCObject<IUnknown> {
 public:
  explicit ChainedStreamDefragManager(ITemporaryStreamManager* temps) : temps_(temps) {
    head_.nextEntry = ComPtr<DefragListEntry2>(&tail_);
    tail_.previousEntry = &head_;
  }

  ~ChainedStreamDefragManager() override {
    Shutdown();
    head_.nextEntry.Reset();  // before the sentinels go
  }

  // Stops the worker (waiting for a running step) and releases every queued list. Called by
  // the thread that stops the manager, never by the worker.
  void Shutdown() {
    {
      std::lock_guard g(lock_);
      stop_ = true;
    }
    wake_.Set();
    if (worker_.joinable()) worker_.join();
    std::lock_guard g(lock_);
    while (head_.nextEntry && head_.nextEntry.Get() != &tail_) Unlink(head_.nextEntry.Get());
    idle_.notify_all();
  }

  ITemporaryStreamManager* Temps() const { return temps_.Get(); }

  void Enqueue(DefragListEntry2* entry) {
    {
      std::lock_guard g(lock_);
      if (stop_) return;
      Unlink(entry);
      DefragListEntry2* last = tail_.previousEntry;
      DefragListEntryPart* e = PartOf(entry);
      e->previousEntry = last;
      e->nextEntry = ComPtr<DefragListEntry2>(&tail_);
      PartOf(last)->nextEntry = ComPtr<DefragListEntry2>(entry);
      tail_.previousEntry = entry;
      // Started under the lock: a Shutdown on another thread sees either no worker or the
      // whole thread object, never one being assigned.
      if (!workerStarted_) {
        workerStarted_ = true;
        worker_ = std::thread([this] { Worker(); });
      }
    }
    wake_.Set();
  }

  bool WaitIdle(DWORD timeoutMs) {
    std::unique_lock g(lock_);
    return idle_.wait_for(g, std::chrono::milliseconds(timeoutMs),
                          [this] { return stop_ || (!running_ && head_.nextEntry.Get() == &tail_); });
  }

 private:
  // Under lock_.
  void Unlink(DefragListEntry2* entry) {
    DefragListEntryPart* e = PartOf(entry);
    if (!e->nextEntry) return;
    ComPtr<DefragListEntry2> keep(entry);
    ComPtr<DefragListEntry2> next = e->nextEntry;
    DefragListEntry2* previous = e->previousEntry;
    PartOf(next.Get())->previousEntry = previous;
    PartOf(previous)->nextEntry = next;
    e->previousEntry = nullptr;
    e->nextEntry.Reset();
  }

  void Worker() {
    // The worker keeps the normal nice value. Each step holds the segment list's lock, which the
    // capture writer and the database's job thread need for every write and read of the stream;
    // the scheduler gives no boost to a starved low-priority thread that holds a lock, so at nice
    // 19 on a machine whose cores other programs keep busy a step took seconds, and the capture
    // and its indexing waited behind it (a live capture at 68 MB/s ended its indexing tens of
    // seconds after Stop). A step is short (one move of at most 2 MiB) and mostly a copy between
    // cached files, so the worker takes little of a core.
    for (;;) {
      wake_.Wait();
      for (;;) {
        ComPtr<DefragListEntry2> entry;
        {
          std::lock_guard g(lock_);
          if (stop_) return;
          if (head_.nextEntry.Get() == &tail_) {
            idle_.notify_all();
            break;
          }
          entry = head_.nextEntry;
          Unlink(entry.Get());
          running_ = true;
        }
        // With the temp folder's medium full the data stays where it is: consolidation takes
        // room, and the room left is for what is being captured. A later append queues the
        // list again.
        const LONG result = pelmor::win::SpaceReserveSpent() ? 0 : entry->DefragStep();
        if (result == STG_E_MEDIUMFULL) {
          // Not a fault of the data: the list is consolidated further after its next append.
        } else if (result < 0) {
          if (DefragFailureReporter report = reporter.load())
            report(static_cast<HRESULT>(result), kDefragFailureStringId, entry->DefragMeasure());
        } else if (result == 1 && !PartOf(entry.Get())->finished.load()) {
          Enqueue(entry.Get());
        }
        {
          std::lock_guard g(lock_);
          running_ = false;
        }
        entry.Reset();
      }
    }
  }

 public:
  static inline std::atomic<DefragFailureReporter> reporter{nullptr};

 private:
  ComPtr<ITemporaryStreamManager> temps_;
  X_DefragListEntry head_, tail_;
  std::mutex lock_;
  std::condition_variable idle_;
  bool stop_ = false;
  bool running_ = false;
  bool workerStarted_ = false;
  pelmor::win::Event wake_;
  std::thread worker_;
};

std::mutex g_slotLock;
ChainedStreamDefragManager* g_manager = nullptr;  // one reference held by the slot

ComPtr<ChainedStreamDefragManager> CurrentManager() {
  std::lock_guard g(g_slotLock);
  return ComPtr<ChainedStreamDefragManager>(g_manager);
}

void OnAppend(DefragListEntry2* entry) {
  if (ComPtr<ChainedStreamDefragManager> m = CurrentManager()) m->Enqueue(entry);
}

bool NewFrontStream(IStream** out) {
  ComPtr<ChainedStreamDefragManager> m = CurrentManager();
  return m && m->Temps() && m->Temps()->CreateTempStream(out);
}

}  // namespace

bool StartDefragManager(ITemporaryStreamManager* temps) {
  {
    std::lock_guard g(g_slotLock);
    if (g_manager) return true;
    g_manager = new ChainedStreamDefragManager(temps);
    g_manager->AddRef();
  }
  SetChainedStreamFrontSource(&NewFrontStream);
  SetChainedStreamDefragHook(&OnAppend);
  return true;
}

bool StopDefragManager() {
  ChainedStreamDefragManager* m = nullptr;
  {
    std::lock_guard g(g_slotLock);
    m = g_manager;
    g_manager = nullptr;
  }
  SetChainedStreamDefragHook(nullptr);
  SetChainedStreamFrontSource(nullptr);
  if (m) {
    m->Shutdown();
    m->Release();
  }
  return true;
}

void SetDefragFailureReporter(DefragFailureReporter reporter) {
  ChainedStreamDefragManager::reporter.store(reporter);
}

bool WaitDefragIdle(DWORD timeoutMs) {
  ComPtr<ChainedStreamDefragManager> m = CurrentManager();
  return !m || m->WaitIdle(timeoutMs);
}
