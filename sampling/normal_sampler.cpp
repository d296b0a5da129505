#include "sampling/normal_sampler.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <new>
#include <string>

#include "host/pool_take.h"
#include "design/coeff_prior.h"
#include "design/estimates.h"
#include "design/param_names.h"
#include "design/param_setup.h"
#include "host/abi/objects.h"
#include "host/abi/output_table.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/pdata.h"
#include "numerics/packed_kernels.h"
#include "numerics/variates.h"
#include "rng/rng_stream.h"
#include "sampling/chain_driver.h"
#include "sampling/chain_evaluation.h"
#include "sampling/conjugate_draws.h"
#include "sampling/dic.h"
#include "sampling/dic_rside.h"
#include "sampling/normal_chain.h"
#include "sampling/normal_fast_path.h"
#include "sampling/normal_rside.h"
#include "sampling/posterior_model.h"
#include "sampling/rside_setup.h"
#include "sampling/post_dump.h"
#include "sampling/start_values.h"
#include "sampling/store_step.h"
#include "sampling/thread_work.h"
#include "records/zorvel_model_spec.h"
#include "records/zorvel_run_context.h"

namespace zyl {

namespace {

// The conjugate step on the design's cross-products alone serves the model.
bool fast_path(const RunContext* ctx) {
  const ModelSpec* m = ctx->model_spec;
  return m->random_count == 0 && m->scale_count == 1 && m->missing_responses == 0 && !ctx->offset_variable;
}

// The inverse gamma prior of the residual variance (or of each group's) as a
// degrees-of-freedom a and a sum of squares b: with REPEATED its COVPRIOR=
// values (doubled for IGAMMA), without it twice the scale prior's shape and
// scale; 4 each when not given.
void residual_prior(const ModelSpec* m, double* a, double* b) {
  if (const RepeatedSpec* r = m->repeated_spec) {
    const double factor = r->cov_prior_kind == kCovPriorIGamma ? 2.0 : 1.0;
    *a = r->cov_prior_p1 != 0.0 ? factor * r->cov_prior_p1 : 4.0;
    *b = r->cov_prior_p2 != 0.0 ? factor * r->cov_prior_p2 : 4.0;
    return;
  }
  *a = m->scale_prior_shape != 0.0 ? 2.0 * m->scale_prior_shape : 4.0;
  *b = m->scale_prior_scale != 0.0 ? 2.0 * m->scale_prior_scale : 4.0;
}

// The fixed-effect prior's precision P0 and P0 m0 over the kept columns (null
// for a flat prior).
struct FixedPrior {
  const double* precision = nullptr;
  const double* precision_mean = nullptr;
};

bool make_fixed_prior(const ModelSpec* m, MemoryPool* pool, int32_t p, FixedPrior* out) {
  const CoeffPriorSpec* prior = m->coeff_prior;
  if (p <= 0 || !prior || prior->form == kPriorFormConstant || !prior->cov) return true;
  double* precision = pool_take<double>(pool, pk_length(p) + p);
  double* work = pool_take<double>(pool, p + 1);
  char* mask = pool_take<char>(pool, p + 1);
  if (!precision || !work || !mask) return false;
  const bool has_mean = (prior->form == kPriorFormCovMean || prior->form == kPriorFormPrecisionsMean) && prior->mean;
  normal_fast_prior_precision(prior->cov, has_mean ? prior->mean : nullptr, p, precision,
                              has_mean ? precision + pk_length(p) : nullptr, mask, work);
  out->precision = precision;
  out->precision_mean = has_mean ? precision + pk_length(p) : nullptr;
  return true;
}

// Clears the model's pointer to the chain whatever way the sampler leaves.
struct ChainScope {
  ModelSpec* m;
  ~ChainScope() { m->normal_chain = nullptr; }
};

// One parallel pass of the chain's workers; false when the host failed it or a
// worker gave up.
bool run_pass(RunContext* ctx, PassWorkerFn worker, int64_t scratch, PassReduceFn reduce, NormalChain& c,
              PdataPass* pass) {
  pass->prepare(scratch, ctx, &ctx->partitioned_data, worker);
  pass->control().reduce = reduce;
  for (int32_t t = 0; t < c.parts; ++t) c.part[t].failed = 0;
  const int32_t rc = pass->run();
  bool failed = rc != 0;
  // A failure on any partition is a failure of the pass.
  for (int32_t t = 0; t < c.parts; ++t) failed = failed || c.part[t].failed;
  return !failed;
}

// The general path: the chain's state, its passes and its per-iteration draws.
class GeneralChain {
 public:
  GeneralChain(RunContext* ctx, const FixedPrior& prior, double a, double b) : ctx_(ctx), prior_(prior), a_(a), b_(b) {}
  GeneralChain(const GeneralChain&) = delete;
  GeneralChain& operator=(const GeneralChain&) = delete;
  // The R-side samplers' own pools go with the chain.
  ~GeneralChain() {
    if (c_.rside && c_.rside->state) rside_state_release(c_.rside->state);
  }

  // 0, or the failure code to raise.
  int32_t setup();
  // One iteration at `it`; 0 or the failure code.
  int32_t step(double it);
  NormalChain& chain() { return c_; }
  // The R side with several parameters per group, or null.
  RsideState* rside() { return c_.rside ? c_.rside->state : nullptr; }
  // Whether the next steps' R-side update also sums the R-side log-likelihood.
  void want_rside_loglik(bool want) { want_loglik_ = want; }

 private:
  int32_t fixed_effects();
  int32_t gside(double it);
  int32_t residual(double it);

  RunContext* ctx_;
  FixedPrior prior_;
  double a_, b_;
  NormalChain c_;
  double* xtx_ = nullptr;    // packed p: X'X over the used rows
  double* rhs_ = nullptr;    // p: the last pass's X'R^-1 r
  double* A_ = nullptr;      // packed p
  double* b_vec_ = nullptr;  // p
  double* mean_ = nullptr;   // p
  double* work_ = nullptr;
  char* mask_ = nullptr;
  double* group_rows_ = nullptr;  // rows per R-side group
  double* group_sse_ = nullptr;
  double rr_ = 0.0;
  bool want_loglik_ = false;
};

int32_t GeneralChain::setup() {
  ModelSpec* m = ctx_->model_spec;
  MemoryPool* pool = ctx_->group_pool;
  auto* data = ctx_->partitioned_data;
  if (!data || !m->thread_streams) return STEP_SETUP_FAILED;
  NormalChain& c = c_;
  c.ctx = ctx_;
  c.model = m;
  c.theta = m->parameters;
  c.p = m->fixed_columns;
  c.parts = data->partition_count;
  if (c.parts < 1 || c.parts > std::max(ctx_->nthreads, 1)) return STEP_SETUP_FAILED;
  c.layout = mdl_row_layout(ctx_);
  const RepeatedSpec* rep = m->repeated_spec;
  // Several parameters per group weight the rows by R-side blocks; one variance per group by
  // the row's group.
  const bool blocks = rep && m->rside_params_per_group > 1;
  c.rgroups = blocks ? 1 : std::max(m->rside_groups, 1);
  c.weighted = blocks || c.rgroups > 1;
  if (c.rgroups > 1) {
    if (!rep || !rep->subject_group || c.layout.repeated_subject < 0) return STEP_SETUP_FAILED;
    c.rsubject_group = rep->subject_group;
    c.rsubject_count = rep->subject_count;
  }
  const int32_t p = c.p;
  const int32_t R = m->random_count;
  c.statement_count = R;
  c.statements = pool_take<NormalStatement>(pool, R);
  c.part = pool_take<NormalPartWork>(pool, c.parts);
  c.imputed = pool_take<double>(pool, m->missing_responses);
  xtx_ = pool_take<double>(pool, 3 * pk_length(p) + 3 * p + smp_precision_draw_work(p));
  mask_ = pool_take<char>(pool, p + 1);
  group_rows_ = pool_take<double>(pool, 2 * c.rgroups);
  if (!c.statements || !c.part || !c.imputed || !xtx_ || !mask_ || !group_rows_) return STEP_NO_MEMORY;
  A_ = xtx_ + pk_length(p);
  rhs_ = A_ + pk_length(p);
  b_vec_ = rhs_ + p;
  mean_ = b_vec_ + p;
  work_ = mean_ + p;
  group_sse_ = group_rows_ + c.rgroups;
  // Placement-construct the records the pool handed out zero-filled.
  for (int32_t j = 0; j < R; ++j) new (&c.statements[j]) NormalStatement();
  for (int32_t t = 0; t < c.parts; ++t) new (&c.part[t]) NormalPartWork();

  int32_t qmax = 0;
  int32_t smax = 0;
  for (int32_t j = 0; j < R; ++j) {
    const RandomEffectSpec* r = m->random_specs[j];
    NormalStatement& st = c.statements[j];
    st.q = r->column_count;
    st.subjects = std::max(r->subject_count, 1);
    st.position = r->subject_position;
    st.coef_start = m->nonrandom_count + r->coef_offset;
    st.cov_start = m->fixed_scale_count + r->cov_offset;
    st.subject_level = r->group_count > 1 ? r->subject_group : nullptr;
    st.owner = pool_take<int32_t>(pool, st.subjects);
    if (!st.owner || !gside_setup_statement(&st.g, r, pool)) return STEP_NO_MEMORY;
    cov_init_values(c.theta + st.cov_start, st.g.type, st.q, st.g.band, st.g.params, st.g.levels);
    qmax = std::max(qmax, st.q);
    smax = std::max(smax, st.subjects);
  }
  // Which partition draws each subject: the one holding its rows. A subject
  // whose rows lie in several partitions makes its statement read every
  // partition (each worker uses its own subjects' rows only).
  for (int32_t j = 0; j < R; ++j) {
    NormalStatement& st = c.statements[j];
    std::fill(st.owner, st.owner + st.subjects, -1);
    for (int32_t t = 0; t < c.parts; ++t) {
      DataPartition* part = pdata_partition(data, t);
      if (!part) return STEP_SETUP_FAILED;
      const int64_t n = part_row_count(part);
      for (int64_t k = 0; k < n; ++k) {
        const auto s = static_cast<int64_t>(part_row(part, k)[st.position]);
        if (s < 0 || s >= st.subjects) return STEP_SETUP_FAILED;
        if (st.owner[s] < 0)
          st.owner[s] = t;
        else if (st.owner[s] != t)
          st.spread = true;
      }
    }
    // A subject without rows still gets its draw (from its prior).
    for (int32_t s = 0; s < st.subjects; ++s)
      if (st.owner[s] < 0) st.owner[s] = s % c.parts;
  }
  const int64_t e = pk_length(qmax);
  for (int32_t t = 0; t < c.parts; ++t) {
    NormalPartWork& w = c.part[t];
    w.precisions = pool_take<double>(
        pool, smax * e + smax * static_cast<int64_t>(qmax) + 2 * e + 2 * qmax + smp_precision_draw_work(qmax));
    w.mask = pool_take<char>(pool, qmax + 1);
    w.subjects = pool_take<int32_t*>(pool, R);
    w.subject_counts = pool_take<int32_t>(pool, R);
    w.xtx = pool_take<double>(pool, pk_length(p) + c.rgroups);
    if (!w.precisions || !w.mask || !w.subjects || !w.subject_counts || !w.xtx) return STEP_NO_MEMORY;
    w.rhs = w.precisions + smax * e;
    w.draw = w.rhs + smax * static_cast<int64_t>(qmax);
    w.group_sums = w.xtx + pk_length(p);
    w.stream = &m->thread_streams[t];
    for (int32_t j = 0; j < R; ++j) {
      const NormalStatement& st = c.statements[j];
      int32_t count = 0;
      for (int32_t s = 0; s < st.subjects; ++s) count += st.owner[s] == t;
      w.subjects[j] = pool_take<int32_t>(pool, count);
      if (!w.subjects[j]) return STEP_NO_MEMORY;
      for (int32_t s = 0; s < st.subjects; ++s)
        if (st.owner[s] == t) w.subjects[j][w.subject_counts[j]++] = s;
    }
  }
  if (blocks) {
    if (int32_t rc = normal_rside_setup(&c, ctx_, pool)) return rc;
  }
  m->normal_chain = &c;
  // X'X and the rows of each R-side group, once: they do not change while the
  // chain runs.
  PdataPass pass;
  if (!run_pass(ctx_, &smp_pass_setup_normal, 4, nullptr, c, &pass)) return STEP_SETUP_FAILED;
  for (int32_t t = 0; t < c.parts; ++t) {
    for (int64_t k = 0; k < pk_length(p); ++k) xtx_[k] += c.part[t].xtx[k];
    for (int32_t g = 0; g < c.rgroups; ++g) group_rows_[g] += c.part[t].group_sums[g];
  }
  return 0;
}

int32_t GeneralChain::fixed_effects() {
  NormalChain& c = c_;
  const int32_t p = c.p;
  PdataPass pass;
  if (!run_pass(ctx_, &smp_pass_normal_equations, normal_equations_block_size(p, 0), &smp_reduce_normal_equations, c,
                &pass))
    return STEP_SETUP_FAILED;
  const NormalEquationsBlock nb = normal_equations_view(pass.result());
  if (nb.header->failed) return STEP_SETUP_FAILED;
  std::copy(nb.rhs, nb.rhs + p, rhs_);
  rr_ = 0.0;
  for (int32_t t = 0; t < c.parts; ++t) rr_ += c.part[t].sum;
  if (p > 0) {
    // beta ~ N(A^-1 b, A^-1) with A = X'R^-1 X + P0 and b = X'R^-1 r + P0 m0.
    const int64_t L = pk_length(p);
    const double scale = c.weighted ? 1.0 : 1.0 / c.theta[p];
    const double* cross = c.weighted ? nb.cross : xtx_;
    for (int64_t k = 0; k < L; ++k) A_[k] = scale * cross[k] + (prior_.precision ? prior_.precision[k] : 0.0);
    for (int32_t k = 0; k < p; ++k)
      b_vec_[k] = scale * rhs_[k] + (prior_.precision_mean ? prior_.precision_mean[k] : 0.0);
    smp_draw_from_precision(A_, b_vec_, p, mean_, c.theta, mask_, work_, ctx_->model_spec->main_stream);
  }
  return 0;
}

int32_t GeneralChain::gside(double it) {
  NormalChain& c = c_;
  for (int32_t j = 0; j < c.statement_count; ++j) {
    NormalStatement& st = c.statements[j];
    const GsidePlace at{st.coef_start, st.cov_start, st.subjects, st.subject_level};
    if (const int32_t rc = cov_update_gside(ctx_, &st.g, j, at, c.theta, it)) return rc;
  }
  return 0;
}

int32_t GeneralChain::residual(double it) {
  NormalChain& c = c_;
  ModelSpec* m = ctx_->model_spec;
  const int32_t p = c.p;
  if (c.rside)
    return cov_update_rside(c.rside->state, static_cast<int32_t>(it), want_loglik_) == 0 ? 0 : STEP_SETUP_FAILED;
  if (c.weighted) {
    PdataPass pass;
    if (!run_pass(ctx_, &cov_pass_residuals, 4, nullptr, c, &pass)) return STEP_SETUP_FAILED;
    pass.end();
    std::fill(group_sse_, group_sse_ + c.rgroups, 0.0);
    for (int32_t t = 0; t < c.parts; ++t)
      for (int32_t g = 0; g < c.rgroups; ++g) group_sse_[g] += c.part[t].group_sums[g];
    // Each group's variance from its own rows: n_g is the group's row count.
    for (int32_t g = 0; g < c.rgroups; ++g)
      c.theta[p + g] = 0.5 * (b_ + group_sse_[g]) / rv_gamma(m->main_stream, 0.5 * (a_ + group_rows_[g]));
    return 0;
  }
  double sse = 0.0;
  if (c.statement_count > 0) {
    for (int32_t t = 0; t < c.parts; ++t) sse += c.part[t].sum;  // the last random-effect pass's
  } else {
    // (r - X beta)'(r - X beta) = r'r - 2 beta'X'r + beta'X'X beta.
    double cross = 0.0;
    for (int32_t k = 0; k < p; ++k) cross += c.theta[k] * rhs_[k];
    sse = rr_ - 2.0 * cross + smp_quadform(xtx_, c.theta, p);
  }
  sse = std::max(sse, 0.0);
  c.theta[p] = 0.5 * (b_ + sse) / rv_gamma(m->main_stream, 0.5 * (a_ + m->observations_used));
  return 0;
}

int32_t GeneralChain::step(double it) {
  NormalChain& c = c_;
  if (int32_t rc = fixed_effects()) return rc;
  for (int32_t j = 0; j < c.statement_count; ++j) {
    c.current = j;
    c.fuse_residuals = !c.weighted && j == c.statement_count - 1;
    PdataPass pass;
    if (!run_pass(ctx_, &smp_pass_random_effects_normal, 4, nullptr, c, &pass)) return STEP_SETUP_FAILED;
  }
  if (int32_t rc = gside(it)) return rc;
  return residual(it);
}

// The R blocks' prior for the log posterior: nu and S = scale I, scored on the update's current blocks.
bool use_rside_prior(MemoryPool* pool, const NormalChain& chain, ChainEvaluation* ev) {
  const RsideState* rs = chain.rside ? chain.rside->state : nullptr;
  if (!rs) return true;
  const int32_t d = chain.rside->d;
  double* S = pool_take<double>(pool, pk_length(d));
  if (!S) return false;
  for (int32_t i = 0; i < d; ++i) S[pk_offset(i, i)] = rs->scale;
  ev->model.rside_nu = rs->nu;
  ev->model.rside_scale = S;
  ev->model.r_blocks = rs->r_blocks;
  return true;
}

}  // namespace

int32_t smp_run_normal_model(RunContext* ctx) {
  ModelSpec* m = ctx->model_spec;
  if (!m) return fail_with(ctx, STEP_SETUP_FAILED);
  if (m->scale_count < 1) {
    // The layout gives the normal model its residual variance or R-side parameters.
    host_log_line("ERROR: The normal model of this BY group has no residual variance to sample.");
    return fail_with(ctx, STEP_SETUP_FAILED);
  }
  MemoryPool* pool = ctx->group_pool;
  const int32_t p = m->fixed_columns;
  const int32_t f = m->design_columns;
  double* theta = m->parameters;
  // No draw without a table to keep it in.
  auto* table = ctx->sample_table;
  if (!table || !table->ops) return fail_with(ctx, STEP_SETUP_FAILED);

  double a = 4.0, b = 4.0;
  residual_prior(m, &a, &b);
  FixedPrior prior;
  if (!make_fixed_prior(m, pool, p, &prior)) return fail_with(ctx, STEP_NO_MEMORY);

  const bool fast = fast_path(ctx);
  NormalFastPath fp;
  GeneralChain general(ctx, prior, a, b);
  ChainScope scope{m};
  if (fast) {
    double* arrays = pool_take<double>(pool, normal_fast_array_size(p));
    fp.work = pool_take<double>(pool, normal_fast_work_size(std::max(p, f)));
    fp.mask = pool_take<char>(pool, f + 2);
    if (!arrays || !fp.work || !fp.mask) return fail_with(ctx, STEP_NO_MEMORY);
    normal_fast_carve(fp, p, arrays);
    if (p > 0 && (!m->cross_products || !m->swept_cross_products || !m->column_mask))
      return fail_with(ctx, STEP_SETUP_FAILED);
    if (p > 0 || f > 0) {
      if (normal_fast_setup(fp, m->cross_products, m->swept_cross_products, m->column_mask, f) != p)
        return fail_with(ctx, STEP_SETUP_FAILED);
    } else if (m->cross_products) {
      fp.kr[0] = m->cross_products[0];  // y'y alone
    }
    fp.prior_precision = prior.precision;
    fp.prior_precision_mean = prior.precision_mean;
    fp.shape = a;
    fp.scale = b;
    fp.observations = m->observations_used;
  } else if (int32_t rc = general.setup()) {
    return fail_with(ctx, rc);
  }

  // The log posterior of the chain: the start must be a point of it, and LogLike, LogPost and DIC
  // are scored on it.
  ChainEvaluation ev;
  const bool evaluate = ctx->dic || ctx->logpost;
  {
    auto** statements = pool_take<const GsideStatement*>(pool, m->random_count);
    if (!statements) return fail_with(ctx, STEP_NO_MEMORY);
    for (int32_t j = 0; j < m->random_count && !fast; ++j) statements[j] = &general.chain().statements[j].g;
    if (!smp_make_evaluation(ctx, statements, a, b, &ev)) return fail_with(ctx, STEP_NO_MEMORY);
    if (!fast && !use_rside_prior(pool, general.chain(), &ev)) return fail_with(ctx, STEP_NO_MEMORY);
  }
  if (const int32_t rc = smp_check_start(ctx, ev.model, nullptr, nullptr)) return rc;
  auto* dic = ctx->dic_record;
  if (ctx->dic && !dic) return fail_with(ctx, STEP_SETUP_FAILED);

  const int32_t nbi = std::max(ctx->nbi, 0), nmc = std::max(ctx->nmc, 0), thin = std::max(ctx->thin, 1);
  const bool dump = smp_post_dump_requested();
  const int64_t kept_expected = (static_cast<int64_t>(nmc) + thin - 1) / thin;
  double log_likelihood = 0.0;
  StoreStep step{};
  if (!smp_make_store_step(ctx, ev, fast ? nullptr : general.chain().imputed, &log_likelihood, &step))
    return fail_with(ctx, STEP_NO_MEMORY);

  auto iterate = [&](double it) -> int32_t {
    if (fast) {
      normal_fast_step(fp, theta, m->main_stream);
      return 0;
    }
    return general.step(it);
  };
  PostMoments moments, estimate_moments;
  if (dump && smp_post_dump_setup(ctx, pool, &step, kept_expected, &moments, &estimate_moments) != 0)
    return fail_with(ctx, STEP_NO_MEMORY);
  const auto started = std::chrono::steady_clock::now();
  double store_seconds = 0.0;
  RsideState* rside = fast ? nullptr : general.rside();
  const ChainOutcome chain = chain_run(
      ChainPlan{kGroupZorvel, nbi, nmc, thin},
      [&](int64_t it, bool keep) -> int32_t {
        // The R-side update sums the log-likelihood of the draws that are kept and evaluated.
        if (rside) general.want_rside_loglik(evaluate && keep);
        return iterate(static_cast<double>(it));
      },
      [&](double iteration) -> int32_t {
        const auto store_start = std::chrono::steady_clock::now();
        if (rside) ev.eval.log_likelihood = rside->log_likelihood;
        if (smp_store_draw(step, iteration) != 0) return STEP_SETUP_FAILED;
        store_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - store_start).count();
        if (dump) smp_post_dump_add(step, moments, estimate_moments);
        return 0;
      });
  if (chain.code != 0) return fail_with(ctx, chain.code);
  const auto kept = static_cast<int32_t>(chain.kept);
  if (dump) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    host_log_line("POST: %d iterations in %.6f seconds, %.6f of them storing the kept draws", nbi + nmc, seconds,
                  store_seconds);
    moments.dump(m);
    if (step.estimate_values) smp_dump_estimate_moments(ctx, estimate_moments);
  }
  if (smp_finish_chain(ctx, dic, ev, step, kept, dump, rside) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
  if (table->ops->finish && table->ops->finish(table) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
  smp_warn_unmoved_blocks(ctx, table);
  return 0;
}

}  // namespace zyl
