// The variate algorithms pinned with scripted uniforms, invalid parameters, the fill protocol, the
// stream set-up and the caches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <limits>
#include <string>
#include <vector>

#include "host/abi/types.h"
#include "numerics/variates.h"
#include "rng/rng_stream.h"
#include "test_variates_support.h"

namespace zyl {
namespace {

using zyl_test::make_stream;
using zyl_test::ScriptedStream;

// NaN fails every ordered comparison, so a range check written as "reject if p < 0 or p > 1" would
// let it through. The invalid-parameter cases pass it in for that reason.
constexpr double kNaNVariatesAlgorithms = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfVariatesAlgorithms = std::numeric_limits<double>::infinity();

// Smallest x with P(X <= x) >= u for a distribution given by its probabilities from 0 up.
double inverse_cdf(const std::vector<double>& pmf, double u) {
  // Adds up probabilities from 0 until the sum reaches u. With pmf {0.2, 0.3, 0.5} and u = 0.45
  // the sums are 0.2 and 0.5, so the answer is 1. A sum exactly equal to u already counts as
  // reached, and the variates are held to the same tie rule.
  double cdf = 0;
  for (size_t k = 0; k < pmf.size(); ++k) {
    cdf += pmf[k];
    if (cdf >= u) return static_cast<double>(k);
  }
  // Reached when the listed probabilities add up to less than u, by rounding or because the table
  // is cut off. The answer is then one past the last listed value, so callers pass tables long
  // enough for their largest u.
  return static_cast<double>(pmf.size());
}

// Equal draws, or both MissingValue.
bool same_draw(double x, double y) { return x == y || (is_missing(x) && is_missing(y)); }

// Builds each term from the one before, p[k] = p[k-1] * mean / k, which avoids large factorials
// and powers. For mean 3 the terms start 0.0498, 0.1494, 0.2240, 0.2240. The table is cut at upto,
// so the terms add up to slightly less than 1.
std::vector<double> poisson_pmf(double mean, int upto) {
  std::vector<double> p(upto + 1);
  p[0] = std::exp(-mean);
  for (int k = 1; k <= upto; ++k) p[k] = p[k - 1] * mean / k;
  return p;
}

// Works on logarithms so that the binomial coefficients for n = 400 do not overflow. It needs 0 <
// p < 1: at p = 0 the k = 0 term would be 0 times minus infinity, which is NaN. The tests for p =
// 0 and p = 1 therefore state their answers directly.
std::vector<double> binomial_pmf(int n, double p) {
  std::vector<double> out(n + 1);
  for (int k = 0; k <= n; ++k)
    out[k] = std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) + k * std::log(p) +
                      (n - k) * std::log1p(-p));
  return out;
}

// Pins the order inside a polar pair: the first uniform gives the value returned at once, the
// second gives the value kept for the next call. Swapping them would leave the distribution intact
// but change the sequence of draws.
TEST(VariatesNormal, PolarPairOrderAndCache) {
  ScriptedStream s;
  s.script({0.8, 0.3});
  // The scripted uniforms map to 2U - 1, so 0.8 and 0.3 become 0.6 and -0.4. Their squares add up
  // to 0.52, which lies inside the unit disc, so the pair is accepted. The factor f is then about
  // 1.586 and the two normals are about 0.951 and -0.634.
  const double u = 0.6, v = -0.4, sum = u * u + v * v;
  const double f = std::sqrt(-2.0 * std::log(sum) / sum);
  EXPECT_DOUBLE_EQ(rv_normal(s.get()), u * f);
  EXPECT_EQ(s.used(), 2u);
  EXPECT_DOUBLE_EQ(rv_normal(s.get()), v * f);  // the cached second value, no draw
  EXPECT_EQ(s.used(), 2u);

  // The lognormal shares the pair.
  s.script({0.8, 0.3});
  // The kept value was used up above, so this call has to start a new pair. The expected count of
  // 2 below also relies on script() starting the count again.
  EXPECT_DOUBLE_EQ(rv_normal(s.get()), u * f);
  EXPECT_NEAR(rv_lognormal(s.get()), std::exp(v * f), 1e-15);
  EXPECT_EQ(s.used(), 2u);
}

TEST(VariatesNormal, RejectsOutsideTheDiscAndTheOrigin) {
  ScriptedStream s;
  // (0.95, 0.95) lies outside the disc; (0.5, 0.5) is the origin, where log(s)/s has no value.
  s.script({0.95, 0.95, 0.5, 0.5, 0.8, 0.3});
  // The accepted third pair is (0.6, -0.4), with squares adding up to 0.52. The first pair maps to
  // (0.9, 0.9), whose squares add up to 1.62. Six uniforms used means that both members of a
  // rejected pair are discarded together.
  const double sum = 0.52;
  EXPECT_DOUBLE_EQ(rv_normal(s.get()), 0.6 * std::sqrt(-2.0 * std::log(sum) / sum));
  EXPECT_EQ(s.used(), 6u);
}

// Seeding must forget the kept second normal as well as reset the generator, or the first draw
// after seeding would come from the old sequence.
TEST(VariatesNormal, SeedingDropsTheCachedValue) {
  auto a = make_stream(777);
  const double first = rv_normal(a.get());
  // Uses up the value kept by the first call, so the third call has to make a new pair. The number
  // of calls must stay odd: after an even number nothing is cached and the test would prove
  // nothing.
  rv_normal(a.get());
  rv_normal(a.get());  // leaves a value cached
  rng_apply_seed(a.get());
  EXPECT_EQ(rv_normal(a.get()), first);
}

// The variate is the first coordinate over the second, with coordinates U - 0.5 in a disc of
// radius 0.5. The pair (0.9, 0.9) gives squares adding up to 0.32, above 0.25. The pair (0.7, 0.5)
// is inside but has a zero divisor. The pair (0.7, 0.9) gives 0.04 + 0.16 = 0.20 and is accepted.
TEST(VariatesCauchy, RatioInsideTheDiscAndNoDivisionByZero) {
  ScriptedStream s;
  s.script({0.9, 0.9, 0.7, 0.5, 0.7, 0.9});  // outside, then y = 0, then (0.2, 0.4)
  EXPECT_DOUBLE_EQ(rv_cauchy(s.get()), 0.2 / 0.4);
  EXPECT_EQ(s.used(), 6u);
}

// These parameters reduce each variate to a formula in a single uniform, so the result can be
// written down and the count must be exactly 1.
TEST(VariatesContinuous, ClosedForms) {
  ScriptedStream s;
  struct Case {
    const char* name;
    std::function<double(RngStream*)> draw;
    double u;
    double want;
  };
  // The formulas also pin whether U or 1 - U is used, which no test of the distribution could tell
  // apart. Beta(1,2) is 1 - sqrt(U), about 0.392, while triangular(0) is 1 - sqrt(1 - U), about
  // 0.206. For triangular(0.5), 0.37 falls below the mode and 0.75 above it, so both branches run.
  const Case cases[] = {
      {"uniform", [](RngStream* r) { return rv_uniform(r); }, 0.37, 0.37},
      {"exponential", [](RngStream* r) { return rv_exponential(r); }, 0.37, -std::log(0.37)},
      {"gamma(1)", [](RngStream* r) { return rv_gamma(r, 1.0); }, 0.37, -std::log(0.37)},
      {"erlang(1)", [](RngStream* r) { return rv_erlang(r, 1); }, 0.37, -std::log(0.37)},
      {"chisquare(2)", [](RngStream* r) { return rv_chisquare(r, 2.0); }, 0.37, -2.0 * std::log(0.37)},
      {"beta(1,1)", [](RngStream* r) { return rv_beta(r, 1.0, 1.0); }, 0.37, 0.37},
      {"beta(2,1)", [](RngStream* r) { return rv_beta(r, 2.0, 1.0); }, 0.37, std::sqrt(0.37)},
      {"beta(1,2)", [](RngStream* r) { return rv_beta(r, 1.0, 2.0); }, 0.37, 1.0 - std::sqrt(0.37)},
      {"beta(1,0.5)", [](RngStream* r) { return rv_beta(r, 1.0, 0.5); }, 0.37, 1.0 - 0.37 * 0.37},
      {"f(2,2)", [](RngStream* r) { return rv_f(r, 2.0, 2.0); }, 0.37, 0.37 / 0.63},
      {"triangular(0)", [](RngStream* r) { return rv_triangular(r, 0.0); }, 0.37, 1.0 - std::sqrt(0.63)},
      {"triangular(1)", [](RngStream* r) { return rv_triangular(r, 1.0); }, 0.37, std::sqrt(0.37)},
      {"triangular(0.5) low", [](RngStream* r) { return rv_triangular(r, 0.5); }, 0.37, std::sqrt(0.5 * 0.37)},
      {"triangular(0.5) high", [](RngStream* r) { return rv_triangular(r, 0.5); }, 0.75,
       1.0 - std::sqrt(0.5 * 0.25)},
      {"weibull(2,3)", [](RngStream* r) { return rv_weibull(r, 2.0, 3.0); }, 0.37, 3.0 * std::sqrt(-std::log(0.37))},
  };
  for (const Case& c : cases) {
    s.script({c.u});
    // The tolerance is absolute for results up to 1 and relative above that, which leaves room for
    // a few rounding errors but not for a different formula.
    EXPECT_NEAR(c.draw(s.get()), c.want, 1e-14 * std::fmax(1.0, std::fabs(c.want))) << c.name;
    EXPECT_EQ(s.used(), 1u) << c.name;
  }
}

// Shape 0 is a valid parameter whose variate is the constant 0, unlike a negative shape, which
// gives MissingValue. The script is empty, so the count confirms that no uniform is requested.
TEST(VariatesGamma, ShapeZeroDrawsNothing) {
  ScriptedStream s;
  s.script({});
  EXPECT_EQ(rv_gamma(s.get(), 0.0), 0.0);
  EXPECT_EQ(rv_erlang(s.get(), 0), 0.0);
  EXPECT_EQ(s.used(), 0u);
}

TEST(VariatesGamma, ChengAboveShapeOne) {
  // erlang(3) is one accepted pair of Cheng's GB, not a sum of three exponentials.
  ScriptedStream s;
  const double u1 = 0.6, u2 = 0.5, shape = 3.0;
  // With shape 3, d is 1/sqrt(5), about 0.447. Then v = 0.447 * log(0.6 / 0.4), about 0.181, and x
  // = 3 * exp(v), about 3.596.
  const double d = 1.0 / std::sqrt(2.0 * shape - 1.0);
  const double v = d * std::log(u1 / (1.0 - u1));
  const double x = shape * std::exp(v);
  // Checks the test's own numbers first: the scripted pair must pass the acceptance test, here
  // about -1.715 against -1.033. If u1, u2 or shape is changed so that this fails, the variate
  // would ask for uniforms beyond the script.
  ASSERT_LE(std::log(u1 * u1 * u2), shape - std::log(4.0) - x + (1.0 / d + shape) * v);
  s.script({u1, u2});
  EXPECT_NEAR(rv_erlang(s.get(), 3), x, 1e-14 * x);
  EXPECT_EQ(s.used(), 2u);
  // A pair that fails the test is followed by another pair.
  s.script({0.999, 0.999, u1, u2});
  // For the pair (0.999, 0.999), v is about 3.09 and x about 66. The right side of the acceptance
  // test is then about -48, far below the left side near -0.003, so the pair is rejected and the
  // result comes from the second pair alone.
  EXPECT_NEAR(rv_gamma(s.get(), shape), x, 1e-14 * x);
  EXPECT_EQ(s.used(), 4u);
}

// Below shape 1 each attempt takes three uniforms: w1 chooses the branch, w2 gives the candidate
// and w3 decides on acceptance. A rejected attempt starts again with a new w1, so the branch can
// change between attempts.
TEST(VariatesGamma, SmallShapeSwitchingRejection) {
  ScriptedStream s;
  // p is the chance of the branch for values up to 0.5. With shape 0.3 it is 0.5 / (0.6065 * 0.3 +
  // 0.5), about 0.733, so p / 2 falls in the lower branch and 0.999 in the upper one.
  const double f = 0.3, p = 0.5 / (std::exp(-0.5) * f + 0.5);
  // w1 <= p: g = 0.5 w2^(1/f), accepted when exp(-g) >= w3.
  s.script({p / 2, 0.4, 0.1});
  // The candidate is 0.5 * 0.4^(1/0.3), about 0.0236. Its acceptance limit exp(-g) is about 0.977,
  // well above the scripted w3 of 0.1.
  EXPECT_NEAR(rv_gamma(s.get(), f), 0.5 * std::pow(0.4, 1.0 / f), 1e-15);
  EXPECT_EQ(s.used(), 3u);
  // w1 > p: g = 0.5 - log w2, accepted when (2g)^(f-1) >= w3; the first triple is rejected.
  const double g = 0.5 - std::log(0.2);
  // Here g is about 2.109 and the limit (2g)^(-0.7) about 0.365. The same candidate is therefore
  // refused with w3 = 0.99 and accepted with w3 = 0.1, and the check makes sure the first refusal
  // really happens.
  ASSERT_LT(std::pow(2 * g, f - 1), 0.99);
  s.script({0.999, 0.2, 0.99, 0.999, 0.2, 0.1});
  EXPECT_NEAR(rv_gamma(s.get(), f), g, 1e-15);
  EXPECT_EQ(s.used(), 6u);
}

TEST(VariatesT, NormalOverSquareRootOfScaledGamma) {
  ScriptedStream s;
  // df = 2: z from the pair (0.8, 0.3), then a gamma of shape 1, -log U.
  s.script({0.8, 0.3, 0.37});
  // The normal must be drawn before the gamma, or the scripted uniforms would feed the wrong
  // parts. With df = 2 the gamma has shape df/2 = 1 and the divisor is sqrt(gamma / 1). That gives
  // about 0.951 / 0.997, or 0.954.
  const double z = 0.6 * std::sqrt(-2.0 * std::log(0.52) / 0.52);
  EXPECT_NEAR(rv_t(s.get(), 2.0), z / std::sqrt(-std::log(0.37)), 1e-14);
  EXPECT_EQ(s.used(), 3u);
}

TEST(VariatesBinomial, TailInversion) {
  ScriptedStream s;
  // One table serves both tests in the loop, since the failures of a binomial with p = 0.7 follow
  // the binomial with p = 0.3.
  const auto tail = binomial_pmf(10, 0.3);
  for (double u : {0.01, 0.3, 0.5, 0.9, 0.999999}) {
    // Above 1/2 the failures are counted on the tail of 0.3.
    s.script({u});
    // For u = 0.5 the sums of the 0.3 table run 0.028, 0.149, 0.383, 0.650, so 3 failures are
    // counted and the answer is 7. Inverting the 0.7 distribution directly would give a decreasing
    // link to u and different draws.
    EXPECT_EQ(rv_binomial(s.get(), 10, 0.7), 10.0 - inverse_cdf(tail, u)) << u;
    s.script({u});
    EXPECT_EQ(rv_binomial(s.get(), 10, 0.3), inverse_cdf(tail, u)) << u;
    EXPECT_EQ(s.used(), 1u);
  }
  // n p = 4: inversion with one uniform even for n > 300.
  const auto rare = binomial_pmf(400, 0.01);
  // The sums reach about 0.629 at 4 and 0.786 at 5, so 0.77 gives 5. One uniform used shows that
  // the choice of method depends on n p as well as on n, since a normal approximation would take
  // two.
  s.script({0.77});
  EXPECT_EQ(rv_binomial(s.get(), 400, 0.01), inverse_cdf(rare, 0.77));
  EXPECT_EQ(s.used(), 1u);
  // The edges of the range.
  s.script({0.5, 0.5});
  // One uniform is scripted for each edge draw, but the count is not asserted. These lines fix the
  // values at p = 0, p = 1 and n = 0 and leave open whether a uniform is used.
  EXPECT_EQ(rv_binomial(s.get(), 7, 0.0), 0.0);
  EXPECT_EQ(rv_binomial(s.get(), 7, 1.0), 7.0);
  s.script({0.5});
  EXPECT_EQ(rv_binomial(s.get(), 0, 0.4), 0.0);
}

TEST(VariatesBinomial, NormalApproximationForLargeCounts) {
  ScriptedStream s;
  const double u1 = 0.3, u2 = 0.1;
  // Mean 500 and variance 250 come from n p and n p (1 - p). The normal from the two uniforms is
  // 1.552 * 0.809, about 1.255. The sum 0.5 + 500 + 19.85 is 520.35 and truncates to 520.
  const double want = std::trunc(0.5 + 500.0 + std::sqrt(-2.0 * std::log(u1)) * std::cos(2 * M_PI * u2) * std::sqrt(250.0));
  s.script({u1, u2});
  EXPECT_EQ(rv_binomial(s.get(), 1000, 0.5), want);
  EXPECT_EQ(s.used(), 2u);
  // A pair that lands outside 0..n is drawn again.
  s.script({1e-300, 0.5, u1, u2});
  // With u1 = 1e-300 the radius is about 37.2 and cos(pi) is -1, so the candidate is near 500.5 -
  // 587.7, or -87. It is thrown away instead of being moved to 0, and the answer comes from the
  // second pair.
  EXPECT_EQ(rv_binomial(s.get(), 1000, 0.5), want);
  EXPECT_EQ(s.used(), 4u);
}

TEST(VariatesPoisson, Methods) {
  ScriptedStream s;
  const auto p3 = poisson_pmf(3, 60), p35 = poisson_pmf(3.5, 60), p10 = poisson_pmf(10, 80), p05 = poisson_pmf(0.5, 40);
  // The values 0.647 and 0.65 lie on either side of P(X <= 3) = 0.64723 for mean 3. They must give
  // 3 and 4, which checks the search just where it steps past the mode.
  for (double u : {0.001, 0.2, 0.647, 0.65, 0.9, 0.99999}) {
    s.script({u});
    // Searching from the mode is only a faster way to the same answer: it has to agree with adding
    // up from 0 for every u in the list.
    EXPECT_EQ(rv_poisson(s.get(), 3.0), inverse_cdf(p3, u)) << u;  // search from the mode 3
    s.script({u});
    EXPECT_EQ(rv_poisson(s.get(), 3.5), inverse_cdf(p35, u)) << u;  // inversion from 0
    // Poisson(10) from the mode plus an independent Poisson(0.5).
    s.script({u, 0.8});
    // The mean is split into its whole part 10 and the fraction 0.5, with one uniform each, the
    // whole part first. For the fraction the sums are 0.607 and 0.910, so 0.8 adds 1.
    EXPECT_EQ(rv_poisson(s.get(), 10.5), inverse_cdf(p10, u) + inverse_cdf(p05, 0.8)) << u;
    EXPECT_EQ(s.used(), 2u);
  }
  // Rounded normal from 85 on, never negative.
  s.script({0.3, 0.1, 1e-300, 0.5});
  // The first pair gives 0.5 + 85 + 14.31 * 0.809, about 97.07, so 97. The second pair would land
  // near -257, and the expected answer is then 0. The binomial differs here, as it draws a new
  // pair when it leaves its range.
  EXPECT_EQ(rv_poisson(s.get(), 85.0),
            std::floor(0.5 + 85.0 + std::sqrt(-2.0 * 85.0 * std::log(0.3)) * std::cos(2 * M_PI * 0.1)));
  EXPECT_EQ(rv_poisson(s.get(), 85.0), 0.0);
  s.script({0.5});
  EXPECT_EQ(rv_poisson(s.get(), 0.0), 0.0);
}

TEST(VariatesDiscrete, SmallCases) {
  ScriptedStream s;
  s.script({});
  // The geometric variate counts trials including the success, so certain success gives 1. The
  // negative binomial counts failures, so it gives 0. With the script empty, all three draws must
  // be decided by their parameters alone.
  EXPECT_EQ(rv_geometric(s.get(), 1.0), 1.0);
  EXPECT_EQ(rv_negbinomial(s.get(), 1.0, 5.0), 0.0);
  EXPECT_EQ(rv_hypergeometric(s.get(), 10, 10, 0), 0.0);
  EXPECT_EQ(s.used(), 0u);

  s.script({0.9, 0.8, 0.2});
  // The trials 0.9 and 0.8 fail against 0.3 and 0.2 succeeds, so the count is 3.
  EXPECT_EQ(rv_geometric(s.get(), 0.3), 3.0);
  s.script({0.37});
  // For this small p the variate inverts with one uniform instead of counting trials. The quotient
  // is about 1988.007 and is rounded up to 1989. Counting would have needed far more uniforms than
  // the one scripted.
  EXPECT_EQ(rv_geometric(s.get(), 0.0005), std::ceil(std::log(0.37) / std::log1p(-0.0005)));

  s.script({0.5, 0.5, 0.5, 0.5});
  // If all 10 items are marked, all 4 taken are marked; if none is marked the answer is 0. The
  // repeated 0.5 must not influence either result.
  EXPECT_EQ(rv_hypergeometric(s.get(), 10, 10, 4), 4.0);
  s.script({0.5, 0.5, 0.5, 0.5});
  EXPECT_EQ(rv_hypergeometric(s.get(), 10, 0, 4), 0.0);
  // r/t: 5/10 taken, 4/9 missed, 4/8 taken.
  s.script({0.5, 0.5, 0.5});
  // The chance of a marked item is the marked ones left over the items left, and both shrink as
  // the draw goes on. The first and third steps compare 0.5 with exactly 0.5, so a tie counts as
  // taken.
  EXPECT_EQ(rv_hypergeometric(s.get(), 10, 5, 3), 2.0);

  s.script({0.3, 0.7});
  // A uniform equal to p is a success, the same tie rule as in the table and hypergeometric draws.
  // The second value, 0.7, serves the next call.
  EXPECT_EQ(rv_bernoulli(s.get(), 0.3), 1.0);
  EXPECT_EQ(rv_bernoulli(s.get(), 0.3), 0.0);

  const double probs[] = {0.2, 0.3, 0.4};
  // The running sums are 0.2, 0.5 and 0.9. The values 0.2 and 0.5 sit exactly on a sum and take
  // the lower category. The value 0.95 lies beyond all three, so it gives category n + 1 = 4.
  for (auto [u, want] : std::vector<std::pair<double, double>>{{0.1, 1}, {0.2, 1}, {0.45, 2}, {0.5, 2}, {0.95, 4}}) {
    s.script({u});
    EXPECT_EQ(rv_table(s.get(), 3, probs), want) << u;
  }
  s.script({0.5});
  // With no categories the remainder category n + 1 is 1. A null pointer is accepted here because
  // there is nothing to read, while n = 2 with null is tested as invalid further down.
  EXPECT_EQ(rv_table(s.get(), 0, nullptr), 1.0);
}

TEST(VariatesDiscrete, NegativeBinomialIsGammaThenPoisson) {
  ScriptedStream s;
  // k = 1: gamma of shape 1 is -log U; then a Poisson of mean g (1 - p)/p by inversion.
  const double g = -std::log(0.4), mean = g * 0.75 / 0.25;
  // The gamma is about 0.916 and the Poisson mean three times that, about 2.749. The sums run
  // 0.064, 0.240, 0.482, 0.703, so the uniform 0.6 gives 3. The gamma must come first, because its
  // value sets the Poisson mean.
  s.script({0.4, 0.6});
  EXPECT_EQ(rv_negbinomial(s.get(), 0.25, 1.0), inverse_cdf(poisson_pmf(mean, 60), 0.6));
  EXPECT_EQ(s.used(), 2u);
}

// A generator stuck on one value must not hang a rejection or counting loop.
double stuck_uniform(void* state) { return *static_cast<double*>(state); }

TEST(VariatesStuckGenerator, LoopsGiveUpWithMissingValue) {
  struct Case {
    const char* name;
    double value;
    std::function<double(RngStream*)> draw;
  };
  // Each value keeps one loop from ever finishing. For example 0.5 maps both coordinates to 0, and
  // 0.9 is never a success at p = 0.3. For the binomial, 1e-300 used twice gives a cosine of 1 and
  // a candidate near 1088, above n = 1000. Without a limit on attempts these draws would run
  // forever.
  const Case cases[] = {
      {"normal at the origin", 0.5, [](RngStream* s) { return rv_normal(s); }},
      {"normal outside the disc", 0.999, [](RngStream* s) { return rv_normal(s); }},
      {"cauchy on y = 0", 0.5, [](RngStream* s) { return rv_cauchy(s); }},
      {"geometric never a success", 0.9, [](RngStream* s) { return rv_geometric(s, 0.3); }},
      {"binomial outside 0..n", 1e-300, [](RngStream* s) { return rv_binomial(s, 1000, 0.5); }},
      {"gamma above 1", 0.999, [](RngStream* s) { return rv_gamma(s, 2.5); }},
  };
  for (const Case& c : cases) {
    auto s = make_stream(1);
    double value = c.value;
    // The function and its state must be replaced together, because stuck_uniform reads the state
    // as a pointer to a double. This happens after make_stream, so the set-up cannot overwrite it,
    // and value has to live until the draw is done.
    s->uniform = stuck_uniform;
    s->state = &value;
    EXPECT_TRUE(is_missing(c.draw(s.get()))) << c.name;
  }
}

// Every variate with invalid parameters answers MissingValue without drawing.
TEST(VariatesInvalid, MissingValueWithoutDrawing) {
  // These arrays are captured by reference in the table cases below, so they must stay in scope
  // until the loop at the end of the test has run. The bad entry is second in one array and first
  // in the others, so the whole table has to be checked before drawing.
  const double negative[] = {0.5, -0.1};
  const double not_a_number[] = {kNaNVariatesAlgorithms, 0.5};
  const double infinite[] = {kInfVariatesAlgorithms, 0.5};
  struct Case {
    std::string name;
    std::function<double(RngStream*)> draw;
  };
  std::vector<Case> cases;
  // Stores a label with the call, so that a failure names the variate and its parameters.
  auto add = [&](std::string name, std::function<double(RngStream*)> draw) { cases.push_back({name, draw}); };
  for (double p : {-0.1, 1.1, kNaNVariatesAlgorithms}) add("bernoulli " + std::to_string(p), [p](RngStream* r) { return rv_bernoulli(r, p); });
  // The captures are written a = a because C++17 does not let a lambda capture a structured
  // binding directly. The pairs put zero, negative, NaN and infinite values in both positions,
  // since a check on one parameter says nothing about the other.
  for (auto [a, b] : std::vector<std::pair<double, double>>{{0, 2}, {-1, 0.5}, {2, 0}, {0.5, -1}, {kNaNVariatesAlgorithms, 1}, {1, kNaNVariatesAlgorithms}, {kInfVariatesAlgorithms, 2}, {2, kInfVariatesAlgorithms}})
    add("beta " + std::to_string(a) + "," + std::to_string(b), [a = a, b = b](RngStream* r) { return rv_beta(r, a, b); });
  // NaN is tried with n = 10 and n = 1000 because the two counts lead to different methods, and
  // both must be guarded.
  for (auto [n, p] : std::vector<std::pair<int, double>>{{-1, 0.5}, {10, -0.1}, {10, 1.5}, {10, kNaNVariatesAlgorithms}, {1000, kNaNVariatesAlgorithms}})
    add("binomial " + std::to_string(n) + "," + std::to_string(p), [n = n, p = p](RngStream* r) { return rv_binomial(r, n, p); });
  for (double df : {0.0, -1.0, kNaNVariatesAlgorithms, kInfVariatesAlgorithms}) add("chisquare " + std::to_string(df), [df](RngStream* r) { return rv_chisquare(r, df); });
  add("erlang -1", [](RngStream* r) { return rv_erlang(r, -1); });
  for (auto [a, b] : std::vector<std::pair<double, double>>{{0, 1}, {1, 0}, {-2, 3}, {kNaNVariatesAlgorithms, 1}, {1, kInfVariatesAlgorithms}})
    add("f " + std::to_string(a) + "," + std::to_string(b), [a = a, b = b](RngStream* r) { return rv_f(r, a, b); });
  // The value -1e-300 sits right beside the valid shape 0. It must be refused and not treated as
  // zero.
  for (double shape : {-0.5, -1e-300, kNaNVariatesAlgorithms, kInfVariatesAlgorithms, -kInfVariatesAlgorithms})
    add("gamma " + std::to_string(shape), [shape](RngStream* r) { return rv_gamma(r, shape); });
  // Here p = 0 is invalid, since a success would never come, while p = 1 is valid and gives 1.
  for (double p : {0.0, -0.1, -1e-300, 1.5, kNaNVariatesAlgorithms}) add("geometric " + std::to_string(p), [p](RngStream* r) { return rv_geometric(r, p); });
  // Covers an empty or negative population, more marked items than items, a negative marked count,
  // and a sample larger than the population or negative. A sample of 0 from a real population is
  // valid and is tested above.
  for (auto [N, R, n] : std::vector<std::tuple<int, int, int>>{{0, 0, 0}, {-5, 0, 0}, {10, 11, 4}, {10, -1, 4}, {10, 5, 11}, {10, 5, -1}})
    add("hypergeometric " + std::to_string(N) + "," + std::to_string(R) + "," + std::to_string(n),
        [N = N, R = R, n = n](RngStream* r) { return rv_hypergeometric(r, N, R, n); });
  // The second parameter need not be whole, but it must be positive and finite. The upper limit p
  // = 1 is valid and gives 0.
  for (auto [p, k] : std::vector<std::pair<double, double>>{{0, 5}, {-0.1, 5}, {1.1, 5}, {0.5, 0}, {0.5, -1}, {kNaNVariatesAlgorithms, 1}, {0.5, kNaNVariatesAlgorithms}, {0.5, kInfVariatesAlgorithms}})
    add("negbinomial " + std::to_string(p) + "," + std::to_string(k), [p = p, k = k](RngStream* r) { return rv_negbinomial(r, p, k); });
  // The mean -0.5 would become 0 if it were cut to a whole number before the check, so the sign
  // has to be tested on the value as given.
  for (double mean : {-1.0, -0.5, -100.0, kNaNVariatesAlgorithms, kInfVariatesAlgorithms}) add("poisson " + std::to_string(mean), [mean](RngStream* r) { return rv_poisson(r, mean); });
  add("table n<0", [](RngStream* r) { return rv_table(r, -1, nullptr); });
  add("table null", [](RngStream* r) { return rv_table(r, 2, nullptr); });
  add("table negative", [&](RngStream* r) { return rv_table(r, 2, negative); });
  add("table NaN", [&](RngStream* r) { return rv_table(r, 2, not_a_number); });
  add("table infinite", [&](RngStream* r) { return rv_table(r, 2, infinite); });
  // Degrees of freedom below 0.1 are refused even though they are positive. The value 0.0999 pins
  // the limit from below.
  for (double df : {0.05, 0.0999, 0.0, -1.0, kNaNVariatesAlgorithms, kInfVariatesAlgorithms}) add("t " + std::to_string(df), [df](RngStream* r) { return rv_t(r, df); });
  for (double mode : {-0.1, 1.5, kNaNVariatesAlgorithms}) add("triangular " + std::to_string(mode), [mode](RngStream* r) { return rv_triangular(r, mode); });
  for (auto [a, b] : std::vector<std::pair<double, double>>{{0, 1}, {1, 0}, {-1, 1}, {kNaNVariatesAlgorithms, 1}, {1, kInfVariatesAlgorithms}})
    add("weibull " + std::to_string(a) + "," + std::to_string(b), [a = a, b = b](RngStream* r) { return rv_weibull(r, a, b); });

  ScriptedStream s;
  // The empty script makes any request for a uniform visible, both in the count and in overrun().
  // This matters to callers: a bad parameter must not shift the draws that follow it on the
  // stream.
  for (const Case& c : cases) {
    s.script({});
    EXPECT_TRUE(is_missing(c.draw(s.get()))) << c.name;
    EXPECT_EQ(s.used(), 0u) << c.name;
    EXPECT_FALSE(s.overrun()) << c.name;
  }
}

// The forty slots, each scalar paired with its fill, with valid and invalid parameters.
struct SlotCase {
  // Names of invalid cases end in " bad". RecordedDraws looks for that text to leave them out, so
  // a new invalid case needs the same ending.
  const char* name;
  std::function<double(RngStream*)> scalar;
  // Writes to the fill_output and fill_count of the stream and returns a status, so the caller
  // must set both fields before the call.
  std::function<int32_t(RngStream*)> fill;
};

std::vector<SlotCase> slot_cases() {
  // The arrays are static because the returned lambdas use them after this function has ended.
  static const double probs[] = {0.1, 0.2, 0.3};
  static const double bad_probs[] = {0.1, -0.2};
  // Reads the table from the stream passed in, so the calls go through the installed slots and not
  // straight to the rv_ functions. A slot wired to the wrong function would show up as a scalar
  // and fill that disagree.
  auto T = [](RngStream* s) -> const RandomVariateTable& { return s->variates; };
  return {
      {"bernoulli", [=](RngStream* s) { return T(s).bernoulli(s, 0.4); }, [=](RngStream* s) { return T(s).bernoulli_fill(s, 0.4); }},
      {"beta", [=](RngStream* s) { return T(s).beta(s, 0.5, 3.0); }, [=](RngStream* s) { return T(s).beta_fill(s, 0.5, 3.0); }},
      {"binomial", [=](RngStream* s) { return T(s).binomial(s, 12, 0.6); }, [=](RngStream* s) { return T(s).binomial_fill(s, 12, 0.6); }},
      {"cauchy", [=](RngStream* s) { return T(s).cauchy(s); }, [=](RngStream* s) { return T(s).cauchy_fill(s); }},
      {"chisquare", [=](RngStream* s) { return T(s).chisquare(s, 3.0); }, [=](RngStream* s) { return T(s).chisquare_fill(s, 3.0); }},
      {"erlang", [=](RngStream* s) { return T(s).erlang(s, 4); }, [=](RngStream* s) { return T(s).erlang_fill(s, 4); }},
      {"exponential", [=](RngStream* s) { return T(s).exponential(s); }, [=](RngStream* s) { return T(s).exponential_fill(s); }},
      {"f", [=](RngStream* s) { return T(s).f(s, 3.0, 7.0); }, [=](RngStream* s) { return T(s).f_fill(s, 3.0, 7.0); }},
      {"gamma", [=](RngStream* s) { return T(s).gamma(s, 0.7); }, [=](RngStream* s) { return T(s).gamma_fill(s, 0.7); }},
      {"geometric", [=](RngStream* s) { return T(s).geometric(s, 0.2); }, [=](RngStream* s) { return T(s).geometric_fill(s, 0.2); }},
      {"hypergeometric", [=](RngStream* s) { return T(s).hypergeometric(s, 30, 12, 9); },
       [=](RngStream* s) { return T(s).hypergeometric_fill(s, 30, 12, 9); }},
      {"lognormal", [=](RngStream* s) { return T(s).lognormal(s); }, [=](RngStream* s) { return T(s).lognormal_fill(s); }},
      {"negbinomial", [=](RngStream* s) { return T(s).negbinomial(s, 0.3, 2.5); }, [=](RngStream* s) { return T(s).negbinomial_fill(s, 0.3, 2.5); }},
      {"normal", [=](RngStream* s) { return T(s).normal(s); }, [=](RngStream* s) { return T(s).normal_fill(s); }},
      {"poisson", [=](RngStream* s) { return T(s).poisson(s, 10.5); }, [=](RngStream* s) { return T(s).poisson_fill(s, 10.5); }},
      {"table", [=](RngStream* s) { return T(s).table(s, 3, probs); }, [=](RngStream* s) { return T(s).table_fill(s, 3, probs); }},
      {"t", [=](RngStream* s) { return T(s).t(s, 4.5); }, [=](RngStream* s) { return T(s).t_fill(s, 4.5); }},
      {"triangular", [=](RngStream* s) { return T(s).triangular(s, 0.3); }, [=](RngStream* s) { return T(s).triangular_fill(s, 0.3); }},
      {"uniform", [=](RngStream* s) { return T(s).uniform(s); }, [=](RngStream* s) { return T(s).uniform_fill(s); }},
      {"weibull", [=](RngStream* s) { return T(s).weibull(s, 1.5, 2.0); }, [=](RngStream* s) { return T(s).weibull_fill(s, 1.5, 2.0); }},
      // Invalid parameters.
      {"bernoulli bad", [=](RngStream* s) { return T(s).bernoulli(s, 2.0); }, [=](RngStream* s) { return T(s).bernoulli_fill(s, 2.0); }},
      {"beta bad", [=](RngStream* s) { return T(s).beta(s, 0.0, 2.0); }, [=](RngStream* s) { return T(s).beta_fill(s, 0.0, 2.0); }},
      {"binomial bad", [=](RngStream* s) { return T(s).binomial(s, -3, 0.5); }, [=](RngStream* s) { return T(s).binomial_fill(s, -3, 0.5); }},
      {"chisquare bad", [=](RngStream* s) { return T(s).chisquare(s, 0.0); }, [=](RngStream* s) { return T(s).chisquare_fill(s, 0.0); }},
      {"erlang bad", [=](RngStream* s) { return T(s).erlang(s, -2); }, [=](RngStream* s) { return T(s).erlang_fill(s, -2); }},
      {"f bad", [=](RngStream* s) { return T(s).f(s, 1.0, -1.0); }, [=](RngStream* s) { return T(s).f_fill(s, 1.0, -1.0); }},
      {"gamma bad", [=](RngStream* s) { return T(s).gamma(s, -0.5); }, [=](RngStream* s) { return T(s).gamma_fill(s, -0.5); }},
      {"geometric bad", [=](RngStream* s) { return T(s).geometric(s, 0.0); }, [=](RngStream* s) { return T(s).geometric_fill(s, 0.0); }},
      {"hypergeometric bad", [=](RngStream* s) { return T(s).hypergeometric(s, 10, 11, 4); },
       [=](RngStream* s) { return T(s).hypergeometric_fill(s, 10, 11, 4); }},
      {"negbinomial bad", [=](RngStream* s) { return T(s).negbinomial(s, 0.0, 5.0); }, [=](RngStream* s) { return T(s).negbinomial_fill(s, 0.0, 5.0); }},
      {"poisson bad", [=](RngStream* s) { return T(s).poisson(s, -2.0); }, [=](RngStream* s) { return T(s).poisson_fill(s, -2.0); }},
      {"table bad", [=](RngStream* s) { return T(s).table(s, 2, bad_probs); }, [=](RngStream* s) { return T(s).table_fill(s, 2, bad_probs); }},
      {"t bad", [=](RngStream* s) { return T(s).t(s, 0.05); }, [=](RngStream* s) { return T(s).t_fill(s, 0.05); }},
      {"triangular bad", [=](RngStream* s) { return T(s).triangular(s, 1.5); }, [=](RngStream* s) { return T(s).triangular_fill(s, 1.5); }},
      {"weibull bad", [=](RngStream* s) { return T(s).weibull(s, 0.0, 1.0); }, [=](RngStream* s) { return T(s).weibull_fill(s, 0.0, 1.0); }},
  };
}

// Two streams with the same seed run side by side, one through the fill and one through seven
// scalar calls. A fill may therefore not reorder uniforms or draw in batches. Comparison goes
// through same_draw because the invalid cases give MissingValue.
TEST(VariatesFill, EachElementIsTheScalarDraw) {
  for (const SlotCase& c : slot_cases()) {
    auto a = make_stream(4242), b = make_stream(4242);
    // The length 7 is odd on purpose of the normal pair: the seventh normal leaves a second value
    // cached, which the extra draw after the loop must find on both streams. The value -123 would
    // expose an element that was not written.
    std::vector<double> filled(7, -123.0);
    a->fill_count = 7;
    a->fill_output = filled.data();
    EXPECT_EQ(c.fill(a.get()), 0) << c.name;
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(same_draw(filled[i], c.scalar(b.get()))) << c.name << " " << i;
    // Both streams are at the same point afterwards, caches included.
    EXPECT_TRUE(same_draw(c.scalar(a.get()), c.scalar(b.get()))) << c.name;
  }
}

// Status 1 means that nothing was written. A zero count, a negative count and a null output are
// tried in turn, and the two -5 markers show that the buffer is left alone. The invalid-parameter
// cases run here too and must also answer 1.
TEST(VariatesFill, NothingToWriteGivesOne) {
  for (const SlotCase& c : slot_cases()) {
    auto s = make_stream(99);
    double out[2] = {-5.0, -5.0};
    s->fill_output = out;
    s->fill_count = 0;
    EXPECT_EQ(c.fill(s.get()), 1) << c.name;
    s->fill_count = -3;
    EXPECT_EQ(c.fill(s.get()), 1) << c.name;
    s->fill_output = nullptr;
    s->fill_count = 2;
    EXPECT_EQ(c.fill(s.get()), 1) << c.name;
    EXPECT_EQ(out[0], -5.0) << c.name;
    EXPECT_EQ(out[1], -5.0) << c.name;
  }
  // A null stream is handled in the same way, so the fill has to test the stream pointer before
  // reading its fields.
  EXPECT_EQ(rv_normal_fill(nullptr), 1);
}

TEST(VariatesFill, InvalidParametersFillMissingValues) {
  auto s = make_stream(5);
  double out[3] = {};
  s->fill_output = out;
  s->fill_count = 3;
  // Invalid parameters still give status 0, because the elements are written. Callers have to look
  // for MissingValue in the output and cannot rely on the status. The array starts as zeros, so
  // untouched elements would fail the check.
  EXPECT_EQ(rv_gamma_fill(s.get(), -1.0), 0);
  for (double v : out) EXPECT_TRUE(is_missing(v));
}

TEST(VariatesSetup, InstallsTheTable) {
  EXPECT_EQ(rv_stream_setup(nullptr), 1);
  auto s = make_stream(31);
  // The stream points into itself: method at its own descriptor and state at its own
  // generator_state. A plain byte copy of a stream would therefore keep using the memory of the
  // first one.
  EXPECT_EQ(s->method, &s->descriptor);
  EXPECT_EQ(s->state, static_cast<void*>(s->generator_state));
  EXPECT_EQ(s->state_copies[0], s->state);
  EXPECT_EQ(s->state_copies[1], s->state);
  EXPECT_EQ(s->variates.normal, &rv_normal);
  EXPECT_EQ(s->variates.bernoulli, &rv_bernoulli);
  EXPECT_EQ(s->variates.weibull, &rv_weibull);
  EXPECT_EQ(s->variates.bernoulli_fill, &rv_bernoulli_fill);
  EXPECT_EQ(s->variates.weibull_fill, &rv_weibull_fill);
  // Views the table as a row of 40 pointers, 20 scalars and 20 fills. This relies on the table
  // holding nothing but function pointers, so a member of another kind or a change in their number
  // means changing this loop.
  const void* const* slots = reinterpret_cast<const void* const*>(&s->variates);
  for (int i = 0; i < 40; ++i) EXPECT_NE(slots[i], nullptr) << i;
  // Re-initialising keeps the table.
  s->requested_seed = 32;
  // The seed is changed first so that this is a real new start. The generator is set up again
  // while the installed functions stay, and rv_stream_setup need not be called a second time.
  EXPECT_EQ(rng_stream_init(s.get()), 0u);
  EXPECT_EQ(s->variates.normal, &rv_normal);
  EXPECT_EQ(s->variates.poisson_fill, &rv_poisson_fill);
}

// Cached set-up values are only a shortcut: alternating parameters give the same draws as a stream
// whose caches are emptied before every draw.
TEST(VariatesCaches, NeverChangeTheDraws) {
  struct Draw {
    const char* name;
    std::function<double(RngStream*)> draw;
  };
  // The list mixes variates that can share set-up values. Chi-square, t, Erlang and the negative
  // binomial are built on the gamma, so a stale entry left by one of them could spoil the next.
  const std::vector<Draw> mix = {
      {"gamma 2.5", [](RngStream* s) { return rv_gamma(s, 2.5); }},
      {"gamma 0.4", [](RngStream* s) { return rv_gamma(s, 0.4); }},
      {"chisquare 5", [](RngStream* s) { return rv_chisquare(s, 5.0); }},
      {"t 3", [](RngStream* s) { return rv_t(s, 3.0); }},
      {"erlang 2", [](RngStream* s) { return rv_erlang(s, 2); }},
      {"negbinomial", [](RngStream* s) { return rv_negbinomial(s, 0.4, 1.7); }},
      {"beta 0.5,0.7", [](RngStream* s) { return rv_beta(s, 0.5, 0.7); }},
      {"beta 3,2", [](RngStream* s) { return rv_beta(s, 3.0, 2.0); }},
      {"beta 0.4,6", [](RngStream* s) { return rv_beta(s, 0.4, 6.0); }},
      {"beta 2,1", [](RngStream* s) { return rv_beta(s, 2.0, 1.0); }},
      {"beta 1,3", [](RngStream* s) { return rv_beta(s, 1.0, 3.0); }},
      {"f 4,6", [](RngStream* s) { return rv_f(s, 4.0, 6.0); }},
      {"binomial 20,0.3", [](RngStream* s) { return rv_binomial(s, 20, 0.3); }},
      {"binomial 20,0.8", [](RngStream* s) { return rv_binomial(s, 20, 0.8); }},
      {"binomial 500,0.4", [](RngStream* s) { return rv_binomial(s, 500, 0.4); }},
      {"poisson 2.5", [](RngStream* s) { return rv_poisson(s, 2.5); }},
      {"poisson 12.25", [](RngStream* s) { return rv_poisson(s, 12.25); }},
      {"poisson 90", [](RngStream* s) { return rv_poisson(s, 90.0); }},
  };
  auto cached = make_stream(2718), fresh = make_stream(2718);
  for (int round = 0; round < 50; ++round)
    for (size_t i = 0; i < mix.size(); ++i) {
      // The stride 7 has no common factor with the 18 entries, so each round visits every entry
      // once, and the round number shifts the starting point. Neighbours in the list are not drawn
      // one after the other, which forces the caches to change parameters often.
      const Draw& d = mix[(i * 7 + round) % mix.size()];
      // The first repeat follows a change of parameters and the next two can use what it stored,
      // so both filling and reusing a cache are compared.
      for (int rep = 0; rep < 3; ++rep) {
        // Writing -1 to the first element marks a cache as empty. The kept second normal is not
        // touched: it is part of the sequence of draws, not a shortcut, and dropping it would move
        // the two streams apart.
        fresh->gamma_cache[0] = -1.0;
        fresh->beta_cache[0] = -1.0;
        fresh->binomial_cache[0] = -1.0;
        fresh->poisson_cache[0] = -1.0;
        const double want = d.draw(fresh.get());
        // Exact equality is intended. A cached constant must be the very number that would be
        // computed again, not just a close one.
        ASSERT_EQ(d.draw(cached.get()), want) << d.name << " round " << round;
      }
    }
}

TEST(VariatesReproducible, SameSeedSameDraws) {
  for (const char* method : {"MTHYBRID", "MT64", "PCG32I", "XOR128"}) {
    for (const SlotCase& c : slot_cases()) {
      // Both streams live at the same time and are drawn from in turn. State kept outside the
      // stream, such as a static cached normal, would be shared between them and break the match.
      auto a = make_stream(20240611, method), b = make_stream(20240611, method);
      for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(same_draw(c.scalar(a.get()), c.scalar(b.get()))) << method << " " << c.name;
      }
    }
  }
}

// A pin, not a reference: draws recorded once from this implementation; any change of algorithm,
// order of uniforms or arithmetic shows here. ZYL_RECORD_VARIATES=<file> writes the table anew
// instead of checking it.
TEST(VariatesReproducible, RecordedDraws) {
  const std::string path = std::string(ZYL_TEST_DATA) + "/numerics/data/variates_pin.txt";
  // If the variable is set, its value is the file to write, so recording can go to a new place
  // without touching the pinned table.
  const char* record = std::getenv("ZYL_RECORD_VARIATES");
  std::ostringstream made;
  made << "# Eight draws of each variate at seed 20240611 (name, method, draws as hex floats; MV = MissingValue).\n"
          "# Made by: ZYL_RECORD_VARIATES=<this file> test_numerics --gtest_filter=VariatesReproducible.RecordedDraws\n";
  for (const char* method : {"MTHYBRID", "MT64"})
    for (const SlotCase& c : slot_cases()) {
      // Invalid cases would only repeat MissingValue, so they are left out of the table.
      if (std::string(c.name).find(" bad") != std::string::npos) continue;
      auto s = make_stream(20240611, method);
      made << c.name << " " << method;
      for (int i = 0; i < 8; ++i) {
        const double v = c.scalar(s.get());
        char text[40];
        // The hexadecimal format shows every bit of the double, so comparing text compares exact
        // values. The C standard leaves some freedom in the leading digit, so the recorded file
        // assumes a library that prints in the same style. The longest result has 24 characters
        // and fits the buffer.
        std::snprintf(text, sizeof text, "%a", v);
        made << " " << (is_missing(v) ? "MV" : text);
      }
      made << "\n";
    }
  if (record) {
    std::ofstream(record) << made.str();
    // Ends the test as skipped, so a recording run cannot be mistaken for a passed check.
    GTEST_SKIP() << "recorded to " << record;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::stringstream want;
  want << in.rdbuf();
  std::istringstream got_lines(made.str()), want_lines(want.str());
  std::string got_line, want_line;
  // Lines are compared by position, header lines included. Adding a case in the middle of
  // slot_cases or changing the header text shifts or alters the lines, and the table has to be
  // recorded again.
  while (std::getline(want_lines, want_line)) {
    ASSERT_TRUE(std::getline(got_lines, got_line)) << "missing: " << want_line;
    EXPECT_EQ(got_line, want_line);
  }
  // The loop above stops at the end of the recorded file. This catches new lines with no recorded
  // partner, for example from an added variate.
  EXPECT_FALSE(std::getline(got_lines, got_line)) << "not recorded: " << got_line;
}

}  // namespace
}  // namespace zyl
