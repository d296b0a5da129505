// RESTRICT statements: at parse time each statement becomes a RestrictRecord
// whose terms are tied to the matching effect of the design "AnaModel1"; per BY
// group the records are checked against the group's design columns, and the
// inequality rows are split into single-coefficient bounds and ordering
// constraints and checked against each other.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "choice/restrictions.h"
#include "records/kestran_model_spec.h"
#include "choice/reader_support.h"
#include "choice/stages.h"
#include "choice/statement_slots.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/parse_support.h"

namespace zyl {

namespace {

using namespace kestran;

constexpr int32_t kSlotGrowth = 5;
// Used when a statement gives no relation. Being non-zero, it puts the record among the
// inequalities, yet neither upper() nor lower() accepts it.
constexpr int32_t kRelationNone = 5;

// Variable positions of one kind, sorted, so that effects compare in any
// variable order.
std::vector<int32_t> sorted(const int32_t* list, int32_t n) {
  // A count of zero or less gives an empty vector.
  std::vector<int32_t> v(list, list + (n > 0 ? n : 0));
  std::sort(v.begin(), v.end());
  return v;
}

// Kinds are compared separately, so A*B equals B*A while A nested in B does not equal A*B. The sum
// of the counts comes first to spare the sorting when the sizes already differ.
bool same_variables(const EffectNode* a, const EffectNode* b) {
  if (a->crossed_count + a->nested_count + a->continuous_count !=
      b->crossed_count + b->nested_count + b->continuous_count)
    return false;
  return sorted(a->continuous, a->continuous_count) == sorted(b->continuous, b->continuous_count) &&
         sorted(a->crossed, a->crossed_count) == sorted(b->crossed, b->crossed_count) &&
         sorted(a->nested, a->nested_count) == sorted(b->nested, b->nested_count);
}

// Only unlinks the table; its memory stays with the run pool. The per-group functions then find no
// table and return 0, as if no RESTRICT statement had been given.
void drop_restrictions(ChoiceRunContext* run) {
  run->restrict_present = 0;
  run->restrict_table = nullptr;
}

RestrictTable* table_of(ChoiceRunContext* run) {
  auto* t = run->restrict_table;
  if (t) return t;
  t = static_cast<RestrictTable*>(chr_take(run, nullptr, sizeof(RestrictTable)));
  run->restrict_table = t;
  return t;
}

// Puts the record into the first empty slot, growing the slots by five when
// full.
bool place(ChoiceRunContext* run, RestrictTable* t, RestrictRecord* record) {
  for (int32_t i = 0; i < t->slot_count; ++i) {
    if (!t->slots[i]) {
      t->slots[i] = record;
      t->record_count += 1;
      return true;
    }
  }
  MemoryPool* pool = run->run_pool;
  int32_t grown = t->slot_count + kSlotGrowth;
  auto* slots = static_cast<RestrictRecord**>(
      pool->allocate(pool, sizeof(RestrictRecord*) * static_cast<size_t>(grown), kPoolZeroFill));
  auto* classes =
      static_cast<int32_t*>(pool->allocate(pool, sizeof(int32_t) * static_cast<size_t>(grown), kPoolZeroFill));
  // The table is still untouched here, so a refused request leaves the old slots and their records
  // in use.
  if (!slots || !classes) {
    raise_code(run, STEP_NO_MEMORY);
    return false;
  }
  // The old classes are freed without being copied because ch_par_map_restrictions sets them anew
  // for each BY group. The record pointers exist nowhere else in the table and must be copied
  // before the free.
  if (t->slot_count > 0) {
    std::memcpy(slots, t->slots, sizeof(RestrictRecord*) * static_cast<size_t>(t->slot_count));
    pool->free(pool, t->slots);
    pool->free(pool, t->classes);
  }
  // The old arrays were full, so the first new slot is the old slot_count: growing from 5 to 10
  // puts the record at index 5.
  slots[t->slot_count] = record;
  t->slots = slots;
  t->classes = classes;
  t->slot_count = grown;
  t->record_count += 1;
  return true;
}

}  // namespace

// Works on all statements or none: a model type of 2 or 3, an effect that matches nothing in
// MODEL, or a statement without a usable coefficient drops the restrictions of the earlier
// statements too.
void ch_stmt_build_restrictions(ChoiceRunContext* run, ChoiceParsePass*) {
  if (run->max_return_code > STEP_WARNING || run->restrict_present <= 0) return;
  auto* spec = run->model_spec;
  if (spec && (spec->model_type == 2 || spec->model_type == 3)) {
    host_issue_message(kGroupKestran, 212);
    drop_restrictions(run);
    return;
  }
  StatementRecord* model = chr_statement("MODEL");
  for (int32_t k = 0; StatementRecord* s = chr_statement("RESTRICT", k); ++k) {
    MessagePlace at{s};
    int32_t relation = chr_given(s, kRestrictRelation) ? chr_int(s->slot(kRestrictRelation).value()) : kRelationNone;
    double rhs = chr_value(s, kRestrictRhs, 0);
    int32_t label_length = 0;
    char* label =
        chr_count(s, kRestrictLabel) > 0 ? host_list_text(&s->slot(kRestrictLabel), 0, &label_length) : nullptr;
    if (!label) label_length = 0;

    int32_t effects = chr_count(s, kRestrictEffects);
    int32_t totals = chr_count(s, kRestrictTotals);
    int32_t values = chr_count(s, kRestrictValues);
    const int32_t* ends = totals ? s->slot(kRestrictTotals).ints() : nullptr;
    const double* numbers = values ? s->slot(kRestrictValues).doubles() : nullptr;
    // Terms are chained in statement order through a pointer to the last link. The blocks come
    // zero-filled, so the final term's next is already NULL.
    RestrictTerm* first = nullptr;
    RestrictTerm** tail = &first;
    for (int32_t e = 0; e < effects; ++e) {
      LevModelRecord* design = chr_find_model(run, u"AnaModel1");
      if (!design || !model) {
        raise_code(run, STEP_SPEC_ERROR);
        return;
      }
      const EffectNode* wanted = chr_effect(s, kRestrictEffects, e);
      int32_t model_effects = chr_count(model, kModelEffects);
      int32_t match = -1;
      for (int32_t i = 0; i < model_effects && match < 0; ++i)
        if (same_variables(wanted, chr_effect(model, kModelEffects, i))) match = i;
      if (match < 0) {
        host_issue_message(kGroupKestran, 214);
        drop_restrictions(run);
        return;
      }
      // Unless the no-intercept option is set, the intercept takes effect 0 of the design, so the
      // MODEL statement's effect 0 is the design's effect 1.
      int32_t intercept = (design->options[0] & kLevOptNoIntercept) ? 0 : 1;
      // Totals are running ends into the shared value list. With totals 3 and 5 over five values,
      // the first effect takes values 0 to 2 and the second 3 and 4. The clamps keep each range
      // inside the list and never reversed.
      int32_t begin = e == 0 || !ends ? 0 : ends[e - 1];
      int32_t end = ends && e < totals ? ends[e] : values;
      begin = std::clamp(begin, 0, values);
      end = std::clamp(end, begin, values);
      for (int32_t j = begin; j < end; ++j) {
        // Zero and missing coefficients get no term, but the level still counts them: values 0, 0,
        // 1 give one term at level 2.
        if (numbers[j] == 0 || is_missing(numbers[j])) continue;
        auto* term = static_cast<RestrictTerm*>(chr_take(run, nullptr, sizeof(RestrictTerm)));
        if (!term) return;
        term->spec = spec;
        term->model = design;
        term->effect_index = match + intercept;
        term->group = e;
        term->level = j - begin;
        term->coefficient = numbers[j];
        term->map_selector = 1;
        term->continuous = wanted->continuous_count > 0;
        *tail = term;
        tail = &term->next;
      }
    }
    if (!first) {
      host_issue_message(kGroupKestran, 222);
      drop_restrictions(run);
      return;
    }
    // The table is made only once a statement has terms, so a run without a usable statement keeps
    // a NULL table.
    RestrictTable* t = table_of(run);
    if (!t) return;
    auto* record = static_cast<RestrictRecord*>(chr_take(run, nullptr, sizeof(RestrictRecord)));
    if (!record) return;
    // The extra zero byte ends the text, and a statement without a label gets an empty string
    // instead of NULL.
    record->label = static_cast<char*>(chr_take(run, nullptr, static_cast<size_t>(label_length) + 1));
    if (!record->label) return;
    if (label_length > 0) std::memcpy(record->label, label, static_cast<size_t>(label_length));
    record->label_length = label_length;
    record->statement = k;
    record->relation = relation;
    record->rhs = rhs;
    record->terms = first;
    if (!place(run, t, record)) return;
  }
}

int32_t ch_par_map_restrictions(ChoiceRunContext* ctx) {
  auto* t = ctx->restrict_table;
  if (!t) return 0;
  auto* spec = ctx->model_spec;
  t->equality_count = t->inequality_count = 0;
  // Walks the slots and not record_count, since slots beyond the records are empty after growth.
  // Each class is rewritten for this group: 0 unused, 1 equality, 2 inequality.
  for (int32_t i = 0; i < t->slot_count; ++i) {
    t->classes[i] = 0;
    RestrictRecord* r = t->slots[i];
    if (!r) continue;
    // Every term is checked, not only the first: a later term's level outside the group's design
    // would have its coefficient written past the parameters.
    bool any = false;
    for (RestrictTerm* term = r->terms; term; term = term->next) {
      if (term->coefficient == 0 || is_missing(term->coefficient)) continue;
      any = true;
      // Taken again for each group. A '0' in the mask makes the column count as missing even when
      // the level lies within the effect's columns.
      term->column_map = spec && term->map_selector == 1 ? spec->column_masks[0] : nullptr;
      const LevModelRecord* m = term->model;
      const LevEffectDescriptor* e =
          m && m->effects && term->effect_index < m->effect_count ? &m->effects[term->effect_index] : nullptr;
      bool missing = !e || term->level >= e->column_count ||
                     (term->column_map && term->column_map[e->first_column + term->level] == '0');
      if (missing) {
        // Only this group fails; the table stays for the groups after it.
        const char* name = e && e->name ? e->name : "";
        host_issue_message(kGroupKestran, 210, static_cast<int32_t>(std::strlen(name)), name);
        return -1;
      }
    }
    if (!any) continue;
    t->classes[i] = r->relation == 0 ? 1 : 2;
    if (r->relation == 0)
      t->equality_count += 1;
    else
      t->inequality_count += 1;
  }
  if (t->equality_count == 0 && t->inequality_count == 0) return 0;
  // No bounds record is made here, and t->bounds may still be an earlier group's;
  // ch_par_check_restricted_start therefore tests inequality_count before it uses the bounds.
  if (t->inequality_count == 0) return 0;
  // A row spans the fixed parameters followed by room for the q random-effect ones when there are
  // RANDOM statements.
  int32_t p = spec ? spec->parameter_counts[1] : 0;
  if (ctx->random_statements > 0 && ctx->random_effects) p += ctx->random_effects->q;
  int32_t m = t->inequality_count;
  MemoryPool* pool = ctx->group_pool ? ctx->group_pool : ctx->run_pool;
  // Each request is made only if the one before succeeded, so testing the last pointer covers all
  // three.
  auto* b = static_cast<RestrictBounds*>(pool->allocate(pool, sizeof(RestrictBounds), kPoolZeroFill));
  double* block = b ? static_cast<double*>(pool->allocate(
                          pool, sizeof(double) * static_cast<size_t>(m + static_cast<int64_t>(m) * p), kPoolZeroFill))
                    : nullptr;
  auto* records = block ? static_cast<RestrictRecord**>(
                              pool->allocate(pool, sizeof(RestrictRecord*) * static_cast<size_t>(m), kPoolZeroFill))
                        : nullptr;
  if (!records) {
    ctx->restrict_table = nullptr;
    raise_code(ctx, STEP_NO_MEMORY);
    return -1;
  }
  b->p = p;
  b->m = m;
  // One block holds m right sides and then m rows of p coefficients. With m = 2 and p = 3 it has 8
  // doubles, and the second row starts at index 5.
  b->block = block;
  b->rows = block + m;
  b->records = records;
  t->bounds = b;
  return 0;
}

namespace {

bool fail(int32_t number) {
  host_issue_message(kGroupKestran, number);
  return false;
}

int32_t failed(int32_t number) {
  host_issue_message(kGroupKestran, number);
  return -1;
}

struct Check {
  ChoiceRunContext* ctx;
  RestrictTable* t;
  RestrictBounds* b;
  MemoryPool* pool;
  // Set by the first ordering row; a single-coefficient row that follows it is refused with 211,
  // so the order of the statements matters.
  bool ordering_seen = false;
  // Lets the caller tell a refused request, which fails the group, from a failed check, which only
  // gives up the restrictions.
  bool no_memory = false;

  bool refused() {
    no_memory = true;
    return false;
  }

  // Turns one inequality row into a bound or an ordering by its number of non-zero coefficients.
  // The sign change is made in the shared block, so running it twice on the same rows would turn
  // relations 1 and 2 back again.
  bool one(RestrictRecord* r, int32_t row) {
    int32_t p = b->p;
    double* coefficients = b->rows + static_cast<int64_t>(row) * p;
    double& rhs = b->block[row];
    r->parameter_indices = static_cast<int32_t*>(
        pool->allocate(pool, sizeof(int32_t) * static_cast<size_t>(p > 0 ? p : 1), kPoolZeroFill));
    if (!r->parameter_indices) return refused();
    b->records[row] = r;
    // The rows were written in the direction of "greater"; the statement's own
    // direction comes back.
    double sign = r->relation == 1 || r->relation == 2 ? -1.0 : 1.0;
    for (int32_t j = 0; j < p; ++j) coefficients[j] *= sign;
    rhs *= sign;
    r->nonzero_count = 0;
    for (int32_t j = 0; j < p; ++j)
      if (coefficients[j] != 0) r->parameter_indices[r->nonzero_count++] = j;
    r->bound_rhs = rhs;
    r->bound_relation = r->relation;
    if (r->nonzero_count == 1) {
      if (ordering_seen) return fail(211);
      t->bound_count += 1;
      double c = coefficients[r->parameter_indices[0]];
      // Coefficients are not scaled: 2x with right side 4 is refused with 221 and not read as x
      // with right side 2.
      if (c != 1 && c != -1) return fail(221);
      // Multiplying by -1 reverses the relation: -x with relation 1 and right side 3 becomes x
      // with relation 3 and right side -3. The statement's own relation and rhs stay as given.
      if (c == -1) {
        r->bound_rhs = -r->bound_rhs;
        static const int32_t swapped[] = {0, 3, 4, 1, 2, 5};
        if (r->relation >= 0 && r->relation <= 5) r->bound_relation = swapped[r->relation];
      }
      return true;
    }
    if (r->nonzero_count > 1) {
      const RestrictTerm* first = r->terms;
      // An ordering ranks levels of one classification effect, so each term must share the first
      // term's model and effect and none may be continuous.
      for (const RestrictTerm* term = first; term; term = term->next) {
        if (term->model != first->model || term->effect_index != first->effect_index) return fail(220);
        if (term->continuous) return fail(215);
      }
      int32_t n = r->nonzero_count;
      r->ordering =
          static_cast<int32_t*>(pool->allocate(pool, sizeof(int32_t) * static_cast<size_t>(n), kPoolZeroFill));
      if (!r->ordering) return refused();
      std::vector<uint8_t> used(static_cast<size_t>(n), 0);
      // The n coefficients must be the ranks 1 to n, each once. Coefficients 2, 1, 3 on parameters
      // 4, 5, 6 give the ordering 5, 4, 6. The range test must come before the cast, which indexes
      // used.
      for (int32_t k = 0; k < n; ++k) {
        double c = coefficients[r->parameter_indices[k]];
        if (c < 0 || c != std::floor(c) || c < 1 || c > n) return fail(219);
        auto position = static_cast<size_t>(c) - 1;
        if (used[position]) return fail(224);
        used[position] = 1;
        r->ordering[position] = r->parameter_indices[k];
      }
      ordering_seen = true;
      t->ordering_count += 1;
    }
    // A row whose coefficients are all zero also passes, and counts neither as a bound nor as an
    // ordering.
    return true;
  }
};

bool upper(int32_t relation) { return relation == 1 || relation == 2; }
bool lower(int32_t relation) { return relation == 3 || relation == 4; }

}  // namespace

int32_t ch_par_check_restricted_start(ChoiceRunContext* ctx) {
  auto* t = ctx->restrict_table;
  if (!t || t->inequality_count == 0 || !t->bounds) return 0;
  // Check::one adds to these counts, so they start from zero for each group.
  t->bound_count = t->ordering_count = 0;
  Check c{ctx, t, t->bounds, ctx->group_pool ? ctx->group_pool : ctx->run_pool};
  std::vector<RestrictRecord*> checked;
  int32_t row = 0;
  for (int32_t i = 0; i < t->slot_count && row < t->bounds->m; ++i) {
    RestrictRecord* r = t->slots[i];
    // A record with a missing right side takes no row, and the next record uses that row number;
    // the rows must have been filled by the same numbering.
    if (!r || t->classes[i] != 2 || is_missing(r->rhs)) continue;
    // Records outlive the BY group, and one() sets ordering only for rows with several
    // coefficients, so an earlier group's values must be cleared first.
    r->pair_first = r->pair_second = 0;
    r->ordering = nullptr;
    if (!c.one(r, row++)) return c.no_memory ? STEP_NO_MEMORY : -1;
    checked.push_back(r);
  }
  // Pairs of bounds on one parameter.
  for (size_t i = 0; i < checked.size(); ++i) {
    RestrictRecord* a = checked[i];
    if (a->nonzero_count != 1) continue;
    for (size_t j = i + 1; j < checked.size(); ++j) {
      RestrictRecord* b = checked[j];
      if (b->nonzero_count != 1 || b->parameter_indices[0] != a->parameter_indices[0]) continue;
      bool au = upper(a->bound_relation), al = lower(a->bound_relation), bu = upper(b->bound_relation),
           bl = lower(b->bound_relation);
      // Two bounds on the same side are refused even when their values are equal.
      if ((au && bu) || (al && bl)) return failed(218);
      if ((au && bl) || (al && bu)) {
        a->pair_first = 1;
        b->pair_second = 1;
        // Both limits go to the earlier record of the pair; the later one is only flagged. Bounds
        // of 5 above and 2 below pass, equal limits pass too, and 1 above with 2 below fails with
        // 217.
        a->upper = au ? a->bound_rhs : b->bound_rhs;
        a->lower = au ? b->bound_rhs : a->bound_rhs;
        if (a->upper < a->lower) return failed(217);
      }
    }
  }
  // Orderings against bounds and against each other.
  for (size_t i = 0; i < checked.size(); ++i) {
    RestrictRecord* o = checked[i];
    if (!o->ordering) continue;
    int32_t n = o->nonzero_count;
    for (RestrictRecord* b : checked) {
      if (b->nonzero_count != 1) continue;
      // Starts at 1, so the parameter ranked first in an ordering may also carry a bound; on any
      // later one a bound gives 216.
      for (int32_t k = 1; k < n; ++k)
        if (o->ordering[k] == b->parameter_indices[0]) return failed(216);
    }
    for (size_t j = i + 1; j < checked.size(); ++j) {
      RestrictRecord* q = checked[j];
      if (!q->ordering || q->terms->model != o->terms->model || q->terms->effect_index != o->terms->effect_index)
        continue;
      // Both loops skip the first rank. Orderings 4, 5 and 5, 6 pass, because 5 comes first in the
      // second one, while 4, 5 and 7, 5 fail with 223.
      for (int32_t k = 1; k < n; ++k)
        for (int32_t l = 1; l < q->nonzero_count; ++l)
          if (o->ordering[k] == q->ordering[l]) return failed(223);
    }
  }
  return 0;
}

}  // namespace zyl
