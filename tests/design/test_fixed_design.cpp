// The fixed-effect cross-products, singular columns and start from given design rows, against R's
// lm and one IWLS step of glm (data/make_starts.R).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "design/fixed_design.h"
#include "host/abi/types.h"
#include "numerics/family.h"
#include "numerics/packed_kernels.h"
#include "test_pool.h"

namespace zyl {
namespace {

// Feeds design rows one by one into the cross-product sums of a ModelSpec, sweeps them, and
// compares the start, column mask and rank with reference coefficients or hand-worked values. Rows
// come from a CSV file by way of Observation, or are written out in the test. Design owns the
// storage that the spec points into, together with the configured family. The order is fixed:
// build a Design, add rows, sweep, then read the start and mask; tests of the sums alone stop
// before the sweep.
std::vector<std::vector<std::string>> read_csv(const std::string& name) {
  std::ifstream in(std::string(ZYL_TEST_DATA) + "/design/data/" + name);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream s(line);
    std::string cell;
    while (std::getline(s, cell, ',')) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

struct Observation {
  std::vector<double> x;  // Intercept, x1, x2, x3, a1, a2, a3
  // One row serves every model: y is the normal response, cnt the Poisson count, ev the events out
  // of tr trials, g the gamma response.
  double y, cnt, ev, tr, g;
};

std::vector<Observation> observations() {
  std::vector<Observation> out;
  for (const auto& c : read_csv("starts.csv")) {
    Observation o;
    int a = std::stoi(c[4]);
    // All three indicators are kept beside the intercept. For levels 1 to 3 they sum to it, so one
    // column is redundant and must be dropped: a = 2 gives 0, 1, 0.
    o.x = {1, std::stod(c[1]), std::stod(c[2]), std::stod(c[3]), a == 1 ? 1.0 : 0, a == 2 ? 1.0 : 0, a == 3 ? 1.0 : 0};
    o.y = std::stod(c[0]);
    o.cnt = std::stod(c[5]);
    o.ev = std::stod(c[6]);
    o.tr = std::stod(c[7]);
    o.g = std::stod(c[8]);
    out.push_back(o);
  }
  return out;
}

// model -> coefficients in column order, NaN where R aliased the column.
std::map<std::string, std::vector<double>> references() {
  std::map<std::string, std::vector<double>> ref;
  // "NA" is tested first because std::stod throws on it. Values are appended in file order, so
  // that order must be the column order.
  for (const auto& c : read_csv("starts_ref.csv")) ref[c[0]].push_back(c[2] == "NA" ? NAN : std::stod(c[2]));
  return ref;
}

// A ModelSpec with its blocks for p columns and a configured family.
struct Design {
  test::HeapPool pool;
  ModelSpec m{};
  ResponseFamily family{};
  std::vector<double> block;
  std::vector<char> masks;
  Design(int32_t p, uint32_t dist, uint32_t link) {
    // One more than p, since the response takes the last row and column of each packed triangle;
    // with p = 3 its products lie in row 3.
    const int32_t n = p + 1;
    block.assign(static_cast<size_t>(n + 5 * pk_length(n)), 0.0);
    masks.assign(2 * static_cast<size_t>(n), 0);
    // The spec works on these two buffers, so they are sized first and must not be resized later.
    // A copied Design would still point into the original.
    dsg_layout_fixed(&m, p, block.data(), masks.data());
    family.distribution = dist;
    family.link = link;
    family.objective_kind = OBJECTIVE_NEGLOGLIK;
    // The mask is a bit set indexed by distribution code, and the dispersion fields must be filled
    // before fam_configure.
    if ((kDispersionCodeMask >> dist) & 1u) {
      family.has_dispersion = 1;
      family.dispersion_input = missing_value();
    }
    EXPECT_EQ(fam_configure(&family), 0);
  }
};

void expect_start(const Design& d, const std::vector<double>& ref) {
  // k counts kept columns only, because start_coefficients has no gaps. With references 5, NaN, 7
  // the mask reads 1, 0, 1 and 7 is compared with element 1.
  size_t k = 0;
  int32_t kept = 0;
  for (size_t j = 0; j < ref.size(); ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(d.m.column_mask[j], std::isnan(ref[j]) ? '0' : '1') << "dropped exactly where R aliases";
    if (std::isnan(ref[j])) continue;
    ++kept;
    // The tolerance is relative above 1 and absolute below it, so a reference of 200 allows 2e-8.
    EXPECT_NEAR(d.m.start_coefficients[k], ref[j], 1e-10 * std::max(1.0, std::fabs(ref[j])));
    ++k;
  }
  EXPECT_EQ(d.m.fixed_columns, kept);
  EXPECT_EQ(d.m.fixed_full_rank, kept == static_cast<int32_t>(ref.size()));
}

TEST(FixedDesign, StartsEqualLeastSquaresAndOneIwlsStep) {
  const auto obs = observations();
  const auto ref = references();
  ASSERT_EQ(obs.size(), 40u);
  struct Case {
    const char* model;
    uint32_t dist, link;
  };
  const Case cases[] = {
      {"normal", DIST_NORMAL, LINK_IDENTITY},
      {"poisson", DIST_POISSON, LINK_LOG},
      {"binomial", DIST_BINOMIAL, LINK_LOGIT},
      {"gamma", DIST_GAMMA, LINK_LOG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    Design d(7, c.dist, c.link);
    const bool trials = c.dist == DIST_BINOMIAL;
    double total = 0;
    for (const Observation& o : obs) {
      const double y = c.dist == DIST_NORMAL ? o.y : c.dist == DIST_POISSON ? o.cnt : trials ? o.ev : o.g;
      dsg_add_fixed_row(&d.m, o.x.data(), y);
      EXPECT_TRUE(
          dsg_add_working_row(&d.m, &d.family, o.x.data(), y, trials ? o.tr : 1.0, 0, trials, false, false, &total));
    }
    ASSERT_EQ(dsg_sweep_fixed(&d.m, &d.pool, true), 0);
    // at() throws for an unknown model, so a lost reference cannot pass as an empty list.
    expect_start(d, ref.at(c.model));
    EXPECT_TRUE(d.pool.live.empty()) << "the sweeps give their blocks back";
  }
}

TEST(FixedDesign, SingularColumnIsZeroedButSaved) {
  // Columns: 1, x, 2x. The third is the later of two collinear columns.
  Design d(3, DIST_NORMAL, LINK_IDENTITY);
  const double xs[] = {0.5, 1.5, 2.0, 3.5, 4.0};
  double total = 0;
  for (double x : xs) {
    const double row[] = {1, x, 2 * x};
    const double y = 1 + 2 * x;
    dsg_add_fixed_row(&d.m, row, y);
    dsg_add_working_row(&d.m, &d.family, row, y, 1, 0, false, false, false, &total);
  }
  ASSERT_EQ(dsg_sweep_fixed(&d.m, &d.pool, true), 0);
  EXPECT_EQ(std::string(d.m.column_mask, 3), "110");
  EXPECT_EQ(d.m.fixed_columns, 2);
  EXPECT_EQ(d.m.fixed_full_rank, 0);
  for (int32_t j = 0; j < 3; ++j) EXPECT_EQ(d.m.cross_products[j <= 2 ? pk_offset(2, j) : pk_offset(j, 2)], 0.0) << j;
  EXPECT_EQ(d.m.cross_products[pk_offset(3, 2)], 0.0) << "its response element";
  EXPECT_EQ(d.m.swept_cross_products[pk_offset(3, 2)], 0.0);
  // The third column is 2x, so its sum of squares is 4 * 34.75 = 139. These inputs are exact in
  // binary, hence no tolerance.
  EXPECT_EQ(d.m.saved_cross_products[pk_offset(2, 2)], 4 * (0.25 + 2.25 + 4 + 12.25 + 16)) << "saved stays whole";
  EXPECT_NEAR(d.m.start_coefficients[0], 1.0, 1e-12);
  EXPECT_NEAR(d.m.start_coefficients[1], 2.0, 1e-12);
  // The responses 2, 4, 5, 8 and 9 add up to 28.
  EXPECT_EQ(total, 5 + 2 * (0.5 + 1.5 + 2 + 3.5 + 4));
}

TEST(FixedDesign, MissingResponseAddsOnlyTheDesign) {
  Design d(2, DIST_NORMAL, LINK_IDENTITY);
  const double row[] = {1, 3};
  dsg_add_fixed_row(&d.m, row, missing_value());
  EXPECT_EQ(d.m.cross_products[pk_offset(1, 1)], 9.0);
  EXPECT_EQ(d.m.cross_products[pk_offset(2, 1)], 0.0);
  for (int64_t k = 0; k < d.m.cross_size; ++k) EXPECT_EQ(d.m.iwls_cross_products[k], 0.0);
}

TEST(FixedDesign, PoissonIdentityZeroStartsAtOne) {
  Design d(1, DIST_POISSON, LINK_IDENTITY);
  const double row[] = {1};
  double total = 0;
  // A Poisson variance equals its mean, so starting at the observed 0 would need the weight 1 / 0.
  ASSERT_TRUE(dsg_add_working_row(&d.m, &d.family, row, 0.0, 1, 0, false, false, true, &total));
  // y = mu0 = 1: z = eta = 1, w = 1 / V(1) = 1.
  EXPECT_EQ(d.m.iwls_cross_products[0], 1.0);
  EXPECT_EQ(d.m.iwls_cross_products[1], 1.0);
  EXPECT_EQ(d.m.iwls_cross_products[2], 1.0);
  EXPECT_EQ(d.m.cross_products[2], 0.0) << "the square is of the response as read";
}

TEST(FixedDesign, InvalidResponseForTheFamilyAddsNothing) {
  Design d(1, DIST_GAMMA, LINK_LOG);
  const double row[] = {1};
  double total = 0;
  EXPECT_FALSE(dsg_add_working_row(&d.m, &d.family, row, -1.0, 1, 0, false, false, false, &total));
  EXPECT_EQ(total, 0.0);
  EXPECT_EQ(d.m.cross_products[2], 0.0);
}

TEST(FixedDesign, SweepWithoutMemoryReportsIt) {
  Design d(2, DIST_NORMAL, LINK_IDENTITY);
  // No request succeeds, so the sweep has to hand back its memory code.
  d.pool.fail_after = 0;
  EXPECT_EQ(dsg_sweep_fixed(&d.m, &d.pool, true), STEP_NO_MEMORY);
}

}  // namespace
}  // namespace zyl
