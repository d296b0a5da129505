// The DIC table written straight to RDV: its requests and attributes in order (through the trace),
// the four criteria in the order Dbar, D(mean), pD, DIC, and no table when no DIC was computed.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "design/param_setup.h"
#include "host/abi/rdv.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/rdv.h"
#include "output/dic_table.h"
#include "platform/host_state.h"
#include "platform/memory.h"
#include "platform/modules.h"
#include "platform/rdv.h"
#include "rdv_fixture.h"
#include "records/zorvel_run_context.h"

namespace zyl {
namespace {

using DicTableTest = test::RdvFixture;

// Runs out_deliver_dic alone, with the trace open around that one call, and then checks the same
// table three ways: by its requests in the trace, by the rendered rows in the delivered-table
// list, and by the listing text on standard output.
TEST_F(DicTableTest, FourCriteriaInOrderWithTheirAttributes) {
  std::string error;
  ASSERT_TRUE(host::open_rdv_trace(trace_, error)) << error;
  DicTableCells cells{};
  // The four numbers belong together: pD is Dbar minus D(mean), 812.5 - 808.25 = 4.25, and DIC is
  // Dbar plus pD, 816.75. They all differ, so a swapped row shows up in the cell checks.
  const double values[4] = {812.5, 808.25, 4.25, 816.75};
  testing::internal::CaptureStdout();
  out_deliver_dic(&conn_, kGroupZorvel, "Stat.Zorvel.DIC", values, &cells);
  std::string listing = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(host::close_rdv_trace());
  const std::vector<std::string> expected = {
      "manager 147: 143 146 144 148 138 296",
      "data 338: 103 289 285 138",
      "data 338: 103 285 138",
      "data 298:",
      "manager 422: 0 0 339 311 287",
      "data 329:",
      "data 329:",
      "data 329:",
      "data 329:",
      "data 299: 291",
      "manager 428: 0",
  };
  // The trace is read after close_rdv_trace has succeeded. Resizing to the smaller of the two
  // lengths means a short trace stays short and fails the comparison, rather than being padded
  // with empty strings.
  std::vector<std::string> got = test::trace_calls(trace_);
  // The manager's rendering of the bound table follows the release; only the table's own calls.
  got.resize(std::min(got.size(), expected.size()));
  EXPECT_EQ(got, expected);
  const host::RenderedTable& t = host::delivered_tables().back();
  EXPECT_EQ(t.template_name, "Stat.Zorvel.DIC");
  ASSERT_EQ(t.rows.size(), 4u);
  // rfind with position 0 is a prefix test, so a label may carry more text after the short name.
  EXPECT_EQ(t.rows[0][0].rfind("Dbar", 0), 0u);
  EXPECT_EQ(t.rows[1][0].rfind("Dmean", 0), 0u);
  EXPECT_EQ(t.rows[2][0].rfind("pD", 0), 0u);
  EXPECT_EQ(t.rows[3][0].rfind("DIC", 0), 0u);
  EXPECT_EQ(t.rows[0][1], "812.5");
  EXPECT_EQ(t.rows[2][1], "4.25");
  EXPECT_EQ(t.rows[3][1], "816.75");
  EXPECT_NE(listing.find("Deviance Information Criterion"), std::string::npos);
}

TEST_F(DicTableTest, NoTableWithoutKeptDraws) {
  RunContext ctx;
  std::memset(static_cast<void*>(&ctx), 0, sizeof ctx);
  ctx.main_pool = pool_;
  ctx.rdv_connection = &conn_;
  // Both calls return 0, so the return value does not tell whether a table was delivered; only the
  // growth of the delivered-table list does.
  DicRecord dic{};
  dic.loglik_sum = 1.0;
  ctx.dic_record = &dic;
  const size_t before = host::delivered_tables().size();
  EXPECT_EQ(out_print_dic(&ctx), 0);
  EXPECT_EQ(host::delivered_tables().size(), before);
  dic.kept_draws = 10;
  testing::internal::CaptureStdout();
  EXPECT_EQ(out_print_dic(&ctx), 0);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(host::delivered_tables().size(), before + 1);
  // With loglik_sum at 1.0 and 10 kept draws the Dbar cell reads 1, not 0.1.
  EXPECT_EQ(host::delivered_tables().back().rows[0][1], "1");
}

}  // namespace
}  // namespace zyl
