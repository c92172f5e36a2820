// A capture queue for tests with the pop semantics the packet database relies on: pops take up
// to the asked number of queued bytes from the head as one stream, splitting a queued chunk
// when needed, and a pop with flag bit 0 moves its cut forward to the next record boundary.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/usbdb/records/PacketStreamQueue.h"
#include "platform/com/comptr.h"

namespace capturegen {

class TestPacketStreamQueue : public RCObjectRootEx<RCObjectMultiThreadModel>, public IPacketStreamQueue {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<TestPacketStreamQueue, IPacketStreamQueue, IUnknown>::Find(this, iid);
  }

  bool PushStream(IStream* chunk) override;
  bool Pop(ULONG maxBytes, ULONG flags, ULONG* bytes, IStream** stream) override;

  // Pushes a copy of the bytes as one chunk (a memory stream).
  bool PushBytes(std::span<const std::uint8_t> bytes);
  // The next pop answers false.
  void FailNextPop() { failNext_ = true; }

  std::uint64_t QueuedBytes() const { return total_; }
  std::uint64_t PoppedBytes() const { return popped_; }
  int PopCount() const { return pops_; }
  // Pops that cut a queued chunk in two.
  int SplitCount() const { return splits_; }
  // The flags and maximum of the last pop.
  ULONG LastFlags() const { return lastFlags_; }
  ULONG LastMax() const { return lastMax_; }

 protected:
  TestPacketStreamQueue() = default;
  ~TestPacketStreamQueue() = default;

 private:
  struct Entry {
    std::uint64_t size;
    ComPtr<IStream> stream;
  };
  // The offset of the first record boundary at or after `offset` (from the bytes seen so far).
  std::uint64_t BoundaryAtOrAfter(std::uint64_t offset);

  std::deque<Entry> entries_;
  // Read by a test's thread while the database's job pops.
  std::atomic<std::uint64_t> total_{0};
  std::atomic<std::uint64_t> popped_{0};
  std::vector<std::uint8_t> seen_;  // every byte pushed, for the record walk
  std::uint64_t walkFrom_ = 0;       // a record start at or before popped_
  bool failNext_ = false;
  int pops_ = 0;
  int splits_ = 0;
  ULONG lastFlags_ = 0;
  ULONG lastMax_ = 0;
};

bool CreateTestPacketStreamQueue(TestPacketStreamQueue** out);

// Counts the limit notices.
class CountingLimitNotifier : public RCObjectRootEx<RCObjectMultiThreadModel>, public INotifyLimitation {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<CountingLimitNotifier, INotifyLimitation, IUnknown>::Find(this, iid);
  }
  bool LimitReached() override {
    ++count;
    return true;
  }
  int count = 0;
};

bool CreateCountingLimitNotifier(CountingLimitNotifier** out);

}  // namespace capturegen
