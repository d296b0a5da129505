// The group's observation pass: the observation filter, the fixed-effect and working-response
// cross-products, the RANDOM and REPEATED cross-products and level masks; then the singular
// columns, the start, the kept columns, subjects and groups and the covariance parameter counts.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "design/fixed_design.h"
#include "design/group_setup.h"
#include "design/lev_access.h"
#include "design/observation_filter.h"
#include "design/random_design.h"
#include "design/response_value.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "numerics/family.h"
#include "numerics/packed_kernels.h"
#include "records/zorvel_run_context.h"

namespace zyl {

namespace {

// Blocks of one call: freed before the stage returns.
struct Temporaries {
  MemoryPool* pool;
  double* all_products = nullptr;  // the all-statements model's cross-products
  char* all_mask = nullptr;
  int32_t* nz = nullptr;  // non-zero positions of a row
  ~Temporaries() {
    for (void* b : {static_cast<void*>(all_products), static_cast<void*>(all_mask), static_cast<void*>(nz)})
      if (b) pool->free(pool, b);
  }
};

// Frees the block that an earlier call left in the field and puts a zero-filled one in its place,
// so other pointers into the old block die here. A size of 0 still asks for one element, which
// keeps a null field as the sign of a failed allocation. No constructor runs, so T has to be
// usable as zero bytes.
template <typename T>
bool replace(MemoryPool* pool, T*& field, size_t n) {
  if (field) pool->free(pool, field);
  field = static_cast<T*>(pool->allocate(pool, sizeof(T) * (n > 0 ? n : 1), kPoolZeroFill));
  return field != nullptr;
}

// The pointer comes by value, so a caller that keeps the field must null it afterwards, or the
// next replace would free the block a second time.
void release(MemoryPool* pool, void* block) {
  if (block) pool->free(pool, block);
}

// Masks are text: '0' is an unmarked position and '1' a marked one. The pool's zero bytes are
// neither, hence the memset.
char* zero_mask(MemoryPool* pool, char*& field, int32_t n) {
  if (!replace(pool, field, static_cast<size_t>(n))) return nullptr;
  std::memset(field, '0', static_cast<size_t>(n));
  return field;
}

int32_t no_memory(RunContext* ctx) {
  raise_code(ctx, STEP_NO_MEMORY);
  return ctx->highest_code;
}

int32_t setup_failed(RunContext* ctx) {
  raise_code(ctx, STEP_SETUP_FAILED);
  return ctx->highest_code;
}

bool any_missing(const double* x, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (is_missing(x[i])) return true;
  return false;
}

// All sparse updates share one scratch array of non-zero positions, so it must fit the longest row
// that any of them reads. With 12 all-statements columns, a cross_order of 5 and RANDOM designs of
// 7 and 5 columns, the result is 12.
int32_t max_order(const ModelSpec* m, int32_t all_columns) {
  int32_t n = std::max(all_columns, m->cross_order);
  for (int32_t j = 0; j < m->random_count; ++j) n = std::max(n, m->random_specs[j]->design_column_count);
  if (m->repeated_spec) n = std::max(n, m->repeated_spec->lev_column_count);
  return n;
}

// Readies one RANDOM statement for a new group. The maps of the previous group are dropped, since
// they describe other levels, and the products and masks start from zero. Subject and group masks
// exist only when the statement has the matching model, the same condition under which
// add_random_parts marks them.
bool allocate_random(MemoryPool* pool, LevInstance* lev, RandomEffectSpec* r) {
  const int32_t d = r->design_column_count;
  r->random_row = dlev::design_row(lev, r->rand_model);
  r->subject_row = dlev::design_row(lev, r->sub_model);
  r->group_row = dlev::design_row(lev, r->grp_model);
  release(pool, r->subject_map);
  release(pool, r->group_map);
  r->subject_map = r->group_map = nullptr;
  if (!replace(pool, r->random_cross_products, static_cast<size_t>(pk_length(d)))) return false;
  if (!zero_mask(pool, r->column_mask, d)) return false;
  if (r->sub_model && !zero_mask(pool, r->subject_mask, r->lev_subject_count)) return false;
  if (r->grp_model && !zero_mask(pool, r->group_mask, r->lev_group_count)) return false;
  return true;
}

// The REPEATED counterpart of allocate_random, with the row levels in place of design columns. The
// column map is dropped here as well.
bool allocate_repeated(MemoryPool* pool, LevInstance* lev, RepeatedSpec* r) {
  const int32_t levels = r->lev_column_count;
  r->repeated_row = dlev::design_row(lev, r->repeat_model);
  r->subject_row = dlev::design_row(lev, r->sub_repeat_model);
  r->group_row = dlev::design_row(lev, r->grp_repeat_model);
  for (int32_t** map : {&r->column_map, &r->subject_map, &r->group_map}) {
    release(pool, *map);
    *map = nullptr;
  }
  if (!replace(pool, r->repeated_cross_products, static_cast<size_t>(pk_length(levels)))) return false;
  if (!zero_mask(pool, r->column_mask, levels)) return false;
  if (r->sub_repeat_model && !zero_mask(pool, r->subject_mask, r->lev_subject_count)) return false;
  if (r->grp_repeat_model && !zero_mask(pool, r->group_mask, r->lev_group_count)) return false;
  return true;
}

// Every model besides the fixed one must take the observation.
bool other_models_take(LevInstance* lev, RunContext* ctx, const ModelSpec* m, bool with_all) {
  // Loads the observation into each model and stops at the first non-zero status. It has to finish
  // before add_random_parts, which changes products and masks at once: a refusal found halfway
  // would leave the observation counted in some statements and not in others.
  for (int32_t j = 0; j < m->random_count; ++j) {
    const RandomEffectSpec* r = m->random_specs[j];
    for (LevModelRecord* model : {r->rand_model, r->sub_model, r->grp_model})
      if (model && dlev::load(lev, model) != 0) return false;
  }
  if (with_all && dlev::load(lev, ctx->singularity_model) != 0) return false;
  if (const RepeatedSpec* r = m->repeated_spec) {
    for (LevModelRecord* model : {r->repeat_model, r->sub_repeat_model, r->grp_repeat_model})
      if (model && dlev::load(lev, model) != 0) return false;
  }
  return true;
}

// Adds one accepted observation to the products and level masks outside the fixed design. The row
// pointers were taken once before the pass, and build_row has to run before each of them is read.
// The response plays no part, so an observation with a missing response still marks its levels.
void add_random_parts(LevInstance* lev, RunContext* ctx, ModelSpec* m, Temporaries& t, int32_t all_columns) {
  for (int32_t j = 0; j < m->random_count; ++j) {
    RandomEffectSpec* r = m->random_specs[j];
    dlev::build_row(lev, r->rand_model, 0);
    if (r->random_row) dsg_sparse_rank1(r->random_row, r->design_column_count, r->random_cross_products, t.nz);
    if (r->sub_model) dsg_mark_level(r->subject_mask, r->lev_subject_count, dlev::level_of(lev, r->sub_model));
    if (r->grp_model) dsg_mark_level(r->group_mask, r->lev_group_count, dlev::level_of(lev, r->grp_model));
  }
  // all_products is set only when the all-statements check is on, so it also serves as the switch
  // for that check.
  if (t.all_products) {
    dlev::build_row(lev, ctx->singularity_model, 0);
    if (ctx->random_all_row) dsg_sparse_rank1(ctx->random_all_row, all_columns, t.all_products, t.nz);
  }
  if (RepeatedSpec* r = m->repeated_spec) {
    dlev::build_row(lev, r->repeat_model, 0);
    if (r->repeated_row) dsg_sparse_rank1(r->repeated_row, r->lev_column_count, r->repeated_cross_products, t.nz);
    if (r->sub_repeat_model)
      dsg_mark_level(r->subject_mask, r->lev_subject_count, dlev::level_of(lev, r->sub_repeat_model));
    if (r->grp_repeat_model)
      dsg_mark_level(r->group_mask, r->lev_group_count, dlev::level_of(lev, r->grp_repeat_model));
  }
}

}  // namespace

// Returns 0 when the design is ready, -1 when the response family cannot be configured, and
// otherwise the run's highest code. Rejected trials or offsets leave a warning in highest_code
// without stopping the set-up. A preparing pass (outpost_pass set) still builds the design and the
// level masks, but skips the family and the working response.
int32_t mdl_setup_design(RunContext* ctx, MemoryPool* pool) {
  ModelSpec* m = ctx->model_spec;
  auto* lev = ctx->levelization;
  const bool preparing = ctx->outpost_pass != 0;

  // Dimensions and blocks.
  const int32_t p = std::max(dlev::column_count(lev, m->fixed_model), 0);
  // One order more than the columns, for the response that is kept as the last row of the
  // cross-products.
  const int32_t n = p + 1;
  const size_t size = static_cast<size_t>(pk_length(n));
  // One block holds all the numeric pieces. With p = 3, n is 4 and a packed triangle of that order
  // has 10 elements, so 4 + 5 * 10 = 54 doubles are asked for.
  if (!replace(pool, m->cross_block, static_cast<size_t>(n) + 5 * size)) return no_memory(ctx);
  if (!replace(pool, m->column_mask, 2 * static_cast<size_t>(n))) return no_memory(ctx);
  // Has to follow both allocations, because the pieces of the model are placed inside these two
  // blocks.
  dsg_layout_fixed(m, p, m->cross_block, m->column_mask);
  m->fixed_full_rank = 1;
  m->total_params = 0;
  const bool count_identity = (m->dist == kDistNegBinomial || m->dist == kDistPoisson) && m->link == kLinkIdentity;

  // The response family.
  if (!preparing) {
    if (!replace(pool, m->response_family, 1)) return no_memory(ctx);
    ResponseFamily* f = m->response_family;
    f->distribution = static_cast<uint32_t>(m->dist);
    f->link = static_cast<uint32_t>(m->link);
    f->objective_kind = OBJECTIVE_NEGLOGLIK;
    // A distribution without a table row counts as one without dispersion, so scale_count becomes
    // 0.
    const DistributionRow* row = distribution_row(m->dist);
    const bool dispersion = row && row->dispersion;
    m->scale_count = dispersion ? 1 : 0;
    if (dispersion) {
      f->has_dispersion = 1;
      f->dispersion_input = missing_value();
    }
    // Works on the record filled above, so distribution, link and dispersion fields must be set
    // before this call.
    if (fam_configure(f) != 0) return -1;
  }

  // Counters, rows and the per-statement blocks.
  m->observations_read = m->observations_used = 0;
  m->missing_responses = 0;
  auto* response = ctx->response_count > 0 ? ctx->responses : nullptr;
  double response_total = 0;
  m->fixed_row = dlev::design_row(lev, m->fixed_model);
  for (int32_t j = 0; j < m->random_count; ++j)
    if (!allocate_random(pool, lev, m->random_specs[j])) return no_memory(ctx);
  if (m->repeated_spec && !allocate_repeated(pool, lev, m->repeated_spec)) return no_memory(ctx);
  // From here on, each return frees the temporaries through the destructor. It skips null members,
  // so a partly completed allocation is fine.
  Temporaries t{pool};
  int32_t all_columns = 0;
  // A single RANDOM statement is checked by its own reduction. Only with two or more can the
  // columns of one repeat those of another, which the joint model is there to find.
  const bool with_all = m->random_count > 1 && ctx->singularity_model;
  if (with_all) {
    all_columns = std::max(dlev::column_count(lev, ctx->singularity_model), 0);
    ctx->random_all_row = dlev::design_row(lev, ctx->singularity_model);
    t.all_products = static_cast<double*>(pool->allocate(
        pool, sizeof(double) * static_cast<size_t>(std::max<int64_t>(pk_length(all_columns), 1)), kPoolZeroFill));
    t.all_mask = static_cast<char*>(pool->allocate(pool, static_cast<size_t>(all_columns) + 1, kPoolZeroFill));
    if (!t.all_products || !t.all_mask) return no_memory(ctx);
  }
  t.nz = static_cast<int32_t*>(
      pool->allocate(pool, sizeof(int32_t) * static_cast<size_t>(max_order(m, all_columns)), kPoolZeroFill));
  if (!t.nz) return no_memory(ctx);

  // The observation pass.
  const double* x = m->fixed_row;
  const LevVariableRecord* trials = ctx->trials_variable;
  const LevVariableRecord* offset = ctx->offset_variable;
  bool invalid_noted = false, trials_rejected = false, offset_rejected = false;
  dlev::rewind(lev);
  // An observation that leaves the loop body by continue has been counted as read but not as used.
  // The difference between these counters later decides dropped.
  while (dlev::next(lev)) {
    m->observations_read += 1;
    const uint32_t status = dlev::load(lev, m->fixed_model);
    // Without a trials variable the value is missing, and the separate flag tells the filter that
    // this is no fault of the observation.
    const double t_value = trials ? trials->value : missing_value();
    switch (dsg_filter_observation(ctx->missing_mode, status, trials != nullptr, t_value)) {
      case ObsVerdict::kAccept:
        break;
      case ObsVerdict::kRejectMissing:
        continue;
      case ObsVerdict::kRejectTrials:
        trials_rejected = true;
        continue;
      case ObsVerdict::kRejectOffset:
        offset_rejected = true;
        continue;
    }
    dlev::build_row(lev, m->fixed_model, 1);
    // A model without fixed-effect columns has no row to read.
    if (p > 0 && (!x || any_missing(x, p))) continue;
    // The last test that can refuse the observation; everything after it accumulates.
    if (!other_models_take(lev, ctx, m, with_all)) continue;
    add_random_parts(lev, ctx, m, t, all_columns);

    int32_t invalid = 0;
    const double y = mdl_response_value(ctx, ctx->response_variable, trials, &invalid);
    // The message is issued at most once per group, however many responses are invalid.
    if (invalid > 0 && !invalid_noted) {
      invalid_noted = true;
      if (!preparing) host_issue_message(kGroupZorvel, kMsgInvalidResponses);
    }
    // Used observations include those with a missing response. With 10 read, 2 rejected and 3
    // missing responses, used is 8 and missing_responses 3, and 5 observations reach the working
    // response.
    m->observations_used += 1;
    if (is_missing(y)) m->missing_responses += 1;
    // The fixed products take each used row, even with a missing y, while the working row below
    // needs an observed response.
    dsg_add_fixed_row(m, x, y);
    if (!preparing && !is_missing(y)) {
      // One trial and a zero offset are the neutral values for a model that names neither
      // variable.
      const double t_used = trials ? t_value : 1.0;
      const double o = offset ? offset->value : 0.0;
      dsg_add_working_row(m, m->response_family, x, y, t_used, o, trials != nullptr, offset != nullptr, count_identity,
                          &response_total);
    }
  }
  if (response) response->response_total = response_total;

  // Rows whose responses are all missing carry no data: their posterior would be the improper prior.
  if (m->observations_used == 0 || m->missing_responses == m->observations_used) {
    host_issue_message(kGroupZorvel, kMsgNoObservations);
    return setup_failed(ctx);
  }
  if (!preparing) {
    // One message at most: when both kinds were rejected, the one about trials is shown.
    if (trials_rejected) {
      host_issue_message(kGroupZorvel, kMsgInvalidTrials);
    } else if (offset_rejected) {
      host_issue_message(kGroupZorvel, kMsgInvalidOffsets);
    }
  }
  // Set, not raised: a later group's warning replaces an earlier group's error.
  if (trials_rejected || offset_rejected) ctx->highest_code = STEP_WARNING;

  // The last argument tells the sweep whether working-response rows were accumulated in this pass.
  if (dsg_sweep_fixed(m, pool, !preparing) != 0) return no_memory(ctx);

  // When some observations were read but not used, a level known to the levelization may have no
  // marked observation.
  const bool dropped = m->observations_read > m->observations_used;
  for (int32_t j = 0; j < m->random_count; ++j)
    if (dsg_reduce_random(m->random_specs[j], pool, dropped) != 0) return no_memory(ctx);
  if (RepeatedSpec* r = m->repeated_spec) {
    if (dsg_reduce_repeated(r, pool, dropped) != 0) return no_memory(ctx);
    dsg_repeated_cov_params(r);
    // The products are not needed once the levels are reduced. The field is nulled because replace
    // frees whatever it finds there for the next group.
    release(pool, r->repeated_cross_products);
    r->repeated_cross_products = nullptr;
  }
  if (with_all) {
    if (dsg_sweep_pivots(t.all_products, all_columns, all_columns, t.all_mask, nullptr, pool) != 0)
      return no_memory(ctx);
    int64_t expected = 0;
    for (int32_t j = 0; j < m->random_count; ++j) {
      const RandomEffectSpec* r = m->random_specs[j];
      // If the statements do not overlap, the joint model keeps each statement's kept columns once
      // per subject. Two columns with 5 subjects and one column with 3 subjects give 10 + 3 = 13.
      // The counts come from dsg_reduce_random, so this has to follow it.
      expected += static_cast<int64_t>(r->column_count) * r->subject_count;
    }
    if (dsg_count_marked(t.all_mask, all_columns) != expected) {
      int32_t lost = dsg_drop_repeated_columns(m->random_specs, m->random_count, t.all_mask, all_columns);
      // A result of 0 or more ends the set-up with the message; a negative one lets it go on.
      if (lost >= 0) {
        host_issue_message(kGroupZorvel, kMsgRandomNotEstimable);
        return setup_failed(ctx);
      }
    }
  }
  // Counted after the joint check, which is handed the same specs and may still change them.
  for (int32_t j = 0; j < m->random_count; ++j) dsg_random_cov_params(m->random_specs[j]);
  return 0;
}

}  // namespace zyl
