// The statistics of a BY group in the stage's order: the calls on the statistics object, the
// tables each successful computation leads to, and a run over the host's own extension.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/abi/posterior_stats.h"
#include "host/abi/types.h"
#include "output/post_stats.h"
#include "output/table_create.h"
#include "platform/extensions.h"
#include "platform/host_state.h"
#include "platform/mem_table.h"

namespace zyl {
namespace {

// A statistics object that records its calls; statuses are set per operation.
struct Fake {
  // Has to stay the first member: fk() turns a pointer to it back into a pointer to the whole
  // Fake.
  PosteriorStatsObject abi;
  std::vector<std::string> calls;
  int32_t prepare_rc = 0, summary_rc = 0, autocorr_rc = 0, geweke_rc = 0, raftery_rc = 0, heidel_rc = 0;
  // Makes f_cov return null on the first request too, which drops both the Cov and the Corr table.
  bool no_matrix = false;
  // Serves as the alpha list and as the percent list; f_get reports a count of 2 for both, so the
  // length must stay at two.
  double list[2] = {0.05, 0.1};
  double matrix[3] = {1, 0.5, 2};
};
// Global because f_create has to hand out an object without being told which test is running.
// SetUp resets it.
Fake g_fake;
Fake* fk(PosteriorStatsObject* o) { return reinterpret_cast<Fake*>(o); }

// Logs the code before answering. Codes other than the four handled here return 0 and leave the
// output untouched.
int32_t f_get(PosteriorStatsObject* o, int32_t code, void* out, void*) {
  fk(o)->calls.push_back("get" + std::to_string(code));
  // Hands out a pointer into the Fake itself, so it is valid only until g_fake is reset.
  if (code == kStatsGetAlphas || code == kStatsGetPercents) *static_cast<const double**>(out) = fk(o)->list;
  if (code == kStatsGetAlphaCount || code == kStatsGetPercentCount) *static_cast<int32_t*>(out) = 2;
  return 0;
}
// Takes the address of the caller's pointer so that it can clear it. The entry is logged first,
// because the object can't be reached through *o afterwards.
int32_t f_release(PosteriorStatsObject** o) {
  fk(*o)->calls.push_back("release");
  *o = nullptr;
  return 0;
}
int32_t f_prepare(PosteriorStatsObject* o) {
  fk(o)->calls.push_back("prepare");
  return fk(o)->prepare_rc;
}
int32_t f_autocorr(PosteriorStatsObject* o, const StatsAutocorrRequest*) {
  fk(o)->calls.push_back("autocorr");
  return fk(o)->autocorr_rc;
}
int32_t f_summary(PosteriorStatsObject* o, const StatsSummaryRequest*) {
  fk(o)->calls.push_back("summary");
  return fk(o)->summary_rc;
}
int32_t f_geweke(PosteriorStatsObject* o, const StatsGewekeRequest*) {
  fk(o)->calls.push_back("geweke");
  return fk(o)->geweke_rc;
}
int32_t f_raftery(PosteriorStatsObject* o, const StatsRafteryRequest*) {
  fk(o)->calls.push_back("raftery");
  return fk(o)->raftery_rc;
}
int32_t f_heidel(PosteriorStatsObject* o, const StatsHeidelbergerRequest*) {
  fk(o)->calls.push_back("heidel");
  return fk(o)->heidel_rc;
}
// Called with 0 it gives the matrix, and with a nonzero value it returns null. The log shows these
// calls as cov0 and cov1.
const double* f_cov(PosteriorStatsObject* o, int32_t done) {
  fk(o)->calls.push_back("cov" + std::to_string(done));
  return done || fk(o)->no_matrix ? nullptr : fk(o)->matrix;
}
const ParameterStatistics* f_parameter(PosteriorStatsObject*, int64_t) { return nullptr; }
// Filled by position, so the order has to match PosteriorStatsOps. The fourth operation is null,
// and a run that called it would crash.
const PosteriorStatsOps g_fake_ops{&f_get,     &f_parameter, &f_release, nullptr,   &f_prepare, &f_autocorr,
                                   &f_summary, &f_geweke,    &f_raftery, &f_heidel, &f_cov};

PosteriorStatsObject* f_create(ExtensionInstance*, const StatsCreateRequest* req, HostLog*) {
  // A wrong request is logged as "bad create" and so shows up as a mismatch in the list of calls.
  g_fake.calls.push_back(req->one_a == 1 && req->one_b == 1 && req->table ? "create" : "bad create");
  return &g_fake.abi;
}

// Keeps the title and whether a matrix came with it, not the matrix pointer, so nothing here
// depends on how long the matrix lives.
void record_table(void* user, uint32_t title, const double* m) {
  static_cast<std::vector<std::pair<uint32_t, bool>>*>(user)->push_back({title, m != nullptr});
}

// Turns on every table and leaves percents empty; the test over the host extension fills them in
// itself.
PostStatsPlan everything() {
  PostStatsPlan p{};
  p.summaries = p.autocorr = p.hpd = p.equal_tail = p.post_sum_int = p.cov = p.corr = p.companion = true;
  p.mcse = p.ess = p.geweke = p.raftery = p.heidel = true;
  p.ess_max_lag = 500;
  p.autocorr_max_lag = 50;
  p.geweke_first = 0.1;
  p.geweke_last = 0.5;
  p.lags = {1, 5, 10, 50};
  p.raftery_quantile = 0.025;
  p.raftery_accuracy = 0.005;
  p.raftery_probability = 0.95;
  p.raftery_epsilon = 0.001;
  p.heidel_alpha = 0.05;
  p.heidel_halfwidth_alpha = 0.05;
  p.heidel_epsilon = 0.1;
  return p;
}

class PostStatsOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset also clears abi.ops, so the operations have to be set again after it.
    g_fake = Fake{};
    g_fake.abi.ops = &g_fake_ops;
    for (void*& s : slots_) s = nullptr;
    // The slot constant is a byte offset, and dividing by 8 turns it into an index of
    // pointer-sized entries. The result must be below 16, the size of slots_.
    slots_[kBstatCreateSlot / 8] = reinterpret_cast<void*>(&f_create);
  }
  int32_t run(const PostStatsPlan& plan) {
    // Tables are cleared for each run, but slot_ is kept, so a second run in the same test starts
    // with the first run's object.
    tables_.clear();
    return post_stats_run(reinterpret_cast<ExtensionInstance*>(slots_), nullptr, &sample_, &slot_, plan,
                          &vectors_, &record_table, &tables_);
  }
  void* slots_[16];
  OutputTable sample_{};
  PosteriorStatsObject* slot_ = nullptr;
  PostStatVectors vectors_;
  std::vector<std::pair<uint32_t, bool>> tables_;
};

TEST_F(PostStatsOrderTest, CallsAndTablesInTheStageOrder) {
  slot_ = &g_fake.abi;  // the previous group's object goes first
  ASSERT_EQ(run(everything()), 0);
  EXPECT_EQ(g_fake.calls, (std::vector<std::string>{"release", "create", "prepare", "summary", "get4", "get5",
                                                    "get0", "get1", "cov0", "cov1", "autocorr", "geweke",
                                                    "raftery", "heidel", "get11"}));
  // The flag says whether a matrix was passed, which is true for Cov and Corr alone. ESS and MCSE
  // have no computing call of their own in the log above.
  const std::vector<std::pair<uint32_t, bool>> want{{TXT_TITLE_POST_SUM_INT, false},
                                                    {TXT_TITLE_POST_SUMMARIES, false},
                                                    {TXT_TITLE_POST_INTERVALS, false},
                                                    {TXT_TITLE_COV, true},
                                                    {TXT_TITLE_CORR, true},
                                                    {TXT_TITLE_AUTOCORR, false},
                                                    {TXT_TITLE_ESS, false},
                                                    {TXT_TITLE_MCSE, false},
                                                    {TXT_TITLE_GEWEKE, false},
                                                    {TXT_TITLE_RAFTERY, false},
                                                    {TXT_TITLE_HEIDELBERGER, false}};
  EXPECT_EQ(tables_, want);
  EXPECT_EQ(vectors_.alphas, (std::vector<double>{0.05, 0.1}));
  // The release cleared the slot and create filled it again with the same static object.
  EXPECT_EQ(slot_, &g_fake.abi);
}

TEST_F(PostStatsOrderTest, FailedComputationsSkipOnlyTheirTables) {
  // A failed summary costs the PostSummaries table but not PostSumInt or the intervals, which need
  // prepare and not this call. The run as a whole still returns 0.
  g_fake.summary_rc = 5;
  // This status counts as success just as 0 does in the previous test, so the Raftery table stays
  // in the list.
  g_fake.raftery_rc = static_cast<int32_t>(kRafteryStatusOk);
  g_fake.geweke_rc = 7;
  g_fake.no_matrix = true;
  ASSERT_EQ(run(everything()), 0);
  const std::vector<std::pair<uint32_t, bool>> want{
      {TXT_TITLE_POST_SUM_INT, false}, {TXT_TITLE_POST_INTERVALS, false}, {TXT_TITLE_AUTOCORR, false},
      {TXT_TITLE_ESS, false},          {TXT_TITLE_MCSE, false},           {TXT_TITLE_RAFTERY, false},
      {TXT_TITLE_HEIDELBERGER, false}};
  EXPECT_EQ(tables_, want);
}

TEST_F(PostStatsOrderTest, AFailedPrepareEndsWithNoTable) {
  g_fake.prepare_rc = 3;
  ASSERT_EQ(run(everything()), 0);
  EXPECT_EQ(g_fake.calls, (std::vector<std::string>{"create", "prepare", "get11"}));
  EXPECT_TRUE(tables_.empty());
  // Without summaries or intervals there is no prepare: the diagnostics run on their own.
  g_fake = Fake{};
  g_fake.abi.ops = &g_fake_ops;
  // With an empty slot there is nothing to release, so the expected calls start with "create".
  slot_ = nullptr;
  PostStatsPlan only{};
  only.geweke = true;
  only.geweke_first = 0.1;
  only.geweke_last = 0.5;
  ASSERT_EQ(run(only), 0);
  EXPECT_EQ(g_fake.calls, (std::vector<std::string>{"create", "geweke", "get11"}));
}

TEST_F(PostStatsOrderTest, MissingSampleOrObject) {
  EXPECT_EQ(post_stats_run(reinterpret_cast<ExtensionInstance*>(slots_), nullptr, nullptr, &slot_,
                           everything(), &vectors_, &record_table, &tables_),
            kPostStatsNoSample);
  EXPECT_EQ(
      post_stats_run(nullptr, nullptr, &sample_, &slot_, everything(), &vectors_, &record_table, &tables_),
      kPostStatsNoObject);
  // Here the instance exists but offers no create function, which gives the same status as having
  // no instance.
  slots_[kBstatCreateSlot / 8] = nullptr;
  EXPECT_EQ(run(everything()), kPostStatsNoObject);
  EXPECT_TRUE(tables_.empty());
}

// Over the host's statistics extension: results are readable after the run and the next run
// releases them.
TEST(PostStatsHost, RunsOverTheHostExtension) {
  host::state().log.set_echo(false);
  ExtensionInstance* inst = host::load_extension("vxbstat");
  ASSERT_NE(inst, nullptr);
  // Iteration is marked as not for analysis, so the parameter indexes skip it: a is 0, b is 1, and
  // index 2 gives null below.
  test::MemTable t({{"Iteration", kColumnInt32, kColumnNotAnalysis}, {"a"}, {"b"}});
  double a = 0, b = 0;
  uint64_t x = 12345;
  for (int i = 0; i < 4000; ++i) {
    // The mask keeps the generator within 32 bits, so the draws are the same on every run and
    // platform.
    x = (69069 * x + 1) & 0xFFFFFFFFu;
    // The uniform value is shifted to lie between -0.5 and 0.5. Carrying over 0.6 of the last draw
    // makes the chain autocorrelated, and b then builds on a.
    a = 0.6 * a + ((x + 0.5) / 4294967296.0 - 0.5);
    b = 0.3 * b + a;
    t.add_row({double(i + 1), a, b});
  }
  PosteriorStatsObject* slot = nullptr;
  PostStatVectors vectors;
  std::vector<std::pair<uint32_t, bool>> tables;
  PostStatsPlan plan = everything();
  // Given in descending order on purpose for the check below: the vectors come back ascending.
  plan.percents = {0.75, 0.25};
  ASSERT_EQ(post_stats_run(inst, nullptr, t.table(), &slot, plan, &vectors, &record_table, &tables), 0);
  EXPECT_EQ(tables.size(), 11u);  // 4,000 draws are enough for every table
  EXPECT_EQ(vectors.percents, (std::vector<double>{0.25, 0.75}));
  EXPECT_EQ(vectors.alphas, (std::vector<double>{0.05}));
  ASSERT_NE(slot, nullptr);
  const ParameterStatistics* p = slot->ops->parameter(slot, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->n, 4000);
  EXPECT_NE(p->raftery, nullptr);
  EXPECT_EQ(slot->ops->parameter(slot, 2), nullptr);
  // The slot still holds the first run's object, which this run releases, so p must not be read
  // from here on.
  ASSERT_EQ(post_stats_run(inst, nullptr, t.table(), &slot, plan, &vectors, &record_table, &tables), 0);
  // The test owns the last object and releases it before the extension instance that made it.
  EXPECT_EQ(slot->ops->release(&slot), 0);
  inst->release(inst);
}

}  // namespace
}  // namespace zyl
