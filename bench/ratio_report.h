// A console reporter that also keeps each benchmark's time per item, and a closing table of the
// library's times as ratios against the baselines measured in the same run.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zyl_bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      const auto items = r.counters.find("items_per_second");
      // Nanoseconds per item where the benchmark counts items, else per iteration.
      ns_[r.benchmark_name()] = items != r.counters.end() && items->second.value > 0
                                    ? 1e9 / items->second.value
                                    : r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints "name: t ns" and, for each baseline, "t/base = ratio"; rows whose benchmark was
  // filtered out are skipped.
  void print_table(const char* title,
                   const std::vector<std::pair<std::string, std::vector<std::string>>>& rows) const {
    std::printf("\n%s (%u cores; ns per call, ratio = ours / baseline, below 1 is faster)\n", title,
                std::thread::hardware_concurrency());
    for (const auto& [ours, baselines] : rows) {
      const auto it = ns_.find(ours);
      if (it == ns_.end()) continue;
      std::printf("  %-34s %7.2f ns", ours.c_str(), it->second);
      for (const std::string& b : baselines) {
        const auto base = ns_.find(b);
        if (base == ns_.end()) continue;
        std::printf("   %s %.2f ns: %.2f", b.c_str(), base->second, it->second / base->second);
      }
      std::printf("\n");
    }
  }

  // The time a benchmark took, or a negative number when it did not run.
  double ns(const std::string& name) const {
    const auto it = ns_.find(name);
    return it == ns_.end() ? -1.0 : it->second;
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace zyl_bench
