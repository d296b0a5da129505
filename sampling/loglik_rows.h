// The data log-likelihood of a response family over rows: per-row value (with or without the
// normalising constants), and the gradient and Hessian of the fixed-and-scale block.
//
// A LoglikPlan settles the family, the dispersion and the checks once per evaluation; the row
// routines then call the family's slots without branching on the distribution and allocate
// nothing. The family record is the model's own and is written per row, so one plan serves one
// thread.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

#include "host/abi/types.h"
#include "numerics/family.h"
#include "numerics/family_shared.h"
#include "numerics/packed_kernels.h"

namespace zyl {

// Bounds on the mean of a row: below the floor (after division by 10) or above the ceiling the
// evaluation fails. The floor only applies where the family needs a mean away from 0.
inline constexpr double kMeanFloorTenth = 1.491668147e-154;
inline constexpr double kMeanCeiling = 5.643803094122288e102;
// At or above it a mean's tenth lies above the floor: the division need not be made.
inline constexpr double kMeanFloorCut = 1e-152;

struct LoglikPlan {
  ResponseFamily* family;  // configured by fam_configure (objective kind 1)
  double phi;              // the dispersion value the factor carries
  bool dispersion_free;    // phi is a parameter of the fixed-and-scale block
  bool with_constants;     // add each row's log normalising constant
  bool mean_floor;         // the family's mean must stay away from 0
  bool invert_scale;       // the eta routine takes 1/phi (gamma)
  int32_t block_mean;      // the inverse link over a block: 0 row by row, 1 exp, 2 logistic
  bool poisson_rows;       // the Poisson objective and eta derivatives inline, the slots' operations
};

// Settles the plan. The dispersion is free when the family has one and its input is
// MissingValue; then phi = free_phi (the parameter's value). With a fixed input phi is that
// input, and without a dispersion 1. Returns 0, or -1 for a family without its slots or configured
// for another objective than the negative log-likelihood.
[[nodiscard]] int32_t loglik_plan(LoglikPlan* plan, ResponseFamily* family, double free_phi, bool with_constants);

// One row's log-likelihood and its derivatives: d1 and d2 in eta, d3 the cross derivative in eta
// and phi, dphi and dphi2 in phi (the last three only with a free dispersion).
struct LoglikRowTerms {
  double loglik;
  double d1, d2, d3;
  double dphi, dphi2;
};

// Evaluates one row whose response is not missing; scale is the row's dispersion value (the
// plan's phi unless the model has one per group). Returns 0, or -1 when the mean is not a number
// or outside its bounds, or the family's objective is missing; terms is then partly written.
[[nodiscard]] int32_t loglik_row(const LoglikPlan& plan, double y, double eta, double trials, double scale,
                   bool with_gradient, LoglikRowTerms* terms);
// The same given the row's mean mu (the inverse link at eta).
[[nodiscard]] int32_t loglik_row_at_mean(const LoglikPlan& plan, double y, double mu, double trials, double scale,
                           bool with_gradient, LoglikRowTerms* terms);

// loglik_row_at_mean for a plan with poisson_rows (whose mean has its floor): the same operations,
// inline, since a call per row costs as much as the row's sums. Returns 0 or -1 alike. log_mu, when not
// null, holds the row's logarithm taken ahead (poisson_block_logs), so that no call nor branch on the
// count sits among the sums.
[[nodiscard]] inline int32_t loglik_poisson_row(const LoglikPlan& plan, double y, double mu, bool with_gradient,
                                                LoglikRowTerms* t, const double* log_mu = nullptr) {
  if (std::isnan(mu)) return -1;  // MissingValue included
  const double a = std::fabs(mu);
  if (a > kMeanCeiling) return -1;
  if (a < kMeanFloorCut && a / 10.0 < kMeanFloorTenth) return -1;
  // fam_poisson_negloglik and fam_poisson_eta_hess with the weight and multiplier 1.
  if (mu <= 0.0 || y < 0.0) return -1;
  // A zero count times the (finite) logarithm leaves mu as it is.
  double nll;
  if (log_mu) {
    // Both sides, then a choice by bits: a count of 0 comes in no order a branch could learn.
    const double with_count = mu - y * *log_mu;
    uint64_t mean_bits, count_bits;
    std::memcpy(&mean_bits, &mu, sizeof mean_bits);
    std::memcpy(&count_bits, &with_count, sizeof count_bits);
    const uint64_t zero = 0 - static_cast<uint64_t>(y == 0.0);
    const uint64_t chosen = (mean_bits & zero) | (count_bits & ~zero);
    std::memcpy(&nll, &chosen, sizeof nll);
  } else {
    nll = y == 0.0 ? mu : mu - y * fam_log_floor(mu, plan.family->epsilon);
  }
  if (std::isnan(nll)) return -1;
  t->loglik = -nll;
  if (with_gradient) {
    t->d1 = y - mu;
    t->d2 = -mu;
    t->d3 = t->dphi = t->dphi2 = 0.0;
  }
  return 0;
}

// log_mu[k] = fam_log_floor(mu[k], epsilon) for the rows k < n whose count y[k] is not 0 (nor missing):
// the logarithms loglik_poisson_row takes for them; 0 for the others.
inline void poisson_block_logs(const LoglikPlan& plan, const double* y, const double* mu, double* log_mu, int64_t n) {
  const double e = plan.family->epsilon;
  for (int64_t k = 0; k < n; ++k)
    log_mu[k] = y[k] != 0.0 && !is_missing(y[k]) ? fam_log_floor(mu[k], e) : 0.0;
}

// mu_i = the plan's inverse link at eta_i for a plan whose block_mean is 1 or 2, the same values
// as the family's slot gives row by row.
void loglik_block_means(int32_t kind, const double* eta, double* mu, int64_t n);

// Contiguous rows of one evaluation.
struct LoglikRows {
  int64_t count;
  const double* eta;     // linear predictor, offset included
  const double* y;       // MissingValue rows contribute nothing
  const double* trials;  // null: 1 for every row
  const double* scale;   // null: the plan's phi for every row (then no free-dispersion terms)
  const double* x;       // fixed columns of row i at x + i ld; read only with the gradient
  int64_t ld;
  int32_t p;  // fixed column count
};

// Sums of the rows: the log-likelihood, and with the gradient the log-likelihood gradient in
// (beta, phi) and its Hessian, packed, of order p (+1 with a free dispersion). The caller zeroes
// them before its first block; blocks add to them.
struct FixedScaleSums {
  double loglik;
  double* gradient;
  double* hessian;
};

// Adds the rows to sums. Returns 0, or -1 at the first row that fails (no later row is read).
[[nodiscard]] int32_t loglik_rows(const LoglikPlan& plan, const LoglikRows& rows, bool with_gradient,
                    FixedScaleSums* sums);

// The sums of one RANDOM statement's subjects over the same rows, as the subject pass's scan takes them
// (row by row in row order, from 0): for a row whose subject s = (int32) row[position] lies in
// [0, count) with owner[s] == thread, loglik[s] += the row's log-likelihood, gradient[s q + a] += d1 z_a
// and information[s q2 + pk_offset(a, b)] -= d2 z_a z_b, z the q values before the code; rows.x then
// holds whole rows (ld their stride).
struct SubjectRowSums {
  int32_t position;
  int32_t q;
  int32_t count;
  int32_t thread;
  const int32_t* owner;
  double* loglik;       // count
  double* gradient;     // q count
  double* information;  // q(q+1)/2 count
};

// Adds rows' terms to a SubjectRowSums target for a statement of Q columns (0: any up to kMax), the sums
// of one subject held in locals over a run of its rows: the same operations in the same order as adding
// each row to the target. store() once after the last row.
template <int32_t Q>
struct SubjectRowRun {
  static constexpr int32_t kMax = 4;
  const SubjectRowSums* to = nullptr;
  int32_t q = 0;
  int64_t q2 = 0;
  int32_t s = -1;
  double ll = 0.0;
  double g[Q > 0 ? Q : kMax] = {};
  double info[Q > 0 ? Q * (Q + 1) / 2 : kMax * (kMax + 1) / 2] = {};
  void start(const SubjectRowSums* target) {
    to = target;
    q = Q > 0 ? Q : target->q;
    q2 = pk_length(q);
  }
  void store() {
    if (s < 0) return;
    to->loglik[s] = ll;
    for (int32_t a = 0; a < q; ++a) to->gradient[static_cast<int64_t>(s) * q + a] = g[a];
    for (int64_t k = 0; k < q2; ++k) to->information[s * q2 + k] = info[k];
  }
  [[gnu::always_inline]] void add(const double* row, const LoglikRowTerms& t) {
    const int32_t subject = static_cast<int32_t>(row[to->position]);
    if (subject != s) {
      if (subject < 0 || subject >= to->count || to->owner[subject] != to->thread) return;
      store();
      s = subject;
      ll = to->loglik[s];
      for (int32_t a = 0; a < q; ++a) g[a] = to->gradient[static_cast<int64_t>(s) * q + a];
      for (int64_t k = 0; k < q2; ++k) info[k] = to->information[s * q2 + k];
    }
    ll += t.loglik;
    const double* z = row + to->position - q;
    for (int32_t a = 0; a < q; ++a) {
      g[a] += t.d1 * z[a];
      for (int32_t b = 0; b <= a; ++b) info[pk_offset(a, b)] -= t.d2 * z[a] * z[b];
    }
  }
};

// loglik_rows that also adds the rows to subjects (null: none), for a Poisson plan with the block
// exponential and at most 16 fixed columns; -1 for any other plan. The sums are the same bits.
[[nodiscard]] int32_t loglik_rows(const LoglikPlan& plan, const LoglikRows& rows, bool with_gradient,
                    FixedScaleSums* sums, const SubjectRowSums* subjects);
// Whether loglik_rows takes subjects' sums under the plan for p fixed columns.
[[nodiscard]] bool loglik_rows_take_subjects(const LoglikPlan& plan, int32_t p);

}  // namespace zyl
