// The share of a fit's wall time that is not drawing: the sleep-deprivation model (random intercept
// and slope, TYPE=UN) on examples/sleep.csv with NMC=50000 and OUTPOST=, run as a whole ZORVEL step.
// The sampler's own time comes from the DEBUG=POST line (iterations, less the storing of the kept
// draws); the rest (start-up, the columnar store, the posterior statistics, the OUTPOST= write) is
// the fixed cost. Best of three steps.
// Run: build/bench/zyl_bench_fit_fixed_costs
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "quiet_stdout.h"
#include "tests/shell/step_harness.h"

namespace {

struct Timing {
  double wall = 0;
  double drawing = 0;  // iterations less storing
};

Timing run() {
  zyl::host::state().log.clear();
  zyl::host::state().settings["OPTION.DEBUG"] = "POST";
  const auto t0 = std::chrono::steady_clock::now();
  zyl::host::StepResult r = zyl::test::run_zorvel({"proc zorvel data=sleep seed=1 nmc=50000 outpost=post",
                                                  "class subject", "model reaction = days",
                                                  "random intercept days / subject=subject type=un"});
  Timing t;
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (r.code != 0) std::fprintf(stderr, "the step ended with %d\n", r.code);
  for (const auto& l : zyl::host::state().log.lines()) {
    double seconds = 0, storing = 0;
    int iterations = 0;
    if (std::sscanf(l.c_str(), "POST: %d iterations in %lf seconds, %lf of them storing", &iterations, &seconds,
                    &storing) == 3)
      t.drawing = seconds - storing;
  }
  return t;
}

}  // namespace

int main() {
  zyl::test::linked_zorvproc();
  zyl::host::state().log.set_echo(false);
  zyl::test::WorkFolder work;
  std::ifstream in(std::string(ZYL_SOURCE_DIR) + "/examples/sleep.csv");
  std::stringstream text;
  text << in.rdbuf();
  work.write("sleep.csv", text.str());
  Timing best;
  best.wall = 1e300;
  {
    zyl_bench::QuietStdout quiet;
    for (int k = 0; k < 3; ++k) {
      const Timing t = run();
      if (t.wall < best.wall) best = t;
    }
  }
  std::printf("sleep-deprivation model, NMC=50000, OUTPOST= (best of 3)\n");
  std::printf("wall %.3f s, drawing %.3f s; fixed costs (start-up, store, statistics, OUTPOST=): %.0f%% of the wall time\n",
              best.wall, best.drawing, 100.0 * (best.wall - best.drawing) / best.wall);
  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  return 0;
}
