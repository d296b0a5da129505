/*
 * Checks the B-spline basis routine against tabulated reference points and hand-made edge cases.
 * The table is parsed into knot sequences with their points, each point is evaluated on fresh
 * buffers, and one shared check compares status, interval and basis values. The interval is both
 * input and output: it is the index where the search starts and, on return, the index used. The
 * table tests vary only that start, because the expected answer must not depend on it.
 */
#include "numerics/special_bspline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "host/abi/types.h"

namespace zyl {
namespace {

// The interval counts from one: in range, knots[interval - 1] <= x < knots[interval], except that
// the right end belongs to the last interval. With knots 0, 1, 2.5, 3 at degree 0, x = 0.5 gives 1
// and x = 2.5 gives 3.
struct Point {
  double x;
  int status, interval;
  std::vector<double> values;
};

struct KnotCase {
  int degree;
  std::vector<double> knots;
  std::vector<Point> points;
};

std::vector<KnotCase> read_cases() {
  std::vector<KnotCase> cases;
  std::ifstream in(std::string(ZYL_TEST_DATA) + "/numerics/data/bspline.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string kind;
    f >> kind;
    if (kind == "knots") {
      KnotCase c;
      int count;
      f >> c.degree >> count;
      c.knots.resize(count);
      for (double& k : c.knots) f >> k;
      cases.push_back(c);
    } else if (kind == "x") {
      // A point belongs to the latest "knots" line, so one must come first: back() needs a
      // non-empty list, and the degree read there fixes how many values follow.
      Point p;
      f >> p.x >> p.status >> p.interval;
      p.values.resize(cases.back().degree + 1);
      for (double& v : p.values) f >> v;
      cases.back().points.push_back(p);
    }
  }
  // A missing or unreadable table gives no cases, and the loops over them would then pass without
  // testing anything.
  EXPECT_GE(cases.size(), 6u);
  return cases;
}

// Knots on the heap at their exact size, so that the address sanitizer sees any read outside.
struct Evaluation {
  int status, interval;
  std::vector<double> basis;
};

Evaluation evaluate(const KnotCase& c, double x, int start) {
  const int d = c.degree;
  std::vector<double> knots(c.knots);
  std::vector<double> right(d > 0 ? d : 1), left(d > 0 ? d : 1);
  Evaluation e{0, start, std::vector<double>(d + 1)};
  e.status = bspline_basis(x, d, static_cast<int>(knots.size()), &e.interval, knots.data(),
                           e.basis.data(), right.data(), left.data());
  return e;
}

void expect_point(const KnotCase& c, const Point& p, const Evaluation& e, const char* how) {
  EXPECT_EQ(e.status, p.status) << how << ", degree " << c.degree << ", x = " << p.x;
  EXPECT_EQ(e.interval, p.interval) << how << ", degree " << c.degree << ", x = " << p.x;
  double sum = 0;
  for (int r = 0; r <= c.degree; ++r) {
    // The tolerance grows with the degree: 4e-16 at degree 0, 1.6e-15 at degree 3.
    EXPECT_NEAR(e.basis[r], p.values[r], 4e-16 * (1 + c.degree))
        << how << ", degree " << c.degree << ", x = " << p.x << ", r = " << r;
    sum += e.basis[r];
  }
  // The basis sums to one even for x outside the range, since it is then evaluated at the nearer
  // end.
  EXPECT_NEAR(sum, 1.0, 1e-15) << how << ", degree " << c.degree << ", x = " << p.x;
}

TEST(BsplineBasis, AgreesWithScipyFromAFreshStart) {
  for (const KnotCase& c : read_cases()) {
    for (const Point& p : c.points) expect_point(c, p, evaluate(c, p.x, c.degree), "fresh");
  }
}

TEST(BsplineBasis, CarriesTheIntervalForwardOverAscendingPoints) {
  for (const KnotCase& c : read_cases()) {
    // The carried index is valid for one knot sequence only, so it starts again at the degree for
    // each case.
    int interval = c.degree;
    for (const Point& p : c.points) {  // ascending in the table
      const Evaluation e = evaluate(c, p.x, interval);
      expect_point(c, p, e, "carried");
      interval = e.interval;
    }
  }
}

TEST(BsplineBasis, ClampsAStartBelowTheDegree) {
  // A start below the degree would read before the knot array; it is raised to the degree.
  for (const KnotCase& c : read_cases()) {
    for (const Point& p : c.points) {
      // Degree 3 gives starts 2, 0 and -5; at degree 0 the middle one is already the lowest valid
      // start.
      for (int start : {c.degree - 1, 0, -5}) {
        expect_point(c, p, evaluate(c, p.x, start), "low start");
      }
    }
  }
  // Guard values around the knots: a read outside would pull NaN into the basis.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> padded = {nan, nan, nan, 0, 0, 0, 1, 2, 3, 3, 3, nan, nan, nan};
  struct Case {
    double x;
    int start, status;
  };
  const Case cases[] = {{-1.0, 0, -1}, {0.5, -5, 0}, {0.5, 0, 0}, {-1.0, 2, -1}};
  for (const Case& c : cases) {
    double basis[4], right[3], left[3];
    int interval = c.start;
    EXPECT_EQ(bspline_basis(c.x, 3, 8, &interval, padded.data() + 3, basis, right, left), c.status)
        << "x = " << c.x << ", start " << c.start;
    EXPECT_EQ(interval, 3);
    for (double v : basis) EXPECT_TRUE(std::isfinite(v)) << "x = " << c.x << ", start " << c.start;
  }
}

TEST(BsplineBasis, ClampsAStartBeyondTheLastUsableKnot) {
  for (const KnotCase& c : read_cases()) {
    // Eight knots at degree 3 give 8 - 3 = 5. Degree 0 still subtracts one, otherwise the index
    // would equal the knot count.
    const int last = static_cast<int>(c.knots.size()) - (c.degree > 1 ? c.degree : 1);
    const Point& p = c.points.back();  // above the range: evaluated at the last usable knot
    expect_point(c, p, evaluate(c, p.x, last + 3), "high start");
  }
}

TEST(BsplineBasis, BelowTheRangeEvaluatesAtTheFirstKnotOfTheRange) {
  // Degree 3 below knots[2]: the basis at knots[2], status -1.
  const std::vector<double> knots = {0, 0, 0, 1, 2, 3, 3, 3};
  double at_range[4], below[4], right[3], left[3];
  int interval = 3;
  ASSERT_EQ(bspline_basis(0.0, 3, 8, &interval, knots.data(), at_range, right, left), 0);
  // The call writes the interval back, so it is reset to give both evaluations the same start.
  interval = 3;
  ASSERT_EQ(bspline_basis(-4.0, 3, 8, &interval, knots.data(), below, right, left), -1);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(below[r], at_range[r]);
}

TEST(BsplineBasis, DegreeZero) {
  const std::vector<double> knots = {0, 1, 2.5, 3};
  struct Case {
    double x;
    int status, interval;
  };
  // Below the first knot, degree 0 reports status 0 with interval 0, not the -1 seen at degree 3.
  const Case cases[] = {{-1, 0, 0}, {0, 0, 1}, {0.5, 0, 1}, {2.5, 0, 3}, {3, 0, 3}, {3.5, 1, 3}};
  for (const Case& c : cases) {
    // Preset to zero, so the final check proves that the call wrote the value.
    double basis[1] = {0};
    int interval = 0;
    EXPECT_EQ(bspline_basis(c.x, 0, 4, &interval, knots.data(), basis, nullptr, nullptr), c.status)
        << "x = " << c.x;
    EXPECT_EQ(interval, c.interval) << "x = " << c.x;
    EXPECT_EQ(basis[0], 1.0);
  }
}

TEST(BsplineBasis, TooFewKnotsOrNegativeDegree) {
  const std::vector<double> knots = {0, 1, 2, 3, 4};
  double basis[4], right[3], left[3];
  int interval = 3;
  // Five knots at degree 3 leave no range: it would run from knots[2] to knots[5 - 3], the same
  // knot. The basis must still be filled with missing values.
  EXPECT_EQ(bspline_basis(1.5, 3, 5, &interval, knots.data(), basis, right, left),
            kBsplineBadKnots);
  for (double v : basis) EXPECT_TRUE(is_missing(v));
  EXPECT_EQ(bspline_basis(1.5, -1, 5, &interval, knots.data(), basis, right, left),
            kBsplineBadKnots);
  EXPECT_EQ(bspline_basis(1.5, 0, 0, &interval, knots.data(), basis, right, left),
            kBsplineBadKnots);
}

}  // namespace
}  // namespace zyl
