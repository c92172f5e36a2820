// The read-only stream in which one output block travels to the recipient. Streams share a
// body that owns the block and frees it when the last stream on it is released, so blocks are
// handed over without copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/com/objidl.h"

namespace pelmor::fileconv {

// The block behind one or more TempStreams.
struct ITempStreamBody : IUnknown {
  // Copies min(wanted, size - position) bytes from position; E_INVALIDARG beyond the size or
  // for a position with a high part.
  virtual HRESULT ReadAt(ULARGE_INTEGER position, void* buffer, ULONG wanted, ULONG* copied) = 0;
  virtual HRESULT WriteAt(ULARGE_INTEGER position, const void* buffer, ULONG count, ULONG* written) = 0;
  virtual ULONGLONG Size() = 0;

 protected:
  ~ITempStreamBody() = default;
};

// A new stream at position 0 over `size` bytes of `block` (taken over by the stream's body).
// Null when no storage is left; the block is freed then.
IStream* CreateTempStream(std::unique_ptr<std::uint8_t[]> block, std::size_t size);

}  // namespace pelmor::fileconv
