// Runs one KESTRAN logit step on a CSV file and writes the kept draws of ByPostSample to a CSV
// file, with the sampler's own time (set-up, tuning, burn-in and sampling) on standard output:
// the half of logit_ess_vs_bayesm.R that times this build.
//   zyl_logit_draws DATA.csv DRAWS.csv 'proc kestran ...' 'class ...' 'model ...' ['random ...']
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "choice/logit_sampler.h"
#include "choice/stages.h"
#include "host/abi/objects.h"
#include "host/abi/output_table.h"
#include "linked_module.h"
#include "platform/data_sets.h"
#include "platform/step.h"

namespace {

// The hook takes the sampling stage over from the step: main installs it and runs the step, and at
// smp_run_logit the hook runs the sampler itself, times it and writes the draws. Its signature has
// no room for the caller's data, so these globals carry the output path in and the time and
// success out. The path must be set before the step runs.
std::string g_out;
double g_seconds = -1;
bool g_written = false;

bool write_draws(zyl::ChoiceRunContext* ctx) {
  auto* table = ctx->post_sample;
  if (!table || !table->ops || !table->ops->stored_row) return false;
  std::ofstream out(g_out, std::ios::trunc);
  const char* separator = "";
  for (zyl::OutputColumn* c = table->first_column; c; c = c->next, separator = ",")
    out << separator << '"' << (c->name ? c->name : "") << '"';
  out << "\n";
  char cell[40];
  // A last argument of 1 starts at the first row and 0 moves on, until a null row ends the loop.
  for (const void* r = table->ops->stored_row(table, -1, 1); r; r = table->ops->stored_row(table, -1, 0)) {
    separator = "";
    for (zyl::OutputColumn* c = table->first_column; c; c = c->next, separator = ",") {
      double v = 0;
      std::memcpy(&v, static_cast<const char*>(r) + c->cell_offset, sizeof v);
      // 17 significant digits bring a double back exactly: 0.1 is written as 0.10000000000000001.
      std::snprintf(cell, sizeof cell, "%.17g", v);
      out << separator << cell;
    }
    out << "\n";
  }
  return static_cast<bool>(out);
}

int32_t hook(const char* stage, zyl::ChoiceRunContext* ctx, int32_t) {
  static bool inside = false;
  // While the sampler runs, the flag makes a nested call for this stage return 0 instead of
  // starting it again.
  if (std::string(stage) != "smp_run_logit" || inside) return 0;
  inside = true;
  const auto t0 = std::chrono::steady_clock::now();
  const int32_t r = zyl::ch_smp_run_logit(ctx);
  g_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  inside = false;
  // The clock has stopped by now, so writing the file does not count as sampler time.
  if (r == 0) g_written = write_draws(ctx);
  return r == 0 ? zyl::kChoiceStageSkip : r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s DATA.csv DRAWS.csv PROC CLASS MODEL [RANDOM]\n", argv[0]);
    return 1;
  }
  // For runs/d.csv, WORK becomes the full path of runs and the step reads data=d. Without the
  // absolute form a bare d.csv would have an empty parent path.
  const std::filesystem::path data = std::filesystem::absolute(argv[1]);
  g_out = argv[2];
  zyl::host::LoadedModule& module = zyl_bench::linked_module();
  zyl::host::state().log.set_keep(true);
  zyl::host::libraries().assign("WORK", data.parent_path().string());
  std::vector<std::string> statements;
  for (int i = 3; i < argc; ++i) statements.emplace_back(argv[i]);
  statements[0] += " data=" + data.stem().string();
  zyl::ch_set_stage_hook(&hook);
  const zyl::host::StepResult r = zyl::host::run_step(module, "KESTRAN", statements);
  zyl::ch_set_stage_hook(nullptr);
  // A step that ends well but never reached the sampling stage leaves g_written false and fails
  // here too.
  if (r.code > 4 || !g_written) {
    std::fprintf(stderr, "the step failed (code %d)\n", r.code);
    for (const auto& line : zyl::host::state().log.lines()) std::fprintf(stderr, "%s\n", line.c_str());
    return 2;
  }
  std::printf("seconds %.6f\n", g_seconds);
  return 0;
}
