// The first model stage of a BY group: per-set row counts, the
// alternative-index and allocation checks with their messages, 64-bit weight
// totals, the monitored subjects and the estimable design columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/kestran_model_spec.h"
#include "choice/stages.h"
#include "model_capture.h"

namespace zyl {
namespace {

// What the set-up left, read by the stage that follows it.
struct SetupResult {
  int32_t group = 0;
  int32_t choice_sets = 0;
  std::vector<int32_t> row_counts;
  std::vector<int32_t> weights;
  std::vector<int64_t> offsets;
  std::vector<int32_t> monitored;
  int32_t subjects = 0, q = -1, mean_columns = -1;
  int32_t width = 0;
  std::string mask;
  int32_t full_rank = -1;
  int64_t rows_read = 0;
};
std::vector<SetupResult> g_results;

int32_t hook_group_setup(const char* stage, ChoiceRunContext* ctx, int32_t) {
  if (std::string(stage) != "out_print_model_info") return 0;
  SetupResult r;
  r.group = ctx->group_counter;
  r.choice_sets = ctx->choice_sets;
  r.row_counts.assign(ctx->set_row_counts, ctx->set_row_counts + ctx->choice_sets);
  auto* spec = ctx->model_spec;
  auto* sets = spec->designs[1];
  if (ctx->set_weights) r.weights.assign(ctx->set_weights, ctx->set_weights + sets->level_count);
  if (ctx->set_offsets) r.offsets.assign(ctx->set_offsets, ctx->set_offsets + sets->level_count + 1);
  if (auto* re = ctx->random_effects; re && ctx->random_statements > 0) {
    r.subjects = re->subject_count;
    r.q = re->q;
    r.mean_columns = re->mean_columns;
    if (re->monitored) r.monitored.assign(re->monitored, re->monitored + re->monitor_count);
  }
  r.width = spec->design_width;
  if (spec->column_masks[0]) r.mask = spec->column_masks[0];
  r.full_rank = spec->full_rank[0];
  r.rows_read = ctx->rows_read;
  g_results.push_back(r);
  return 0;
}

// Sets of 3, 2 and 4 alternatives; x2 is twice price; subjects 1 and 2 in group
// 1, 3 in group 2.
constexpr const char* kData =
    "g,set,alt,choice,price,x2,brand,id,w,a\n"
    "1,1,1,1,1.0,2.0,a,1,2,1\n1,1,2,0,2.5,5.0,b,1,2,2\n1,1,3,0,1.5,3.0,c,1,2,"
    "3\n"
    "1,2,1,0,1.2,2.4,a,1,5,1\n1,2,2,1,2.0,4.0,b,1,5,2\n"
    "1,3,1,0,0.7,1.4,a,2,1,1\n1,3,2,0,1.9,3.8,b,2,1,2\n1,3,3,1,2.2,4.4,c,2,1,"
    "3\n1,3,4,0,1.1,2.2,d,2,1,4\n"
    "2,4,1,1,1.3,2.6,a,3,4,1\n2,4,2,0,1.8,3.6,b,3,4,2\n";

class GroupSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_kestproc();
    work_.write("d.csv", kData);
    g_results.clear();
  }
  test::StepCapture run(const std::vector<std::string>& statements) {
    ch_set_stage_hook(&hook_group_setup);
    test::StepCapture r = test::run_readers(statements);
    ch_set_stage_hook(nullptr);
    return r;
  }
  test::WorkFolder work_;
};

TEST_F(GroupSetupTest, RowsOfEachSetAreCountedInInputOrder) {
  test::StepCapture r =
      run({"proc kestran data=d seed=1", "class set brand", "model choice = price / choiceset=(set)"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  ASSERT_EQ(g_results.size(), 1u);
  EXPECT_EQ(g_results[0].choice_sets, 4);
  EXPECT_EQ(g_results[0].row_counts, (std::vector<int32_t>{3, 2, 4, 2}));
  EXPECT_EQ(g_results[0].rows_read, 11);

  // Per BY group the counts start afresh.
  r = run({"proc kestran data=d seed=1", "by g", "class set brand", "model choice = price / choiceset=(set)"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  ASSERT_EQ(g_results.size(), 3u);
  EXPECT_EQ(g_results[1].row_counts, (std::vector<int32_t>{3, 2, 4}));
  EXPECT_EQ(g_results[2].row_counts, (std::vector<int32_t>{2}));
}

TEST_F(GroupSetupTest, EstimableColumnsLeaveOutACollinearOne) {
  // Intercept, price, x2 = 2 price: the third column adds nothing.
  test::StepCapture r = run({"proc kestran data=d seed=1", "class set", "model choice = price x2 / choiceset=(set)"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  ASSERT_EQ(g_results.size(), 1u);
  EXPECT_EQ(g_results[0].mask, "110");
  EXPECT_EQ(g_results[0].width, 2);
  EXPECT_EQ(g_results[0].full_rank, 0);

  r = run({"proc kestran data=d seed=1", "class set", "model choice = price / choiceset=(set)"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_EQ(g_results.back().mask, "11");
  EXPECT_EQ(g_results.back().width, 2);
  EXPECT_EQ(g_results.back().full_rank, 1);
}

struct MessageCase {
  const char* what;
  std::string data;     // rows after the header g,set,alt,choice,price,w
  std::string options;  // of the MODEL statement
  const char* text;     // part of the message
  int32_t code;
};

TEST_F(GroupSetupTest, AlternativeIndexAndWeightMessagesFailTheGroup) {
  const MessageCase cases[] = {
      {"155 a missing index", "1,1,.,1,1,3\n1,1,2,0,2,3\n", "type=probit alteridx=alt", "must be a positive integer",
       1012},
      {"155 a fractional index", "1,1,1.5,1,1,3\n1,1,2,0,2,3\n", "type=probit alteridx=alt",
       "must be a positive integer", 1012},
      {"156 out of place", "1,1,2,1,1,3\n1,1,1,0,2,3\n", "type=nlogit nest=(1 1) alteridx=alt",
       "ALTERIDX= value 2 differs from the position 1", 1012},
      {"177 a weight of 0", "1,1,1,1,1,0\n1,1,2,0,2,0\n", "choicetype=allocation(weight=w)",
       "allocation weight must be greater than 0", 1012},
      {"177 a weight beyond int32", "1,1,1,1,1,3000000000\n1,1,2,0,2,3000000000\n", "choicetype=allocation(weight=w)",
       "allocation weight must be greater than 0", 1012},
      {"178 two weights in a set", "1,1,1,1,1,3\n1,1,2,0,2,4\n", "choicetype=allocation(weight=w)",
       "must be the same on every row", 1012},
      // The totals of large weights need 64 bits; beyond what can be indexed
      // the group fails.
      {"233 too many allocation units",
       "1,1,1,1,1,2000000000\n1,1,2,0,2,2000000000\n1,2,1,0,1,2000000000\n1,2,"
       "2,1,3,2000000000\n",
       "type=probit alteridx=alt choicetype=allocation(weight=w)", "allocation weights add up to 4000000000 units",
       1012},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.what);
    work_.write("m.csv", "g,set,alt,choice,price,w\n" + c.data);
    g_results.clear();
    test::StepCapture r =
        run({"proc kestran data=m seed=1", "class set", "model choice = price / choiceset=(set) " + c.options});
    EXPECT_EQ(r.code, c.code) << test::joined(r.log);
    EXPECT_EQ(r.count_logged(c.text), 1) << test::joined(r.log);
    EXPECT_TRUE(g_results.empty());
  }
}

TEST_F(GroupSetupTest, WeightTotalsAreKeptIn64Bits) {
  // Two sets of weight 2^31 - 1 each: the running total passes the int32 range,
  // yet stays within the limit only for one set, so one set alone is accepted
  // with its exact total. The probit sampler then refuses its 2^31 choice units.
  work_.write("big.csv", "set,alt,choice,price,w\n1,1,1,1,2147483647\n1,2,0,2,2147483647\n");
  test::StepCapture r = run({"proc kestran data=big seed=1", "class set",
                             "model choice = price / choiceset=(set) type=probit alteridx=alt "
                             "choicetype=allocation(weight=w)"});
  EXPECT_EQ(r.code, 1012) << test::joined(r.log);
  EXPECT_TRUE(r.logged("too many choice units for the probit sampler")) << test::joined(r.log);
  ASSERT_EQ(g_results.size(), 1u);
  EXPECT_EQ(g_results[0].weights, (std::vector<int32_t>{2147483647}));
  EXPECT_EQ(g_results[0].offsets, (std::vector<int64_t>{0, 2147483647}));

  r = run({"proc kestran data=d seed=1", "class set",
           "model choice = price / choiceset=(set) type=probit alteridx=alt "
           "choicetype=allocation(weight=w)"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_EQ(g_results.back().weights, (std::vector<int32_t>{2, 5, 1, 4}));
  EXPECT_EQ(g_results.back().offsets, (std::vector<int64_t>{0, 2, 7, 8, 12}));
}

TEST_F(GroupSetupTest, MonitoredSubjects) {
  const std::string proc = "proc kestran data=d seed=7";
  const std::string model = "model choice = price / choiceset=(set)";
  // The list is 1-based, sorted and without repeats.
  test::StepCapture r = run({proc, "class set id", model, "random price / subject=id monitor=(2 1 2)"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  ASSERT_EQ(g_results.size(), 1u);
  EXPECT_EQ(g_results[0].subjects, 3);
  EXPECT_EQ(g_results[0].q, 1);
  EXPECT_EQ(g_results[0].monitored, (std::vector<int32_t>{0, 1}));

  // Without a list every subject is monitored.
  r = run({proc, "class set id", model, "random price / subject=id monitor"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_EQ(g_results.back().monitored, (std::vector<int32_t>{0, 1, 2}));

  // A random choice keeps the asked number, distinct and ascending, and the
  // same for the same seed.
  r = run({proc, "class set id", model, "random price / subject=id monitor=(random(2))"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  std::vector<int32_t> first = g_results.back().monitored;
  ASSERT_EQ(first.size(), 2u);
  EXPECT_LT(first[0], first[1]);
  EXPECT_GE(first[0], 0);
  EXPECT_LT(first[1], 3);
  run({proc, "class set id", model, "random price / subject=id monitor=(random(2))"});
  EXPECT_EQ(g_results.back().monitored, first);
  // Asking for more than there are gives all of them.
  run({proc, "class set id", model, "random price / subject=id monitor=(random(9))"});
  EXPECT_EQ(g_results.back().monitored, (std::vector<int32_t>{0, 1, 2}));

  // An index outside 1 .. subjects is an error naming it and its place in the
  // list.
  g_results.clear();
  r = run({proc, "class set id", model, "random price / subject=id monitor=(1 4)"});
  EXPECT_EQ(r.code, 3000) << test::joined(r.log);
  EXPECT_TRUE(r.logged("monitored subject 4 at position 1")) << test::joined(r.log);
  EXPECT_TRUE(g_results.empty());
}

TEST_F(GroupSetupTest, EveryGroupStartsFromTheRequestedMonitorCount) {
  // Group 1 has two subjects; group 2 has one and fails with 19. The request of
  // two random subjects must not shrink to the first group's result.
  work_.write("two.csv",
              "g,set,alt,choice,price,id\n"
              "1,1,1,1,1,1\n1,1,2,0,2,1\n1,2,1,0,1,2\n1,2,2,1,3,2\n"
              "2,3,1,1,1,1\n2,3,2,0,2,1\n2,4,1,0,1,2\n2,4,2,1,3,"
              "2\n2,5,1,0,2,3\n2,5,2,1,1,3\n");
  test::StepCapture r =
      run({"proc kestran data=two seed=3", "by g", "class set id", "model choice = price / choiceset=(set)",
           "random price / subject=id monitor=(random(3))"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  ASSERT_EQ(g_results.size(), 2u);
  EXPECT_EQ(g_results[0].monitored, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(g_results[1].monitored, (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(GroupSetupTest, ARandomStatementNeedsTwoSubjects) {
  g_results.clear();
  test::StepCapture r = run({"proc kestran data=d seed=1", "by g", "class set id",
                             "model choice = price / choiceset=(set)", "random price / subject=id"});
  // Group 2 has a single subject: it fails, group 1 goes on.
  EXPECT_EQ(r.count_logged("fewer than two subjects"), 1) << test::joined(r.log);
  ASSERT_EQ(g_results.size(), 1u);
  EXPECT_EQ(g_results[0].subjects, 2);
}

}  // namespace
}  // namespace zyl
