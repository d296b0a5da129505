// The process's resident memory, for benchmarks that measure a reading's peak in a child process.
#pragma once
#include <unistd.h>

#include <cstdio>

namespace zyl_bench {

// Resident memory now, in MB.
inline double resident_mb() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace zyl_bench
