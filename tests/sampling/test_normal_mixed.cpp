// The normal mixed-model sampler in ZORVEL steps inside the stand-in host, read
// through DEBUG=POST (posterior mean, standard deviation and batch-means
// standard error of every parameter, and a checksum of the kept draws' bits):
// the sleep-deprivation model against an independent Gibbs chain written in R,
// bit-identical reruns, one against four threads, the offset, missing
// responses, and one residual variance per R-side group against its closed
// form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "chain_step.h"
#include "test_sampling_support.h"

namespace zyl {
namespace {

class NormalMixedTest : public ChainStepTest {
 protected:
  void SetUp() override {
    ChainStepTest::SetUp();
    work_.write("sleep.csv", file_text(std::string(ZYL_TEST_DATA) + "/../examples/sleep.csv"));
  }
};

const char* kSleepModel[] = {"class subject", "model reaction = days",
                             "random intercept days / subject=subject type=un"};
std::vector<std::string> sleep_step(const std::string& options) {
  std::vector<std::string> s = {"proc zorvel data=sleep " + options};
  for (const char* t : kSleepModel) s.push_back(t);
  return s;
}
const char* kParameters[] = {"Intercept", "days", "Scale", "Random UN_1_1", "Random UN_2_1", "Random UN_2_2"};

TEST_F(NormalMixedTest, SleepModelAgreesWithAnIndependentGibbsChain) {
  Chain r = run(sleep_step("seed=1 nbi=1000 nmc=40000"));
  ASSERT_EQ(r.code, 0);
  std::ifstream in(std::string(ZYL_TEST_DATA) + "/sampling/data/sleep_gibbs.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int compared = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    Estimate ref;
    ASSERT_EQ(std::sscanf(line.c_str() + tab + 1, "%lf %lf", &ref.mean, &ref.mcse), 2);
    EXPECT_TRUE(agree(r.at(line.substr(0, tab)), ref)) << line.substr(0, tab);
    ++compared;
  }
  EXPECT_EQ(compared, 6);
}

// An inverse Wishart prior whose degrees of freedom leave it without a density stops the chain at
// the first log posterior, and the log says why before the sampler's own error.
TEST_F(NormalMixedTest, AnInverseWishartWithoutADensityIsReported) {
  for (const char* df : {"0.5", "1"}) {
    SCOPED_TRACE(df);
    Chain r = run({"proc zorvel data=sleep seed=1 nbi=10 nmc=20 logpost", "class subject", "model reaction = days",
                   std::string("random intercept days / subject=subject type=un covprior=iwishart(df=") + df + ")"});
    EXPECT_EQ(r.code, 1012);
    const auto at = [&](const std::string& text) {
      return std::find(r.log.begin(), r.log.end(), text) - r.log.begin();
    };
    const auto wishart = at("ERROR: Invalid specification for the parameters in an inverse Wishart prior.");
    EXPECT_LT(wishart, at("ERROR: PROC ZORVEL failed to generate samples from the posterior distribution."));
  }
}

TEST_F(NormalMixedTest, SameSeedAndThreadsRepeatTheDrawsBitForBit) {
  Chain a = run(sleep_step("seed=7 nthreads=2 nbi=20 nmc=200"));
  Chain b = run(sleep_step("seed=7 nthreads=2 nbi=20 nmc=200"));
  Chain c = run(sleep_step("seed=8 nthreads=2 nbi=20 nmc=200"));
  ASSERT_EQ(a.code, 0);
  ASSERT_FALSE(a.checksum.empty());
  EXPECT_EQ(a.checksum, b.checksum);
  EXPECT_NE(a.checksum, c.checksum);
}

TEST_F(NormalMixedTest, OneAndFourThreadsGiveTheSamePosterior) {
  Chain one = run(sleep_step("seed=3 nthreads=1 nmc=8000"));
  Chain four = run(sleep_step("seed=3 nthreads=4 nmc=8000"));
  ASSERT_EQ(one.code, 0);
  ASSERT_EQ(four.code, 0);
  EXPECT_NE(one.checksum, four.checksum);  // other partitions, other streams
  for (const char* p : kParameters) EXPECT_TRUE(agree(one.at(p), four.at(p))) << p;
  EXPECT_TRUE(agree(one.at("Intercept, subject 305"), four.at("Intercept, subject 305")));
}

// y = 1 + 0.5 x + u_s + e with an offset o: the model of y with OFFSET=o is the
// model of y - o.
std::string offset_data(bool shifted) {
  std::string d = shifted ? "s,x,o,y\n" : "s,x,o,y\n";
  for (int s = 0; s < 6; ++s)
    for (int t = 0; t < 5; ++t) {
      const double x = t - 2.0 + 0.1 * s;
      const double o = 0.25 * ((s + t) % 4);
      const double y = 1.0 + 0.5 * x + 0.8 * std::sin(2.0 * s) + 0.6 * std::cos(1.3 * s * t + t) + o;
      char row[128];
      std::snprintf(row, sizeof row, "%d,%.6f,%.6f,%.6f\n", s, x, o, shifted ? y - o : y);
      d += row;
    }
  return d;
}

TEST_F(NormalMixedTest, AnOffsetIsTakenFromTheResponse) {
  work_.write("off.csv", offset_data(false));
  work_.write("shifted.csv", offset_data(true));
  Chain with = run(
      {"proc zorvel data=off seed=5 nmc=3000", "class s", "model y = x / offset=o", "random intercept / subject=s"});
  Chain shifted =
      run({"proc zorvel data=shifted seed=5 nmc=3000", "class s", "model y = x", "random intercept / subject=s"});
  ASSERT_EQ(with.code, 0);
  ASSERT_EQ(shifted.code, 0);
  // The same streams drive both chains; only rounding of y - o differs.
  for (const char* p : {"Intercept", "x", "Scale", "Random Var"})
    EXPECT_NEAR(with.at(p).mean, shifted.at(p).mean, 1e-6 * std::fabs(shifted.at(p).mean) + 1e-9) << p;
}

// Rows with a missing response leave the parameters' posterior as it is without
// them.
TEST_F(NormalMixedTest, MissingResponsesLeaveTheParameterPosterior) {
  std::string all = "x,y\n", observed = "x,y\n";
  for (int i = 0; i < 40; ++i) {
    const double x = i % 9 - 4.0;
    const double y = 3.0 - 0.7 * x + 1.1 * std::cos(1.9 * i + 0.3 * i * i);
    const bool missing = i % 7 == 3;
    char row[96];
    std::snprintf(row, sizeof row, "%.6f,%.6f\n", x, y);
    if (!missing) observed += row;
    std::snprintf(row, sizeof row, "%.6f,%s\n", x, missing ? "." : std::to_string(y).c_str());
    all += missing ? std::string(row) : std::string(row);
  }
  work_.write("all.csv", all);
  work_.write("obs.csv", observed);
  Chain with = run({"proc zorvel data=all seed=2 nmc=40000", "model y = x"});
  Chain without = run({"proc zorvel data=obs seed=9 nmc=40000", "model y = x"});
  ASSERT_EQ(with.code, 0);
  ASSERT_EQ(without.code, 0);
  for (const char* p : {"Intercept", "x", "Scale"}) EXPECT_TRUE(agree(with.at(p), without.at(p))) << p;
}

// Two R-side groups with their own coefficients and variances: each group's
// variance has the marginal posterior IG((a + n_g - p_g) / 2, (b + SSE_g) / 2),
// mean (b + SSE_g) / (a + n_g - p_g - 2), with n_g the group's rows, whatever
// the number of rows of its subjects.
TEST_F(NormalMixedTest, OneResidualVariancePerGroup) {
  std::string d = "s,g,t,x,y\n";
  struct Fit {
    double sxx = 0, sx = 0, sy = 0, sxy = 0, syy = 0, n = 0;
  } fit[2];
  for (int s = 0; s < 10; ++s) {
    const int g = s % 2;
    const int rows = 2 + s % 3;  // subjects of 2, 3 and 4 rows
    for (int t = 0; t < rows; ++t) {
      const double x = t + 0.3 * s;
      const double e = (g == 0 ? 0.5 : 3.0) * std::sin(2.3 * s + 1.7 * t * t);
      const double y = (g == 0 ? 1.0 + x : -2.0 + 0.5 * x) + e;
      char row[128];
      std::snprintf(row, sizeof row, "%d,%c,%d,%.6f,%.6f\n", s, g == 0 ? 'A' : 'B', t, x, y);
      d += row;
      // The values as the step reads them.
      double xr = 0, yr = 0;
      std::sscanf(std::strchr(std::strchr(std::strchr(row, ',') + 1, ',') + 1, ',') + 1, "%lf,%lf", &xr, &yr);
      Fit& f = fit[g];
      f.n += 1;
      f.sx += xr;
      f.sy += yr;
      f.sxx += xr * xr;
      f.sxy += xr * yr;
      f.syy += yr * yr;
    }
  }
  work_.write("grp.csv", d);
  Chain r = run({"proc zorvel data=grp seed=4 nmc=40000", "class s g t", "model y = g g*x / noint",
                 "repeated t / subject=s group=g type=vc"});
  ASSERT_EQ(r.code, 0);
  std::vector<std::string> scales;
  for (const auto& [name, e] : r.post)
    if (name.rfind("Residual", 0) == 0 || name.rfind("Scale", 0) == 0 || name.find("VC") != std::string::npos)
      scales.push_back(name);
  ASSERT_EQ(scales.size(), 2u) << testing::PrintToString(scales);
  for (int g = 0; g < 2; ++g) {
    const Fit& f = fit[g];
    const double det = f.n * f.sxx - f.sx * f.sx;
    const double b1 = (f.n * f.sxy - f.sx * f.sy) / det;
    const double b0 = (f.sy - b1 * f.sx) / f.n;
    const double sse = f.syy - b0 * f.sy - b1 * f.sxy;
    const double want = (4.0 + sse) / (4.0 + f.n - 2.0 - 2.0);
    const Estimate& e = r.at(scales[static_cast<size_t>(g)]);
    EXPECT_LE(std::fabs(e.mean - want), 4.0 * e.mcse)
        << scales[static_cast<size_t>(g)] << " " << e.mean << " vs " << want;
  }
}

// DIC of a flat regression: pD near the p + 1 = 3 free parameters, DIC = 2 Dbar - D(mean); with one
// kept draw the means are that draw and pD is 0. A mixed model gets its DIC too.
TEST_F(NormalMixedTest, DevianceInformationCriterion) {
  Chain flat = run({"proc zorvel data=sleep seed=6 nmc=20000 dic", "model reaction = days"});
  ASSERT_EQ(flat.code, 0);
  EXPECT_NEAR(flat.pd, 3.0, 0.2);
  EXPECT_NEAR(flat.dic, 2.0 * flat.dbar - flat.dmean, 1e-9 * std::fabs(flat.dic));
  Chain one = run({"proc zorvel data=sleep seed=6 nbi=10 nmc=1 dic", "model reaction = days"});
  ASSERT_EQ(one.code, 0);
  EXPECT_NEAR(one.pd, 0.0, 1e-9 * std::fabs(one.dbar));
  Chain mixed = run(sleep_step("seed=6 nmc=2000 dic logpost"));
  ASSERT_EQ(mixed.code, 0);
  EXPECT_TRUE(std::isfinite(mixed.dic));
  EXPECT_GT(mixed.pd, 3.0);  // the subjects' effects count, partly
}

// RANDOM TYPE=CS has no conjugate draw: its block moves by No-U-Turn transitions, and the whole
// chain agrees with a Stan chain of the same model and priors (data/cov_chains.R, model C: flat
// coefficients, residual variance IG(2, 2), CS flat on its positive definite region).
TEST_F(NormalMixedTest, CompoundSymmetryByNutsAgreesWithStan) {
  std::string csv = "s,t,x,y\n";
  int t = 0, last = -1;
  for (const auto& r : zyl_test::read_rows("cov_chains_C.txt")) {
    t = static_cast<int>(r[0]) == last ? t + 1 : 0;
    last = static_cast<int>(r[0]);
    char row[96];
    std::snprintf(row, sizeof row, "%d,%d,%.3f,%.4f\n", last, t, r[2], r[3]);
    csv += row;
  }
  work_.write("csdata.csv", csv);
  Chain c = run({"proc zorvel data=csdata seed=3 nbi=2000 nmc=20000", "class s", "model y = x",
                 "random intercept x / subject=s type=cs"});
  ASSERT_EQ(c.code, 0);
  // Stan's order: b0, b1, s2, tau, residual variance.
  const char* names[] = {"Intercept", "x", "Random Var", "Random CS", "Scale"};
  std::vector<std::vector<double>> refs;
  for (const auto& r : zyl_test::read_rows("cov_chains_refs.txt"))
    if (static_cast<int>(r[0]) == 3) refs.push_back(r);
  ASSERT_EQ(refs.size(), 5u);
  for (size_t k = 0; k < 5; ++k) {
    const Estimate& e = c.at(names[k]);
    EXPECT_NEAR(e.mean, refs[k][2], 4.0 * std::hypot(e.mcse, refs[k][3])) << names[k];
  }
}

}  // namespace
}  // namespace zyl
