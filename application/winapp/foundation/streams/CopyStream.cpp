/*
 * Copies between streams in pieces of up to 1 MiB and manages the pooled buffer they pass through.
 * One buffer serves a whole copy and is released on success and failure alike.
 */
#include "application/winapp/foundation/streams/CopyStream.h"

#include <algorithm>
#include <new>

#include "application/winapp/foundation/FixedBlockPool.h"

using MemBufferPool = ClassBlockPool<MemBuffer>;

void* MemBuffer::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return MemBufferPool::Allocate(size);
}

void MemBuffer::operator delete(void* p) noexcept { MemBufferPool::Free(p, sizeof(MemBuffer)); }

MemBuffer* MemBuffer::Take() {
  MemBuffer* b = new (std::nothrow) MemBuffer();
  // The count starts at 0, so this makes the one reference that the caller's Release gives back.
  if (b) b->AddRef();
  return b;
}

std::size_t MemBuffer::FreeAll() { return MemBufferPool::FreeAll(); }

HRESULT CopyStream(IStream* source, ISequentialStream* destination, std::uint64_t count, std::uint64_t* read,
                   std::uint64_t* written) {
  if (!source || !destination) return E_POINTER;
  MemBuffer* buffer = MemBuffer::Take();
  if (!buffer) return E_OUTOFMEMORY;
  std::uint64_t totalRead = 0, totalWritten = 0;
  HRESULT hr = S_OK;
  while (totalRead < count) {
    // For 2.5 MiB the turns ask for 1, 1 and 0.5 MiB.
    const auto ask = static_cast<ULONG>(std::min<std::uint64_t>(MemBuffer::kSize, count - totalRead));
    ULONG got = 0;
    hr = source->Read(buffer->Data(), ask, &got);
    if (FAILED(hr)) break;
    totalRead += got;
    ULONG put = 0;
    hr = destination->Write(buffer->Data(), got, &put);
    if (FAILED(hr)) break;
    totalWritten += put;
    // By now the bytes of a short read have been passed on, so ending here loses none of them.
    if (got != ask || put != got) break;
  }
  if (read) *read = totalRead;
  if (written) *written = totalWritten;
  buffer->Release();
  return hr;
}
