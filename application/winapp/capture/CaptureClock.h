// The time source of the capture path. Every timing rule of a capture (chunk age, free-space
// checks, the short-upload delay, idle sleeps, the drain after a stop) reads this clock, so
// tests can run those rules on a clock they move themselves.
#pragma once

#include <cstdint>

#include "platform/win/sync.h"

class ICaptureClock {
 public:
  // A 32-bit millisecond tick; differences are taken modulo 2^32.
  virtual std::uint32_t NowMs() = 0;
  // Waits up to ms milliseconds, or less when wake is set (then true, and an auto-reset wake
  // is reset). A clock driven by a test moves its time on by ms instead of waiting.
  virtual bool Sleep(std::uint32_t ms, pelmor::win::Event* wake) = 0;

 protected:
  ~ICaptureClock() = default;
};

// The steady clock of the process.
ICaptureClock& SystemCaptureClock();

// Milliseconds from `since` to `now` on a wrapping 32-bit tick.
inline std::uint32_t TicksSince(std::uint32_t now, std::uint32_t since) { return now - since; }
