// Runs the probit sampler of one KESTRAN step on a CSV file of choice sets (set, choice, x1 ..
// xK) and writes its kept, normalised draws to a CSV file with the sampler's wall time; the R
// script probit_vs_bayesm.R times bayesm::rmnpGibbs on the same data and compares the effective
// sample sizes per second.
//   zyl_bench_probit_sampler DATA.csv ATTRIBUTES NTHREADS NBI NMC OUT.csv
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "linked_module.h"
#include "choice/probit_sampler.h"
#include "records/kestran_run_context.h"
#include "choice/stages.h"
#include "host/abi/output_table.h"
#include "platform/data_sets.h"
#include "platform/step.h"

namespace {

double g_seconds = 0;
std::vector<std::vector<double>> g_rows;
std::vector<std::string> g_names;

int32_t hook(const char* stage, zyl::ChoiceRunContext* ctx, int32_t) {
  if (std::string(stage) != "smp_run_probit") return 0;
  zyl::ch_set_stage_hook(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  const int32_t r = zyl::ch_smp_run_probit(ctx);
  g_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  auto* table = ctx->post_sample;
  if (r != 0 || !table) return r != 0 ? r : 1012;
  for (zyl::OutputColumn* c = table->first_column; c; c = c->next) g_names.emplace_back(c->name);
  for (const void* row = table->ops->stored_row(table, -1, 1); row; row = table->ops->stored_row(table, -1, 0)) {
    std::vector<double> v;
    for (zyl::OutputColumn* c = table->first_column; c; c = c->next) {
      double x = 0;
      std::memcpy(&x, static_cast<const char*>(row) + c->cell_offset, sizeof x);
      v.push_back(x);
    }
    g_rows.push_back(v);
  }
  return zyl::kChoiceStageSkip;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s DATA.csv ATTRIBUTES NTHREADS NBI NMC OUT.csv\n", argv[0]);
    return 1;
  }
  const std::filesystem::path data = std::filesystem::absolute(argv[1]);
  zyl::host::LoadedModule& module = zyl_bench::linked_module();
  zyl::host::libraries().assign("WORK", data.parent_path().string());
  std::string model = "model choice =";
  for (int a = 1; a <= std::stoi(argv[2]); ++a) model += " x" + std::to_string(a);
  zyl::ch_set_stage_hook(&hook);
  const zyl::host::StepResult r = zyl::host::run_step(
      module, "KESTRAN",
      {"proc kestran data=" + data.stem().string() + " seed=1 nthreads=" + argv[3] + " nbi=" + argv[4] +
           " nmc=" + argv[5],
       "class set", model + " / choiceset=(set) type=probit"});
  if (g_rows.empty()) {
    std::fprintf(stderr, "the step kept no draws (return code %d)\n", r.code);
    return 1;
  }
  std::ofstream out(argv[6]);
  for (size_t i = 0; i < g_names.size(); ++i) out << (i ? "," : "") << '"' << g_names[i] << '"';
  out << "\n";
  for (const auto& row : g_rows) {
    for (size_t i = 0; i < row.size(); ++i) out << (i ? "," : "") << row[i];
    out << "\n";
  }
  std::printf("seconds %.6f\n", g_seconds);
  return 0;
}
