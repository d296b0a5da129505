/*
 * Turns the ESTIMATE statements of the parse into coefficient rows, held in the run context, one
 * record for each statement that can be built. The entry point walks the statements twice: once to
 * count them and size the labels, then, after the designs' levels and the estimability basis are
 * ready, once more to build them through a shared Builder. For each statement the named effects
 * are matched to design effects, the fixed row is checked against the basis, and the random row is
 * spread over the subjects. The result is kept both at full width and packed into parameter order.
 * A statement that does not fit is reported and passed over, while lack of memory ends the whole
 * step.
 */
#include "design/estimates.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "design/coef_rows.h"
#include "design/fixed_design.h"
#include "design/level_tables.h"
#include "host/pool_take.h"
#include "host/abi/grammar.h"
#include "host/abi/objects.h"
#include "host/abi/types.h"
#include "host/effect_parser.h"
#include "host/host_api.h"
#include "host/parse_support.h"
#include "numerics/packed_kernels.h"
#include "numerics/vector_kernels.h"
#include "design/design_state.h"
#include "records/zorvel_run_context.h"

namespace zyl {

namespace {

constexpr int32_t kMsgInvalidStatement = 5;
constexpr int32_t kMsgNoRandomDesign = 80;
constexpr int32_t kMsgRandomEffectInvalid = 84;
constexpr int32_t kMsgSubjectNotPermitted = 85;
constexpr int32_t kMsgGroupNotPermitted = 86;
// Relative to the row's largest absolute coefficient, not an absolute bound; used when the
// statement gives no singular value of its own.
constexpr double kDefaultSingular = 1e-4;

// Slots of the ESTIMATE record.
enum : int {
  kSlotLabel = 0,
  kSlotFixedEffects = 1,
  kSlotFixedTotals = 2,
  kSlotFixedValues = 3,
  kSlotRandomEffects = 4,
  kSlotRandomTotals = 5,
  kSlotRandomValues = 6,
  kSlotSubjectValues = 7,
  kSlotSubjectTotals = 8,
  kSlotGroupValues = 9,
  kSlotSingular = 10,
  kSlotDivisor = 11,
};

// A slot that was not given, is empty or has no elements counts as 0, so a nonzero result is what
// lets callers read the elements.
int32_t count_of(const OptionSlot& s) { return s.given && s.count > 0 && s.elements ? s.count : 0; }

// Sets the length to 0 when there is no label or the host reports a negative length; the returned
// text may then be null, so callers test both.
const char* label_text(StatementRecord* s, int32_t* length) {
  *length = 0;
  OptionSlot& slot = s->slot(kSlotLabel);
  if (!count_of(slot)) return nullptr;
  char* text = host_list_text(&slot, 0, length);
  if (!text || *length < 0) *length = 0;
  return text;
}

// Order counts: (1, 2) and (2, 1) differ. Two empty lists are equal whatever their pointers, which
// are not read in that case.
bool same_ints(const int32_t* a, int32_t na, const int32_t* b, int32_t nb) {
  return na == nb && (na == 0 || std::equal(a, a + na, b));
}

// Two effects are the same when all four variable lists agree position by position; the effects'
// names play no part.
bool same_lists(const EffectNode& a, const EffectNode& b) {
  return same_ints(a.continuous, a.continuous_count, b.continuous, b.continuous_count) &&
         same_ints(a.crossed, a.crossed_count, b.crossed, b.crossed_count) &&
         same_ints(a.nested, a.nested_count, b.nested, b.nested_count) &&
         same_ints(a.by_value, a.by_value_count, b.by_value, b.by_value_count);
}

struct Statement {
  StatementRecord* record;
  bool subject;
  bool group;
};

// With two or more RANDOM statements one list of SUBJECT numbers serves them all, so each must
// have the same subject variables in the same order as the first. Comparing with the first is
// enough, as equality carries over to the others.
bool subject_admissible(const ModelSpec* m) {
  if (m->random_count < 2) return true;
  const RandomEffectSpec* first = m->random_specs[0];
  for (int32_t s = 1; s < m->random_count; ++s) {
    const RandomEffectSpec* r = m->random_specs[s];
    if (!same_ints(first->subject_vars, first->subject_var_count, r->subject_vars, r->subject_var_count)) return false;
  }
  return true;
}

// A single RANDOM statement needs a group effect. Several need one common group count, with at
// least one above 1: counts 2, 2 pass, while 1, 1 and 2, 1 fail.
bool group_admissible(const ModelSpec* m) {
  if (m->random_count == 0) return true;
  if (m->random_count == 1) return m->random_specs[0]->group_effect != nullptr;
  bool several = false;
  for (int32_t s = 0; s < m->random_count; ++s) several = several || m->random_specs[s]->group_count > 1;
  if (!several) return false;
  for (int32_t s = 1; s < m->random_count; ++s)
    if (m->random_specs[s]->group_count != m->random_specs[0]->group_count) return false;
  return true;
}

// Columns of RANDOM statement s in the random design: its first column and count.
bool statement_columns(const DesignState* rd, const RandomEffectSpec* r, int32_t* first, int32_t* count) {
  const int32_t e0 = r->effect_offset, e1 = r->effect_offset + r->effect_count;
  // The effect range must lie inside the design before its entries are read; an empty range is
  // refused as well.
  if (e0 < 0 || e1 > rd->effect_count || r->effect_count <= 0) return false;
  *first = rd->effects[e0].first_column;
  *count = 0;
  // Only the first effect's start is taken and the widths are added to it, so the statement's
  // effects must occupy adjacent columns.
  for (int32_t e = e0; e < e1; ++e) *count += rd->effects[e].column_count;
  return *first >= 0 && *first + *count <= rd->total_columns;
}

// Copies the values whose mask character is '1' (all of them without a mask); returns the count.
int32_t compress(const double* from, int32_t n, const char* mask, double* to, int32_t room) {
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (mask && mask[i] != '1') continue;
    // Values beyond the room are counted but not written. Values 5, 6, 7 with mask "101" give 5, 7
    // and the result 2; with room for one, only 5 is stored and the result is still 2.
    if (kept < room) to[kept] = from[i];
    ++kept;
  }
  return kept;
}

// Raises the step's code first, so that the highest code returned to the caller already reflects
// it.
int32_t no_memory(RunContext* ctx) {
  raise_code(ctx, STEP_NO_MEMORY);
  return ctx->highest_code;
}

// The row is still sampled, but every statistic of it is a missing value: say which row and why.
void note_not_estimable(const char* label, const double* row, int32_t p) {
  // A NaN coefficient also makes the estimability check flag the row, so it is looked for first to
  // tell the two causes apart. Scaling by the divisor before this point leaves a NaN a NaN.
  const bool undefined = std::any_of(row, row + p, [](double v) { return std::isnan(v); });
  if (undefined) {
    host_log_line("NOTE: The ESTIMATE row '%s' is not estimable: a spline, polynomial or collection effect in it "
                  "was named without the value at which to take it. Its statistics are missing values.",
                  label);
  } else {
    host_log_line("NOTE: The ESTIMATE row '%s' is not estimable: its fixed-effect coefficients are not a linear "
                  "combination of the rows of X'X. Its statistics are missing values.",
                  label);
  }
}

// One instance serves all statements of the step. The build method returns true for a statement it
// has reported and skipped, and false only for lack of memory, which the caller turns into the end
// of the step.
struct Builder {
  RunContext* ctx;
  ModelSpec* m;
  MemoryPool* pool;
  EstimabilityBasis* basis;  // null when p = 0
  int32_t label_room;
  bool subject_ok;
  bool group_ok;
  bool out_of_memory = false;

  // The invalid-statement message takes the statement's name as an argument; the others are issued
  // without one.
  void skip(int32_t number) {
    if (number == kMsgInvalidStatement) {
      host_issue_message(kGroupZorvel, number, "ESTIMATE");
    } else {
      host_issue_message(kGroupZorvel, number);
    }
  }

  // The random part expanded per statement and subject: h values, or null (skip / no memory).
  double* expand(StatementRecord* s, const CoefRowSet* random, int32_t* h_out) {
    const DesignState* rd = random->design;
    const OptionSlot& subj = s->slot(kSlotSubjectValues);
    const OptionSlot& subj_totals = s->slot(kSlotSubjectTotals);
    const OptionSlot& grp = s->slot(kSlotGroupValues);
    const int32_t subject_given = count_of(subj);
    // Row 0's SUBJECT numbers: up to its running total.
    const int32_t subject_count =
        subject_given ? std::min(count_of(subj_totals) ? subj_totals.ints()[0] : subject_given, subject_given) : 0;
    const int32_t group_given = count_of(grp);
    int64_t h = 0;
    for (int32_t j = 0; j < m->random_count; ++j) {
      int32_t first = 0, c = 0;
      // This pass checks the column range of each RANDOM statement, which is why the second pass
      // can ignore the result of the same call.
      if (!statement_columns(rd, m->random_specs[j], &first, &c)) return nullptr;
      // A statement without subjects counts as one subject, so its columns still appear once. The
      // sum is kept in 64 bits because subjects times columns can be large.
      h += static_cast<int64_t>(std::max(m->random_specs[j]->subject_count, 1)) * c;
    }
    auto* out = pool_take<double>(pool, h);
    if (!out) {
      out_of_memory = true;
      return nullptr;
    }
    int64_t at = 0;
    for (int32_t j = 0; j < m->random_count; ++j) {
      const RandomEffectSpec* r = m->random_specs[j];
      int32_t first = 0, c = 0;
      statement_columns(rd, r, &first, &c);
      const int32_t n = std::max(r->subject_count, 1);
      for (int32_t k = 0; k < n; ++k, at += c) {
        // Without SUBJECT numbers the row is the average over the subjects: with 4 subjects,
        // coefficients 1 and 3 become 0.25 and 0.75 for each of them. With numbers, subject k
        // takes number k, and subjects past the end of the list take 0.
        double v = 1.0 / n;
        if (subject_given) v = k < subject_count ? subj.doubles()[k] : 0.0;
        if (group_given) {
          // A GROUP level without a number contributes nothing, as a SUBJECT level does.
          const int32_t g = r->subject_group ? r->subject_group[k] : 0;
          v *= g >= 0 && g < group_given ? grp.doubles()[g] : 0.0;
        }
        for (int32_t i = 0; i < c; ++i) out[at + i] = v * random->values[first + i];
      }
    }
    *h_out = static_cast<int32_t>(h);
    return out;
  }

  // One statement; false only when memory ran out.
  bool build(const Statement& st) {
    StatementRecord* s = st.record;
    MessagePlace place{s};
    DesignState* fixed = ctx->design_state;
    const int32_t p = fixed->total_columns;
    const OptionSlot& sing = s->slot(kSlotSingular);
    const OptionSlot& div = s->slot(kSlotDivisor);
    const double singular = sing.given ? sing.value() : kDefaultSingular;
    const double divisor = div.given ? div.value() : 0.0;

    CoefRowRequest rq{};
    rq.pool = pool;
    rq.row_count = 1;
    rq.design = fixed;
    rq.fixed_part = 1;
    const OptionSlot& fe = s->slot(kSlotFixedEffects);
    rq.effect_count = count_of(fe);
    // An effect that is not found gets -1 here; for the fixed part that is left to the row
    // builder, while the random part tests it below.
    rq.match_index = dsg_match_effects(pool, fe, fixed);
    if (!rq.match_index) return false;
    rq.coef_counts = count_of(s->slot(kSlotFixedTotals)) ? s->slot(kSlotFixedTotals).ints() : nullptr;
    rq.coef_count_entries = count_of(s->slot(kSlotFixedTotals));
    rq.coefs = count_of(s->slot(kSlotFixedValues)) ? s->slot(kSlotFixedValues).doubles() : nullptr;
    rq.coef_value_count = count_of(s->slot(kSlotFixedValues));
    bool oom = false;
    auto* label = pool_take<char>(pool, label_room);
    if (!label) return false;
    // Null with oom unset means the request itself could not be met, which costs only this
    // statement.
    CoefRowSet* fixed_rows = dsg_build_lrows(rq, &oom);
    if (oom) return false;
    if (!fixed_rows) {
      skip(kMsgInvalidStatement);
      return true;
    }
    int32_t flag = 0;
    // With no fixed-effect column the fixed part is empty and so trivially estimable.
    const int32_t non_estimable = p > 0 ? dsg_check_estimable(fixed_rows->values, 1, p, basis, singular, &flag) : 0;

    const bool random_part = s->flag(kEstimateFlagRandom);
    CoefRowSet* random_rows = nullptr;
    if (random_part) {
      DesignState* rd = ctx->random_design_state;
      if (!rd || m->random_count == 0) {
        skip(kMsgNoRandomDesign);
        return true;
      }
      CoefRowRequest rr{};
      rr.pool = pool;
      rr.row_count = 1;
      rr.design = rd;
      const OptionSlot& re = s->slot(kSlotRandomEffects);
      rr.effect_count = count_of(re);
      rr.match_index = dsg_match_effects(pool, re, rd);
      if (!rr.match_index) return false;
      // Each named effect must exist in the random design; one miss drops the whole statement, its
      // fixed part included.
      for (int32_t k = 0; k < rr.effect_count; ++k) {
        if (rr.match_index[k] < 0 || rr.match_index[k] >= rd->effect_count) {
          skip(kMsgRandomEffectInvalid);
          return true;
        }
      }
      rr.coef_counts = count_of(s->slot(kSlotRandomTotals)) ? s->slot(kSlotRandomTotals).ints() : nullptr;
      rr.coef_count_entries = count_of(s->slot(kSlotRandomTotals));
      rr.coefs = count_of(s->slot(kSlotRandomValues)) ? s->slot(kSlotRandomValues).doubles() : nullptr;
      rr.coef_value_count = count_of(s->slot(kSlotRandomValues));
      random_rows = dsg_build_lrows(rr, &oom);
      if (oom) return false;
      if (!random_rows) {
        skip(kMsgInvalidStatement);
        return true;
      }
      if (st.subject && m->random_count >= 2 && !subject_ok) {
        skip(kMsgSubjectNotPermitted);
        return true;
      }
      if (st.group && !group_ok) {
        skip(kMsgGroupNotPermitted);
        return true;
      }
    }
    // A divisor that is absent or zero leaves the rows as they are; otherwise 4 turns coefficients
    // 1 and 3 into 0.25 and 0.75. This must come before the expansion, since the random row is
    // still one design row wide here and the expanded values inherit the factor.
    if (divisor != 0.0) {
      const double f = 1.0 / divisor;
      for (int32_t j = 0; j < p; ++j) fixed_rows->values[j] *= f;
      if (random_rows)
        for (int32_t j = 0; j < random_rows->design->total_columns; ++j) random_rows->values[j] *= f;
    }
    int32_t h = 0;
    if (random_rows) {
      double* expanded = expand(s, random_rows, &h);
      if (!expanded) {
        if (out_of_memory) return false;
        skip(kMsgRandomEffectInvalid);
        return true;
      }
      // From here the random values are h long, laid out by statement, then subject, then column,
      // and no longer have the design's width.
      random_rows->values = expanded;
    }
    const int32_t W = p + h;
    // The full row keeps all p fixed columns, whereas the parameter row holds just those the mask
    // keeps, unless the design has full rank.
    const int32_t f_kept = m->fixed_full_rank ? p : m->fixed_columns;
    const int64_t param_width = static_cast<int64_t>(f_kept) + (random_rows ? m->random_coef_count : 0);
    // One block for both rows: the first W values are the full row, and the rest, at least W long,
    // is the parameter row.
    auto* block = pool_take<double>(pool, W + std::max<int64_t>(param_width, W));
    if (!block) return false;
    double* full = block;
    double* param = block + W;
    std::copy(fixed_rows->values, fixed_rows->values + p, full);
    if (random_rows) std::copy(random_rows->values, random_rows->values + h, full + p);

    // Parameter order: the kept fixed columns under the design set-up's mask, then each RANDOM
    // statement's kept columns per subject at its coefficient offset.
    compress(full, p, m->fixed_full_rank ? nullptr : m->column_mask, param, f_kept);
    if (random_rows) {
      // Runs through the full row in the order in which the expansion wrote it, so both loops must
      // keep the same nesting and the same subject counts.
      int64_t at = p;
      for (int32_t j = 0; j < m->random_count; ++j) {
        const RandomEffectSpec* r = m->random_specs[j];
        int32_t first = 0, c = 0;
        statement_columns(random_rows->design, r, &first, &c);
        const int32_t n = std::max(r->subject_count, 1);
        // The mask is applied only if it describes as many columns as the statement has here;
        // otherwise all columns are kept.
        const char* mask = r->design_full_rank || c != r->design_column_count ? nullptr : r->column_mask;
        // Each statement starts at its own offset, not where the previous one ended. With 3 kept
        // fixed columns, offset 4 and 2 kept columns per subject, subject 0 fills positions 7 and
        // 8 and subject 1 fills 9 and 10.
        int64_t out = f_kept + r->coef_offset;
        for (int32_t k = 0; k < n; ++k, at += c) {
          // Once the position passes the end of the parameter row the room is 0, so nothing more
          // is written although the position keeps moving.
          const auto room = static_cast<int32_t>(std::max<int64_t>(param_width - out, 0));
          out += compress(full + at, c, mask, param + out, room);
        }
      }
    }

    auto* rec = pool_take<EstimateRows>(pool, 1);
    if (!rec) return false;
    rec->row_count = 1;
    rec->row_width = W;
    rec->group_coef_count = random_part ? count_of(s->slot(kSlotGroupValues)) : 0;
    rec->full_rows = full;
    rec->param_row = param;
    rec->param_width = static_cast<int32_t>(param_width);
    int32_t length = 0;
    const char* text = label_text(s, &length);
    // The label block was sized for the longest label plus its terminator; the limit keeps the
    // terminator inside the block.
    length = std::min(length, label_room - 1);
    if (text && length > 0) std::memcpy(label, text, static_cast<size_t>(length));
    label[length] = '\0';
    rec->label = label;
    rec->label_length = length;
    rec->has_random_part = random_rows ? 1 : 0;
    rec->print_coefficients = s->flag(kEstimateFlagPrint) ? 1 : 0;
    rec->exponentiate = s->flag(kEstimateFlagExponentiate) ? 1 : 0;
    rec->non_estimable = static_cast<uint8_t>(non_estimable);
    if (non_estimable) note_not_estimable(label, fixed_rows->values, p);
    rec->fixed_rows = fixed_rows;
    rec->random_rows = random_rows;
    // Only finished records are appended, so after skipped statements the count is below the
    // number of ESTIMATE statements, for which the array was sized.
    ctx->estimate_rows[ctx->estimate_row_count++] = rec;
    return true;
  }
};

}  // namespace

// Gives one design effect index per listed effect, -1 where none matches. Null is taken by the
// callers as lack of memory.
int32_t* dsg_match_effects(MemoryPool* pool, const OptionSlot& list, const DesignState* design) {
  const int32_t n = count_of(list);
  auto* out = pool_take<int32_t>(pool, n);
  if (!out) return nullptr;
  auto* const* effects = static_cast<EffectNode* const*>(list.elements);
  for (int32_t k = 0; k < n; ++k) {
    int32_t run = 0;
    dsg_find_effect(effects[k], design, nullptr, &out[k], &run);
  }
  return out;
}

// Finds the first design effect that matches and returns 1 if there is one. The run length tells a
// single match (1) from one whose next neighbour matches too (2); it goes no higher, as the search
// stops at the second. A later match that is not adjacent is not looked for.
int32_t dsg_find_effect(const EffectNode* effect, const DesignState* design, const int32_t* selectable, int32_t* found,
                        int32_t* run_length) {
  *found = -1;
  *run_length = 0;
  if (!effect || !design) return 0;
  (void)selectable;  // no design effect of this build is a continuation copy
  for (int32_t i = 0; i < design->effect_count; ++i) {
    const DesignEffect& d = design->effects[i];
    bool match;
    // Design effects with a node are compared by their variable lists; those without one can be
    // recognised only by an exact name of equal length.
    if (d.node) {
      match = same_lists(*d.node, *effect);
    } else {
      match = d.name && effect->name && std::strlen(d.name) == static_cast<size_t>(effect->name_length) &&
              std::memcmp(d.name, effect->name, static_cast<size_t>(effect->name_length)) == 0;
    }
    if (!match) {
      if (*run_length > 0) break;
      continue;
    }
    ++*run_length;
    if (*found == -1) {
      *found = i;
    } else {
      return 1;
    }
  }
  return *found != -1;
}

// Sweeps pivot k of the packed matrix and records what the check needs in column k of the basis. A
// kept pivot gets a 1 on the diagonal; a singular one gets the swept values that express it
// through the earlier columns. Returns 1 when the pivot is kept, as the mask shows after the
// sweep.
int32_t dsg_sweep_pivot(double* A, int32_t k, int32_t n, char* mask, double* work, double tolerance,
                        EstimabilityBasis* basis) {
  host_sweep_pivot(A, k, n, mask, work, tolerance);
  if (mask[k] == '1') {
    if (basis) basis->basis[static_cast<int64_t>(k) * basis->columns + k] = 1.0;
    return 1;
  }
  if (basis) {
    for (int32_t i = 0; i < k; ++i) {
      const double x = A[pk_offset(k, i)];
      // Values within the tolerance are treated as rounding noise and left out of the basis.
      if (std::fabs(x) > tolerance) basis->basis[static_cast<int64_t>(i) * basis->columns + k] = x;
    }
  }
  // Later pivots must not see the singular column.
  for (int32_t j = 0; j <= k; ++j) A[pk_offset(k, j)] = 0.0;
  for (int32_t i = k + 1; i < n; ++i) A[pk_offset(i, k)] = 0.0;
  return 0;
}

// Works on a copy, so the cross products stay intact. The basis is written only where a pivot has
// something to record, while the check reads whole columns down to the diagonal, so it must be
// zero on entry.
void dsg_estimability_basis(const double* xtx, int32_t p, double relative_tolerance, double* copy, char* mask,
                            double* work, EstimabilityBasis* basis) {
  const int64_t size = static_cast<int64_t>(p) * (p + 1) / 2;
  std::copy(xtx, xtx + size, copy);
  std::memset(mask, '0', static_cast<size_t>(p));
  for (int32_t k = 0; k < p; ++k) {
    // The tolerance comes from the original diagonal, not the swept one, so each pivot is judged
    // against its column's initial size.
    const double tol = xtx[pk_offset(k, k)] * relative_tolerance;
    basis->pivot_kept[k] = dsg_sweep_pivot(copy, k, p, mask, work, tol, basis);
  }
}

// Flags each row that the basis cannot reproduce and returns how many there are; the flags array
// needs one entry per row.
int32_t dsg_check_estimable(const double* rows, int32_t row_count, int32_t p, const EstimabilityBasis* basis,
                            double tolerance, int32_t* flags) {
  int32_t flagged = 0;
  for (int32_t r = 0; r < row_count; ++r) {
    const double* L = rows + static_cast<int64_t>(r) * p;
    // Without a basis nothing can be verified, so the row is flagged at once.
    int32_t bad = basis ? 0 : 1;
    for (int32_t j = 0; j < p && !bad; ++j) bad = std::isnan(L[j]) ? 1 : 0;
    if (!bad) {
      double a = vec_max_abs(L, p);
      // Keeps the bound above zero for an all-zero row, which then passes.
      if (a == 0.0) a = 1.0;
      for (int32_t j = 0; j < p && !bad; ++j) {
        // Rebuilds coefficient j from coefficients 0 to j and column j of the basis. If column 1
        // repeats column 0, the basis has 1 in row 0 of both columns: the row (1, 1) gives 1 and 1
        // and passes, while (1, 0) gives 1 for column 1 and is flagged.
        const double b = vec_dot_strided(basis->basis + j, p, L, j + 1);
        if (std::fabs(L[j] - b) > a * tolerance) bad = 1;
      }
    }
    flags[r] = bad;
    flagged += bad;
  }
  return flagged;
}

// Returns 0 even when statements were reported and skipped, or when there is nothing to build;
// only lack of memory gives the context's highest code.
int32_t stmt_build_estimates(RunContext* ctx) {
  ctx->estimate_row_count = 0;
  ctx->estimate_rows = nullptr;
  ParseContext* pc = efp_context();
  int32_t count = 0, longest = 0;
  bool any_subject = false, any_group = false;
  for (StatementRecord* s = pc ? pc->first : nullptr; s; s = s->next) {
    if (!s->block || !s->is("ESTIMATE")) continue;
    ++count;
    int32_t length = 0;
    label_text(s, &length);
    longest = std::max(longest, length);
    any_subject = any_subject || count_of(s->slot(kSlotSubjectValues)) > 0;
    any_group = any_group || count_of(s->slot(kSlotGroupValues)) > 0;
  }
  ModelSpec* m = ctx->model_spec;
  DesignState* fixed = ctx->design_state;
  if (count == 0 || !m || !fixed) return 0;
  MemoryPool* pool = ctx->group_pool;

  // The group's levels and columns of the designs the rows are built over.
  auto* lev = ctx->levelization;
  // The random design's levels are set only after the fixed ones succeeded, so rc holds the first
  // failure.
  int32_t rc = dsg_class_levels(lev, u"AnaModel1", fixed, ctx->input_data, pool);
  if (rc == kLevelsDone && ctx->random_design_state && m->random_count > 0)
    rc = dsg_class_levels(lev, u"RandEfAll", ctx->random_design_state, ctx->input_data, pool);
  if (rc == kLevelsNoMemory) return no_memory(ctx);
  // The rows are laid out under the design set-up's masks, which count its columns.
  if (rc == kLevelsDone && fixed->total_columns != m->design_columns) rc = kLevelsMismatch;
  // Levels that do not fit the statements' design cannot give rows; the model itself is still
  // sound, so the statements are reported and the group goes on without them.
  if (rc != kLevelsDone) {
    for (int32_t k = 0; k < count; ++k) host_issue_message(kGroupZorvel, kMsgInvalidStatement, "ESTIMATE");
    return 0;
  }

  ctx->estimate_rows = pool_take<EstimateRows*>(pool, count);
  if (!ctx->estimate_rows) return no_memory(ctx);

  const int32_t p = fixed->total_columns;
  EstimabilityBasis* basis = nullptr;
  // The basis is built only when the saved cross products exist and have the design's width, since
  // the sweep reads them as a packed p by p triangle.
  if (p > 0 && p == m->design_columns && m->saved_cross_products) {
    basis = pool_take<EstimabilityBasis>(pool, 1);
    double* work =
        basis ? pool_take<double>(pool, static_cast<int64_t>(p) * (p + 2) + static_cast<int64_t>(p) * p) : nullptr;
    int32_t* kept = work ? pool_take<int32_t>(pool, p) : nullptr;
    char* mask = kept ? pool_take<char>(pool, p) : nullptr;
    if (!mask) return no_memory(ctx);
    ctx->estimability_work = work;
    basis->design = fixed;
    basis->columns = p;
    // The work block holds 2p values for the sweep, then the packed copy, and the p by p basis
    // from p(p + 2) on. For p = 3 that is 0 to 5, 6 to 11 and 15 to 23 of 24 values, so the parts
    // do not overlap.
    basis->basis = work + static_cast<int64_t>(p) * (p + 2);
    basis->pivot_kept = kept;
    // A mask of its own: the design set-up's mask keeps saying which columns the sampler has, and
    // the same relative tolerance keeps the two verdicts on a column alike.
    dsg_estimability_basis(m->saved_cross_products, p, kDesignSweepTolerance, work + 2 * p, mask, work, basis);
  }

  // Both permissions start as true and are worked out only if some statement gives SUBJECT or
  // GROUP values; they depend on the model alone, so once is enough for all statements.
  Builder b{ctx, m, pool, basis, longest + 1, true, true};
  if (any_subject && m->random_count >= 2) b.subject_ok = subject_admissible(m);
  if (any_group) b.group_ok = group_admissible(m);
  for (StatementRecord* s = pc->first; s; s = s->next) {
    if (!s->block || !s->is("ESTIMATE")) continue;
    Statement st{s, count_of(s->slot(kSlotSubjectValues)) > 0, count_of(s->slot(kSlotGroupValues)) > 0};
    if (!b.build(st)) return no_memory(ctx);
  }
  return 0;
}

}  // namespace zyl
