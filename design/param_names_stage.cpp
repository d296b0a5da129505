// The name stage of a BY group: reads the column texts of the group's levelization models, hands
// them to the name builder and issues its notes.
#include <algorithm>
#include <cstring>
#include <string>

#include "design/lev_access.h"
#include "design/param_names.h"
#include "design/param_setup.h"
#include "host/abi/types.h"
#include "host/abi/variables.h"
#include "host/host_api.h"
#include "host/ntree.h"
#include "records/zorvel_run_context.h"

namespace zyl {

namespace {

// Adapts the host call to the two-argument form that NameInputs expects.
void name_routine(char* text, int64_t length) { host_name_check(0, text, length); }

}  // namespace

// Recorded row numbers win over the observations of the subject indexing. With neither, the list
// is empty even when responses are missing, and a negative count is taken as 0.
std::vector<int64_t> par_missing_rows(const ModelSpec& m) {
  std::vector<int64_t> rows;
  const int32_t n = std::max(m.missing_responses, 0);
  if (m.missing_rows) {
    rows.assign(m.missing_rows, m.missing_rows + n);
  } else if (m.missing_observations) {
    // The subject indexing records each missing response's observation.
    rows.assign(m.missing_observations, m.missing_observations + n);
  }
  return rows;
}

int32_t par_build_names(RunContext* ctx) {
  ModelSpec* m = ctx->model_spec;
  auto* lev = ctx->levelization;
  MemoryPool* pool = ctx->main_pool;
  // The buffer and the names come from the main pool, not the group's, so an earlier call's buffer
  // must be given back here.
  if (ctx->name_work_buffer) pool->free(pool, ctx->name_work_buffer);
  ctx->name_work_buffer = static_cast<char*>(pool->allocate(pool, 257, kPoolZeroFill));
  if (!ctx->name_work_buffer) {
    raise_code(ctx, 1016);
    return ctx->highest_code;
  }
  NameInputs in;
  in.has_fixed = m->fixed_columns > 0;
  bool ok = !in.has_fixed || model_texts(lev, m->fixed_model, m->column_mask, m->design_columns, &in.fixed);
  in.residual_count = m->scale_count;
  RepeatedSpec* rs = m->repeated_spec;
  // The same condition as in par_compute_layout. If the two differed, the names would not add up
  // to total_params and the builder would refuse them.
  if (rs && m->conjugate_normal) {
    in.has_rside = true;
    // A block dimension of 0 means that the column count is the dimension.
    in.rside_cov = CovNameSpec{rs->cov_type, rs->block_dimension ? rs->block_dimension : rs->column_count, rs->band,
                               rs->cov_param_count};
    if (rs->grp_repeat_model) {
      in.rside_has_group = true;
      ok = ok && model_texts(lev, rs->grp_repeat_model, rs->group_mask, rs->lev_group_count, &in.rside_groups);
    }
  }
  // The loop ends at the first model whose texts cannot be read. The incomplete entry it pushed is
  // not used, since the check below returns first.
  for (int32_t i = 0; i < m->random_count && ok; ++i) {
    RandomEffectSpec* r = m->random_specs[i];
    RandomNameInput ri;
    ri.cov = CovNameSpec{r->cov_type, r->column_count, r->band, r->cov_param_count};
    // The count passed is that of the design columns before masking; the mask then picks the kept
    // ones, which must match the column_count used by the layout.
    ok = model_texts(lev, r->rand_model, r->column_mask, r->design_column_count, &ri.columns);
    if (ok && r->sub_model) {
      ri.has_subject = true;
      ok = model_texts(lev, r->sub_model, r->subject_mask, r->lev_subject_count, &ri.subjects);
    }
    if (ok && r->grp_model) {
      ri.has_group = true;
      ok = model_texts(lev, r->grp_model, r->group_mask, r->lev_group_count, &ri.groups);
    }
    in.random.push_back(std::move(ri));
  }
  if (!ok) {
    raise_code(ctx, 1012);
    return ctx->highest_code;
  }
  const auto* response = ctx->response_count > 0 ? ctx->responses : nullptr;
  if (response && response->var && response->var->name && response->var->name_length > 0)
    in.response_name.assign(response->var->name, static_cast<size_t>(response->var->name_length));
  // The output pass runs after the last group's pool is gone and names no imputed columns.
  const bool group_rows = ctx->outpost_pass == 0;
  if (group_rows) in.missing_rows = par_missing_rows(*m);
  in.preparing_output = ctx->outpost_pass != 0;
  // Set by par_compute_layout, which therefore has to run before this stage.
  in.total_params = m->total_params;
  in.eavl = ctx->eavl_ext;
  in.tree_ops = &kNameTreeOps;
  in.name_routine = &name_routine;
  // Running out of memory and getting no container both raise 1016; texts that do not fit the
  // layout raise 1012.
  switch (build_param_names(in, pool, &m->names)) {
    case kNamesOk:
      break;
    case kNamesNoMemory:
    case kNamesNoContainer:
      raise_code(ctx, 1016);
      return ctx->highest_code;
    default:
      raise_code(ctx, 1012);
      return ctx->highest_code;
  }
  // The cut notes belong to the group pass; the output pass builds the names again and would
  // repeat them.
  if (!in.preparing_output) {
    if (m->names.imputed_cut) host_issue_message(kGroupZorvel, kMsgResponseNameCut);
    if (m->names.names_cut) host_issue_message(kGroupZorvel, kMsgNamesCut);
  }
  return 0;
}

}  // namespace zyl
