// The cost of the probit's posterior predictive probabilities (PREDDIST) beside the sampling that
// made the draws: one KESTRAN step per case on simulated choice sets (J alternatives, 3 attributes,
// independent unit-variance errors), with NBI=100 and NMC kept draws, timing the sampler stage and
// the predictive stage in the same step. Prints both, per kept draw, and their ratio (the predictive
// stage's aim is at most 1), with NTHREADS=1 and NTHREADS=T, the core count and the load average.
//   zyl_bench_probit_preddist [SETS=500] [NMC=2000] [T=8] [J=3 or 4: that case alone]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "choice/probit_sampler.h"
#include "records/kestran_run_context.h"
#include "choice/stages.h"
#include "linked_module.h"
#include "platform/data_sets.h"
#include "platform/step.h"

namespace {

double g_sampler = 0, g_predictive = 0;

int32_t hook(const char* stage, zyl::ChoiceRunContext* ctx, int32_t) {
  static bool inside = false;
  const std::string s(stage);
  if (inside || (s != "smp_run_probit" && s != "out_posterior_predictive")) return 0;
  inside = true;
  const auto t0 = std::chrono::steady_clock::now();
  const int32_t r = s == "smp_run_probit" ? zyl::ch_smp_run_probit(ctx) : zyl::ch_out_posterior_predictive(ctx);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  (s == "smp_run_probit" ? g_sampler : g_predictive) = seconds;
  inside = false;
  return r == 0 ? zyl::kChoiceStageSkip : r;
}

void write_sets(const std::filesystem::path& file, int sets, int J) {
  std::mt19937_64 g(53);
  std::normal_distribution<double> z;
  const double beta[3] = {1, -0.8, 0.5};
  std::ofstream out(file);
  out << "set,choice,x1,x2,x3\n";
  for (int s = 1; s <= sets; ++s) {
    double x[8][3], best = -1e300;
    int chosen = 0;
    for (int a = 0; a < J; ++a) {
      double u = z(g);
      for (int k = 0; k < 3; ++k) u += beta[k] * (x[a][k] = z(g));
      if (u > best) best = u, chosen = a;
    }
    for (int a = 0; a < J; ++a)
      out << s << ',' << (a == chosen) << ',' << x[a][0] << ',' << x[a][1] << ',' << x[a][2] << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int sets = argc > 1 ? std::atoi(argv[1]) : 500;
  const int nmc = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int threads = argc > 3 ? std::atoi(argv[3]) : 8;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zyl-preddist-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  zyl::host::LoadedModule& module = zyl_bench::linked_module();
  zyl::host::libraries().assign("WORK", dir.string());
  zyl::ch_set_stage_hook(&hook);
  double load[3] = {0, 0, 0};
  std::string table;
  char line[200];
  const int only = argc > 4 ? std::atoi(argv[4]) : 0;
  for (int J : {3, 4}) {
    if (only && J != only) continue;
    write_sets(dir / "sets.csv", sets, J);
    for (int t : {1, threads}) {
      g_sampler = g_predictive = -1;
      const zyl::host::StepResult r = zyl::host::run_step(
          module, "KESTRAN",
          {"proc kestran data=sets seed=1 nbi=100 nmc=" + std::to_string(nmc) + " nthreads=" + std::to_string(t) +
               " stats=none diag=none plots=none",
           "class set", "model choice = x1 x2 x3 / choiceset=(set) type=probit", "preddist outpred=pred"});
      if (r.code > 4 || g_sampler < 0 || g_predictive < 0) {
        std::fprintf(stderr, "the step failed (return code %d)\n", r.code);
        return 1;
      }
      std::snprintf(line, sizeof line, "  %-3d %-9d %12.3f %12.3f %10.1f us %10.1f us %8.3f\n", J, t, g_sampler,
                    g_predictive, 1e6 * g_sampler / (nmc + 100), 1e6 * g_predictive / nmc, g_predictive / g_sampler);
      table += line;
    }
  }
  // The steps print their listings; the table comes last.
  std::printf("\nprobit PREDDIST beside its sampler: %d sets, NBI=100, NMC=%d, %u cores\n", sets, nmc,
              std::thread::hardware_concurrency());
  std::printf("  %-3s %-9s %12s %12s %12s %12s %8s\n", "J", "NTHREADS", "sampler s", "predictive s", "sampler/draw",
              "pred/draw", "ratio");
  std::printf("%s", table.c_str());
  if (getloadavg(load, 3) == 3) std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  zyl::ch_set_stage_hook(nullptr);
  std::filesystem::remove_all(dir);
  return 0;
}
