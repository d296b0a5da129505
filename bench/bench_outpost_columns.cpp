// OUTPOST= with very many columns: a normal model with a random intercept over 2, 4, 8 and 16 x 10^4
// subjects of 2 rows each, NMC=10, every subject's effect a column of the posterior sample.
// Whole steps, interleaved, best of three; prints the time of each and the ratio of each doubling
// (aim: at most 2.6, where a check of every new column against all before it made it about 4).
// Run: build/bench/zyl_bench_outpost_columns
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "quiet_stdout.h"
#include "tests/shell/step_harness.h"

namespace {

void write_data(const zyl::test::WorkFolder& work, const std::string& name, int subjects) {
  std::mt19937_64 gen(13);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::string text = "subject,x,y\n";
  text.reserve(static_cast<size_t>(subjects) * 2 * 24);
  char line[96];
  for (int s = 1; s <= subjects; ++s) {
    const double u = normal(gen);
    for (int j = 0; j < 2; ++j) {
      const double x = normal(gen);
      const int n = std::snprintf(line, sizeof line, "%d,%.4f,%.4f\n", s, x, 1 + 0.5 * x + u + normal(gen));
      text.append(line, static_cast<size_t>(n));
    }
  }
  work.write(name + ".csv", text);
}

double run(const std::string& name) {
  zyl::host::state().log.clear();
  const auto t0 = std::chrono::steady_clock::now();
  zyl::host::StepResult r =
      zyl::test::run_zorvel({"proc zorvel data=" + name + " seed=1 nbi=0 nmc=10 outpost=post_" + name,
                             "class subject", "model y = x", "random intercept / subject=subject"});
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (r.code != 0) std::fprintf(stderr, "the step on %s ended with %d\n", name.c_str(), r.code);
  return s;
}

}  // namespace

int main() {
  zyl::test::linked_zorvproc();
  zyl::host::state().log.set_echo(false);
  zyl::test::WorkFolder work;
  const int sizes[] = {20000, 40000, 80000, 160000};
  constexpr int kSizes = 4;
  double best[kSizes] = {1e300, 1e300, 1e300, 1e300};
  for (int k = 0; k < kSizes; ++k) write_data(work, "s" + std::to_string(k), sizes[k]);
  {
    zyl_bench::QuietStdout quiet;
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < kSizes; ++k) best[k] = std::min(best[k], run("s" + std::to_string(k)));
  }
  std::printf("random intercept, 2 rows a subject, NMC=10, OUTPOST= (each subject's effect a column; best of 3)\n");
  for (int k = 0; k < kSizes; ++k) std::printf("%d subjects: %.2f s\n", sizes[k], best[k]);
  for (int k = 1; k < kSizes; ++k)
    std::printf("%d / %d subjects: %.2f (aim: at most 2.6)\n", sizes[k], sizes[k - 1], best[k] / best[k - 1]);
  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  return 0;
}
