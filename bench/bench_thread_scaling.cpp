// How the sampling loop scales with NTHREADS on 10^6 rows: a normal model with a random intercept
// over 10^4 subjects (`model y = x1 x2; random intercept / subject=s;`) and a Poisson model with a
// random intercept over 10^4 subjects and 5 fixed effects. The sampling loop's time per iteration is
// the difference of two chain lengths, so the set-up cancels; the thread counts run interleaved, so a
// change in the machine's load touches all alike. Printed per NTHREADS = 1, 2, 4, 8 (at most the cores
// this process may use): the time per iteration and the speed-up over NTHREADS=1 from the least of the
// repetitions of each chain length (other users of a shared machine only ever add to a time), the
// speed-up of each repetition on its own and their median (how far one run can be trusted), and the
// share of the passes that ran on the threads (the rest ran on the step's thread: the passes' timing
// rule judged the threads to lose). Argument "normal" or "poisson" runs only that model; a number after
// it sets the repetitions (5). Run pinned to free cores, e.g.
// taskset -c 0-7 build/bench/zyl_bench_thread_scaling

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "machine_load.h"
#include "quiet_stdout.h"
#include "poisson_rows.h"
#include "tests/shell/step_harness.h"

namespace zyl::host {
uint64_t pdata_pass_count();
uint64_t pdata_threaded_pass_count();
}  // namespace zyl::host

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

struct StepTime {
  double seconds;
  uint64_t passes;    // parallel passes the step ran
  uint64_t threaded;  // of them on the threads
};

// Wall seconds of one step with `nmc` draws.
StepTime run_step(const Model& m, int threads, int nmc) {
  zyl::host::state().log.clear();
  std::vector<std::string> st = m.statements;
  st[0] += " nthreads=" + std::to_string(threads) + " nmc=" + std::to_string(nmc);
  const uint64_t passes = zyl::host::pdata_pass_count(), threaded = zyl::host::pdata_threaded_pass_count();
  const auto t0 = std::chrono::steady_clock::now();
  zyl::host::StepResult r = zyl::test::run_zorvel(st);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // 4: a warning (a short chain's parameters that did not move), not a failed step.
  if (r.code > 4) std::fprintf(stderr, "%s: the step ended with %d\n", m.title, r.code);
  return {s, zyl::host::pdata_pass_count() - passes, zyl::host::pdata_threaded_pass_count() - threaded};
}

// The aim of issue 64 for a thread count, or 0 for none.
double aim_for(int threads) { return threads == 2 ? 1.7 : threads == 8 ? 5.0 : 0.0; }

void scale(const Model& m, int reps) {
  const int cores = zyl_bench::allowed_cores();
  std::vector<int> counts{1, 2, 4, 8};
  counts.erase(std::remove_if(counts.begin(), counts.end(), [&](int t) { return t > cores; }), counts.end());
  const size_t n = counts.size();
  const int shorter_nmc = m.nmc / 5, iterations = m.nmc - m.nmc / 5;
  std::vector<std::vector<double>> shorter(n), longer(n);
  std::vector<uint64_t> passes(n, 0), threaded(n, 0);
  const std::string load_before = zyl_bench::load_average();
  {
    zyl_bench::QuietStdout quiet;
    // Interleaved, so that a change in the machine's load touches every thread count alike.
    for (int r = 0; r < reps; ++r)
      for (size_t k = 0; k < n; ++k) {
        shorter[k].push_back(run_step(m, counts[k], shorter_nmc).seconds);
        const StepTime t = run_step(m, counts[k], m.nmc);
        longer[k].push_back(t.seconds);
        passes[k] += t.passes;
        threaded[k] += t.threaded;
      }
  }
  const auto least = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  // Per iteration of the sampling loop: from the least of each chain length, and per repetition.
  std::vector<double> best(n);
  for (size_t k = 0; k < n; ++k) best[k] = (least(longer[k]) - least(shorter[k])) / iterations;
  std::printf("%s\n", m.title);
  std::printf("  sampling loop per iteration: NMC=%d less NMC=%d, %d repetitions; load average %s before, %s after\n",
              m.nmc, shorter_nmc, reps, load_before.c_str(), zyl_bench::load_average().c_str());
  std::printf(
      "  NTHREADS  ms/iteration  speed-up  aim             passes on the threads  median"
      "  each repetition's speed-up\n");
  for (size_t k = 0; k < n; ++k) {
    const double speedup = best[0] / best[k];
    const double aim = aim_for(counts[k]);
    char aim_text[32] = "";
    if (aim > 0) std::snprintf(aim_text, sizeof aim_text, ">=%.1f %s", aim, speedup >= aim ? "met" : "NOT met");
    std::printf("  %8d  %12.2f  %8.2f  %-14s  %20.1f%%  ", counts[k], 1e3 * best[k], speedup, aim_text,
                passes[k] ? 100.0 * static_cast<double>(threaded[k]) / static_cast<double>(passes[k]) : 0.0);
    std::vector<double> each;
    for (int r = 0; r < reps; ++r) each.push_back((longer[0][r] - shorter[0][r]) / (longer[k][r] - shorter[k][r]));
    std::vector<double> sorted = each;
    std::sort(sorted.begin(), sorted.end());
    const size_t h = sorted.size() / 2;
    std::printf("%6.2f ", sorted.size() % 2 ? sorted[h] : 0.5 * (sorted[h - 1] + sorted[h]));
    for (double e : each) std::printf(" %.2f", e);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  zyl::test::linked_zorvproc();
  zyl::host::state().log.set_echo(false);
  const std::string only = argc > 1 ? argv[1] : "";
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  zyl::test::WorkFolder work;
  std::printf("cores this process may use: %d%s\n", zyl_bench::allowed_cores(),
              zyl_bench::allowed_cores() < 8 ? " (the aim for 8 threads needs 8 free cores)" : "");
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
  return 0;
}
