// The choice summary of a BY group: the pattern table, J and the number of choice sets, the sets
// the rebuild drops with their messages, the rank and subject checks, the subject regrouping and
// marks, the MaxDiff recoding, the differenced rows and the nest numbers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "records/kestran_model_spec.h"
#include "choice/row_partitions.h"
#include "choice/stages.h"
#include "host/pdata.h"
#include "model_capture.h"
#include "platform/rdv.h"

namespace zyl {
namespace {

using Rows = std::vector<std::vector<double>>;

// What the summary left for the stages after it.
struct Summary {
  // Set by the hook alone. It stays false when the group fails before the stage the hook waits
  // for, so the failure tests check it to show that nothing ran past the summary.
  bool seen = false;
  int32_t J = 0, sets = 0;
  int64_t rows_used = 0, rows_read = 0;
  // The outer index is the partition, then the row, then the column. A vector is empty when the
  // run context holds no such partitioned data.
  std::vector<Rows> first, difference, maxdiff;  // per partition
  std::vector<int32_t> nests;
  // nest_count is the number of distinct nests, while nests holds one entry per alternative. With
  // nest=(7 3 7) that is 2 nests and 3 entries.
  int32_t nest_count = 0, free_lambdas = 0;
  // One flag per nest, in nest-number order, so it has nest_count entries and not one per
  // alternative.
  std::vector<int32_t> free_flags;
};
// Shared between the fixture and the stage hook, since the hook is a plain function pointer and
// can carry no state of its own. run() resets it before each step, so its contents describe the
// latest step only.
Summary g_summary;

// Copies the rows of one partitioned data set by value, so the tests can read them after the step
// has ended and its records are gone. A null holder gives no partitions at all, while a partition
// without rows still adds an empty entry, which keeps the outer index equal to the partition
// number.
std::vector<Rows> rows_of(void* holder) {
  std::vector<Rows> out;
  auto* data = static_cast<PartitionedData*>(holder);
  if (!data) return out;
  // A row is a flat run of doubles whose length the data set gives in bytes. Five columns are 40
  // bytes, so length is 5, and the column positions used by the tests index into that.
  const int32_t length = data->row_bytes / static_cast<int32_t>(sizeof(double));
  for (int32_t p = 0; p < data->partition_count; ++p) {
    DataPartition* part = pdata_partition(data, p);
    Rows rows;
    for (int64_t j = 0; j < part_row_count(part); ++j) rows.emplace_back(part_row(part, j), part_row(part, j) + length);
    out.push_back(rows);
  }
  return out;
}

// Takes its copies on entry to par_setup_group, when the choice summary has finished and its
// results are in the run context. It is called for other stages too and lets them pass. The stage
// names are compared as text, because comparing the two char pointers would only compare
// addresses.
int32_t hook_choice_summary(const char* stage, ChoiceRunContext* ctx, int32_t) {
  if (std::string(stage) != "par_setup_group") return 0;
  Summary& s = g_summary;
  s.seen = true;
  s.J = ctx->alternatives;
  s.sets = ctx->choice_sets;
  s.rows_used = ctx->rows_used;
  s.rows_read = ctx->rows_read;
  s.first = rows_of(ctx->choice_partition);
  s.difference = rows_of(ctx->difference_partition);
  s.maxdiff = rows_of(ctx->maxdiff_partition);
  auto* spec = ctx->model_spec;
  // The nest arrays are read only for this model type, which the type=nlogit tests below rely on.
  // Other models leave nests, nest_count and the lambda fields at their reset values.
  if (spec->model_type == 2) {
    s.nests.assign(spec->nest_of_alternative, spec->nest_of_alternative + spec->nest_spec_count);
    s.nest_count = spec->nest_count;
    s.free_lambdas = spec->free_lambda_count;
    if (spec->free_lambda_flags)
      s.free_flags.assign(spec->free_lambda_flags, spec->free_lambda_flags + spec->nest_count);
  }
  // Zero lets the stage run as usual, so the step goes on to its end and the tests can also look
  // at its return code, log and tables.
  return 0;
}

// Each test calls run() with its CSV text and statements, then checks three things: the returned
// capture for code and log, g_summary for what the hook copied, and last_table() for what was
// printed. A test may call run() more than once, but g_summary must be read before the next call.
class ChoiceSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override { test::linked_kestproc(); }
  test::StepCapture run(const std::string& data, const std::vector<std::string>& statements) {
    // The file name has to agree with the data=d that the statements name.
    work_.write("d.csv", data);
    // The reset comes before the step, because a group that fails early never reaches the hook.
    // Without it, the seen flag and counts of an earlier step would look like results of this one.
    g_summary = Summary{};
    ch_set_stage_hook(&hook_choice_summary);
    test::StepCapture r = test::run_readers(statements);
    // The stage hook is global, so it is taken out again before returning. Otherwise steps run by
    // other tests in the same program would still write into g_summary.
    ch_set_stage_hook(nullptr);
    return r;
  }
  test::WorkFolder work_;
};

// Sets of 3 and 4 alternatives (two of each size, one of size 4 more), each with one choice.
const std::string kMixedSizes =
    "set,alt,choice,price\n"
    "1,1,1,1\n1,2,0,2\n1,3,0,4\n"
    "2,1,0,3\n2,2,1,1\n2,3,0,2\n"
    "3,1,0,2\n3,2,0,5\n3,3,1,1\n3,4,0,3\n"
    "4,1,1,1\n4,2,0,2\n4,3,0,6\n4,4,0,3\n"
    "5,1,0,2\n5,2,0,1\n5,3,0,3\n5,4,1,4\n";

// Sets 1 and 2 have 3 rows and sets 3, 4 and 5 have 4, which makes 6 + 12 = 18 rows. A logit can
// use sets of different sizes, so J is the largest size, 4, and the smaller sets stay without a
// message.
TEST_F(ChoiceSummaryTest, LogitTakesTheLargestUsableSizeAndKeepsEverySet) {
  test::StepCapture r =
      run(kMixedSizes, {"proc kestran data=d seed=1", "class set", "model choice = price / choiceset=(set)"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  ASSERT_TRUE(g_summary.seen);
  EXPECT_EQ(g_summary.J, 4);
  EXPECT_EQ(g_summary.sets, 5);
  EXPECT_EQ(g_summary.rows_used, 18);
  EXPECT_FALSE(r.logged("were dropped")) << test::joined(r.log);
  // Pattern, ChoiceSets, Total, ChosenAlter, NotChosen, in key order.
  EXPECT_EQ(test::last_table("ChoiceSummary"),
            (std::vector<std::vector<std::string>>{{"1", "2", "3", "1", "2"}, {"2", "3", "4", "1", "3"}}));
  // NObs: read row, then used row, each with its own count (the stored NobsUsed and NobsRead are
  // not shown).
  EXPECT_EQ(test::last_table("NObs"),
            (std::vector<std::vector<std::string>>{{"Number of Observations Read", "18"},
                                                   {"Number of Observations Used", "18"}}));
}

// Size 4 occurs three times and size 3 twice, so the probit keeps sets 3, 4 and 5 only: J is 4 and
// 3 * 4 = 12 rows are used. The count of rows read stays at 18, since dropping sets does not
// change what was read.
TEST_F(ChoiceSummaryTest, ProbitTakesTheMostFrequentSizeAndDropsTheOthers) {
  test::StepCapture r = run(
      kMixedSizes, {"proc kestran data=d seed=1", "class set", "model choice = price / choiceset=(set) type=probit"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_EQ(r.count_logged("The choice sets of pattern 2, the most frequent usable pattern, are used"), 1)
      << test::joined(r.log);
  EXPECT_EQ(g_summary.J, 4);
  EXPECT_EQ(g_summary.sets, 3);
  EXPECT_EQ(g_summary.rows_used, 12);
  // Kept sets are renumbered 0, 1, 2 in order of appearance.
  std::vector<double> keys;
  // Column 0 is the set key. No NTHREADS is given, and all 12 kept rows are expected in the first
  // partition.
  for (const auto& row : g_summary.first[0]) keys.push_back(row[0]);
  EXPECT_EQ(keys, (std::vector<double>{0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}));
  EXPECT_EQ(test::last_table("NObs")[1][1], "12");
  EXPECT_EQ(test::last_table("NObs")[0][1], "18");
}

struct DropCase {
  const char* what;
  std::string options;
  std::string data;
  int32_t code;
  // Text fragments, not whole lines. Each must appear once per step however many sets it concerns.
  std::vector<std::string> messages;  // each logged exactly once
  // Counted after the rebuild, so a MaxDiff set that is kept counts twice, once for its best copy
  // and once for its worst copy.
  int32_t sets;                       // choice sets kept (when the group succeeds)
  // The columns are pattern, number of sets, set size, chosen and not chosen. Allocation data show
  // the shares as rounded percentages, and MaxDiff has a worst-choice column between chosen and
  // not chosen. Dropped sets are listed too, because the table describes the sets before the drop.
  std::vector<std::vector<std::string>> table;
};

TEST_F(ChoiceSummaryTest, UnusableSetsAreDroppedOrFailTheGroup) {
  const std::string head = "set,choice,price\n";
  // Patterns are numbered by their key and not by input order: in the first case sets 2 and 3,
  // with one choice, are pattern 1 and set 1, with two, is pattern 2. Shares of 0.5 + 0.495 =
  // 0.995 print as 100 and are kept, while 0.49 + 0.49 = 0.98 prints as 98 and is dropped. Without
  // a full set the message depends on the patterns: 0.2 + 0.2 and 0.1 + 0.3 are both 40 percent,
  // one pattern and one message, while totals of 0.4 and 0.2 are two patterns and give the drop
  // message and a second one.
  const DropCase cases[] = {
      {"two chosen rows in one logit set",
       "",
       head + "1,1,1\n1,1,2\n1,0,3\n2,1,1\n2,0,2\n2,0,4\n3,0,1\n3,1,2\n3,0,3\n",
       0,
       {"Choice sets without exactly one chosen alternative were dropped."},
       2,
       {{"1", "2", "3", "1", "2"}, {"2", "1", "3", "2", "1"}}},
      {"no set with a choice",
       "",
       head + "1,0,1\n1,0,2\n2,0,1\n2,0,3\n",
       1012,
       {"No choice set has exactly one chosen alternative."},
       0,
       {{"1", "2", "2", "0", "2"}}},
      {"allocation shares of 0.995 are kept, 0.98 dropped",
       "choicetype=allocation",
       head + "1,0.5,1\n1,0.495,2\n2,0.49,1\n2,0.49,3\n3,0.25,2\n3,0.75,1\n",
       0,
       {"Choice sets whose allocations do not sum to 1 were dropped."},
       2,
       {{"1", "1", "2", "98", "2"}, {"2", "2", "2", "100", "0"}}},
      {"one allocation pattern without a full set",
       "choicetype=allocation",
       head + "1,0.2,1\n1,0.2,2\n2,0.1,1\n2,0.3,3\n",
       1012,
       {"The allocations of no choice set sum to 1."},
       0,
       {{"1", "2", "2", "40", "60"}}},
      {"two allocation patterns without a full set",
       "choicetype=allocation",
       head + "1,0.2,1\n1,0.2,2\n2,0.1,1\n2,0.1,3\n",
       1012,
       {"Choice sets whose allocations do not sum to 1 were dropped.",
        "No valid observations are used in the analysis."},
       0,
       {{"1", "1", "2", "20", "80"}, {"2", "1", "2", "40", "60"}}},
      {"MaxDiff without a worst choice",
       "choicetype=maxdiff",
       head + "1,1,1\n1,0,2\n1,-1,3\n2,1,1\n2,0,2\n2,0,3\n",
       0,
       {"Choice sets without exactly one best and one worst alternative were dropped."},
       2,
       {{"1", "1", "3", "1", "0", "2"}, {"2", "1", "3", "1", "1", "1"}}},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::StepCapture r =
        run(c.data, {"proc kestran data=d seed=1", "class set", "model choice = price / choiceset=(set) " + c.options});
    EXPECT_EQ(r.code, c.code) << test::joined(r.log);
    for (const std::string& m : c.messages) EXPECT_EQ(r.count_logged(m), 1) << test::joined(r.log);
    // Checked for failing groups as well, since the pattern table is printed before the group is
    // given up.
    EXPECT_EQ(test::last_table("ChoiceSummary"), c.table);
    // g_summary.sets means something only when the hook ran. For a failing group the test checks
    // instead that the hook was never reached.
    if (c.code == 0) {
      EXPECT_EQ(g_summary.sets, c.sets);
    } else {
      EXPECT_FALSE(g_summary.seen);
      EXPECT_FALSE(r.logged("Number of Observations")) << "NObs follows only a summary that succeeded";
    }
  }
}

// Set 1 loses its second row to the missing price, and the row left over still holds exactly one
// choice. The response check alone would therefore keep it, so the set has to be dropped for the
// lost row. Sets 2 and 3 remain, with 4 rows.
TEST_F(ChoiceSummaryTest, RowsLeftOutForMissingValuesDropTheirSets) {
  test::StepCapture r = run("set,choice,price\n1,1,1\n1,0,.\n2,1,1\n2,0,3\n3,0,2\n3,1,5\n",
                            {"proc kestran data=d seed=1", "class set", "model choice = price / choiceset=(set)"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_EQ(r.count_logged("Choice sets with rows left out for missing values were dropped."), 1);
  EXPECT_EQ(g_summary.sets, 2);
  EXPECT_EQ(g_summary.rows_used, 4);
}

TEST_F(ChoiceSummaryTest, ADesignSingularOnTheKeptSetsFailsTheRankCheck) {
  // x equals price on every row but those of set 3, which has two choices and is dropped.
  test::StepCapture r = run("set,choice,price,x\n1,1,1,1\n1,0,2,2\n2,0,3,3\n2,1,1,1\n3,1,1,7\n3,1,2,5\n",
                            {"proc kestran data=d seed=1", "class set", "model choice = price x / choiceset=(set)"});
  // Over all six rows x and price differ, through set 3 alone, so the design has full rank as
  // read. Both also vary within sets, so the within-set variation check does not object. Only a
  // rank check made after set 3 is dropped can find the two columns equal.
  EXPECT_EQ(r.code, 1012) << test::joined(r.log);
  EXPECT_EQ(r.count_logged("The usable choice sets do not determine the model"), 1) << test::joined(r.log);
  EXPECT_FALSE(g_summary.seen);
}

// Subjects 1, 2, 1 in the input: subject 1's rows come in two runs and are regrouped; every row
// of a subject but its last carries the plain index.
const std::string kSubjects =
    "set,id,choice,price\n"
    "1,1,1,2\n1,1,0,3\n"
    "2,2,0,1\n2,2,1,5\n"
    "3,1,0,4\n3,1,1,2\n"
    "4,3,1,6\n4,3,0,1\n";

// The marks must hold for one partition and for two, and in the differenced rows as well as the
// full ones. Differencing removes each set's last row, which may be the marked one, so the mark
// has to be on the last row that remains for the subject.
TEST_F(ChoiceSummaryTest, SubjectsAreRegroupedAndMarkedThroughEveryPartition) {
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    test::StepCapture r =
        run(kSubjects, {"proc kestran data=d seed=1 nthreads=" + std::to_string(threads), "class set id",
                        "model choice = price / choiceset=(set)", "random price / subject=id"});
    ASSERT_EQ(r.code, 0) << test::joined(r.log);
    ASSERT_TRUE(g_summary.seen);
    // key, size, intercept, price, response, random price, subject
    const int subject = 6;
    for (const auto* parts : {&g_summary.first, &g_summary.difference}) {
      for (const Rows& rows : *parts) {
        for (size_t j = 0; j < rows.size(); ++j) {
          // The stored value is the plain index s, or -(s + 1) on a subject's last row, so that
          // index 0 can be marked too: -1 stands for subject 0 and -3 for subject 2. ch_subject_of
          // gives the index back from either form.
          const int64_t s = ch_subject_of(rows[j][subject]);
          const bool last = j + 1 == rows.size() || ch_subject_of(rows[j + 1][subject]) != s;
          EXPECT_EQ(rows[j][subject] < 0, last) << "row " << j;
          // A subject's rows are one run in its partition.
          for (size_t k = j + 2; k < rows.size(); ++k) {
            // Whenever a later row k belongs to subject s, the row before it must too. Applied to
            // every k, this rules out a gap: for subjects 0, 1, 0 the check at j = 0 and k = 2
            // finds subject 1 in between and fails.
            if (ch_subject_of(rows[k][subject]) == s) {
              EXPECT_EQ(ch_subject_of(rows[k - 1][subject]), s);
            }
          }
        }
      }
    }
    // Differenced rows: one per set, price minus that of the set's last row.
    size_t diff_rows = 0;
    // Counted over all partitions, since the split depends on the thread count while the total
    // does not. Four sets of two rows leave one differenced row each.
    for (const Rows& rows : g_summary.difference) diff_rows += rows.size();
    EXPECT_EQ(diff_rows, 4u);
  }
}

// Subjects 1 and 2 keep a usable set each, but subject 3 is left with none after the drop. The
// group then ends with the same message as a design without full rank.
TEST_F(ChoiceSummaryTest, ASubjectWithoutAUsableSetFailsTheGroup) {
  // Subject 3's only set has no choice.
  test::StepCapture r = run("set,id,choice,price\n1,1,1,2\n1,1,0,3\n2,2,0,1\n2,2,1,5\n3,3,0,4\n3,3,0,2\n",
                            {"proc kestran data=d seed=1", "class set id", "model choice = price / choiceset=(set)",
                             "random price / subject=id"});
  EXPECT_EQ(r.code, 1012) << test::joined(r.log);
  EXPECT_EQ(r.count_logged("Choice sets without exactly one chosen alternative were dropped."), 1);
  EXPECT_EQ(r.count_logged("The usable choice sets do not determine the model"), 1);
}

TEST_F(ChoiceSummaryTest, MaxDiffSetsGiveABestAndANegatedWorstCopy) {
  test::StepCapture r =
      run("set,choice,price\n1,1,1\n1,0,2\n1,-1,4\n2,-1,3\n2,1,5\n2,0,1\n",
          {"proc kestran data=d seed=1", "class set", "model choice = price / choiceset=(set) choicetype=maxdiff"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_EQ(g_summary.J, 3);
  // Two input sets become four, because each gives a best copy followed by a worst copy. In the
  // worst copy the price changes sign and the row that had response -1 gets 1, so both copies are
  // ordinary one-choice sets. The intercept column is not negated.
  EXPECT_EQ(g_summary.sets, 4);
  // key, size, intercept, price, response
  EXPECT_EQ(g_summary.first[0], (Rows{{0, 3, 1, 1, 1},
                                      {0, 3, 1, 2, 0},
                                      {0, 3, 1, 4, 0},
                                      {1, 3, 1, -1, 0},
                                      {1, 3, 1, -2, 0},
                                      {1, 3, 1, -4, 1},
                                      {2, 3, 1, 3, 0},
                                      {2, 3, 1, 5, 1},
                                      {2, 3, 1, 1, 0},
                                      {3, 3, 1, -3, 1},
                                      {3, 3, 1, -5, 0},
                                      {3, 3, 1, -1, 0}}));
  // The rows as read are kept beside the recoded ones: still 2 * 3 = 6, with the worst choice of
  // set 1 still stored as -1.
  EXPECT_EQ(g_summary.maxdiff[0].size(), 6u);
  // The differences below subtract the price of a copy's last row. Copy 0 has prices 1, 2, 4 and
  // gives -3 and -2; copy 1 has -1, -2, -4 and gives 3 and 2. Where the last row was the chosen
  // one, as in copy 1, all remaining responses are 0. The size column stays 3 although two rows
  // remain, and the intercept stays 1.
  EXPECT_EQ(g_summary.maxdiff[0][2][4], -1);
  // Differenced from the recoded rows: two rows per copy.
  EXPECT_EQ(g_summary.difference[0], (Rows{{0, 3, 1, -3, 1},
                                           {0, 3, 1, -2, 0},
                                           {1, 3, 1, 3, 0},
                                           {1, 3, 1, 2, 0},
                                           {2, 3, 1, 2, 0},
                                           {2, 3, 1, 4, 1},
                                           {3, 3, 1, -2, 1},
                                           {3, 3, 1, -4, 0}}));
}

TEST_F(ChoiceSummaryTest, NestLabelsBecomeNestNumbers) {
  const std::string data = "set,alt,choice,price\n1,1,1,1\n1,2,0,2\n1,3,0,4\n2,1,0,3\n2,2,1,5\n2,3,0,1\n";
  test::StepCapture r = run(data, {"proc kestran data=d seed=1", "class set",
                                   "model choice = price / choiceset=(set) type=nlogit nest=(7 3 7) alteridx=alt"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  // Nests are numbered from 1 by ascending label and not by first appearance: 3 becomes 1 and 7
  // becomes 2, so (7 3 7) gives 2, 1, 2.
  EXPECT_EQ(g_summary.nests, (std::vector<int32_t>{2, 1, 2}));
  EXPECT_EQ(g_summary.nest_count, 2);
  // Nest 1 holds a single alternative and its lambda is not free. Nest 2 holds two, so its flag is
  // the only one set.
  EXPECT_EQ(g_summary.free_lambdas, 1);
  EXPECT_EQ(g_summary.free_flags, (std::vector<int32_t>{0, 1}));

  // Two labels for sets of three alternatives. The option can be checked only against J, which
  // comes from the data, so the group fails here.
  r = run(data, {"proc kestran data=d seed=1", "class set",
                 "model choice = price / choiceset=(set) type=nlogit nest=(1 1) alteridx=alt"});
  EXPECT_EQ(r.code, 1012) << test::joined(r.log);
  EXPECT_EQ(r.count_logged("The NEST= option must name one nest for each alternative"), 1) << test::joined(r.log);
}

TEST_F(ChoiceSummaryTest, ANestMayHoldMoreThanAHundredAlternatives) {
  // Alternatives 1 to 102 go to nest 1 and the last one to nest 2. Set s chooses alternative s, so
  // each set has exactly one choice, and the price, a remainder modulo 11, varies within each set.
  const int J = 103;
  std::string data = "set,alt,choice,price\n", nest;
  for (int s = 1; s <= 2; ++s)
    for (int a = 1; a <= J; ++a)
      data += std::to_string(s) + "," + std::to_string(a) + "," + (a == s ? "1" : "0") + "," +
              std::to_string((a * 7 + s * 3) % 11) + "\n";
  for (int a = 1; a <= J; ++a) nest += a == J ? "2" : "1 ";
  test::StepCapture r =
      run(data, {"proc kestran data=d seed=1", "class set",
                 "model choice = price / choiceset=(set) type=nlogit nest=(" + nest + ") alteridx=alt"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_EQ(g_summary.J, J);
  EXPECT_EQ(g_summary.nest_count, 2);
  // Index 101 is alternative 102, the last of the large nest, and J - 1 is the single member of
  // nest 2, so the two checks sit on either side of the boundary.
  EXPECT_EQ(g_summary.nests[101], 1);
  EXPECT_EQ(g_summary.nests[J - 1], 2);
  EXPECT_EQ(g_summary.free_flags, (std::vector<int32_t>{1, 0}));
}

TEST_F(ChoiceSummaryTest, ModelInfoRowsFollowTheOptions) {
  test::StepCapture r = run(
      kMixedSizes, {"proc kestran data=d seed=17 nthreads=2", "class set", "model choice = price / choiceset=(set)"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  auto info = test::last_table("ModelInfo");
  std::vector<std::string> labels;
  for (const auto& row : info) labels.push_back(row[0]);
  EXPECT_EQ(labels, (std::vector<std::string>{"Data Set", "Response Variable", "Type of Model", "Type of Choice Data",
                                              "Fixed Effects Included", "Random Effects Included", "Sampling Algorithm",
                                              "Burn-In Size", "Simulation Size", "Thinning", "Random Number Seed",
                                              "Number of Threads"}));
  // The positions used here follow the label list just compared: row 10 is the seed, and the last
  // row is the thread count.
  EXPECT_EQ(info[10][1], "17");
  EXPECT_EQ(info[0][1], "WORK.D");
  EXPECT_EQ(info[1][1], "choice");
  EXPECT_EQ(info[2][1], "Logit");
  EXPECT_EQ(info[4][1], "Yes");
  EXPECT_EQ(info[5][1], "No");
  EXPECT_EQ(info.back()[1], "2");
  EXPECT_EQ(test::last_table("ClassLevels"), (std::vector<std::vector<std::string>>{{"set", "5", "1 2 3 4 5"}}));

  // NTHREADS=0 leaves the count to the host: no threads row. RESTRICT runs the random walk, and
  // the algorithm row says so; a SEED= from the clock is shown as used.
  struct Case {
    std::string options, restrict_statement, algorithm;
    bool threads_row;
  };
  for (const Case& c : std::vector<Case>{{"seed=17 nthreads=0", "", "Gamerman Metropolis", false},
                                         {"seed=17", "restrict price 1 < 0", "Random Walk Metropolis", true},
                                         {"seed=17 algorithm=rwm", "", "Random Walk Metropolis", true},
                                         {"seed=-4", "", "Gamerman Metropolis", true}}) {
    SCOPED_TRACE(c.options + " " + c.restrict_statement);
    // Five burn-in and ten sampling iterations are enough, because only the model information is
    // looked at. For the same reason any return code up to 4 is accepted.
    std::vector<std::string> statements = {"proc kestran data=d nbi=5 nmc=10 " + c.options, "class set",
                                           "model choice = price / choiceset=(set)"};
    if (!c.restrict_statement.empty()) statements.push_back(c.restrict_statement);
    r = run(kMixedSizes, statements);
    ASSERT_LE(r.code, 4) << test::joined(r.log);
    info = test::last_table("ModelInfo");
    std::map<std::string, std::string> rows;
    // Rows are looked up by label here, because the number of rows depends on the options. count()
    // is used to test for presence, as operator[] would add the missing label.
    for (const auto& row : info) rows[row[0]] = row[1];
    EXPECT_EQ(rows["Sampling Algorithm"], c.algorithm);
    EXPECT_EQ(rows.count("Number of Threads"), c.threads_row ? 1u : 0u);
    EXPECT_EQ(rows.count("Random Number Seed"), 1u);
  }

  // A print limit at the number of levels hides the values.
  r = run(kMixedSizes,
          {"proc kestran data=d seed=1 noclprint=5", "class set", "model choice = price / choiceset=(set)"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_EQ(test::last_table("ClassLevels")[0][2], "(values not shown)");
  // Its NOTE once, in the log alone.
  EXPECT_EQ(r.count_logged("The levels of set are not shown in the Class Level Information table."), 1)
      << test::joined(r.log);
}

// A step that ends above code 4 says why in an ERROR line; a REMEAN= over random effects that are
// MODEL effects too gets a NOTE naming them.
TEST_F(ChoiceSummaryTest, StepsSayWhyTheyEndAndWhatTheyCannotTellApart) {
  // Prices run from 1e300 to 4e300. They are finite as read, but a product of two of them is
  // beyond the largest double, about 1.8e308.
  std::string huge = "set,alt,choice,price\n";
  for (int s = 1; s <= 6; ++s)
    for (int a = 1; a <= 3; ++a)
      huge += std::to_string(s) + "," + std::to_string(a) + "," + (a == (s % 3) + 1 ? "1" : "0") + "," +
              std::to_string(1 + (s * a) % 4) + "e300\n";
  // 24 sets of 3 rows, four sets to a subject, so sets 1 to 4 belong to subject 1 and there are 6
  // subjects. Exactly one row per set is chosen; x1 lies between -3 and 3, and x2 takes the values
  // 0, 1 and 2 within each set.
  std::string panel = "id,set,choice,x1,x2\n";
  for (int s = 1; s <= 24; ++s)
    for (int a = 1; a <= 3; ++a)
      panel += std::to_string(1 + (s - 1) / 4) + "," + std::to_string(s) + "," + (a == (s * 7 % 3) + 1 ? "1" : "0") +
               "," + std::to_string((s * a * 5) % 7 - 3) + "," + std::to_string((s + a) % 3) + "\n";
  struct Case {
    std::string name, data;
    std::vector<std::string> statements;
    int32_t code;
    std::string logged;  // expected in the log, or "" when the NOTE must not appear
  };
  // The part of the NOTE that follows the effect names. Kept apart from them, it lets the last
  // case check that no such NOTE appears, whichever effects it might name.
  const std::string note = "are MODEL effects too, and REMEAN gives them random means";
  for (const Case& c : std::vector<Case>{
           {"prices near 1e300", huge, {"proc kestran data=d seed=1 nbi=5 nmc=10", "class set",
                                        "model choice = price / choiceset=(set)"}, 1012,
            "ERROR: The search for starting values failed"},
           {"REMEAN over a MODEL effect", panel, {"proc kestran data=d seed=1 nbi=5 nmc=10", "class set id",
                                                  "model choice = x1 x2 / choiceset=(set)",
                                                  "random x1 / subject=id remean"}, 0,
            "NOTE: The random effects x1 " + note},
           {"random effects without a mean", panel, {"proc kestran data=d seed=1 nbi=5 nmc=10", "class set id",
                                                     "model choice = x1 x2 / choiceset=(set)",
                                                     "random x1 / subject=id"}, 0, ""}}) {
    SCOPED_TRACE(c.name);
    test::StepCapture r = run(c.data, c.statements);
    EXPECT_EQ(r.code, c.code) << test::joined(r.log);
    if (c.logged.empty())
      EXPECT_EQ(r.count_logged(note), 0) << test::joined(r.log);
    else
      EXPECT_EQ(r.count_logged(c.logged), 1) << test::joined(r.log);
  }
}

// A conjoint-style survey (40 subjects x 6 tasks x 3 profiles and a "none" alternative, with a few
// tasks answered badly): the choice summary and NObs agree with the tallies R makes of the same
// file (data/conjoint.R).
TEST_F(ChoiceSummaryTest, AConjointSurveyMatchesTheTalliesOfR) {
  const std::string text = test::data_file("conjoint.csv");
  ASSERT_FALSE(text.empty());
  std::vector<std::vector<std::string>> patterns;
  std::vector<std::string> nobs;
  std::ifstream tallies(std::string(ZYL_TEST_DATA) + "/choice/data/conjoint_tallies.csv");
  std::string line;
  // Skips the header line.
  std::getline(tallies, line);
  while (std::getline(tallies, line)) {
    std::vector<std::string> cells;
    std::stringstream ls(line);
    for (std::string cell; std::getline(ls, cell, ',');) cells.push_back(cell);
    // The first cell tags the line and the other five are its values. Splitting with getline
    // yields no cell after a trailing comma, so the last cell of a line must not be empty.
    ASSERT_EQ(cells.size(), 6u);
    if (cells[0] == "pattern") patterns.push_back({cells.begin() + 1, cells.end()});
    if (cells[0] == "nobs") nobs = {cells.begin() + 1, cells.end()};
  }
  // Also stops the test when the tallies file could not be opened or has no nobs line, before nobs
  // is indexed below.
  ASSERT_EQ(nobs.size(), 5u);

  // The expected tallies are the same for one and three threads, because the partitioning must not
  // change what is counted or dropped.
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    test::StepCapture r =
        run(text, {"proc kestran data=d seed=1 nthreads=" + std::to_string(threads), "class set brand subj",
                   "model choice = brand price / choiceset=(set)", "random price / subject=subj"});
    ASSERT_EQ(r.code, 0) << test::joined(r.log);
    EXPECT_EQ(test::last_table("ChoiceSummary"), patterns);
    EXPECT_EQ(test::last_table("NObs"),
              (std::vector<std::vector<std::string>>{{"Number of Observations Read", nobs[0]},
                                                     {"Number of Observations Used", nobs[1]}}));
    EXPECT_EQ(g_summary.sets, std::stoi(nobs[2]));
    EXPECT_EQ(g_summary.J, 4);
    // Several sets may be dropped for either reason, but each message is expected once for the
    // group, and not once per set or partition.
    EXPECT_EQ(r.count_logged("Choice sets without exactly one chosen alternative were dropped."), 1);
    EXPECT_EQ(r.count_logged("Choice sets with rows left out for missing values were dropped."), 1);
  }
}

}  // namespace
}  // namespace zyl
