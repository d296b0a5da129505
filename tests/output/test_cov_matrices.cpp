// The R and G matrices at the posterior means: correlations from a packed covariance, one table's
// requests in order (Idx, the Group column and its cut, Row, the Col columns), and the tables a
// model's statements ask for, built from the means of their covariance parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/abi/posterior_stats.h"
#include "host/abi/rdv.h"
#include "host/abi/types.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/rdv.h"
#include "output/cov_matrices.h"
#include "platform/host_state.h"
#include "platform/memory.h"
#include "platform/modules.h"
#include "platform/rdv.h"
#include "rdv_fixture.h"
#include "records/zorvel_run_context.h"

namespace zyl {
namespace {

TEST(PackedCorrelation, UnitDiagonalAndZeroBesideAZeroVariance) {
  // Order 3: v11 = 4, v21 = 2, v22 = 9, v31 = 1, v32 = 3, v33 = 0.
  const std::vector<double> cov = {4, 2, 9, 1, 3, 0};
  const std::vector<double> r = out_packed_correlation(cov, 3);
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[0], 1.0);
  EXPECT_DOUBLE_EQ(r[1], 2.0 / 6.0);
  EXPECT_EQ(r[2], 1.0);
  EXPECT_EQ(r[3], 0.0);
  EXPECT_EQ(r[4], 0.0);
  EXPECT_EQ(r[5], 1.0);
}

// Parameter means served by index.
struct Means {
  PosteriorStatsObject abi{};
  PosteriorStatsOps ops{};
  std::vector<ParameterStatistics> params;
};
const ParameterStatistics* means_parameter(PosteriorStatsObject* o, int64_t i) {
  auto* m = reinterpret_cast<Means*>(o);
  return i >= 0 && static_cast<size_t>(i) < m->params.size() ? &m->params[static_cast<size_t>(i)] : nullptr;
}

using CovMatricesTest = test::RdvFixture;

TEST_F(CovMatricesTest, OneTableCarriesItsAttributesInOrder) {
  CovMatrixTable t{"G", 169, "Stat.Zorvel.G", 2, 2, {{4, 1, 9}, {1, 0, 2}}, {"short", std::string(30, 'g')}};
  std::string error;
  ASSERT_TRUE(host::open_rdv_trace(trace_, error)) << error;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(out_deliver_cov_matrix(&conn_, pool_, t));
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(host::close_rdv_trace());
  std::vector<std::string> got = test::trace_calls(trace_);
  const std::vector<std::string> expected = {
      "manager 147: 143 146 144 148 138 296 336 333",
      "data 316: 311 287",
      "data 338: 103 289 285 138",
      "data 338: 103 285 138",
      "data 338: 103 285 296 138 339",
      "data 338: 103 285 296 138 339",
      "data 298:",
      "data 329:",
      "data 329:",
      "data 329:",
      "data 329:",
      "manager 422: 0 0 339",
      "data 299: 291",
      "manager 428: 0",
  };
  got.resize(std::min(got.size(), expected.size()));
  EXPECT_EQ(got, expected);
  const host::RenderedTable& r = host::delivered_tables().back();
  EXPECT_EQ(r.template_name, "Stat.Zorvel.G");
  ASSERT_EQ(r.rows.size(), 4u);
  EXPECT_EQ(r.rows[0], (std::vector<std::string>{"short", "1", "4", "1"}));
  EXPECT_EQ(r.rows[1], (std::vector<std::string>{"short", "2", "1", "9"}));
  // A group name longer than the cell is cut to its 20 characters.
  EXPECT_EQ(r.rows[3], (std::vector<std::string>{std::string(20, 'g'), "2", "0", "2"}));
}

TEST_F(CovMatricesTest, TheStatementsAskForTheirTablesInOrder) {
  // Layout: two fixed columns, one scale, statement 1 UN(2) (three parameters), statement 2 VC with
  // two effects over three columns.
  Means means;
  means.abi.ops = &means.ops;
  means.ops.parameter = &means_parameter;
  const double values[] = {10, 20, 3, 4, 1, 9, 5, 7};
  for (double v : values) {
    ParameterStatistics s{};
    s.n = 100;
    s.mean = v;
    means.params.push_back(s);
  }
  RunContext ctx;
  ModelSpec m;
  RandomEffectSpec un, vc;
  std::memset(static_cast<void*>(&ctx), 0, sizeof ctx);
  std::memset(static_cast<void*>(&m), 0, sizeof m);
  std::memset(static_cast<void*>(&un), 0, sizeof un);
  std::memset(static_cast<void*>(&vc), 0, sizeof vc);
  un.cov_type = kCovUn;
  un.column_count = 2;
  un.band = 2;
  un.cov_param_count = 3;
  un.group_count = 1;
  un.cov_offset = 0;
  un.print_g = un.print_gcorr = 1;
  int32_t ends[2] = {1, 3};
  vc.cov_type = kCovVc;
  vc.column_count = 3;
  vc.cov_param_count = 2;
  vc.vc_effect_count = 2;
  vc.effect_ends = ends;
  vc.group_count = 1;
  vc.cov_offset = 3;
  vc.print_g = 1;
  RandomEffectSpec* specs[2] = {&un, &vc};
  m.fixed_columns = 2;
  m.scale_count = 1;
  m.fixed_scale_count = 3;
  m.random_count = 2;
  m.random_specs = specs;
  ctx.model_spec = &m;
  ctx.random_statements = 2;
  ctx.rdv_connection = &conn_;
  ctx.main_pool = pool_;
  const size_t before = host::delivered_tables().size();
  testing::internal::CaptureStdout();
  EXPECT_EQ(out_print_cov_matrices(&ctx, &means.abi), 0);
  testing::internal::GetCapturedStdout();
  const auto& tables = host::delivered_tables();
  ASSERT_EQ(tables.size(), before + 3);
  EXPECT_EQ(tables[before].template_name, "Stat.Zorvel.G");
  EXPECT_EQ(tables[before + 1].template_name, "Stat.Zorvel.GCorr");
  EXPECT_EQ(tables[before + 2].template_name, "Stat.Zorvel.G");
  // UN(2) from the packed means 4, 1, 9.
  EXPECT_EQ(tables[before].rows[0], (std::vector<std::string>{"1", "4", "1"}));
  EXPECT_EQ(tables[before].rows[1], (std::vector<std::string>{"2", "1", "9"}));
  EXPECT_EQ(tables[before + 1].rows[0][2], "0.166667");
  // VC: the first effect's variance 5 on column 1, the second's 7 on columns 2 and 3.
  EXPECT_EQ(tables[before + 2].rows[0], (std::vector<std::string>{"1", "5", "0", "0"}));
  EXPECT_EQ(tables[before + 2].rows[2], (std::vector<std::string>{"3", "0", "0", "7"}));
}

}  // namespace
}  // namespace zyl
