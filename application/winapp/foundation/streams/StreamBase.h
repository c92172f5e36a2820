// What the stream classes share: the answers to the optional IStream methods a stream does not
// support, and the seek, size, stat and copy steps their supported methods have in common.
#pragma once

#include <cstdint>

#include "platform/com/objidl.h"

// Implemented beside IStream by the stream classes that can tell their size without a full
// Stat (no file-status call where the size is known). GetStreamSize asks it first. A plain C++
// base, not an interface: QueryInterface answers stay as they were.
class StreamSizeSource {
 public:
  // The answer Stat would give as cbSize, or Stat's failure.
  virtual HRESULT GetSize(std::uint64_t* size) = 0;

 protected:
  ~StreamSizeSource() = default;
};

// The shared part behind stream views (each view holds its own position): positioned reads and
// writes, and the IStream methods a view forwards.
struct IStreamBody : IUnknown {
  virtual HRESULT ReadAt(std::uint64_t position, void* buffer, ULONG count, ULONG* read) = 0;
  virtual HRESULT WriteAt(std::uint64_t position, const void* buffer, ULONG count, ULONG* written) = 0;
  virtual HRESULT SetSize(std::uint64_t size) = 0;
  virtual HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
  virtual HRESULT Clone(IStream** out) = 0;

 protected:
  ~IStreamBody() = default;
};

namespace pelmor::detail {
template <class T>
concept ReportsUnsupportedCall = requires {
  T::ReportUnsupported();
};
}  // namespace pelmor::detail

// Implements the optional methods of Interface as unsupported (E_NOTIMPL): CopyTo, Commit,
// Revert, LockRegion, UnlockRegion and Clone. Interface is IStream, IStreamBody, or an interface
// derived from one of them. A stream class T derives from OptionalStreamMethods<T, Interface> in
// place of Interface and overrides the methods it does support.
//
// A class whose callers should never ask declares
//   static void ReportUnsupported();  // { PELMOR_REPORT_INTERNAL_ERROR(); } in its source file
// and every unsupported call reports an internal error naming that source file before it
// answers; without it the calls answer E_NOTIMPL quietly, for callers that may ask.
template <class T, class Interface>
class OptionalStreamMethods : public Interface {
 public:
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return Unsupported(); }
  HRESULT Commit(DWORD) override { return Unsupported(); }
  HRESULT Revert() override { return Unsupported(); }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return Unsupported(); }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return Unsupported(); }
  HRESULT Clone(IStream**) override { return Unsupported(); }

 protected:
  OptionalStreamMethods() = default;
  ~OptionalStreamMethods() = default;

  // The answer to an unsupported call.
  static HRESULT Unsupported() {
    if constexpr (pelmor::detail::ReportsUnsupportedCall<T>) T::ReportUnsupported();
    return E_NOTIMPL;
  }
};

// A signed stream offset holding v.
LARGE_INTEGER StreamOffset(std::uint64_t v);

// The target of a seek by move from origin, clamped to [0, size]: from the start, the current
// position or the end; a move back past 0 stops at 0, a move forward past the end stops at the
// end. False for an unknown origin.
bool StreamSeekTarget(std::int64_t move, DWORD origin, std::uint64_t position, std::uint64_t size,
                      std::uint64_t* target);

// The size of stream s: from its StreamSizeSource when it has one, otherwise from its Stat;
// the failure of either otherwise.
HRESULT GetStreamSize(IStream* s, std::uint64_t* size);

// Stat of part, with the size replaced by size: the answer of a stream made over part.
HRESULT StatOverPart(IStream* part, STATSTG* stat, DWORD flags, std::uint64_t size);

// CopyTo of a stream that copies by reading itself: up to count bytes from source's position
// to target, the totals in read and written (optional).
HRESULT CopyByReading(IStream* source, IStream* target, std::uint64_t count, ULARGE_INTEGER* read,
                      ULARGE_INTEGER* written);
