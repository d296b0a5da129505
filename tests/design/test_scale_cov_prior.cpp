// The rows of the ScaleCovPrior table for the scale, the R side and the RANDOM
// statements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "design/scale_cov_prior.h"
#include "records/zorvel_model_spec.h"

namespace zyl {
namespace {

// Builds small model specs by hand and compares the rows that cov_prior_rows derives from them.
// The specs start zeroed, so prior settings a case does not fill in print as 0. The degrees of
// freedom and scale arrive separately as CovPriorNumbers, one for the residual side and an array
// with one entry per RANDOM statement. Inverse gamma rows print half of these numbers, while
// Wishart rows print them as they are. The scale or residual rows come before those of the RANDOM
// statements.
RandomEffectSpec block(int32_t type, int32_t columns, int32_t band, int32_t params, int32_t prior) {
  RandomEffectSpec s{};
  s.cov_type = type;
  s.column_count = columns;
  s.band = band;
  s.cov_param_count = params;
  s.cov_prior_kind = prior;
  return s;
}

// Joins each row into one string, so a single vector comparison checks the number of rows, their
// order and both texts.
std::vector<std::string> flat(const std::vector<CovPriorRow> &rows) {
  std::vector<std::string> out;
  for (const auto &r : rows) out.push_back(r.parameter + " | " + r.prior);
  return out;
}

TEST(ScaleCovPriorRows, DefaultDegreesOfFreedomAndScale) {
  // Given values stay (doubled for the inverse gamma); zeros take 4 or q + 3.
  EXPECT_EQ(cov_prior_default_numbers(kCovPriorIGamma, 3, 5, kCovVc, 1, 1).df, 6);
  // The given 5 is doubled to 10. In the last check below, the inverse Wishart keeps its given
  // scale of 7.
  EXPECT_EQ(cov_prior_default_numbers(kCovPriorIGamma, 3, 5, kCovVc, 1, 1).scale, 10);
  EXPECT_EQ(cov_prior_default_numbers(kCovPriorIWishart, 0, 0, kCovVc, 1, 3).df, 4);
  EXPECT_EQ(cov_prior_default_numbers(kCovPriorIWishart, 0, 0, kCovToep, 1, 3).df, 4);
  EXPECT_EQ(cov_prior_default_numbers(kCovPriorIWishart, 0, 0, kCovUn, 3, 3).df, 6);
  EXPECT_EQ(cov_prior_default_numbers(kCovPriorIWishart, 0, 7, kCovUn, 3, 3).scale, 7);
}

struct RowCase {
  const char *what;
  int32_t dist_normal;  // normal with the identity link
  int32_t scale_count;
  int32_t scale_prior;
  std::vector<RandomEffectSpec> random;
  // Parallel to random: entry i belongs to statement i.
  std::vector<CovPriorNumbers> numbers;
  std::vector<std::string> rows;
};

TEST(ScaleCovPriorRows, TableOfCases) {
  // {6, 10} prints as Shape=3, Scale=5. A lone statement is called "Random"; from two on, the
  // names carry a number. A full UN of two columns has 3 parameters and splits into diagonal and
  // off-diagonal rows under an inverse gamma, but stays one row under an inverse Wishart. UN(2) of
  // four columns has 4 + 3 = 7 parameters and shows "Constant" in both rows.
  const RowCase cases[] = {
      {"Poisson, one VC statement with an inverse gamma prior",
       0,
       0,
       0,
       {block(kCovVc, 1, 1, 1, kCovPriorIGamma)},
       {{6, 10}},
       {"Random Var | Inverse Gamma (Shape=3, Scale=5)"}},
      {"normal without REPEATED: zero scale values print as 2",
       1,
       1,
       0,
       {},
       {},
       {"Scale | Inverse Gamma (Shape=2, Scale=2)"}},
      {"gamma model: improper scale prior", 0, 1, kScalePriorImproper, {}, {}, {"Scale | Improper"}},
      {"two statements are numbered",
       0,
       1,
       kScalePriorGamma,
       {block(kCovVc, 1, 1, 1, kCovPriorIGamma), block(kCovVc, 2, 2, 2, kCovPriorHalfCauchy),
        block(kCovUn, 2, 2, 3, kCovPriorIWishart)},
       {{4, 4}, {4, 4}, {5, 2}},
       {"Scale | Gamma (Shape=0, IScale=0)", "Random1 Var | Inverse Gamma (Shape=2, Scale=2)",
        "Random2 Cov (Diag) | Half Cauchy (Scale=0)", "Random3 Cov | Inverse Wishart (DF=5, Scale=2)"}},
      {"UN(2) of four columns with an inverse gamma prior: the band rule holds",
       0,
       0,
       0,
       {block(kCovUn, 4, 2, 7, kCovPriorIGamma)},
       {{4, 4}},
       {"Random Cov | Constant", "Random Cov (Off-Diag) | Constant"}},
      {"full UN with an inverse gamma prior: diagonal then off-diagonal",
       0,
       0,
       0,
       {block(kCovUn, 2, 2, 3, kCovPriorIGamma)},
       {{4, 4}},
       {"Random Cov (Diag) | Inverse Gamma (Shape=2, Scale=2)", "Random Cov (Off-Diag) | Constant"}},
      {"CS with two parameters",
       0,
       0,
       0,
       {block(kCovCs, 3, 3, 2, kCovPriorIWishart)},
       {{4, 4}},
       {"Random Cov | Constant"}},
      {"scaled inverse Wishart on a full UN",
       0,
       0,
       0,
       {block(kCovUn, 2, 2, 3, kCovPriorSIWishart)},
       {{5, 1}},
       {"Random Cov | Scaled Inverse Wishart (DF=5, Scale=1, Var=0)"}},
      {"uniform and half-normal",
       0,
       0,
       0,
       {block(kCovVc, 1, 1, 1, kCovPriorUniform), block(kCovVc, 1, 1, 1, kCovPriorHalfNormal)},
       {{4, 4}, {4, 4}},
       {"Random1 Var | Uniform (Lower=0, Upper=0)", "Random2 Var | Half Normal (Var=0)"}},
  };
  for (const RowCase &c : cases) {
    SCOPED_TRACE(c.what);
    ModelSpec m{};
    m.conjugate_normal = static_cast<uint8_t>(c.dist_normal);
    m.scale_count = c.scale_count;
    m.scale_prior_kind = c.scale_prior;
    // Copied because the cases are const while the model takes pointers to mutable specs. The copy
    // is complete before any address is taken, so the pointers stay valid.
    std::vector<RandomEffectSpec> specs = c.random;
    std::vector<RandomEffectSpec *> pointers;
    for (auto &s : specs) pointers.push_back(&s);
    m.random_count = static_cast<int32_t>(specs.size());
    m.random_specs = pointers.data();
    // The second argument is null because none of these models has a REPEATED statement.
    EXPECT_EQ(flat(cov_prior_rows(m, nullptr, c.numbers.empty() ? nullptr : c.numbers.data())), c.rows);
  }
}

TEST(ScaleCovPriorRows, ResidualSide) {
  struct Case {
    const char *what;
    int32_t scale_count, type, dim, band, params, prior;
    uint8_t conjugate;
    std::vector<std::string> rows;
  };
  // With the numbers {6, 8} used for every case, an inverse gamma prints 3 and 4 and an inverse
  // Wishart 6 and 8. A single scale parameter is labelled "Scale", several are labelled
  // "Residual". Without the conjugate flag the row says "Constant" although a prior kind is set.
  // With the flag and a uniform kind, the diagonal row is kept with an empty prior text.
  const Case cases[] = {
      {"one residual parameter", 1, kCovVc, 1, 1, 1, kCovPriorIGamma, 1, {"Scale | Inverse Gamma (Shape=3, Scale=4)"}},
      {"one parameter per group",
       2,
       kCovVc,
       1,
       1,
       1,
       kCovPriorIWishart,
       1,
       {"Residual Var | Inverse Wishart (DF=6, Scale=8)"}},
      {"full UN, inverse gamma",
       3,
       kCovUn,
       2,
       2,
       3,
       kCovPriorIGamma,
       1,
       {"Residual Cov (Diag) | Inverse Gamma (Shape=3, Scale=4)", "Residual Cov (Off-Diag) | Constant"}},
      {"AR(1) without the conjugate prior", 2, kCovAr, 3, 3, 2, kCovPriorIWishart, 0, {"Residual Cov | Constant"}},
      {"conjugate, other kind: blank prior",
       3,
       kCovUn,
       2,
       2,
       3,
       kCovPriorUniform,
       1,
       {"Residual Cov (Diag) | ", "Residual Cov (Off-Diag) | Constant"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RepeatedSpec r{};
    r.cov_type = c.type;
    r.column_count = c.dim;
    r.band = c.band;
    r.cov_param_count = c.params;
    r.cov_prior_kind = c.prior;
    r.conjugate = c.conjugate;
    ModelSpec m{};
    m.conjugate_normal = 1;
    m.scale_count = c.scale_count;
    m.repeated_spec = &r;
    const CovPriorNumbers n{6, 8};
    // No RANDOM statements are set, so the zeroed random_count goes with a null array of numbers.
    EXPECT_EQ(flat(cov_prior_rows(m, &n, nullptr)), c.rows);
  }
}

}  // namespace
}  // namespace zyl
