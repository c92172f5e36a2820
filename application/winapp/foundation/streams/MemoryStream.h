// In-memory IStream: one body (MemoryStreamBody) holds the bytes, any number of views
// (MemoryStream) share it, each with its own position. The body grows when a write goes past
// its capacity; Reserve sets the capacity ahead of time so that a known size costs one
// allocation. A body and its views are used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/foundation/streams/StreamBase.h"
#include "platform/com/comptr.h"
#include "platform/com/objidl.h"

struct IMemoryStreamBody : IStreamBody {
  virtual HRESULT Reserve(ULONG capacity) = 0;

 protected:
  ~IMemoryStreamBody() = default;
};

struct IMemoryStream : IStream {
  static constexpr IID iid = MakeGuid("46A38B25-EB23-4FE9-8522-69108240BE8E");
  virtual HRESULT Reserve(ULONG capacity) = 0;

 protected:
  ~IMemoryStream() = default;
};

// The body supports none of the optional stream methods.
class MemoryStreamBody : public RCObjectRootEx<RCObjectMultiThreadModel>,
                         public OptionalStreamMethods<MemoryStreamBody, IMemoryStreamBody> {
 public:
  HRESULT ReadAt(std::uint64_t offset, void* buffer, ULONG count, ULONG* read) override;
  HRESULT WriteAt(std::uint64_t offset, const void* bytes, ULONG count, ULONG* written) override;
  HRESULT SetSize(std::uint64_t size) override;
  HRESULT Stat(STATSTG* stat, DWORD flags) override;
  HRESULT Reserve(ULONG capacity) override;
  static void ReportUnsupported();

 protected:
  MemoryStreamBody() = default;
  ~MemoryStreamBody() = default;

 private:
  // Moves the content into a new buffer of `capacity` bytes (zero-filled past the content).
  HRESULT Reallocate(ULONG capacity);

  std::unique_ptr<std::uint8_t[]> buffer_;
  ULONG capacity_ = 0;
  ULONG size_ = 0;
};

struct MemoryStreamViewParam {
  IMemoryStreamBody* body = nullptr;
  std::uint64_t position = 0;
};

class MemoryStream : public RCObjectRootEx<RCObjectMultiThreadModel>, public IMemoryStream {
 public:
  static constexpr bool kUseBlockPool = true;

  void* FindInterface(REFIID iid) {
    return InterfaceMap<MemoryStream, IMemoryStream, IStream, ISequentialStream, IUnknown>::Find(this, iid);
  }
  static void OnUnknownInterface() { PELMOR_REPORT_INTERNAL_ERROR(); }
  bool Setup(const MemoryStreamViewParam& p);

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT SetSize(ULARGE_INTEGER newSize) override;
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override;
  HRESULT Commit(DWORD flags) override;
  HRESULT Revert() override;
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
  HRESULT Stat(STATSTG* stat, DWORD flags) override;
  HRESULT Clone(IStream** out) override;
  HRESULT Reserve(ULONG capacity) override;

 protected:
  MemoryStream() = default;
  ~MemoryStream() = default;

 private:
  std::uint64_t GetSize();

  ComPtr<IMemoryStreamBody> body_;
  std::uint64_t position_ = 0;
};

// A new empty body (no buffer) and one view at position 0.
bool CreateMemoryStream(IMemoryStream** out);
// A body holding a copy of count bytes (capacity exactly count) and one view at position 0.
bool CreateMemoryStreamOnBytes(const void* bytes, ULONG count, IMemoryStream** out);
bool CreateMemoryStreamBody(IMemoryStreamBody** out);
// A view at position 0 over body, holding its own reference.
bool CreateMemoryStreamView(IMemoryStream** out, IMemoryStreamBody* body);
// A view over body at position.
bool CloneMemoryStreamView(IMemoryStream** out, IMemoryStreamBody* body, std::uint64_t position);
