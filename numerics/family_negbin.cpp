// Negative binomial distribution (also the geometric) with k = theta phi, so that the variance is
// mu + k mu^2. At k <= 1e-8 the negative log-likelihood and its dispersion derivatives take
// their Poisson limits, where the lgamma and digamma differences would cancel.
#include "host/abi/types.h"
#include "numerics/family_objectives.h"
#include "numerics/special_digamma.h"
#include "numerics/special_lgamma.h"

namespace zyl {

namespace {
// The three routines that test this must agree on it: the Poisson branch of fam_negbin_negloglik
// writes no scratch, and the matching branches of the dispersion derivatives read none.
constexpr double kPoissonLimit = 1e-8;
double size_k(const ResponseFamily* f) { return f->parameter * f->dispersion_multiplier; }
}  // namespace

// scratch: L(1 + k mu); then a^2 (psi(y + a) - psi(a)) from d/dtheta.
double fam_negbin_negloglik(ResponseFamily* f) {
  const double mu = f->mean, y = f->response, e = f->epsilon;
  const double k = size_k(f);
  // Only a negative product is turned away, so a zero mean or a zero k goes on.
  if (k * mu < 0.0 || y < 0.0) return missing_value();
  if (k <= kPoissonLimit) return mu - y * fam_log_floor(mu, e);
  const double a = 1.0 / k;
  const double l1 = fam_log_floor(1.0 + k * mu, e);
  f->scratch[kScratchNegloglik] = l1;
  // The lgamma(y + 1) term is omitted because it depends on neither mu nor k; fam_negbin_logconst
  // supplies it.
  return num_lgamma(a) + (y + a) * l1 - y * fam_log_floor(k * mu, e) - num_lgamma(y + a);
}

double fam_negbin_negloglik_d1(ResponseFamily* f) {
  const double mu = f->mean, k = size_k(f);
  // The two terms of the derivative, (1 + k y) / (1 + k mu) and -y / mu, are combined so that the
  // residual shows directly and the result is exactly 0 at mu = y.
  return (mu - f->response) / (mu * (1.0 + k * mu));
}

double fam_negbin_negloglik_d2(ResponseFamily* f) {
  const double mu = f->mean, y = f->response, k = size_k(f);
  const double u = 1.0 + k * mu;
  return y / (mu * mu) - k * (1.0 + k * y) / (u * u);
}

double fam_negbin_negloglik_dphi(ResponseFamily* f) {
  double* s = f->scratch + kScratchNegloglik;
  const double mu = f->mean, y = f->response, k = size_k(f), phi = f->dispersion_multiplier;
  if (k <= kPoissonLimit) {
    const double r = y - mu;
    // The limit of the general expression as k goes to 0. With y = 2, mu = 1 and phi = 1 it is -(1
    // - 2) / 2 = 0.5.
    return -phi * (r * r - y) / 2.0;
  }
  const double a = 1.0 / k, a2 = a * a;
  double d;
  (void)num_digamma_diff(y + a, a, &d);  // a pole leaves d MissingValue, which the result carries
  // Stored for fam_negbin_negloglik_dphi2, so for k above the limit the order is negloglik, then
  // this routine, then the second derivative, all on the same record values.
  s[3] = a2 * d;
  // s[0] is the log(1 + k mu) left by fam_negbin_negloglik. The bracket is the derivative in k,
  // and phi converts it to one in f->parameter.
  return phi * ((mu - y) / (k * (1.0 + k * mu)) - a2 * s[0] + s[3]);
}

double fam_negbin_negloglik_dphi2(ResponseFamily* f) {
  const double* s = f->scratch + kScratchNegloglik;
  const double mu = f->mean, y = f->response, k = size_k(f), phi = f->dispersion_multiplier;
  if (k <= kPoissonLimit) {
    // The k^2 term of the series around k = 0, doubled. With y = 2, mu = 1 and phi = 1 the bracket
    // is -7/3 + 1 + 5/3 = 1/3, giving -1/3.
    return -phi * phi *
           ((mu * mu * mu - y * y * y) / 3.0 + (y - mu) * mu * mu + y * (3.0 * y - 1.0) / 6.0);
  }
  const double a = 1.0 / k, a2 = a * a, u = 1.0 + k * mu;
  int status;
  const double tri_a = num_trigamma(a, &status);
  const double tri_ay = num_trigamma(a + y, &status);
  // Differentiates the three terms of the first derivative in k, using da/dk = -a^2. That rule
  // produces the 2 a factors on the stored s[0] and s[3] and the a^4 on the trigamma difference.
  return phi * phi *
         (a2 * ((y - mu) * (1.0 + 2.0 * k * mu) / (u * u) - mu / u + 2.0 * a * s[0]) -
          2.0 * a * s[3] + a2 * a2 * (tri_a - tri_ay));
}

double fam_negbin_negloglik_dmu_dphi(ResponseFamily* f) {
  const double mu = f->mean, k = size_k(f);
  const double u = 1.0 + k * mu;
  // Differentiating the slope in k cancels its mu and squares 1 + k mu, so no division by the mean
  // remains.
  return f->dispersion_multiplier * (f->response - mu) / (u * u);
}

double fam_negbin_deviance(ResponseFamily* f) {
  const double mu = f->mean, y = f->response, e = f->epsilon;
  const double a = 1.0 / (f->parameter * f->dispersion_multiplier);
  // At y = 0 the y log(y / mu) term has limit 0 and y + a is just a, so the general formula
  // reduces to this. Phi acts only through a; there is no separate division by it as in the gamma
  // deviance.
  if (y == 0.0) return -2.0 * a * fam_log_floor(a / (mu + a), e);
  return 2.0 * (y * fam_log_floor(y / mu, e) - (y + a) * fam_log_floor((y + a) / (mu + a), e));
}

double fam_negbin_deviance_d1(ResponseFamily* f) {
  const double mu = f->mean, y = f->response;
  const double a = 1.0 / (f->parameter * f->dispersion_multiplier);
  // The a in front comes from combining -y / mu with (y + a) / (mu + a). The higher derivatives
  // keep those two fractions separate, and each is differentiated as a plain power.
  return -2.0 * a * (y - mu) / (mu * (mu + a));
}

double fam_negbin_deviance_d2(ResponseFamily* f) {
  const double mu = f->mean, y = f->response;
  const double a = 1.0 / (f->parameter * f->dispersion_multiplier), u = mu + a;
  return 2.0 * (y / (mu * mu) - (y + a) / (u * u));
}

double fam_negbin_deviance_d3(ResponseFamily* f) {
  const double mu = f->mean, y = f->response;
  const double a = 1.0 / (f->parameter * f->dispersion_multiplier), u = mu + a;
  return 2.0 * (-2.0 * y / (mu * mu * mu) + 2.0 * (y + a) / (u * u * u));
}

double fam_negbin_deviance_d4(ResponseFamily* f) {
  const double mu = f->mean, y = f->response;
  const double a = 1.0 / (f->parameter * f->dispersion_multiplier), u = mu + a;
  const double mu2 = mu * mu, u2 = u * u;
  return 2.0 * (6.0 * y / (mu2 * mu2) - 6.0 * (y + a) / (u2 * u2));
}

void fam_negbin_logconst(double* acc, ResponseFamily* f) {
  const double y = f->response;
  // A zero count is valid here, so the test admits 0, unlike the gamma and inverse Gaussian
  // versions.
  if (y >= 0.0) *acc += -num_lgamma(y + 1.0) * f->frequency;
}

double fam_negbin_variance(double mu, double k) { return mu + k * mu * mu; }
double fam_negbin_variance_d1(double mu, double k) { return 1.0 + 2.0 * k * mu; }
double fam_negbin_variance_d2(double, double k) { return 2.0 * k; }

double fam_negbin_variance_w(double mu, double, const double* scale, const double*, double,
                             double floor) {
  // The floor applies before both terms, so a tiny or negative mean cannot yield a variance below
  // that of the floor itself when the scale is nonnegative and the floor positive.
  const double m = mu < floor ? floor : mu;
  const double s = scale ? *scale : 1.0;
  // Here scale takes the place of k and multiplies only the quadratic term, whereas in the gamma
  // and inverse Gaussian versions it multiplies the whole variance. With m = 2 and a scale of 0.5
  // this gives 2 + 0.5 * 4 = 4; a null scale means k = 1.
  return m + s * m * m;
}

}  // namespace zyl
