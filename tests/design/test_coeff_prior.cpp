// The coefficient prior: the MODEL options in closed form, and the INPUT= data
// set read through the stand-in host's CSV data sets, one small data set per
// case.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../shell/step_harness.h"
#include "design/coeff_prior.h"
#include "design/fixed_design.h"
#include "host/abi/types.h"
#include "records/zorvel_model_spec.h"
#include "records/zorvel_run_context.h"
#include "test_pool.h"

namespace zyl {
namespace {

// Checks how a coefficient prior is turned into a form code, a packed covariance, precisions and a
// mean. The fixture keeps the parameter names, pool, run context and open data set that setup()
// gathers into one CoeffPriorSetup, mostly as raw pointers into the fixture. A test therefore
// fixes its names and opens its data first, calls setup(), then adjusts single fields. Option
// priors go straight to par_read_coeff_prior; data set priors pass through par_read_prior_data_set
// first with the same setup and spec. Errors come back twice, as a return value and as the highest
// code in ctx_.
class CoeffPriorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    host::state().log.clear();
    ctx_.main_pool = &pool_;
    set_names({"Intercept", "x", "z"});
  }
  void TearDown() override {
    if (ds_) host::close_data_set(ds_);
  }
  // Rebuilds the parallel arrays together. texts_ points into the strings of names_, so a setup
  // made before this call must not be used after it.
  void set_names(std::vector<std::string> names) {
    names_ = std::move(names);
    texts_.clear();
    lengths_.clear();
    for (const auto &n : names_) {
      texts_.push_back(n.c_str());
      lengths_.push_back(static_cast<int32_t>(n.size()));
    }
    // Sized from the parameter count, so three names give 8 zeroed entries.
    prior_vector_.assign(2 * names_.size() + 2, 0.0);
  }
  CoeffPriorSetup setup(int32_t kind) {
    CoeffPriorSetup in{};
    // The lambda captures nothing; the run context travels through owner, which is how a raised
    // code reaches ctx_.highest_code.
    in.raise = [](void *owner, int32_t code) { raise_code(static_cast<RunContext *>(owner), code); };
    in.owner = &ctx_;
    in.message_group = kGroupZorvel;
    in.pool = &pool_;
    in.m = static_cast<int32_t>(names_.size());
    // By default each parameter counts as a fixed effect; a test with a scale parameter lowers
    // this afterwards.
    in.fixed = in.m;
    in.names = texts_.data();
    in.name_lengths = lengths_.data();
    in.prior_vector = prior_vector_.data();
    in.text_cell = text_cell_;
    in.kind = kind;
    // Copies the current pointer, so open() has to run before setup(). It stays null for the
    // option priors.
    in.data = ds_;
    return in;
  }
  // Writes the CSV under one fixed name and opens it as work.prior. It does not close a data set
  // that is already open, so a caller opening several must do that itself.
  void open(const std::string &csv) {
    work_.write("prior.csv", csv);
    host::DsResult r;
    ds_ = host::open_data_set("work.prior", r);
    ASSERT_NE(ds_, nullptr) << r.message;
  }
  // Counts matching lines, not occurrences: a line holding the text twice still adds 1.
  int count_logged(const std::string &text) const {
    int n = 0;
    for (const auto &l : host::state().log.lines()) n += l.find(text) != std::string::npos;
    return n;
  }
  std::string log_text() const {
    std::string s;
    for (const auto &l : host::state().log.lines()) s += l + "\n";
    return s;
  }
  // Reads the packed lower triangle row by row, so callers keep i >= j. The diagonal of a 3 by 3
  // matrix sits at elements 0, 2 and 5.
  double cov(const CoeffPriorSpec &s, int i, int j) const { return s.cov[prior_packed(i, j)]; }

  test::HeapPool pool_;
  test::WorkFolder work_;
  RunContext ctx_{};
  std::vector<std::string> names_;
  std::vector<const char *> texts_;
  std::vector<int32_t> lengths_;
  std::vector<double> prior_vector_;
  char text_cell_[256]{};
  host::HostDataSet *ds_ = nullptr;
};

TEST_F(CoeffPriorTest, OptionPriorsInClosedForm) {
  CoeffPriorSpec flat{};
  ASSERT_EQ(par_read_coeff_prior(setup(kCoeffPriorFlat), flat), 0);
  EXPECT_EQ(flat.form, kPriorFormConstant);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_EQ(cov(flat, i, j), i == j ? 10000.0 : 0.0);

  CoeffPriorSpec var{};
  CoeffPriorSetup in = setup(kCoeffPriorNormalVar);
  in.variance = 4;
  ASSERT_EQ(par_read_coeff_prior(in, var), 0);
  EXPECT_EQ(var.form, kPriorFormCommonPrecision);
  // The common precision is the reciprocal of the variance, 1 / 4 = 0.25.
  EXPECT_EQ(var.precision, 0.25);
  EXPECT_EQ(cov(var, 2, 2), 4.0);
  EXPECT_EQ(cov(var, 2, 1), 0.0);

  CoeffPriorSpec tiny{};
  // The plain reciprocal would be 1e160, yet the expected precision is about 6.7e153: a tiny
  // variance gives a limited precision, and no code is raised for it.
  in.variance = 1e-160;
  ASSERT_EQ(par_read_coeff_prior(in, tiny), 0);
  EXPECT_EQ(tiny.precision, 6.703903961555868e153);
  EXPECT_EQ(ctx_.highest_code, 0);
}

// RELVAR=c on Intercept, x and the aliased 2x: X'X of the kept columns is [[4,
// 10], [10, 30]] for x = 1..4, whose inverse has the diagonal 1.5 and 0.2; the
// scale entry keeps the flat variance.
TEST_F(CoeffPriorTest, RelativeVarianceScalesTheInverseCrossProductsOfTheKeptColumns) {
  const double x[] = {1, 2, 3, 4}, y[] = {1, 3, 2, 5};
  const int32_t p = 3, n = 4;
  // Packed lower triangle of the 4 by 4 cross products of the three design columns and y, which
  // makes 10 elements.
  std::vector<double> S(static_cast<size_t>(n * (n + 1) / 2), 0.0);
  for (int r = 0; r < 4; ++r) {
    const double row[] = {1, x[r], 2 * x[r], y[r]};
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) S[static_cast<size_t>(prior_packed(i, j))] += row[i] * row[j];
  }
  char mask[4];
  // Sweeps S in place over the first p columns, so what the setup receives below is the swept
  // matrix and no longer the raw sums.
  ASSERT_EQ(dsg_sweep_pivots(S.data(), n, p, mask, nullptr, &pool_), 0);
  // The third column is twice the second and is dropped. The length is given explicitly because
  // only the first three characters are compared.
  ASSERT_EQ(std::string(mask, 3), "110");

  set_names({"Intercept", "x", "Scale"});
  CoeffPriorSetup in = setup(kCoeffPriorNormalRelVar);
  // Two kept columns match the two fixed effects; the third parameter is the scale, which has no
  // design column.
  in.fixed = 2;
  in.variance = 2;
  in.swept_cross_products = S.data();
  in.design_columns = p;
  in.column_mask = mask;
  CoeffPriorSpec s{};
  ASSERT_EQ(par_read_coeff_prior(in, s), 0);
  EXPECT_EQ(s.form, kPriorFormPrecisions);
  // 2 * 1.5 = 3, and for x below 2 * 0.2 = 0.4.
  EXPECT_NEAR(cov(s, 0, 0), 3.0, 1e-12);
  EXPECT_NEAR(cov(s, 1, 1), 0.4, 1e-12);
  EXPECT_EQ(cov(s, 2, 2), 10000.0);
  // The inverse has -10 / 20 = -0.5 off the diagonal, but only its diagonal enters the prior, so
  // this element stays zero.
  EXPECT_EQ(cov(s, 1, 0), 0.0);
  // Reciprocal of the scaled variance, 1 / 0.4 = 2.5.
  EXPECT_NEAR(s.precisions[1], 2.5, 1e-12);
  EXPECT_EQ(s.mean[0], 0.0);
}

TEST_F(CoeffPriorTest, AFailedAllocationRaisesTheMemoryCode) {
  pool_.fail_after = 1;
  CoeffPriorSpec s{};
  EXPECT_EQ(par_read_coeff_prior(setup(kCoeffPriorFlat), s), 1);
  // The reader reports the failure through the raise callback as well as by returning 1.
  EXPECT_EQ(ctx_.highest_code, STEP_NO_MEMORY);
}

// One CSV text and its expected outcome. When prepare is nonzero the build is not run, and form,
// cov and mean are compared only when both results are 0.
struct DataCase {
  const char *what;
  const char *csv;
  int32_t prepare;          // result of par_read_prior_data_set
  int32_t build;            // result of par_read_coeff_prior (when prepared)
  int32_t code;             // highest code afterwards
  const char *message;      // a logged text, or ""
  int32_t form;             // when built
  std::vector<double> cov;  // packed, when built
  std::vector<double> mean;
};

// The variance expected for a parameter that has no column in the data set or a missing entry in
// its row.
constexpr double kF = 10000;

// Values are matched to parameters by column name: columns x, Intercept with VAR,1,2 give
// variances 2 for Intercept and 1 for x. PRECISION rows are inverted, so 2, 0.5, 4 become 0.5, 2,
// 0.25. For named COV rows a pair 1 and 1.0001 passes as symmetric and the value from the later
// row is expected, while 1 and 1.5 fails. One CSV appears twice because its single run logs two
// messages and a case holds one.
const DataCase kCases[] = {
    {"mean and variance rows; z has no column",
     "_TYPE_,Intercept,x\nMEAN,1,2\nVAR,4,0.5\n",
     0,
     0,
     0,
     "",
     5,
     {4, 0, 0.5, 0, 0, kF},
     {1, 2, 0}},
    {"missing _TYPE_",
     "Intercept,x\n1,2\n",
     0,
     1,
     1008,
     "ERROR: Variable _TYPE_ not found in the INPUT= data set.",
     0,
     {},
     {}},
    {"missing _TYPE_ ends with no typed rows",
     "Intercept,x\n1,2\n",
     0,
     1,
     1008,
     "ERROR: The INPUT=WORK.PRIOR data set must contain observations of "
     "TYPE=PRECISION, TYPE=VAR, or TYPE=COV.",
     0,
     {},
     {}},
    {"unknown rows are skipped",
     "_TYPE_,Intercept,x,z\nN,5,5,5\nSTD,3,3,3\nPRECISION,2,0.5,4\n",
     0,
     0,
     0,
     "",
     2,
     {0.5, 0, 2, 0, 0, 0.25},
     {0, 0, 0}},
    {"lower-case var and a missing entry",
     "_TYPE_,Intercept,x,z\nvar,2,.,8\n",
     0,
     0,
     0,
     "",
     2,
     {2, 0, kF, 0, 0, 8},
     {0, 0, 0}},
    {"VARIANCE is a VAR row", "_TYPE_,x\nVARIANCE,9\n", 0, 0, 0, "", 2, {kF, 0, 9, 0, 0, kF}, {0, 0, 0}},
    {"COV rows in order fill rows 0, 1, 2; the fourth is ignored",
     "_TYPE_,Intercept,x,z\nCOV,4,1,0\nCOVARIAN,1,9,2\nCOV,0,2,16\nCOV,7,7,7\n",
     0,
     0,
     0,
     "",
     3,
     {4, 1, 9, 0, 2, 16},
     {0, 0, 0}},
    {"COV lower triangle only, with a mean",
     "_TYPE_,Intercept,x,z\nMEAN,1,1,1\nCOV,4,.,.\nCOV,1,9,.\nCOV,0,2,16\n",
     0,
     0,
     0,
     "",
     4,
     {4, 1, 9, 0, 2, 16},
     {1, 1, 1}},
    {"COV by _NAME_, any case, unknown names skipped",
     "_TYPE_,_NAME_,x,Intercept\nCOV,X,9,1\nCOV,nobody,5,5\nCOV,intercept,1."
     "0001,4\n",
     0,
     0,
     0,
     "",
     3,
     {4, 1.0001, 9, 0, 0, kF},
     {0, 0, 0}},
    {"COV asymmetric beyond the tolerance",
     "_TYPE_,_NAME_,Intercept,x\nCOV,Intercept,4,1\nCOV,x,1.5,9\n",
     0,
     1,
     108,
     "ERROR: The COV matrix read from the input data set WORK.PRIOR is not "
     "symmetric between variable Intercept and "
     "variable x.",
     0,
     {},
     {}},
    {"COV with a non-positive diagonal",
     "_TYPE_,_NAME_,Intercept,x\nCOV,Intercept,0,1\nCOV,x,1,2\n",
     0,
     1,
     108,
     "ERROR: The covariance matrix read from the INPUT= data set is not valid.",
     0,
     {},
     {}},
    {"COV columns out of order without _NAME_",
     "_TYPE_,x,Intercept\nCOV,1,2\n",
     1,
     0,
     2000,
     "ERROR: Variables in the covariance data set must appear in the order "
     "specified in the MODEL statement, or a "
     "_NAME_ variable must be present to determine the row order.",
     0,
     {},
     {}},
    {"columns out of order matter only for COV rows",
     "_TYPE_,x,Intercept\nVAR,1,2\n",
     0,
     0,
     0,
     "",
     2,
     {2, 0, 1, 0, 0, kF},
     {0, 0, 0}},
    {"ignored variables listed once",
     "_TYPE_,Intercept,junk,other\nVAR,2,7,8\n",
     0,
     0,
     0,
     "WARNING: The following variables in the INPUT= data set name no "
     "parameter of the model and are ignored: junk, "
     "other.",
     2,
     {2, 0, kF, 0, 0, kF},
     {0, 0, 0}},
    {"two MEAN rows",
     "_TYPE_,x\nMEAN,1\nMEAN,2\nVAR,1\n",
     0,
     1,
     108,
     "ERROR: Cannot specify more than one TYPE=MEAN observation in the "
     "INPUT=WORK.PRIOR data set.",
     0,
     {},
     {}},
    {"two VAR rows",
     "_TYPE_,x\nVAR,1\nVAR,2\n",
     0,
     1,
     108,
     "ERROR: Cannot specify more than one TYPE=VAR observation in the "
     "INPUT=WORK.PRIOR data set.",
     0,
     {},
     {}},
    {"two PRECISION rows",
     "_TYPE_,x\nPRECISION,1\nPRECISION,2\n",
     0,
     1,
     108,
     "ERROR: Cannot specify more than one TYPE=PRECISION observation in the "
     "INPUT=WORK.PRIOR data set.",
     0,
     {},
     {}},
    {"zero variance",
     "_TYPE_,x\nVAR,0\n",
     0,
     1,
     108,
     "ERROR: The INPUT=WORK.PRIOR data set contains nonpositive variance "
     "values.",
     0,
     {},
     {}},
    {"zero precision",
     "_TYPE_,x\nPRECISION,0\n",
     0,
     1,
     108,
     "ERROR: The INPUT=WORK.PRIOR data set contains nonpositive precision "
     "values.",
     0,
     {},
     {}},
    {"only a MEAN row",
     "_TYPE_,x\nMEAN,1\n",
     0,
     1,
     108,
     "ERROR: The INPUT=WORK.PRIOR data set must contain observations of "
     "TYPE=PRECISION, TYPE=VAR, or TYPE=COV.",
     0,
     {},
     {}},
    {"PRECISION and VAR",
     "_TYPE_,x\nPRECISION,1\nVAR,2\n",
     0,
     1,
     108,
     "cannot contain observations of both _TYPE_=PRECISION and _TYPE_=VAR.",
     0,
     {},
     {}},
    {"PRECISION and COV",
     "_TYPE_,x\nPRECISION,1\nCOV,2\n",
     0,
     1,
     108,
     "cannot contain observations of both _TYPE_=PRECISION and _TYPE_=COV.",
     0,
     {},
     {}},
    {"VAR and COV",
     "_TYPE_,x\nVAR,1\nCOV,2\n",
     0,
     1,
     108,
     "cannot contain observations of both _TYPE_=VAR and _TYPE_=COV.",
     0,
     {},
     {}},
    {"all three",
     "_TYPE_,x\nVAR,1\nCOV,2\nPRECISION,3\n",
     0,
     1,
     108,
     "cannot contain observations of _TYPE_=PRECISION, TYPE=VAR, and TYPE=COV.",
     0,
     {},
     {}},
};

TEST_F(CoeffPriorTest, DataSetCases) {
  for (const DataCase &c : kCases) {
    SCOPED_TRACE(c.what);
    host::state().log.clear();
    // The fixture is set up once for the whole loop, and a highest code left by an earlier case
    // would hide the result of this one.
    ctx_.highest_code = 0;
    // All cases reuse the same file name, so the previous data set is closed before its CSV is
    // rewritten. Clearing the pointer keeps TearDown from closing it again.
    if (ds_) host::close_data_set(ds_);
    ds_ = nullptr;
    open(c.csv);
    CoeffPriorSetup in = setup(kCoeffPriorData);
    CoeffPriorSpec s{};
    // Both calls share in and s, so the build sees whatever the preparation stored. A mismatch
    // here is fatal and ends the loop, leaving later cases unrun.
    ASSERT_EQ(par_read_prior_data_set(in, s), c.prepare) << log_text();
    if (c.prepare == 0) {
      ASSERT_EQ(par_read_coeff_prior(in, s), c.build) << log_text();
    }
    EXPECT_EQ(ctx_.highest_code, c.code) << log_text();
    if (*c.message) {
      // Exactly one line must match, so a message repeated for each row or variable fails too.
      EXPECT_EQ(count_logged(c.message), 1) << log_text();
    }
    // A failed read leaves no prior to compare.
    if (c.prepare != 0 || c.build != 0) continue;
    EXPECT_EQ(s.form, c.form);
    for (size_t k = 0; k < c.cov.size(); ++k) EXPECT_DOUBLE_EQ(s.cov[k], c.cov[k]) << "packed element " << k;
    for (size_t k = 0; k < c.mean.size(); ++k) EXPECT_EQ(s.mean[k], c.mean[k]) << "mean " << k;
    if (c.form == kPriorFormCov || c.form == kPriorFormCovMean) {
      // A full covariance has no per-parameter precisions, so the pointer must be null.
      EXPECT_EQ(s.precisions, nullptr);
    } else {
      // In the other forms each precision is the reciprocal of its diagonal element: variance 0.5
      // gives 2, and the default 10000 gives 0.0001.
      for (int i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(s.precisions[i], 1.0 / c.cov[static_cast<size_t>(prior_packed(i, i))]);
    }
  }
}

}  // namespace
}  // namespace zyl
