// How the sampling loop scales with NTHREADS on 10^6 rows: a normal model with a random intercept
// over 10^4 subjects (`model y = x1 x2; random intercept / subject=s;`) and a Poisson model with a
// random intercept over 10^4 subjects and 5 fixed effects. The sampling loop's time per iteration is
// the difference of two chain lengths (each the least of three steps), so the set-up cancels; printed
// as the speed-up of NTHREADS=T over NTHREADS=1 for T = 2, 4 and 8 (at most the cores this process may
// use). Argument "normal" or "poisson" runs only that model; a number after it sets the repetitions.
// Run pinned to free cores, e.g. taskset -c 0-7 build/bench/zyl_bench_thread_scaling
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "quiet_stdout.h"
#include "poisson_rows.h"
#include "tests/shell/step_harness.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kSubjects = 10000;

void write_normal(const zyl::test::WorkFolder& work) {
  std::mt19937_64 gen(5);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::string text = "s,x1,x2,y\n";
  text.reserve(static_cast<size_t>(kRows) * 32);
  const int per = kRows / kSubjects;
  char line[128];
  for (int s = 0; s < kSubjects; ++s) {
    const double u = 0.8 * normal(gen);
    for (int k = 0; k < per; ++k) {
      const double x1 = normal(gen), x2 = normal(gen);
      const double y = 1.0 + 0.5 * x1 - 0.25 * x2 + u + normal(gen);
      std::snprintf(line, sizeof line, "%d,%.4f,%.4f,%.4f\n", s + 1, x1, x2, y);
      text += line;
    }
  }
  work.write("lmm.csv", text);
}

struct Model {
  const char* title;
  std::vector<std::string> statements;  // the PROC statement's options follow NTHREADS=
  int nmc;
};

// Wall seconds of one step with `nmc` draws.
double step_seconds(const Model& m, int threads, int nmc) {
  zyl::host::state().log.clear();
  std::vector<std::string> st = m.statements;
  st[0] += " nthreads=" + std::to_string(threads) + " nmc=" + std::to_string(nmc);
  const auto t0 = std::chrono::steady_clock::now();
  zyl::host::StepResult r = zyl::test::run_zorvel(st);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // 4: a warning (a short chain's parameters that did not move), not a failed step.
  if (r.code > 4) std::fprintf(stderr, "%s: the step ended with %d\n", m.title, r.code);
  return s;
}

int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

void scale(const Model& m, int reps) {
  const int cores = usable_cores();
  std::vector<int> counts{1, 2, 4, 8};
  counts.erase(std::remove_if(counts.begin(), counts.end(), [&](int t) { return t > cores; }), counts.end());
  // Two chain lengths, each the least of the repetitions: their difference is the sampling loop alone.
  std::vector<double> shorter(counts.size(), 1e300), longer(counts.size(), 1e300), best(counts.size());
  {
    zyl_bench::QuietStdout quiet;
    // Interleaved, so that a change in the machine's load touches every thread count alike.
    for (int r = 0; r < reps; ++r)
      for (size_t k = 0; k < counts.size(); ++k) {
        shorter[k] = std::min(shorter[k], step_seconds(m, counts[k], m.nmc / 5));
        longer[k] = std::min(longer[k], step_seconds(m, counts[k], m.nmc));
      }
  }
  for (size_t k = 0; k < counts.size(); ++k) best[k] = (longer[k] - shorter[k]) / (m.nmc - m.nmc / 5);
  std::printf("%s, NMC=%d and %d (each the least of %d)\n", m.title, m.nmc / 5, m.nmc, reps);
  for (size_t k = 0; k < counts.size(); ++k)
    std::printf("  NTHREADS=%d: %.1f ms per iteration, speed-up over 1 thread %.2f\n", counts[k], 1e3 * best[k],
                best[0] / best[k]);
}

}  // namespace

int main(int argc, char** argv) {
  zyl::test::linked_zorvproc();
  zyl::host::state().log.set_echo(false);
  const std::string only = argc > 1 ? argv[1] : "";
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  zyl::test::WorkFolder work;
  if (only.empty() || only == "normal") {
    write_normal(work);
    scale({"normal LMM, 10^6 rows, 10^4 subjects, random intercept",
           {"proc zorvel data=lmm seed=3 nbi=0 stats=none diagnostics=none", "class s", "model y = x1 x2",
            "random intercept / subject=s"},
           150},
          reps);
  }
  if (only.empty() || only == "poisson") {
    write_poisson_rows(work, kRows, kSubjects);
    scale({"Poisson GLMM, 10^6 rows, 10^4 subjects, 5 fixed effects",
           {"proc zorvel data=pois seed=3 nbi=0 stats=none diagnostics=none", "class subj",
            "model y = x1 x2 x3 x4 / dist=poisson", "random intercept / subject=subj"},
           30},
          reps);
  }
  std::printf("cores this process may use: %d\n", usable_cores());
  return 0;
}
