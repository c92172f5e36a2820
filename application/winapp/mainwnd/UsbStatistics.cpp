#include "application/winapp/mainwnd/UsbStatistics.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/usbdb/packets/UsbPacket.h"
#include "platform/com/comptr.h"

namespace statistics {
namespace {

using UsbDB::TRF_DATA;
using UsbDB::TRF_HANDSHAKE;
using UsbDB::TRF_TOKEN;

int TokenOf(BYTE pid) {
  switch (pid) {
    case kPidSetup: return kTokenSetup;
    case kPidOut: return kTokenOut;
    case kPidIn: return kTokenIn;
    case kPidPing: return kTokenPing;
    default: return -1;
  }
}

int HandshakeOf(BYTE pid) {
  switch (pid) {
    case kPidAck: return kHsAck;
    case kPidNyet: return kHsNyet;
    case kPidNak: return kHsNak;
    case kPidStall: return kHsStall;
    case kPidErr: return kHsErr;
    default: return -1;
  }
}

// Grows the vector to hold index and makes the node there when the slot is empty.
template <class Node>
Node& NodeAt(std::vector<std::unique_ptr<Node>>& nodes, unsigned index) {
  if (nodes.size() <= index) nodes.resize(index + 1);
  if (!nodes[index]) nodes[index] = std::make_unique<Node>(index);
  return *nodes[index];
}

}  // namespace

bool StatisticByHSType::Add(const CountedTransaction& t, std::uint64_t w) {
  if (t.record.flags & TRF_HANDSHAKE) {
    const std::uint64_t length = (t.record.flags & TRF_DATA) ? t.payload : 0;
    const int hs = HandshakeOf(t.record.handshakePid);
    if (hs >= 0) {
      pairs_[hs].count += w;
      pairs_[hs].bytes += length * w;
    }
  }
  updated_ = true;
  return true;
}

bool StatisticByTokenType::Add(const CountedTransaction& t, std::uint64_t w) {
  if (t.record.flags & TRF_HANDSHAKE) handshakes_.Add(t, w);
  count_ += w;
  if (t.record.flags & TRF_DATA) bytes_ += std::uint64_t(t.payload) * w;
  updated_ = true;
  return true;
}

void StatisticByTokenType::SetUpdated(bool updated) {
  StatisticBase::SetUpdated(updated);
  handshakes_.SetUpdated(updated);
}

bool StatisticByTransaction::Add(const CountedTransaction& t, std::uint64_t w) {
  if (t.record.flags & TRF_TOKEN) {
    const int token = TokenOf(t.record.tokenPid);
    if (token >= 0) tokens_[token].Add(t, w);
  }
  if (t.record.flags & TRF_HANDSHAKE) handshakes_.Add(t, w);
  if (t.record.crcError) errors_ += w;
  count_ += w;
  SetUpdated(true);
  return true;
}

void StatisticByTransaction::SetUpdated(bool updated) {
  StatisticBase::SetUpdated(updated);
  for (auto& token : tokens_) token.SetUpdated(updated);
  handshakes_.SetUpdated(updated);
}

bool StatisticPerAddress::Add(const CountedTransaction& t, std::uint64_t w) {
  const unsigned endpoint = (t.record.flags & TRF_TOKEN) ? t.record.endpoint : kNoTokenEndpoint;
  NodeAt(endpoints_, endpoint).Add(t, w);
  SetUpdated(true);
  return StatisticByTransaction::Add(t, w);
}

void StatisticPerAddress::SetUpdated(bool updated) {
  StatisticByTransaction::SetUpdated(updated);
  for (auto& e : endpoints_)
    if (e) e->SetUpdated(updated);
}

bool Statistics::Add(const CountedTransaction& t, std::uint64_t w) {
  const unsigned address = (t.record.flags & TRF_TOKEN) ? t.record.address : kNoTokenAddress;
  NodeAt(addresses_, address).Add(t, w);
  count_ += w;
  return true;
}

void Statistics::SetUpdated(bool updated) {
  StatisticBase::SetUpdated(updated);
  for (auto& a : addresses_)
    if (a) a->SetUpdated(updated);
}

namespace {

// The payload length of the transaction's data packet; 0 without one or when it cannot be read.
std::uint32_t PayloadLength(UsbDB::IUsbTransaction* t, const UsbDB::TransactionRecord& r) {
  if (!(r.flags & TRF_DATA)) return 0;
  ComPtr<UsbDB::IUsbPacket2> packet;
  if (t->GetPacket(TRF_DATA, &packet) != S_OK || !packet) return 0;
  WORD n = 0;
  if (FAILED(packet->GetData(nullptr, &n))) return 0;
  return n;
}

class UsbStatistics : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbStatistics {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<UsbStatistics, IUsbStatistics, IUnknown>::Find(this, iid); }

  bool Start(UsbDB::IUsbViewDatabase* source, ULONG first, ULONG last, std::uint64_t span) {
    source_ = source;
    first_ = first;
    last_ = last;
    span_ = span;
    try {
      worker_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // The engine lock is a gate: Lock waits until the worker is between rows and closes it, so the
  // worker waits before its next row until Unlock opens it again. No mutex stays held by the
  // reader, so pausing one engine while reading another orders no locks.
  bool Lock() override {
    if (!lockHeld_) {
      std::unique_lock<std::mutex> hold(mutex_);
      changed_.wait(hold, [this] { return !inRow_; });
      gateClosed_ = true;
      lockHeld_ = true;
    }
    return true;
  }
  bool Unlock() override {
    if (lockHeld_) {
      lockHeld_ = false;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        gateClosed_ = false;
      }
      changed_.notify_all();
    }
    return true;
  }
  bool IsFinished() override { return finished_.load(std::memory_order_acquire); }
  bool GetProgress(ULONG* done, ULONG* total) override {
    if (last_ < first_) {
      *done = *total = 0;
      return true;
    }
    *done = done_.load(std::memory_order_relaxed);
    *total = last_ - first_ + 1;
    return true;
  }
  std::uint64_t GetTotal() override {
    const bool held = lockHeld_;
    Lock();
    const std::uint64_t n = root_.Count();
    if (!held) Unlock();
    return n;
  }
  std::uint64_t GetRange() override { return span_; }
  bool SetUpdated(bool updated) override {
    const bool held = lockHeld_;
    Lock();
    root_.SetUpdated(updated);
    if (!held) Unlock();
    return true;
  }
  bool GetStatistics(const Statistics** out) override {
    *out = &root_;
    return true;
  }

 protected:
  UsbStatistics() = default;
  ~UsbStatistics() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stop_.store(true, std::memory_order_release);
    }
    changed_.notify_all();
    Unlock();
    if (worker_.joinable()) worker_.join();
  }

 private:
  void Run() {
    // 64-bit so that a range ending at the last possible row does not wrap.
    for (std::uint64_t row = first_; row <= last_; ++row) {
      {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [this] { return !gateClosed_ || stop_.load(std::memory_order_acquire); });
        if (stop_.load(std::memory_order_acquire)) break;
        inRow_ = true;
      }
      CountRow(static_cast<ULONG>(row));
      done_.store(static_cast<ULONG>(row - first_ + 1), std::memory_order_relaxed);
      {
        std::lock_guard<std::mutex> hold(mutex_);
        inRow_ = false;
      }
      changed_.notify_all();
    }
    finished_.store(true, std::memory_order_release);
  }

  void CountRow(ULONG row) {
    ComPtr<UsbDB::IUsbViewItem> item;
    if (source_->GetItem(row, &item, FALSE) != S_OK || !item) return;
    UsbDB::ViewRowRecord info{};
    if (FAILED(item->GetRecord(&info)) || info.kind != UsbDB::kViewRowTransaction) return;
    ComPtr<UsbDB::IUsbTransaction> t;
    if (item->GetTransaction(&t) != S_OK || !t) return;
    CountedTransaction c;
    if (FAILED(t->GetRecord(&c.record))) return;
    c.payload = PayloadLength(t.Get(), c.record);
    root_.Add(c, info.count);
  }

  ComPtr<UsbDB::IUsbViewDatabase> source_;
  ULONG first_ = 0, last_ = 0;
  std::atomic<ULONG> done_{0};  // rows read so far
  std::uint64_t span_ = 0;
  Statistics root_;
  bool lockHeld_ = false;  // the reader's thread only
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool gateClosed_ = false;  // guarded by mutex_: a reader holds the engine
  bool inRow_ = false;       // guarded by mutex_: the worker is counting a row
  std::thread worker_;
};

}  // namespace

bool CreateUsbStatistics(UsbDB::IUsbViewDatabase* source, ULONG first, ULONG last, std::uint64_t span,
                         IUsbStatistics** out) {
  *out = nullptr;
  if (!source) return false;
  UsbStatistics* engine = nullptr;
  if (!RCObject2<UsbStatistics>::Create(&engine)) return false;
  ComPtr<IUsbStatistics> hold = ComPtr<IUsbStatistics>::Attach(engine);
  if (!engine->Start(source, first, last, span)) return false;
  *out = hold.Detach();
  return true;
}

}  // namespace statistics
