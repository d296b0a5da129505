#include "sampling/separation.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "host/host_api.h"
#include "numerics/cholesky.h"
#include "numerics/packed_kernels.h"
#include "records/zorvel_model_spec.h"
#include "records/zorvel_run_context.h"

namespace zyl {

namespace {

// The packed information factored in place by the packed Cholesky rows; false when it is not
// positive definite.
bool factor(std::vector<double>& A, int32_t p) {
  for (int32_t i = 0; i < p; ++i) {
    const double s = pk_cholesky_row(i, A.data(), 0.0);
    if (!(s > 0) || !std::isfinite(s)) return false;
  }
  return true;
}

// x = (L L')^-1 x for the factor L.
void solve(const std::vector<double>& L, int32_t p, double* x) {
  pk_forward_solve(p, L.data(), x);
  pk_back_solve(p, L.data(), x);
}

}  // namespace

std::vector<int32_t> smp_growing_coefficients(IwlsPass pass, const double* theta, int64_t count, int32_t p) {
  std::vector<int32_t> growing;
  if (p <= 0 || pass.n < p) return growing;
  // From zero: a start search may already have gone far along a separating direction, where the
  // information is numerically zero.
  std::vector<double> b(theta, theta + count + 1), step(static_cast<size_t>(p)), se(step), back(step);
  std::fill(b.begin(), b.begin() + p, 0.0);
  std::vector<double> trial(b);
  ThreadWork* sums = pass.threads[0];
  pass.theta = trial.data();
  if (smp_iwls_sums(pass) != 0) return growing;
  double loglik = sums->loglik_total;
  std::vector<double> information(static_cast<size_t>(pk_length(p)));
  bool have_back = false;
  for (int32_t it = 1; it <= kSeparationSteps; ++it) {
    // The information is minus the log-likelihood Hessian the sums hold.
    for (size_t j = 0; j < information.size(); ++j) information[j] = -sums->iwls_information[j];
    if (!factor(information, p)) return growing;
    std::copy(sums->iwls_gradient, sums->iwls_gradient + p, step.begin());
    solve(information, p, step.data());
    if (it == 1)
      for (int32_t k = 0; k < p; ++k) {
        std::vector<double> unit(static_cast<size_t>(p), 0.0);
        unit[static_cast<size_t>(k)] = 1.0;
        solve(information, p, unit.data());
        se[static_cast<size_t>(k)] = std::sqrt(unit[static_cast<size_t>(k)]);
      }
    bool moved = false;
    for (int32_t k = 0; k < p; ++k)
      moved = moved || std::fabs(step[static_cast<size_t>(k)]) > 1e-6 * se[static_cast<size_t>(k)];
    if (!moved) return growing;  // converged: a finite maximum
    // Halve the step until the log-likelihood does not fall. Where it no longer rises at all (the
    // families' floors on the probabilities), the walk ends there.
    double f = 1.0;
    bool rose = false;
    for (int32_t h = 0; h <= 30 && !rose; ++h, f *= 0.5) {
      for (int32_t k = 0; k < p; ++k) trial[static_cast<size_t>(k)] = b[static_cast<size_t>(k)] + f * step[static_cast<size_t>(k)];
      rose = smp_iwls_sums(pass) == 0 && sums->loglik_total >= loglik - 1e-12 * std::fabs(loglik);
    }
    if (!rose) {
      std::copy(b.begin(), b.begin() + p, trial.begin());
      if (smp_iwls_sums(pass) != 0) return growing;
      break;
    }
    loglik = sums->loglik_total;
    std::copy(trial.begin(), trial.begin() + p, b.begin());
    if (it == kSeparationSteps - 10) {
      std::copy(b.begin(), b.begin() + p, back.begin());
      have_back = true;
    }
  }
  // The Newton step at the last point: where the log-likelihood meets the families' floors on the
  // probabilities, the steps that still rise are short, but the full step stays long.
  for (size_t j = 0; j < information.size(); ++j) information[j] = -sums->iwls_information[j];
  const bool factored = factor(information, p);
  if (factored) {
    std::copy(sums->iwls_gradient, sums->iwls_gradient + p, step.begin());
    solve(information, p, step.data());
  }
  for (int32_t k = 0; k < p; ++k) {
    const auto K = static_cast<size_t>(k);
    if ((have_back && std::fabs(b[K] - back[K]) > se[K]) || (factored && std::fabs(step[K]) > se[K]))
      growing.push_back(k);
  }
  return growing;
}

void smp_warn_separation(RunContext* ctx, const IwlsPass& pass, const double* theta, bool proper_prior) {
  const ModelSpec* m = ctx->model_spec;
  if (proper_prior || (m->dist != kDistBinary && m->dist != kDistBinomial)) return;
  const std::vector<int32_t> growing = smp_growing_coefficients(pass, theta, m->total_params, m->fixed_columns);
  if (growing.empty()) return;
  std::string names;
  const ParamNameTable& table = m->names.names;
  for (size_t i = 0; i < growing.size(); ++i) {
    if (i > 0) names += ", ";
    const int32_t k = growing[i];
    if (k < table.count && table.entries[k].text)
      names.append(table.entries[k].text, static_cast<size_t>(table.entries[k].length));
    else
      names += "?";
  }
  host_log_line("WARNING: The responses are separated: the likelihood grows without bound as the coefficients of "
                "%s grow, so under the flat coefficient prior the posterior is improper. A proper coefficient prior "
                "(COEFFPRIOR=NORMAL) is needed.",
                names.c_str());
  raise_code(ctx, STEP_WARNING);
}

}  // namespace zyl
