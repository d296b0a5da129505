#include "sampling/generalized_sampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "design/coeff_prior.h"
#include "design/param_setup.h"
#include "design/subject_index.h"
#include "host/abi/objects.h"
#include "host/abi/output_table.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/pdata.h"
#include "host/pool_take.h"
#include "records/run_options.h"
#include "numerics/cholesky.h"
#include "numerics/family.h"
#include "numerics/mvn.h"
#include "numerics/packed_kernels.h"
#include "numerics/variates.h"
#include "sampling/chain_driver.h"
#include "sampling/chain_evaluation.h"
#include "sampling/dic.h"
#include "sampling/gside_update.h"
#include "sampling/imputation.h"
#include "sampling/iwls.h"
#include "sampling/log_posterior.h"
#include "sampling/normal_fast_path.h"
#include "sampling/normal_sampler.h"
#include "sampling/post_dump.h"
#include "sampling/posterior_model.h"
#include "sampling/recentre.h"
#include "sampling/separation.h"
#include "sampling/start_values.h"
#include "sampling/store_step.h"
#include "sampling/subject_pass.h"
#include "sampling/thread_work.h"
#include "records/zorvel_model_spec.h"
#include "records/zorvel_run_context.h"

namespace zyl {

namespace {

constexpr double kExpArgMax = 709.782712893384;
constexpr double kExpArgMin = -708.3964185;
constexpr double kForcedAcceptAfter = 100.0;

// The counts of the last chain that ran, kept for smp_last_generalized_counts.
GeneralizedChainCounts g_last_chain{};

// The block's prior at theta up to its constants, which cancel in the acceptance ratio: the normal
// coefficient prior and the scale prior.
struct BlockPrior {
  const double* precision = nullptr;  // packed order n (the scale row zero), null: flat
  const double* mean = nullptr;       // n, null: zero
  double* work = nullptr;             // n
  ScalePriorView scale{};
  bool has_scale = false;
  int32_t n = 0, p = 0;
  double operator()(const double* theta) const {
    double lp = 0.0;
    if (precision) {
      for (int32_t k = 0; k < n; ++k) work[k] = theta[k] - (mean ? mean[k] : 0.0);
      for (int32_t i = 0; i < n; ++i) {
        const double* row = precision + pk_offset(i, 0);
        double s = 0.0;
        for (int32_t j = 0; j < i; ++j) s += 2.0 * row[j] * work[j];
        s += row[i] * work[i];
        lp -= 0.5 * s * work[i];
      }
    }
    if (has_scale) lp += post_scale_prior_logpdf(scale, theta[p]);
    return lp;
  }
};

// The normal prior of the fixed effects as a precision of order n (the scale's row and column 0)
// and its precision-weighted mean. False without a prior.
bool block_prior(const ModelSpec* m, MemoryPool* pool, int32_t n, BlockPrior* out, bool* no_memory) {
  const CoeffPriorSpec* prior = m->coeff_prior;
  const int32_t p = m->fixed_columns;
  if (p <= 0 || !prior || prior->form == kPriorFormConstant || !prior->cov) return false;
  double* Pp = pool_take<double>(pool, pk_length(p) + 3 * p + 2);
  double* Pn = pool_take<double>(pool, pk_length(n) + 2 * n);
  char* mask = pool_take<char>(pool, p + 1);
  if (!Pp || !Pn || !mask) {
    *no_memory = true;
    return false;
  }
  const bool has_mean =
      (prior->form == kPriorFormCovMean || prior->form == kPriorFormPrecisionsMean) && prior->mean;
  normal_fast_prior_precision(prior->cov, nullptr, p, Pp, nullptr, mask, Pp + pk_length(p));
  for (int32_t i = 0; i < p; ++i)
    for (int32_t j = 0; j <= i; ++j) Pn[pk_offset(i, j)] = Pp[pk_offset(i, j)];
  out->precision = Pn;
  if (has_mean) {
    double* mean = Pn + pk_length(n);
    std::copy(prior->mean, prior->mean + p, mean);
    out->mean = mean;
  }
  return true;
}

// Thread i's subject sums of its fixed-effect passes, for a Poisson model under the log link whose
// first RANDOM statement's subjects keep to their partitions; no record otherwise. owner: the
// statement's, made here at the first thread. False when the pool has no memory.
bool keep_subject_sums(RunContext* ctx, int32_t i, ThreadWork* w, int32_t** owner) {
  ModelSpec* m = ctx->model_spec;
  const int32_t T = std::max(ctx->nthreads, 1);
  LoglikPlan plan{};
  w->kept_subject_sums = nullptr;
  if (m->random_count <= 0 || m->missing_responses > 0 || !ctx->partitioned_data ||
      ctx->partitioned_data->keyed_blocks != 0 || loglik_plan(&plan, w->iwls_family, 1.0, false) != 0 ||
      !loglik_rows_take_subjects(plan, m->fixed_columns))
    return true;
  const RandomEffectSpec* r = m->random_specs[0];
  if (!r || !r->thread_subjects || r->column_count < 1 || r->column_count > 4) return true;
  MemoryPool* pool = ctx->group_pool;
  if (!*owner) {
    *owner = pool_take<int32_t>(pool, r->subject_count);
    if (!*owner) return false;
    smp_subject_owners(r, T, *owner);
  }
  auto* k = pool_take<KeptSubjectSums>(pool, 1);
  if (!k) return false;
  k->theta_count = m->total_params;
  k->coef_start = m->nonrandom_count + r->coef_offset;
  k->q = r->column_count;
  k->subject_count = r->subject_count;
  k->position = r->subject_position;
  k->thread = i;
  k->owner = *owner;
  k->subjects = r->thread_subjects[i].subjects;
  k->listed = r->thread_subjects[i].subject_listed;
  auto* block = pool_take<double>(pool, smp_kept_subject_sums_size(k->theta_count, k->q, k->subject_count));
  if (!block) return false;
  smp_carve_kept_subject_sums(k, block);
  w->kept_subject_sums = k;
  return true;
}

// Each thread's IWLS sums and own family.
bool thread_iwls_records(RunContext* ctx, int32_t n, bool* no_memory) {
  ModelSpec* m = ctx->model_spec;
  MemoryPool* pool = ctx->group_pool;
  const int32_t T = std::max(ctx->nthreads, 1);
  if (!m->thread_work) {
    m->thread_work = pool_take<ThreadWork*>(pool, T);
    if (!m->thread_work) return !(*no_memory = true);
  }
  int32_t* owner = nullptr;
  for (int32_t i = 0; i < T; ++i) {
    if (!m->thread_work[i]) m->thread_work[i] = pool_take<ThreadWork>(pool, 1);
    ThreadWork* w = m->thread_work[i];
    if (!w) return !(*no_memory = true);
    w->model = m;
    double* block = pool_take<double>(pool, 2 * n + pk_length(n));
    if (!w->iwls_family) w->iwls_family = pool_take<ResponseFamily>(pool, 1);
    if (!block || !w->iwls_family) return !(*no_memory = true);
    w->iwls_gradient = block;
    w->iwls_information = block + n;
    w->iwls_row = block + n + pk_length(n);
    // The dispersion is a free parameter of the proposal.
    if (smp_configure_thread_family(w->iwls_family, m, missing_value()) != 0) return false;
    if (!keep_subject_sums(ctx, i, w, &owner)) return !(*no_memory = true);
  }
  return true;
}

// Acceptance probability of the block step.
double acceptance(const GamermanWork& w, const double* candidate, const double* current) {
  const double f = mvn_log_density(candidate, w.cur_mean, w.cur_cov, w.n, w.density_work);
  const double b = mvn_log_density(current, w.cand_mean, w.cand_cov, w.n, w.density_work);
  if (is_missing(f) || is_missing(b)) return 0.0;
  const double r = w.cand_logpost - w.cur_logpost - f + b;
  if (w.run_rejections > kForcedAcceptAfter && w.cand_logpost > w.cur_logpost) return 1.0;
  if (r > kExpArgMax) return 1.0;
  if (r < kExpArgMin) return 0.0;
  return std::min(std::exp(r), 1.0);
}

// The chain's state and its iteration: the imputation pass, Gamerman's step of the fixed-and-scale
// block, one subject pass per RANDOM statement with the re-centring of stuck subjects, then the G
// side.
class GeneralizedChain {
 public:
  explicit GeneralizedChain(RunContext* ctx) : ctx_(ctx), m_(ctx->model_spec) {}
  GeneralizedChain(const GeneralizedChain&) = delete;
  GeneralizedChain& operator=(const GeneralizedChain&) = delete;

  // 0, or the code to raise.
  int32_t setup();
  // One iteration at `it` (counted from 1); 0 or the code to raise.
  int32_t step(int64_t it);
  // The rejection count of the acceptance record starts afresh with the sampling phase.
  void begin_phase(ChainPhase phase, int64_t length) {
    if (phase == ChainPhase::kSampling && length >= 1) w_.total_rejections = 0.0;
  }

  const GsideStatement* const* gside_views() const { return gside_views_; }
  // The Gamerman record's arrays, lent to the start check.
  double* gradient() { return w_.gradient; }
  double* information() { return w_.information; }
  const double* imputed() const { return imputing_ ? m_->thread_work[0]->imputed : nullptr; }
  void warn_separation() {
    if (n_ > 0) smp_warn_separation(ctx_, pass_, theta_, w_.prior_precision != nullptr);
  }
  GeneralizedChainCounts counts() const {
    GeneralizedChainCounts c = counts_;
    c.ridge_repairs = w_.ridge_repairs;
    c.identity_repairs = w_.identity_repairs;
    return c;
  }

 private:
  int32_t setup_block();
  int32_t setup_statements();
  int32_t block_step(int64_t it);
  int32_t random_effects(int64_t it);

  RunContext* ctx_;
  ModelSpec* m_;
  MemoryPool* pool_ = nullptr;
  int32_t n_ = 0, p_ = 0, R_ = 0, threads_ = 1;
  int64_t T_ = 0;
  double* theta_ = nullptr;
  const ResponseFamily* family_ = nullptr;
  PosteriorModel model_{};
  std::vector<PosteriorRandom> random_;
  // The block step: the point before the step, the normal variates, the proposal's factor.
  double* saved_ = nullptr;
  double* z_ = nullptr;
  double* factor_ = nullptr;
  double* diag_ = nullptr;
  double* cand_point_ = nullptr;
  GamermanWork w_;
  BlockPrior prior_;
  // The proposal at the current point is needed again after every change the block step does not
  // make itself: imputed responses and random effects.
  bool recompute_each_ = false;
  IwlsPass pass_{};
  // The G side and the subject passes of every RANDOM statement.
  GsideStatement* gside_ = nullptr;
  const GsideStatement** gside_views_ = nullptr;
  std::vector<GsidePlace> places_;
  std::vector<SubjectPass> subjects_;
  SubjectRecentring recentring_;
  ImputationPass impute_{};
  bool imputing_ = false;
  GeneralizedChainCounts counts_{};
};

int32_t GeneralizedChain::setup() {
  ModelSpec* m = m_;
  pool_ = ctx_->group_pool;
  n_ = m->fixed_scale_count;
  p_ = m->fixed_columns;
  T_ = m->total_params;
  theta_ = m->parameters;
  R_ = m->random_count;
  threads_ = std::max(ctx_->nthreads, 1);
  random_.resize(static_cast<size_t>(std::max(R_, 1)));
  if (post_model_from_group(ctx_, &model_, random_.data()) != 0) return STEP_SETUP_FAILED;
  if (const int32_t rc = setup_block()) return rc;
  if (R_ > 0) {
    const int32_t rc = smp_alloc_thread_work(ctx_);
    if (rc != 0) return ctx_->out_of_memory || rc == kStatusThreadWorkBuffer ? STEP_NO_MEMORY : STEP_SETUP_FAILED;
  }
  bool no_memory = false;
  if (!thread_iwls_records(ctx_, n_, &no_memory)) return no_memory ? STEP_NO_MEMORY : STEP_SETUP_FAILED;
  if (const int32_t rc = setup_statements()) return rc;
  pass_ = IwlsPass{&model_, m->thread_work, theta_, n_, &ctx_->partitioned_data};
  imputing_ = m->missing_responses > 0;
  if (imputing_ && imp_prepare_generalized(ctx_, &impute_) != 0) return STEP_SETUP_FAILED;
  recompute_each_ = imputing_ || R_ > 0;
  return 0;
}

// The Gamerman record of the block, its normal prior and the arrays of its step.
int32_t GeneralizedChain::setup_block() {
  ModelSpec* m = m_;
  MemoryPool* pool = pool_;
  const int32_t n = n_;
  saved_ = pool_take<double>(pool, T_ + 1);
  z_ = pool_take<double>(pool, n + 1);
  factor_ = pool_take<double>(pool, pk_length(n) + 1);
  diag_ = pool_take<double>(pool, n + 1);
  double* prior_work = pool_take<double>(pool, n + 1);
  double* work_block = pool_take<double>(pool, gamerman_work_size(n) + 1);
  char* mask = pool_take<char>(pool, n + 1);
  if (!saved_ || !z_ || !factor_ || !diag_ || !prior_work || !work_block || !mask) return STEP_NO_MEMORY;
  GamermanWork& w = w_;
  carve_gamerman_work(w, n, work_block, mask);
  w.p = p_;
  // The negative binomial's dispersion has its likelihood's maximum at 0 for underdispersed
  // counts; moved as itself, the chain stuck at its bound. It moves as log k instead.
  family_ = m->response_family;
  if (m->dist == kDistNegBinomial && n > p_ && family_ && family_->has_dispersion &&
      is_missing(family_->dispersion_input))
    w.log_index = p_;
  cand_point_ = pool_take<double>(pool, n + 1);
  if (!cand_point_) return STEP_NO_MEMORY;
  const auto* limits = ctx_->numeric_limits;
  w.singularity_tolerance = limits ? limits->singular : 0.0;
  w.cholesky_tolerance = limits && limits->singchol > 0.0 ? limits->singchol : 1e-10;

  prior_.n = n;
  prior_.p = p_;
  prior_.work = prior_work;
  prior_.has_scale = m->scale_count > 0;
  prior_.scale = model_.scale_prior;
  bool no_memory = false;
  if (block_prior(m, pool, n, &prior_, &no_memory)) {
    w.prior_precision = prior_.precision;
    if (prior_.mean) {
      double* pm = pool_take<double>(pool, n);
      if (!pm) return STEP_NO_MEMORY;
      pk_sym_times_dense(prior_.precision, prior_.mean, pm, n, 1);
      w.prior_precision_mean = pm;
    }
  }
  return no_memory ? STEP_NO_MEMORY : 0;
}

// Each RANDOM statement's G side, its starting covariance values, and its subject pass.
int32_t GeneralizedChain::setup_statements() {
  ModelSpec* m = m_;
  MemoryPool* pool = pool_;
  const int32_t R = R_;
  gside_ = pool_take<GsideStatement>(pool, R);
  gside_views_ = pool_take<const GsideStatement*>(pool, R);
  if (!gside_ || !gside_views_) return STEP_NO_MEMORY;
  places_.resize(static_cast<size_t>(R));
  subjects_.resize(static_cast<size_t>(R));
  auto** holder = &ctx_->partitioned_data;
  const bool all_partitions = (*holder)->keyed_blocks != 0;
  for (int32_t j = 0; j < R; ++j) {
    RandomEffectSpec* r = m->random_specs[j];
    PosteriorRandom& pr = random_[static_cast<size_t>(j)];
    GsideStatement& g = gside_[j];
    if (!gside_setup_statement(&g, r, pool)) return STEP_NO_MEMORY;
    gside_views_[j] = &g;
    cov_init_values(theta_ + pr.cov_start, g.type, g.q, g.band, g.params, g.levels);
    const int32_t* level = r->group_count > 1 ? r->subject_group : nullptr;
    places_[static_cast<size_t>(j)] = GsidePlace{pr.coef_start, pr.cov_start, r->subject_count, level};
    pr.g_blocks = g.g_blocks;
    pr.mean = pool_take<double>(pool, g.q);
    auto* owner = pool_take<int32_t>(pool, r->subject_count);
    if (!owner || !pr.mean) return STEP_NO_MEMORY;
    smp_subject_owners(r, threads_, owner);
    SubjectPass& sp = subjects_[static_cast<size_t>(j)];
    sp.model = &model_;
    sp.spec = m;
    sp.data = holder;
    sp.g = &g;
    sp.subject_level = level;
    sp.q = r->column_count;
    sp.subject_count = r->subject_count;
    sp.subject_position = r->subject_position;
    sp.coef_start = pr.coef_start;
    sp.rejection_offset = r->subject_offset;
    sp.owner = owner;
    sp.statement = r;
    sp.all_partitions = all_partitions;
    sp.singularity_tolerance = w_.singularity_tolerance;
    sp.cholesky_tolerance = w_.cholesky_tolerance;
  }
  return 0;
}

int32_t GeneralizedChain::step(int64_t it) {
  std::copy(theta_, theta_ + T_, saved_);
  if (imputing_ && imp_run_generalized(impute_) != 0) return STEP_SETUP_FAILED;
  if (n_ > 0) {
    if (const int32_t rc = block_step(it)) return rc;
  }
  if (R_ > 0) {
    if (const int32_t rc = random_effects(it)) return rc;
  }
  ++counts_.iterations;
  return 0;
}

// Gamerman's Metropolis-Hastings step of the fixed-and-scale block: the proposal at the current
// point (its factor reused while nothing else moves the point), a candidate, the proposal at the
// candidate and the acceptance draw.
int32_t GeneralizedChain::block_step(int64_t it) {
  const int32_t n = n_;
  GamermanWork& w = w_;
  ThreadWork* sums = m_->thread_work[0];
  RngStream* stream = m_->main_stream;
  const bool fresh = it == 1 || recompute_each_;
  if (fresh) {
    pass_.theta = theta_;
    if (smp_iwls_sums(pass_) != 0) return STEP_SETUP_FAILED;
    smp_iwls_current(w, sums, theta_, prior_(theta_));
  }
  if (fresh || w.run_rejections == 0.0) pk_cholesky_rel(w.cur_cov, factor_, diag_, n);
  (void)rv_mvn_packed(w.cur_mean, factor_, saved_, z_, n, stream);  // a set-up stream has its normal variate
  std::copy(saved_, saved_ + n, cand_point_);
  pass_.theta = saved_;
  bool candidate_ok = smp_block_parameters(w, saved_) && smp_iwls_sums(pass_) == 0;
  if (candidate_ok) candidate_ok = smp_iwls_candidate(w, sums, saved_, prior_(saved_)) == 0;
  if (!candidate_ok) ++counts_.candidate_failures;
  const bool forced = candidate_ok && w.run_rejections > kForcedAcceptAfter && w.cand_logpost > w.cur_logpost;
  if (candidate_ok) smp_block_coordinates(w, theta_, w.point);
  w.accept_prob = candidate_ok ? acceptance(w, cand_point_, w.point) : 0.0;
  const double u = rv_uniform(stream);
  if (w.accept_prob > u) {
    std::copy(saved_, saved_ + n, theta_);
    std::swap(w.cur_mean, w.cand_mean);
    std::swap(w.cur_cov, w.cand_cov);
    w.cur_logpost = w.cand_logpost;
    w.run_rejections = 0.0;
    ++counts_.accepted;
    if (forced) ++counts_.forced_accepts;
  } else {
    std::copy(theta_, theta_ + n, saved_);
    w.run_rejections += 1.0;
    w.total_rejections += 1.0;
  }
  return 0;
}

// The random effects, statement by statement (stuck subjects moved to their mode by the thread
// that owns them), then the G side.
int32_t GeneralizedChain::random_effects(int64_t it) {
  ModelSpec* m = m_;
  double phi = 1.0;
  if (family_->has_dispersion) phi = is_missing(family_->dispersion_input) ? theta_[p_] : family_->dispersion_input;
  for (int32_t j = 0; j < R_; ++j) {
    SubjectPass& sp = subjects_[static_cast<size_t>(j)];
    sp.phi = phi;
    m->current_statement = j;
    if (smp_run_subject_pass(sp, threads_) != 0) return STEP_SETUP_FAILED;
    for (int32_t i = 0; i < threads_; ++i) {
      const SubjectThreadEntry& list = m->random_specs[j]->thread_subjects[i];
      for (int32_t k = 0; k < list.subject_listed; ++k) {
        const int32_t s = list.subjects[k];
        if (s < 0 || s >= sp.subject_count || sp.owner[s] != i || !m->thread_work[i]->subject_flags[s]) continue;
        ++counts_.recentred;
        if (const int32_t rc = smp_recentre_subject(recentring_, sp, theta_, s)) return rc;
      }
    }
  }
  for (int32_t j = 0; j < R_; ++j)
    if (const int32_t rc =
            cov_update_gside(ctx_, &gside_[j], j, places_[static_cast<size_t>(j)], theta_, static_cast<double>(it)))
      return rc;
  return 0;
}

// The store side of the chain: one ByPostSample row per kept draw (with LogLike/LogPost and the DIC
// sums when asked) and the DEBUG=POST moments.
class ChainStore {
 public:
  ChainStore() = default;
  ChainStore(const ChainStore&) = delete;
  ChainStore& operator=(const ChainStore&) = delete;

  // 0, or the code to raise.
  int32_t setup(RunContext* ctx, ChainEvaluation& ev, const double* imputed);
  int32_t operator()(double iteration) {
    if (smp_store_draw(step_, iteration) != 0) return STEP_SETUP_FAILED;
    if (dump_) smp_post_dump_add(step_, moments_, estimate_moments_);
    return 0;
  }
  // The DEBUG=POST moments of the kept draws.
  void dump(const RunContext* ctx) const {
    if (!dump_) return;
    moments_.dump(ctx->model_spec);
    if (step_.estimate_values) smp_dump_estimate_moments(ctx, estimate_moments_);
  }
  const StoreStep& step() const { return step_; }
  bool dumping() const { return dump_; }

 private:
  StoreStep step_{};
  double log_likelihood_ = 0.0;
  bool dump_ = false;
  PostMoments moments_, estimate_moments_;
};

int32_t ChainStore::setup(RunContext* ctx, ChainEvaluation& ev, const double* imputed) {
  if (!smp_make_store_step(ctx, ev, imputed, &log_likelihood_, &step_)) return STEP_NO_MEMORY;
  dump_ = smp_post_dump_requested();
  const int64_t nmc = std::max(ctx->nmc, 0), thin = std::max(ctx->thin, 1);
  if (dump_ && smp_post_dump_setup(ctx, ctx->group_pool, &step_, (nmc + thin - 1) / thin, &moments_, &estimate_moments_) != 0)
    return STEP_NO_MEMORY;
  return 0;
}

}  // namespace

GeneralizedChainCounts smp_last_generalized_counts() { return g_last_chain; }

int32_t smp_run_generalized_model(RunContext* ctx) {
  ModelSpec* m = ctx ? ctx->model_spec : nullptr;
  if (!m || !m->parameters) return fail_with(ctx, STEP_SETUP_FAILED);
  if (m->repeated_spec) {
    // The group set-up drops a REPEATED statement of such a model with a WARNING.
    host_log_line("ERROR: A REPEATED statement reached the sampler of a model other than the normal one with "
                  "the identity link.");
    return fail_with(ctx, STEP_SETUP_FAILED);
  }
  g_last_chain = GeneralizedChainCounts{};
  // A chain that could store nothing is refused before any work.
  OutputTable* table = ctx->sample_table;
  if (!table) return fail_with(ctx, STEP_SETUP_FAILED);
  GeneralizedChain chain(ctx);
  if (const int32_t rc = chain.setup()) return fail_with(ctx, rc);

  // The log posterior with every prior: the start must be a point of it, and LogLike, LogPost and
  // DIC are scored on it at the stored draws.
  ChainEvaluation ev;
  if (!smp_make_evaluation(ctx, chain.gside_views(), 0.0, 0.0, &ev)) return fail_with(ctx, STEP_NO_MEMORY);
  if (const int32_t rc = smp_check_start(ctx, ev.model, chain.gradient(), chain.information())) return rc;
  chain.warn_separation();
  DicRecord* dic = ctx->dic_record;
  if (ctx->dic && !dic) return fail_with(ctx, STEP_SETUP_FAILED);
  ChainStore store;
  if (const int32_t rc = store.setup(ctx, ev, chain.imputed())) return fail_with(ctx, rc);

  const ChainPlan plan{kGroupZorvel, std::max(ctx->nbi, 0), std::max(ctx->nmc, 0), std::max(ctx->thin, 1)};
  const ChainOutcome outcome = chain_run(
      plan, [&](int64_t it, bool) { return chain.step(it); }, store,
      [&](ChainPhase phase, int64_t length) { chain.begin_phase(phase, length); });
  g_last_chain = chain.counts();
  if (outcome.code != 0) return fail_with(ctx, outcome.code);
  store.dump(ctx);
  if (smp_finish_chain(ctx, dic, ev, store.step(), static_cast<int32_t>(outcome.kept), store.dumping()) != 0)
    return fail_with(ctx, STEP_SETUP_FAILED);
  if (table->ops && table->ops->finish && table->ops->finish(table) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
  smp_warn_unmoved_blocks(ctx, table);
  return 0;
}

}  // namespace zyl
