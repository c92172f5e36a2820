// Stream adapters over other streams: a read-only window on a byte range of a base stream
// (PartialStream), and a fixed head joined to a growing tail (CombinationStream).
#pragma once

#include <cstdint>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/foundation/streams/StreamBase.h"
#include "platform/com/comptr.h"
#include "platform/com/objidl.h"

struct IPartialStream : IStream {
  static constexpr IID iid = MakeGuid("FE292BD6-5891-47DA-904A-ACD6805FC865");
  // Points the window at [offset, offset + length) of base (through a clone of base, so the
  // caller's position in base never moves). A null base makes the window unusable.
  virtual HRESULT SetWindow(IStream* base, std::uint64_t offset, std::uint64_t length) = 0;

 protected:
  ~IPartialStream() = default;
};

// Read-only: Write and SetSize are refused; Commit, Revert and the region locks unsupported.
class PartialStream : public RCObjectRootEx<RCObjectMultiThreadModel>,
                      public OptionalStreamMethods<PartialStream, IPartialStream>,
                      public StreamSizeSource {
 public:
  static constexpr bool kUseBlockPool = true;

  void* FindInterface(REFIID iid) {
    return InterfaceMap<PartialStream, ISequentialStream, IStream, IPartialStream, IUnknown>::Find(this, iid);
  }

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT SetSize(ULARGE_INTEGER newSize) override;
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override;
  HRESULT Stat(STATSTG* stat, DWORD flags) override;
  HRESULT Clone(IStream** out) override;
  HRESULT SetWindow(IStream* base, std::uint64_t offset, std::uint64_t length) override;
  // The window's length (what Stat answers as the size).
  HRESULT GetSize(std::uint64_t* size) override;
  static void ReportUnsupported();

 protected:
  PartialStream() = default;
  ~PartialStream() = default;

 private:
  ComPtr<IStream> base_;
  std::uint64_t offset_ = 0;
  std::uint64_t length_ = 0;
  std::uint64_t position_ = 0;
};

// A new window over [offset, offset + length) of base, with one reference.
bool CreatePartialStream(IStream* base, std::uint64_t offset, std::uint64_t length, IPartialStream** out);

struct ICombinationStream : IStream {
  static constexpr IID iid = MakeGuid("02A7482F-2E72-4B08-A03E-2C8D8C4DA36D");
  // Sets the head (index 0) or the tail (index 1); its current size becomes its length.
  virtual HRESULT SetStream(ULONG index, IStream* stream) = 0;

 protected:
  ~ICombinationStream() = default;
};

// Reads run across the seam, writes go to the tail only, size = head length + tail length.
// The part streams' own positions are cached, so nobody else may move them meanwhile. Used by
// one thread at a time. Commit, Revert, the region locks and Clone are refused without a
// report: callers may ask.
class CombinationStream : public RCObjectRootEx<RCObjectMultiThreadModel>,
                          public OptionalStreamMethods<CombinationStream, ICombinationStream> {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<CombinationStream, IStream, ICombinationStream, IUnknown>::Find(this, iid);
  }

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT SetSize(ULARGE_INTEGER newSize) override;
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override;
  HRESULT Stat(STATSTG* stat, DWORD flags) override;
  HRESULT SetStream(ULONG index, IStream* stream) override;

 protected:
  CombinationStream() = default;
  ~CombinationStream() = default;

 private:
  // Moves a part stream's own position to `to` unless the cache says it stands there.
  static HRESULT SeekPart(IStream* part, std::uint64_t* cached, std::uint64_t to);

  ComPtr<IStream> head_;
  std::uint64_t headLength_ = 0;
  std::uint64_t headPosition_ = 0;
  ComPtr<IStream> tail_;
  std::uint64_t tailLength_ = 0;
  std::uint64_t tailPosition_ = 0;
  std::uint64_t position_ = 0;
};

// A new, empty combination stream with one reference.
bool CreateCombinationStream(ICombinationStream** out);
