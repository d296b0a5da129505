#include <gtest/gtest.h>

#include <vector>

#include "output/sample_columns.h"

namespace zyl {
namespace {

TEST(SampleColumns, NoRandomStatements) {
  auto cols = posterior_sample_columns(3, {});
  ASSERT_EQ(cols.size(), 4u);
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(cols[size_t(i)].table_column, i);
    EXPECT_EQ(cols[size_t(i)].number, i);
  }
  EXPECT_EQ(plot_variable_count(3, 0, 0, {}), 3);
}

TEST(SampleColumns, MonitoredSubjectsOnly) {
  // First statement: 10 subjects, 2 coefficients, subjects 2 and 5 monitored;
  // second: 4 subjects, 1 coefficient, subject 0; a third statement without
  // monitoring is passed over.
  std::vector<RandomColumnsSpec> st{{true, 10, 2, {2, 5}}, {false, 3, 1, {}}, {true, 4, 1, {0}}};
  auto cols = posterior_sample_columns(4, st);
  const int32_t base = 1 + 4;
  std::vector<PublishedColumn> want{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};
  want.push_back({base + 4, 5});
  want.push_back({base + 5, 6});
  want.push_back({base + 10, 7});
  want.push_back({base + 11, 8});
  want.push_back({base + 20 + 3, 9});  // after 20 columns of the first and 3 of the second
  ASSERT_EQ(cols.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(cols[i].table_column, want[i].table_column) << i;
    EXPECT_EQ(cols[i].number, want[i].number) << i;
  }
  // 2 fixed/scale + 1 + 1 covariance parameters + 4 + 1 monitored coefficients:
  // the same X1..X9.
  EXPECT_EQ(plot_variable_count(2, 1, 1, st), 9);
}

}  // namespace
}  // namespace zyl
