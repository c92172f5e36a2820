// The text ring of the error log window: producers on any thread put text in, the UI thread takes
// it out in the order it went in.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class ErrorLogRing {
 public:
  static constexpr std::size_t kSize = 32 * 1024;

  // `requestDrain` is called (without the lock held) when text is waiting and no drain has been
  // asked for since the last one; the owner arranges a Drain on the UI thread.
  explicit ErrorLogRing(std::function<void()> requestDrain);

  // Copies all of `text` into the ring. While the ring is full the caller waits, without holding
  // the lock, until a drain makes room; it never overwrites unread text. After Close, or when no
  // drain makes room within kRoomWait, the rest of the text is dropped. Returns the number of
  // bytes put in.
  static constexpr std::chrono::seconds kRoomWait{5};
  std::size_t Append(std::string_view text);

  // Takes out every pending byte in order (across the wrap) and wakes waiting producers.
  std::string Drain();

  // Wakes and releases every waiting producer; later appends put nothing in.
  void Close();

  std::size_t Pending() const;

 private:
  std::function<void()> requestDrain_;
  mutable std::mutex lock_;
  std::condition_variable room_;
  std::vector<char> ring_;
  std::size_t write_ = 0;
  std::size_t read_ = 0;
  std::size_t pending_ = 0;
  bool drainRequested_ = false;
  bool closed_ = false;
};
