// The choice-set reader: the ChoiceRows of each partition, the recount of set
// sizes for input not ordered by choice set, the subject marks, the response
// rules and the within-set variation report.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "records/kestran_model_spec.h"
#include "choice/stages.h"
#include "host/pdata.h"
#include "model_capture.h"

namespace zyl {
namespace {

using Rows = std::vector<std::vector<double>>;
std::vector<Rows> g_parts;  // the rows of each partition of the last group read
bool g_seen = false;

int32_t hook(const char* stage, ChoiceRunContext* ctx, int32_t) {
  if (std::string(stage) != "out_print_model_info") return 0;
  g_seen = true;
  g_parts.clear();
  auto* data = ctx->choice_partition;
  if (!data) return 0;
  const int32_t length = data->row_bytes / static_cast<int32_t>(sizeof(double));
  for (int32_t p = 0; p < data->partition_count; ++p) {
    DataPartition* part = pdata_partition(data, p);
    Rows rows;
    for (int64_t j = 0; j < part_row_count(part); ++j) {
      const double* r = part_row(part, j);
      rows.emplace_back(r, r + length);
    }
    g_parts.push_back(rows);
  }
  // These tests look at the rows as read; the group stops before the choice summary.
  return -1;
}

class ChoiceRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_kestproc();
    g_parts.clear();
    g_seen = false;
  }
  test::StepCapture run(const std::string& data, const std::vector<std::string>& statements) {
    work_.write("r.csv", data);
    g_parts.clear();
    g_seen = false;
    ch_set_stage_hook(&hook);
    test::StepCapture r = test::run_readers(statements);
    ch_set_stage_hook(nullptr);
    return r;
  }
  test::WorkFolder work_;
};

// Column of a row: key, set size, the w fixed columns, the response, ...
TEST_F(ChoiceRowsTest, RowsOfSortedSetsKeepTheirSizes) {
  test::StepCapture r = run("set,choice,price\n1,1,2\n1,0,3\n1,0,4\n2,0,1\n2,1,5\n",
                            {"proc kestran data=r seed=1", "class set", "model choice = price / choiceset=(set)"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  ASSERT_EQ(g_parts.size(), 1u);
  EXPECT_EQ(g_parts[0], (Rows{{0, 3, 1, 2, 1}, {0, 3, 1, 3, 0}, {0, 3, 1, 4, 0}, {1, 2, 1, 1, 0}, {1, 2, 1, 5, 1}}));
}

TEST_F(ChoiceRowsTest, KeysOutOfOrderAreRecountedPerPartition) {
  // Set values 5, 5, 3, 3, 5, 5: keys 1, 1, 0, 0, 1, 1. With two partitions the
  // four rows of key 1 meet in partition 1 and form one set there.
  const std::string data = "set,choice,price\n5,1,2\n5,0,3\n3,0,1\n3,1,4\n5,0,6\n5,1,7\n";
  test::StepCapture r =
      run(data, {"proc kestran data=r seed=1 nthreads=2", "class set", "model choice = price / choiceset=(set)"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  ASSERT_EQ(g_parts.size(), 2u);
  EXPECT_EQ(g_parts[0], (Rows{{0, 2, 1, 1, 0}, {0, 2, 1, 4, 1}}));
  EXPECT_EQ(g_parts[1], (Rows{{1, 4, 1, 2, 1}, {1, 4, 1, 3, 0}, {1, 4, 1, 6, 0}, {1, 4, 1, 7, 1}}));

  // One partition: no recount, the sizes are those of the runs in the input.
  r = run(data, {"proc kestran data=r seed=1 nthreads=1", "class set", "model choice = price / choiceset=(set)"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  ASSERT_EQ(g_parts.size(), 1u);
  std::vector<double> sizes;
  for (const auto& row : g_parts[0]) sizes.push_back(row[1]);
  EXPECT_EQ(sizes, (std::vector<double>{2, 2, 2, 2, 2, 2}));

  // A nested logit reads into one partition whatever NTHREADS is.
  r =
      run("set,alt,choice,price\n5,1,1,2\n5,2,0,3\n3,1,0,1\n3,2,1,4\n5,1,0,"
          "6\n5,2,1,7\n",
          {"proc kestran data=r seed=1 nthreads=2", "class set",
           "model choice = price / choiceset=(set) type=nlogit nest=(1 1) "
           "alteridx=alt"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_EQ(g_parts.size(), 1u);
}

TEST_F(ChoiceRowsTest, TheLastRowOfEachSubjectRunIsMarked) {
  // Subjects 1 (two sets), 2 (one set) and 3 (a single row); indices 0, 1, 2.
  // Rows go to partition (subject index mod 2).
  const std::string data =
      "set,id,choice,price\n1,1,1,2\n1,1,0,3\n2,1,0,1\n2,"
      "1,1,5\n3,2,1,2\n3,2,0,4\n4,3,1,6\n";
  test::StepCapture r = run(data, {"proc kestran data=r seed=1 nthreads=2", "class set id",
                                   "model choice = price / choiceset=(set)", "random price / subject=id"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  ASSERT_EQ(g_parts.size(), 2u);
  // key, size, intercept, price, response, random price, subject
  EXPECT_EQ(g_parts[0], (Rows{{0, 2, 1, 2, 1, 2, 0},
                              {0, 2, 1, 3, 0, 3, 0},
                              {1, 2, 1, 1, 0, 1, 0},
                              {1, 2, 1, 5, 1, 5, -1},
                              {3, 1, 1, 6, 1, 6, -3}}));
  EXPECT_EQ(g_parts[1], (Rows{{2, 2, 1, 2, 1, 2, 1}, {2, 2, 1, 4, 0, 4, -2}}));
}

struct ResponseCase {
  const char* what;
  std::string kind;            // MODEL options
  std::vector<double> values;  // the two responses of the set
  std::vector<double> kept;
  bool message;
};

TEST_F(ChoiceRowsTest, ResponsesOutsideTheKindBecomeZeroWithOneNote) {
  const ResponseCase cases[] = {
      {"standard 0/1", "", {1, 0}, {1, 0}, false},
      {"standard 2", "", {2, 0}, {0, 0}, true},
      {"standard -1", "", {-1, 1}, {0, 1}, true},
      {"standard missing", "", {std::nan(""), 1}, {0, 1}, true},
      {"MaxDiff -1", "choicetype=maxdiff", {-1, 1}, {-1, 1}, false},
      {"allocation shares", "choicetype=allocation", {0.25, 0.75}, {0.25, 0.75}, false},
      {"allocation 1.5", "choicetype=allocation", {1.5, 0.5}, {0, 0.5}, true},
  };
  for (const ResponseCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto text = [](double v) { return v != v ? std::string(".") : std::to_string(v); };
    // Two sets, so that a message issued once per group shows as one line.
    std::string data = "set,choice,price\n1," + text(c.values[0]) + ",1\n1," + text(c.values[1]) + ",2\n2," +
                       text(c.values[0]) + ",3\n2," + text(c.values[1]) + ",5\n";
    test::StepCapture r =
        run(data, {"proc kestran data=r seed=1", "class set", "model choice = price / choiceset=(set) " + c.kind});
    ASSERT_EQ(r.code, 0) << test::joined(r.log);
    ASSERT_EQ(g_parts.size(), 1u);
    ASSERT_EQ(g_parts[0].size(), 4u);
    EXPECT_EQ(g_parts[0][0][4], c.kept[0]);
    EXPECT_EQ(g_parts[0][1][4], c.kept[1]);
    EXPECT_EQ(g_parts[0][2][4], c.kept[0]);
    EXPECT_EQ(r.count_logged("invalid responses were replaced by 0"), c.message ? 1 : 0) << test::joined(r.log);
  }
}

TEST_F(ChoiceRowsTest, AnEffectConstantWithinEverySetFailsTheGroup) {
  // income is the same on every row of each set: a subject attribute entered as
  // a fixed effect.
  const std::string data = "set,choice,price,income\n1,1,2,10\n1,0,3,10\n2,0,1,20\n2,1,5,20\n";
  test::StepCapture r =
      run(data, {"proc kestran data=r seed=1", "class set", "model choice = price income / choiceset=(set)"});
  EXPECT_EQ(r.code, 1012) << test::joined(r.log);
  EXPECT_EQ(r.count_logged("The effect income does not vary within any choice set."), 1) << test::joined(r.log);
  EXPECT_FALSE(g_seen);

  // The same for a random effect.
  r =
      run("set,id,choice,price,income\n1,1,1,2,10\n1,1,0,3,10\n2,2,0,1,20\n2,2,"
          "1,5,20\n",
          {"proc kestran data=r seed=1", "class set id", "model choice = price / choiceset=(set)",
           "random income / subject=id"});
  EXPECT_EQ(r.code, 1012) << test::joined(r.log);
  EXPECT_EQ(r.count_logged("The random effect income does not vary within any choice set."), 1) << test::joined(r.log);
}

TEST_F(ChoiceRowsTest, RowsWithoutASetOrSubjectAreSkippedWithOneNote) {
  test::StepCapture r =
      run("set,id,choice,price\n1,1,1,2\n1,1,0,3\n.,1,0,9\n.,"
          "1,1,8\n2,.,0,1\n2,2,1,5\n2,2,0,4\n"
          "3,3,1,1\n3,3,0,2\n",
          {"proc kestran data=r seed=1", "class set id", "model choice = price / choiceset=(set)",
           "random price / subject=id"});
  EXPECT_EQ(r.count_logged("choice set cannot be identified were skipped"), 1) << test::joined(r.log);
  EXPECT_EQ(r.count_logged("missing subject were skipped"), 1) << test::joined(r.log);
  ASSERT_EQ(g_parts.size(), 1u);
  EXPECT_EQ(g_parts[0].size(), 6u);
}

}  // namespace
}  // namespace zyl
