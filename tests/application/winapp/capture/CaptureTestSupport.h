// Helpers of the capture suites: a temp-stream source with scripted faults, an event recorder,
// a consumer that pops like the packet database's job, a device callback feeding a queue, and a
// watchdog that fails the run when a step hangs.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "application/winapp/capture/CaptureQueue.h"
#include "application/winapp/capture/LogDevice.h"
#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/foundation/Sha1.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "platform/com/comptr.h"

namespace capturetest {

using Bytes = std::vector<std::uint8_t>;

// A memory stream whose writes draw on a shared budget: the write that exceeds it stores what
// fits and fails with STG_E_MEDIUMFULL.
class BudgetStream : public RCObjectRootEx<RCObjectMultiThreadModel>, public IStream {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<BudgetStream, ISequentialStream, IStream, IUnknown>::Find(this, iid);
  }
  bool Setup(std::atomic<std::int64_t>* budget) {
    budget_ = budget;
    return CreateMemoryStream(&inner_);
  }
  HRESULT Read(void* b, ULONG n, ULONG* r) override { return inner_->Read(b, n, r); }
  HRESULT Write(const void* b, ULONG n, ULONG* w) override {
    const std::int64_t before = budget_->fetch_sub(n);
    if (before >= static_cast<std::int64_t>(n)) return inner_->Write(b, n, w);
    const ULONG fits = before > 0 ? static_cast<ULONG>(before) : 0;
    ULONG written = 0;
    if (fits) inner_->Write(b, fits, &written);
    if (w) *w = written;
    return STG_E_MEDIUMFULL;
  }
  HRESULT Seek(LARGE_INTEGER m, DWORD o, ULARGE_INTEGER* p) override { return inner_->Seek(m, o, p); }
  HRESULT SetSize(ULARGE_INTEGER s) override { return inner_->SetSize(s); }
  HRESULT CopyTo(IStream* t, ULARGE_INTEGER n, ULARGE_INTEGER* r, ULARGE_INTEGER* w) override {
    return inner_->CopyTo(t, n, r, w);
  }
  HRESULT Commit(DWORD f) override { return inner_->Commit(f); }
  HRESULT Revert() override { return inner_->Revert(); }
  HRESULT LockRegion(ULARGE_INTEGER a, ULARGE_INTEGER b, DWORD c) override { return inner_->LockRegion(a, b, c); }
  HRESULT UnlockRegion(ULARGE_INTEGER a, ULARGE_INTEGER b, DWORD c) override { return inner_->UnlockRegion(a, b, c); }
  HRESULT Stat(STATSTG* s, DWORD f) override { return inner_->Stat(s, f); }
  HRESULT Clone(IStream** out) override { return inner_->Clone(out); }

 protected:
  BudgetStream() = default;
  ~BudgetStream() = default;

 private:
  std::atomic<std::int64_t>* budget_ = nullptr;
  ComPtr<IMemoryStream> inner_;
};

// Temp streams in memory; can refuse to make streams, limit the bytes written and script the
// free-space answers.
class FakeTemps : public RCObjectRootEx<RCObjectMultiThreadModel>, public ITemporaryStreamManager {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<FakeTemps, ITemporaryStreamManager, IUnknown>::Find(this, iid);
  }
  bool CreateTempStream(IStream** out) override {
    ++created;
    if (refuse.load()) return false;
    BudgetStream* s = nullptr;
    if (!RCObject2<BudgetStream, std::atomic<std::int64_t>*>::Create(&s, &budget)) return false;
    *out = s;
    return true;
  }
  // Answers the scripted free-space answers in turn, then 0.
  HRESULT CheckFreeSpace() override {
    std::lock_guard lock(m);
    ++spaceChecks;
    if (spaceAnswers.empty()) return 0;
    const HRESULT r = spaceAnswers.front();
    spaceAnswers.pop_front();
    return r;
  }
  HRESULT SetFolder(const char*) override { return S_OK; }
  HRESULT SetThreshold(ULONG, ULONG) override { return S_OK; }
  HRESULT ResetLowSpace() override { return S_OK; }

  std::atomic<bool> refuse{false};
  std::atomic<std::int64_t> budget{INT64_MAX / 2};
  std::atomic<int> created{0};
  std::mutex m;
  std::deque<HRESULT> spaceAnswers;
  int spaceChecks = 0;

 protected:
  FakeTemps() = default;
  ~FakeTemps() = default;
};

inline ComPtr<FakeTemps> MakeFakeTemps() {
  FakeTemps* t = nullptr;
  if (!RCObject2<FakeTemps>::Create(&t)) return {};
  return ComPtr<FakeTemps>::Attach(t);
}

// Records capture events.
class EventLog final : public ICaptureEventSink {
 public:
  void OnCaptureEvent(int code) override {
    std::lock_guard lock(m_);
    codes_.push_back(code);
  }
  std::vector<int> Codes() {
    std::lock_guard lock(m_);
    return codes_;
  }

 private:
  std::mutex m_;
  std::vector<int> codes_;
};

// The whole content of a stream from its start.
inline Bytes ReadAll(IStream* s) {
  Bytes out;
  if (!s) return out;
  LARGE_INTEGER zero{};
  if (FAILED(s->Seek(zero, STREAM_SEEK_SET, nullptr))) return out;
  std::uint8_t buf[65536];
  for (;;) {
    ULONG got = 0;
    if (FAILED(s->Read(buf, sizeof buf, &got)) || got == 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

inline std::string Hex(const std::uint8_t* d, std::size_t n) {
  std::string s;
  char b[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", d[i]);
    s += b;
  }
  return s;
}

// SHA-1 of bytes [0, total) of a generator, in pieces.
template <class Source>
std::string Sha1Of(std::uint64_t total, Source&& source) {
  Sha1Context ctx;
  Sha1Init(&ctx);
  std::vector<std::uint8_t> buf(1 << 20);
  for (std::uint64_t at = 0; at < total;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), total - at));
    source(at, buf.data(), n);
    Sha1Update(&ctx, buf.data(), static_cast<std::uint32_t>(n));
    at += n;
  }
  std::uint8_t d[20];
  Sha1Final(&ctx, d);
  return Hex(d, 20);
}

// Pops like the packet database's job: on every ring it pops pieces of random size (or all)
// and hashes what it reads, until told to finish and the queue is empty.
class HashingConsumer : public RCObjectRootEx<RCObjectMultiThreadModel>, public UsbDB::INotifyQueueUpdate {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<HashingConsumer, UsbDB::INotifyQueueUpdate, IUnknown>::Find(this, iid);
  }
  bool QueueUpdated() override {
    std::lock_guard lock(m_);
    ++rings_;
    cv_.notify_all();
    return true;
  }
  void Start(IPacketStreamQueue* queue, std::uint32_t seed, std::uint32_t maxPop) {
    queue_ = queue;
    random_.seed(seed);
    maxPop_ = maxPop;
    Sha1Init(&sha_);
    thread_ = std::thread([this] { Run(); });
  }
  // Pops what is left, ends the thread and answers the digest of everything popped.
  std::string Finish() {
    {
      std::lock_guard lock(m_);
      finish_ = true;
      cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    std::uint8_t d[20];
    Sha1Final(&sha_, d);
    return Hex(d, 20);
  }
  std::uint64_t Popped() const { return popped_.load(); }
  bool Failed() const { return failed_.load(); }

 protected:
  HashingConsumer() = default;
  ~HashingConsumer() {
    if (thread_.joinable()) Finish();
  }

 private:
  void Run() {
    std::unique_lock lock(m_);
    for (;;) {
      cv_.wait(lock, [this] { return rings_ > seen_ || finish_; });
      const bool last = finish_ && rings_ == seen_;
      seen_ = rings_;
      lock.unlock();
      Drain();
      lock.lock();
      if (last) return;
    }
  }
  void Drain() {
    for (;;) {
      const ULONG want = maxPop_ ? std::uniform_int_distribution<ULONG>(1, maxPop_)(random_) : 0xFFFFFFFFu;
      ULONG got = 0;
      IStream* s = nullptr;
      if (!queue_->Pop(want, 0, &got, &s)) {
        failed_.store(true);
        return;
      }
      auto stream = ComPtr<IStream>::Attach(s);
      if (got == 0) return;
      const Bytes bytes = ReadAll(stream.Get());
      if (bytes.size() != got) failed_.store(true);
      Sha1Update(&sha_, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
      popped_ += bytes.size();
    }
  }

  IPacketStreamQueue* queue_ = nullptr;
  std::mt19937 random_;
  std::uint32_t maxPop_ = 0;
  Sha1Context sha_{};
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t rings_ = 0, seen_ = 0;
  bool finish_ = false;
  std::atomic<std::uint64_t> popped_{0};
  std::atomic<bool> failed_{false};
};

inline ComPtr<HashingConsumer> MakeConsumer() {
  HashingConsumer* c = nullptr;
  if (!RCObject2<HashingConsumer>::Create(&c)) return {};
  return ComPtr<HashingConsumer>::Attach(c);
}

// A device callback that feeds a queue (as the run does) and records the worker's reports.
class QueueCallback final : public LogDeviceCallback {
 public:
  explicit QueueCallback(CaptureQueue* queue) : queue_(queue) {}
  std::uint32_t OnData(const void* data, std::uint32_t length) override {
    const std::uint32_t n = queue_ ? queue_->OnDeviceData(data, length) : length;
    std::lock_guard lock(m_);
    accepted_ += n;
    cv_.notify_all();
    return n;
  }
  void OnIdle() override {
    if (queue_) queue_->OnIdle();
    Count(idles_);
  }
  void OnTrigger() override { Count(triggers_); }
  void OnEnd() override {
    if (queue_) queue_->OnEnd();
    Count(ends_);
  }
  void OnStopWait() override { Count(stopWaits_); }
  void OnDeviceEnded() override { Count(deviceEnded_); }
  void OnDeviceStopped(bool error) override {
    std::lock_guard lock(m_);
    ++(error ? stoppedWithError_ : stoppedClean_);
    cv_.notify_all();
  }

  // Waits (bounded) until the condition over this object holds.
  template <class Pred>
  bool WaitFor(Pred pred, int seconds = 60) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(seconds), [&] { return pred(*this); });
  }
  std::uint64_t Accepted() { return Get(accepted_); }
  int Idles() { return static_cast<int>(Get(idles_)); }
  int Ends() { return static_cast<int>(Get(ends_)); }
  int StopWaits() { return static_cast<int>(Get(stopWaits_)); }
  int DeviceEnded() { return static_cast<int>(Get(deviceEnded_)); }
  int StoppedClean() { return static_cast<int>(Get(stoppedClean_)); }
  int StoppedWithError() { return static_cast<int>(Get(stoppedWithError_)); }

  // Unlocked readers for WaitFor predicates.
  std::uint64_t accepted_ = 0, idles_ = 0, ends_ = 0, stopWaits_ = 0, deviceEnded_ = 0, triggers_ = 0;
  std::uint64_t stoppedClean_ = 0, stoppedWithError_ = 0;

 private:
  void Count(std::uint64_t& c) {
    std::lock_guard lock(m_);
    ++c;
    cv_.notify_all();
  }
  std::uint64_t Get(const std::uint64_t& c) {
    std::lock_guard lock(m_);
    return c;
  }
  CaptureQueue* queue_;
  std::mutex m_;
  std::condition_variable cv_;
};

// Ends the process with a failure when not disarmed within the time (a hang in a stop).
class Watchdog {
 public:
  Watchdog(int seconds, std::string what) : what_(std::move(what)) {
    thread_ = std::thread([this, seconds] {
      std::unique_lock lock(m_);
      if (!cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
        std::fprintf(stderr, "watchdog: %s did not return\n", what_.c_str());
        std::_Exit(3);
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(m_);
      done_ = true;
      cv_.notify_all();
    }
    thread_.join();
  }

 private:
  std::string what_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace capturetest
