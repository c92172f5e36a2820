// Fixed-size block pools.
//
// FixedBlockPool is a LIFO free list of blocks of one size under a lock. Requests of any other
// size go straight to the heap. Freed blocks stay on the list (they never go back to the heap)
// until FreeAll, which the pool's destructor runs at process exit.
//
// ClassBlockPool<T> is the pool of one class: a static FixedBlockPool of sizeof(T) blocks with a
// small per-thread cache in front of it, so that creating and destroying pooled objects usually
// takes no lock. A block freed to one class's pool is only ever reused by that class, also when
// another class has the same size.
#pragma once

#include <cstddef>
#include <mutex>
#include <new>

class FixedBlockPool {
 public:
  explicit FixedBlockPool(std::size_t blockSize) : blockSize_(blockSize) {}
  ~FixedBlockPool() { FreeAll(); }
  FixedBlockPool(const FixedBlockPool&) = delete;
  FixedBlockPool& operator=(const FixedBlockPool&) = delete;

  std::size_t BlockSize() const { return blockSize_; }

  // A block of `size` bytes: the most recently freed block for the pool's size, else a new one
  // from the heap. Null when the heap is exhausted.
  void* Allocate(std::size_t size);
  // Gives a block back; null is ignored, other sizes go back to the heap.
  void Free(void* block, std::size_t size);
  // Returns every free block to the heap; the number of blocks freed.
  std::size_t FreeAll();

  // Moves up to `max` free blocks, as a chain linked through their first word, out of the list;
  // the number moved. Used by the per-thread caches.
  std::size_t TakeChain(void** head, std::size_t max);
  // Puts a chain of `count` blocks (first .. last) in front of the list.
  void PutChain(void* first, void* last, std::size_t count);

 private:
  struct Link {
    Link* next;
  };
  void* HeapBlock() const;

  const std::size_t blockSize_;
  std::mutex lock_;
  Link* head_ = nullptr;  // guarded by lock_
};

template <class T, std::size_t N = sizeof(T)>
class ClassBlockPool {
 public:
  static constexpr std::size_t kBlockSize = N;

  static void* Allocate(std::size_t size) {
    if (size != N) return ::operator new(size, std::nothrow);
    Cache& c = LocalCache();
    if (!c.head && kCacheLimit > 0) c.count = Shared().TakeChain(&c.head, kCacheLimit / 2);
    if (c.head) {
      void* block = c.head;
      c.head = *static_cast<void**>(block);
      --c.count;
      return block;
    }
    return ::operator new(N, std::nothrow);
  }

  static void Free(void* block, std::size_t size) {
    if (!block) return;
    if (size != N) {
      ::operator delete(block);
      return;
    }
    if constexpr (kCacheLimit == 0) {
      Shared().Free(block, size);
    } else {
      Cache& c = LocalCache();
      if (c.count == kCacheLimit) c.SpillHalf();
      *static_cast<void**>(block) = c.head;
      c.head = block;
      ++c.count;
    }
  }

  // Gives the calling thread's cached blocks and the shared free list back to the heap.
  static std::size_t FreeAll() {
    LocalCache().SpillAll();
    return Shared().FreeAll();
  }

  static FixedBlockPool& Shared() {
    static FixedBlockPool pool(N);
    return pool;
  }

 private:
  // Small blocks are cached per thread (at most 16 KiB of them); big ones always use the list.
  static constexpr std::size_t kCacheLimit = N > 16384 ? 0 : (16384 / N < 64 ? 16384 / N : 64);
  static_assert(N >= sizeof(void*), "a pooled block must hold a link");

  struct Cache {
    void* head = nullptr;
    std::size_t count = 0;
    ~Cache() { SpillAll(); }
    void SpillAll() { Spill(count); }
    void SpillHalf() { Spill(count / 2 > 0 ? count / 2 : count); }
    void Spill(std::size_t n) {
      if (n == 0 || !head) return;
      void* first = head;
      void* last = head;
      for (std::size_t i = 1; i < n; ++i) last = *static_cast<void**>(last);
      head = *static_cast<void**>(last);
      count -= n;
      Shared().PutChain(first, last, n);
    }
  };

  static Cache& LocalCache() {
    // The shared pool is made first, so it outlives every thread's cache (a thread's caches are
    // destroyed before the process's statics).
    Shared();
    thread_local Cache cache;
    return cache;
  }
};
