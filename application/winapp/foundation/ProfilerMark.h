// The section profiler: per-section hit counts and elapsed performance-counter ticks, kept for
// the one thread it is bound to. Marks from any other thread, or with no profiler bound, do
// nothing.
#pragma once

#include <cstdint>

namespace pelmor::app {

inline constexpr int kProfilerSections = 16;

struct ProfilerSection {
  std::uint64_t hits = 0;
  std::int64_t ticks = 0;
};

// Binds the profiler to the calling thread, clears every section and starts timing section 0.
void BindSectionProfiler();
// Unbinds the profiler (its figures stay readable).
void UnbindSectionProfiler();
// The figures of one section (0 to 15).
ProfilerSection GetProfilerSection(int section);

}  // namespace pelmor::app

// Adds one hit and the ticks elapsed since the last mark to the section that was running and
// starts timing `section` (0 to 15; others are ignored).
void ProfilerMark(int section);
