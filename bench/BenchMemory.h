// Memory figures the benchmarks print: the process's peak resident memory, and the peak since a
// chosen point (after a benchmark's input was generated).
#pragma once

#include <sys/resource.h>

#include <cstdio>

namespace bench {

// The peak resident memory of the whole run, in MB.
inline double PeakResidentMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Starts the peak count of resident memory again.
inline void ResetPeakResident() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// The peak resident memory since the last reset (VmHWM), in MB; the whole run's peak when the
// system has no such figure.
inline double PeakResidentSinceResetMB() {
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      long kb = 0;
      if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) {
        std::fclose(f);
        return static_cast<double>(kb) / 1024.0;
      }
    }
    std::fclose(f);
  }
  return PeakResidentMB();
}

}  // namespace bench
