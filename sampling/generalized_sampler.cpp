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
#include "sampling/store_estimates.h"
#include "sampling/store_step.h"
#include "sampling/subject_pass.h"
#include "sampling/thread_work.h"
#include "records/zorvel_model_spec.h"
#include "records/zorvel_run_context.h"

namespace zyl {

namespace {

constexpr int32_t kFailed = 1012;
constexpr double kExpArgMax = 709.782712893384;
constexpr double kExpArgMin = -708.3964185;
constexpr double kForcedAcceptAfter = 100.0;

GeneralizedChainCounts g_counts{};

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

}  // namespace

GeneralizedChainCounts smp_last_generalized_counts() { return g_counts; }

int32_t smp_run_generalized_model(RunContext* ctx) {
  ModelSpec* m = ctx ? ctx->model_spec : nullptr;
  if (!m || !m->parameters) return fail_with(ctx, kFailed);
  if (m->repeated_spec) {
    // The group set-up drops a REPEATED statement of such a model with a WARNING.
    host_log_line("ERROR: A REPEATED statement reached the sampler of a model other than the normal one with "
                  "the identity link.");
    return fail_with(ctx, kFailed);
  }
  g_counts = GeneralizedChainCounts{};
  // A chain that could store nothing is refused before any work.
  auto* table = ctx->sample_table;
  if (!table) return fail_with(ctx, kFailed);
  MemoryPool* pool = ctx->group_pool;
  const int32_t n = m->fixed_scale_count;
  const int32_t p = m->fixed_columns;
  const int64_t T = m->total_params;
  double* theta = m->parameters;

  PosteriorModel model{};
  const int32_t R = m->random_count;
  std::vector<PosteriorRandom> random(static_cast<size_t>(std::max(R, 1)));
  if (post_model_from_group(ctx, &model, random.data()) != 0) return fail_with(ctx, kFailed);
  double* saved = pool_take<double>(pool, T + 1);
  double* sums = pool_take<double>(pool, T);
  double* z = pool_take<double>(pool, n + 1);
  double* factor = pool_take<double>(pool, pk_length(n) + 1);
  double* diag = pool_take<double>(pool, n + 1);
  double* prior_work = pool_take<double>(pool, n + 1);
  double* work_block = pool_take<double>(pool, gamerman_work_size(n) + 1);
  char* mask = pool_take<char>(pool, n + 1);
  if (!saved || !sums || !z || !factor || !diag || !prior_work || !work_block || !mask)
    return fail_with(ctx, STEP_NO_MEMORY);
  GamermanWork w;
  carve_gamerman_work(w, n, work_block, mask);
  w.p = p;
  // The negative binomial's dispersion has its likelihood's maximum at 0 for underdispersed
  // counts; moved as itself, the chain stuck at its bound. It moves as log k instead.
  const ResponseFamily* family = m->response_family;
  if (m->dist == kDistNegBinomial && n > p && family && family->has_dispersion && is_missing(family->dispersion_input))
    w.log_index = p;
  double* cand_point = pool_take<double>(pool, n + 1);
  if (!cand_point) return fail_with(ctx, STEP_NO_MEMORY);
  const auto* limits = ctx->numeric_limits;
  w.singularity_tolerance = limits ? limits->singular : 0.0;
  w.cholesky_tolerance = limits && limits->singchol > 0.0 ? limits->singchol : 1e-10;

  BlockPrior prior;
  prior.n = n;
  prior.p = p;
  prior.work = prior_work;
  prior.has_scale = m->scale_count > 0;
  prior.scale = model.scale_prior;
  bool no_memory = false;
  if (block_prior(m, pool, n, &prior, &no_memory)) {
    w.prior_precision = prior.precision;
    if (prior.mean) {
      double* pm = pool_take<double>(pool, n);
      if (!pm) return fail_with(ctx, STEP_NO_MEMORY);
      pk_sym_times_dense(prior.precision, prior.mean, pm, n, 1);
      w.prior_precision_mean = pm;
    }
  }
  if (no_memory) return fail_with(ctx, STEP_NO_MEMORY);
  const int32_t threads = std::max(ctx->nthreads, 1);
  if (R > 0) {
    const int32_t rc = smp_alloc_thread_work(ctx);
    if (rc != 0) return fail_with(ctx, ctx->out_of_memory || rc == kStatusThreadWorkBuffer ? STEP_NO_MEMORY : kFailed);
  }
  if (!thread_iwls_records(ctx, n, &no_memory)) return fail_with(ctx, no_memory ? STEP_NO_MEMORY : kFailed);

  // The G side and the subject passes of every RANDOM statement.
  auto* gside = pool_take<GsideStatement>(pool, R);
  auto** gside_views = pool_take<const GsideStatement*>(pool, R);
  if (!gside || !gside_views) return fail_with(ctx, STEP_NO_MEMORY);
  std::vector<GsidePlace> places(static_cast<size_t>(R));
  std::vector<SubjectPass> subjects(static_cast<size_t>(R));
  auto** holder = &ctx->partitioned_data;
  const bool all_partitions = (*holder)->keyed_blocks != 0;
  for (int32_t j = 0; j < R; ++j) {
    RandomEffectSpec* r = m->random_specs[j];
    PosteriorRandom& pr = random[static_cast<size_t>(j)];
    GsideStatement& g = gside[j];
    if (!gside_setup_statement(&g, r, pool)) return fail_with(ctx, STEP_NO_MEMORY);
    gside_views[j] = &g;
    cov_init_values(theta + pr.cov_start, g.type, g.q, g.band, g.params, g.levels);
    const int32_t* level = r->group_count > 1 ? r->subject_group : nullptr;
    places[static_cast<size_t>(j)] = GsidePlace{pr.coef_start, pr.cov_start, r->subject_count, level};
    pr.g_blocks = g.g_blocks;
    pr.mean = pool_take<double>(pool, g.q);
    auto* owner = pool_take<int32_t>(pool, r->subject_count);
    if (!owner || !pr.mean) return fail_with(ctx, STEP_NO_MEMORY);
    smp_subject_owners(r, threads, owner);
    SubjectPass& sp = subjects[static_cast<size_t>(j)];
    sp.model = &model;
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
    sp.singularity_tolerance = w.singularity_tolerance;
    sp.cholesky_tolerance = w.cholesky_tolerance;
  }
  SubjectRecentring recentring;

  IwlsPass pass{&model, m->thread_work, theta, n, holder};
  ImputationPass impute{};
  const bool imputing = m->missing_responses > 0;
  if (imputing && imp_prepare_generalized(ctx, &impute) != 0) return fail_with(ctx, kFailed);

  // The log posterior with every prior: the start must be a point of it, and LogLike, LogPost and
  // DIC are scored on it at the stored draws.
  ChainEvaluation ev;
  if (!smp_make_evaluation(ctx, gside_views, 0.0, 0.0, &ev)) return fail_with(ctx, STEP_NO_MEMORY);
  if (const int32_t rc = smp_check_start(ctx, ev.model, w.gradient, w.information)) return rc;
  if (n > 0) smp_warn_separation(ctx, pass, theta, w.prior_precision != nullptr);
  auto* dic = ctx->dic_record;
  if (ctx->dic && !dic) return fail_with(ctx, kFailed);
  if (dic) sums = dic->parameter_sums;
  double log_likelihood = 0.0;
  StoreStep step{};
  step.table = table;
  step.theta = theta;
  step.n = T;
  step.p = p;
  step.imputed = imputing ? m->thread_work[0]->imputed : nullptr;
  step.imputed_count = m->missing_responses;
  step.no_imputed_columns = m->no_imputed_columns != 0;
  step.dic = ctx->dic != 0;
  step.keep_log_densities = ctx->logpost != 0;
  step.evaluate = &store_evaluate_posterior;
  step.evaluate_context = &ev.store;
  step.log_likelihood = &log_likelihood;
  step.dic_loglik_sum = dic ? &dic->loglik_sum : nullptr;
  step.parameter_sums = sums;
  step.scale_count = m->scale_count;
  step.fixed_scale_count = m->fixed_scale_count;
  step.gside_sums = R > 0 && (m->g_requested || m->gcorr_requested);
  step.gside_param_count = m->gside_param_count;
  step.nonrandom_count = m->nonrandom_count;

  const int32_t nbi = std::max(ctx->nbi, 0), nmc = std::max(ctx->nmc, 0), thin = std::max(ctx->thin, 1);
  if (smp_bind_estimates(ctx, pool, &step) != 0) return fail_with(ctx, STEP_NO_MEMORY);
  const bool dump = smp_post_dump_requested();
  PostMoments moments, estimate_moments;
  if (dump &&
      smp_post_dump_setup(ctx, pool, &step, (nmc + thin - 1) / thin, &moments, &estimate_moments) != 0)
    return fail_with(ctx, STEP_NO_MEMORY);

  // The proposal at the current point is needed again after every change the block step does not
  // make itself: imputed responses.
  const bool recompute_each = imputing || R > 0;
  // One iteration; 0 or the code to raise.
  auto iterate = [&](int64_t it) -> int32_t {
    std::copy(theta, theta + T, saved);
    if (imputing && imp_run_generalized(impute) != 0) return kFailed;
    if (n > 0) {
      const bool fresh = it == 1 || recompute_each;
      if (fresh) {
        pass.theta = theta;
        if (smp_iwls_sums(pass) != 0) return kFailed;
        smp_iwls_current(w, m->thread_work[0], theta, prior(theta));
      }
      if (fresh || w.run_rejections == 0.0) pk_cholesky_rel(w.cur_cov, factor, diag, n);
      (void)rv_mvn_packed(w.cur_mean, factor, saved, z, n, m->main_stream);  // a set-up stream has its normal variate
      std::copy(saved, saved + n, cand_point);
      pass.theta = saved;
      bool candidate_ok = smp_block_parameters(w, saved) && smp_iwls_sums(pass) == 0;
      if (candidate_ok) candidate_ok = smp_iwls_candidate(w, m->thread_work[0], saved, prior(saved)) == 0;
      if (!candidate_ok) ++g_counts.candidate_failures;
      const bool forced =
          candidate_ok && w.run_rejections > kForcedAcceptAfter && w.cand_logpost > w.cur_logpost;
      if (candidate_ok) smp_block_coordinates(w, theta, w.point);
      w.accept_prob = candidate_ok ? acceptance(w, cand_point, w.point) : 0.0;
      const double u = rv_uniform(m->main_stream);
      if (w.accept_prob > u) {
        std::copy(saved, saved + n, theta);
        std::swap(w.cur_mean, w.cand_mean);
        std::swap(w.cur_cov, w.cand_cov);
        w.cur_logpost = w.cand_logpost;
        w.run_rejections = 0.0;
        ++g_counts.accepted;
        if (forced) ++g_counts.forced_accepts;
      } else {
        std::copy(theta, theta + n, saved);
        w.run_rejections += 1.0;
        w.total_rejections += 1.0;
      }
    }
    // The random effects, statement by statement, then the G side.
    if (R > 0) {
      double phi = 1.0;
      if (family->has_dispersion)
        phi = is_missing(family->dispersion_input) ? theta[p] : family->dispersion_input;
      for (int32_t j = 0; j < R; ++j) {
        SubjectPass& sp = subjects[static_cast<size_t>(j)];
        sp.phi = phi;
        m->current_statement = j;
        if (smp_run_subject_pass(sp, threads) != 0) return kFailed;
        for (int32_t i = 0; i < threads; ++i) {
          const SubjectThreadEntry& list = m->random_specs[j]->thread_subjects[i];
          for (int32_t k = 0; k < list.subject_listed; ++k) {
            const int32_t s = list.subjects[k];
            if (s < 0 || s >= sp.subject_count || sp.owner[s] != i || !m->thread_work[i]->subject_flags[s])
              continue;
            ++g_counts.recentred;
            if (const int32_t rc = smp_recentre_subject(recentring, sp, theta, s)) return rc;
          }
        }
      }
      for (int32_t j = 0; j < R; ++j)
        if (const int32_t rc = cov_update_gside(ctx, &gside[j], j, places[static_cast<size_t>(j)], theta,
                                                static_cast<double>(it)))
          return rc;
    }
    ++g_counts.iterations;
    return 0;
  };
  const ChainOutcome chain = chain_run(
      ChainPlan{kGroupZorvel, nbi, nmc, thin}, [&](int64_t it, bool) { return iterate(it); },
      [&](double iteration) -> int32_t {
        if (smp_store_draw(step, iteration) != 0) return kFailed;
        if (dump) smp_post_dump_add(step, moments, estimate_moments);
        return 0;
      },
      [&](ChainPhase phase, int64_t length) {
        if (phase == ChainPhase::kSampling && length >= 1) w.total_rejections = 0.0;
      });
  if (chain.code != 0) return fail_with(ctx, chain.code);
  const auto kept = static_cast<int32_t>(chain.kept);
  g_counts.ridge_repairs = w.ridge_repairs;
  g_counts.identity_repairs = w.identity_repairs;
  if (dump) {
    moments.dump(m);
    if (step.estimate_values) smp_dump_estimate_moments(ctx, estimate_moments);
  }
  if (smp_finish_chain(ctx, dic, ev, step, kept, dump) != 0) return fail_with(ctx, kFailed);
  if (table->ops && table->ops->finish && table->ops->finish(table) != 0) return fail_with(ctx, kFailed);
  smp_warn_unmoved_blocks(ctx, table);
  return 0;
}

}  // namespace zyl
