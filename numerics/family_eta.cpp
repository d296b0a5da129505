/*
 * Turns one observation's mean, response and weight into derivatives with respect to the linear
 * predictor and leaves them in the record's result fields. The chain routines get their factors
 * through the function pointers in f->slots, while the closed forms have a particular link already
 * worked in. Nothing here computes f->mean, so it must already match the current predictor, and
 * the slots a routine calls must be set. Routines that store several results also store the
 * lower-order one. The Hessian and d34 routines both write result 2, so one overwrites the other's
 * value.
 */
#include "numerics/family_eta.h"

namespace zyl {

namespace {

// mu clamped into [e, 1 - e].
double clamp_unit(const ResponseFamily* f) {
  // A positive epsilon keeps both mu and 1 - mu away from zero, so the divisions by p and 1 - p
  // stay finite. With e = 0.001, a mean of 1 gives 0.999 and a mean of 0 gives 0.001. A NaN mean
  // fails both comparisons and comes back as e.
  const double e = f->epsilon, mu = f->mean;
  if (mu > 1.0 - e) return 1.0 - e;
  return mu > e ? mu : e;
}

// mu kept at or above e.
double floor_positive(const ResponseFamily* f) {
  // Only the lower side is bounded, because the Poisson routines divide by the mean but never by 1
  // - mu.
  return f->mean > f->epsilon ? f->mean : f->epsilon;
}

// The binary closed forms of the deviance's third and fourth derivatives, without 1/phi.
double binary_d3(double mu) { return 2.0 * mu * (1.0 - mu) * (1.0 - 2.0 * mu); }
// This is 2 mu (1 - mu) (1 - 6 mu + 6 mu^2) multiplied out, the derivative of binary_d3 in eta
// when dmu/deta = mu (1 - mu). At mu = 0.5 the sum is 0.5 - 1.75 + 1.5 - 0.375 = -0.125, so it
// returns -0.25, while binary_d3 returns 0 there.
double binary_d4(double mu) {
  const double mu2 = mu * mu;
  return 2.0 * (mu - 7.0 * mu2 + 12.0 * mu2 * mu - 6.0 * mu2 * mu2);
}

}  // namespace

void fam_chain_eta_grad(void*, ResponseFamily* f, void*, double) {
  f->result1 = -f->slots.objective_d1(f) * f->slots.mu_d1(f->mean);
}

void fam_chain_eta_hess(void*, ResponseFamily* f, void*, double) {
  const double d1 = f->slots.objective_d1(f), d2 = f->slots.objective_d2(f);
  const double m1 = f->slots.mu_d1(f->mean), m2 = f->slots.mu_d2(f->mean);
  f->result1 = -d1 * m1;
  // The objective's slope meets the link's curvature, and the objective's curvature meets the
  // squared link slope. With an identity link m1 = 1 and m2 = 0, which leaves -d2.
  f->result2 = -(d1 * m2 + d2 * m1 * m1);
}

void fam_chain_eta_hess_phi(void* c, ResponseFamily* f, void* m, double s) {
  fam_chain_eta_hess(c, f, m, s);
  // A single factor of the link slope is enough, because eta enters the cross derivative once,
  // through the mean.
  f->result3 = -f->slots.mu_d1(f->mean) * f->slots.negloglik_dmu_dphi(f);
}

void fam_normal_eta_grad(void*, ResponseFamily* f, void*, double s) {
  f->result1 = f->weight * (f->response - f->mean) / s;
}

void fam_normal_eta_hess(void*, ResponseFamily* f, void*, double s) {
  f->result1 = f->weight * (f->response - f->mean) / s;
  // Differentiating y - mu in eta brings down minus the link slope, which is 1 for an identity
  // link.
  f->result2 = -f->weight * f->slots.mu_d1(f->mean) / s;
}

void fam_normal_eta_hess_phi(void* c, ResponseFamily* f, void* m, double s) {
  fam_normal_eta_hess(c, f, m, s);
  f->result3 = -f->slots.mu_d1(f->mean) * f->slots.negloglik_dmu_dphi(f);
}

void fam_gamma_eta_grad(void*, ResponseFamily* f, void*, double s) {
  // Under the reciprocal link eta = 1 / mu the link slope is -mu^2, which cancels the mu^2 in the
  // gamma's derivative and leaves the minus sign. With w = 1, y = 3, mu = 2 and s = 0.5 the result
  // is -2.
  f->result1 = -f->weight * (f->response - f->mean) / s;
}

void fam_gamma_eta_hess(void*, ResponseFamily* f, void*, double s) {
  f->result1 = -f->weight * (f->response - f->mean) / s;
  // No minus sign appears because the reciprocal link's slope is itself negative: at mu = 2 it is
  // -4, giving -4 w / s.
  f->result2 = f->weight * f->slots.mu_d1(f->mean) / s;
}

void fam_gamma_eta_hess_phi(void* c, ResponseFamily* f, void* m, double s) {
  fam_gamma_eta_hess(c, f, m, s);
  f->result3 = -f->slots.mu_d1(f->mean) * f->slots.negloglik_dmu_dphi(f);
}

void fam_canonical_eta_grad(void*, ResponseFamily* f, void*, double) {
  // With a canonical link the link slope cancels the variance and leaves the plain residual. The
  // binary and Poisson Hessian routines store the same expression as their result 1, so this
  // gradient pairs with both.
  f->result1 = f->weight * (f->response - f->mean);
}

void fam_binary_eta_hess(void*, ResponseFamily* f, void*, double) {
  const double mu = f->mean;
  f->result1 = f->weight * (f->response - mu);
  // The response drops out of the second derivative, which shrinks to 0 as the mean nears 0 or 1.
  f->result2 = -f->weight * mu * (1.0 - mu);
}

void fam_binomial_eta_grad(void*, ResponseFamily* f, void*, double) {
  // The mean is a probability and the response a count, so the mean is scaled by the trials before
  // subtracting. With y = 3, n = 10, mu = 0.2 and w = 1 the result is 3 - 2 = 1.
  f->result1 = f->weight * (f->response - f->trials * f->mean);
}

void fam_binomial_eta_hess(void*, ResponseFamily* f, void*, double) {
  const double mu = f->mean, n = f->trials;
  f->result1 = f->weight * (f->response - n * mu);
  f->result2 = -f->weight * n * mu * (1.0 - mu);
}

void fam_poisson_eta_hess(void*, ResponseFamily* f, void*, double) {
  f->result1 = f->weight * (f->response - f->mean);
  // Under the log link the mean is its own derivative in eta, so no slot call is needed.
  f->result2 = -f->weight * f->mean;
}

void fam_binary_chain_eta_grad(void*, ResponseFamily* f, void*, double) {
  // Only the divisor is clamped; the link slope is taken at the raw mean, as in the other clamped
  // routines.
  const double p = clamp_unit(f), w = f->weight, m1 = f->slots.mu_d1(f->mean);
  f->result1 = f->response != 0.0 ? w * m1 / p : -w * m1 / (1.0 - p);
}

void fam_binary_chain_eta_hess(void*, ResponseFamily* f, void*, double) {
  const double p = clamp_unit(f), w = f->weight;
  const double m1 = f->slots.mu_d1(f->mean), m2 = f->slots.mu_d2(f->mean);
  // x is the probability given to the outcome that occurred, so one squared term serves both
  // cases; only h changes sign. With w = 1, p = 0.8 and a zero response, x = 0.2, h = -5 and the
  // second derivative in mu is -25.
  const double x = f->response != 0.0 ? p : 1.0 - p;
  const double h = f->response != 0.0 ? w / p : -w / (1.0 - p);
  f->result1 = h * m1;
  f->result2 = -(w / (x * x)) * m1 * m1 + h * m2;
}

void fam_binomial_chain_eta_grad(void*, ResponseFamily* f, void*, double) {
  const double p = clamp_unit(f), y = f->response, n = f->trials;
  f->result1 = f->weight * (y / p - (n - y) / (1.0 - p)) * f->slots.mu_d1(f->mean);
}

void fam_binomial_chain_eta_hess(void*, ResponseFamily* f, void*, double) {
  const double p = clamp_unit(f), y = f->response, n = f->trials, w = f->weight, q = 1.0 - p;
  const double m1 = f->slots.mu_d1(f->mean), m2 = f->slots.mu_d2(f->mean);
  // l is the log-likelihood's slope in mu, kept because the link curvature term needs it again. It
  // is 0 at p = y / n.
  const double l = w * (y / p - (n - y) / q);
  f->result1 = l * m1;
  f->result2 = -w * (y / (p * p) + (n - y) / (q * q)) * m1 * m1 + l * m2;
}

void fam_poisson_chain_eta_grad(void*, ResponseFamily* f, void*, double) {
  const double q = floor_positive(f);
  f->result1 = f->weight * (f->response / q - 1.0) * f->slots.mu_d1(f->mean);
}

void fam_poisson_chain_eta_hess(void*, ResponseFamily* f, void*, double) {
  const double q = floor_positive(f), y = f->response, w = f->weight;
  const double m1 = f->slots.mu_d1(f->mean), m2 = f->slots.mu_d2(f->mean);
  // For a zero response g is -w and the squared term in result 2 vanishes, leaving -w m2.
  const double g = w * (y / q - 1.0);
  f->result1 = g * m1;
  f->result2 = -w * (y / (q * q)) * m1 * m1 + g * m2;
}

void fam_normal_dev_eta_grad(void*, ResponseFamily* f, void*, double) {
  f->result1 = 2.0 * f->weight * (f->response - f->mean);
}

void fam_normal_dev_eta_hess(void* c, ResponseFamily* f, void* m, double s) {
  fam_normal_dev_eta_grad(c, f, m, s);
  f->result2 = -2.0 * f->weight;
}

void fam_gamma_dev_eta_grad(void*, ResponseFamily* f, void*, double) {
  f->result1 = -2.0 * f->weight * (f->response - f->mean);
}

void fam_gamma_dev_eta_hess(void* c, ResponseFamily* f, void* m, double s) {
  fam_gamma_dev_eta_grad(c, f, m, s);
  // Follows from differentiating result 1, with the reciprocal link's slope -mu^2 written in
  // directly, where fam_gamma_eta_hess asks the slot for it.
  f->result2 = -2.0 * f->weight * f->mean * f->mean;
}

void fam_binary_dev_eta_grad(void*, ResponseFamily* f, void*, double) {
  const double mu = f->mean;
  // Both branches equal 2 (y - mu) for responses 0 and 1; any other nonzero response counts as 1.
  f->result1 = f->response != 0.0 ? 2.0 * (1.0 - mu) : -2.0 * mu;
}

void fam_binary_dev_eta_hess(void* c, ResponseFamily* f, void* m, double s) {
  fam_binary_dev_eta_grad(c, f, m, s);
  f->result2 = -2.0 * f->mean * (1.0 - f->mean);
}

void fam_binomial_dev_eta_grad(void*, ResponseFamily* f, void*, double) {
  const double mu = f->mean, y = f->response, n = f->trials;
  // Expands to 2 (y - n mu): successes each add 1 - mu and failures each take away mu.
  f->result1 = 2.0 * (y * (1.0 - mu) - (n - y) * mu);
}

void fam_binomial_dev_eta_hess(void* c, ResponseFamily* f, void* m, double s) {
  fam_binomial_dev_eta_grad(c, f, m, s);
  f->result2 = -2.0 * f->trials * f->mean * (1.0 - f->mean);
}

void fam_poisson_dev_eta_grad(void*, ResponseFamily* f, void*, double) {
  f->result1 = 2.0 * f->weight * (f->response - f->mean);
}

void fam_poisson_dev_eta_hess(void* c, ResponseFamily* f, void* m, double s) {
  fam_poisson_dev_eta_grad(c, f, m, s);
  f->result2 = -2.0 * f->weight * f->mean;
}

// Faa di Bruno's formula over the deviance's derivatives in mu and the link's.
void fam_chain_eta_d3(void*, ResponseFamily* f, void*, double) {
  const double mu = f->mean;
  const double d1 = f->slots.deviance_d1(f), d2 = f->slots.deviance_d2(f),
               d3 = f->slots.deviance_d3(f);
  const double m1 = f->slots.mu_d1(mu), m2 = f->slots.mu_d2(mu), m3 = f->slots.mu_d3(mu);
  // Multiplied out this is d3 m1^3 + 3 d2 m1 m2 + d1 m3; one m1 is factored from the first two
  // terms. The sign is not flipped here, unlike in the Hessian routines.
  f->result1 = (d3 * m1 * m1 + 3.0 * d2 * m2) * m1 + d1 * m3;
}

void fam_chain_eta_d34(void* c, ResponseFamily* f, void* m, double s) {
  fam_chain_eta_d3(c, f, m, s);
  const double mu = f->mean;
  const double d1 = f->slots.deviance_d1(f), d2 = f->slots.deviance_d2(f),
               d3 = f->slots.deviance_d3(f), d4 = f->slots.deviance_d4(f);
  const double m1 = f->slots.mu_d1(mu), m2 = f->slots.mu_d2(mu), m3 = f->slots.mu_d3(mu),
               m4 = f->slots.mu_d4(mu);
  const double m1s = m1 * m1;
  // With an identity link m1 = 1 and the higher link derivatives are 0, so only d4 remains, which
  // is what fam_identity_eta_d34 stores.
  f->result2 =
      d4 * m1s * m1s + 6.0 * d3 * m1s * m2 + d2 * (4.0 * m1 * m3 + 3.0 * m2 * m2) + d1 * m4;
}

void fam_identity_eta_d3(void*, ResponseFamily* f, void*, double) {
  f->result1 = f->slots.deviance_d3(f);
}

void fam_identity_eta_d34(void*, ResponseFamily* f, void*, double) {
  f->result1 = f->slots.deviance_d3(f);
  f->result2 = f->slots.deviance_d4(f);
}

// Under the identity link the normal deviance is quadratic in eta, so nothing is left past the
// second derivative.
void fam_normal_eta_d3(void*, ResponseFamily* f, void*, double) { f->result1 = 0.0; }

void fam_normal_eta_d34(void*, ResponseFamily* f, void*, double) {
  f->result1 = 0.0;
  f->result2 = 0.0;
}

void fam_gamma_eta_d3(void*, ResponseFamily* f, void*, double) {
  const double mu = f->mean;
  // With mu = 1 / eta the deviance's second derivative is 2 mu^2, and differentiating further
  // gives -4 mu^3 and then 12 mu^4. At mu = 2 and a multiplier of 1 these are -32 and 192.
  f->result1 = -4.0 * mu * mu * mu / f->dispersion_multiplier;
}

void fam_gamma_eta_d34(void* c, ResponseFamily* f, void* m, double s) {
  fam_gamma_eta_d3(c, f, m, s);
  const double mu2 = f->mean * f->mean;
  f->result2 = 12.0 * mu2 * mu2 / f->dispersion_multiplier;
}

void fam_binary_eta_d3(void*, ResponseFamily* f, void*, double) {
  // The response is absent because, under the logit link, it enters the deviance only through a
  // term linear in eta.
  f->result1 = binary_d3(f->mean) / f->dispersion_multiplier;
}

void fam_binary_eta_d34(void*, ResponseFamily* f, void*, double) {
  f->result1 = binary_d3(f->mean) / f->dispersion_multiplier;
  f->result2 = binary_d4(f->mean) / f->dispersion_multiplier;
}

void fam_binomial_eta_d3(void*, ResponseFamily* f, void*, double) {
  // A binomial deviance curves like that of n binary trials sharing one mean, hence the factor of
  // trials.
  f->result1 = binary_d3(f->mean) / f->dispersion_multiplier * f->trials;
}

void fam_binomial_eta_d34(void*, ResponseFamily* f, void*, double) {
  f->result1 = binary_d3(f->mean) / f->dispersion_multiplier * f->trials;
  f->result2 = binary_d4(f->mean) / f->dispersion_multiplier * f->trials;
}

void fam_poisson_eta_d3(void*, ResponseFamily* f, void*, double) {
  f->result1 = 2.0 * f->mean / f->dispersion_multiplier;
}

void fam_poisson_eta_d34(void*, ResponseFamily* f, void*, double) {
  f->result1 = 2.0 * f->mean / f->dispersion_multiplier;
  // Under the log link differentiating mu in eta gives mu again, so the third and fourth
  // derivatives coincide.
  f->result2 = 2.0 * f->mean / f->dispersion_multiplier;
}

}  // namespace zyl
