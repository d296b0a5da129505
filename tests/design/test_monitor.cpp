// MONITOR= subjects: selection sampling, sorting and de-duplication, and the explicit list.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "design/monitor.h"
#include "host/abi/types.h"
#include "rng/rng_stream.h"

namespace zyl {
namespace {

TEST(Monitor, SelectionSamplingByHand) {
  // N = 5, n = 2: subject i is taken when u (N - i) < r. u = .9: 4.5 < 2 no; u = .3: 1.2 < 2 take
  // 1; u = .8: 2.4 < 1 no; u = .2: 0.4 < 1 take 3.
  std::vector<double> u = {0.9, 0.3, 0.8, 0.2, 0.99};
  size_t k = 0;
  int32_t out[2] = {-1, -1};
  int32_t got = mdl_select_subjects(2, 5, out, [&] { return u[k++]; });
  EXPECT_EQ(got, 2);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 3);
  EXPECT_EQ(k, 4u) << "stops once every subject is chosen";
}

TEST(Monitor, SelectionTakesTheLastSubjectsWhenItMust) {
  // Uniforms near 1 refuse every subject until the rest must all be taken.
  int32_t out[3];
  int32_t got = mdl_select_subjects(3, 6, out, [] { return 0.999999; });
  ASSERT_EQ(got, 3);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 4);
  EXPECT_EQ(out[2], 5);
}

TEST(Monitor, EverySubsetIsEquallyLikely) {
  // 2 of 4 subjects: six subsets, each with probability 1/6; chi-square with 5 degrees of freedom.
  RngStream stream{};
  stream.requested_seed = 4321;
  ASSERT_EQ(rv_stream_setup(&stream), 0);
  std::map<std::pair<int, int>, int> seen;
  const int draws = 60000;
  for (int i = 0; i < draws; ++i) {
    int32_t out[2];
    ASSERT_EQ(mdl_select_subjects(2, 4, out, [&] { return stream.variates.uniform(&stream); }), 2);
    ASSERT_LT(out[0], out[1]);
    seen[{out[0], out[1]}] += 1;
  }
  ASSERT_EQ(seen.size(), 6u);
  double chi2 = 0, expected = draws / 6.0;
  for (auto& [subset, count] : seen) chi2 += (count - expected) * (count - expected) / expected;
  EXPECT_LT(chi2, 20.5) << "0.999 quantile of chi-square(5)";
}

TEST(Monitor, SortUnique) {
  struct Case {
    std::vector<int32_t> in, out;
  };
  const Case cases[] = {
      {{}, {}},
      {{3}, {3}},
      {{5, 1, 5, 3, 1, 1}, {1, 3, 5}},
      {{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {{2, 2, 2}, {2}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> v = c.in;
    int32_t n = mdl_sort_unique(v.data(), static_cast<int32_t>(v.size()));
    v.resize(static_cast<size_t>(n));
    EXPECT_EQ(v, c.out);
  }
}

TEST(Monitor, ExplicitList) {
  const double ok[] = {3, 1.7, 4};
  int32_t out[3];
  EXPECT_EQ(mdl_monitor_list(ok, 3, 4, out), -1);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 0) << "the number is truncated";
  EXPECT_EQ(out[2], 3);
  const double bad[][2] = {{1, 0}, {1, 5}, {1, -2}, {1, 1e300}};
  for (const auto& b : bad) EXPECT_EQ(mdl_monitor_list(b, 2, 4, out), 1) << b[1];
  const double missing[] = {missing_value()};
  EXPECT_EQ(mdl_monitor_list(missing, 1, 4, out), 0);
}

}  // namespace
}  // namespace zyl
