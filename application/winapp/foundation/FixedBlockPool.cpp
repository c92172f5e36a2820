/*
 * Keeps freed blocks of one size in a last-in, first-out list threaded through the blocks' own
 * first word, so the list needs no memory of its own. Allocate pops and Free pushes, while
 * TakeChain and PutChain move whole runs under one locking. Heap calls are made outside the lock.
 */
#include "application/winapp/foundation/FixedBlockPool.h"

#include <algorithm>

// A freed block must hold a Link, so even a blockSize_ of 1 gets sizeof(Link) bytes.
void* FixedBlockPool::HeapBlock() const { return ::operator new(std::max(blockSize_, sizeof(Link)), std::nothrow); }

void* FixedBlockPool::Allocate(std::size_t size) {
  if (size != blockSize_) return ::operator new(size, std::nothrow);
  {
    std::lock_guard g(lock_);
    if (Link* block = head_) {
      head_ = block->next;
      return block;
    }
  }
  return HeapBlock();
}

void FixedBlockPool::Free(void* block, std::size_t size) {
  if (!block) return;
  if (size != blockSize_) {
    ::operator delete(block);
    return;
  }
  std::lock_guard g(lock_);
  auto* link = static_cast<Link*>(block);
  link->next = head_;
  head_ = link;
}

std::size_t FixedBlockPool::FreeAll() {
  Link* list;
  {
    std::lock_guard g(lock_);
    list = head_;
    head_ = nullptr;
  }
  std::size_t n = 0;
  while (list) {
    Link* next = list->next;
    ::operator delete(list);
    list = next;
    ++n;
  }
  return n;
}

std::size_t FixedBlockPool::TakeChain(void** head, std::size_t max) {
  std::lock_guard g(lock_);
  if (!head_ || max == 0) {
    *head = nullptr;
    return 0;
  }
  Link* first = head_;
  Link* last = first;
  std::size_t n = 1;
  // With five free blocks and max 3, last stops on the third and head_ becomes the fourth.
  while (n < max && last->next) {
    last = last->next;
    ++n;
  }
  head_ = last->next;
  last->next = nullptr;
  *head = first;
  return n;
}

void FixedBlockPool::PutChain(void* first, void* last, std::size_t count) {
  if (!first || count == 0) return;
  std::lock_guard g(lock_);
  static_cast<Link*>(last)->next = head_;
  head_ = static_cast<Link*>(first);
}
