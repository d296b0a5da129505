// The generalized model's step over 10^6 Poisson rows (4 covariates and an intercept) in vxpdata:
// one iteration of the fixed-effect Gamerman step (the IWLS pass at the candidate, the proposal,
// the acceptance draw) against a pass that only reads the same rows, with 1 and 8 partitions, in
// one run. Run: build/bench/zyl_bench_generalized
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/pdata.h"
#include "numerics/family.h"
#include "numerics/packed_kernels.h"
#include "platform/environment.h"
#include "platform/extensions.h"
#include "platform/host_state.h"
#include "ratio_report.h"
#include "read_pass.h"
#include "sampling/iwls.h"
#include "sampling/log_posterior.h"
#include "records/zorvel_model_spec.h"
#include "bench_check.h"

namespace {

constexpr int64_t kRows = 1000000;
constexpr int kP = 5;
constexpr int kCols = kP + 1;

zyl::ExtensionInstance* instance() { return zyl_bench::vxpdata_instance(); }

// Covariates on a fixed grid and a deterministic count near the model's mean.
zyl::PartitionedData* load(int32_t partitions) {
  zyl::PartitionedData* d = zyl::pdata_create(instance(), kCols * 8, 0, partitions);
  for (int64_t i = 0; i < kRows; ++i) {
    double* r = d->row_buffer;
    r[0] = 1.0;
    for (int k = 1; k < kP; ++k) r[k] = static_cast<double>((i * (7 + 6 * k)) % 101) / 101.0 - 0.5;
    const double eta = 0.5 + 0.3 * r[1] - 0.2 * r[2] + 0.1 * r[3] + 0.4 * r[4];
    r[kP] = std::floor(std::exp(eta) + static_cast<double>(i % 3) - 1.0 + 0.5);
    if (r[kP] < 0) r[kP] = 0;
    ZYL_BENCH_CHECK(zyl::pdata_add_row(d, i));
  }
  ZYL_BENCH_CHECK(zyl::pdata_finish_loading(d));
  return d;
}

struct Model {
  zyl::PartitionedData* data;
  zyl::ResponseFamily family{};
  zyl::PosteriorModel model{};
  std::vector<zyl::ResponseFamily> families;
  std::vector<zyl::ThreadWork> records;
  std::vector<zyl::ThreadWork*> threads;
  std::vector<std::vector<double>> blocks;
  std::vector<double> work;
  std::vector<char> mask;
  zyl::GamermanWork w;
  explicit Model(int32_t partitions) : data(load(partitions)) {
    family.distribution = zyl::DIST_POISSON;
    family.link = zyl::LINK_LOG;
    family.objective_kind = zyl::OBJECTIVE_NEGLOGLIK;
    ZYL_BENCH_CHECK(zyl::fam_configure(&family));
    model.family = &family;
    model.rows = data;
    model.layout = zyl::PosteriorRowLayout{kP, -1, -1, -1};
    model.p = kP;
    model.fixed_scale_count = kP;
    model.total_params = kP;
    families.assign(static_cast<size_t>(partitions), family);
    records.assign(static_cast<size_t>(partitions), zyl::ThreadWork{});
    blocks.assign(static_cast<size_t>(partitions), std::vector<double>(2 * kP + zyl::pk_length(kP)));
    for (int32_t i = 0; i < partitions; ++i) {
      records[i].iwls_family = &families[i];
      records[i].iwls_gradient = blocks[i].data();
      records[i].iwls_information = blocks[i].data() + kP;
      threads.push_back(&records[i]);
    }
    work.assign(static_cast<size_t>(zyl::gamerman_work_size(kP)), 0.0);
    mask.assign(kP, '0');
    zyl::carve_gamerman_work(w, kP, work.data(), mask.data());
    w.cholesky_tolerance = 1e-10;
  }
  ~Model() { zyl::pdata_release(&data); }
};

// One read of every row through a pass: the baseline.
void BM_ReadRows(benchmark::State& state) {
  zyl::PartitionedData* d = load(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(zyl_bench::read_rows(&d));
  state.SetItemsProcessed(state.iterations() * kRows);
  zyl::pdata_release(&d);
}
BENCHMARK(BM_ReadRows)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// One Gamerman iteration of the block: the IWLS pass at the candidate and its proposal.
void BM_GamermanIteration(benchmark::State& state) {
  Model m(static_cast<int32_t>(state.range(0)));
  double theta[kP] = {0.5, 0.3, -0.2, 0.1, 0.4};
  zyl::IwlsPass pass{&m.model, m.threads.data(), theta, kP, &m.data};
  for (auto _ : state) {
    if (zyl::smp_iwls_sums(pass) != 0) state.SkipWithError("pass failed");
    if (zyl::smp_iwls_candidate(m.w, m.threads[0], theta, 0.0) != 0) state.SkipWithError("singular");
    benchmark::DoNotOptimize(m.w.cand_mean[0]);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_GamermanIteration)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zyl_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_table("Gamerman iteration over 10^6 Poisson rows against one read of the rows",
                       {{"BM_GamermanIteration/1/real_time", {"BM_ReadRows/1/real_time"}},
                        {"BM_GamermanIteration/8/real_time",
                         {"BM_ReadRows/8/real_time", "BM_GamermanIteration/1/real_time"}}});
  return 0;
}
