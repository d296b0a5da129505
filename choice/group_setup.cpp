// The first model stage of a BY group: the group's summary, the designs of the
// levelization, the per-set counts and the fixed design's cross products in one
// walk (find_models), the monitored subjects of RANDOM, the estimable columns of
// each design (setup_layout) and then the choice-set reader.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "records/kestran_model_spec.h"
#include "choice/random_stream.h"
#include "choice/reader_support.h"
#include "choice/stages.h"
#include "host/host_api.h"
#include "numerics/packed_kernels.h"
#include "numerics/sweep.h"

namespace zyl {

namespace {

constexpr int32_t kKindResponse = 2;
constexpr int32_t kKindBy = 8;

// Singularity tolerance of the layout sweeps (relative to the pivot's first
// diagonal).
constexpr double kLayoutTolerance = 1.110223024625157e-12;

// The allocation units are counted in 64 bits; beyond this many the per-unit
// arrays of the samplers could not be indexed.
constexpr int64_t kMaxAllocationUnits = 2147483647;

ChoiceModelSpec* spec_of(ChoiceRunContext* ctx) { return ctx->model_spec; }

bool fail(ChoiceRunContext* ctx, int32_t code) {
  raise_code(ctx, code);
  return false;
}

void* take(MemoryPool* pool, void* earlier, size_t bytes) {
  if (earlier) pool->free(pool, earlier);
  return pool->allocate(pool, bytes > 0 ? bytes : 1, kPoolZeroFill);
}

LevModelRecord* find(ChoiceRunContext* ctx, const char16_t* name, int32_t length) {
  LevInstance* lev = chr_lev(ctx);
  LevModelRecord* m = lev && lev->ops && lev->ops->find_model ? lev->ops->find_model(lev, name, length) : nullptr;
  if (!m) chr_lev_failed(ctx, STEP_SETUP_FAILED);
  return m;
}

bool is_integral_positive(double v) { return !is_missing(v) && v >= 1 && v == std::floor(v); }

// Sorts ascending and drops repeats; the number kept.
int32_t sort_unique(int32_t* v, int32_t n) {
  std::sort(v, v + n);
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i)
    if (kept == 0 || v[i] > v[kept - 1]) v[kept++] = v[i];
  return kept;
}

// The monitored subjects of the first RANDOM statement, as 0-based indices from
// the group pool.
int32_t monitored_subjects(ChoiceRunContext* ctx, ChoiceRandomEffects* re, int32_t group) {
  const int32_t N = re->subject_count;
  MemoryPool* pool = ctx->group_pool ? ctx->group_pool : ctx->run_pool;
  auto alloc = [&](int32_t n) {
    auto* p = static_cast<int32_t*>(
        pool->allocate(pool, sizeof(int32_t) * static_cast<size_t>(std::max(n, 1)), kPoolZeroFill));
    if (!p) raise_code(ctx, STEP_NO_MEMORY);
    return p;
  };
  // Every group starts from the statement's request, not from the previous
  // group's result.
  if (!re->monitor_request_kept) {
    re->monitor_requested = re->monitor_count;
    re->monitor_request_kept = 1;
  }
  const int32_t requested = re->monitor_requested;
  int32_t* list = nullptr;
  int32_t count = 0;
  if (re->monitor_random > 0) {
    const int32_t n = std::max(0, std::min(N, requested));
    if (!(list = alloc(n))) return ctx->max_return_code;
    ChoiceRandomStream* stream = ch_rng_create(static_cast<int64_t>(ctx->seed) + group);
    if (!stream) {
      raise_code(ctx, STEP_NO_MEMORY);
      return ctx->max_return_code;
    }
    // Selection sampling: every subset of n subjects is equally likely, in one
    // pass.
    for (int32_t t = 0; t < N && count < n; ++t) {
      double u = ch_rng_draw(stream);
      if (u * (N - t) < n - count) list[count++] = t;
    }
    ch_rng_destroy(stream);
  } else if (re->monitor_list && requested > 0) {
    if (!(list = alloc(requested))) return ctx->max_return_code;
    for (int32_t i = 0; i < requested; ++i) {
      double d = re->monitor_list[i];
      int32_t v = chr_int(d);
      if (is_missing(d) || v <= 0 || v > N) {
        host_issue_message(kGroupKestran, 52, v, i);
        raise_code(ctx, STEP_SPEC_ERROR);
        return ctx->max_return_code;
      }
      list[count++] = v - 1;
    }
  } else {
    if (!(list = alloc(N))) return ctx->max_return_code;
    for (int32_t i = 0; i < N; ++i) list[count++] = i;
  }
  count = sort_unique(list, count);
  re->monitored = list;
  re->monitor_count = count;
  return 0;
}

// Room for a design's cross products; false after raising the code.
bool start_cross_products(ChoiceRunContext* ctx, MemoryPool* pool, LevModelRecord* design, DesignCrossProducts& cp) {
  LevInstance* lev = chr_lev(ctx);
  cp = DesignCrossProducts{};
  cp.n = design->column_count;
  if (lev->ops->property(lev, design, kLevPropColumns, &cp.n) != 0 ||
      lev->ops->property(lev, design, kLevPropDesignRow, &cp.row) != 0 || (cp.n > 0 && !cp.row)) {
    chr_lev_failed(ctx, STEP_SETUP_FAILED);
    return false;
  }
  const size_t packed = static_cast<size_t>(cp.n) * static_cast<size_t>(cp.n + 1) / 2;
  cp.sums = static_cast<double*>(take(pool, nullptr, sizeof(double) * (packed + 2 * static_cast<size_t>(cp.n))));
  if (!cp.sums) {
    raise_code(ctx, STEP_NO_MEMORY);
    return false;
  }
  return true;
}

// The current row's part of the cross products.
void add_cross_products(const LevOps* ops, LevInstance* lev, LevModelRecord* design, DesignCrossProducts& cp) {
  ++cp.rows;
  if (ops->load(lev, design) != 0) {
    cp.skipped = true;
    return;
  }
  ops->build_row(lev, design, 0, 0);
  // The same sums without a BLAS call per row where that gives the same bits.
  pk_add_outer(cp.row, cp.n, cp.sums);
}

// Sweeps the cross products; mask gets '1' per estimable column. Returns the number of estimable
// columns, or -1 after raising the code. The sums go back to the pool either way.
int32_t sweep_cross_products(ChoiceRunContext* ctx, MemoryPool* pool, DesignCrossProducts& cp, char*& mask,
                             uint8_t* full_rank) {
  const int32_t n = cp.n;
  double* S = cp.sums;
  cp.sums = nullptr;
  mask = static_cast<char*>(take(pool, mask, static_cast<size_t>(n) + 1));
  if (!mask) {
    pool->free(pool, S);
    raise_code(ctx, STEP_NO_MEMORY);
    return -1;
  }
  const size_t packed = static_cast<size_t>(n) * static_cast<size_t>(n + 1) / 2;
  double* diag = S + packed;
  double* work = diag + n;
  std::memset(mask, '0', static_cast<size_t>(n));
  mask[n] = '\0';
  for (int32_t j = 0; j < n; ++j) diag[j] = S[pk_offset(j, j)];
  int32_t kept = 0;
  *full_rank = 1;
  for (int32_t j = 0; j < n; ++j) {
    double tol = diag[j] != 0 ? kLayoutTolerance * std::fabs(diag[j]) : kLayoutTolerance;
    sweep_pivot(S, j, n, mask, work, tol);
    if (mask[j] == '1') {
      ++kept;
      continue;
    }
    *full_rank = 0;
    for (int32_t i = 0; i <= j; ++i) S[pk_offset(j, i)] = 0;
    for (int32_t i = j + 1; i < n; ++i) S[pk_offset(i, j)] = 0;
  }
  pool->free(pool, S);
  return kept;
}

// The estimable columns of a design by a walk of its own over the group's usable rows.
int32_t estimable_columns(ChoiceRunContext* ctx, MemoryPool* pool, LevModelRecord* design, char*& mask,
                          uint8_t* full_rank, bool count_rows) {
  LevInstance* lev = chr_lev(ctx);
  DesignCrossProducts cp;
  if (!start_cross_products(ctx, pool, design, cp)) return -1;
  if (lev->ops->rewind(lev) != 0) {
    pool->free(pool, cp.sums);
    chr_lev_failed(ctx, STEP_SETUP_FAILED);
    return -1;
  }
  while (lev->ops->next(lev)) add_cross_products(lev->ops, lev, design, cp);
  if (cp.skipped) ctx->skipped_rows = 1;
  if (count_rows) ctx->rows_read = ctx->rows_used = cp.rows;
  return sweep_cross_products(ctx, pool, cp, mask, full_rank);
}

}  // namespace

namespace {

int32_t find_models(ChoiceRunContext* ctx, MemoryPool* pool, DesignCrossProducts* fixed_xx) {
  ChoiceModelSpec* spec = spec_of(ctx);
  LevInstance* lev = chr_lev(ctx);
  if (!spec || !lev || !lev->ops) return fail(ctx, STEP_SETUP_FAILED), ctx->max_return_code;
  const LevOps* ops = lev->ops;

  LevModelRecord* fixed = find(ctx, u"AnaModel1", 9);
  if (!fixed) return ctx->max_return_code;
  ctx->response_variable = ops->variable_by_role ? ops->variable_by_role(lev, fixed, kKindResponse, 0) : nullptr;
  // A missing response keeps its row: the choice-set reader turns it into 0 with a note, so the
  // row's alternative stays in its set.
  if (auto* response = ctx->response_variable)
    response->flags = (response->flags | kLevVarUsed) & ~kLevVarMissingDeletes;
  ctx->alteridx_variable = nullptr;
  ctx->weight_variable = nullptr;
  if (ctx->alteridx_number > 0 && ops->variable_by_number)
    ctx->alteridx_variable = ops->variable_by_number(lev, nullptr, 0, ctx->alteridx_number);
  if (ctx->weight_mode > 0 && ops->variable_by_number)
    ctx->weight_variable = ops->variable_by_number(lev, nullptr, 0, ctx->weight_mode);
  if ((ctx->alteridx_number > 0 && !ctx->alteridx_variable) || (ctx->weight_mode > 0 && !ctx->weight_variable)) {
    chr_lev_failed(ctx, STEP_SETUP_FAILED);
    return ctx->max_return_code;
  }

  if (ctx->by_count > 0) {
    auto** handles = static_cast<void**>(take(pool, ctx->by_variable_handles, sizeof(void*) * ctx->by_count));
    ctx->by_variable_handles = handles;
    if (!handles) return fail(ctx, STEP_NO_MEMORY), ctx->max_return_code;
    int32_t kept = 0;
    const int32_t given = ctx->by_count;
    for (int32_t i = 0; i < given; ++i) {
      void* v = ops->variable_by_role ? ops->variable_by_role(lev, nullptr, kKindBy, i) : nullptr;
      if (v) handles[kept++] = v;
    }
    ctx->by_count = kept;
  }

  if (ops->prepare(lev) != 0 || ops->rewind(lev) != 0) {
    chr_lev_failed(ctx, STEP_SETUP_FAILED);
    return ctx->max_return_code;
  }
  LevModelRecord* sets = find(ctx, u"StrCls", 6);
  if (!sets) return ctx->max_return_code;

  // One walk counts the observations, which size the per-set arrays, and the set sizes (with the
  // fixed design's cross products when asked), so the counts are kept aside until it ends.
  const bool with_weights = ctx->choice_kind == 3 && ctx->weight_variable;
  if (fixed_xx && !start_cross_products(ctx, pool, fixed, *fixed_xx)) return ctx->max_return_code;
  std::vector<int32_t> counts, weights;
  counts.reserve(static_cast<size_t>(std::max(sets->level_count, 0)) + 1);
  if (with_weights) weights.resize(static_cast<size_t>(std::max(sets->level_count, 0)));
  int64_t observations = 0;

  const bool check_index = (spec->model_type == 2 || spec->model_type == 3) && ctx->alteridx_variable;
  auto* alteridx = ctx->alteridx_variable;
  auto* weight = ctx->weight_variable;
  int32_t key = -1, in_set = 0, set_weight = 0;
  auto close_set = [&] {
    counts.push_back(in_set);
    if (with_weights && key >= 0) {
      if (static_cast<size_t>(key) >= weights.size()) weights.resize(static_cast<size_t>(key) + 1);
      weights[static_cast<size_t>(key)] = set_weight;
    }
  };
  while (ops->next(lev)) {
    ++observations;
    if (fixed_xx) add_cross_products(ops, lev, fixed, *fixed_xx);
    if (ops->load(lev, sets) != 0) continue;
    const LevLevelRecord* level = ops->level_of(lev, sets, 1);
    const int32_t k = level ? level->level_index : -1;
    if (in_set > 0 && k != key) {
      close_set();
      in_set = 0;
    }
    key = k;
    ++in_set;
    if (check_index) {
      const double v = alteridx->value;
      if (!is_integral_positive(v)) {
        host_issue_message(kGroupKestran, 155);
        return fail(ctx, STEP_SETUP_FAILED), ctx->max_return_code;
      }
      if (v != in_set) {
        host_issue_message(kGroupKestran, 156, chr_int(v), in_set);
        return fail(ctx, STEP_SETUP_FAILED), ctx->max_return_code;
      }
    }
    if (with_weights) {
      const double w = weight->value;
      if (is_missing(w) || !(w > 0) || w > 2147483647.0) {
        host_issue_message(kGroupKestran, 177);
        return fail(ctx, STEP_SETUP_FAILED), ctx->max_return_code;
      }
      const int32_t wi = static_cast<int32_t>(w);
      if (in_set > 1 && wi != set_weight) {
        host_issue_message(kGroupKestran, 178);
        return fail(ctx, STEP_SETUP_FAILED), ctx->max_return_code;
      }
      set_weight = wi;
    }
  }
  if (in_set > 0) close_set();

  ctx->set_row_counts =
      static_cast<int32_t*>(take(pool, ctx->set_row_counts, sizeof(int32_t) * static_cast<size_t>(observations)));
  ctx->set_array_length = observations;
  if (!ctx->set_row_counts) return fail(ctx, STEP_NO_MEMORY), ctx->max_return_code;
  if (!counts.empty()) std::memcpy(ctx->set_row_counts, counts.data(), sizeof(int32_t) * counts.size());
  if (with_weights) {
    ctx->set_weights =
        static_cast<int32_t*>(take(pool, ctx->set_weights, sizeof(int32_t) * static_cast<size_t>(observations)));
    if (!ctx->set_weights) return fail(ctx, STEP_NO_MEMORY), ctx->max_return_code;
    const size_t kept = std::min(weights.size(), static_cast<size_t>(observations));
    if (kept > 0) std::memcpy(ctx->set_weights, weights.data(), sizeof(int32_t) * kept);
  }
  const int32_t set_count = static_cast<int32_t>(counts.size());
  ctx->choice_sets = set_count;

  // Running totals of the weights in 64 bits: each weight may itself be near
  // the int32 limit.
  if (spec->model_type == 3 && with_weights) {
    auto* offsets =
        static_cast<int64_t*>(take(pool, ctx->set_offsets, sizeof(int64_t) * (static_cast<size_t>(observations) + 2)));
    ctx->set_offsets = offsets;
    if (!offsets) return fail(ctx, STEP_NO_MEMORY), ctx->max_return_code;
    int32_t levels = sets->level_count > 0 ? sets->level_count : 0;
    offsets[0] = 0;
    for (int32_t s = 0; s < levels && s < observations; ++s) offsets[s + 1] = offsets[s] + ctx->set_weights[s];
    const int64_t units = offsets[std::min<int64_t>(levels, observations)];
    if (units > kMaxAllocationUnits) {
      host_issue_message(kGroupKestran, 233, static_cast<long long>(units),
                         static_cast<long long>(kMaxAllocationUnits));
      return fail(ctx, STEP_SETUP_FAILED), ctx->max_return_code;
    }
  }

  for (LevModelRecord*& d : spec->designs) d = nullptr;
  spec->designs[0] = fixed;
  spec->designs[1] = sets;
  if (ctx->random_statements > 0) {
    auto* re = ctx->random_effects;
    LevModelRecord* random = find(ctx, u"RandEf", 6);
    if (!random) return ctx->max_return_code;
    LevModelRecord* subjects = find(ctx, u"SubEf", 5);
    if (!subjects) return ctx->max_return_code;
    ops->rewind(lev);
    ops->next(lev);
    ops->load(lev, subjects);
    const int32_t n_subjects = subjects->level_count;
    if (n_subjects < 2) {
      host_issue_message(kGroupKestran, 19);
      return fail(ctx, STEP_SETUP_FAILED), ctx->max_return_code;
    }
    if (re) re->subject_count = n_subjects;
    spec->designs[2] = random;
    spec->designs[3] = subjects;
    // Means without effects of their own are the intercept alone, with no model
    // behind them.
    if (re && re->mean_present && re->mean_effect_count > 0) {
      LevModelRecord* mean = find(ctx, u"RandMeanEf", 10);
      if (!mean) return ctx->max_return_code;
      spec->designs[4] = mean;
    }
  }
  return 0;
}

}  // namespace

int32_t ch_mdl_find_models(ChoiceRunContext* ctx, MemoryPool* pool, DesignCrossProducts* fixed) {
  const int32_t r = find_models(ctx, pool, fixed);
  // A failure after the walk began leaves no sums for the layout.
  if (r != 0 && fixed && fixed->sums) {
    pool->free(pool, fixed->sums);
    fixed->sums = nullptr;
  }
  return r;
}

int32_t ch_mdl_setup_layout(ChoiceRunContext* ctx, MemoryPool* pool, DesignCrossProducts* fixed_xx) {
  ChoiceModelSpec* spec = spec_of(ctx);
  ctx->rows_read = ctx->rows_used = 0;
  ctx->skipped_rows = 0;
  spec->full_rank[0] = spec->full_rank[1] = 1;
  auto* fixed = spec->designs[0];
  int32_t w = -1;
  if (fixed_xx && fixed_xx->sums) {
    ctx->skipped_rows = fixed_xx->skipped ? 1 : 0;
    ctx->rows_read = ctx->rows_used = fixed_xx->rows;
    w = sweep_cross_products(ctx, pool, *fixed_xx, spec->column_masks[0], &spec->full_rank[0]);
  } else {
    w = estimable_columns(ctx, pool, fixed, spec->column_masks[0], &spec->full_rank[0], true);
  }
  if (w < 0) return std::max(ctx->max_return_code, int32_t{STEP_NO_MEMORY});
  spec->design_width = w;
  spec->design_rows[0] = fixed->design_row;
  if (ctx->random_statements > 0 && spec->designs[2]) {
    auto* re = ctx->random_effects;
    auto* random = spec->designs[2];
    int32_t k = estimable_columns(ctx, pool, random, spec->column_masks[1], &spec->full_rank[1], false);
    if (k < 0) return std::max(ctx->max_return_code, int32_t{STEP_NO_MEMORY});
    spec->design_rows[1] = random->design_row;
    if (re) re->q = k - 1;
    if (re && re->mean_present) re->mean_columns = 1;
    if (auto* mean = spec->designs[4]) {
      int32_t m = estimable_columns(ctx, pool, mean, spec->column_masks[2], &spec->full_rank[2], false);
      if (m < 0) return std::max(ctx->max_return_code, int32_t{STEP_NO_MEMORY});
      spec->design_rows[2] = mean->design_row;
      if (re) re->mean_columns = m;
    }
  }
  return 0;
}

int32_t ch_mdl_setup_group(ChoiceRunContext* ctx, int32_t group) {
  MemoryPool* pool = ctx->run_pool;
  auto* summary = static_cast<ChoiceGroupSummary*>(pool->allocate(pool, sizeof(ChoiceGroupSummary), kPoolZeroFill));
  if (!summary) {
    raise_code(ctx, STEP_NO_MEMORY);
    return ctx->max_return_code;
  }
  summary->next = ctx->group_list;
  if (summary->next) summary->next->newer = summary;
  summary->group_number = group;
  ctx->group_list = summary;
  ctx->output_pass = 0;

  // Without a model (a step the tests drive through the stages alone) there is
  // nothing to set up.
  if (ctx->model_spec && ctx->levelization) {
    DesignCrossProducts fixed;
    if (ch_mdl_find_models(ctx, pool, &fixed) != 0) {
      raise_code(ctx, STEP_SETUP_FAILED);
      return ctx->max_return_code;
    }
    auto* re = ctx->random_effects;
    if (ctx->random_statements > 0 && re && re->monitor && monitored_subjects(ctx, re, group) != 0) {
      if (fixed.sums) pool->free(pool, fixed.sums);
      raise_code(ctx, STEP_SETUP_FAILED);
      return ctx->max_return_code;
    }
    if (ch_mdl_setup_layout(ctx, pool, &fixed) != 0 || ch_mdl_read_choice_sets(ctx) != 0) {
      raise_code(ctx, STEP_SETUP_FAILED);
      return ctx->max_return_code;
    }
  }
  return ch_stage_hook_result("mdl_setup_group", ctx, group);
}

}  // namespace zyl
