// Fixed-size block pools.
//
// FixedBlockPool is a LIFO free list of blocks of one size under a lock. Requests of any other
// size go straight to the heap. Freed blocks stay on the list (they never go back to the heap)
// until FreeAll, which the pool's destructor also runs.
//
// ClassBlockPool<T> is the pool of one class: a FixedBlockPool of sizeof(T) blocks that lives
// for the whole process, with a small per-thread cache in front of it, so that creating and
// destroying pooled objects usually takes no lock. A block freed to one class's pool is only
// ever reused by that class, also when another class has the same size. A thread's cached blocks
// go back to the shared list when the thread ends.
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
    Cache* c = LocalCache();
    if (!c) return Shared().Allocate(size);
    if (!c->head) c->count = Shared().TakeChain(&c->head, kCacheLimit / 2);
    if (c->head) {
      void* block = c->head;
      c->head = *static_cast<void**>(block);
      --c->count;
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
    Cache* c = LocalCache();
    if (!c) {
      Shared().Free(block, size);
      return;
    }
    if (c->count == kCacheLimit) c->Spill(kCacheLimit / 2);
    *static_cast<void**>(block) = c->head;
    c->head = block;
    ++c->count;
  }

  // Gives the calling thread's cached blocks and the shared free list back to the heap.
  static std::size_t FreeAll() {
    if (Cache* c = LocalCache()) c->Spill(c->count);
    return Shared().FreeAll();
  }

  // The class's shared free list. It is never destroyed: objects released by other statics'
  // destructors at process exit may still give their blocks back.
  static FixedBlockPool& Shared() {
    static FixedBlockPool* pool = new FixedBlockPool(N);
    return *pool;
  }

 private:
  // Small blocks are cached per thread (at most 16 KiB of them); big ones always use the list.
  static constexpr std::size_t kCacheLimit = N > 16384 ? 0 : (16384 / N < 64 ? 16384 / N : 64);
  static_assert(N >= sizeof(void*), "a pooled block must hold a link");

  // Trivially destructible, so it stays usable while the thread's other thread_local objects are
  // being destroyed; `closed` is set once the thread has given its blocks back.
  struct Cache {
    void* head;
    std::size_t count;
    bool registered;
    bool closed;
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

  // Returns the thread's cached blocks to the shared list when the thread ends.
  struct CacheCloser {
    ~CacheCloser() {
      Cache& c = cache_;
      c.Spill(c.count);
      c.closed = true;
    }
  };

  static inline thread_local Cache cache_{};

  // The calling thread's cache; null when the pool has none or the thread is ending.
  static Cache* LocalCache() {
    if constexpr (kCacheLimit == 0) {
      return nullptr;
    } else {
      Cache& c = cache_;
      if (c.closed) return nullptr;
      if (!c.registered) {
        c.registered = true;
        thread_local CacheCloser closer;
        (void)closer;
      }
      return &c;
    }
  }
};
