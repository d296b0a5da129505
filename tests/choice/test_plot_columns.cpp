// The choice plot stages' column list: what is published and what is plotted come from it, so a
// plotted name is always one of the published sample's columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "choice/plot_columns.h"

namespace zyl {
namespace {

std::vector<std::string> names(const std::vector<ChoiceSampleColumn>& list, bool plotted_only) {
  std::vector<std::string> out;
  for (const auto& c : list)
    if (!plotted_only || c.plotted)
      out.push_back(c.column.number == 0 ? "Iteration" : "X" + std::to_string(c.column.number));
  return out;
}

std::vector<int32_t> table_columns(const std::vector<ChoiceSampleColumn>& list) {
  std::vector<int32_t> out;
  for (const auto& c : list) out.push_back(c.column.table_column);
  return out;
}

struct Case {
  const char* what;
  ChoiceSampleLayout layout;
  std::vector<std::string> published;
  std::vector<int32_t> columns;
  std::vector<std::string> plotted;
};

TEST(ChoicePlotColumns, PublishedAndPlottedColumns) {
  const std::vector<Case> cases = {
      {"probit: the first covariance parameter is published but not plotted",
       {5, 2, 0, 0, false, 0, {}, 8},
       {"Iteration", "X1", "X2", "X3", "X4", "X5"},
       {0, 1, 2, 3, 4, 5},
       {"X1", "X2", "X3", "X5"}},
      {"monitored subjects 2 and 5 of q = 2 after the parameter columns",
       {2, 0, 2, 3, true, 2, {1, 4}, 1 + 7 + 2 * 6 + 2},
       {"Iteration", "X1", "X2", "X3", "X4", "X5", "X6", "X7", "X8", "X9", "X10", "X11"},
       {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 16, 17},
       {"X1", "X2", "X3", "X4", "X5", "X6", "X7", "X8", "X9", "X10", "X11"}},
      {"a table with only Iteration",
       {3, 0, 0, 0, false, 0, {}, 1},
       {"Iteration"},
       {0},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto list = ch_out_sample_columns(c.layout);
    const auto published = names(list, false);
    const auto plotted = names(list, true);
    EXPECT_EQ(published, c.published);
    EXPECT_EQ(table_columns(list), c.columns);
    EXPECT_EQ(plotted, c.plotted);
    // Every plotted name is a published column, on a column the table has.
    for (const auto& n : plotted) EXPECT_NE(std::find(published.begin(), published.end(), n), published.end()) << n;
    for (const auto& e : list) EXPECT_LT(e.column.table_column, c.layout.table_columns);
  }
}

TEST(ChoicePlotColumns, LargeCovarianceKeepsSubjectsOnTheirOwnColumns) {
  // 45 covariance parameters (q = 9, unstructured) and the first subject monitored.
  const ChoiceSampleLayout l{1, 0, 9, 45, false, 9, {0}, 1 + 55 + 9 * 3};
  const auto list = ch_out_sample_columns(l);
  ASSERT_EQ(list.size(), 1u + 55u + 9u);
  int32_t plotted = 0;
  for (const auto& c : list) {
    const int32_t col = c.column.table_column;
    const bool covariance = col >= 11 && col <= 55;
    EXPECT_EQ(c.plotted, col > 0 && !covariance) << col;
    plotted += c.plotted;
  }
  EXPECT_EQ(plotted, 1 + 9 + 9);
  // The subject's variables sit on its own coefficient columns, named after the covariance.
  EXPECT_EQ(list[56].column.table_column, 56);
  EXPECT_EQ(list[56].column.number, 56);
  EXPECT_EQ(list.back().column.table_column, 64);
}

TEST(ChoicePlotColumns, ColumnsPastTheTableAreLeftOut) {
  // LogLike and LogPost come after the subjects and are never published.
  const ChoiceSampleLayout l{2, 0, 1, 1, true, 1, {0, 2}, 1 + 4 + 3 + 2};
  const auto list = ch_out_sample_columns(l);
  EXPECT_EQ(table_columns(list), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 7}));
  EXPECT_EQ(names(list, true), (std::vector<std::string>{"X1", "X2", "X3", "X4", "X5", "X6"}));
  const ChoiceSampleLayout cut{2, 0, 1, 1, true, 1, {0, 2}, 3};
  EXPECT_EQ(table_columns(ch_out_sample_columns(cut)), (std::vector<int32_t>{0, 1, 2}));
}

}  // namespace
}  // namespace zyl
