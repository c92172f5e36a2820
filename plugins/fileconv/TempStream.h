// The read-only stream in which one output block travels to the recipient. Streams share a
// body that owns the block and frees it when the last stream on it is released, so blocks are
// handed over without copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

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

// Blocks let go by the streams that carried them, kept for the writer's next blocks: memory
// written before costs far less to fill again than new memory. Safe across threads.
class BlockPool {
 public:
  explicit BlockPool(std::size_t keep) : keep_(keep) {}
  // A kept block, or null when none is.
  std::unique_ptr<std::uint8_t[]> Take();
  // Keeps the block when fewer than `keep` are kept, else frees it.
  void Give(std::unique_ptr<std::uint8_t[]> block);

 private:
  std::mutex lock_;
  std::size_t keep_;
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
};

// A new stream at position 0 over `size` bytes of `block` (taken over by the stream's body).
// Null when no storage is left; the block is freed then. With a pool, the body gives the block
// to it when the last stream on it is released.
IStream* CreateTempStream(std::unique_ptr<std::uint8_t[]> block, std::size_t size,
                          std::shared_ptr<BlockPool> pool = nullptr);

}  // namespace pelmor::fileconv
