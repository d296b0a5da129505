// Wishart and inverse Wishart log densities against scipy and MCMCpack.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/cholesky.h"
#include "numerics/packed_kernels.h"
#include "numerics/wishart.h"

namespace zyl {
namespace {

// Checks that the log densities match reference values and that bad input comes back as a status.
// Each test fills a Density record, calls wishart_log_norm on its args and then
// wishart_log_density on the same args, because the second call needs the scale factored by the
// first. The reference cases are read from two text files matched by position, while hand-made
// cases cover order one and the refusals.
constexpr double kNaNWishart = std::numeric_limits<double>::quiet_NaN();

// S and X hold the packed triangle of a symmetric matrix, so order 2 takes 3 numbers. mcmcpack
// stays NaN where that reference has no value, and the comparison is then skipped.
struct RefCaseWishart {
  bool inverse = false;
  int p = 0;
  double df = 0;  // nu for both kinds, as the references take it
  std::vector<double> S, X;
  double scipy = 0;
  double mcmcpack = kNaNWishart;
};

// wishart.txt comes from gen_wishart_refs.py (scipy), wishart_mcmcpack.txt from
// gen_wishart_mcmcpack.R (MCMCpack dwish/diwish; NA where MCMCpack refuses the case).
std::vector<RefCaseWishart> load_cases_wishart() {
  const std::string dir = std::string(ZYL_TEST_DATA) + "/numerics/data/";
  std::ifstream in(dir + "wishart.txt");
  std::ifstream alt(dir + "wishart_mcmcpack.txt");
  std::vector<RefCaseWishart> out;
  std::string line, other;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    RefCaseWishart c;
    std::string kind;
    ls >> kind >> c.p >> c.df;
    c.inverse = kind == "IW";
    const size_t len = static_cast<size_t>(pk_length(c.p));
    c.S.resize(len);
    c.X.resize(len);
    for (double& v : c.S) ls >> v;
    for (double& v : c.X) ls >> v;
    ls >> c.scipy;
    // The second file carries no keys: its next line that is not a comment belongs to the case
    // just read, so both files must list the cases in the same order. A blank line is not skipped
    // here and would be read as 0.
    do {
      std::getline(alt, other);
    } while (!other.empty() && other[0] == '#');
    if (other != "NA") c.mcmcpack = std::strtod(other.c_str(), nullptr);
    out.push_back(c);
  }
  return out;
}

// The argument record with its matrices and arrays, as a caller keeps them alive.
struct Density {
  // fs and fx take their sizes from the members S and X, so they must stay declared after them.
  std::vector<double> S, X, fs, fx, work;
  PackedCholesky scale{}, variate{};
  WishartDensityArgs args{};

  // The structs point into this object and its vectors, so a copy would still refer to the
  // original; build each record in place. The fill values -7 and -12345 show whether a factor or
  // the result was written.
  Density(int32_t type, double df, std::vector<double> s, std::vector<double> x, int ps, int px)
      : S(std::move(s)), X(std::move(x)), fs(S.size(), -7.0), fx(X.size(), -7.0), work(2 * ps) {
    scale.order = ps;
    scale.source = S.data();
    scale.factor = fs.data();
    variate.order = px;
    variate.source = X.data();
    variate.factor = fx.data();
    args.degrees_of_freedom = df;
    args.type = type;
    args.scale = &scale;
    args.variate = &variate;
    args.work = work.data();
    args.result = -12345.0;
  }
};

TEST(Wishart, LogDensitiesAgreeWithScipyAndMcmcpack) {
  const std::vector<RefCaseWishart> cases = load_cases_wishart();
  // With a reference file missing the loop would run over nothing and pass, so the count is fixed
  // first.
  ASSERT_EQ(cases.size(), 42u);
  int with_mcmcpack = 0;
  for (const RefCaseWishart& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.inverse ? "IW" : "W") << " p " << c.p << " df " << c.df);
    // The inverse Wishart is given nu + p + 1 degrees of freedom.
    const double df = c.inverse ? c.df + c.p + 1 : c.df;
    Density d(c.inverse ? kInverseWishartType : kWishartType, df, c.S, c.X, c.p, c.p);
    ASSERT_EQ(wishart_log_norm(&d.args), 0);
    // For an inverse case with nu 5 and p 2, df is 8 and the three values are 4, 8 and 4 - 1.5 =
    // 2.5.
    EXPECT_EQ(d.args.half_df, df / 2);
    EXPECT_EQ(d.args.half_df_order, df / 2 * c.p);
    EXPECT_EQ(d.args.logdet_coefficient, df / 2 - (1.0 + c.p) / 2);
    ASSERT_EQ(wishart_log_density(&d.args), 0);
    // Relative for magnitudes above 1, absolute below, so a log density near zero is not held to a
    // vanishing bound.
    const double tol = 1e-12 * std::max(1.0, std::fabs(c.scipy));
    EXPECT_NEAR(d.args.result, c.scipy, tol);
    if (!std::isnan(c.mcmcpack)) {
      ++with_mcmcpack;
      EXPECT_NEAR(d.args.result, c.mcmcpack, tol);
    }
  }
  EXPECT_GT(with_mcmcpack, 30);
}

TEST(Wishart, WorkedExampleOfOrderOne) {
  // df 3, S = 2, X = 4: c = 0.5, T = 2, constant = 1.5 log 2 + log Gamma(1.5) + 1.5 log 2.
  Density d(kWishartType, 3.0, {2.0}, {4.0}, 1, 1);
  ASSERT_EQ(wishart_log_norm(&d.args), 0);
  const double constant = 1.5 * std::log(2.0) + std::lgamma(1.5) + 1.5 * std::log(2.0);
  EXPECT_NEAR(d.args.log_norm_constant, constant, 1e-15);
  ASSERT_EQ(wishart_log_density(&d.args), 0);
  // In numbers, 0.6931 - 1 - 1.9586 = -2.2655, where the 1 is T / 2.
  EXPECT_NEAR(d.args.result, 0.5 * std::log(4.0) - 1.0 - constant, 1e-15);
  EXPECT_NEAR(d.args.result, -2.265512123484645, 1e-15);

  Density inv(kInverseWishartType, 3.0 + 1 + 1, {2.0}, {4.0}, 1, 1);
  ASSERT_EQ(wishart_log_norm(&inv.args), 0);
  ASSERT_EQ(wishart_log_density(&inv.args), 0);
  // With nu 3 the two 1.5 log 2 terms cancel, leaving -log Gamma(1.5) - 2.5 log 4 - S / (2X) =
  // 0.1208 - 3.4657 - 0.25.
  EXPECT_NEAR(inv.args.result, -3.594953665164481, 1e-15);
}

TEST(Wishart, BadInputsGiveStatusesAndLeaveTheResult) {
  const std::vector<double> spd2 = {2.0, 0.5, 1.0};
  const std::vector<double> singular2 = {1.0, 1.0, 1.0};
  struct Case {
    const char* name;
    int32_t type;
    double df;
    std::vector<double> S, X;
    int ps, px;
    int32_t norm_status, density_status;  // -1: density not called
  };
  // Packed {2, 0.5, 1} has determinant 1.75 and {1, 1, 1} has 0. Faults of df or scale show in the
  // first call, those of the variate in the second. The inverse case with df 3 and order 2 has nu
  // = 3 - 2 - 1 = 0.
  const Case cases[] = {
      {"df below the order", kWishartType, 0.5, {2.0}, {4.0}, 1, 1, 1002, -1},
      {"df zero", kWishartType, 0.0, {2.0}, {4.0}, 1, 1, 1002, -1},
      {"df NaN", kWishartType, kNaNWishart, {2.0}, {4.0}, 1, 1, 1002, -1},
      {"df below order 2", kInverseWishartType, 1.5, spd2, spd2, 2, 2, 1002, -1},
      {"singular scale", kWishartType, 4.0, singular2, spd2, 2, 2, 1002, -1},
      {"negative scale", kWishartType, 4.0, {-2.0}, {4.0}, 1, 1, 1002, -1},
      {"inverse with nu 0", kInverseWishartType, 3.0, spd2, spd2, 2, 2, 1002, -1},
      {"type 0", 0, 4.0, spd2, spd2, 2, 2, 1, 1},
      {"singular variate", kWishartType, 4.0, spd2, singular2, 2, 2, 0, 1002},
      {"singular variate, inverse", kInverseWishartType, 6.0, spd2, singular2, 2, 2, 0, 1002},
      {"orders differ", kWishartType, 4.0, spd2, {4.0}, 2, 1, 0, 1002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Density d(c.type, c.df, c.S, c.X, c.ps, c.px);
    EXPECT_EQ(wishart_log_norm(&d.args), c.norm_status);
    if (c.density_status >= 0) {
      EXPECT_EQ(wishart_log_density(&d.args), c.density_status);
    }
    EXPECT_EQ(d.args.result, -12345.0);
    if (c.ps != c.px) {
      // Nothing is factored when the orders differ.
      EXPECT_EQ(d.variate.ok, 0);
      EXPECT_EQ(d.fx, std::vector<double>(d.X.size(), -7.0));
    }
  }
  // A missing scale or variate, or a scale never factored.
  Density d(kWishartType, 4.0, spd2, spd2, 2, 2);
  d.args.scale = nullptr;
  EXPECT_EQ(wishart_log_norm(&d.args), 1002);
  EXPECT_EQ(wishart_log_density(&d.args), 1002);
  d.args.scale = &d.scale;
  // The failed call above had no scale to factor, so restoring the pointer is not enough: the
  // density refuses until the norm has run.
  EXPECT_EQ(wishart_log_density(&d.args), 1002);
  ASSERT_EQ(wishart_log_norm(&d.args), 0);
  d.args.variate = nullptr;
  EXPECT_EQ(wishart_log_density(&d.args), 1002);
}

}  // namespace
}  // namespace zyl
