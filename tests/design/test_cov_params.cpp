// Covariance parameters of one block by TYPE=, from the closed forms of each structure.
#include <gtest/gtest.h>

#include "design/cov_params.h"

namespace zyl {
namespace {

// Checks the parameter count and the band that dsg_cov_param_count gives for a table of covariance
// structures. Each row holds the arguments in call order, then the two expected results. U stands
// for a band or variant that is not given, and the same value is expected back as the band of rows
// such as CS and AR(1).
constexpr int32_t U = 2147483647;

struct Case {
  const char* name;
  int32_t type, d, q, fa, vc;
  bool r_side;
  int32_t count, band;
};

TEST(CovParams, CountsPerType) {
  // UN counts the diagonals inside the band: four columns give 4+3+2+1 = 10, and a band of 2 gives
  // 4+3 = 7. Type 3 cuts a band wider than the block (6 becomes 3), while type 6 reports its 9
  // unchanged although the count stops at 4.
  const Case cases[] = {
      {"VC G side counts effects", 1, 4, U, U, 3, false, 3, U},
      {"VC R side is one variance", 1, 4, U, U, 3, true, 1, U},
      {"CS", 2, 3, U, U, 0, false, 2, U},
      {"CS of one column", 2, 1, U, U, 0, false, 1, U},
      {"AR(1)", 4, 5, U, U, 0, true, 2, U},
      {"UN full", 3, 4, U, U, 0, false, 10, 4},
      {"UN(2) with four columns", 3, 4, 2, U, 0, false, 7, 2},
      {"UN(1) is the diagonal", 3, 4, 1, U, 0, true, 4, 1},
      {"UN(6) on three columns is full", 3, 3, 6, U, 0, false, 6, 3},
      {"ARH(1)", 5, 3, U, U, 0, false, 4, U},
      {"ARH(1) of one column", 5, 1, U, U, 0, false, 1, U},
      {"CSH", 19, 4, U, U, 0, true, 5, U},
      {"type 30", 30, 2, U, U, 0, false, 3, U},
      {"TOEP", 6, 4, U, U, 0, false, 4, U},
      {"TOEP(2)", 6, 4, 2, U, 0, false, 2, 2},
      {"TOEP(9) on four", 6, 4, 9, U, 0, false, 4, 9},
      {"ARMA(1,1)", 13, 5, U, U, 0, false, 3, U},
      {"ARMA(1,1) of two", 13, 2, U, U, 0, false, 2, U},
      {"FA(1) G side, specific variances", 14, 3, 1, U, 0, false, 6, 1},
      {"FA(1) G side, variant 0", 14, 3, 1, 0, 0, false, 3, 1},
      {"FA(1) G side, variant 1", 14, 3, 1, 1, 0, false, 4, 1},
      {"FA(1) R side", 14, 3, 1, U, 0, true, 6, 1},
      {"FA(1) R side of one level", 14, 1, 1, U, 0, true, 1, 1},
      {"HF", 18, 4, U, U, 0, false, 5, U},
      {"TOEPH", 20, 4, U, U, 0, false, 7, U},
      {"TOEPH(2)", 20, 4, 2, U, 0, false, 5, 2},
      {"ANTE(1)", 22, 4, U, U, 0, true, 7, U},
      {"type 23 full", 23, 4, U, U, 0, false, 10, 4},
      {"type 23 banded", 23, 4, 2, U, 0, false, 7, 2},
      {"unknown type", 99, 4, U, U, 0, false, 0, U},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No row expects -5, so a call that leaves the band unwritten fails the comparison.
    int32_t band = -5;
    EXPECT_EQ(dsg_cov_param_count(c.type, c.d, c.q, c.fa, c.vc, c.r_side, &band), c.count);
    EXPECT_EQ(band, c.band);
  }
}

}  // namespace
}  // namespace zyl
