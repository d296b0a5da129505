/*
 * Turns the parameters theta into a matrix V, its inverse, and a value with gradient.
 * cov_block_objective fills V first, stops there for a build-only call, and otherwise inverts by
 * sweeping. It then takes one of two routes: traces against the cross-products S, or per-subject
 * determinants followed by a callback for the quadratic forms. Both routes reuse the same scratch
 * slices, so the order of steps matters and one target serves one evaluation at a time. Prior
 * terms join on the trace route alone, after its likelihood part has succeeded.
 */
#include "sampling/cov_objective.h"

#include <cmath>
#include <cstring>

#include "numerics/cholesky.h"
#include "numerics/packed_kernels.h"
#include "numerics/special_packed_index.h"
#include "numerics/sweep.h"
#include "sampling/prior_density.h"
#include "records/zorvel_model_spec.h"

namespace zyl {

namespace {

constexpr double kTwoOverPi = 0.6366197723675814;
constexpr double kPi = 3.141592653589793;
constexpr double kMinusHalfLog2 = -0.34657359027997264;

void copy(double* to, const double* from, int64_t n) {
  std::memcpy(to, from, static_cast<size_t>(n) * sizeof(double));
}

// The COVPRIOR= term of one variance: adds minus its log density to *value and the derivative
// to *grad.
void prior_term(int32_t kind, double a, double x, double* value, double* grad) {
  switch (kind) {
    case COVPRIOR_UNIFORM:  // the standard deviation uniform: density of x ~ x^-1/2
      *value += 0.5 * std::log(x);
      *grad += 0.5 / x;
      break;
    case COVPRIOR_HALFCAUCHY: {
      // With a = 2 and x = 2, r is 1: the value gains log 2 - log(kTwoOverPi / 2) and the gradient
      // 4 / (4 * 2) = 0.5.
      const double r = x / a;
      *value += std::log(1.0 + r * r) - std::log(kTwoOverPi / a);
      *grad += 2.0 * x / (a * a * (1.0 + r * r));
      break;
    }
    case COVPRIOR_HALFNORMAL:
      *value += 0.5 * std::log(kPi * a) + kMinusHalfLog2 + x * x / (2.0 * a);
      *grad += x / a;
      break;
    default:
      break;
  }
}

int32_t subject_form(CovBlockTarget* t, double* value) {
  const CovSubjectForm& f = *t->subject_form;
  const int32_t q = t->shape.order;
  double* sub = t->work.packed;  // order n_s <= q
  double total = 0.0, count = 0.0;
  *value = 0.0;
  for (int32_t i = 0; i < f.threads; ++i) {
    const SubjectThreadEntry& e = f.entries[i];
    for (int32_t k = 0; k < e.subject_listed; ++k) {
      const int32_t s = e.subjects[k];
      if (s < 0) continue;
      if (f.subject_group && f.subject_group[s] != f.level) continue;
      const int32_t n = e.subject_rows ? e.subject_rows[s] : q;
      // The gathered triangle goes into scratch sized for order q, so a larger n has to stop here,
      // before the write.
      if (n < 1 || n > q) return -1;
      pk_gather(n, e.row_levels + static_cast<int64_t>(s) * f.level_stride, sub, t->V);
      double logdet = 0.0;
      const int32_t st = pk_cholesky_logdet(n, t->cholesky_tolerance, &logdet, sub);
      if (st != 0) return st;
      total += 0.5 * logdet;
      *value = total;
      // Counts vector elements, not subjects, because the log(2 pi) constant is due once per
      // element.
      count += n;
    }
  }
  double Q = 0.0;
  const int32_t st = f.run_quadforms(f.pass_context, &Q);
  if (st != 0) return st;
  *value = total + count * kHalfLog2PiCov + 0.5 * Q;
  return 0;
}

}  // namespace

// The terms must match the slices cov_objective_carve hands out. For q = 3 and P = 2, t is 6 and
// the sum is 12 + 6 + 9 + 4 + 3 = 34.
int64_t cov_objective_work_doubles(int32_t q, int32_t P) {
  const int64_t t = pk_length(q);
  return P * t + t + static_cast<int64_t>(q) * q + 2 * P + q;
}

void cov_objective_carve(CovObjectiveWork* w, double* block, char* mask, int32_t q, int32_t P) {
  const int64_t t = pk_length(q);
  w->derivs = block;
  w->packed = w->derivs + P * t;
  w->dense = w->packed + t;
  w->deriv_traces = w->dense + static_cast<int64_t>(q) * q;
  w->weighted_traces = w->deriv_traces + P;
  w->sweep_row = w->weighted_traces + P;
  w->mask = mask;
}

double pk_trace_product(const double* A, const double* B, int32_t q) {
  double diag = 0.0, off = 0.0;
  int64_t e = 0;
  for (int32_t i = 0; i < q; ++i) {
    // e walks the lower triangle row by row. For A = (2; 1, 3) and B = (1; 4, 5), diag is 17 and
    // off is 4, so the result is 25.
    for (int32_t j = 0; j < i; ++j, ++e) off += A[e] * B[e];
    diag += A[e] * B[e];
    ++e;
  }
  return diag + 2.0 * off;
}

// V and inverse must be separate buffers: the sweeps work in place on the copy, while each
// tolerance is still read from the untouched diagonal of V. On failure inverse is left partly
// swept.
int32_t cov_invert(const double* V, double* inverse, int32_t q, char* mask, double* row,
                   double relative_tolerance) {
  copy(inverse, V, pk_length(q));
  std::memset(mask, '0', static_cast<size_t>(q));
  for (int32_t k = 0; k < q; ++k) {
    // Relative to the variance, and never below 0: a pivot at or below it is not positive.
    const double tol = relative_tolerance * std::fabs(V[pk_index(k, k)]);
    sweep_pivot(inverse, k, q, mask, row, tol);
    if (mask[k] == '0') return -1;
  }
  return 0;
}

// The variances a COVPRIOR= term scores, by structure.
static_assert(kCovTypeCount == 14, "a new TYPE= row: which of its parameters a COVPRIOR= term scores");

bool cov_prior_scores_param(const CovBlockShape& s, int32_t k) {
  if (k < 0 || k >= s.param_count) return false;
  switch (s.type) {
    case COV_VC:
      return true;
    case COV_UN: {
      const int32_t q = s.order;
      const int32_t b = (s.band < 1 || s.band > q) ? q : s.band;
      if (b < q) return k < q;  // the q variances come first
      for (int32_t i = 0; i < q; ++i) {
        // The full triangle mixes variances and covariances: for order 3 the variances sit at 0, 2
        // and 5.
        if (k == pk_index(i, i)) return true;
      }
      return false;
    }
    case COV_TOEP:
      // With a single parameter the Toeplitz matrix is diagonal, and that parameter is its
      // variance.
      return s.param_count == 1;
    default:
      return false;
  }
}

int32_t cov_block_objective(const double* theta, CovBlockTarget* t, double* value, double* gradient,
                            bool build_only) {
  const CovBlockShape& s = t->shape;
  const int32_t q = s.order, P = s.param_count;
  CovObjectiveWork& w = t->work;
  cov_block_build(s, theta, t->V, w.derivs, build_only);
  if (build_only) return 0;
  if (cov_invert(t->V, t->V_inverse, q, w.mask, w.sweep_row, t->singularity_tolerance) != 0)
    return -1;
  if (t->subject_form) return subject_form(t, value);

  const int64_t e = pk_length(q);
  const double N = t->subjects;
  const double trace_s = pk_trace_product(t->S, t->V_inverse, q);
  // W = V^-1 S V^-1.
  copy(w.packed, t->S, e);
  pk_sym_sandwich(t->V_inverse, w.packed, q, w.dense);
  for (int32_t k = 0; k < P; ++k) {
    w.weighted_traces[k] = pk_trace_product(w.packed, w.derivs + k * e, q);
    w.deriv_traces[k] = pk_trace_product(t->V_inverse, w.derivs + k * e, q);
  }
  // The traces above have finished with W, so its slice can now hold the copy of V that the
  // factorisation overwrites.
  copy(w.packed, t->V, e);
  double logdet = 0.0;
  const int32_t st = pk_cholesky_logdet(q, t->cholesky_tolerance, &logdet, w.packed);
  if (st != 0) return st;
  double v = 0.5 * (trace_s + N * logdet) + q * N * kHalfLog2PiCov;
  // Written only after the last step that can fail. For q = 1, V = theta = 2, N = 10 and S = 30, W
  // is 7.5 and the gradient is 0.5 * (10 * 0.5 - 7.5) = -1.25.
  for (int32_t k = 0; k < P && gradient; ++k)
    gradient[k] = 0.5 * (N * w.deriv_traces[k] - w.weighted_traces[k]);
  if (t->prior_kind >= COVPRIOR_UNIFORM && t->prior_kind <= COVPRIOR_HALFNORMAL) {
    // Takes the prior's derivative when the caller wants no gradient.
    double sink = 0.0;
    for (int32_t k = 0; k < P; ++k) {
      if (!cov_prior_scores_param(s, k)) continue;
      prior_term(t->prior_kind, t->prior_a, theta[k], &v, gradient ? &gradient[k] : &sink);
    }
  }
  *value = v;
  return 0;
}

}  // namespace zyl
