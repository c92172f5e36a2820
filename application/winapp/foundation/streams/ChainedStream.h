// One seekable stream made of segments placed end to end, each an IStream of its own. New
// chunks are appended without copying; several views with their own positions share one
// segment list, and views may be used on different threads (the list has its own lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/foundation/streams/StreamBase.h"
#include "platform/com/comptr.h"
#include "platform/com/objidl.h"
#include "platform/win/sync.h"

// Segment flag: writes into the segment fail.
inline constexpr DWORD kChainedSegmentReadOnly = 0x1;

struct IChainedStream : IStream {
  static constexpr IID iid = MakeGuid("55DB926B-8F24-4E06-8A7E-C63BAE203622");
  // Appends a clone of stream as a new last segment (flags: kChainedSegmentReadOnly or 0).
  virtual HRESULT Append(DWORD flags, IStream* stream) = 0;
  // Cuts the stream at position: keeps the head and hands out the rest (null when nothing
  // lies past position).
  virtual HRESULT SplitAt(std::uint64_t position, IStream** rest) = 0;

 protected:
  ~IChainedStream() = default;
};

// The shared segment list, reached only through the pointer its views hold.
struct IChainedStreamImpl : IStreamBody {
  virtual HRESULT Append(DWORD flags, IStream* stream) = 0;
  virtual HRESULT SplitAt(std::uint64_t position, IStream** rest) = 0;
  // The size Stat answers, without the rest of Stat.
  virtual HRESULT GetSize(std::uint64_t* size) = 0;

 protected:
  ~IChainedStreamImpl() = default;
};

// One segment: its place in the chained stream, its recorded length (kUnsetLength for the
// newest segment, whose stream may still grow), its flags and its stream (from position 0).
struct ChainedSegment {
  static constexpr std::uint64_t kUnsetLength = ~std::uint64_t(0);

  std::uint64_t start = 0;
  std::uint64_t length = kUnsetLength;
  DWORD flags = 0;
  ComPtr<IStream> stream;
  // When the defragmenter has moved the front of this segment away, stream is a window over
  // base starting at baseOffset; later steps cut a new window from base instead of nesting
  // windows over windows.
  ComPtr<IStream> base;
  std::uint64_t baseOffset = 0;

  bool HasLength() const { return length != kUnsetLength; }
};

// The queue entry through which a segment list takes part in background defragmentation.
// DefragStep answers 0 when nothing is left to do, 1 to be called again, a negative failure;
// DefragMeasure is a figure of the list's fragmentation for error reports.
struct DefragListEntry2 : IUnknown {
  virtual LONG DefragStep() = 0;
  virtual DWORD DefragMeasure() = 0;

 protected:
  ~DefragListEntry2() = default;
};

// The entry part with the queue's links. Its two operations report an internal error and
// answer 0 unless the owner provides them.
class DefragListEntryPart : public InterfaceImpl<DefragListEntry2> {
 public:
  LONG DefragStep() override;
  DWORD DefragMeasure() override;

  // Links of the defragmenter's queue, used under the defragmenter's lock.
  DefragListEntry2* previousEntry = nullptr;
  ComPtr<DefragListEntry2> nextEntry;
  // Set when the last outside user of the list has gone: the list is not queued again.
  std::atomic<bool> finished{false};

 protected:
  DefragListEntryPart() = default;
  ~DefragListEntryPart() override = default;
};

// Receives a segment list after every Append; installed by the defragmenter when it starts and
// removed (null) when it stops.
using ChainedStreamDefragHook = void (*)(DefragListEntry2* entry);
void SetChainedStreamDefragHook(ChainedStreamDefragHook hook);

// The segment list. Views hold its IChainedStreamImpl part, whose own count is the number of
// outside users; the defragmenter's queue holds its DefragListEntry2 part. The list supports
// none of the optional stream methods.
class ChainedStreamImpl2
    : public RCObjectRootEx<RCObjectMultiThreadModel>,
      public InterfaceImplWithFinalRelease<RCObjectMultiThreadModel,
                                           OptionalStreamMethods<ChainedStreamImpl2, IChainedStreamImpl>>,
      public DefragListEntryPart {
 public:
  static constexpr bool kUseBlockPool = true;

  HRESULT ReadAt(std::uint64_t position, void* buffer, ULONG count, ULONG* read) override;
  HRESULT WriteAt(std::uint64_t position, const void* buffer, ULONG count, ULONG* written) override;
  HRESULT SetSize(std::uint64_t size) override;
  HRESULT Stat(STATSTG* stat, DWORD flags) override;
  HRESULT Append(DWORD flags, IStream* stream) override;
  HRESULT SplitAt(std::uint64_t position, IStream** rest) override;
  HRESULT GetSize(std::uint64_t* size) override;
  static void ReportUnsupported();

  // Moves up to 2 MiB from the second segment to the end of a writable front segment (made
  // from a temporary stream first when the front segment is read-only). 0: nothing more to do,
  // 1: call again, negative: failure. The stream's content never changes.
  LONG DefragStep() override;
  // The bytes still held in segments after the first (low 32 bits).
  DWORD DefragMeasure() override;

  // The last outside user of the IChainedStreamImpl part has gone.
  void OnFinalRelease(InterfaceImplBase* part);

  // Copies of the segment list's place table, for tests.
  std::vector<ChainedSegment> SegmentsForTest();

 protected:
  ChainedStreamImpl2() = default;
  ~ChainedStreamImpl2() = default;

 private:
  // Index of the segment holding position (the last one for a position past the end); -1
  // only when there are no segments. Called under the lock.
  std::ptrdiff_t Lookup(std::uint64_t position) const;
  // Bytes of segment i that belong to the stream (its stream size, cut at its recorded length).
  HRESULT SegmentSize(const ChainedSegment& s, std::uint64_t* size) const;

  pelmor::win::CriticalSection lock_;
  std::vector<ChainedSegment> segments_;  // ordered by start
};

// A view: CopyTo, Commit, Revert and the region locks are unsupported.
class ChainedStream : public RCObjectRootEx<RCObjectMultiThreadModel>,
                      public OptionalStreamMethods<ChainedStream, IChainedStream>,
                      public StreamSizeSource {
 public:
  static constexpr bool kUseBlockPool = true;

  void* FindInterface(REFIID iid) {
    return InterfaceMap<ChainedStream, IChainedStream, IStream, ISequentialStream>::Find(this, iid);
  }
  struct Param {
    IChainedStreamImpl* impl = nullptr;
    std::uint64_t position = 0;
  };
  bool Setup(const Param& p);

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT SetSize(ULARGE_INTEGER newSize) override;
  HRESULT Stat(STATSTG* stat, DWORD flags) override;
  HRESULT Clone(IStream** out) override;
  HRESULT Append(DWORD flags, IStream* stream) override;
  HRESULT SplitAt(std::uint64_t position, IStream** rest) override;
  HRESULT GetSize(std::uint64_t* size) override;

  IChainedStreamImpl* Impl() const { return impl_.Get(); }
  static void ReportUnsupported();

 protected:
  ChainedStream() = default;
  ~ChainedStream() = default;

 private:
  ComPtr<IChainedStreamImpl> impl_;
  std::uint64_t position_ = 0;
};

// A new, empty chained stream (one view at position 0) with one reference.
bool CreateChainedStream(IChainedStream** out);

// The segment list behind a view made by CreateChainedStream (tests and the defragmenter's
// tests step a list directly); null for any other stream.
ChainedStreamImpl2* ChainedStreamListOf(IStream* view);

// Where the defragmenter gets a new writable front segment; installed by the defragmenter
// while it runs. Without one a step that needs a front segment answers 1 (try again later).
using ChainedStreamFrontSource = bool (*)(IStream** out);
void SetChainedStreamFrontSource(ChainedStreamFrontSource source);
