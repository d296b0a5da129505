/*
 * Translates the run's model records into the plain views that the log posterior reads. One
 * function fills the model and an entry per RANDOM statement, turning block offsets into absolute
 * parameter positions. The other picks the table form of the coefficient prior and factors a full
 * covariance where needed. Both hand on pointers instead of copying arrays, so the records and the
 * caller's buffers must outlive the views.
 */
#include "sampling/posterior_model.h"

#include "design/coeff_prior.h"
#include "design/subject_index.h"
#include "numerics/cholesky.h"
#include "numerics/family.h"
#include "records/zorvel_model_spec.h"
#include "records/zorvel_run_context.h"

namespace zyl {

// The checks come before the first write, so a return of -1 leaves model and random untouched.
// random needs room for random_count entries.
int32_t post_model_from_group(RunContext* ctx, PosteriorModel* model, PosteriorRandom* random) {
  ModelSpec* m = ctx ? ctx->model_spec : nullptr;
  if (!m || !m->response_family || !ctx->partitioned_data) return -1;
  const DataRowLayout layout = mdl_row_layout(ctx);
  PosteriorModel& pm = *model;
  pm.family = m->response_family;
  pm.rows = ctx->partitioned_data;
  pm.layout = PosteriorRowLayout{layout.response, layout.trials, layout.offset, layout.repeated_subject};
  pm.p = m->fixed_columns;
  pm.fixed_scale_count = m->fixed_scale_count;
  pm.total_params = m->total_params;
  pm.normal_identity = m->conjugate_normal != 0;
  pm.scale_count = m->scale_count;
  pm.rside_params_per_group = m->rside_params_per_group > 0 ? m->rside_params_per_group : 1;
  pm.rside_groups = m->rside_groups;
  // Without a REPEATED specification these fields keep whatever the caller had put in them.
  if (const RepeatedSpec* r = m->repeated_spec) {
    pm.rside_subject_count = r->subject_count;
    pm.rside_subject_group = r->subject_group;
    pm.rside_dimension = r->block_dimension;
    pm.rside_type = r->cov_type;
    pm.rside_band = r->band;
  }
  pm.scale_prior = ScalePriorView{m->scale_prior_kind, m->scale_prior_shape, m->scale_prior_scale};
  pm.random = random;
  pm.random_count = m->random_count;
  for (int32_t j = 0; j < m->random_count; ++j) {
    const RandomEffectSpec* r = m->random_specs[j];
    PosteriorRandom& pr = random[j];
    pr.q = r->column_count;
    pr.subject_count = r->subject_count;
    pr.group_count = r->group_count > 0 ? r->group_count : 1;
    pr.subject_position = r->subject_position;
    // The two offsets have different bases: with nonrandom_count 4 and coef_offset 6 the
    // coefficients start at 10, while fixed_scale_count 1 and cov_offset 3 put the covariance
    // parameters at 4.
    pr.coef_start = m->nonrandom_count + r->coef_offset;
    pr.cov_start = m->fixed_scale_count + r->cov_offset;
    pr.params_per_level = r->cov_param_count;
    // With a single group the map is null, which stands for every subject being in that group.
    pr.subject_group = r->group_count > 1 ? r->subject_group : nullptr;
    pr.prior.kind = r->cov_prior_kind;
    pr.prior.shape = CovBlockShape{r->cov_type,
                                   r->column_count,
                                   r->band,
                                   r->cov_param_count,
                                   r->cov_type == COV_VC ? r->vc_effect_count : 0,
                                   r->cov_type == COV_VC ? r->effect_ends : nullptr};
  }
  return 0;
}

CoefPriorView post_coef_prior_view(const CoeffPriorSpec* prior, int32_t p, double* factor, double* diag) {
  // Zeroed, so each early return gives kind 0, a flat prior.
  CoefPriorView v{};
  v.p = p;
  if (!prior || prior->form == kPriorFormConstant || p <= 0) return v;
  v.kind = 1;
  v.mean = prior->mean;
  v.precision = prior->precision;
  v.precisions = prior->precisions;
  switch (prior->form) {
    case kPriorFormCommonPrecision:
      v.table_kind = COEF_PRIOR_COMMON_PRECISION;
      break;
    case kPriorFormPrecisions:
      v.table_kind = COEF_PRIOR_PRECISIONS;
      break;
    case kPriorFormPrecisionsMean:
      v.table_kind = COEF_PRIOR_MEAN_PRECISIONS;
      break;
    default:
      // Every form not named above is taken as a full covariance, and only kPriorFormCovMean is
      // centred. Without a covariance matrix the prior falls back to flat.
      v.table_kind = prior->form == kPriorFormCovMean ? COEF_PRIOR_MEAN_CHOLESKY : COEF_PRIOR_CHOLESKY;
      if (!prior->cov) return CoefPriorView{};
      pk_cholesky_rel(prior->cov, factor, diag, p);
      // The view points into the caller's factor buffer, so that buffer must not be reused while
      // the view is in use.
      v.cholesky = factor;
      break;
  }
  return v;
}

}  // namespace zyl
