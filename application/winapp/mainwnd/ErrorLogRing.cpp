#include "application/winapp/mainwnd/ErrorLogRing.h"

#include <algorithm>
#include <cstring>
#include <utility>

ErrorLogRing::ErrorLogRing(std::function<void()> requestDrain)
    : requestDrain_(std::move(requestDrain)), ring_(kSize) {}

std::size_t ErrorLogRing::Append(std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    bool ask = false;
    {
      std::unique_lock g(lock_);
      if (closed_) break;
      if (pending_ == kSize) {
        // Full: make sure a drain is on its way, then wait for room with the lock released.
        if (!drainRequested_) {
          drainRequested_ = true;
          g.unlock();
          if (requestDrain_) requestDrain_();
          continue;
        }
        // The UI thread may itself be waiting for this producer (a job thread it stops): a
        // drain that does not come within the bound lets the rest of the text go.
        if (!room_.wait_for(g, kRoomWait, [this] { return closed_ || pending_ < kSize; })) break;
        continue;
      }
      const std::size_t piece = std::min({text.size() - written, kSize - write_, kSize - pending_});
      std::memcpy(ring_.data() + write_, text.data() + written, piece);
      write_ = (write_ + piece) % kSize;
      pending_ += piece;
      written += piece;
      if (!drainRequested_) ask = drainRequested_ = true;
    }
    if (ask && requestDrain_) requestDrain_();
  }
  return written;
}

std::string ErrorLogRing::Drain() {
  std::string out;
  {
    std::lock_guard g(lock_);
    drainRequested_ = false;
    while (pending_ > 0) {
      const std::size_t piece = std::min(pending_, kSize - read_);
      out.append(ring_.data() + read_, piece);
      read_ = (read_ + piece) % kSize;
      pending_ -= piece;
    }
  }
  room_.notify_all();
  return out;
}

void ErrorLogRing::Close() {
  {
    std::lock_guard g(lock_);
    closed_ = true;
  }
  room_.notify_all();
}

std::size_t ErrorLogRing::Pending() const {
  std::lock_guard g(lock_);
  return pending_;
}
