// The store step: the columns of a stored row in their order, LogLike and
// LogPost only when asked for, the guarded exponential of the ESTIMATE values,
// the DIC and G/R sums, and a failed evaluation that stores nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "host/abi/types.h"
#include "numerics/family.h"
#include "sampling/log_posterior.h"
#include "sampling/store_step.h"

namespace zyl {
namespace {

// A sample table of `width` columns that keeps its committed rows.
struct FakeTable {
  OutputTable table{};
  OutputTableOps ops{};
  OutputColumnOps column_ops{};
  std::vector<OutputColumn> columns;
  std::vector<double> row;
  std::vector<std::vector<double>> rows;

  explicit FakeTable(int width) : columns(width) {
    column_ops.set_value = [](OutputColumn* c, const void* v, int64_t count) -> int32_t {
      EXPECT_EQ(count, 1);
      auto* self = static_cast<FakeTable*>(c->host_private);
      self->row[static_cast<size_t>(c - self->columns.data())] = *static_cast<const double*>(v);
      return 0;
    };
    ops.commit_row = [](OutputTable* t) -> int32_t {
      auto* self = static_cast<FakeTable*>(t->host_private);
      self->rows.push_back(self->row);
      self->row.assign(self->columns.size(), -99);
      return 0;
    };
    for (int i = 0; i < width; ++i) {
      columns[i].ops = &column_ops;
      columns[i].host_private = this;
      columns[i].next = i + 1 < width ? &columns[i + 1] : nullptr;
    }
    table.host_private = this;
    table.first_column = width ? &columns[0] : nullptr;
    table.ops = &ops;
    row.assign(width, -99);
  }
};

// The same table with a row image: its columns are double cells of the row (the sample tables' way),
// except the listed ones, which only take values through their set operation.
void give_row_image(FakeTable& t, const std::vector<int>& set_only) {
  t.ops.row_address = [](OutputTable* table) -> void* {
    return static_cast<FakeTable*>(table->host_private)->row.data();
  };
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const bool cell = std::find(set_only.begin(), set_only.end(), static_cast<int>(i)) == set_only.end();
    t.columns[i].kind = cell ? kColumnDouble : kColumnText;
    t.columns[i].cell_size = 8;
    t.columns[i].cell_offset = static_cast<int64_t>(8 * i);
  }
}

struct Counter {
  int calls = 0;
  int32_t status = 0;
};

int32_t fake_evaluate(void* context, double* theta, double* out) {
  auto* c = static_cast<Counter*>(context);
  ++c->calls;
  if (c->status != 0) return c->status;
  theta[4] = -12.5;  // the log-likelihood slot
  *out = -20.0;
  return 0;
}

// Four parameters: two fixed effects, a scale, one G-side parameter; no random
// coefficients.
struct Draw {
  double theta[5] = {800.0, 2.0, 0.5, 0.25, 0.0};
  double imputed[2] = {7.0, 8.0};
  double sums[4] = {0, 0, 0, 0};
  double dic_sum = 0, log_likelihood = 0;
  const double high[2] = {1.0, 0.0}, low[2] = {-1.0, 0.0}, plain[2] = {0.5, 1.0};
  StoreEstimate estimates[3] = {{high, false, true}, {low, false, true}, {plain, false, false}};
  Counter counter;
  StoreStep step{};

  explicit Draw(OutputTable* table) {
    step.table = table;
    step.theta = theta;
    step.n = 4;
    step.p = 2;
    step.imputed = imputed;
    step.imputed_count = 2;
    step.evaluate = &fake_evaluate;
    step.evaluate_context = &counter;
    step.log_likelihood = &log_likelihood;
    step.dic_loglik_sum = &dic_sum;
    step.parameter_sums = sums;
    step.scale_count = 1;
    step.fixed_scale_count = 3;
    step.gside_param_count = 1;
    step.nonrandom_count = 4;
    step.estimates = estimates;
    step.estimate_count = 3;
  }
};

TEST(StoreStep, ColumnsInOrderWithGuardedExponentials) {
  FakeTable t(17);
  Draw s(&t.table);
  s.step.keep_log_densities = true;
  ASSERT_EQ(smp_store_draw(s.step, 11.0), 0);
  ASSERT_EQ(t.rows.size(), 1u);
  const std::vector<double>& r = t.rows[0];
  const double want[] = {11, 800, 2, 0.5, 0.25, 7, 8, -12.5, -20, 800, 0, -800, 0, 402};
  for (int i = 0; i < 14; ++i) {
    if (i == 10) continue;
    EXPECT_EQ(r[i], want[i]) << "column " << i;
  }
  EXPECT_TRUE(is_missing(r[10]));  // exp(800)
  EXPECT_EQ(r[12], 0.0);           // exp(-800)
  EXPECT_EQ(r[14], -99);           // nothing past the values
  EXPECT_EQ(s.counter.calls, 1);
  EXPECT_EQ(s.log_likelihood, -20.0);
  for (double v : s.sums) EXPECT_EQ(v, 0.0);  // no DIC and no G/R output asked
  EXPECT_EQ(s.dic_sum, 0.0);
}

// With a row image the parameters' cells are found once, by the first draw, and reused: every draw's
// row is the one the column-by-column walk makes, with double cells and columns that take values only
// through their set operation, and with fewer columns than values.
TEST(StoreStep, RowImageCellsAreFoundOnceAndGiveTheColumnWalksRows) {
  struct Case {
    const char* name;
    int width;
    std::vector<int> set_only;
  };
  const Case cases[] = {{"all cells", 17, {}},
                        {"a parameter and an estimate set through their columns", 17, {2, 9}},
                        {"fewer columns than parameters", 3, {1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTable walked(c.width), planned(c.width);
    give_row_image(planned, c.set_only);
    Draw a(&walked.table), b(&planned.table);
    for (double it : {1.0, 2.0, 3.0}) {
      for (Draw* d : {&a, &b}) {
        d->theta[1] = 10.0 * it;
        d->theta[3] = -it;
      }
      ASSERT_EQ(smp_store_draw(a.step, it), 0);
      ASSERT_EQ(smp_store_draw(b.step, it), 0);
    }
    EXPECT_EQ(b.step.cells.size(), static_cast<size_t>(std::min(c.width, 5)));
    ASSERT_EQ(planned.rows.size(), 3u);
    for (size_t r = 0; r < 3; ++r)
      for (int i = 0; i < c.width; ++i) {
        const double want = walked.rows[r][static_cast<size_t>(i)], got = planned.rows[r][static_cast<size_t>(i)];
        // exp(800) is a missing value, which does not compare equal to itself.
        if (is_missing(want))
          EXPECT_TRUE(is_missing(got)) << "row " << r << " column " << i;
        else
          EXPECT_EQ(got, want) << "row " << r << " column " << i;
      }
    EXPECT_EQ(planned.rows[2][2], 30.0);
  }
}

TEST(StoreStep, EstimateValuesAreHandedBackInColumnOrder) {
  FakeTable t(17);
  Draw s(&t.table);
  double values[6] = {-1, -1, -1, -1, -1, -1};
  s.step.estimate_values = values;
  ASSERT_EQ(smp_store_draw(s.step, 1.0), 0);
  const std::vector<double>& r = t.rows[0];
  // The row holds Iteration, 4 parameters, 2 imputed responses, then the ESTIMATE columns.
  for (int k = 0; k < 5; ++k) {
    if (k == 1) continue;
    EXPECT_EQ(values[k], r[static_cast<size_t>(7 + k)]) << k;
  }
  EXPECT_TRUE(is_missing(values[1]));
  EXPECT_EQ(values[5], -1);  // five columns: two with their exponentials and a plain one
}

TEST(StoreStep, NoEvaluationWithoutDicOrLogDensities) {
  FakeTable t(12);
  Draw s(&t.table);
  s.step.no_imputed_columns = true;
  ASSERT_EQ(smp_store_draw(s.step, 1.0), 0);
  EXPECT_EQ(s.counter.calls, 0);
  // The ESTIMATE columns follow the parameters directly.
  const std::vector<double>& r = t.rows[0];
  EXPECT_EQ(r[4], 0.25);
  EXPECT_EQ(r[5], 800);
  EXPECT_TRUE(is_missing(r[6]));
  EXPECT_EQ(r[7], -800);
  EXPECT_EQ(r[9], 402);
}

TEST(StoreStep, DicAddsTheLogLikelihoodAndEveryParameter) {
  FakeTable t(8);
  Draw s(&t.table);
  s.step.dic = true;
  s.step.rside_sums = s.step.gside_sums = true;  // covered by the whole vector
  ASSERT_EQ(smp_store_draw(s.step, 1.0), 0);
  ASSERT_EQ(smp_store_draw(s.step, 2.0), 0);
  EXPECT_EQ(s.dic_sum, -25.0);
  EXPECT_EQ(s.sums[0], 1600);
  EXPECT_EQ(s.sums[3], 0.5);
  // Without LogLike columns none were written: the row holds Iteration,
  // parameters, imputed and the first ESTIMATE value.
  EXPECT_EQ(t.rows[1][7], 800);
}

TEST(StoreStep, GAndRSumsWithoutDic) {
  FakeTable t(8);
  Draw s(&t.table);
  s.step.rside_sums = true;
  ASSERT_EQ(smp_store_draw(s.step, 1.0), 0);
  EXPECT_EQ(s.sums[2], 0.5);
  EXPECT_EQ(s.sums[3], 0.0);
  s.step.rside_sums = false;
  s.step.gside_sums = true;
  ASSERT_EQ(smp_store_draw(s.step, 2.0), 0);
  EXPECT_EQ(s.sums[2], 0.5);
  EXPECT_EQ(s.sums[3], 0.25);
  EXPECT_EQ(s.sums[0], 0.0);
}

TEST(StoreStep, FailedEvaluationStoresNothing) {
  FakeTable t(17);
  Draw s(&t.table);
  s.step.dic = true;
  s.counter.status = -1;
  EXPECT_EQ(smp_store_draw(s.step, 3.0), -1);
  EXPECT_TRUE(t.rows.empty());
  EXPECT_EQ(s.dic_sum, 0.0);
  for (double v : s.sums) EXPECT_EQ(v, 0.0);
  // A missing table is refused, not dereferenced.
  s.step.table = nullptr;
  EXPECT_EQ(smp_store_draw(s.step, 3.0), -1);
}

TEST(StoreStep, RandomPartOfAnEstimate) {
  FakeTable t(3);
  // p = 1, one statement of 2 coefficients after a nonrandom block of 2.
  double theta[] = {1.5, 0.3, 2.0, -1.0, 0.0};
  const double L[] = {2.0, 0.5, 4.0};
  const StoreEstimate est{L, true, false};
  const StoreSegment seg{0, 2};
  StoreStep step{};
  step.table = &t.table;
  step.theta = theta;
  step.n = 0;  // parameters left out of the row to see the estimate alone
  step.p = 1;
  step.nonrandom_count = 2;
  step.segments = &seg;
  step.segment_count = 1;
  step.estimates = &est;
  step.estimate_count = 1;
  ASSERT_EQ(smp_store_draw(step, 1.0), 0);
  EXPECT_EQ(t.rows[0][1], 3.0 + 1.0 - 4.0);
}

TEST(StoreStep, GuardedExponential) {
  EXPECT_TRUE(is_missing(store_guarded_exp(709.79)));
  EXPECT_EQ(store_guarded_exp(-708.4), 0.0);
  EXPECT_DOUBLE_EQ(store_guarded_exp(709.78), std::exp(709.78));
  EXPECT_DOUBLE_EQ(store_guarded_exp(-708.39), std::exp(-708.39));
  EXPECT_DOUBLE_EQ(store_guarded_exp(1.0), std::exp(1.0));
}

TEST(StoreStep, EvaluationThroughTheLogPosterior) {
  // A model without rows: the log-likelihood is 0 and the log posterior the
  // coefficient prior.
  ResponseFamily f;
  std::memset(&f, 0, sizeof f);
  f.distribution = DIST_POISSON;
  f.link = LINK_LOG;
  f.objective_kind = OBJECTIVE_NEGLOGLIK;
  ASSERT_EQ(fam_configure(&f), 0);
  double work[4] = {};
  PosteriorModel model{};
  model.family = &f;
  model.p = 1;
  model.fixed_scale_count = 1;
  model.total_params = 1;
  model.coef_prior =
      CoefPriorView{1, COEF_PRIOR_COMMON_PRECISION, 1, 1.0, nullptr, nullptr, nullptr};
  model.work = work;
  PosteriorEval eval{};
  StorePosterior sp{&model, &eval};
  double theta[] = {1.0, 5.0};
  FakeTable t(4);
  StoreStep step{};
  step.table = &t.table;
  step.theta = theta;
  step.n = 1;
  step.p = 1;
  step.keep_log_densities = true;
  step.evaluate = &store_evaluate_posterior;
  step.evaluate_context = &sp;
  ASSERT_EQ(smp_store_draw(step, 1.0), 0);
  EXPECT_TRUE(eval.with_priors);
  EXPECT_EQ(t.rows[0][2], 0.0);
  EXPECT_NEAR(t.rows[0][3], -0.9189385332046728 - 0.5, 1e-15);
}

}  // namespace
}  // namespace zyl
