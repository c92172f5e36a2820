/*
 * Plays a logging device from a script that supplies the bytes and says when to fail, hang or
 * stop. Bytes pass through three counts: produced, by the clock or all at once; requested, by
 * RequestUpload; and uploaded, when ReadPipeAsync copies them to the caller's buffer.
 * WaitReadComplete then collects the outcome, and one read can be outstanding at a time. The
 * device must be open for capture, upload and read calls to succeed, and lock_ guards the shared
 * state and the call log.
 */
#include "tests/support/simlogdevice/SimLogDevice.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace simlogdevice {

using pelmor::sdk::kReadPending;

SimScript ScriptOfBytes(std::vector<std::uint8_t> bytes) {
  SimScript s;
  // The source function shares ownership of the bytes, so copies of the script stay valid. It does
  // no bounds check: offset plus count must stay within total.
  auto shared = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
  s.total = shared->size();
  s.source = [shared](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
    std::memcpy(out, shared->data() + offset, count);
  };
  return s;
}

void SimLogDevice::SetScript(SimScript script) {
  std::lock_guard lock(lock_);
  script_ = std::move(script);
  // Reseeding with the script's seed makes the random short-read lengths repeatable.
  random_.seed(script_.seed);
}

SimLog SimLogDevice::Log() {
  std::lock_guard lock(lock_);
  return log_;
}

std::uint64_t SimLogDevice::Produced() {
  std::lock_guard lock(lock_);
  return ProducedLocked();
}

// Needs lock_ held. Without a rate or clock the whole total is there from the start; at 64 bytes
// per ms, 10 ms of capture give 640, capped at the total. Once stopped, a timed script offers
// nothing beyond what was already requested.
std::uint64_t SimLogDevice::ProducedLocked() {
  if (script_.bytesPerMs == 0 || !script_.clock) return script_.total;
  if (!capturing_) return std::min(uploaded_ + requested_, script_.total);
  const std::uint64_t ms = script_.clock->NowMs() - captureStart_;
  return std::min(script_.total, ms * script_.bytesPerMs);
}

bool SimLogDevice::ReadVbus(std::int32_t* millivolts, std::uint32_t* milliamperes) {
  if (millivolts) *millivolts = 5000;
  if (milliamperes) *milliamperes = 100;
  return true;
}

bool SimLogDevice::Open() {
  std::lock_guard lock(lock_);
  if (script_.openFails) return false;
  ++log_.opens;
  open_ = true;
  return true;
}

bool SimLogDevice::Close() {
  std::lock_guard lock(lock_);
  ++log_.closes;
  open_ = false;
  capturing_ = false;
  CancelLocked();
  return true;
}

// Needs lock_ held. Completes a hanging read as cancelled, reporting the bytes it had received,
// and wakes its waiter. A read that has already finished keeps its result.
void SimLogDevice::CancelLocked() {
  if (readPending_) {
    readPending_ = false;
    readDone_ = true;
    readStatus_ = kReadCancelled;
    readBytes_ = heldBytes_;
    heldBytes_ = 0;
    changed_.notify_all();
  }
}

bool SimLogDevice::StartStopCapture(std::int32_t mode) {
  std::lock_guard lock(lock_);
  log_.captureModes.push_back(mode);
  if (!open_) return false;
  if (mode != 0 && script_.startFails) return false;
  // With stopFailures at 2, the first two stops fail and leave the capture running; the third
  // succeeds.
  if (mode == 0 && stopFailures_ < script_.stopFailures) {
    ++stopFailures_;
    return false;
  }
  // A repeated start keeps the first start time, so the produced count does not fall back.
  if (mode != 0 && !capturing_) captureStart_ = script_.clock ? script_.clock->NowMs() : 0;
  capturing_ = mode != 0;
  return true;
}

bool SimLogDevice::IsCapturing() {
  std::lock_guard lock(lock_);
  if (script_.selfStop && uploaded_ >= script_.total) return false;
  return capturing_;
}

bool SimLogDevice::HasStopError() {
  std::lock_guard lock(lock_);
  return script_.selfStop && script_.selfStopError && uploaded_ >= script_.total;
}

bool SimLogDevice::GetBufferedBytes(std::uint32_t* count) {
  std::lock_guard lock(lock_);
  // The call number is zero-based: a bufferedFailsAfter of 3 lets three queries through and fails
  // from the fourth on.
  const auto call = static_cast<std::uint64_t>(log_.bufferedQueries++);
  if (!open_ || call >= script_.bufferedFailsAfter) return false;
  const std::uint64_t waiting = ProducedLocked() - uploaded_ - requested_;
  *count = static_cast<std::uint32_t>(std::min<std::uint64_t>(waiting, 0xFFFFF000u));
  return true;
}

bool SimLogDevice::RequestUpload(std::uint32_t count) {
  std::lock_guard lock(lock_);
  log_.uploads.push_back(count);
  if (!open_) return false;
  // A request beyond what is waiting is cut without an error: with 1000 produced, 300 uploaded and
  // 200 requested, asking for 800 adds 500.
  requested_ += std::min<std::uint64_t>(count, ProducedLocked() - uploaded_ - requested_);
  return true;
}

std::uint32_t SimLogDevice::ReadPipeAsync(void* buffer, std::uint32_t length, std::uint32_t* transferred,
                                          pelmor::sdk::OVERLAPPED* overlapped) {
  std::lock_guard lock(lock_);
  if (transferred) *transferred = 0;
  log_.readSizes.push_back(length);
  log_.readBuffers.push_back(buffer);
  // A finished read also blocks the next one until WaitReadComplete has collected it.
  if (!open_ || !overlapped || readPending_ || readDone_) return kReadFailed;
  overlapped->status = kReadPending;
  overlapped->bytesTransferred = 0;
  if (script_.hangAt != kNever && uploaded_ >= script_.hangAt) {
    // The first hanging read may have received some bytes before it hung.
    const std::uint64_t held = std::min<std::uint64_t>({script_.hangHolds, length, requested_});
    if (held > 0) script_.source(uploaded_, static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(held));
    uploaded_ += held;
    requested_ -= held;
    log_.served += held;
    heldBytes_ = static_cast<std::uint32_t>(held);
    // Clearing this makes later hanging reads hold no bytes.
    script_.hangHolds = 0;
    readPending_ = true;
    return kReadPending;
  }
  std::uint64_t n = std::min<std::uint64_t>(length, requested_);
  if (script_.shortReads && n > 1) n = std::uniform_int_distribution<std::uint64_t>(1, n)(random_);
  // Stops short at the hang point so that the next read is the one that hangs: at 400 with hangAt
  // 500, a read of 300 gets 100.
  if (script_.hangAt != kNever && uploaded_ + n > script_.hangAt) n = script_.hangAt - uploaded_;
  std::uint32_t status = 0;
  if (script_.readFailsAt != kNever && uploaded_ + n > script_.readFailsAt) {
    // Bytes ahead of the failure point are still delivered along with the failed status.
    n = script_.readFailsAt > uploaded_ ? script_.readFailsAt - uploaded_ : 0;
    status = kReadFailed;
  }
  if (n > 0) script_.source(uploaded_, static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(n));
  uploaded_ += n;
  requested_ -= std::min(requested_, n);
  log_.served += n;
  // The data is already in the buffer, yet the call answers pending, so the caller has to go
  // through WaitReadComplete. With nothing requested, the read completes with 0 bytes.
  readDone_ = true;
  readStatus_ = status;
  readBytes_ = static_cast<std::uint32_t>(n);
  return kReadPending;
}

bool SimLogDevice::WaitReadComplete(pelmor::sdk::OVERLAPPED* overlapped, std::uint32_t timeoutMs,
                                    std::uint32_t* bytes) {
  std::unique_lock lock(lock_);
  if (!overlapped) return false;
  if (!readPending_ && !readDone_) {
    overlapped->status = kReadFailed;
    return false;
  }
  auto done = [this] { return readDone_; };
  if (timeoutMs == pelmor::sdk::kInfiniteTimeout) {
    // Waiting releases lock_, which lets AbortRead or Close on another thread complete the read.
    changed_.wait(lock, done);
  } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), done)) {
    // A timeout leaves the read outstanding, so it can be waited for again or aborted.
    overlapped->status = kReadPending;
    return false;
  }
  readDone_ = false;
  overlapped->status = readStatus_;
  overlapped->bytesTransferred = readBytes_;
  // The byte count is set even when the status makes the result false, so partial data of a failed
  // or cancelled read is not lost.
  if (bytes) *bytes = readBytes_;
  return readStatus_ == 0;
}

bool SimLogDevice::AbortRead() {
  std::lock_guard lock(lock_);
  ++log_.aborts;
  CancelLocked();
  return true;
}

bool CreateSimLogDevice(SimScript script, SimLogDevice** out) {
  SimLogDevice* device = nullptr;
  if (!RCObject2<SimLogDevice>::Create(&device)) return false;
  device->SetScript(std::move(script));
  *out = device;
  return true;
}

}  // namespace simlogdevice
