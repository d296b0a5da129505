// The layout of the parameter vector: fixed effects, scale or R side, G side per statement and
// group, random-effect coefficients per statement and subject.
#include <algorithm>

#include "design/param_setup.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "records/zorvel_run_context.h"

namespace zyl {

// Blocks are counted first, then summed into total_params. The name builder and the starting
// values index by the offsets set here, so this runs before both. Returns 0, or the run's code
// when the model has no parameters at all.
int32_t par_compute_layout(RunContext* ctx) {
  ModelSpec* m = ctx->model_spec;
  RepeatedSpec* rs = m->repeated_spec;
  m->design_width = m->design_columns + m->random_coef_total;
  m->rside_params_per_group = m->scale_count;
  m->rside_groups = 0;
  // With an R side scale_count is replaced, not added to: 3 covariance parameters and 2 groups
  // make it 6.
  if (m->conjugate_normal && rs) {
    m->scale_count = rs->cov_param_count * rs->group_count;
    m->rside_params_per_group = rs->cov_param_count;
    m->rside_groups = rs->group_count;
  }
  m->max_groups = m->rside_groups == 0 ? 1 : 0;
  if (m->conjugate_normal && rs) m->max_groups = std::max(m->max_groups, rs->group_count);
  m->fixed_scale_count = m->fixed_columns + m->scale_count;
  m->subject_total = 0;
  m->max_subjects = 0;
  m->max_random_columns = 0;
  m->any_monitor = m->any_subject = m->g_requested = m->gcorr_requested = 0;
  m->gside_param_count = 0;
  m->random_coef_count = 0;
  bool any_group = rs && rs->grp_repeat_model;
  int32_t columns = 0, subjects = 0;
  int32_t position = m->fixed_columns + 1 + (ctx->trials_variable ? 1 : 0) + (ctx->offset_variable ? 1 : 0);
  for (int32_t j = 0; j < m->random_count; ++j) {
    RandomEffectSpec* r = m->random_specs[j];
    r->column_offset = columns;
    r->subject_offset = subjects;
    // Offsets are taken before this statement's own counts are added. Two statements with 1 and 3
    // covariance parameters and one group each get cov_offset 0 and 1, and leave a total of 4.
    r->cov_offset = m->gside_param_count;
    r->coef_offset = m->random_coef_count;
    // subject_position is the slot just after the statement's columns, and the extra 1 steps over
    // it for the next statement: from 4, column counts 2 and 3 give 6 and 10.
    position += r->column_count + (j == 0 ? 0 : 1);
    r->subject_position = position;
    columns += r->column_count;
    subjects += r->subject_count;
    m->subject_total += r->subject_count;
    m->max_subjects = std::max(m->max_subjects, r->subject_count);
    m->max_random_columns = std::max(m->max_random_columns, r->column_count);
    m->max_groups = std::max(m->max_groups, r->group_count);
    if (r->monitor) m->any_monitor = 1;
    if (r->sub_model) m->any_subject = 1;
    if (r->grp_model) any_group = true;
    if (r->print_g) m->g_requested = 1;
    if (r->print_gcorr) m->gcorr_requested = 1;
    // Widened before the multiplication, so a large product does not overflow 32 bits.
    m->gside_param_count += static_cast<int64_t>(r->cov_param_count) * r->group_count;
    m->random_coef_count += static_cast<int64_t>(r->column_count) * r->subject_count;
  }
  m->any_group = (m->max_groups > 1 || any_group) ? 1 : 0;
  m->nonrandom_count = m->fixed_scale_count + m->gside_param_count;
  m->total_params = m->nonrandom_count + m->random_coef_count;
  if (m->total_params == 0) {
    if (!ctx->outpost_pass) host_issue_message(kGroupZorvel, kMsgNoParameters);
    raise_code(ctx, 3000);
    return ctx->highest_code;
  }
  return 0;
}

}  // namespace zyl
