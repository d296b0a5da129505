// What the thread benchmarks print beside their figures: the cores this process may run on and the
// machine's load average, which together say how far a speed-up can be trusted.
#pragma once
#include <sched.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace zyl_bench {

inline int allowed_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// The 1, 5 and 15 minute load averages.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace zyl_bench
