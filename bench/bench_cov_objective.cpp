// One evaluation of a covariance block's objective with its gradient (the cost of a leapfrog step
// of the block's No-U-Turn sampler) for an unstructured block of order q = 4, 8, 16 (P = q(q+1)/2
// parameters), against a baseline in the same run that forms each trace tr(V^-1 dV_k) and
// tr(V^-1 S V^-1 dV_k) by dense q x q products, O(P q^3). The objective sums element-wise
// products instead, O(P q^2), so the ratio falls as q grows.
#include <benchmark/benchmark.h>

#include <vector>

#include "numerics/packed_kernels.h"
#include "ratio_report.h"
#include "sampling/cov_objective.h"
#include "bench_check.h"

namespace {

struct Block {
  int32_t q, P;
  std::vector<double> theta, V, Vi, S, work, dense, dense2;
  std::vector<char> mask;
  zyl::CovBlockTarget t{};
  explicit Block(int32_t q_) : q(q_), P(q_ * (q_ + 1) / 2) {
    const int64_t e = zyl::pk_length(q);
    theta.assign(e, 0.0);
    for (int32_t i = 0; i < q; ++i)
      for (int32_t j = 0; j <= i; ++j)
        theta[zyl::pk_offset(i, j)] = i == j ? 2.0 : 0.3 / (1 + i - j);
    V.assign(e, 0.0);
    Vi.assign(e, 0.0);
    S.assign(e, 0.0);
    std::vector<double> u(q);
    for (int s = 0; s < 50; ++s) {
      for (int32_t i = 0; i < q; ++i) u[i] = ((s * 7 + i * 13) % 17) / 8.0 - 1.0;
      zyl::pk_add_gram(u.data(), q, 1, S.data());
    }
    work.assign(zyl::cov_objective_work_doubles(q, P), 0.0);
    dense.assign(static_cast<size_t>(q) * q, 0.0);
    dense2.assign(static_cast<size_t>(q) * q, 0.0);
    mask.assign(q, '0');
    t.shape = zyl::CovBlockShape{zyl::COV_UN, q, q, P, 0, nullptr};
    t.V = V.data();
    t.V_inverse = Vi.data();
    t.S = S.data();
    t.subjects = 50;
    t.singularity_tolerance = zyl::kCovSingularityTolerance;
    t.cholesky_tolerance = zyl::kCovCholeskyTolerance;
    zyl::cov_objective_carve(&t.work, work.data(), mask.data(), q, P);
  }
};

void BM_Objective(benchmark::State& state) {
  Block b(static_cast<int32_t>(state.range(0)));
  std::vector<double> g(b.P);
  double v = 0;
  for (auto _ : state) {
    ZYL_BENCH_CHECK(zyl::cov_block_objective(b.theta.data(), &b.t, &v, g.data(), false));
    benchmark::DoNotOptimize(g.data());
  }
}
BENCHMARK(BM_Objective)->Arg(4)->Arg(8)->Arg(16);

// The traces by dense products, after the same build, inversion and sandwich.
void BM_DenseTraces(benchmark::State& state) {
  Block b(static_cast<int32_t>(state.range(0)));
  const int32_t q = b.q;
  const int64_t e = zyl::pk_length(q);
  std::vector<double> g(b.P), W(e);
  double v = 0;
  for (auto _ : state) {
    ZYL_BENCH_CHECK(zyl::cov_block_objective(b.theta.data(), &b.t, &v, nullptr, false));
    W.assign(b.S.begin(), b.S.end());
    zyl::pk_sym_sandwich(b.Vi.data(), W.data(), q, b.dense.data());
    for (int32_t k = 0; k < b.P; ++k) {
      const double* dV = b.t.work.derivs + k * e;
      double c = 0, w = 0;
      zyl::pk_sym_product(b.Vi.data(), dV, b.dense.data(), q);
      zyl::dense_trace(q, b.dense.data(), &c);
      zyl::pk_sym_product(W.data(), dV, b.dense2.data(), q);
      zyl::dense_trace(q, b.dense2.data(), &w);
      g[k] = 0.5 * (50 * c - w);
    }
    benchmark::DoNotOptimize(g.data());
  }
}
BENCHMARK(BM_DenseTraces)->Arg(4)->Arg(8)->Arg(16);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zyl_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_table("Covariance objective with gradient, unstructured block",
                       {{"BM_Objective/4", {"BM_DenseTraces/4"}},
                        {"BM_Objective/8", {"BM_DenseTraces/8"}},
                        {"BM_Objective/16", {"BM_DenseTraces/16"}}});
  benchmark::Shutdown();
  return 0;
}
