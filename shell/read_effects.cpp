// The EFFECT statements: their variables join the continuous and CLASS lists that the levelization
// registers, the effect table is built from them, and each effect but a none effect becomes a
// levelization object whose columns the models' effects take where they name it.
#include <cstdio>
#include <cstring>

#include "design/effect_statement.h"
#include "design/effect_table.h"
#include "host/abi/variables.h"
#include "host/host_api.h"
#include "shell/read_model_lev.h"
#include "shell/run_driver.h"
#include "shell/statement_parse.h"

namespace zyl {

namespace {

// A linear scan; with n of zero the list is never read, so a null or still unfilled list simply
// gives false.
bool listed(const int32_t* list, int32_t n, int32_t v) {
  for (int32_t i = 0; i < n; ++i)
    if (list[i] == v) return true;
  return false;
}

// Asks the host for the variable's descriptor. A failed lookup or a null descriptor counts as not
// numeric, so the caller leaves such a variable out instead of stopping.
bool numeric(RunContext* run, int32_t number) {
  void* info = nullptr;
  return host_var_info(run->input_data, number, &info) == 0 && info &&
         static_cast<HostVariableDescriptor*>(info)->type == kVarNumeric;
}

// A text of the main pool (the levelization copies what it keeps).
char* pool_text(RunContext* run, const char* text, size_t n) {
  // One byte more than the text is taken and the block is zero-filled, so the copy ends in a
  // terminator without one being written. An empty text gives an empty string, and NULL is left to
  // mean that the pool had no room.
  auto* out = static_cast<char*>(run->main_pool->allocate(run->main_pool, n + 1, kPoolZeroFill));
  if (out && n > 0) std::memcpy(out, text, n);
  return out;
}

// The texts of a statement's columns: a one-column record's name, a polynomial's term names, else
// the record's name and the column's number.
bool column_labels(RunContext* run, const ConstructedTable* t, const EffectMapEntry& e, int32_t columns,
                   const char** labels) {
  // Runs on across the records, since all records of a statement share one label array; j restarts
  // in each record and numbers only that record's columns.
  int32_t at = 0;
  for (int32_t i = 0; i < e.count; ++i) {
    const ConstructedEffect& r = t->constructed[e.first + i];
    for (int32_t j = 0; j < r.columns && at < columns; ++j, ++at) {
      if (r.term_names) {
        labels[at] = pool_text(run, r.term_names[j], static_cast<size_t>(r.term_name_lengths[j]));
      } else if (r.columns == 1) {
        labels[at] = pool_text(run, r.name, static_cast<size_t>(r.name_len));
      } else {
        char buffer[96];
        // Column numbers in the text start at 1: a record named "s" with three columns gives "s
        // 1", "s 2" and "s 3". The name is cut to 64 bytes, so name, space, a number of at most 11
        // characters and the terminator come to 77 bytes and fit the buffer.
        int n = std::snprintf(buffer, sizeof buffer, "%.*s %d", r.name_len < 64 ? r.name_len : 64, r.name, j + 1);
        labels[at] = pool_text(run, buffer, static_cast<size_t>(n > 0 ? n : 0));
      }
      if (!labels[at]) return false;
    }
  }
  // The caller sized the array from the same records' column counts; fewer labels than that would
  // leave null entries in it, so it counts as a failure.
  return at == columns;
}

// A request named after the statement's first record.
LevConstructedRequest request_for(const ConstructedEffect& first) {
  // Everything not set here stays zero or null, so a caller fills in just the fields its effect
  // type uses. The name is the record's own pointer, not a copy.
  LevConstructedRequest q;
  std::memset(static_cast<void*>(&q), 0, sizeof q);
  q.name = first.group_name;
  q.name_length = first.group_name_len;
  q.type = first.type;
  return q;
}

// The levelization object of one spline or polynomial statement; NULL after the failure path.
LevConstructedRecord* define(RunContext* run, const ConstructedTable* t, const EffectMapEntry& e) {
  LevInstance* lev = rdr_lev(run);
  const ConstructedEffect& first = t->constructed[e.first];
  LevConstructedRequest q = request_for(first);
  // Holds positions in the table's continuous list, not variable numbers; they are translated when
  // the handles are fetched, and the polynomial's factors are matched against them.
  int32_t positions[kLevEffectHandles];
  int32_t u = 0;
  if (first.type == kConstructedPolynomial) {
    // The degree-1 terms are the variables in their order; no filter removes them.
    u = first.polynomial->var_count;
    // The copy stops at the array's size while u keeps the full count, so a polynomial with too
    // many variables is reported below with its real number.
    for (int32_t i = 0; i < u && i < kLevEffectHandles; ++i) positions[i] = first.polynomial->terms[i];
  } else {
    // Collects the variables of all the records, each once and in the order first met: records
    // that list positions 2, 5 and 2 give {2, 5} and u = 2.
    for (int32_t i = 0; i < e.count; ++i) {
      const ConstructedEffect& r = t->constructed[e.first + i];
      for (int32_t j = 0; j < r.cont_count; ++j)
        if (!listed(positions, u, r.cont_list[j]) && u < kLevEffectHandles) positions[u++] = r.cont_list[j];
    }
  }
  // Has to come before the handles are filled, because the request holds a fixed number of them. A
  // statement without variables ends here too.
  if (u < 1 || u > kLevEffectHandles) {
    host_issue_message(kGroupZorvel, kMsgEffectTooManyVariables, q.name_length, q.name, u, kLevEffectHandles);
    raise_code(run, STEP_SPEC_ERROR);
    return nullptr;
  }
  q.var_count = u;
  for (int32_t i = 0; i < u; ++i) {
    q.handles[i] = lev->ops->variable_by_number(lev, nullptr, 0, t->cont_vars[positions[i]].number);
    if (!q.handles[i]) {
      rdr_lev_failed(run, STEP_SETUP_FAILED);
      return nullptr;
    }
  }
  int32_t columns = 0;
  // The request describes the whole statement, so its column count is the sum over the records:
  // records of 4 and 3 columns give 7, and seven labels must follow.
  for (int32_t i = 0; i < e.count; ++i) columns += t->constructed[e.first + i].columns;
  q.column_count = columns;
  auto* labels = static_cast<const char**>(
      run->main_pool->allocate(run->main_pool, sizeof(char*) * static_cast<size_t>(columns), kPoolZeroFill));
  int32_t* degrees = nullptr;
  int32_t* factors = nullptr;
  if (!labels || !column_labels(run, t, e, columns, labels)) {
    raise_code(run, STEP_NO_MEMORY);
    return nullptr;
  }
  q.labels = labels;
  if (first.type == kConstructedSpline) {
    // Only the first record's specification is read; the records of one statement are taken to
    // share it.
    const SplineSpec* s = first.spline;
    q.degree = s->degree;
    q.basis = s->basis;
    q.natural = s->natural;
    q.polynomial_kind = s->polynomial_kind;
    q.knot_method = s->knot_method;
    q.knot_count = s->knot_count;
    q.first_scale = s->first_scale;
    q.last_scale = s->last_scale;
    q.boundary_switch = s->boundary_switch;
    q.percentile_kind = s->percentile_kind;
    q.lower = s->lower;
    q.upper = s->upper;
    // Knot method 5 sends the percentiles, any other method the knots. When the chosen list is
    // null its count is zero, whatever the knot count says, so the two fields stay consistent.
    q.list = s->knot_method == 5 ? s->percentiles : s->knots;
    q.list_count = q.list ? s->knot_count : 0;
  } else {
    const PolynomialSpec* p = first.polynomial;
    q.term_count = p->term_count;
    q.scaling_kind = p->scaling_kind;
    int64_t slots = 0;
    // A term of degree d has d factors, so the flattened factor list needs the sum of terms times
    // degree. With 2 terms of degree 1 and 3 of degree 2 that is 2 * 1 + 3 * 2 = 8 slots.
    for (int32_t d = 0; d < p->degree; ++d) slots += int64_t{p->per_degree[d]} * (d + 1);
    // The extra entry keeps the request above zero bytes when there are no terms.
    degrees = static_cast<int32_t*>(run->main_pool->allocate(
        run->main_pool, sizeof(int32_t) * static_cast<size_t>(p->term_count + 1), kPoolZeroFill));
    factors = static_cast<int32_t*>(
        run->main_pool->allocate(run->main_pool, sizeof(int32_t) * static_cast<size_t>(slots + 1), kPoolZeroFill));
    if (!degrees || !factors) {
      raise_code(run, STEP_NO_MEMORY);
      return nullptr;
    }
    // The terms stand in order of degree, and cumulative[degree] is read as the index where that
    // degree's terms end. If it is 2 for degree 1, terms 0 and 1 get degree 1 and term 2 moves on
    // to degree 2. The counter at walks the flattened factors without a restart.
    int32_t degree = 1, at = 0;
    for (int32_t i = 0; i < p->term_count; ++i) {
      while (degree < p->degree && i >= p->cumulative[degree]) ++degree;
      degrees[i] = degree;
      for (int32_t f = 0; f < degree; ++f, ++at) {
        // A factor is written as an index into the request's handles, not as a table position:
        // with positions {4, 7}, the square of the variable at 7 becomes the factors 1, 1.
        int32_t k = 0;
        while (k < u && positions[k] != p->terms[at]) ++k;
        factors[at] = k;
      }
    }
    q.term_degrees = degrees;
    q.term_factors = factors;
  }
  // A levelization without this operation ends in the same set-up failure as one that refuses the
  // request.
  LevConstructedRecord* object = lev->ops->define_constructed ? lev->ops->define_constructed(lev, &q) : nullptr;
  if (!object) rdr_lev_failed(run, STEP_SETUP_FAILED);
  return object;
}

// The levelization's handle of a variable; NULL after the failure path.
void* handle_of(RunContext* run, int32_t number) {
  LevInstance* lev = rdr_lev(run);
  // The failure is already recorded when NULL comes back, so callers just return.
  void* h = lev->ops->variable_by_number(lev, nullptr, 0, number);
  if (!h) rdr_lev_failed(run, STEP_SETUP_FAILED);
  return h;
}

// Members, collections and lags: their variables by kind; the levelization finds their columns
// in each BY group's levels.
LevConstructedRecord* define_by_levels(RunContext* run, const ConstructedTable* t, const EffectMapEntry& e) {
  LevInstance* lev = rdr_lev(run);
  // Only the first record is used. No labels and no column count go into the request, since the
  // columns depend on the levels found later.
  const ConstructedEffect& r = t->constructed[e.first];
  LevConstructedRequest q = request_for(r);
  int32_t numbers[kLevEffectHandles];
  int32_t n = 0, extras = 0;
  // Called before numbers is written, with the count about to be added; it reports the total that
  // would result, not just the excess.
  auto room = [&](int32_t more) {
    if (n + more <= kLevEffectHandles) return true;
    host_issue_message(kGroupZorvel, kMsgEffectTooManyVariables, q.name_length, q.name, n + more, kLevEffectHandles);
    raise_code(run, STEP_SPEC_ERROR);
    return false;
  };
  auto* weights =
      static_cast<void**>(run->main_pool->allocate(run->main_pool, sizeof(void*) * kLevEffectHandles, kPoolZeroFill));
  if (!weights) {
    raise_code(run, STEP_NO_MEMORY);
    return nullptr;
  }
  if (r.type == kConstructedKeyed) {
    const KeyedClassSpec* k = r.keyed;
    // The main variable, the order variable and then the keys take 2 + key_count places; with
    // three keys that is five. key_count in the request tells how many of the handles are keys.
    if (!room(2 + k->key_count)) return nullptr;
    numbers[n++] = t->class_vars[k->main_position].number;
    numbers[n++] = t->class_vars[k->order_position].number;
    for (int32_t i = 0; i < k->key_count; ++i) numbers[n++] = t->class_vars[k->key_positions[i]].number;
    q.key_count = k->key_count;
    q.lag_count = k->count;
    q.switches = k->key_switch ? kLevSortedKeys : 0;
    // A negative position means that the statement has no extra variable, and extra_count then
    // stays zero.
    if (k->extra_position >= 0) {
      weights[extras] = handle_of(run, t->cont_vars[k->extra_position].number);
      if (!weights[extras++]) return nullptr;
    }
  } else {
    // Continuous variables need room among the handles only for a collection; for members they
    // become weights. Two CLASS and three continuous variables make five handles in a collection,
    // but two handles and three extras for members.
    if (!room(r.class_count + (r.type == kConstructedCollection ? r.cont_count : 0))) return nullptr;
    for (int32_t i = 0; i < r.class_count; ++i) numbers[n++] = t->class_vars[r.class_list[i]].number;
    for (int32_t i = 0; i < r.cont_count; ++i) {
      const int32_t number = t->cont_vars[r.cont_list[i]].number;
      if (r.type == kConstructedCollection) {
        numbers[n++] = number;
      } else {
        weights[extras] = handle_of(run, number);
        // Tests the entry just stored and moves on to the next one in a single step, so extras
        // counts the handles that were found.
        if (!weights[extras++]) return nullptr;
      }
    }
    if (r.type == kConstructedMembers)
      q.switches = (r.member_switch_1 ? kLevStdWeights : 0) | (r.member_switch_2 ? kLevNoEmptyMembers : 0);
  }
  q.var_count = n;
  for (int32_t i = 0; i < n; ++i)
    if (!(q.handles[i] = handle_of(run, numbers[i]))) return nullptr;
  q.extra_handles = weights;
  q.extra_count = extras;
  LevConstructedRecord* object = lev->ops->define_constructed ? lev->ops->define_constructed(lev, &q) : nullptr;
  if (!object) rdr_lev_failed(run, STEP_SETUP_FAILED);
  return object;
}

}  // namespace

// Hands the pass enlarged copies of its two lists. It has to run before the levelization registers
// variables and before stmt_read_effects, whose handle lookups by number depend on that
// registration.
bool stmt_add_effect_variables(RunContext* run, ParsePass* pass) {
  ParseContext* ctx = efp_context();
  StatementRecord* statements[kEffMostStatements];
  int32_t n = dsg_effect_statements(ctx ? ctx->first : nullptr, statements, kEffMostStatements);
  if (n == 0) return true;
  // The count returned can be above the capacity passed in, and only that many entries of the
  // array may be read.
  if (n > kEffMostStatements) n = kEffMostStatements;
  // Upper bounds for what can be added, counted before duplicates are dropped; repeated variables
  // merely leave some room unused.
  int32_t extra = 0, keyed = 0;
  for (int32_t i = 0; i < n; ++i) {
    extra += efs_count(statements[i], kEffSlotVariables) + efs_count(statements[i], kEffSlotWeights) +
             efs_count(statements[i], kEffSlotExtra);
    keyed += efs_count(statements[i], kEffSlotOrder) + efs_count(statements[i], kEffSlotKeys);
  }
  MemoryPool* pool = pass->temp_pool;
  auto* grown = static_cast<int32_t*>(
      pool->allocate(pool, sizeof(int32_t) * static_cast<size_t>(pass->continuous_var_count + extra + 1), 0));
  auto* classes = static_cast<int32_t*>(
      pool->allocate(pool, sizeof(int32_t) * static_cast<size_t>(pass->class_var_count + keyed + 1), 0));
  if (!grown || !classes) {
    raise_code(run, STEP_NO_MEMORY);
    return false;
  }
  int32_t count = pass->continuous_var_count;
  if (count > 0) std::memcpy(grown, pass->continuous_vars, sizeof(int32_t) * static_cast<size_t>(count));
  int32_t class_count = pass->class_var_count;
  if (class_count > 0) std::memcpy(classes, pass->class_vars, sizeof(int32_t) * static_cast<size_t>(class_count));
  // A character variable stays out; the effect table reports it.
  auto add_numeric = [&](int32_t v) {
    // The host is asked last, and only about variables that are in neither list. One that is
    // already a CLASS variable is not entered as continuous as well.
    if (!listed(grown, count, v) && !listed(classes, class_count, v) && numeric(run, v)) grown[count++] = v;
  };
  auto slot_numbers = [](const StatementRecord* s, int slot, auto&& take) {
    for (int32_t j = 0; j < efs_count(s, slot); ++j) take(s->slot(slot).ints()[j]);
  };
  for (int32_t i = 0; i < n; ++i) {
    const StatementRecord* s = statements[i];
    switch (efs_type(s)) {
      case kConstructedSpline:
      case kConstructedPolynomial:
      case kConstructedCollection:  // its CLASS variables are already levelized
        slot_numbers(s, kEffSlotVariables, add_numeric);
        break;
      case kConstructedMembers:
        slot_numbers(s, kEffSlotWeights, add_numeric);
        break;
      case kConstructedKeyed:
        // The order and key variables are levelized like CLASS variables.
        slot_numbers(s, kEffSlotOrder, [&](int32_t v) {
          if (!listed(classes, class_count, v)) classes[class_count++] = v;
        });
        // No numeric test is made for order and key variables, so character variables are taken
        // here as well.
        slot_numbers(s, kEffSlotKeys, [&](int32_t v) {
          if (!listed(classes, class_count, v)) classes[class_count++] = v;
        });
        // Comes after the order and key variables on purpose: an extra variable that is also a key
        // is by now in the class list and is not added a second time.
        slot_numbers(s, kEffSlotExtra, add_numeric);
        break;
      default:
        break;
    }
  }
  // The pass is changed only at the end, so an early return leaves its old lists in place. The new
  // lists live in the temporary pool and last no longer than it does.
  pass->continuous_vars = grown;
  pass->continuous_var_count = count;
  pass->class_vars = classes;
  pass->class_var_count = class_count;
  return true;
}

// Without EFFECT statements this returns true and leaves the run as it was. False means that a
// code has been raised and the MODEL reader must stop.
bool stmt_read_effects(RunContext* run, ParsePass* pass) {
  ParseContext* ctx = efp_context();
  StatementRecord* first = ctx ? ctx->first : nullptr;
  StatementRecord* statements[1];
  // A capacity of zero asks for the count alone.
  if (dsg_effect_statements(first, statements, 0) == 0) return true;
  auto* t = rdr_take_n<ConstructedTable>(run, run->constructed_table, 1);
  // Stored before the test, so a failed allocation leaves NULL in the run and not the pointer to
  // the earlier table.
  run->constructed_table = t;
  if (!t) return false;
  t->input_data = run->input_data;
  // The parse's variables enter the table first, in list order, so that they are there when the
  // EFFECT statements are built against it.
  for (int32_t i = 0; i < pass->class_var_count; ++i) {
    bool added = false;
    if (dsg_add_class_variable(t, pass->class_vars[i], &added) < 0) {
      raise_code(run, STEP_NO_MEMORY);
      return false;
    }
  }
  for (int32_t i = 0; i < pass->continuous_var_count; ++i) {
    int32_t number = pass->continuous_vars[i], position = 0;
    if (dsg_add_continuous_variables(t, 1, &number, &position) < 0) {
      raise_code(run, STEP_NO_MEMORY);
      return false;
    }
  }
  (void)dsg_build_effect_table(t, first);  // its failure is the table's status, read next
  // Notes and warnings let the reading go on; any higher status stops it before objects are
  // defined from an incomplete table.
  if (t->status > STEP_WARNING) {
    raise_code(run, t->status == STEP_NO_MEMORY ? STEP_NO_MEMORY : t->status);
    return false;
  }
  run->constructed_statements = t->statement_count;
  // One entry per EFFECT statement, at the index by which model effects refer to it. An entry that
  // stays NULL makes no columns, and append_constructed reports a model effect that names it.
  run->constructed_objects =
      rdr_take_n<LevConstructedRecord*>(run, run->constructed_objects, static_cast<size_t>(t->statement_count));
  if (!run->constructed_objects) return false;
  for (int32_t k = 0; k < t->statement_count; ++k) {
    const EffectMapEntry& e = t->effect_map[k];
    if (e.count <= 0) continue;
    // The first record's type stands for the whole statement.
    int32_t type = t->constructed[e.first].type;
    if (type == kConstructedSpline || type == kConstructedPolynomial) {
      run->constructed_objects[k] = define(run, t, e);
    } else if (type == kConstructedMembers || type == kConstructedCollection || type == kConstructedKeyed) {
      run->constructed_objects[k] = define_by_levels(run, t, e);
    } else {
      continue;  // none effects define no columns
    }
    if (!run->constructed_objects[k]) return false;
  }
  return true;
}

}  // namespace zyl
