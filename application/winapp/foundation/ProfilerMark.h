// The section profiler: per-section hit counts and elapsed performance-counter ticks, kept for
// the one thread a run is bound to. Marks from any other thread, or with no run bound, do
// nothing. A run ends by appending one line per section to the report file.
#pragma once

#include <cstdint>
#include <string>

namespace pelmor::app {

inline constexpr int kProfilerSections = 16;

struct ProfilerSection {
  std::uint64_t hits = 0;
  std::int64_t ticks = 0;
};

// The file each run's report is appended to; empty (the default): no report is written.
void SetProfilerReportFile(const std::string& file);

// The figures of one section (0 to 15) of the last run.
ProfilerSection GetProfilerSection(int section);

}  // namespace pelmor::app

// Starts a run on the calling thread: every section is cleared and `section` (0 to 15) is timed.
void ProfilerBegin(int section);
// Adds one hit and the ticks elapsed since the last mark to the section that was running and
// starts timing `section` (0 to 15; others are ignored).
void ProfilerMark(int section);
// Ends the run of the calling thread (closing the section that runs) and appends its report to
// the report file, one line per section: "ID%02u : hit count %8lu / time %14llu". Nothing is
// written when the file cannot be opened.
void ProfilerEnd();
