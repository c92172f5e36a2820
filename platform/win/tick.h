// Millisecond tick count (wraps at 2^32 like its Windows counterpart) and a performance counter.
#pragma once

#include <cstdint>
#include <functional>

namespace pelmor::win {

// Milliseconds since an arbitrary start, modulo 2^32.
std::uint32_t GetTickCount();

// Replaces the tick source (tests); an empty function restores the clock.
void SetTickSource(std::function<std::uint32_t()> source);

// Ticks elapsed from `since` to `now`, correct across one wrap of the count.
inline std::uint32_t TicksElapsed(std::uint32_t since, std::uint32_t now) { return now - since; }

// High-resolution counter and its frequency (ticks per second).
std::int64_t QueryPerformanceCounter();
std::int64_t QueryPerformanceFrequency();

}  // namespace pelmor::win
