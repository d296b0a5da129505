// ZORVEL steps of a binomial model with a random intercept over 10^5 rows and 10^3 subjects
// (simulated), with NTHREADS=1 and 8: time per iteration (from two chain lengths, so the set-up
// cancels), its ratio to one read of the same rows through a pass, the 8-over-1 speed-up, and the
// effective sample size per second of the slowest fixed-effect or variance parameter (ESS from the
// DEBUG=POST standard deviation and batch-means standard error).
// Then a Poisson model with a random intercept over 10^6 rows, 10^4 subjects and 5 fixed effects: the
// time per iteration as a ratio to the reads its passes make (the fixed-effect pass at the current
// point and at the candidate, and the subject pass's two scans: 4 reads of the rows, though the first
// scan now takes its sums from the fixed-effect pass at its point), with NTHREADS=1
// and 8 (each chain length the least of three runs), and the speed-up. Argument "poisson" runs only
// that part.
// Run: build/bench/zyl_bench_generalized_steps
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/pdata.h"
#include "platform/extensions.h"
#include "read_pass.h"
#include "poisson_rows.h"
#include "tests/shell/step_harness.h"
#include "bench_check.h"

namespace {

constexpr int kRows = 100000;
constexpr int kSubjects = 1000;

void write_data(const zyl::test::WorkFolder& work) {
  std::mt19937_64 gen(7);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> unif(-1.0, 1.0);
  std::vector<double> u(kSubjects);
  for (double& v : u) v = 0.7 * normal(gen);
  std::string text = "subj,x,y\n";
  for (int i = 0; i < kRows; ++i) {
    const int s = i % kSubjects;
    const double x = std::round(unif(gen) * 1000.0) / 1000.0;
    const double p = 1.0 / (1.0 + std::exp(-(-0.5 + 0.8 * x + u[s])));
    const int y = std::uniform_real_distribution<double>(0.0, 1.0)(gen) < p ? 1 : 0;
    text += std::to_string(s + 1) + "," + std::to_string(x) + "," + std::to_string(y) + "\n";
  }
  work.write("ri.csv", text);
}

constexpr int kPoissonRows = 1000000;
constexpr int kPoissonSubjects = 10000;

double poisson_seconds(int threads, int nmc) {
  zyl::host::state().log.clear();
  const auto t0 = std::chrono::steady_clock::now();
  zyl::host::StepResult r = zyl::test::run_zorvel(
      {"proc zorvel data=pois seed=3 nbi=0 nmc=" + std::to_string(nmc) + " nthreads=" + std::to_string(threads) +
           " stats=none diagnostics=none",
       "class subj", "model y = x1 x2 x3 x4 / dist=poisson", "random intercept / subject=subj"});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (r.code != 0) std::fprintf(stderr, "Poisson step ended with %d\n", r.code);
  return seconds;
}

struct Run {
  double seconds = 0;
  double min_ess = 0;
};

Run run(int threads, int nmc) {
  zyl::host::state().log.clear();
  zyl::host::state().settings["OPTION.DEBUG"] = "POST";
  const auto t0 = std::chrono::steady_clock::now();
  zyl::host::StepResult r = zyl::test::run_zorvel(
      {"proc zorvel data=ri seed=3 nbi=0 nmc=" + std::to_string(nmc) + " nthreads=" + std::to_string(threads),
       "class subj", "model y(event='1') = x / dist=binary", "random intercept / subject=subj"});
  const auto t1 = std::chrono::steady_clock::now();
  Run out;
  out.seconds = std::chrono::duration<double>(t1 - t0).count();
  if (r.code != 0) std::fprintf(stderr, "step ended with %d\n", r.code);
  // Intercept, x and the variance come first.
  std::vector<double> sd, mcse;
  for (const auto& l : zyl::host::state().log.lines()) {
    if (l.rfind("POST: ", 0) != 0 || l.find(", subj ") != std::string::npos) continue;
    const size_t a = l.find(" sd "), b = l.find(" mcse ");
    if (a != std::string::npos) sd.push_back(std::strtod(l.c_str() + a + 4, nullptr));
    if (b != std::string::npos) mcse.push_back(std::strtod(l.c_str() + b + 6, nullptr));
  }
  out.min_ess = 1e300;
  for (size_t k = 0; k < sd.size() && k < mcse.size(); ++k)
    if (mcse[k] > 0) out.min_ess = std::min(out.min_ess, (sd[k] / mcse[k]) * (sd[k] / mcse[k]));
  return out;
}

// One read of the rows through a pass, the same row width and partitions as the step's.
double read_seconds(int threads, int width = 5, int rows = kRows, int subjects = kSubjects) {
  zyl::ExtensionInstance* ext = zyl::host::load_extension("vxpdata");
  // width: intercept, x, response, z, subject (binomial); intercept, 4 x, response, z, subject (Poisson)
  zyl::PartitionedData* d = zyl::pdata_create(ext, width * 8, 0, threads);
  for (int i = 0; i < rows; ++i) {
    for (int k = 0; k < width; ++k) d->row_buffer[k] = i * 0.5 + k;
    ZYL_BENCH_CHECK(zyl::pdata_add_row(d, i % subjects));
  }
  ZYL_BENCH_CHECK(zyl::pdata_finish_loading(d));
  const int reps = std::max(10, 2 * 10000000 / rows);
  const auto t0 = std::chrono::steady_clock::now();
  double sink = 0.0;
  for (int i = 0; i < reps; ++i) sink += zyl_bench::read_rows(&d);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
  zyl::pdata_release(&d);
  ext->release(ext);
  return sink == -1.0 ? 0.0 : s;
}

}  // namespace

void poisson_part(const zyl::test::WorkFolder& work) {
  write_poisson_rows(work, kPoissonRows, kPoissonSubjects);
  const int n1 = 3, n2 = 11;
  double per_iteration[2] = {};
  int k = 0;
  std::printf("\nPoisson random intercept, %d rows, %d subjects, 5 fixed effects\n", kPoissonRows, kPoissonSubjects);
  for (int threads : {1, 8}) {
    // The least of three runs each: one run's set-up (reading 10^6 rows) varies more than an iteration.
    double a = 1e300, b = 1e300;
    for (int r = 0; r < 3; ++r) {
      a = std::min(a, poisson_seconds(threads, n1));
      b = std::min(b, poisson_seconds(threads, n2));
    }
    per_iteration[k] = (b - a) / (n2 - n1);
    const double read = read_seconds(threads, 8, kPoissonRows, kPoissonSubjects);
    std::printf("NTHREADS=%d: %.1f ms per iteration, %.1f reads of the rows (%.2f ms each), %.2f per read its passes make\n",
                threads, 1e3 * per_iteration[k], per_iteration[k] / read, 1e3 * read, per_iteration[k] / (4 * read));
    ++k;
  }
  std::printf("speed-up of 8 threads over 1: %.2f\n", per_iteration[0] / per_iteration[1]);
}

int main(int argc, char** argv) {
  zyl::test::linked_zorvproc();
  zyl::test::WorkFolder work;
  if (argc > 1 && std::string(argv[1]) == "poisson") {
    poisson_part(work);
    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    return 0;
  }
  write_data(work);
  const int n1 = 200, n2 = 1200;
  double per_iteration[2] = {};
  int k = 0;
  std::printf("binomial random intercept, %d rows, %d subjects\n", kRows, kSubjects);
  for (int threads : {1, 8}) {
    const Run a = run(threads, n1), b = run(threads, n2);
    per_iteration[k] = (b.seconds - a.seconds) / (n2 - n1);
    const double read = read_seconds(threads);
    std::printf(
        "NTHREADS=%d: %.3f ms per iteration, %.1f reads of the rows (%.3f ms each); "
        "slowest ESS %.0f of %d draws, %.1f per second of sampling\n",
        threads, 1e3 * per_iteration[k], per_iteration[k] / read, 1e3 * read, b.min_ess, n2,
        b.min_ess / (per_iteration[k] * n2));
    ++k;
  }
  std::printf("speed-up of 8 threads over 1: %.2f\n", per_iteration[0] / per_iteration[1]);
  poisson_part(work);
  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  return 0;
}
