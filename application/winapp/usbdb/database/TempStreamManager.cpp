/*
 * Supplies streams that grow by one temporary file at a time. A TempStream writes into its chain
 * and, when the chain refuses the bytes, asks the manager for a segment, appends it and writes
 * again. When a segment's stream part loses its last user, the return path parks its entry in a
 * pool, and the next request for a segment empties that pool. The two pools and the folder each
 * have their own mutex, while the low-space flag and threshold are atomics.
 */
#include "application/winapp/usbdb/database/TempStreamManager.h"

#include <utility>

#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/streams/FileStream.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "platform/win/file.h"
#include "platform/win/report.h"

namespace UsbDB {
namespace {

constexpr const char* kSource = "TempStreamMgr";
// 5 MiB that free space must climb above the threshold before a new low-space report becomes
// possible.
constexpr std::uint64_t kLowSpaceHysteresis = 0x500000;

std::mutex g_probeLock;
FreeSpaceProbe g_probe;

bool ProbeFreeSpace(const std::string& folder, std::uint64_t* freeBytes) {
  {
    std::lock_guard g(g_probeLock);
    // The replacement probe runs with g_probeLock held, so it must not call
    // SetFreeSpaceProbeForTest, which takes the same non-recursive mutex.
    if (g_probe) return g_probe(folder, freeBytes);
  }
  std::uint64_t forCaller = 0, total = 0;
  return pelmor::win::GetDiskFreeSpaceEx(folder.empty() ? "." : folder.c_str(), &forCaller, &total, freeBytes);
}

// ---- segments ----

// A segment: an IStream part that forwards to its inner stream and, when its last user lets
// go, hands the entry part to its return path.
class TempStream_Base : public RCObjectRootEx<RCObjectMultiThreadModel>,
                        public InterfaceImplWithFinalRelease<RCObjectMultiThreadModel, IStream>,
                        public InterfaceImpl<ITempStreamEntry> {
 public:
  bool Setup(IStream* inner) {
    inner_ = inner;
    return inner != nullptr;
  }

  // IStream: every operation goes to the inner stream.
  HRESULT Read(void* b, ULONG n, ULONG* r) override { return inner_ ? inner_->Read(b, n, r) : E_POINTER; }
  HRESULT Write(const void* b, ULONG n, ULONG* w) override { return inner_ ? inner_->Write(b, n, w) : E_POINTER; }
  HRESULT Seek(LARGE_INTEGER m, DWORD o, ULARGE_INTEGER* p) override {
    return inner_ ? inner_->Seek(m, o, p) : E_POINTER;
  }
  HRESULT SetSize(ULARGE_INTEGER n) override { return inner_ ? inner_->SetSize(n) : E_POINTER; }
  HRESULT CopyTo(IStream* t, ULARGE_INTEGER n, ULARGE_INTEGER* r, ULARGE_INTEGER* w) override {
    return inner_ ? inner_->CopyTo(t, n, r, w) : E_POINTER;
  }
  HRESULT Commit(DWORD f) override { return inner_ ? inner_->Commit(f) : E_POINTER; }
  HRESULT Revert() override { return inner_ ? inner_->Revert() : E_POINTER; }
  HRESULT LockRegion(ULARGE_INTEGER o, ULARGE_INTEGER n, DWORD t) override {
    return inner_ ? inner_->LockRegion(o, n, t) : E_POINTER;
  }
  HRESULT UnlockRegion(ULARGE_INTEGER o, ULARGE_INTEGER n, DWORD t) override {
    return inner_ ? inner_->UnlockRegion(o, n, t) : E_POINTER;
  }
  HRESULT Stat(STATSTG* s, DWORD f) override { return inner_ ? inner_->Stat(s, f) : E_POINTER; }
  // The clone is made by the inner stream, so it holds no reference to this segment's stream part
  // and does not delay the segment's return to the pool.
  HRESULT Clone(IStream** out) override { return inner_ ? inner_->Clone(out) : E_POINTER; }

  // ITempStreamEntry
  bool Attach(IReturnStream* returnPath, IStream** out) override {
    // The return path is a counted reference that leads to the manager, so a segment in use keeps
    // its manager alive.
    returnPath_ = returnPath;
    IStream* s = static_cast<IStream*>(this);
    s->AddRef();
    *out = s;
    return true;
  }
  bool Recycle() override { return true; }

  void OnFinalRelease(InterfaceImplBase* part) {
    // The stream part and the entry part each report their own final release. Only the stream's
    // means that the segment is out of use; the entry's comes when a pool or local handle drops it
    // and needs no action.
    if (part != static_cast<InterfaceImplWithFinalRelease<RCObjectMultiThreadModel, IStream>*>(this)) return;
    // The path is taken out before the entry is parked. Left in place, the manager's pool would
    // hold the entry and the entry would hold the manager, and neither would ever be released. The
    // local reference keeps the manager alive until ReturnStream is done.
    ComPtr<IReturnStream> back = std::exchange(returnPath_, nullptr);
    if (back) back->ReturnStream(static_cast<ITempStreamEntry*>(this));
  }

 protected:
  TempStream_Base() = default;
  ~TempStream_Base() = default;

 private:
  ComPtr<IStream> inner_;
  ComPtr<IReturnStream> returnPath_;
};

using SegmentObject = RCObject2Ex<TempStream_Base, IStream*>;

// Makes a segment over inner; *entry gets the pool's handle, *stream (when asked) the stream
// part attached to returnPath.
bool MakeSegment(IStream* inner, IReturnStream* returnPath, ComPtr<ITempStreamEntry>& entry, IStream** stream) {
  ITempStreamEntry* e = nullptr;
  if (!SegmentObject::Create(&e, inner)) return false;
  entry = ComPtr<ITempStreamEntry>::Attach(e);
  // Without a stream pointer nothing is attached, so the segment has no return path yet and the
  // entry handle is its only owner.
  if (stream) return entry->Attach(returnPath, stream);
  return true;
}

// ---- temp stream ----

class TempStream : public RCObjectRootEx<RCObjectMultiThreadModel>, public IStream {
 public:
  static constexpr bool kUseBlockPool = true;
  struct Param {
    ITemporaryStreamManagerInternal* manager;
    IChainedStream* chain;
  };

  void* FindInterface(REFIID iid) {
    if (iid == IID_TempFileBackedStream) return static_cast<IStream*>(this);
    return InterfaceMap<TempStream, IStream, ISequentialStream, IUnknown>::Find(this, iid);
  }
  bool Setup(const Param& p) {
    manager_ = p.manager;
    chain_ = p.chain;
    return manager_ && chain_;
  }

  // Loops until the chain has taken everything or an error ends it. If the chain accepts 300 of
  // 1000 bytes, the next round offers the remaining 700; should that fail, a new segment is
  // appended and the same 700 are offered again. A count of zero returns S_OK without touching the
  // chain.
  HRESULT Write(const void* bytes, ULONG count, ULONG* written) override {
    const auto* in = static_cast<const std::uint8_t*>(bytes);
    ULONG total = 0;
    HRESULT hr = S_OK;
    while (count > 0) {
      ULONG done = 0;
      hr = chain_->Write(in, count, &done);
      // A full medium takes no new file either: an empty segment would only be left behind.
      if (hr == STG_E_MEDIUMFULL) break;
      if (FAILED(hr)) {
        // No room at the end of the chain: a new segment takes the rest.
        IStream* segment = nullptr;
        if (!manager_->GetSegmentStream(&segment)) {
          ShowDebugAssertion(kSource, __LINE__);
          hr = E_OUTOFMEMORY;
          break;
        }
        hr = chain_->Append(0, segment);
        // Gives up the local reference whether or not Append succeeded. If the chain did not keep
        // the segment, this is the last release and sends it back to the pool.
        segment->Release();
        if (FAILED(hr)) break;
        // One retry per segment: if even a freshly extended chain refuses the bytes, the error
        // goes to the caller instead of more files being made.
        hr = chain_->Write(in, count, &done);
        if (FAILED(hr)) break;
      }
      // A success that moved no bytes would leave count unchanged and the loop running forever, so
      // it is turned into a write fault.
      if (done == 0) {
        hr = STG_E_WRITEFAULT;
        break;
      }
      total += done;
      in += done;
      count -= done;
    }
    // Set on failure too, so the caller learns how many bytes were stored before the error.
    if (written) *written = total;
    return hr;
  }

  HRESULT Read(void* b, ULONG n, ULONG* r) override { return chain_->Read(b, n, r); }
  HRESULT Seek(LARGE_INTEGER m, DWORD o, ULARGE_INTEGER* p) override { return chain_->Seek(m, o, p); }
  HRESULT SetSize(ULARGE_INTEGER n) override { return chain_->SetSize(n); }
  HRESULT CopyTo(IStream* t, ULARGE_INTEGER n, ULARGE_INTEGER* r, ULARGE_INTEGER* w) override {
    return chain_->CopyTo(t, n, r, w);
  }
  HRESULT Commit(DWORD f) override { return chain_->Commit(f); }
  HRESULT Revert() override { return chain_->Revert(); }
  HRESULT LockRegion(ULARGE_INTEGER o, ULARGE_INTEGER n, DWORD t) override { return chain_->LockRegion(o, n, t); }
  HRESULT UnlockRegion(ULARGE_INTEGER o, ULARGE_INTEGER n, DWORD t) override {
    return chain_->UnlockRegion(o, n, t);
  }
  HRESULT Stat(STATSTG* s, DWORD f) override { return chain_->Stat(s, f); }
  // This is a clone of the chain, not another TempStream: writes through it bypass the loop in
  // Write that adds segments.
  HRESULT Clone(IStream** out) override { return chain_->Clone(out); }

 protected:
  TempStream() = default;
  ~TempStream() = default;

 private:
  // Each temp stream holds the manager, so it can still ask for segments after the creator has
  // released its own reference.
  ComPtr<ITemporaryStreamManagerInternal> manager_;
  ComPtr<IChainedStream> chain_;
};

// ---- manager ----

struct ForFileStream {};
struct ForMemoryStream {};

template <class Kind>
struct IReturnStreamEx : IReturnStream {
  virtual bool ReturnStreamEx(ULONG reserved, ITempStreamEntry* entry) = 0;

 protected:
  ~IReturnStreamEx() = default;
};

class TempStreamManager : public RCObjectRootEx<RCObjectMultiThreadModel>,
                          public ITemporaryStreamManager,
                          public ITemporaryStreamManagerInternal {
 public:
  struct Param {
    std::string folder;
    std::uint64_t threshold;
  };

  void* FindInterface(REFIID iid) {
    return InterfaceMap<TempStreamManager, ITemporaryStreamManager, ITemporaryStreamManagerInternal, IUnknown>::Find(
        this, iid);
  }
  bool Setup(const Param& p) {
    folder_ = p.folder;
    threshold_ = p.threshold;
    return true;
  }

  // A count of 0 succeeds with an empty pool. After a failure the segments already made stay in
  // the pool and go when the caller releases the manager.
  bool FillMemoryPool(ULONG size, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
      IMemoryStream* memory = nullptr;
      if (!CreateMemoryStream(&memory)) return false;
      auto inner = ComPtr<IMemoryStream>::Attach(memory);
      if (FAILED(inner->Reserve(size))) return false;
      ComPtr<ITempStreamEntry> entry;
      if (!MakeSegment(inner.Get(), nullptr, entry, nullptr)) return false;
      std::lock_guard g(memoryLock_);
      memoryPool_.push_back(std::move(entry));
    }
    return true;
  }

  // ITemporaryStreamManager
  bool CreateTempStream(IStream** out) override {
    if (!out) return false;
    IChainedStream* chain = nullptr;
    if (!CreateChainedStream(&chain)) return false;
    auto chainPtr = ComPtr<IChainedStream>::Attach(chain);
    return RCObject2<TempStream, TempStream::Param>::Create(
        out, TempStream::Param{static_cast<ITemporaryStreamManagerInternal*>(this), chainPtr.Get()});
  }

  // Returns 1 once on the way down, then 0 until the state is rearmed, and E_FAIL when the probe
  // fails. With a threshold of 100 MiB, a reading of 99 returns 1 and further low readings return
  // 0; only a reading above 105 MiB clears the flag, so that a later drop is reported again.
  HRESULT CheckFreeSpace() override {
    std::string folder;
    {
      // The folder is copied so that the disk query runs without the lock and SetFolder need not
      // wait for it.
      std::lock_guard g(folderLock_);
      folder = folder_;
    }
    std::uint64_t freeBytes = 0;
    if (!ProbeFreeSpace(folder, &freeBytes)) return E_FAIL;
    const std::uint64_t threshold = threshold_.load();
    if (!low_.load()) {
      if (freeBytes < threshold) {
        low_.store(true);
        return 1;
      }
      return 0;
    }
    if (freeBytes > threshold + kLowSpaceHysteresis) low_.store(false);
    return 0;
  }

  HRESULT SetFolder(const char* folder) override {
    std::lock_guard g(folderLock_);
    folder_ = folder ? folder : "";
    return S_OK;
  }
  HRESULT SetThreshold(ULONG low, ULONG high) override {
    // The shift binds tighter than the or: high 1 and low 0x10 give 0x100000010.
    threshold_.store(static_cast<std::uint64_t>(high) << 32 | low);
    return S_OK;
  }
  HRESULT ResetLowSpace() override {
    // Rearms the report at once, without waiting for space to recover: the next check below the
    // threshold returns 1 again.
    low_.store(false);
    return S_OK;
  }

  // ITemporaryStreamManagerInternal
  bool GetSegmentStream(IStream** out) override {
    // Old entries are only moved here under the locks and released after both are free, so a
    // thread parking a segment waits for a few pointer moves and not for file deletions.
    std::deque<ComPtr<ITempStreamEntry>> drop;
    {
      std::lock_guard g(memoryLock_);
      // This method hands out file segments only; whatever sits in the memory pool is reported by
      // the assertion and dropped with the rest.
      if (!memoryPool_.empty()) {
        ShowDebugAssertion(kSource, __LINE__);
        drop.swap(memoryPool_);
      }
    }
    {
      std::lock_guard g(fileLock_);
      for (auto& e : filePool_) drop.push_back(std::move(e));
      filePool_.clear();
    }
    drop.clear();  // the files of used segments are deleted here

    std::string folder;
    {
      std::lock_guard g(folderLock_);
      folder = folder_;
    }
    std::string path;
    // Zero means success here. An empty folder setting falls back to the system temp folder.
    if (pelmor::win::CreateTempFile(folder.empty() ? pelmor::win::GetTempFolder() : folder, "kvt", &path) != 0) {
      ShowDebugAssertion(kSource, __LINE__);
      return false;
    }
    IStream* file = nullptr;
    if (!OpenFileStream(path.c_str(), false, true, &file)) {
      // The file already exists on disk at this point and no stream owns it yet, so it has to be
      // removed by name.
      pelmor::win::DeleteFile(path.c_str());
      return false;
    }
    auto inner = ComPtr<IStream>::Attach(file);
    ComPtr<ITempStreamEntry> entry;
    // The local entry handle ends with this call. The object lives on through the stream part
    // given to the caller, and fileReturn_ brings its entry to filePool_ later.
    return MakeSegment(inner.Get(), &fileReturn_, entry, out);
  }

  // The return paths of the two pools.
  template <class Kind>
  class X_Return final : public IReturnStreamEx<Kind> {
   public:
    // A plain pointer is enough, since this object is a member of the manager. Its AddRef and
    // Release count on the manager itself, so holding a return path means holding the manager; a
    // counted member here would make it hold itself.
    explicit X_Return(TempStreamManager* o) : o_(o) {}
    HRESULT QueryInterface(REFIID, void** out) override {
      if (out) *out = nullptr;
      return E_NOINTERFACE;
    }
    ULONG AddRef() override { return o_->AddRefOwner(); }
    ULONG Release() override { return o_->ReleaseOwner(); }
    bool ReturnStream(ITempStreamEntry* entry) override { return ReturnStreamEx(0, entry); }
    bool ReturnStreamEx(ULONG, ITempStreamEntry* entry) override {
      entry->Recycle();
      // The empty Kind tag selects the Park overload at compile time, and with it the pool and the
      // mutex.
      o_->Park(Kind{}, entry);
      return true;
    }

   private:
    TempStreamManager* o_;
  };

  // Both interface bases bring an AddRef, so the cast names the one to call; ReleaseOwner must go
  // through the same base.
  ULONG AddRefOwner() { return static_cast<ITemporaryStreamManager*>(this)->AddRef(); }
  ULONG ReleaseOwner() { return static_cast<ITemporaryStreamManager*>(this)->Release(); }
  void Park(ForFileStream, ITempStreamEntry* e) {
    std::lock_guard g(fileLock_);
    // The pool takes its own reference to the entry, which keeps the segment and its open file in
    // existence after the stream part is gone.
    filePool_.emplace_back(e);
  }
  void Park(ForMemoryStream, ITempStreamEntry* e) {
    std::lock_guard g(memoryLock_);
    memoryPool_.emplace_back(e);
  }

 protected:
  // The return paths only store the pointer, so passing this before construction is complete does
  // no harm.
  TempStreamManager() : fileReturn_(this), memoryReturn_(this) {}
  ~TempStreamManager() = default;

 private:
  std::mutex memoryLock_;
  std::deque<ComPtr<ITempStreamEntry>> memoryPool_;
  std::mutex fileLock_;
  std::deque<ComPtr<ITempStreamEntry>> filePool_;
  std::mutex folderLock_;
  std::string folder_;
  std::atomic<std::uint64_t> threshold_{0};
  std::atomic<bool> low_{false};
  X_Return<ForFileStream> fileReturn_;
  X_Return<ForMemoryStream> memoryReturn_;
};

}  // namespace

void SetFreeSpaceProbeForTest(FreeSpaceProbe probe) {
  std::lock_guard g(g_probeLock);
  g_probe = std::move(probe);
}

bool CreateTempStreamManager(ULONG memorySize, ULONG memoryCount, const char* folder, ULONG thresholdLow,
                             ULONG thresholdHigh, ITemporaryStreamManager** out) {
  if (!out) return false;
  using Object = RCObject2<TempStreamManager, TempStreamManager::Param>;
  TempStreamManager* m = nullptr;
  if (!Object::Create(&m, TempStreamManager::Param{folder ? folder : "",
                                                   static_cast<std::uint64_t>(thresholdHigh) << 32 | thresholdLow}))
    return false;
  // Ownership passes to the smart pointer before the pool is filled, so a failure there releases
  // the manager with the segments made so far. The out pointer is written only on success.
  auto manager = ComPtr<ITemporaryStreamManager>::Attach(static_cast<ITemporaryStreamManager*>(m));
  if (!m->FillMemoryPool(memorySize, memoryCount)) return false;
  *out = manager.Detach();
  return true;
}

bool CreateApplicationTempStreamManager(ULONG lowSpaceSizeMB, ITemporaryStreamManager** out) {
  std::string folder;
  if (!GetCaptureTempFolder(&folder) || folder.empty()) folder = pelmor::win::GetTempFolder();
  // Widened before multiplying, since 32 bits would overflow from 4096 MB on. For 5000 the product
  // is 0x138800000, passed on as low 0x38800000 and high 1.
  const std::uint64_t threshold = static_cast<std::uint64_t>(lowSpaceSizeMB) * 0x100000;
  return CreateTempStreamManager(0, 0, folder.c_str(), static_cast<ULONG>(threshold),
                                 static_cast<ULONG>(threshold >> 32), out);
}

}  // namespace UsbDB
