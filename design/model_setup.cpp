// The model stage of a BY group: the group's models and variables, its design, and the records of
// the RANDOM and REPEATED statements that the samplers and the subject indexing fill.
#include <algorithm>
#include <cstring>

#include "design/effect_table.h"
#include "design/group_setup.h"
#include "design/lev_access.h"
#include "design/monitor.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/log_sink.h"
#include "numerics/variates.h"
#include "rng/rng_stream.h"
#include "records/zorvel_run_context.h"
#include "host/pool_take.h"

namespace zyl {

namespace {

// Turns the levelization's models into the counts, arrays and records that the group's chain works
// on. mdl_setup_group drives it: mdl_find_models resolves the variables and stores column, subject
// and group counts, mdl_setup_design builds the design, and setup_random and setup_repeated size
// their blocks from those counts, so they cannot run earlier. mdl_index_subjects comes last, over
// the blocks taken before it. A nonzero return stops the group, while a warning only sets
// highest_code and lets the set-up go on.
constexpr uint32_t kMarkMissingKept = 2;
constexpr uint32_t kMarkMissingDropped = 6;

LevInstance* lev_of(RunContext* ctx) { return ctx->levelization; }

// The instance's own explanation goes to the log; the code rises to 1012.
int32_t lev_failed(RunContext* ctx) {
  LevInstance* lev = lev_of(ctx);
  // A sink that refuses the explanation leaves the code below to say the step failed.
  if (lev && lev->error_object) (void)logsink_print_object(nullptr, lev->error_object, kSinkTextIsFormat);
  raise_code(ctx, STEP_SETUP_FAILED);
  return ctx->highest_code;
}

// For blocks of the pool handed to mdl_find_models, which is main_pool and not the group's:
// without this, each further BY group would add another copy of them.
void give_back(MemoryPool* pool, void* block) {
  if (block) pool->free(pool, block);
}

// The statement's levels in a SUBJECT=, GROUP= or REPEATED model; 1 without the model.
int32_t levels_of(LevInstance* lev, LevModelRecord* model) {
  // The neutral 1 keeps products such as columns x groups right for a statement without SUBJECT=
  // or GROUP=. A negative count becomes 0, so it never reaches a block size.
  if (!model) return 1;
  return std::max(dlev::column_count(lev, model), 0);
}

// The event level of a levelized response.
int32_t event_level_of(const LevVariableRecord* v) {
  // An explicit event wins. With only a reference among two levels the event is the other one:
  // reference 0 gives 1, reference 1 gives 0. With any other number of levels the reference index
  // itself is returned, and -1 means that neither was given.
  if (v->event_index >= 0) return v->event_index;
  if (v->ref_index >= 0) return v->level_count == 2 ? std::abs(1 - v->ref_index) : v->ref_index;
  return -1;
}

// VC: one block of four arrays over the statement's effects, from the pool.
bool vc_arrays(LevInstance* lev, RandomEffectSpec* r, MemoryPool* pool) {
  const int32_t n = std::max(r->effect_count, 0);
  // effect_columns is the start of the block and the other three arrays point into it, so it alone
  // is given back.
  give_back(pool, r->effect_columns);
  r->effect_columns = pool_take<int32_t>(pool, 4 * static_cast<size_t>(n));
  if (!r->effect_columns) {
    // The old block is already gone, so the pointers into it must not survive the failure.
    r->effect_ends = r->effect_ends_initial = r->vc_effect_ids = nullptr;
    return false;
  }
  r->effect_ends = r->effect_columns + n;
  r->effect_ends_initial = r->effect_ends + n;
  r->vc_effect_ids = r->effect_ends_initial + n;
  const int32_t model_effects = dlev::effect_count(lev, r->rand_model);
  int32_t end = 0;
  for (int32_t k = 0; k < n; ++k) {
    // Effects of 1, 3 and 2 columns give ends 1, 4 and 6, so effect k covers the columns from the
    // previous end up to its own. A statement effect that the model does not have counts 0 columns
    // and repeats the end before it.
    const int32_t columns = k < model_effects ? std::max(dlev::effect_columns(lev, r->rand_model, k), 0) : 0;
    end += columns;
    r->effect_columns[k] = columns;
    r->effect_ends[k] = r->effect_ends_initial[k] = end;
    r->vc_effect_ids[k] = k;
  }
  r->vc_effect_count = n;
  return true;
}

// A random choice of subjects, reproducible per statement: its stream is seeded SEED= + j + 1.
bool draw_monitor(RunContext* ctx, RngStream* stream, int32_t j, RandomEffectSpec* r, int32_t n) {
  // One stream object serves all RANDOM statements in turn; clearing it removes the state of the
  // statement before.
  std::memset(static_cast<void*>(stream), 0, sizeof *stream);
  // With SEED=100 the first statement uses 101 and the second 102. The sum is formed in 64 bits,
  // so a seed at the 32-bit limit does not overflow.
  stream->requested_seed = static_cast<double>(static_cast<int64_t>(ctx->seed) + j + 1);
  if (rv_stream_setup(stream) != 0) return false;
  auto uniform = [stream] { return stream->variates.uniform(stream); };
  r->monitor_count = mdl_select_subjects(n, r->subject_count, r->monitor_subjects, uniform);
  return true;
}

// MONITOR=: 0, or the code of the failure (raised or set).
int32_t monitor_subjects(RunContext* ctx, MemoryPool* pool, RngStream* stream, int32_t j, RandomEffectSpec* r) {
  // Never negative, because levels_of stops at 0; std::clamp below needs its upper bound to be no
  // less than 0.
  const int32_t subjects = r->subject_count;
  if (r->monitor && r->monitor_random) {
    // A request for 50 of 12 subjects becomes 12, which also bounds the block that the selection
    // writes to.
    const int32_t n = std::clamp(r->monitor_count, 0, subjects);
    r->monitor_subjects = pool_take<int32_t>(pool, static_cast<size_t>(n));
    if (!r->monitor_subjects) return fail_with(ctx, STEP_NO_MEMORY);
    if (!draw_monitor(ctx, stream, j, r, n)) return fail_with(ctx, STEP_SETUP_FAILED);
  } else if (r->monitor && r->monitor_list) {
    // An empty list keeps the count at 0 and takes no block.
    if (r->monitor_count == 0) return 0;
    const int32_t n = std::clamp(r->monitor_count, 0, subjects);
    r->monitor_count = n;
    r->monitor_subjects = pool_take<int32_t>(pool, static_cast<size_t>(n));
    if (!r->monitor_subjects) return fail_with(ctx, STEP_NO_MEMORY);
    // The index of the first number outside 1 .. subjects, or -1 when all are usable.
    int32_t bad = mdl_monitor_list(r->monitor_list, n, subjects, r->monitor_subjects);
    if (bad >= 0) {
      const double v = r->monitor_list[bad];
      const int32_t shown = v >= 2147483647.0 ? 2147483647 : v <= -2147483647.0 ? -2147483647 : static_cast<int32_t>(v);
      host_issue_message(kGroupZorvel, kMsgMonitorRange, shown);
      ctx->highest_code = STEP_SPEC_ERROR;
      return STEP_SPEC_ERROR;
    }
  } else {
    // Neither a random choice nor a list: every subject is kept. The indexes are written in
    // ascending order, so this case returns before the sort.
    r->monitor_count = subjects;
    r->monitor_subjects = pool_take<int32_t>(pool, static_cast<size_t>(subjects));
    if (!r->monitor_subjects) return fail_with(ctx, STEP_NO_MEMORY);
    for (int32_t i = 0; i < subjects; ++i) r->monitor_subjects[i] = i;
    return 0;
  }
  // A list 3, 1, 3 arrives here as 2, 0, 2 and leaves as 0, 2 with a count of 2.
  r->monitor_count = mdl_sort_unique(r->monitor_subjects, r->monitor_count);
  return 0;
}

// Per-thread subject lists: `subjects` (-1) and `subject_work` behind it.
SubjectThreadEntry* thread_entries(RunContext* ctx, MemoryPool* pool, int32_t subjects, bool work_unset) {
  // A thread count of 0 still gets one entry. A null return means that memory ran out, not that
  // there are no subjects.
  const int32_t threads = std::max(ctx->nthreads, 1);
  auto* entries = pool_take<SubjectThreadEntry>(pool, static_cast<size_t>(threads));
  if (!entries) return nullptr;
  for (int32_t t = 0; t < threads; ++t) {
    if (subjects <= 0) continue;
    int32_t* block = pool_take<int32_t>(pool, 2 * static_cast<size_t>(subjects));
    if (!block) return nullptr;
    std::fill(block, block + subjects, -1);
    // setup_repeated asks for -1 in the work half too; setup_random leaves that half as the pool
    // gave it.
    if (work_unset) std::fill(block + subjects, block + 2 * static_cast<size_t>(subjects), -1);
    entries[t].subjects = block;
    entries[t].subject_work = block + subjects;
  }
  return entries;
}

// The subject/group block: subject_group, group_subject_counts, group_work.
int32_t* subject_group_block(MemoryPool* pool, int32_t subjects, int32_t groups, int32_t** counts, int32_t** work) {
  // With 10 subjects and 2 groups the block has 14 cells: the subjects' groups in 0 to 9, the
  // counts in 10 and 11, the work cells in 12 and 13. Only the returned pointer owns the block.
  int32_t* block = pool_take<int32_t>(pool, static_cast<size_t>(subjects) + 2 * static_cast<size_t>(groups));
  if (!block) return nullptr;
  *counts = block + subjects;
  *work = *counts + groups;
  // With a single group the count is known at once. Otherwise each subject starts at -1, which is
  // no group index, until its group is found.
  if (groups == 1) {
    (*counts)[0] = subjects;
  } else {
    std::fill(block, block + subjects, -1);
  }
  return block;
}

// Settles whether the covariance can be drawn by a conjugate step and may replace the prior. It
// overwrites cov_prior_kind, which is why setup_random restores the requested kind before each
// call.
void covprior_check(RunContext* ctx, RandomEffectSpec* r) {
  const bool admits = cov_type_conjugate(r->cov_type, r->band, r->column_count, r->cov_param_count);
  switch (r->cov_prior_kind) {
    case kCovPriorIWishart:
    case kCovPriorIGamma:
      r->conjugate = admits;
      return;
    case kCovPriorSIWishart:
      // With one covariance parameter the scaled prior gives way to kCovPriorIWishart, and the
      // statement is then conjugate whatever `admits` says.
      if (r->cov_param_count == 1) {
        host_issue_message(kGroupZorvel, kMsgCovPriorDefault);
        r->cov_prior_kind = kCovPriorIWishart;
        r->conjugate = 1;
        ctx->highest_code = STEP_WARNING;
        return;
      }
      [[fallthrough]];
    case kCovPriorUniform:
    case kCovPriorHalfCauchy:
    case kCovPriorHalfNormal:
      // These priors are never conjugate, even for a type that admits it. For a type that does
      // not, the prior also falls back to kCovPriorIWishart with a warning, and conjugate stays 0.
      r->conjugate = 0;
      if (!admits) {
        host_issue_message(kGroupZorvel, kMsgCovPriorType, "RANDOM");
        r->cov_prior_kind = kCovPriorIWishart;
        ctx->highest_code = STEP_WARNING;
      }
      return;
    default:
      r->conjugate = admits;
      return;
  }
}

int32_t setup_random(RunContext* ctx, ModelSpec* m) {
  MemoryPool* pool = ctx->group_pool;
  // Ends as the subject count of the last RANDOM statement, since the loop overwrites it each
  // time.
  m->last_subject_count = 1;
  auto* stream = pool_take<RngStream>(pool, 1);
  if (!stream) return fail_with(ctx, STEP_NO_MEMORY);
  int64_t total = 0;
  for (int32_t j = 0; j < m->random_count; ++j) {
    RandomEffectSpec* r = m->random_specs[j];
    // Each BY group starts from the statement's own request, not from what an earlier group made of it.
    if (!r->requests_kept) {
      // Saved once, in the first group. If 5 subjects are asked for and this group has 3,
      // monitor_count shrinks to 3; a later group with 8 subjects must start from 5 again.
      r->requests_kept = 1;
      r->monitor_asked = r->monitor_count;
      r->cov_prior_asked = r->cov_prior_kind;
    }
    r->monitor_count = r->monitor_asked;
    r->cov_prior_kind = r->cov_prior_asked;
    // With 3 columns, 2 groups and 100 subjects there are 6 coefficients per subject and 600 in
    // all. The second product is formed in 64 bits because it grows with the number of subjects.
    r->coef_per_subject = r->column_count * r->group_count;
    r->coef_count = static_cast<int64_t>(r->coef_per_subject) * r->subject_count;
    total += r->coef_count;
    m->last_subject_count = r->subject_count;
    r->plain_blocks = 1;
    covprior_check(ctx, r);
    if (int32_t rc = monitor_subjects(ctx, pool, stream, j, r)) return rc;
    r->thread_subjects = thread_entries(ctx, pool, r->subject_count, false);
    if (!r->thread_subjects) return fail_with(ctx, STEP_NO_MEMORY);
    r->subject_group =
        subject_group_block(pool, r->subject_count, r->group_count, &r->group_subject_counts, &r->group_work);
    if (!r->subject_group) return fail_with(ctx, STEP_NO_MEMORY);
  }
  m->random_coef_total = total;
  pool->free(pool, stream);
  return 0;
}

int32_t setup_repeated(RunContext* ctx, ModelSpec* m) {
  RepeatedSpec* r = m->repeated_spec;
  // Not a failure: the statement is dropped for this group only. repeated_parsed still holds it,
  // and mdl_setup_group puts it back for the next group.
  if (!m->conjugate_normal) {
    host_issue_message(kGroupZorvel, kMsgRepeatedIgnored);
    m->repeated_spec = nullptr;
    return 0;
  }
  MemoryPool* pool = ctx->group_pool;
  r->plain_blocks = 1;
  r->conjugate = cov_type_conjugate(r->cov_type, r->band, r->block_dimension, r->cov_param_count);
  // The warning is given only when the user named a prior; otherwise the non-conjugate case passes
  // silently.
  if (!r->conjugate && r->cov_prior_given) {
    host_issue_message(kGroupZorvel, kMsgCovPriorType, "REPEATED");
    ctx->highest_code = STEP_WARNING;
  }
  const int32_t subjects = r->subject_count, levels = r->column_count;
  r->thread_subjects = thread_entries(ctx, pool, subjects, true);
  if (!r->thread_subjects) return fail_with(ctx, STEP_NO_MEMORY);
  // With fewer than two levels there is nothing to tell apart within a subject, so the level
  // buffers are not taken.
  if (levels >= 2) {
    // Row levels are appended per observation: the buffers hold every observation of the group, and
    // the capacity travels with them so that no append can pass it.
    const int64_t cells = static_cast<int64_t>(subjects) * levels;
    // With 10 subjects, 4 levels and 55 observations there are 40 cells but the capacity is 55, so
    // a subject that repeats a level still fits.
    const int64_t capacity = std::max<int64_t>(cells, static_cast<int64_t>(m->observations_read));
    for (int32_t t = 0; t < std::max(ctx->nthreads, 1); ++t) {
      SubjectThreadEntry& e = r->thread_subjects[t];
      // Continuing that example: 10 + 2 x 55 + 40 = 160 cells, with row_levels from 10,
      // present_levels from 65 and absent_levels from 120. The last needs only the 40 cells, as a
      // level can be absent at most once per subject.
      const size_t count =
          static_cast<size_t>(subjects) + 2 * static_cast<size_t>(capacity) + static_cast<size_t>(cells);
      int32_t* block = pool_take<int32_t>(pool, count);
      if (!block) return fail_with(ctx, STEP_NO_MEMORY);
      e.subject_rows = block;
      e.row_levels = block + subjects;
      e.present_levels = e.row_levels + capacity;
      e.absent_levels = e.present_levels + capacity;
      // Starts behind subject_rows, which is not set to -1 here.
      std::fill(e.row_levels, block + count, -1);
      e.row_level_capacity = capacity;
    }
  }
  r->subject_group = subject_group_block(pool, subjects, r->group_count, &r->group_subject_counts, &r->group_work);
  if (!r->subject_group) return fail_with(ctx, STEP_NO_MEMORY);
  return 0;
}

// DEBUG=DSG, in any letter case, anywhere in the DEBUG text.
bool debug_asks_for_design() {
  int32_t length = 0;
  const char* text = host_option_text("DEBUG", &length);
  if (!text) return false;
  const size_t n = std::strlen(text);
  // Written as i + 3 <= n because n is unsigned: n - 3 would wrap round for a text shorter than
  // three characters.
  for (size_t i = 0; i + 3 <= n; ++i) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (up(text[i]) == 'D' && up(text[i + 1]) == 'S' && up(text[i + 2]) == 'G') return true;
  }
  return false;
}

}  // namespace

int32_t mdl_find_models(RunContext* ctx, MemoryPool* pool) {
  LevInstance* lev = lev_of(ctx);
  ModelSpec* m = ctx->model_spec;
  if (!lev || !m) return fail_with(ctx, STEP_SETUP_FAILED);
  // The walk marks every variable up to the first null, before dlev::prepare runs below.
  const uint32_t mark = ctx->missing_mode == 2 ? kMarkMissingKept : kMarkMissingDropped;
  for (int32_t i = 0;; ++i) {
    LevVariableRecord* v = dlev::variable_at(lev, nullptr, 0, i);
    if (!v) break;
    dlev::mark_variable(v, mark);
  }
  LevModelRecord* fixed = dlev::find_model(lev, u"AnaModel1", 9);
  if (!fixed) return fail_with(ctx, STEP_SETUP_FAILED);

  if (ctx->by_count > 0) {
    give_back(pool, ctx->by_variables);
    // The request is copied because by_count drops inside the loop. With 3 asked and the second
    // not found, slots 0 and 1 are filled and by_count ends at 2, so the array has no gaps.
    const int32_t asked = ctx->by_count;
    ctx->by_variables = pool_take<LevVariableRecord*>(pool, static_cast<size_t>(asked));
    if (!ctx->by_variables) return fail_with(ctx, STEP_NO_MEMORY);
    int32_t found = 0;
    for (int32_t j = 0; j < asked; ++j) {
      LevVariableRecord* v = dlev::model_variable(lev, nullptr, kLevRoleBy, j);
      if (v) {
        ctx->by_variables[found++] = v;
      } else {
        ctx->by_count -= 1;
      }
    }
  }
  // Level and column counts are read only below this call; keep such reads after it.
  if (dlev::prepare(lev) != 0) return lev_failed(ctx);
  if (dsg_take_group_bases(ctx->constructed_table, ctx->constructed_objects) != 0)
    return fail_with(ctx, STEP_SETUP_FAILED);

  // Offset and trials may be absent and stay null; only a missing response stops the group.
  ctx->offset_variable = dlev::model_variable(lev, fixed, kLevRoleOffset, 0);
  ctx->trials_variable = dlev::model_variable(lev, fixed, kLevRoleTrials, 0);
  ctx->response_variable = dlev::variable_at(lev, fixed, kLevRoleResponse, 0);
  if (!ctx->response_variable) {
    host_issue_message(kGroupZorvel, kMsgResponseInModel);
    return fail_with(ctx, STEP_SETUP_FAILED);
  }
  m->fixed_model = fixed;

  ctx->event_level = -1;
  const ResponseSpec* response = ctx->response_count > 0 ? ctx->responses : nullptr;
  if (response && response->levelized) {
    const LevVariableRecord* v = ctx->response_variable;
    ctx->event_level = event_level_of(v);
    // A levelized response must have at most two levels to go on.
    if (v->level_count > 2) {
      const HostVariableDescriptor* d = response->var;
      // A character response is read as levels; say so, since its levels are most often numbers
      // with one cell that is not (R's NA), which the NOTE on reading the data set names.
      const bool character = d && d->type == kVarCharacter && response->dist == kDistUnspecified;
      host_issue_message(kGroupZorvel, character ? kMsgResponseCharacter : kMsgResponseLevels,
                         d ? d->name_length : 0, d ? d->name : "");
      return fail_with(ctx, STEP_SETUP_FAILED);
    }
  }

  for (int32_t j = 0; j < m->random_count; ++j) {
    RandomEffectSpec* r = m->random_specs[j];
    // Not clamped as in levels_of, since a RANDOM statement without columns stops the group right
    // here.
    r->column_count = r->design_column_count = dlev::column_count(lev, r->rand_model);
    if (r->column_count <= 0) {
      host_issue_message(kGroupZorvel, kMsgNoRandomColumns);
      return fail_with(ctx, STEP_SETUP_FAILED);
    }
    if (r->cov_type == kCovVc && !vc_arrays(lev, r, pool)) return fail_with(ctx, STEP_NO_MEMORY);
    // The lev_ fields keep the levelization's own counts beside the ones the set-up works with.
    r->subject_count = r->lev_subject_count = levels_of(lev, r->sub_model);
    r->group_count = r->lev_group_count = levels_of(lev, r->grp_model);
  }
  if (RepeatedSpec* r = m->repeated_spec) {
    // Without a repeated effect this is 1, and setup_repeated then takes no level buffers.
    r->column_count = r->block_dimension = r->lev_column_count = levels_of(lev, r->repeat_model);
    r->subject_count = r->lev_subject_count = levels_of(lev, r->sub_repeat_model);
    r->group_count = r->lev_group_count = levels_of(lev, r->grp_repeat_model);
  }
  return 0;
}

int32_t mdl_setup_group(RunContext* ctx, int32_t group) {
  MemoryPool* pool = ctx->main_pool;
  auto* result = pool_take<GroupResult>(pool, 1);
  if (!result) return fail_with(ctx, STEP_NO_MEMORY);
  // The record goes to the head of the list, newest first, before any step that can fail, so a
  // group that stops later still has its result record.
  result->group_number = group;
  result->older = ctx->group_results;
  if (ctx->group_results) ctx->group_results->newer = result;
  ctx->group_results = result;
  ctx->outpost_pass = 0;

  ModelSpec* m = ctx->model_spec;
  if (!m) return fail_with(ctx, STEP_SETUP_FAILED);
  // A REPEATED statement that an earlier group ignored is looked at again.
  if (!m->repeated_spec) m->repeated_spec = m->repeated_parsed;
  // Must be kept before setup_repeated, which may clear repeated_spec.
  m->repeated_parsed = m->repeated_spec;

  ctx->design_dump = debug_asks_for_design();
  // Whatever code mdl_find_models or mdl_setup_design returned, the caller sees STEP_SETUP_FAILED;
  // setup_random and setup_repeated pass their own codes on.
  if (mdl_find_models(ctx, pool) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
  if (mdl_setup_design(ctx, pool) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
  if (m->random_count > 0) {
    if (int32_t rc = setup_random(ctx, m)) return rc;
  }
  if (m->repeated_spec) {
    if (int32_t rc = setup_repeated(ctx, m)) return rc;
  }
  // Placed after both set-ups so that their records are filled, and before the indexing so that
  // the dump appears even if that fails.
  if (ctx->design_dump) mdl_dump_design(ctx);
  if (mdl_index_subjects(ctx) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
  return 0;
}

}  // namespace zyl
