// Set-up of a ZORVEL step against the number of subjects: a normal model with a random intercept
// over 10^4 and 10^5 subjects of 10 rows each, NMC=1, so the step is nearly all set-up (reading,
// levelization, design, parameter tables). The two sizes run interleaved, best of three each, and
// the summary prints the ratio of their times (linear set-up: about 10).
// Run: build/bench/zyl_bench_setup_scaling
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "quiet_stdout.h"
#include "tests/shell/step_harness.h"

namespace {

void write_data(const zyl::test::WorkFolder& work, const std::string& name, int subjects) {
  std::mt19937_64 gen(11);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> unif(0.0, 10.0);
  std::string text = "subject,x,y\n";
  text.reserve(static_cast<size_t>(subjects) * 10 * 24);
  char line[96];
  for (int s = 1; s <= subjects; ++s) {
    const double u = normal(gen);
    for (int j = 0; j < 10; ++j) {
      const double x = unif(gen);
      const int n = std::snprintf(line, sizeof line, "%d,%.4f,%.4f\n", s, x, 1 + 0.5 * x + u + normal(gen));
      text.append(line, static_cast<size_t>(n));
    }
  }
  work.write(name + ".csv", text);
}

double run(const std::string& name) {
  zyl::host::state().log.clear();
  const auto t0 = std::chrono::steady_clock::now();
  zyl::host::StepResult r = zyl::test::run_zorvel({"proc zorvel data=" + name + " seed=1 nbi=0 nmc=1", "class subject",
                                                  "model y = x", "random intercept / subject=subject"});
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (r.code != 0) std::fprintf(stderr, "the step on %s ended with %d\n", name.c_str(), r.code);
  return s;
}

}  // namespace

int main() {
  zyl::test::linked_zorvproc();
  zyl::host::state().log.set_echo(false);
  zyl::test::WorkFolder work;
  write_data(work, "small", 10000);
  write_data(work, "large", 100000);
  double small = 1e300, large = 1e300;
  {
    zyl_bench::QuietStdout quiet;
    for (int k = 0; k < 3; ++k) {
      small = std::min(small, run("small"));
      large = std::min(large, run("large"));
    }
  }
  std::printf("random intercept, 10 rows a subject, NMC=1 (best of 3)\n");
  std::printf("10^4 subjects: %.2f s; 10^5 subjects: %.2f s\n", small, large);
  std::printf("10^5 / 10^4 subjects: %.1f (linear: about 10)\n", large / small);
  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  return 0;
}
