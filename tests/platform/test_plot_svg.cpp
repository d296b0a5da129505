// The drawings of the graph templates: the autocorrelations against R's acf on the coda fixture
// chains, the kernel bandwidth against R's bw.nrd0, and the SVG they make.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/plot_svg.h"

namespace zyl::host {
namespace {

// a_t = 0.6 a_{t-1} + e1_t and b_t = 0.9 b_{t-1} + e2_t over the LCG 69069x + 1 from 12345.
struct Fixture {
  std::vector<double> a, b;
  // Each step takes two draws from the one generator, first for a and then for b, so a uses the
  // odd draws and b the even ones. The R values in the tests hold only for this order.
  Fixture() {
    uint64_t x = 12345;
    auto u = [&] {
      // The mask is the modulus 2^32, and the half added below keeps a draw strictly between 0 and
      // 1. The first x is 69069 * 12345 + 1 = 852656806, so u is about 0.1985 and a[0] about
      // -0.3015.
      x = (69069 * x + 1) & 0xFFFFFFFFu;
      return (static_cast<double>(x) + 0.5) / 4294967296.0;
    };
    double pa = 0, pb = 0;
    for (int t = 0; t < 5000; ++t) {
      pa = 0.6 * pa + (u() - 0.5);
      pb = 0.9 * pb + (u() - 0.5);
      a.push_back(pa);
      b.push_back(pb);
    }
  }
};

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(PlotSvg, AutocorrelationsMatchR) {
  const Fixture f;
  const std::vector<double> ra = sample_acf(f.a, 50), rb = sample_acf(f.b, 50);
  ASSERT_EQ(ra.size(), 50u);
  struct Case {
    const std::vector<double>& r;
    int lag;
    double want;  // acf(y, 50)$acf in R
  } cases[] = {{ra, 1, 0.59872100854603}, {ra, 5, 0.05124312527655}, {ra, 10, 0.00995536035233},
               {ra, 50, 0.00153557242758}, {rb, 1, 0.9023311826104},  {rb, 5, 0.5919875075760},
               {rb, 10, 0.3625800178428},  {rb, 50, -0.0301271416694}};
  // Lag 0 is not in the result, so lag k is at index k - 1. The absolute 1e-13 is a floor for
  // wanted values near zero.
  for (const auto& c : cases) EXPECT_NEAR(c.r[c.lag - 1], c.want, 1e-10 * std::fabs(c.want) + 1e-13) << c.lag;
  // A constant chain has zero variance; it must give a zero for each lag asked for, not the NaN of
  // 0 / 0.
  EXPECT_EQ(sample_acf(std::vector<double>(10, 2.0), 5), std::vector<double>(5, 0.0));
  EXPECT_EQ(sample_acf({1, 2, 3}, 50).size(), 2u);  // at most n - 1 lags
}

TEST(PlotSvg, BandwidthMatchesRsNrd0) {
  // Quantile samples of the normal and the exponential, n = 10^4.
  const int n = 10000;
  std::vector<double> z, e;
  for (int i = 1; i <= n; ++i) {
    const double p = (i - 0.5) / n;
    e.push_back(-std::log1p(-p));
    // The normal quantile by bisection on erfc.
    double lo = -10, hi = 10;
    // Halving a width of 20 two hundred times goes past the resolution of a double, so lo and hi
    // end at most one representable value apart.
    for (int k = 0; k < 200; ++k) {
      const double mid = 0.5 * (lo + hi);
      (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p ? lo : hi) = mid;
    }
    z.push_back(0.5 * (lo + hi));
  }
  EXPECT_NEAR(bandwidth_nrd0(z), 0.1426381, 5e-8);
  EXPECT_NEAR(bandwidth_nrd0(e), 0.1169309, 5e-8);
}

TEST(PlotSvg, DensityIntegratesToOne) {
  const Fixture f;
  const DensityCurve c = kernel_density(f.b, 400);
  ASSERT_EQ(c.x.size(), 400u);
  double area = 0;
  for (size_t i = 1; i < c.x.size(); ++i) area += 0.5 * (c.f[i] + c.f[i - 1]) * (c.x[i] - c.x[i - 1]);
  EXPECT_NEAR(area, 1.0, 2e-3);
  EXPECT_TRUE(kernel_density({}, 200).x.empty());
}

TEST(PlotSvg, GridDrawsEveryCellAndThinsLongTraces) {
  std::vector<double> y(100000), x(100000);
  for (size_t i = 0; i < y.size(); ++i) {
    y[i] = std::sin(static_cast<double>(i) * 0.01);
    x[i] = static_cast<double>(i + 1);
  }
  const std::vector<PlotCell> cells = {{PlotKind::Trace, "t", &x, &y},
                                       {PlotKind::Autocorr, "a", nullptr, &y},
                                       {PlotKind::Density, "d <&>", nullptr, &y},
                                       {PlotKind::Trace, "empty place", nullptr, nullptr}};
  const std::string svg = plot_grid_svg(cells, 2, 20);
  EXPECT_EQ(svg, plot_grid_svg(cells, 2, 20));  // deterministic
  EXPECT_EQ(count(svg, "<polyline class=\"trace\""), 1u);
  EXPECT_EQ(count(svg, "<path class=\"acf\""), 1u);
  EXPECT_EQ(count(svg, "<path class=\"density\""), 1u);
  // A cell with null data leaves its place blank, without even its title.
  EXPECT_EQ(count(svg, "empty place"), 0u);
  EXPECT_NE(svg.find("d &lt;&amp;&gt;"), std::string::npos);
  const size_t points = svg.find("points=\"");
  // The text points=" has 8 characters, so searching from points + 8 starts after the opening
  // quote and stops at the closing one. The commas in between then stand for the x,y pairs.
  const std::string line = svg.substr(points, svg.find('"', points + 8) - points);
  EXPECT_LE(count(line, ","), kMaxTracePoints);
  const size_t acf = svg.find("d=\"", svg.find("class=\"acf\""));
  EXPECT_EQ(count(svg.substr(acf, svg.find('"', acf + 3) - acf), "V"), 20u);  // one bar per lag
  EXPECT_NE(svg.find("width=\"640.00\" height=\"440.00\""), std::string::npos);
}

}  // namespace
}  // namespace zyl::host
