#include "application/winapp/mainwnd/ErrorLogRing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::string Pattern(std::size_t size, char seed) {
  std::string s(size, ' ');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (seed + i) % 26);
  return s;
}

TEST(ErrorLogRing, TextBelowTheLimitGoesInWholeAndComesOutInOrderAcrossTheWrap) {
  int requests = 0;
  ErrorLogRing ring([&] { ++requests; });
  EXPECT_EQ(ring.Append("first "), 6u);
  EXPECT_EQ(ring.Append("second"), 6u);
  EXPECT_EQ(requests, 1);  // one drain asked for the waiting text
  EXPECT_EQ(ring.Drain(), "first second");
  EXPECT_EQ(ring.Pending(), 0u);

  // Move the positions near the end so that the next text wraps.
  const std::string filler = Pattern(ErrorLogRing::kSize - 100, 3);
  EXPECT_EQ(ring.Append(filler), filler.size());
  EXPECT_EQ(ring.Drain(), filler);
  const std::string wrapped = Pattern(ErrorLogRing::kSize, 7);  // exactly the whole ring
  EXPECT_EQ(ring.Append(wrapped), wrapped.size());
  EXPECT_EQ(ring.Pending(), ErrorLogRing::kSize);
  EXPECT_EQ(ring.Drain(), wrapped);
  EXPECT_EQ(ring.Drain(), "");
}

// A drain runner standing in for the UI thread: drains whenever the ring asks.
class Drainer {
 public:
  explicit Drainer(ErrorLogRing*& ring) : ring_(ring), thread_([this] { Run(); }) {}
  ~Drainer() { Stop(); }
  // Ends the runner; a test calls it before its ring goes, since a drain may still be running.
  void Stop() {
    {
      std::lock_guard g(m_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  void Request() {
    {
      std::lock_guard g(m_);
      ++asked_;
    }
    cv_.notify_all();
  }
  std::string Text() {
    std::lock_guard g(m_);
    return text_;
  }
  void DrainRest() {
    std::lock_guard g(m_);
    text_ += ring_->Drain();
  }

 private:
  void Run() {
    std::unique_lock g(m_);
    for (;;) {
      cv_.wait(g, [this] { return stop_ || asked_ > 0; });
      if (asked_ == 0 && stop_) return;
      asked_ = 0;
      text_ += ring_->Drain();
    }
  }
  ErrorLogRing*& ring_;
  std::mutex m_;
  std::condition_variable cv_;
  int asked_ = 0;
  bool stop_ = false;
  std::string text_;
  std::thread thread_;
};

TEST(ErrorLogRing, ProducersWaitForRoomInsteadOfOverwritingOrDropping) {
  ErrorLogRing* ringPtr = nullptr;
  Drainer drainer(ringPtr);
  ErrorLogRing ring([&] { drainer.Request(); });
  ringPtr = &ring;
  // Each producer writes far more than the ring holds, line by line. Producer A writes lowercase
  // letters ending in '\n', producer B uppercase letters ending in '\r', so each one's bytes can
  // be picked out of the mixed result.
  auto lines = [](bool upper, char end) {
    std::string all;
    for (int i = 0; i < 200; ++i) {
      std::string line = Pattern(700 + i, static_cast<char>(i));
      if (upper)
        for (char& c : line) c = static_cast<char>(c - 'a' + 'A');
      all += line + end;
    }
    return all;
  };
  const std::string linesA = lines(false, '\n'), linesB = lines(true, '\r');
  auto produce = [&](const std::string* text, char end) {
    for (std::size_t at = 0; at < text->size();) {
      const std::size_t line = text->find(end, at) + 1 - at;
      EXPECT_EQ(ring.Append(std::string_view(*text).substr(at, line)), line);
      at += line;
    }
  };
  std::thread a(produce, &linesA, '\n'), b(produce, &linesB, '\r');
  a.join();
  b.join();
  drainer.Stop();
  drainer.DrainRest();
  const std::string text = drainer.Text();
  std::string gotA, gotB;
  for (char c : text) ((c >= 'a' && c <= 'z') || c == '\n' ? gotA : gotB) += c;
  EXPECT_EQ(gotA, linesA);  // nothing lost, doubled or reordered
  EXPECT_EQ(gotB, linesB);
}

TEST(ErrorLogRing, OneProducerArrivesExactly) {
  ErrorLogRing* ringPtr = nullptr;
  Drainer drainer(ringPtr);
  ErrorLogRing ring([&] { drainer.Request(); });
  ringPtr = &ring;
  std::string all;
  std::thread producer([&] {
    for (int i = 0; i < 50; ++i) {
      const std::string piece = Pattern(3000 + 97 * i, static_cast<char>(i));
      all += piece;
      ring.Append(piece);
    }
  });
  producer.join();
  drainer.Stop();
  drainer.DrainRest();
  EXPECT_EQ(drainer.Text(), all);
}

TEST(ErrorLogRing, CloseReleasesAWaitingProducer) {
  ErrorLogRing ring(nullptr);
  std::atomic<std::size_t> written{0};
  std::thread producer([&] { written = ring.Append(Pattern(ErrorLogRing::kSize + 10, 1)); });
  // The producer fills the ring and then waits; Close must release it with what it put in.
  while (ring.Pending() < ErrorLogRing::kSize) std::this_thread::yield();
  ring.Close();
  producer.join();
  EXPECT_EQ(written.load(), ErrorLogRing::kSize);
  EXPECT_EQ(ring.Append("later"), 0u);
}

}  // namespace
