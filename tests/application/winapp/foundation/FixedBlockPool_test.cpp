/*
 * Checks a pool that hands out memory blocks of one size: first alone, then as the per-class pool
 * behind counted objects, then under several threads. Freed blocks of the right size go onto a
 * list that Allocate serves from, and FreeAll empties the list and answers how many blocks it
 * held. ClassBlockPool keeps such a list for each class and thread, and an ending thread passes
 * its blocks to a shared pool. These pools outlive a single test, so the tests on TagA and TagB
 * empty them before they finish; a leftover block would raise a later count.
 */
#include "application/winapp/foundation/FixedBlockPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "platform/com/comptr.h"

// The list works as a stack: freeing a, b, c gives back c, b, a. All three are taken before the
// first is freed, so their addresses differ.
TEST(FixedBlockPool, ReusesTheLastFreedBlockFirst) {
  FixedBlockPool pool(48);
  void* a = pool.Allocate(48);
  void* b = pool.Allocate(48);
  void* c = pool.Allocate(48);
  ASSERT_TRUE(a && b && c);
  pool.Free(a, 48);
  pool.Free(b, 48);
  pool.Free(c, 48);
  EXPECT_EQ(pool.Allocate(48), c);
  EXPECT_EQ(pool.Allocate(48), b);
  EXPECT_EQ(pool.Allocate(48), a);
  pool.Free(a, 48);
  pool.Free(b, 48);
  pool.Free(c, 48);
  EXPECT_EQ(pool.FreeAll(), 3u);
  EXPECT_EQ(pool.FreeAll(), 0u);
}

// Free is told the size because that decides where a block goes. Neither 100 nor 8 equals 48, so
// even the request that would fit into a pool block goes to the heap.
TEST(FixedBlockPool, OtherSizesGoToTheHeapAndNeverToTheList) {
  FixedBlockPool pool(48);
  EXPECT_EQ(pool.FreeAll(), 0u);
  void* big = pool.Allocate(100);
  void* small = pool.Allocate(8);
  ASSERT_TRUE(big && small);
  std::memset(big, 0xAB, 100);  // the heap block really has the size asked for
  pool.Free(big, 100);
  pool.Free(small, 8);
  // Freeing null with the pool's own size must not put an entry on the list.
  pool.Free(nullptr, 48);
  EXPECT_EQ(pool.FreeAll(), 0u);
}

namespace {
// TagA and TagB have the same size, so only their type can keep their pools apart.
struct TagA {
  char bytes[40];
};
struct TagB {
  char bytes[40];
};
}  // namespace

TEST(ClassBlockPool, BlocksOfOneClassAreNotReusedByAnotherOfTheSameSize) {
  void* a = ClassBlockPool<TagA>::Allocate(sizeof(TagA));
  ClassBlockPool<TagA>::Free(a, sizeof(TagA));
  void* b = ClassBlockPool<TagB>::Allocate(sizeof(TagB));
  // Block a lies free in TagA's list at this moment; a pool chosen by size alone would have handed
  // it out.
  EXPECT_NE(a, b);
  EXPECT_EQ(ClassBlockPool<TagA>::Allocate(sizeof(TagA)), a);
  ClassBlockPool<TagA>::Free(a, sizeof(TagA));
  ClassBlockPool<TagB>::Free(b, sizeof(TagB));
  EXPECT_EQ(ClassBlockPool<TagA>::FreeAll(), 1u);
  EXPECT_EQ(ClassBlockPool<TagB>::FreeAll(), 1u);
}

TEST(ClassBlockPool, FreeAllCountsTheCallingThreadsCachedBlocks) {
  std::vector<void*> blocks;
  for (int i = 0; i < 3; ++i) blocks.push_back(ClassBlockPool<TagA>::Allocate(sizeof(TagA)));
  for (void* p : blocks) ClassBlockPool<TagA>::Free(p, sizeof(TagA));
  EXPECT_EQ(ClassBlockPool<TagA>::FreeAll(), 3u);
  EXPECT_EQ(ClassBlockPool<TagA>::FreeAll(), 0u);
}

TEST(ClassBlockPool, AnEndingThreadGivesItsCachedBlocksBack) {
  std::thread([] {
    void* blocks[3];
    for (auto& b : blocks) b = ClassBlockPool<TagB>::Allocate(sizeof(TagB));
    for (auto* b : blocks) ClassBlockPool<TagB>::Free(b, sizeof(TagB));
  }).join();
  // The blocks move when the thread ends, and join returns only after that.
  EXPECT_EQ(ClassBlockPool<TagB>::Shared().FreeAll(), 3u);
}

namespace {
struct IProbe : IUnknown {
  static constexpr IID iid = MakeGuid("6A0B7C1D-0000-4000-8000-00000000B001");
  virtual void Stamp(std::uint64_t v) = 0;
  virtual std::uint64_t Read() = 0;

 protected:
  ~IProbe() = default;
};

// Atomic, because the last test creates and deletes objects on eight threads at once.
std::atomic<long> g_live{0};

class Pooled : public RCObjectRootEx<RCObjectMultiThreadModel>, public IProbe {
 public:
  static constexpr bool kUseBlockPool = true;
  Pooled() { ++g_live; }
  ~Pooled() { --g_live; }
  // Filling all six words lets Read notice a block that another owner has overwritten only in
  // part.
  void Stamp(std::uint64_t v) override {
    for (auto& w : words_) w = v;
  }
  std::uint64_t Read() override {
    // Words that differ give all ones, which no stamp equals: the largest stays below 8 << 40.
    for (auto w : words_)
      if (w != words_[0]) return ~0ull;
    return words_[0];
  }

 private:
  std::uint64_t words_[6] = {};
};
}  // namespace

TEST(ClassBlockPool, PooledObjectsTakeTheirStorageFromTheirClassPool) {
  IProbe* first = nullptr;
  ASSERT_TRUE(RCObject2<Pooled>::Create(&first));
  // The cast to the complete object gives the start of its block, and it is made while the object
  // still lives. After the Release only the address is compared.
  void* storage = static_cast<RCObject2<Pooled>*>(first);
  first->Release();
  IProbe* second = nullptr;
  ASSERT_TRUE(RCObject2<Pooled>::Create(&second));
  EXPECT_EQ(static_cast<void*>(static_cast<RCObject2<Pooled>*>(second)), storage);
  second->Release();
  EXPECT_EQ(g_live.load(), 0);
}

// Eight threads make and drop pooled objects, and hand some of them to each other so that
// blocks are freed on other threads than the ones that took them. A block handed out twice at
// once would show up as a stamp overwritten by another owner.
TEST(ClassBlockPool, StaysConsistentUnderEightThreads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 50000;
  std::mutex exchangeLock;
  std::vector<ComPtr<IProbe>> exchange(kThreads);
  std::atomic<int> corrupt{0};

  auto worker = [&](int id) {
    std::mt19937 rng(id);
    std::vector<std::pair<ComPtr<IProbe>, std::uint64_t>> held(32);
    // The worker's id sits above bit 40 and at most 50000 is added, so no two workers ever use the
    // same stamp.
    std::uint64_t serial = std::uint64_t(id) << 40;
    for (int round = 0; round < kRounds; ++round) {
      auto& slot = held[rng() % held.size()];
      // The old object is checked before the assignment below drops it and frees its block on this
      // thread.
      if (slot.first && slot.first->Read() != slot.second) ++corrupt;
      IProbe* p = nullptr;
      if (!RCObject2<Pooled>::Create(&p)) {
        ++corrupt;
        continue;
      }
      p->Stamp(++serial);
      slot = {ComPtr<IProbe>::Attach(p), serial};
      if (round % 16 == 0) {
        std::lock_guard g(exchangeLock);
        std::swap(exchange[rng() % kThreads], slot.first);
        // The object received may carry another worker's stamp, so the expected value is read
        // anew. The swap may also have brought an empty pointer.
        slot.second = slot.first ? slot.first->Read() : 0;
      }
    }
    for (auto& [obj, stamp] : held)
      if (obj && obj->Read() != stamp) ++corrupt;
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(worker, i);
  for (auto& t : threads) t.join();
  // The workers' own objects went with their threads; those still in the exchange must go before
  // the live count is checked.
  exchange.clear();
  EXPECT_EQ(corrupt.load(), 0);
  EXPECT_EQ(g_live.load(), 0);
}
