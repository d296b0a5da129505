// Binary (y = 0 or not) and binomial (y events of n trials) distributions. Their deviance is
// minus twice the log-likelihood, without the saturated model's term.
#include "host/abi/types.h"
#include "numerics/family_objectives.h"
#include "numerics/special_lgamma.h"

namespace zyl {

// Computes one observation's negative log-likelihood and deviance, their derivatives in the mean,
// and the variance function. fam_configure puts these routines into the record's slots; the
// objectives then read their inputs from the record and change nothing in it. Each deviance
// formula is twice its log-likelihood counterpart, so the two must change together. Values use
// logarithms floored by epsilon, but derivatives divide by mu or 1 - mu directly and need a mean
// strictly between 0 and 1.
double fam_binary_negloglik(ResponseFamily* f) {
  const double mu = f->mean;
  // Only zero or non-zero matters: a response of 2 counts as an event just as 1 does.
  const double l =
      f->response != 0.0 ? fam_log_floor(mu, f->epsilon) : fam_log_floor(1.0 - mu, f->epsilon);
  return -l / f->dispersion_multiplier;
}

// The sign pulls mu towards the outcome: with mu = 0.8 and phi = 1, an event gives -1.25 and a
// non-event 5.
double fam_binary_negloglik_d1(ResponseFamily* f) {
  const double mu = f->mean, phi = f->dispersion_multiplier;
  return f->response != 0.0 ? -1.0 / (mu * phi) : 1.0 / ((1.0 - mu) * phi);
}

double fam_binary_negloglik_d2(ResponseFamily* f) {
  const double mu = f->mean, phi = f->dispersion_multiplier;
  // One formula serves both outcomes, since differentiating twice through 1 - mu multiplies by -1
  // twice.
  const double x = f->response != 0.0 ? mu : 1.0 - mu;
  return 1.0 / (x * x * phi);
}

double fam_binary_deviance(ResponseFamily* f) {
  const double mu = f->mean;
  const double l =
      f->response != 0.0 ? fam_log_floor(mu, f->epsilon) : fam_log_floor(1.0 - mu, f->epsilon);
  return -2.0 * l / f->dispersion_multiplier;
}

// The deviance's derivatives as functions of x = mu (y not 0) or x = 1 - mu (y = 0): each order
// in 1 - mu carries a factor -1.
double fam_binary_deviance_d1(ResponseFamily* f) {
  const double mu = f->mean, phi = f->dispersion_multiplier;
  return (f->response != 0.0 ? -2.0 / mu : 2.0 / (1.0 - mu)) / phi;
}

double fam_binary_deviance_d2(ResponseFamily* f) {
  const double mu = f->mean, phi = f->dispersion_multiplier;
  const double x = f->response != 0.0 ? mu : 1.0 - mu;
  return 2.0 / (x * x) / phi;
}

double fam_binary_deviance_d3(ResponseFamily* f) {
  const double mu = f->mean, phi = f->dispersion_multiplier;
  // An odd order keeps the sign of the inner derivative, so the two outcomes need separate
  // returns.
  if (f->response != 0.0) return -4.0 / (mu * mu * mu) / phi;
  const double x = 1.0 - mu;
  return 4.0 / (x * x * x) / phi;
}

double fam_binary_deviance_d4(ResponseFamily* f) {
  const double mu = f->mean, phi = f->dispersion_multiplier;
  const double x = f->response != 0.0 ? mu : 1.0 - mu;
  const double x2 = x * x;
  // Successive derivatives of -2 log x are -2/x, 2/x^2, -4/x^3 and 12/x^4.
  return 12.0 / (x2 * x2) / phi;
}

// The unnamed argument fills the place where the binomial version takes its trials, so both fit
// FamVarianceFn.
double fam_binary_variance(double mu, double) { return mu * (1.0 - mu); }
double fam_binary_variance_d1(double mu, double) { return 1.0 - 2.0 * mu; }
double fam_binary_variance_d2(double, double) { return -2.0; }

double fam_binary_variance_w(double mu, double, const double*, const double*, double, double) {
  return mu * (1.0 - mu);
}

// Here y is a count of events, while mu is the probability for one trial, not the expected count.
double fam_binomial_negloglik(ResponseFamily* f) {
  const double mu = f->mean, y = f->response, n = f->trials, e = f->epsilon;
  return (-y * fam_log_floor(mu, e) - (n - y) * fam_log_floor(1.0 - mu, e)) /
         f->dispersion_multiplier;
}

// Zero where mu equals y / n: y = 3, n = 10 and mu = 0.3 give -10 + 10.
double fam_binomial_negloglik_d1(ResponseFamily* f) {
  const double mu = f->mean, y = f->response, n = f->trials;
  return (-y / mu + (n - y) / (1.0 - mu)) / f->dispersion_multiplier;
}

// Both terms are non-negative for 0 <= y <= n, so the objective is convex in mu.
double fam_binomial_negloglik_d2(ResponseFamily* f) {
  const double mu = f->mean, y = f->response, n = f->trials, x = 1.0 - mu;
  return (y / (mu * mu) + (n - y) / (x * x)) / f->dispersion_multiplier;
}

double fam_binomial_deviance(ResponseFamily* f) {
  const double mu = f->mean, y = f->response, n = f->trials, e = f->epsilon;
  return 2.0 * (-y * fam_log_floor(mu, e) - (n - y) * fam_log_floor(1.0 - mu, e)) /
         f->dispersion_multiplier;
}

double fam_binomial_deviance_d1(ResponseFamily* f) {
  const double mu = f->mean, y = f->response, n = f->trials;
  return 2.0 * (-y / mu + (n - y) / (1.0 - mu)) / f->dispersion_multiplier;
}

double fam_binomial_deviance_d2(ResponseFamily* f) {
  const double mu = f->mean, y = f->response, n = f->trials, x = 1.0 - mu;
  return 2.0 * (y / (mu * mu) + (n - y) / (x * x)) / f->dispersion_multiplier;
}

double fam_binomial_deviance_d3(ResponseFamily* f) {
  const double mu = f->mean, y = f->response, n = f->trials, x = 1.0 - mu;
  // The event and non-event terms have opposite signs and cancel when y = n - y and mu = 0.5.
  return 2.0 * (-2.0 * y / (mu * mu * mu) + 2.0 * (n - y) / (x * x * x)) / f->dispersion_multiplier;
}

double fam_binomial_deviance_d4(ResponseFamily* f) {
  const double mu = f->mean, y = f->response, n = f->trials, x = 1.0 - mu;
  const double mu2 = mu * mu, x2 = x * x;
  return 2.0 * (6.0 * y / (mu2 * mu2) + 6.0 * (n - y) / (x2 * x2)) / f->dispersion_multiplier;
}

// Adds the log of the binomial coefficient, which does not depend on mu; n = 10 and y = 3 add log
// 120, times frequency and weight. The caller must initialise the accumulator.
void fam_binomial_logconst(double* acc, ResponseFamily* f) {
  const double y = f->response, n = f->trials;
  *acc += (num_lgamma(n + 1.0) - num_lgamma(y + 1.0) - num_lgamma(n - y + 1.0)) * f->frequency *
          f->weight;
}

// This is the variance of the proportion y / n, not of the count: mu = 0.3 and n = 10 give 0.021.
// It requires a non-zero n.
double fam_binomial_variance(double mu, double n) { return mu * (1.0 - mu) / n; }
double fam_binomial_variance_d1(double mu, double n) { return (1.0 - 2.0 * mu) / n; }
double fam_binomial_variance_d2(double, double n) { return -2.0 / n; }

double fam_binomial_variance_w(double mu, double, const double*, const double* trials, double,
                               double) {
  // Tested first, so a missing mean gives a missing result whatever the trials are.
  if (is_missing(mu)) return missing_value();
  const double v = mu * (1.0 - mu);
  // Without a trials pointer the result is the variance for a single trial.
  if (!trials) return v;
  const double n = *trials;
  if (is_missing(n)) return missing_value();
  // Returns zero before the division, so n = 0 cannot divide and a negative n cannot give a
  // negative variance.
  if (n <= 0.0) return 0.0;
  return v / n;
}

}  // namespace zyl
