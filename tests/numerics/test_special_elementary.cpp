#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "host/abi/types.h"
#include "numerics/special_log1p.h"
#include "numerics/special_packed_index.h"
#include "test_special_table.h"

namespace zyl {
namespace {

using zyl_test::read_table;
using zyl_test::ulps;

TEST(Log1p, AgreesWithMpmath) {
  // Past 0.03125 the rounding of 1 + x is put back, so the ulp holds on both sides of the switch.
  for (const char* table : {"log1p.txt", "acc_log1p.txt"}) {
    for (const auto& row : read_table(table, 2)) {
      EXPECT_LE(ulps(num_log1p(row[0]), row[1]), 1) << table << ": x = " << row[0];
    }
  }
}

TEST(Log1p, Edges) {
  EXPECT_EQ(num_log1p(0.0), 0.0);
  EXPECT_EQ(num_log1p(1e-300), 1e-300);
  EXPECT_EQ(num_log1p(-1.0), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(is_missing(num_log1p(-1.5)));
  EXPECT_TRUE(std::isnan(num_log1p(std::nan(""))));
}

TEST(PackedIndex, LowerTriangleRowByRow) {
  struct Case {
    int i, j, expected;
  };
  const Case cases[] = {{0, 0, 0},  {1, 0, 1},  {1, 1, 2}, {2, 0, 3},
                        {2, 5, 17}, {5, 2, 17}, {3, 3, 9}};
  for (const Case& c : cases) EXPECT_EQ(pk_index(c.i, c.j), c.expected) << c.i << ", " << c.j;
  // Every element of a 6 x 6 lower triangle has its own place, in storage order.
  int next = 0;
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j <= i; ++j) EXPECT_EQ(pk_index(i, j), next++);
  }
  // No intermediate overflow for the largest order whose packed size fits an int.
  EXPECT_EQ(pk_index(65000, 65000), static_cast<int>(int64_t{65000} * 65001 / 2 + 65000));
}

}  // namespace
}  // namespace zyl
