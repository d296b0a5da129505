// Parameter rows: the statistics index of each row position, and the value cells every table kind
// takes from a parameter's statistics, with MissingValue where there are none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/abi/types.h"
#include "output/parameter_rows.h"
#include "output/table_create.h"

namespace zyl {
namespace {

struct Pool {
  // Must stay the first member: pool_allocate casts the MemoryPool pointer it receives back to a
  // Pool.
  MemoryPool abi;
  std::vector<void*> blocks;
  int fail_at = -1;  // the request number that fails
  int requests = 0;
};
void* pool_allocate(MemoryPool* p, size_t size, uint32_t) {
  auto* pool = reinterpret_cast<Pool*>(p);
  // The count is taken before the increment, so requests are numbered from 0 here. A fail_at of 0
  // fails the very first one, and the default of -1 matches none.
  if (pool->requests++ == pool->fail_at) return nullptr;
  pool->blocks.push_back(std::calloc(1, size));
  return pool->blocks.back();
}
// Installs the allocate callback only. Blocks stay alive until the holder is destroyed, so a map
// built from the pool may be read as long as the holder is in scope.
struct PoolHolder {
  Pool pool{};
  PoolHolder() { pool.abi.allocate = &pool_allocate; }
  ~PoolHolder() {
    for (void* b : pool.blocks) std::free(b);
  }
};

// A map that carries only its count has null entries and comes back as an empty vector.
std::vector<int32_t> entries(const ParamIndexMap* m) {
  return m->entries ? std::vector<int32_t>(m->entries, m->entries + m->count) : std::vector<int32_t>{};
}

TEST(ParamIndexMap, RedundantColumnsGetNoIndex) {
  const int32_t monitored[2] = {2, 0}, coefficients[2] = {2, 3};
  struct Case {
    const char* what;
    ParamMapLayout layout;
    std::vector<int32_t> expected;
  };
  // A 1 in the flag string takes the next index and a 0 gets -1 without using one up, so 1011
  // gives 0, -1, 1, 2 and the scale follows with 3. In the second case the rows after the scale
  // number 2 x 2 + 0 x 3 + 3 = 7, with indices 2 to 8. Without RANDOM statements the trailing 3
  // adds nothing, as the first case shows.
  const std::vector<Case> cases = {
      {"fixed and scale", {"1011", 4, 1, 0, 3, nullptr, nullptr, false}, {0, -1, 1, 2, 3}},
      {"with RANDOM; the second statement monitors no one",
       {"10", 2, 1, 2, 3, monitored, coefficients, false},
       {0, -1, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"no fixed-effect columns", {"", 0, 2, 0, 0, nullptr, nullptr, false}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PoolHolder pool;
    ParamIndexMap* map = out_build_param_index_map(c.layout, &pool.pool.abi);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->count, static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(entries(map), c.expected);
  }
}

TEST(ParamIndexMap, WholeDataLayoutCarriesTheCountOnlyAndFailuresGiveNull) {
  PoolHolder pool;
  ParamMapLayout layout{"11", 2, 1, 0, 0, nullptr, nullptr, true};
  ParamIndexMap* map = out_build_param_index_map(layout, &pool.pool.abi);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->count, 3);
  EXPECT_EQ(map->entries, nullptr);
  // Turning this off makes the builder allocate the entries as well, so that there is a second
  // request to fail.
  layout.count_only = false;
  // Whichever of the first two requests fails, the caller gets null and never a map without its
  // entries.
  for (int fail : {0, 1}) {
    PoolHolder failing;
    failing.pool.fail_at = fail;
    EXPECT_EQ(out_build_param_index_map(layout, &failing.pool.abi), nullptr);
  }
}

// Columns that keep what is written into them, as doubles or int32s by their kind.
struct Cells {
  // The columns link to each other and point back to this object and its ops, so a Cells must not
  // be copied or moved once it is built.
  std::vector<OutputColumn> cols;
  std::vector<double> values;
  std::vector<bool> set;
  OutputColumnOps ops{};
  explicit Cells(const std::vector<int32_t>& kinds) : cols(kinds.size()), values(kinds.size()), set(kinds.size()) {
    ops.set_value = &set_value;
    for (size_t i = 0; i < kinds.size(); ++i) {
      std::memset(static_cast<void*>(&cols[i]), 0, sizeof cols[i]);
      cols[i].kind = kinds[i];
      cols[i].ops = &ops;
      cols[i].host_private = this;
      // Here the offset is simply the column's index, which set_value uses to find its slot in
      // values and set; no row buffer stands behind it.
      cols[i].cell_offset = static_cast<int64_t>(i);
      cols[i].next = i + 1 < kinds.size() ? &cols[i + 1] : nullptr;
    }
  }
  static int32_t set_value(OutputColumn* c, const void* v, int64_t) {
    auto* self = static_cast<Cells*>(c->host_private);
    auto i = static_cast<size_t>(c->cell_offset);
    // Int32 cells are widened to double, so shown() can format both kinds alike. Reading eight
    // bytes from a four-byte value would run past its end.
    if (c->kind == kColumnInt32) {
      int32_t x;
      std::memcpy(&x, v, 4);
      self->values[i] = x;
    } else {
      std::memcpy(&self->values[i], v, 8);
    }
    // Recorded apart from the value, since a cell that was never written and one that was written
    // as zero would otherwise look the same.
    self->set[i] = true;
    return 0;
  }
};

std::vector<std::string> shown(const Cells& c) {
  std::vector<std::string> out;
  for (size_t i = 0; i < c.values.size(); ++i) {
    // to_string prints six decimals and the text is cut to six characters, so 200 becomes 200.00
    // and -1.25 becomes -1.250.
    if (!c.set[i]) out.push_back("unset");
    else if (is_missing(c.values[i])) out.push_back(".");
    else out.push_back(std::to_string(c.values[i]).substr(0, 6));
  }
  return out;
}

TEST(ParameterCells, EachKindTakesItsStatistics) {
  // et and hpd hold a lower and an upper bound for each alpha in turn. Alpha index 1 therefore
  // reads elements 2 and 3: 0.2 and 0.8 from et, 0.25 and 0.85 from hpd.
  const double quantiles[3] = {1.5, 2.5, 3.5}, et[4] = {0.1, 0.9, 0.2, 0.8}, hpd[4] = {0.15, 0.95, 0.25, 0.85},
               acf[2] = {0.7, 0.3}, alphas[2] = {0.05, 0.1};
  StatsIntervals iv{3, 0, 2, 0, et, hpd, quantiles};
  StatsEss ess{100, 2, 0.5};
  StatsMcse mcse{0.01, 0.1, 0.1};
  StatsGeweke gw{-1.25, 0.21};
  StatsRaftery rl{1, 4, 900, 800, 1.125};
  StatsHeidelberger hw{};
  // The cells do not follow the order of these assignments: the sixth cell shows the halfwidth,
  // 0.25, which is the relative halfwidth times the mean, 0.5 x 0.5.
  hw.stationarity_passed = 1;
  hw.discarded = 10;
  hw.cvm = 0.125;
  hw.cvm_p = 0.625;
  hw.halfwidth_passed = 0;
  hw.rel_halfwidth = 0.5;
  hw.halfwidth = 0.25;
  hw.mean = 0.5;
  ParameterStatistics stats{200, 2.5, 0.75, &iv, &ess, &mcse, &gw, &rl, &hw, acf};
  const int32_t D = kColumnDouble, I = kColumnInt32;
  struct Case {
    const char* what;
    ParameterCellPlan plan;
    int32_t alpha;
    std::vector<int32_t> kinds;
    // The expected cells with statistics, and for the same plan when the statistics pointer is
    // null.
    std::vector<std::string> with, without;
  };
  const std::vector<Case> cases = {
      {"summaries", {TABLE_KIND_POST_SUMMARIES, 3, false, false, nullptr}, 0, {D, D, D, D, D, D},
       {"200.00", "2.5000", "0.7500", "1.5000", "2.5000", "3.5000"}, {"0.0000", ".", ".", ".", ".", "."}},
      {"intervals, second alpha", {TABLE_KIND_POST_INTERVALS, 2, true, true, alphas}, 1, {D, D, D, D, D},
       {"0.1000", "0.2000", "0.8000", "0.2500", "0.8500"}, {"0.1000", ".", ".", ".", "."}},
      {"intervals, HPD only", {TABLE_KIND_POST_INTERVALS, 2, false, true, alphas}, 0, {D, D, D},
       {"0.0500", "0.1500", "0.9500"}, {"0.0500", ".", "."}},
      {"summary and interval", {TABLE_KIND_POST_SUM_INT, 2, false, true, alphas}, 0, {D, D, D, D, D},
       {"200.00", "2.5000", "0.7500", "0.1500", "0.9500"}, {"0.0000", ".", ".", ".", "."}},
      {"autocorrelations", {TABLE_KIND_AUTOCORR, 2, false, false, nullptr}, 0, {D, D}, {"0.7000", "0.3000"},
       {".", "."}},
      {"ESS", {TABLE_KIND_ESS, 0, false, false, nullptr}, 0, {D, D, D}, {"100.00", "2.0000", "0.5000"},
       {".", ".", "."}},
      {"MCSE", {TABLE_KIND_MCSE, 0, false, false, nullptr}, 0, {D, D, D}, {"0.0100", "0.1000", "0.1000"},
       {".", ".", "."}},
      {"Geweke", {TABLE_KIND_GEWEKE, 0, false, false, nullptr}, 0, {D, D}, {"-1.250", "0.2100"}, {".", "."}},
      {"Raftery", {TABLE_KIND_RAFTERY, 0, false, false, nullptr}, 0, {D, D, D, D},
       {"4.0000", "900.00", "800.00", "1.1250"}, {".", ".", ".", "."}},
      {"Heidelberger", {TABLE_KIND_HEIDELBERGER, 0, false, false, nullptr}, 0, {I, D, D, D, I, D, D, D},
       {"1.0000", "10.000", "0.1250", "0.6250", "0.0000", "0.2500", "0.5000", "0.5000"},
       {"-1.000", ".", ".", ".", "-1.000", ".", ".", "."}},
      {"a kind without rows", {TABLE_KIND_COV, 0, false, false, nullptr}, 0, {D}, {"unset"}, {"unset"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cells with(c.kinds), without(c.kinds);
    out_fill_parameter_cells(&with.cols[0], &stats, c.plan, c.alpha);
    // Without statistics a row is still filled: the number of draws becomes 0, the alpha keeps its
    // value, int32 cells become -1 and the other cells are missing. TABLE_KIND_COV writes nothing
    // in either case.
    out_fill_parameter_cells(&without.cols[0], nullptr, c.plan, c.alpha);
    EXPECT_EQ(shown(with), c.with);
    EXPECT_EQ(shown(without), c.without);
  }
}

TEST(ParameterCells, MissingPartsAndTooFewColumns) {
  // Has a count, a mean and a standard deviation but none of the optional parts, so the one
  // quantile that the plan asks for has no source and turns out missing.
  ParameterStatistics partial{50, 1.0, 2.0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  Cells cells({kColumnDouble, kColumnDouble, kColumnDouble, kColumnDouble});
  out_fill_parameter_cells(&cells.cols[0], &partial, {TABLE_KIND_POST_SUMMARIES, 1, false, false, nullptr}, 0);
  EXPECT_EQ(shown(cells), (std::vector<std::string>{"50.000", "1.0000", "2.0000", "."}));
  // More values than columns: the row ends with the last column.
  Cells two({kColumnDouble, kColumnDouble});
  // The plan calls for 3 + 3 = 6 values, but the chain of columns ends after two, and writing has
  // to stop there.
  out_fill_parameter_cells(&two.cols[0], &partial, {TABLE_KIND_POST_SUMMARIES, 3, false, false, nullptr}, 0);
  EXPECT_EQ(shown(two), (std::vector<std::string>{"50.000", "1.0000"}));
  // With no first column there is nowhere to write; the call simply has to return.
  out_fill_parameter_cells(nullptr, &partial, {TABLE_KIND_ESS, 0, false, false, nullptr}, 0);
}

TEST(ParameterCells, TheChoiceConventionMarksRowsWithoutStatisticsWithAnUnderscore) {
  struct Case {
    int32_t kind;
    bool underscore;
  };
  for (const Case& c : {Case{TABLE_KIND_POST_SUMMARIES, true}, Case{TABLE_KIND_POST_INTERVALS, true},
                        Case{TABLE_KIND_POST_SUM_INT, true}, Case{TABLE_KIND_AUTOCORR, true},
                        Case{TABLE_KIND_ESS, false}, Case{TABLE_KIND_GEWEKE, false}}) {
    SCOPED_TRACE(c.kind);
    Cells cells({kColumnDouble, kColumnDouble, kColumnDouble});
    // The last field switches on the underscore convention. Kinds such as ESS and Geweke keep the
    // ordinary missing value even with it set.
    ParameterCellPlan plan{c.kind, 1, true, false, nullptr, true};
    out_fill_parameter_cells(&cells.cols[0], nullptr, plan, 0);
    // The last value cell each kind writes: StdDev, the first bound, the HPD upper bound, the lag.
    const size_t k = c.kind == TABLE_KIND_AUTOCORR ? 0 : c.kind == TABLE_KIND_GEWEKE ? 1 : 2;
    ASSERT_TRUE(cells.set[k]);
    // is_missing would accept both forms, so the letter itself is compared.
    EXPECT_EQ(missing_letter(cells.values[k]), c.underscore ? '_' : '.');
  }
}

}  // namespace
}  // namespace zyl
