#include "sampling/store_step.h"

#include <cstring>

#include "host/abi/types.h"
#include "numerics/power_exp.h"
#include "numerics/vector_kernels.h"
#include "sampling/log_posterior.h"

namespace zyl {

namespace {

// Whether the column's cell is a double the row image holds, set by copying its bytes.
bool double_cell(const OutputColumn* column, const unsigned char* row) {
  return row && column->kind == kColumnDouble && column->cell_size == static_cast<int64_t>(sizeof(double));
}

// Values past the last column, or for a column without a set operation, are
// dropped.
struct ColumnCursor {
  OutputColumn* column;
  unsigned char* row;  // the table's row image, or NULL
  void put(double v) {
    if (!column) return;
    // A double cell takes the value's bytes as its setter would copy them, without a call per cell.
    if (double_cell(column, row))
      std::memcpy(row + column->cell_offset, &v, sizeof v);
    else if (column->ops && column->ops->set_value)
      column->ops->set_value(column, &v, 1);
    column = column->next;
  }
};

// The columns of the iteration and the n parameters with their cells, as the cursor would put them.
void plan_cells(const StoreStep& s, unsigned char* row) {
  s.cells.clear();
  OutputColumn* column = s.table->first_column;
  for (int64_t k = 0; k <= s.n && column; ++k, column = column->next) {
    s.cells.push_back({column, double_cell(column, row) ? column->cell_offset : -1});
  }
  s.cells_first = s.table->first_column;
  s.after_cells = column;
}

void add_to(double* sums, const double* theta, int64_t from, int64_t count) {
  for (int64_t i = from; i < from + count; ++i) sums[i] += theta[i];
}

}  // namespace

double store_guarded_exp(double v) {
  if (v > 709.782712893384) return missing_value();
  if (v < -708.3964185) return 0.0;
  return num_exp(v);
}

int32_t smp_store_draw(const StoreStep& s, double iteration) {
  if (!s.table || !s.table->ops) return -1;
  ColumnCursor c{s.table->first_column,
                 s.table->ops->row_address ? static_cast<unsigned char*>(s.table->ops->row_address(s.table)) : nullptr};
  if (c.row) {
    if (s.cells_first != s.table->first_column || s.cells.empty()) plan_cells(s, c.row);
    // The same cells and order as the cursor's, without walking the columns' records.
    const size_t count = s.cells.size();
    for (size_t k = 0; k < count; ++k) {
      const double v = k == 0 ? iteration : s.theta[k - 1];
      const StoreStep::Cell& cell = s.cells[k];
      if (cell.offset >= 0)
        std::memcpy(c.row + cell.offset, &v, sizeof v);
      else if (cell.column->ops && cell.column->ops->set_value)
        cell.column->ops->set_value(cell.column, &v, 1);
    }
    c.column = s.after_cells;
  } else {
    c.put(iteration);
    for (int64_t i = 0; i < s.n; ++i) c.put(s.theta[i]);
  }
  if (!s.no_imputed_columns) {
    for (int32_t k = 0; k < s.imputed_count; ++k) c.put(s.imputed[k]);
  }
  if (s.dic || s.keep_log_densities) {
    double logpost = 0.0;
    const int32_t status = s.evaluate(s.evaluate_context, s.theta, &logpost);
    if (status != 0) return status;
    if (s.log_likelihood) *s.log_likelihood = logpost;
    if (s.dic) {
      *s.dic_loglik_sum += s.theta[s.n];
      add_to(s.parameter_sums, s.theta, 0, s.n);
    }
    if (s.keep_log_densities) {
      c.put(s.theta[s.n]);
      c.put(logpost);
    }
  }
  if (!s.dic && s.parameter_sums) {
    if (s.rside_sums) add_to(s.parameter_sums, s.theta, s.p, s.scale_count);
    if (s.gside_sums) add_to(s.parameter_sums, s.theta, s.fixed_scale_count, s.gside_param_count);
  }
  double* out = s.estimate_values;
  for (int32_t e = 0; e < s.estimate_count; ++e) {
    const StoreEstimate& est = s.estimates[e];
    double v = vec_dot(est.L, s.theta, s.p);
    if (est.has_random_part) {
      for (int32_t j = 0; j < s.segment_count; ++j) {
        const StoreSegment& g = s.segments[j];
        v += vec_dot(est.L + s.p + g.coef_offset, s.theta + s.nonrandom_count + g.coef_offset,
                     g.length);
      }
    }
    c.put(v);
    if (s.estimate_values) *out++ = v;
    if (est.exponentiate) {
      const double e = store_guarded_exp(v);
      c.put(e);
      if (s.estimate_values) *out++ = e;
    }
  }
  return s.table->ops->commit_row(s.table) == 0 ? 0 : -1;
}

int32_t store_evaluate_posterior(void* context, double* theta, double* out) {
  auto* sp = static_cast<StorePosterior*>(context);
  sp->eval->with_priors = true;
  return post_log_posterior(theta, *sp->model, sp->eval, out);
}

}  // namespace zyl
