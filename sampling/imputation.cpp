/*
 * Fills the missing responses of the generalized model with random draws at the current
 * parameters. Preparation checks the records the pass dereferences and must succeed before a run.
 * The run starts one worker per partition; each builds a row's mean from its linear predictor,
 * draws from the response distribution and stores the value. Failures travel in the thread
 * records, apart from the merged values.
 */
#include "sampling/imputation.h"

#include <algorithm>
#include <cmath>

#include "design/subject_index.h"
#include "host/abi/types.h"
#include "host/pdata.h"
#include "numerics/family.h"
#include "numerics/variates.h"
#include "rng/rng_stream.h"
#include "sampling/thread_work.h"
#include "records/zorvel_model_spec.h"
#include "records/zorvel_run_context.h"

namespace zyl {

// Each distribution's own draw: a new distribution row needs its case here.
static_assert(kDistributionCount == 9, "a new distribution row needs its draw here");

double imp_draw_response(int32_t distribution, double mu, double phi, double trials, RngStream* s) {
  if (std::isnan(mu)) return missing_value();
  switch (distribution) {
    case kDistNormal:
      return mu + std::sqrt(phi) * rv_normal(s);
    case kDistExponential:
      return mu * rv_exponential(s);
    case kDistGamma:
      // Shape phi and mean mu.
      return phi > 0.0 ? rv_gamma(s, phi) * mu / phi : missing_value();
    case kDistInvGaussian: {
      // Michael, Schucany and Haas, with lambda = 1 / phi.
      const double lambda = 1.0 / phi;
      // The normal is drawn before the uniform; swapping them would change the values a given
      // stream produces.
      const double zz = rv_normal(s);
      const double v = zz * zz;
      // The smaller root of the method's quadratic; the roots multiply to mu squared. With mu = 1,
      // lambda = 1 and v = 1, x = 1.5 - 0.5 * sqrt(5) = 0.382 and the other root is 2.618.
      const double x = mu + mu * mu * v / (2.0 * lambda) -
                       (mu / (2.0 * lambda)) * std::sqrt(4.0 * mu * lambda * v + mu * mu * v * v);
      const double u = rv_uniform(s);
      // The smaller root is kept with probability mu / (mu + x), 0.724 in that example.
      return mu / (mu + x) >= u ? x : mu * mu / x;
    }
    // Here mu is the success probability of one trial, not the expected count.
    case kDistBinomial:
      return rv_binomial(s, static_cast<int32_t>(trials), mu);
    case kDistBinary:
      return rv_bernoulli(s, mu);
    case kDistGeometric:
      // The variate counts the trials up to the first success; the response counts failures.
      return rv_geometric(s, 1.0 / (mu + 1.0)) - 1.0;
    case kDistNegBinomial:
      // Failures before the (1/k)-th success with p = 1 / (1 + k mu): mean mu, variance mu + k mu^2.
      return phi > 0.0 ? rv_negbinomial(s, 1.0 / (1.0 + phi * mu), 1.0 / phi) : rv_poisson(s, mu);
    case kDistPoisson:
      return rv_poisson(s, mu);
    default:
      return missing_value();
  }
}

int32_t imp_prepare_generalized(RunContext* ctx, ImputationPass* pass) {
  ModelSpec* m = ctx->model_spec;
  if (!m || !m->thread_work || !m->response_family || !ctx->partitioned_data || !m->thread_streams) return -1;
  // At least thread 0's record is checked, even when nthreads is 0. An imputed array is required
  // only where rows are missing.
  for (int32_t i = 0; i < std::max(ctx->nthreads, 1); ++i)
    if (!m->thread_work[i] || (m->thread_work[i]->missing_count > 0 && !m->thread_work[i]->imputed))
      return -1;
  pass->ctx = ctx;
  return 0;
}

void imp_pass_generalized(void* block, void* context) {
  const int32_t i = pdata_thread_partition(block);
  if (i < 0) return;
  *static_cast<int32_t*>(block) = i;
  auto* ctx = static_cast<RunContext*>(context);
  ModelSpec* m = ctx->model_spec;
  ThreadWork* w = m->thread_work[i];
  // Cleared before the early return, so a partition with nothing missing cannot report an earlier
  // pass's failure.
  w->failed = 0;
  if (w->missing_count <= 0) return;
  const DataRowLayout layout = mdl_row_layout(ctx);
  const double* theta = m->parameters;
  const int32_t p = m->fixed_columns;
  const ResponseFamily* f = m->response_family;
  double phi = 1.0;
  // A free dispersion sits in theta right after the p fixed effects.
  if (f->has_dispersion) phi = is_missing(f->dispersion_input) ? theta[p] : f->dispersion_input;
  RngStream* stream = &m->thread_streams[i];
  DataPartition* part = pdata_partition(ctx->partitioned_data, i);
  for (int32_t k = 0; k < w->missing_count; ++k) {
    double* row = part ? part_row(part, w->missing_rows[k]) : nullptr;
    double eta = 0.0;
    if (row) {
      for (int32_t j = 0; j < p; ++j) eta += row[j] * theta[j];
      if (layout.offset >= 0) eta += row[layout.offset];
    }
    const double mu = row ? f->slots.inverse_link(eta) : missing_value();
    const double trials = layout.trials >= 0 && row ? row[layout.trials] : 1.0;
    const double y = imp_draw_response(m->dist, mu, phi, trials, stream);
    // A null row has a missing mean, so it leaves here before the write through row. Rows already
    // drawn keep their new values.
    if (std::isnan(y)) {
      pdata_thread_exit(block);
      w->failed = 1;
      return;
    }
    row[layout.response] = y;
    // The slot comes from missing_positions, not from k, which counts only within this partition.
    w->imputed[w->missing_positions[k]] = y;
  }
}

int32_t imp_run_generalized(ImputationPass& pass) {
  RunContext* ctx = pass.ctx;
  PdataPass run(4, ctx, &ctx->partitioned_data, &imp_pass_generalized);
  run.set_reduce(&imp_reduce_imputed);
  const int32_t rc = run.run();
  // The reduce merges values only: a failure on any thread is read from that thread's record.
  bool failed = rc != 0;
  for (int32_t i = 0; i < std::max(ctx->nthreads, 1); ++i)
    failed = failed || ctx->model_spec->thread_work[i]->failed;
  return failed ? -1 : 0;
}

}  // namespace zyl
