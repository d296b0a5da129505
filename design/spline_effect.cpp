// Spline effects: the statement's options read and normalised once by one
// function that both passes of the effect table builder use, so the records the
// first pass reserves are the records the second pass makes; then the spline
// records and their names.
#include <algorithm>
#include <cstring>

#include "design/effect_statement.h"
#include "design/effect_table.h"
#include "host/abi/types.h"
#include "host/abi/variables.h"
#include "host/host_api.h"

namespace zyl {

namespace {

// Reads a statement's spline options, settles the conflicts between them and builds the spline
// records of the effect table. dsg_spline_options reads the raw values and dsg_constructed_effect
// normalises them into a SplineSpec. dsg_spline_record_count runs that normalisation silently on a
// scratch copy to say how many records to reserve; dsg_spline_records runs it again with messages
// and fills them. Both passes count through scale_count and group_columns_at, so a change there
// moves them together. Trouble raises d->status, which this code never lowers, and the return
// codes tell the caller whether to go on.
void raise(ConstructedTable* d, int32_t severity) { d->status = std::max(d->status, severity); }

// The second test rejects NaN, the one value that differs from itself.
bool present(double v) { return !is_missing(v) && v == v; }

// Sorts the list and cuts every run of equal values to `keep`; true when any
// was removed.
bool sort_and_cut(double* list, int32_t* count, int32_t keep) {
  std::sort(list, list + *count);
  int32_t out = 0, run = 0;
  bool cut = false;
  for (int32_t i = 0; i < *count; ++i) {
    // Comparing with list[i - 1] works while the list is compacted in place, because a write never
    // lands ahead of the element just read. With keep = 2 the list 1 1 1 2 becomes 1 1 2, and the
    // result is true.
    run = i > 0 && list[i] == list[i - 1] ? run + 1 : 1;
    if (run > keep) {
      cut = true;
      continue;
    }
    list[out++] = list[i];
  }
  *count = out;
  return cut;
}

double* copy_list(const double* from, int32_t n) {
  // At least one element is requested, so an empty list still yields a block and null can be taken
  // as lack of memory.
  auto* out = static_cast<double*>(dsg_heap_block(sizeof(double) * static_cast<size_t>(std::max(n, 1))));
  if (out && n > 0) std::memcpy(out, from, sizeof(double) * static_cast<size_t>(n));
  return out;
}

int32_t scale_count(const SplineSpec* s) {
  // Methods without scales count as one, so loops over scales run once for them. Scales 0 to 7
  // give 8; a reversed range gives 0.
  return s->knot_method == 2 ? std::max(s->last_scale - s->first_scale + 1, 0) : 1;
}

// Columns of one group at scale `scale` (used for method 2 only).
int32_t group_columns_at(const SplineSpec* s, int32_t scale) {
  // A natural spline is cubic whatever degree the statement asks for.
  const int64_t u = s->natural ? 3 : s->degree;
  const int64_t k = s->knot_count;
  int64_t c;
  if (s->knot_method == 2) {
    // With degree 3 and scale 2 this is 3 + 4 + 1 = 8 columns. The clamp keeps the shift defined
    // and treats a negative scale as 0.
    c = u + (int64_t{1} << std::clamp(scale, 0, 30)) + 1;
  } else if (s->knot_method == 6 && s->basis == 1) {
    // In this method the list holds the boundary knots too, so the degree is subtracted instead of
    // added: 10 knots at degree 3 give 8 columns.
    c = u == 0 ? k : k - u + 1;
  } else if (s->basis == 2) {
    // One column per knot, or two fewer for a natural spline, then the polynomial terms. Five
    // knots at degree 3 with polynomial and constant make 5 + 3 + 1 = 9; the natural form makes 3
    // + 1 + 1 = 5.
    c = s->natural ? std::max<int64_t>(k - 2, 0) : k;
    if (s->polynomial_kind != 0) c += s->natural ? 1 : u;
    if (s->polynomial_kind == 2) c += 1;
  } else {
    c = k + u + 1;
  }
  // Too few knots can push the count below zero; it is kept as -1, and callers treat anything
  // under 1 as no columns.
  return static_cast<int32_t>(std::clamp<int64_t>(c, -1, INT32_MAX));
}

}  // namespace

SplineOptions dsg_spline_options(const StatementRecord* s) {
  SplineOptions o{};
  o.natural = s->flag(kEffFlagNatural);
  o.column_split = s->flag(kEffFlagSplitColumns);
  // Splitting by column implies splitting, so later code can test split alone.
  o.split = s->flag(kEffFlagSplit) || o.column_split;
  o.no_polynomial = s->flag(kEffFlagNoPolynomial);
  o.no_constant = s->flag(kEffFlagNoConstant);
  o.boundary_switch = s->flag(kEffFlagDataBoundary);
  o.degree = efs_int(s, kEffSlotDegree, 3);
  // The default is neither 1 nor 2, which leaves the choice of basis to dsg_constructed_effect.
  o.basis = efs_int(s, kEffSlotBasis, 3);
  o.knot_method = efs_int(s, kEffSlotKnotMethod, 1);
  o.count_given = efs_given(s, kEffSlotCountRequest);
  o.count = efs_int(s, kEffSlotCountRequest, 3);
  // A bound written as a missing value counts as not given.
  o.lower_given = efs_given(s, kEffSlotLower) && present(s->slot(kEffSlotLower).value());
  o.upper_given = efs_given(s, kEffSlotUpper) && present(s->slot(kEffSlotUpper).value());
  o.lower = o.lower_given ? s->slot(kEffSlotLower).value() : missing_value();
  o.upper = o.upper_given ? s->slot(kEffSlotUpper).value() : missing_value();
  o.first_scale_given = efs_given(s, kEffSlotFirstScale);
  o.last_scale_given = efs_given(s, kEffSlotLastScale);
  o.first_scale = efs_int(s, kEffSlotFirstScale, 0);
  o.last_scale = efs_int(s, kEffSlotLastScale, 7);
  o.list_count = efs_count(s, kEffSlotKnots);
  // The list is just pointed at here; dsg_constructed_effect copies it before sorting.
  o.list = o.list_count > 0 ? s->slot(kEffSlotKnots).doubles() : nullptr;
  o.percent_list_given = efs_given(s, kEffSlotPercents);
  o.percent_count = efs_count(s, kEffSlotPercents);
  o.percents = o.percent_count > 0 ? s->slot(kEffSlotPercents).doubles() : nullptr;
  return o;
}

int32_t dsg_spline_group_columns(const SplineSpec* s) {
  // A record made for one scale answers for that scale; before that the first scale stands in.
  return group_columns_at(s, s->scale ? *s->scale : s->first_scale);
}

// Returns 0 when the spec is ready, 3 for a percentile outside 0 to 100 and 1 for other failures.
// spec must come in zeroed, because spec->knots is tested at the end although just the methods
// with a knot list set it. The status of d is raised even when report is false, so a silent trial
// needs its own copy of d.
int32_t dsg_constructed_effect(ConstructedTable* d, SplineSpec* spec, int32_t var_count,
                               const StatementRecord* statement, const char* name, int32_t name_len, bool report) {
  const SplineOptions o = dsg_spline_options(statement);
  auto warn = [&](int32_t number, bool named) {
    if (report) {
      if (named) {
        host_issue_message(kGroupDesign, number, name_len, name);
      } else {
        host_issue_message(kGroupDesign, number);
      }
    }
    raise(d, STEP_WARNING);
  };
  spec->natural = o.natural;
  spec->column_split = o.column_split;
  spec->split = o.split;
  spec->degree = std::max(o.degree, 0);
  spec->lower = o.lower;
  spec->upper = o.upper;
  spec->knot_method = static_cast<uint8_t>(std::clamp(o.knot_method, 1, 6));
  int32_t basis = o.basis;
  // A natural spline cannot use basis 1 here, so it moves to basis 2 with a warning. A basis that
  // was not specified is settled below without one.
  if (basis == 1 && o.natural) {
    warn(88, true);
    basis = 2;
  } else if (basis != 1 && basis != 2) {
    basis = o.natural ? 2 : 1;
  }
  spec->basis = static_cast<uint8_t>(basis);
  // Dropping the polynomial wins over dropping the constant, since without a polynomial there is
  // no constant to speak of.
  spec->polynomial_kind = o.no_polynomial ? 0 : o.no_constant ? 1 : 2;
  spec->boundary_switch = o.boundary_switch;
  if (basis == 2) {
    // Basis 2 has no form for scales, so the method becomes 1 and the knot count request applies
    // instead.
    if (spec->knot_method == 2) {
      warn(26, false);
      spec->knot_method = 1;
    }
    if (o.lower_given || o.upper_given) warn(27, false);
    if (o.boundary_switch) warn(28, false);
    if (spec->knot_method == 6) {
      warn(60, false);
      spec->knot_method = 3;
    }
  } else {
    // The switch and explicit bounds exclude each other, and the bounds give way.
    if (o.boundary_switch && (o.lower_given || o.upper_given)) {
      warn(29, false);
      spec->lower = spec->upper = missing_value();
    }
    if (spec->knot_method == 6 && (o.lower_given || o.upper_given)) {
      warn(68, false);
      spec->lower = spec->upper = missing_value();
    }
  }
  if (o.natural && spec->degree != 3) {
    warn(87, true);
    spec->degree = 3;
  }
  spec->work_count = spec->split ? 1 : var_count;
  if (spec->work_count > 0) {
    spec->knot_counts = static_cast<int32_t*>(dsg_heap_block(sizeof(int32_t) * static_cast<size_t>(spec->work_count)));
    spec->knot_sequences =
        static_cast<double**>(dsg_heap_block(sizeof(double*) * static_cast<size_t>(spec->work_count)));
    if (!spec->knot_counts || !spec->knot_sequences) {
      raise(d, STEP_NO_MEMORY);
      return 1;
    }
  }
  // A spline gains nothing from a knot repeated more than degree + 1 times, so a cubic keeps at
  // most 4 equal knots.
  const int32_t keep = spec->degree + 1;
  switch (spec->knot_method) {
    case 1:
      spec->knot_count = o.count_given ? std::max(o.count, 0) : 3;
      break;
    case 2:
      spec->first_scale = o.first_scale;
      spec->last_scale = o.last_scale;
      // Each scale forms a separate group of columns, so this method splits whether or not the
      // statement asked for it.
      spec->split = 1;
      break;
    case 3:
    case 4:
    case 6: {
      int32_t n = o.list_count;
      spec->knots = copy_list(o.list, n);
      if (!spec->knots) {
        raise(d, STEP_NO_MEMORY);
        return 1;
      }
      if (sort_and_cut(spec->knots, &n, keep) && report) host_issue_message(kGroupDesign, 62, name_len, name, keep);
      // Sorting alone does not change n; a shorter list means knots were dropped, which is a
      // warning even in the silent run.
      if (n != o.list_count) raise(d, STEP_WARNING);
      spec->knot_count = n;
      // The list must supply the boundary knots at both ends, so degree 3 needs at least 6 knots.
      if (spec->knot_method == 6 && spec->basis == 1 && n < 2 * spec->degree) {
        if (report) host_issue_message(kGroupDesign, 61, spec->degree, 2 * spec->degree);
        raise(d, STEP_SETUP_FAILED);
        return 1;
      }
      break;
    }
    case 5:
      spec->percentile_kind = o.percent_list_given ? 1 : 2;
      if (spec->percentile_kind == 2) {
        spec->knot_count = o.count_given ? std::max(o.count, 0) : 3;
        break;
      }
      for (int32_t i = 0; i < o.percent_count; ++i) {
        // The test is written as a negation so that NaN fails it as well.
        if (!(o.percents[i] >= 0 && o.percents[i] <= 100)) {
          if (report) host_issue_message(kGroupDesign, 96, o.percents[i]);
          raise(d, STEP_SETUP_FAILED);
          return 3;
        }
      }
      // An empty percentile list falls back to a plain count of three knots.
      if (o.percent_count == 0) {
        warn(95, false);
        spec->percentile_kind = 2;
        spec->knot_count = 3;
        break;
      }
      {
        int32_t n = o.percent_count;
        spec->percentiles = copy_list(o.percents, n);
        if (!spec->percentiles) {
          raise(d, STEP_NO_MEMORY);
          return 1;
        }
        if (sort_and_cut(spec->percentiles, &n, keep)) {
          if (report) host_issue_message(kGroupDesign, 62, name_len, name, keep);
          raise(d, STEP_WARNING);
        }
        spec->knot_count = n;
      }
      break;
  }
  // The list is sorted, so comparing neighbours finds every repeat. A natural spline accepts none,
  // although the cut above may have left up to four equal knots.
  if (spec->natural && spec->knots) {
    for (int32_t i = 1; i < spec->knot_count; ++i) {
      if (spec->knots[i] == spec->knots[i - 1]) {
        if (report) host_issue_message(kGroupDesign, 90, name_len, name);
        raise(d, STEP_SETUP_FAILED);
        return 1;
      }
    }
  }
  spec->columns_per_variable = dsg_spline_group_columns(spec);
  return 0;
}

// Returns the number of records to reserve, or 0 after raising the status of d for a failure that
// stops the effect here.
int32_t dsg_spline_record_count(ConstructedTable* d, const StatementRecord* s, const char* name, int32_t name_len,
                                int32_t var_count) {
  const SplineOptions o = dsg_spline_options(s);
  if (o.knot_method == 2 && o.first_scale > o.last_scale) {
    host_issue_message(kGroupDesign, 81, o.first_scale, o.last_scale, name_len, name);
    raise(d, STEP_SETUP_FAILED);
    return 0;
  }
  // The same normalisation as the record pass, without its messages, on a
  // scratch spec.
  ConstructedTable scratch = *d;
  SplineSpec spec{};
  int32_t rc = dsg_constructed_effect(&scratch, &spec, var_count, s, name, name_len, false);
  if (rc == 3) {
    // The trial run was silent, so the first offending percentile is looked up again to name it in
    // the message.
    for (int32_t i = 0; i < o.percent_count; ++i) {
      if (!(o.percents[i] >= 0 && o.percents[i] <= 100)) {
        host_issue_message(kGroupDesign, 96, o.percents[i]);
        break;
      }
    }
    raise(d, STEP_SETUP_FAILED);
    return 0;
  }
  if (scratch.status >= STEP_NO_MEMORY) {
    raise(d, scratch.status);
    return 0;
  }
  // An error of the options is reported by the record pass; reserve one record
  // for it.
  if (rc != 0) return 1;
  if (spec.natural && spec.knot_count < 3) host_issue_message(kGroupDesign, 86);
  int64_t records = 0;
  for (int32_t j = 0; j < scale_count(&spec); ++j) {
    int32_t g = group_columns_at(&spec, spec.first_scale + j);
    if (g < 1) {
      host_issue_message(kGroupDesign, 73, name_len, name);
      raise(d, STEP_SETUP_FAILED);
      return 0;
    }
    // A record holds one column when split by column, else one group. Degree 3 with scales 0 to 2
    // has 5 + 6 + 8 = 19 columns: two variables need 38 records by column and 6 by group.
    records += spec.column_split ? g : 1;
  }
  if (!spec.split) return 1;
  records *= var_count;
  // The product is formed in 64 bits and capped one above the limit, so an excessive count fits
  // and can still be told from an allowed one.
  return static_cast<int32_t>(std::min<int64_t>(records, kEffMostRecords + 1));
}

// Returns the number of records made, -3 for a bad percentile and -1 for other failures of the
// spline itself. r must point into d->constructed with room for the count reserved earlier, and e
// must not exceed kEffMostVariables, the size of the local arrays.
int32_t dsg_spline_records(ConstructedTable* d, ConstructedEffect* r, const StatementRecord* s, const char* name,
                           int32_t name_len, const int32_t* vars, int32_t e) {
  int32_t positions[kEffMostVariables];
  int32_t numbers[kEffMostVariables];
  std::memcpy(numbers, vars, sizeof(int32_t) * static_cast<size_t>(e));
  int32_t rc = dsg_add_continuous_variables(d, e, numbers, positions);
  if (rc < 0) {
    raise(d, STEP_NO_MEMORY);
    return -1;
  }
  // A character variable cannot carry a spline basis.
  if (rc > 0) return dsg_not_numeric(d, numbers, e, name, name_len);
  auto* spec = static_cast<SplineSpec*>(dsg_heap_block(sizeof(SplineSpec)));
  if (!spec) {
    raise(d, STEP_NO_MEMORY);
    return -1;
  }
  rc = dsg_constructed_effect(d, spec, e, s, name, name_len, true);
  if (rc != 0) return rc == 3 ? -3 : -1;

  auto fill = [&](ConstructedEffect* x, const int32_t* list, int32_t count) {
    x->type = kConstructedSpline;
    x->cont_list = static_cast<int32_t*>(dsg_heap_block(sizeof(int32_t) * static_cast<size_t>(count)));
    if (!x->cont_list) return false;
    std::memcpy(x->cont_list, list, sizeof(int32_t) * static_cast<size_t>(count));
    x->cont_count = count;
    x->var_count = e;
    return true;
  };
  if (!spec->split) {
    if (!fill(r, positions, e)) {
      raise(d, STEP_NO_MEMORY);
      return -1;
    }
    r->spline = spec;
    r->name = static_cast<char*>(dsg_heap_block(static_cast<size_t>(name_len) + 1));
    if (!r->name) {
      raise(d, STEP_NO_MEMORY);
      return -1;
    }
    std::memcpy(r->name, name, static_cast<size_t>(name_len));
    r->name_len = name_len;
    r->columns = r->columns_again = spec->columns_per_variable * e;
    return 1;
  }

  const int32_t scales = scale_count(spec);
  int64_t total = 0;
  for (int32_t j = 0; j < scales; ++j) {
    int32_t g = group_columns_at(spec, spec->first_scale + j);
    if (g >= 1) total += spec->column_split ? g : 1;
  }
  // This repeats the arithmetic of dsg_spline_record_count, and each record then carries the
  // total.
  total *= e;
  int32_t made = 0;
  for (int32_t v = 0; v < e; ++v) {
    for (int32_t j = 0; j < scales; ++j) {
      const int32_t scale = spec->first_scale + j;
      const int32_t g_columns = group_columns_at(spec, scale);
      const int32_t G = spec->column_split ? g_columns : 1;
      if (G < 1) continue;
      // Taken before the loop over columns, so the members of a group share the index of their
      // first record.
      const int32_t group_first = static_cast<int32_t>((r - d->constructed) + made);
      for (int32_t m = 1; m <= G; ++m) {
        ConstructedEffect* x = r + made;
        if (!fill(x, &positions[v], 1)) {
          raise(d, STEP_NO_MEMORY);
          return -1;
        }
        char buffer[256];
        int64_t n = host_format(buffer, 64, "%*s", name_len, name);
        // host_format's result is clamped to the room it was given, so a cut or failed piece
        // cannot move n out of bounds. The four pieces take at most 64 + 64 + 32 + 32 = 192 of the
        // 256 bytes.
        n = std::clamp<int64_t>(n, 0, 64);
        if (e >= 2) {
          VariableName var = dsg_variable_name(d, vars[v]);
          n += std::clamp<int64_t>(host_format(buffer + n, 64, "_%*s", var.length, var.text), 0, 64);
        }
        if (scales >= 2) n += std::clamp<int64_t>(host_format(buffer + n, 32, "_S%d", scale), 0, 32);
        // Each part appears just where it tells records apart: effect spl, variable x, scale 2,
        // column 3 becomes spl_x_S2:3.
        if (G >= 2) n += std::clamp<int64_t>(host_format(buffer + n, 32, ":%d", m), 0, 32);
        x->name = static_cast<char*>(dsg_heap_block(static_cast<size_t>(n) + 1));
        if (!x->name) {
          raise(d, STEP_NO_MEMORY);
          return -1;
        }
        std::memcpy(x->name, buffer, static_cast<size_t>(n));
        x->name_len = static_cast<int32_t>(n);
        x->split_member = 1;
        x->split_count = static_cast<int32_t>(total);
        x->group_first = group_first;
        x->continuation = spec->column_split && m >= 2 ? 1 : 0;
        x->first_record = made == 0 ? 1 : 0;
        x->columns = x->columns_again = spec->column_split ? 1 : g_columns;
        // The first record keeps the spec itself, and later ones get a shallow copy. Knot and
        // percentile lists therefore stay shared between the records, while the work arrays are
        // replaced with separate ones.
        SplineSpec* own = spec;
        if (made > 0) {
          own = static_cast<SplineSpec*>(dsg_heap_block(sizeof(SplineSpec)));
          if (!own) {
            raise(d, STEP_NO_MEMORY);
            return -1;
          }
          *own = *spec;
          own->work_count = 1;
          own->knot_counts = static_cast<int32_t*>(dsg_heap_block(sizeof(int32_t)));
          own->knot_sequences = static_cast<double**>(dsg_heap_block(sizeof(double*)));
          if (!own->knot_counts || !own->knot_sequences) {
            raise(d, STEP_NO_MEMORY);
            return -1;
          }
        }
        if (spec->knot_method == 2) {
          // A copied spec still points at the first record's scale, so each record needs a new
          // block; writing through the old pointer would change the first record.
          own->scale = static_cast<int32_t*>(dsg_heap_block(sizeof(int32_t)));
          if (!own->scale) {
            raise(d, STEP_NO_MEMORY);
            return -1;
          }
          *own->scale = scale;
        }
        x->spline = own;
        ++made;
      }
    }
  }
  return made;
}

}  // namespace zyl
