#include "application/winapp/foundation/streams/CopyStream.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace {
std::mutex g_keptLock;
MemBuffer* g_kept = nullptr;  // guarded by g_keptLock; most recently released first

struct FreeKeptAtExit {
  ~FreeKeptAtExit() { MemBuffer::FreeAll(); }
} g_freeKeptAtExit;
}  // namespace

MemBuffer* MemBuffer::Take() {
  MemBuffer* b = nullptr;
  {
    std::lock_guard g(g_keptLock);
    if (g_kept) {
      b = g_kept;
      g_kept = b->next_;
      b->next_ = nullptr;
    }
  }
  if (!b) b = new (std::nothrow) MemBuffer();
  if (b) b->AddRef();
  return b;
}

void MemBuffer::AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }

void MemBuffer::Release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  std::lock_guard g(g_keptLock);
  next_ = g_kept;
  g_kept = this;
}

std::size_t MemBuffer::FreeAll() {
  MemBuffer* list;
  {
    std::lock_guard g(g_keptLock);
    list = g_kept;
    g_kept = nullptr;
  }
  std::size_t n = 0;
  while (list) {
    MemBuffer* next = list->next_;
    delete list;
    list = next;
    ++n;
  }
  return n;
}

HRESULT CopyStream(IStream* source, ISequentialStream* destination, std::uint64_t count, std::uint64_t* read,
                   std::uint64_t* written) {
  if (!source || !destination) return E_POINTER;
  MemBuffer* buffer = MemBuffer::Take();
  if (!buffer) return E_OUTOFMEMORY;
  std::uint64_t totalRead = 0, totalWritten = 0;
  HRESULT hr = S_OK;
  while (totalRead < count) {
    const auto ask = static_cast<ULONG>(std::min<std::uint64_t>(MemBuffer::kSize, count - totalRead));
    ULONG got = 0;
    hr = source->Read(buffer->Data(), ask, &got);
    if (FAILED(hr)) break;
    totalRead += got;
    ULONG put = 0;
    hr = destination->Write(buffer->Data(), got, &put);
    if (FAILED(hr)) break;
    totalWritten += put;
    if (got != ask || put != got) break;
  }
  if (read) *read = totalRead;
  if (written) *written = totalWritten;
  buffer->Release();
  return hr;
}
