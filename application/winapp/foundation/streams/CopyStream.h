// Stream copying through a 1 MiB buffer taken from a block pool of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/com/objidl.h"

// The copy buffer: a counted object holding 1 MiB. Its storage comes from the class's block
// pool, so a released buffer is reused by the next copy.
class MemBuffer {
 public:
  static constexpr std::uint32_t kSize = 1u << 20;

  // A buffer with one reference; null when memory runs out.
  static MemBuffer* Take();
  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  std::uint8_t* Data() { return data_; }

  // Returns the pooled buffers to the heap; the number freed.
  static std::size_t FreeAll();

  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;
  static void* operator new(std::size_t size) = delete;

 private:
  MemBuffer() = default;
  ~MemBuffer() = default;

  std::atomic<long> refs_{0};
  std::uint8_t data_[kSize];
};

// Copies up to count bytes from source (at its position) to destination. Stops at the first
// failure or at a short read or write. read and written (optional) get the totals. The result
// of the last call, E_OUTOFMEMORY when no buffer can be had.
HRESULT CopyStream(IStream* source, ISequentialStream* destination, std::uint64_t count, std::uint64_t* read,
                   std::uint64_t* written);
