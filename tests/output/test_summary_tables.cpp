// The shared parameter-table builders over the host's table extension: the columns each table
// kind gets, its rows from the statistics object (redundant parameters included), the tables
// that are not made, the Cov and Corr matrices and their edge cases, memory failures, and
// delivery followed by disposal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/abi/posterior_stats.h"
#include "host/abi/rdv.h"
#include "host/abi/types.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/rdv.h"
#include "output/summary_tables.h"
#include "output/table_create.h"
#include "output/zorvel_rows.h"
#include "platform/extensions.h"
#include "platform/host_state.h"
#include "platform/memory.h"
#include "platform/modules.h"
#include "platform/rdv.h"
#include "rdv_fixture.h"
#include "records/zorvel_run_context.h"

namespace zyl {
namespace {

// Statistics of three parameters, served by index; a parameter outside the list has none.
struct FakeStats {
  // Has to be the first member, because fake() casts a pointer to it back to the whole FakeStats.
  PosteriorStatsObject abi{};
  PosteriorStatsOps ops{};
  std::vector<ParameterStatistics> params;
  std::vector<int32_t> lags;
  StatsIntervals intervals[3]{};
  double quantiles[3][3]{};
  // Three pairs of lower and upper limit per parameter, one pair for each alpha, so a test can use
  // at most three alphas.
  double equal[3][6]{}, hpd[3][6]{};
  StatsHeidelberger heidel[3]{};
  StatsEss ess[3]{};
  // Four values per parameter, matching the four lags the autocorrelation test sets.
  double acf[3][4]{};
};
FakeStats* fake(PosteriorStatsObject* o) { return reinterpret_cast<FakeStats*>(o); }

// An index of -1, used for redundant parameters, fails the first test and gives null, as does an
// index past the end. The builders turn that null into missing cells.
const ParameterStatistics* fake_parameter(PosteriorStatsObject* o, int64_t i) {
  FakeStats* f = fake(o);
  return i >= 0 && static_cast<size_t>(i) < f->params.size() ? &f->params[static_cast<size_t>(i)] : nullptr;
}
int32_t fake_get(PosteriorStatsObject* o, int32_t code, void* out, void*) {
  FakeStats* f = fake(o);
  if (code == kStatsGetLagCount) *static_cast<int32_t*>(out) = static_cast<int32_t>(f->lags.size());
  // An empty list is reported as a null pointer with a count of 0. Other codes return 0 and leave
  // the output as it was.
  if (code == kStatsGetLags) *static_cast<const int32_t**>(out) = f->lags.empty() ? nullptr : f->lags.data();
  return 0;
}

// Stores pointers from the object into itself, so it has to run on the object in its final place;
// a copy made afterwards would still point into the original.
void fill(FakeStats& f) {
  f.abi.ops = &f.ops;
  f.ops.get = &fake_get;
  f.ops.parameter = &fake_parameter;
  // Sized once before any address is taken, since fake_parameter hands out pointers to these
  // elements and a later resize could move them.
  f.params.resize(3);
  for (int p = 0; p < 3; ++p) {
    ParameterStatistics& s = f.params[static_cast<size_t>(p)];
    s.n = 1000 + p;
    s.mean = 10.0 * (p + 1);
    s.sd = p + 0.5;
    // Gives mean, mean + 1 and mean + 2, so the first parameter shows quantiles 10, 11 and 12.
    for (int k = 0; k < 3; ++k) f.quantiles[p][k] = s.mean + k;
    for (int k = 0; k < 6; ++k) {
      // Equal-tail limits lie above the mean and HPD limits below it, so a mix-up of the two shows
      // in the cells. For the second parameter the third HPD pair is 20 - 0.5 and 20 - 0.6, that
      // is 19.5 and 19.4.
      f.equal[p][k] = s.mean + 0.1 * (k + 1);
      f.hpd[p][k] = s.mean - 0.1 * (k + 1);
    }
    f.intervals[p].equal_tail = f.equal[p];
    f.intervals[p].hpd = f.hpd[p];
    f.intervals[p].quantiles = f.quantiles[p];
    s.intervals = &f.intervals[p];
    // Filled by position. The last three values are RelHalfWidth, HalfWidth and Mean in that
    // order, which differs from the order of the table's columns.
    f.heidel[p] = StatsHeidelberger{1, 0, 0.0, 0.2, 0, 0.7, 0, 0, 0.01, 0.5, s.mean};
    s.heidel = &f.heidel[p];
    f.ess[p] = StatsEss{900.0 + p, 1.1, 0.9};
    s.ess = &f.ess[p];
    // For the second parameter this gives 1.5, 1.25, 1.1666666666666667 and 1.125.
    for (int k = 0; k < 4; ++k) f.acf[p][k] = 0.5 / (k + 1) + p;
    s.autocorr = f.acf[p];
  }
}

// A procedure with a Parameter column whose rows name themselves; a row's statistics index is
// given (-1: a redundant parameter).
struct Proc {
  std::vector<std::pair<std::string, int32_t>> rows;
  // One entry per column of the Cov and Corr tables: the index of the analysis variable, or -1 for
  // a redundant parameter.
  std::vector<int32_t> map_entries;
  bool fail_columns = false;
  // Counts calls to proc_map, so a test can tell whether a builder asked for a map at all.
  int map_builds = 0;
};

int32_t proc_add_columns(void* p, OutputTable* t, OutputColumn** first, bool* has_class) {
  // Fails before a column is added, with the same status as a column that could not be made.
  if (static_cast<Proc*>(p)->fail_columns) return 1016;
  ColumnSpec spec{};
  spec.name_wide = u"Parameter";
  spec.kind = kColumnText;
  spec.width = 12;
  *first = t->ops->add_column(t, &spec, nullptr);
  *has_class = false;
  return *first ? 0 : 1016;
}
ParamIndexMap* proc_map(void* p, MemoryPool* pool) {
  auto* proc = static_cast<Proc*>(p);
  ++proc->map_builds;
  auto* m = static_cast<ParamIndexMap*>(pool->allocate(pool, sizeof(ParamIndexMap), kPoolZeroFill));
  m->count = static_cast<int32_t>(proc->map_entries.size());
  // The extra 4 bytes keep the request above zero when there are no entries. The memory belongs to
  // the pool and is not freed here.
  m->entries = static_cast<int32_t*>(pool->allocate(pool, 4 * proc->map_entries.size() + 4, kPoolZeroFill));
  std::memcpy(m->entries, proc->map_entries.data(), 4 * proc->map_entries.size());
  return m;
}
// Carries a row's name through a void pointer to the row writer. Column and text are borrowed, and
// the object itself lives on the stack of the caller, so it is good only during that call.
struct NamesSummaryTables {
  OutputColumn* column;
  const std::string* text;
  static void write(void* u) {
    auto* n = static_cast<NamesSummaryTables*>(u);
    n->column->ops->set_text(n->column, n->text->data(), static_cast<int64_t>(n->text->size()));
  }
};
void proc_fill(void* p, OutputTable* t, OutputColumn* first_name, OutputColumn* first_value, const ParamIndexMap*, bool,
               const ParameterRowSource& source) {
  for (const auto& row : static_cast<Proc*>(p)->rows) {
    NamesSummaryTables n{first_name, &row.first};
    // The name is passed as a callback because one parameter can take several rows, each with its
    // name: PostIntervals writes one row per alpha. The index in row.second selects the
    // statistics, and -1 leads to missing cells.
    out_write_parameter_row(t, first_value, source, row.second, &NamesSummaryTables::write, &n);
  }
}
void proc_matrix_rows(void* p, OutputColumn* first_name, int32_t count, void (*values)(void*, int32_t), void* user) {
  auto* proc = static_cast<Proc*>(p);
  // Expects at least count entries in proc->rows, since the index is not checked. The name is set
  // before values(), which fills in the rest of row r.
  for (int32_t r = 0; r < count; ++r) {
    NamesSummaryTables n{first_name, &proc->rows[static_cast<size_t>(r)].first};
    NamesSummaryTables::write(&n);
    values(user, r);
  }
}
// Filled by position, so the four functions have to stay in the order of ParameterRowTraits.
const ParameterRowTraits kProcTraits{&proc_add_columns, &proc_map, &proc_fill, &proc_matrix_rows};

// A table read back: column names, and per stored row the cells as text or numbers.
struct Read {
  std::vector<std::string> names;
  // The number tied to a column, such as the percent of a quantile column. Quantile columns share
  // one name, so this is what tells them apart.
  std::vector<double> attached;
  std::vector<int32_t> kinds;
  std::vector<std::vector<std::string>> rows;  // integers and doubles as "%.17g", missing as "."
};

// Cuts each unit down to one char, which is enough for the ASCII column names used here. A null
// name gives an empty string.
std::string narrow(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) out.push_back(static_cast<char>(*s));
  return out;
}

// Collects the columns first, because a stored row is plain bytes that can only be split with each
// column's kind, offset and size.
Read read(OutputTable* t) {
  Read r;
  std::vector<OutputColumn*> cols;
  for (OutputColumn* c = t->first_column; c; c = c->next) {
    cols.push_back(c);
    r.names.push_back(narrow(c->name_wide));
    r.attached.push_back(c->attached);
    r.kinds.push_back(c->kind);
  }
  // A last argument of 1 starts at the first stored row and 0 moves on to the next, until null
  // ends the loop.
  for (const void* row = t->ops->stored_row(t, -1, 1); row; row = t->ops->stored_row(t, -1, 0)) {
    const auto* bytes = static_cast<const char*>(row);
    std::vector<std::string> cells;
    for (OutputColumn* c : cols) {
      const char* cell = bytes + c->cell_offset;
      char buf[40];
      if (c->kind == kColumnText) {
        // Text cells have a fixed width and no terminator, so the size is passed and the trailing
        // blanks are cut off below.
        std::string s(cell, static_cast<size_t>(c->cell_size));
        while (!s.empty() && s.back() == ' ') s.pop_back();
        cells.push_back(s);
      } else if (c->kind == kColumnInt32) {
        int32_t v;
        // Copied rather than read through a cast pointer, because an offset within the row need
        // not be aligned for the type.
        std::memcpy(&v, cell, 4);
        cells.push_back(std::to_string(v));
      } else {
        double v;
        std::memcpy(&v, cell, 8);
        // Seventeen digits identify a double exactly, which is why 0.1 is expected as
        // 0.10000000000000001 in the tests.
        std::snprintf(buf, sizeof buf, "%.17g", v);
        cells.push_back(is_missing(v) ? "." : buf);
      }
    }
    r.rows.push_back(cells);
  }
  return r;
}

class SummaryTablesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::bind_test_task(); }

  void SetUp() override {
    host::state().log.set_echo(false);
    ext_ = host::load_extension("vxtab");
    ASSERT_NE(ext_, nullptr);
    // The slot constant is a byte offset into the extension's table of pointers, so it is divided
    // by 8 to get an index. The cast has to match the real signature of the factory function.
    auto make = reinterpret_cast<TableFactory* (*)(ExtensionInstance*, const TableFactoryParams*, void*)>(
        reinterpret_cast<void**>(ext_)[kTabFactorySlot / 8]);
    TableFactoryParams p{1, 0, nullptr, 1, 0, nullptr};
    factory_ = make(ext_, &p, nullptr);
    ASSERT_NE(factory_, nullptr);
    // Done on the member itself, because fill() makes it point into itself.
    fill(stats_);
    // The label and format buffers belong to the fixture and are only lent to the context, so they
    // outlive the tables built in a test.
    out_ = OutputContext{factory_, nullptr, label_, &label_length_, format_, nullptr};
    // b1 is the redundant parameter. Rows and map entries agree: b0 uses statistics 0, b2 uses 1
    // and s uses 2, so from b2 on the row number is one ahead of the statistics index.
    proc_.rows = {{"b0", 0}, {"b1", -1}, {"b2", 1}, {"s", 2}};
    proc_.map_entries = {0, -1, 1, 2};
    ctx_.out = &out_;
    ctx_.delivery = &delivery_;
    ctx_.stats = &stats_.abi;
    ctx_.texts = &kZorvelSummaryTexts;
    ctx_.rows = &kProcTraits;
    ctx_.proc = &proc_;
    // Corr treats a variance below this as zero; one of the tests uses 1e-14 to fall under it.
    ctx_.zero_tolerance = 1e-12;
  }
  void TearDown() override {
    // The factory came from the extension and is released before it. Both are checked for null
    // because a failed ASSERT in SetUp leaves them unset.
    if (factory_) factory_->ops->release(&factory_);
    if (ext_) ext_->release(ext_);
    // The knob is shared by the whole process, so it is put back to 0 for the tests that follow.
    host::state().knobs.fail_alloc = 0;
  }
  // The context borrows the pointer, so the values are moved into the fixture first. An empty list
  // is passed as null with a count of 0.
  void set_alphas(std::vector<double> a) {
    alphas_ = std::move(a);
    ctx_.alphas = alphas_.empty() ? nullptr : alphas_.data();
    ctx_.alpha_count = static_cast<int32_t>(alphas_.size());
  }
  void destroy(OutputTable*& t) {
    if (t) factory_->ops->destroy(factory_, nullptr, nullptr, &t);
  }

  ExtensionInstance* ext_ = nullptr;
  TableFactory* factory_ = nullptr;
  FakeStats stats_;
  Proc proc_;
  char16_t label_[kLabelBufferUnits];
  int64_t label_length_ = 0;
  char16_t format_[kFormatBufferUnits];
  OutputContext out_{};
  DeliveryContext delivery_{};
  std::vector<double> alphas_, percents_;
  SummaryContext ctx_{};
};

TEST_F(SummaryTablesTest, PostSummariesHasAQuantileColumnPerPercentInTheObjectsOrder) {
  percents_ = {0.25, 0.5, 0.75};
  ctx_.percents = percents_.data();
  ctx_.percent_count = 3;
  OutputTable* t = out_build_post_summaries(&ctx_);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->kind, TABLE_KIND_POST_SUMMARIES);
  Read r = read(t);
  EXPECT_EQ(r.names,
            (std::vector<std::string>{"Parameter", "N", "Mean", "StdDev", "Quantile", "Quantile", "Quantile"}));
  // The quantile columns follow Parameter, N, Mean and StdDev, so they start at index 4.
  EXPECT_EQ(r.attached[4], 0.25);
  EXPECT_EQ(r.attached[5], 0.5);
  EXPECT_EQ(r.attached[6], 0.75);
  ASSERT_EQ(r.rows.size(), 4u);
  EXPECT_EQ(r.rows[0], (std::vector<std::string>{"b0", "1000", "10", "0.5", "10", "11", "12"}));
  // A redundant parameter: N = 0 and MissingValue in every other cell.
  EXPECT_EQ(r.rows[1], (std::vector<std::string>{"b1", "0", ".", ".", ".", ".", "."}));
  EXPECT_EQ(r.rows[2][0], "b2");
  EXPECT_EQ(r.rows[2][2], "20");
  EXPECT_FALSE(ctx_.failed);
  destroy(t);
}

TEST_F(SummaryTablesTest, PostSummariesWithoutPercentsHasNoQuantileColumns) {
  OutputTable* t = out_build_post_summaries(&ctx_);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(read(t).names, (std::vector<std::string>{"Parameter", "N", "Mean", "StdDev"}));
  destroy(t);
}

TEST_F(SummaryTablesTest, PostIntervalsColumnsFollowTheIntervalKindsAndRowsTheAlphas) {
  struct Case {
    bool equal, hpd;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {false, true, {"Parameter", "Alpha", "HPDLower", "HPDUpper"}},
      {true, false, {"Parameter", "Alpha", "CredibleLower", "CredibleUpper"}},
      {true, true, {"Parameter", "Alpha", "CredibleLower", "CredibleUpper", "HPDLower", "HPDUpper"}},
  };
  set_alphas({0.05, 0.1, 0.2});
  for (const Case& c : cases) {
    ctx_.equal_tail = c.equal;
    ctx_.hpd = c.hpd;
    OutputTable* t = out_build_post_intervals(&ctx_);
    ASSERT_NE(t, nullptr);
    Read r = read(t);
    EXPECT_EQ(r.names, c.names);
    // Three rows per parameter, each named.
    ASSERT_EQ(r.rows.size(), 12u);
    // Rows run through all alphas of one parameter before the next, so parameter p and alpha k are
    // at row 3p + k: row 1 is b0 with the second alpha, row 4 is b1.
    EXPECT_EQ(r.rows[1][0], "b0");
    EXPECT_EQ(r.rows[1][1], "0.10000000000000001");
    EXPECT_EQ(r.rows[4][0], "b1");
    if (c.hpd && !c.equal) {
      // Alpha 0.2 of b2: the third HPD pair.
      EXPECT_EQ(r.rows[8], (std::vector<std::string>{"b2", "0.20000000000000001", "19.5", "19.399999999999999"}));
      // For a redundant parameter the alpha is still shown and only the limits are missing.
      EXPECT_EQ(r.rows[3], (std::vector<std::string>{"b1", "0.050000000000000003", ".", "."}));
    }
    destroy(t);
  }
}

TEST_F(SummaryTablesTest, NoAlphasMeansNoIntervalTablesAndNoFailure) {
  // HPD is turned on below, so the empty alpha list is the one reason left for having no table.
  set_alphas({});
  ctx_.hpd = true;
  EXPECT_EQ(out_build_post_intervals(&ctx_), nullptr);
  EXPECT_EQ(out_build_post_sum_int(&ctx_), nullptr);
  EXPECT_FALSE(ctx_.failed);
  // No map was asked for, and having no alphas does not count as a failure.
  EXPECT_EQ(proc_.map_builds, 0);
}

TEST_F(SummaryTablesTest, PostSumIntShowsTheFirstAlphasHpdInterval) {
  // The second alpha must leave no trace: s has mean 30, and its first HPD pair is 30 - 0.1 and 30
  // - 0.2.
  set_alphas({0.05, 0.1});
  OutputTable* t = out_build_post_sum_int(&ctx_);
  ASSERT_NE(t, nullptr);
  Read r = read(t);
  EXPECT_EQ(r.names, (std::vector<std::string>{"Parameter", "N", "Mean", "StdDev", "HPDLower", "HPDUpper"}));
  ASSERT_EQ(r.rows.size(), 4u);
  EXPECT_EQ(r.rows[3],
            (std::vector<std::string>{"s", "1002", "30", "2.5", "29.899999999999999", "29.800000000000001"}));
  destroy(t);
}

TEST_F(SummaryTablesTest, HeidelbergerTestsAreIntegersAndMinusOneWithoutStatistics) {
  OutputTable* t = out_build_heidelberger(&ctx_);
  ASSERT_NE(t, nullptr);
  Read r = read(t);
  EXPECT_EQ(r.names, (std::vector<std::string>{"Parameter", "StationarityTest", "Discarded", "CVMStat", "CVMpValue",
                                               "HalfWidthTest", "HalfWidth", "Mean", "RelHalfWidth"}));
  EXPECT_EQ(r.kinds[1], kColumnInt32);
  EXPECT_EQ(r.kinds[5], kColumnInt32);
  // Fields by name: HalfWidth, Mean and RelHalfWidth are not in record order.
  EXPECT_EQ(r.rows[0], (std::vector<std::string>{"b0", "1", "0", "0.20000000000000001", "0.69999999999999996", "0",
                                                 "0.5", "10", "0.01"}));
  // The two test columns are integers, so -1 takes the place that a missing value has in the
  // double columns.
  EXPECT_EQ(r.rows[1], (std::vector<std::string>{"b1", "-1", ".", ".", ".", "-1", ".", ".", "."}));
  destroy(t);
}

TEST_F(SummaryTablesTest, AutoCorrColumnsAreTheObjectsLagsAndNoLagsMeansNoTable) {
  EXPECT_EQ(out_build_diagnostic_kind(&ctx_, TXT_TITLE_AUTOCORR), nullptr);
  EXPECT_FALSE(ctx_.failed);
  // The lags are set on the statistics object and not on the context, which shows where the column
  // names come from.
  stats_.lags = {1, 5, 10, 50};
  OutputTable* t = out_build_diagnostic_kind(&ctx_, TXT_TITLE_AUTOCORR);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->kind, TABLE_KIND_AUTOCORR);
  Read r = read(t);
  EXPECT_EQ(r.names, (std::vector<std::string>{"Parameter", "Lag1", "Lag5", "Lag10", "Lag50"}));
  EXPECT_EQ(r.rows[2], (std::vector<std::string>{"b2", "1.5", "1.25", "1.1666666666666667", "1.125"}));
  EXPECT_EQ(r.rows[1], (std::vector<std::string>{"b1", ".", ".", ".", "."}));
  destroy(t);
}

TEST_F(SummaryTablesTest, DiagnosticTablesHaveTheirValueColumns) {
  struct Case {
    uint32_t title;
    int32_t kind;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {TXT_TITLE_ESS, TABLE_KIND_ESS, {"ESS", "CorrTime", "Efficiency"}},
      {TXT_TITLE_MCSE, TABLE_KIND_MCSE, {"MCError", "StdDev", "Ratio"}},
      {TXT_TITLE_GEWEKE, TABLE_KIND_GEWEKE, {"zScore", "pValue"}},
      {TXT_TITLE_RAFTERY, TABLE_KIND_RAFTERY, {"NBurn", "NTotal", "NMin", "DepFactor"}},
  };
  // Of these four kinds, fill() provides a record for ESS but none for Geweke or Raftery. Their
  // rows are made all the same, one for each parameter.
  for (const Case& c : cases) {
    OutputTable* t = out_build_diagnostic_kind(&ctx_, c.title);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind, c.kind);
    Read r = read(t);
    std::vector<std::string> names{"Parameter"};
    names.insert(names.end(), c.values.begin(), c.values.end());
    EXPECT_EQ(r.names, names);
    ASSERT_EQ(r.rows.size(), 4u);
    // The redundant parameter shows MissingValue throughout.
    for (size_t k = 1; k < names.size(); ++k) EXPECT_EQ(r.rows[1][k], ".");
    destroy(t);
  }
  OutputTable* ess = out_build_diagnostic_kind(&ctx_, TXT_TITLE_ESS);
  // The index for s is 2, so its ESS is 900 + 2.
  EXPECT_EQ(read(ess).rows[3], (std::vector<std::string>{"s", "902", "1.1000000000000001", "0.90000000000000002"}));
  destroy(ess);
  // A title that is not one of the diagnostics gives no table.
  EXPECT_EQ(out_build_diagnostic_kind(&ctx_, TXT_TITLE_MODEL_INFO), nullptr);
}

// Covariance of three analysis variables (packed lower triangle): the second has zero variance.
const double kCov[6] = {4.0, 0.0, 0.0, 1.0, 0.0, 9.0};

// In the packed triangle, element (i, j) with j <= i is at i(i+1)/2 + j. The covariance of b0 and
// s is element (2, 0), at index 3, which is 1; the variance of s is at index 5, which is 9.
TEST_F(SummaryTablesTest, CovFollowsTheMapWithZerosForRedundantColumns) {
  OutputTable* t = out_build_cov_corr(&ctx_, TXT_TITLE_COV, kCov);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->kind, TABLE_KIND_COV);
  Read r = read(t);
  // Columns are numbered over every map entry, the redundant one included.
  EXPECT_EQ(r.names, (std::vector<std::string>{"Parameter", "Col1", "Col2", "Col3", "Col4"}));
  ASSERT_EQ(r.rows.size(), 4u);
  EXPECT_EQ(r.rows[0], (std::vector<std::string>{"b0", "4", "0", "0", "1"}));
  EXPECT_EQ(r.rows[1], (std::vector<std::string>{"b1", "0", "0", "0", "0"}));
  EXPECT_EQ(r.rows[3], (std::vector<std::string>{"s", "1", "0", "0", "9"}));
  destroy(t);
}

// The entry for b0 and s is 1 / (2 * 3) = 0.1666..., from the variances 4 and 9. Rows without a
// usable variance are not divided and get fixed values.
TEST_F(SummaryTablesTest, CorrRowsOfZeroVarianceAndRedundantColumnsAreZeroWithOneOnTheDiagonal) {
  OutputTable* t = out_build_cov_corr(&ctx_, TXT_TITLE_CORR, kCov);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->kind, TABLE_KIND_CORR);
  Read r = read(t);
  ASSERT_EQ(r.rows.size(), 4u);
  EXPECT_EQ(r.rows[0], (std::vector<std::string>{"b0", "1", "0", "0", "0.16666666666666666"}));
  EXPECT_EQ(r.rows[1], (std::vector<std::string>{"b1", "0", "1", "0", "0"}));
  // Variance 0 (below the tolerance): zeros, 1 on the diagonal; other rows show 0 in its column.
  EXPECT_EQ(r.rows[2], (std::vector<std::string>{"b2", "0", "0", "1", "0"}));
  EXPECT_EQ(r.rows[3], (std::vector<std::string>{"s", "0.16666666666666666", "0", "0", "1"}));
  destroy(t);

  // A variance below the tolerance counts as zero too; a missing one gives MissingValue.
  const double tiny[6] = {4.0, 0.0, 1e-14, 1.0, 0.0, missing_value()};
  t = out_build_cov_corr(&ctx_, TXT_TITLE_CORR, tiny);
  r = read(t);
  EXPECT_EQ(r.rows[2], (std::vector<std::string>{"b2", "0", "0", "1", "0"}));
  // The missing variance of s spreads over its whole row, diagonal and redundant column included,
  // and into its column in the row of b0.
  EXPECT_EQ(r.rows[3], (std::vector<std::string>{"s", ".", ".", ".", "."}));
  EXPECT_EQ(r.rows[0][4], ".");
  destroy(t);
  EXPECT_EQ(out_build_cov_corr(&ctx_, TXT_TITLE_CORR, nullptr), nullptr);
}

TEST_F(SummaryTablesTest, TheRunContextsMapIsUsedWhenThereIsOne) {
  // Holds the same entries as the procedure's map, so the table alone would not show which one was
  // used; the count of map builds does.
  int32_t entries[4] = {0, -1, 1, 2};
  ParamIndexMap map{4, entries};
  ctx_.map = &map;
  OutputTable* t = out_build_cov_corr(&ctx_, TXT_TITLE_COV, kCov);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(proc_.map_builds, 0);
  destroy(t);
}

TEST_F(SummaryTablesTest, FailuresDestroyTheTableAndMarkTheContext) {
  proc_.fail_columns = true;
  EXPECT_EQ(out_build_post_summaries(&ctx_), nullptr);
  EXPECT_TRUE(ctx_.failed);
  // Cleared by hand so that the next check shows the Cov builder setting the mark itself.
  ctx_.failed = false;
  EXPECT_EQ(out_build_cov_corr(&ctx_, TXT_TITLE_COV, kCov), nullptr);
  EXPECT_TRUE(ctx_.failed);
  // No table factory: nothing is made, and the table is left out without a failure.
  proc_.fail_columns = false;
  ctx_.failed = false;
  // Only the context loses its factory. The fixture keeps its own pointer, so TearDown still
  // releases it.
  out_.factory = nullptr;
  EXPECT_EQ(out_build_diagnostic_kind(&ctx_, TXT_TITLE_ESS), nullptr);
  EXPECT_FALSE(ctx_.failed);
}

TEST_F(SummaryTablesTest, DeliveredTablesAreDestroyedAndReachTheListing) {
  RdvConnection conn{};
  ASSERT_EQ(host_rdv_connect(&conn, 0), 0);
  // The third attribute starts out null and receives the manager's handle from the call below.
  RdvAttribute open[3] = {rdv_text(143, "rdv", 3), rdv_text(146, "manager", 7), rdv_handle(144, nullptr)};
  ASSERT_EQ(rdv_invoke(conn.root, nullptr, RDV_OPEN, 3, open), 0);
  conn.manager = static_cast<RdvObject*>(open[2].value.ptr);
  MemoryPool* pool = host::create_pool(0, "test");
  // Delivery needs both the connection with its manager and a pool, from which the row buffer is
  // taken.
  delivery_.connection = &conn;
  delivery_.pool = pool;
  set_alphas({0.1});
  // The delivery context has its own pointer and count for the alphas; both contexts borrow the
  // fixture's vector.
  delivery_.alphas = alphas_.data();
  delivery_.alpha_count = 1;
  testing::internal::CaptureStdout();
  // Null is the normal result here, because the table has been delivered and destroyed. Null is
  // also returned for a table that was never made, so the tests below look at the list of
  // delivered tables to tell the two apart.
  EXPECT_EQ(out_build_diagnostic_table(&ctx_, TXT_TITLE_POST_SUM_INT, nullptr, false), nullptr);
  std::string listing = testing::internal::GetCapturedStdout();
  EXPECT_NE(listing.find("b2"), std::string::npos) << listing;
  // Refers into the host's list, so it is read before anything else could be delivered.
  const host::RenderedTable& r = host::delivered_tables().back();
  EXPECT_EQ(r.template_name, "Stat.Zorvel.PostSumInt");
  EXPECT_EQ(r.rows.size(), 4u);
  // A table that is not made is not delivered.
  const size_t delivered = host::delivered_tables().size();
  EXPECT_EQ(out_build_diagnostic_table(&ctx_, TXT_TITLE_AUTOCORR, nullptr, false), nullptr);
  EXPECT_EQ(host::delivered_tables().size(), delivered);
  // The row buffer comes from the pool and has to go back before the pool is destroyed. It stays
  // null if no delivery needed one.
  if (delivery_.row_buffer) pool->free(pool, delivery_.row_buffer);
  pool->destroy(pool);
  host::release_step_rdv();
}

// ZORVEL's own rows over a model of an intercept, a redundant column of x and a kept one, and the
// scale: five leading columns, then the table's values.
TEST_F(SummaryTablesTest, ZorvelRowsHaveFiveLeadingColumnsWithoutClassVariables) {
  // One column for the intercept and two for x, which are the three design columns set below.
  LevEffectDescriptor effects[2]{};
  effects[0].column_count = 1;
  effects[1].column_count = 2;
  effects[1].has_variables = 1;
  effects[1].name = "x";
  LevModelRecord model{};
  model.effect_count = 2;
  model.effects = effects;
  char texts[4][8] = {"Int", "x", "Scale", ""};
  // Lengths are given explicitly and match the texts: 3, 1 and 5. There are three entries for four
  // rows, because the redundant column has no name, and its row shows blanks.
  ParamNameEntry entries[3] = {{3, texts[0]}, {1, texts[1]}, {5, texts[2]}};
  ModelSpec m;
  // Clears every field, so pointers and counts that are not set below are null and zero. The same
  // is done for the run context.
  std::memset(static_cast<void*>(&m), 0, sizeof m);
  m.fixed_model = &model;
  m.design_columns = 3;
  // Two of the three design columns are kept. This has to agree with the number of '1' characters
  // in the mask.
  m.fixed_columns = 2;
  m.scale_count = 1;
  // One character per design column, with '0' for a redundant one: the intercept and the second
  // column of x are kept.
  char mask[4] = "101";
  m.column_mask = mask;
  // Labels and names share the same entries, so Parameter and ParameterName show the same text.
  m.names.labels.entries = m.names.names.entries = entries;
  m.names.labels.count = m.names.names.count = 3;
  m.names.label_width = 9;
  m.names.name_width = 7;
  RunContext run;
  std::memset(static_cast<void*>(&run), 0, sizeof run);
  run.model_spec = &m;
  // The row functions and the pointer they receive must be changed together: these functions take
  // proc as a RunContext and not as the fixture's Proc.
  ctx_.rows = &kZorvelRowTraits;
  ctx_.proc = &run;
  OutputTable* t = out_build_diagnostic_kind(&ctx_, TXT_TITLE_ESS);
  ASSERT_NE(t, nullptr);
  Read r = read(t);
  EXPECT_EQ(r.names, (std::vector<std::string>{"Parameter", "Subject", "Group", "ParameterName", "Effect", "ESS",
                                               "CorrTime", "Efficiency"}));
  ASSERT_EQ(r.rows.size(), 4u);
  // The redundant column has a row without statistics; statistics indexes skip it.
  EXPECT_EQ(r.rows[0], (std::vector<std::string>{"Int", "", "", "Int", "Int", "900", "1.1000000000000001",
                                                 "0.90000000000000002"}));
  EXPECT_EQ(r.rows[1], (std::vector<std::string>{"", "", "", "", "x", ".", ".", "."}));
  EXPECT_EQ(r.rows[2][0], "x");
  // This is the third row but the second one with statistics, so it uses index 1 and shows 900 +
  // 1.
  EXPECT_EQ(r.rows[2][5], "901");
  EXPECT_EQ(r.rows[3][0], "Scale");
  EXPECT_EQ(r.rows[3][5], "902");
  destroy(t);
  // The map of the same layout: the redundant column maps to -1.
  MemoryPool* pool = host::create_pool(0, "test");
  // The map is allocated from the pool, so its entries are compared before the pool is destroyed.
  // Its four entries are the three design columns and the scale.
  ParamIndexMap* map = out_build_param_index_map(&run, pool);
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->count, 4);
  EXPECT_EQ(std::vector<int32_t>(map->entries, map->entries + 4), (std::vector<int32_t>{0, -1, 1, 2}));
  pool->destroy(pool);
}

}  // namespace
}  // namespace zyl
