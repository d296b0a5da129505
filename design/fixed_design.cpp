#include "design/fixed_design.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "host/abi/types.h"
#include "numerics/family.h"
#include "numerics/packed_kernels.h"
#include "numerics/sweep.h"

namespace zyl {

namespace {

constexpr double kStartEpsilon = 1e-8;
constexpr double kStartShift = 0.25;
constexpr double kVarianceFloor = 1e-8;
// Sweep requests name a worker count; small orders run on the calling thread anyway.
constexpr int32_t kSweepThreads = 32;

// S += a v v' over the rows with a non-zero v_i: short rows are cheaper in a plain loop than through
// the kernel's dispatch, and class-coded rows are mostly zeros. The caller has checked v and a.
inline void rank1(const double* v, int32_t n, double a, double* S) {
  for (int32_t i = 0; i < n; ++i) {
    if (v[i] == 0.0) continue;
    double* row = S + pk_offset(i, 0);
    const double s = a * v[i];
    for (int32_t j = 0; j <= i; ++j) row[j] += s * v[j];
  }
}

}  // namespace

void dsg_layout_fixed(ModelSpec* m, int32_t p, double* block, char* masks) {
  const int32_t n = p + 1;
  const int64_t size = pk_length(n);
  m->design_columns = p;
  m->cross_order = n;
  m->cross_size = size;
  m->cross_last = size - 1;
  m->fixed_cross_size = pk_length(p);
  m->cross_block = block;
  m->cross_products = block;
  m->iwls_cross_products = block + size;
  m->swept_cross_products = block + 2 * size;
  m->swept_iwls_products = block + 3 * size;
  m->saved_cross_products = block + 4 * size;
  m->start_coefficients = block + 5 * size;
  m->column_mask = masks;
  m->iwls_mask = masks + n;
}

void dsg_add_fixed_row(ModelSpec* m, const double* x, double y) {
  const int32_t p = m->design_columns;
  rank1(x, p, 1.0, m->cross_products);
  if (is_missing(y)) return;
  double* response_row = m->cross_products + pk_offset(p, 0);
  for (int32_t j = 0; j < p; ++j) response_row[j] += y * x[j];
}

bool dsg_add_working_row(ModelSpec* m, ResponseFamily* family, const double* x, double y, double t, double o,
                         bool has_trials, bool has_offset, bool count_identity, double* y_total) {
  const FamilySlots& f = family->slots;
  if (!f.check_response || !f.check_response(y)) return false;
  const int32_t p = m->design_columns;
  m->cross_products[m->cross_last] += y * y;
  if (y_total) *y_total += y;
  double mu0 = f.start(y, kStartEpsilon, &t, kStartShift);
  if (count_identity && y <= 0) y = mu0 = 1.0;
  if (is_missing(mu0)) return false;
  const double eta = f.link(mu0);
  const double d = f.mu_d1(mu0);
  if (is_missing(eta) || is_missing(d) || d == 0) return false;
  const double weight = 1.0;
  double v = f.variance_scaled(mu0, mu0, &weight, &t, 1.0, kVarianceFloor);
  if (std::fabs(v) < kVarianceFloor) v = 2 * kVarianceFloor;
  const double ytilde = has_trials ? y / t : y;
  const double z = (ytilde - mu0) / d + eta - (has_offset ? o : 0.0);
  const double w = d * d / v;
  if (is_missing(z) || is_missing(w) || !std::isfinite(z) || !std::isfinite(w)) return false;
  double* S = m->iwls_cross_products;
  rank1(x, p, w, S);
  double* response_row = S + pk_offset(p, 0);
  const double wz = w * z;
  for (int32_t j = 0; j < p; ++j) response_row[j] += wz * x[j];
  S[m->cross_last] += wz * z;
  return true;
}

int32_t dsg_sweep_pivots(double* S, int32_t n, int32_t count, char* mask, const char* only, MemoryPool* pool) {
  std::memset(mask, '0', static_cast<size_t>(n));
  if (n <= 0 || count <= 0) return 0;
  SweepRequest request{};
  request.order = n;
  request.thread_count = kSweepThreads;
  request.matrix = S;
  request.tolerance = kDesignSweepTolerance;
  request.mask = mask;
  request.pool = pool;
  SweepHandle* handle = sweep_context_create(&request, nullptr);
  // A context fails only for want of memory.
  if (!handle) return STEP_NO_MEMORY;
  for (int32_t k = 0; k < count && k < n; ++k)
    // 1 still sweeps the pivot (the batch is waited for by closing it); -1 needs a null handle or
    // a pivot out of range, which the loop rules out.
    if (!only || only[k] == '1') (void)sweep_context_pivot(handle, k);
  // Released at once: nothing later reads the contexts, and each holds blocks of the pool.
  sweep_context_release(handle);
  return 0;
}

int32_t dsg_sweep_fixed(ModelSpec* m, MemoryPool* pool, bool with_start) {
  const int32_t p = m->design_columns, n = m->cross_order;
  const size_t bytes = sizeof(double) * static_cast<size_t>(m->cross_size);
  std::memcpy(m->saved_cross_products, m->cross_products, bytes);
  std::memcpy(m->swept_cross_products, m->cross_products, bytes);
  std::memcpy(m->swept_iwls_products, m->iwls_cross_products, bytes);

  // The response column is never a pivot.
  int32_t r = dsg_sweep_pivots(m->swept_cross_products, n, p, m->column_mask, nullptr, pool);
  if (r) return r;
  int32_t kept = 0;
  for (int32_t k = 0; k < p; ++k) {
    if (m->column_mask[k] == '1') {
      ++kept;
      continue;
    }
    for (double* S : {m->cross_products, m->swept_cross_products}) {
      for (int32_t j = 0; j <= k; ++j) S[pk_offset(k, j)] = 0;
      for (int32_t i = k + 1; i < p; ++i) S[pk_offset(i, k)] = 0;
      S[pk_offset(p, k)] = 0;
    }
  }
  m->fixed_columns = kept;
  m->fixed_full_rank = kept == p;
  if (!with_start) return 0;

  // The working-response sweep takes only the kept columns, so the start has one value per kept
  // column even where missing responses made the two designs differ.
  r = dsg_sweep_pivots(m->swept_iwls_products, n, p, m->iwls_mask, m->column_mask, pool);
  if (r) return r;
  const double* coefficients = m->swept_iwls_products + pk_offset(p, 0);
  int32_t out = 0;
  for (int32_t k = 0; k < p; ++k) {
    if (m->column_mask[k] != '1') continue;
    m->start_coefficients[out++] = m->iwls_mask[k] == '1' ? coefficients[k] : 0.0;
  }
  for (int32_t k = out; k < n; ++k) m->start_coefficients[k] = 0;
  return 0;
}

}  // namespace zyl
