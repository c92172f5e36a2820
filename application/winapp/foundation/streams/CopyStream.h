// Stream copying through a reusable 1 MiB buffer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/com/objidl.h"

// The copy buffer: a counted object holding 1 MiB; released buffers are kept for the next copy.
class MemBuffer {
 public:
  static constexpr std::uint32_t kSize = 1u << 20;

  // A buffer with one reference (a kept one when there is one); null when memory runs out.
  static MemBuffer* Take();
  void AddRef();
  void Release();
  std::uint8_t* Data() { return data_; }

  // Frees the kept buffers; answers how many were freed.
  static std::size_t FreeAll();

 private:
  MemBuffer() = default;
  MemBuffer* next_ = nullptr;  // link while kept
  std::atomic<long> refs_{0};
  alignas(16) std::uint8_t data_[kSize];
};

// Copies up to count bytes from source (at its position) to destination. Stops at the first
// failure or at a short read or write. read and written (optional) get the totals. The result
// of the last call, E_OUTOFMEMORY when no buffer can be had.
HRESULT CopyStream(IStream* source, ISequentialStream* destination, std::uint64_t count, std::uint64_t* read,
                   std::uint64_t* written);
