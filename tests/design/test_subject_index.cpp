// Subject indexing in ZORVEL steps inside the stand-in host: how rows are dealt to partitions, the
// missing responses and their slots, the threads' subject lists, GROUP= nesting and repeated levels,
// read from the DEBUG=DSG dump.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../shell/step_harness.h"

namespace zyl::host {
// The count runs on for the life of the process, so run() reads it before and after a step and
// keeps the difference.
uint64_t pdata_pass_count();
}

namespace zyl {
namespace {

// What one step left behind: its return code, its log lines and the number of parallel passes it
// ran. The lookups give "" or an empty list when no line fits, so a missing dump line shows up as
// a failed comparison.
struct StepSubjectIndex {
  int32_t code = 0;
  std::vector<std::string> log;
  uint64_t passes = 0;
  // The text has to lie within one log line; a message broken over two lines is not found.
  bool logged(const std::string& text) const {
    for (const auto& l : log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // Counts lines, not occurrences: a line that holds the text twice adds one.
  int count(const std::string& text) const {
    int n = 0;
    for (const auto& l : log)
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }
  // The dump line that starts with `prefix` after "DSG: ", or "".
  std::string dump(const std::string& prefix) const {
    // rfind with position 0 matches only at the start of the line, and substr(5) drops "DSG: ".
    // The first matching line wins, so prefixes carry their colon or next word: "Partition 1:"
    // cannot pick up a line for partition 10.
    for (const auto& l : log)
      if (l.rfind("DSG: " + prefix, 0) == 0) return l.substr(5);
    return "";
  }
  // The numbers listed after `label` in the dump line that starts with `prefix`.
  std::vector<double> numbers(const std::string& prefix, const std::string& label = ":") const {
    std::string line = dump(prefix);
    std::vector<double> v;
    // The search starts at the head of the line, prefix included. With prefix "Thread 0 missing
    // rows" the label "rows" is therefore found inside the prefix itself, and the list is read
    // from there.
    size_t at = line.find(label);
    if (line.empty() || at == std::string::npos) return v;
    std::stringstream s(line.substr(at + label.size()));
    for (std::string w; s >> w;) {
      // A lone "." is a missing value. strtod cannot convert it and would end the list, so it
      // becomes -999, a number the test data do not use.
      if (w == ".") {
        v.push_back(-999);
        continue;
      }
      char* end = nullptr;
      double x = std::strtod(w.c_str(), &end);
      // A word that does not begin with a number ends the list. A comma or semicolon glued to a
      // number ends it too, after that number is kept: "1 3 . 9; x 2" gives 1, 3, -999, 9.
      if (end == w.c_str()) break;
      v.push_back(x);
      if (*end == ',' || *end == ';') break;
    }
    return v;
  }
};

// Every test writes its data into work_, runs a step over it and compares the dump. The host state
// is shared by the whole process, which is why settings and knobs must be put back.
class SubjectIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { test::linked_zorvproc(); }
  // Left in place, the option would make steps of later tests in the same process dump as well.
  void TearDown() override { host::state().settings.erase("OPTION.DEBUG"); }

  // Runs one step with the dump switched on. It can be called several times in a test, since the
  // log is emptied and the pass count taken anew each time.
  StepSubjectIndex run(const std::vector<std::string>& statements) {
    // Without this, a lookup could find a line from the run before.
    host::state().log.clear();
    host::state().settings["OPTION.DEBUG"] = "DSG";
    const uint64_t before = host::pdata_pass_count();
    host::StepResult r = test::run_zorvel(statements);
    StepSubjectIndex s;
    s.code = r.code;
    s.log = host::state().log.lines();
    s.passes = host::pdata_pass_count() - before;
    // Checked on each run, so steps that end in an error must give back their pools too.
    EXPECT_EQ(r.leaked_pools, 0u);
    return s;
  }
  test::WorkFolder work_;
};

// Braces do not shield commas from the preprocessor, so a bare list cannot stand inside EXPECT_EQ.
// The parentheses of this call do.
std::vector<double> seq(std::initializer_list<double> v) { return v; }

TEST_F(SubjectIndexTest, AFixedOnlyModelDealsRowsByOrdinalAndRunsNoPass) {
  // Row 2 has a missing x: it is not used, but it still counts in the ordinals.
  std::string data = "x,y\n";
  for (int i = 1; i <= 10; ++i)
    data += (i == 2 ? std::string(".") : std::to_string(i % 4)) + "," + std::to_string(i) + "\n";
  work_.write("f.csv", data);
  // Row i goes to partition (i - 1) % 3. Row 2 would have been the first of partition 1; it is
  // dropped without moving the others, which leaves 5 and 8 there.
  StepSubjectIndex s = run({"proc zorvel data=f nbi=0 nmc=5 nthreads=3", "model y = x"});
  EXPECT_EQ(s.code, 0);
  // Three values a row: two fixed columns and the response. With no missing response there is no
  // slot column, unlike in the next test.
  EXPECT_EQ(s.dump("Rows:"), "Rows: 9 of 3 values in 3 partitions");
  EXPECT_EQ(s.numbers("Partition 0:", "responses"), seq({1, 4, 7, 10}));
  EXPECT_EQ(s.numbers("Partition 1:", "responses"), seq({5, 8}));
  EXPECT_EQ(s.numbers("Partition 2:", "responses"), seq({3, 6, 9}));
  // No response is missing and there is no RANDOM statement, so even with nmc=5 nothing asks for a
  // pass over the rows.
  EXPECT_EQ(s.passes, 0u);
  EXPECT_FALSE(s.logged("DSG: Thread "));
}

TEST_F(SubjectIndexTest, MissingResponsesGetSlotsInOrderAndOrdinalsOverAllRowsRead) {
  // Observation 2 is rejected (missing x); responses 4 and 7 are missing.
  std::string data = "x,y\n";
  double used_sum = 0;
  for (int i = 1; i <= 10; ++i) {
    const bool y_missing = i == 4 || i == 7;
    data += (i == 2 ? std::string(".") : std::to_string(i % 3)) + "," +
            (y_missing ? "." : std::to_string(i)) + "\n";
    // Adds 1 + 3 + 5 + 6 + 8 + 9 + 10 = 42, the responses that are present in rows that are used.
    if (i != 2 && !y_missing) used_sum += i;
  }
  work_.write("m.csv", data);
  StepSubjectIndex s = run({"proc zorvel data=m nthreads=2 nbi=0 nmc=1", "model y = x"});
  EXPECT_EQ(s.code, 0);
  // The indexing pass, then the sampler's set-up pass and one normal-equations pass.
  EXPECT_EQ(s.passes, 3u);
  // Rows of 2 fixed columns, the response and the missing slot.
  EXPECT_EQ(s.dump("Rows:"), "Rows: 9 of 4 values in 2 partitions");
  EXPECT_EQ(s.numbers("Missing responses:"), seq({4, 7}));
  // An ASSERT, because the next line indexes the list and must not run on an empty one.
  ASSERT_EQ(s.numbers("Missing responses:", "fill").size(), 1u);
  // The divisor is 9, the rows used, and not the 7 responses present: 42 / 9 is about 4.667.
  EXPECT_NEAR(s.numbers("Missing responses:", "fill")[0], used_sum / 9, 1e-9);
  // Partition 0 holds ordinals 1 3 5 7 9, partition 1 ordinals 4 6 8 10.
  EXPECT_EQ(s.numbers("Partition 0:", "responses"), seq({1, 3, 5, -999, 9}));
  EXPECT_EQ(s.numbers("Partition 1:", "responses"), seq({-999, 6, 8, 10}));
  // Rows count from 0 within the partition and positions from 0 in the list of missing responses.
  // Response 7 is the fourth row of partition 0, hence row 3, and the second missing one, hence
  // position 1.
  EXPECT_EQ(s.numbers("Thread 0 missing rows", "rows"), seq({3}));
  EXPECT_EQ(s.numbers("Thread 0 missing rows", "positions"), seq({1}));
  EXPECT_EQ(s.numbers("Thread 1 missing rows", "rows"), seq({0}));
  EXPECT_EQ(s.numbers("Thread 1 missing rows", "positions"), seq({0}));
}

// Twelve subjects of three rows each, times 1 to 3, two group levels.
std::string panel() {
  // Gives 36 rows. Subjects 1 to 6 are in group p and 7 to 12 in group q, so each subject has one
  // group level. The first row is 1,1,p,3,1.350000.
  std::string data = "s,t,h,x,y\n";
  for (int s = 1; s <= 12; ++s)
    for (int t = 1; t <= 3; ++t)
      data += std::to_string(s) + "," + std::to_string(t) + "," + (s <= 6 ? "p" : "q") + "," +
              std::to_string((s * 7 + t) % 5) + "," + std::to_string(s + 0.25 * t + 0.1 * ((s * t) % 3)) +
              "\n";
  return data;
}

// The dump parser returns doubles; subject numbers are small whole numbers, so the conversion
// loses nothing.
std::vector<int> as_ints(const std::vector<double>& v) { return std::vector<int>(v.begin(), v.end()); }

TEST_F(SubjectIndexTest, OneThreadListsEverySubjectAscending) {
  work_.write("panel.csv", panel());
  StepSubjectIndex s = run({"proc zorvel data=panel nthreads=1 nbi=0 nmc=1", "class s h", "model y = x",
                "random intercept / subject=s group=h"});
  EXPECT_EQ(s.code, 0);
  // The indexing pass, then the sampler's set-up pass, one normal-equations and one random-effect pass.
  EXPECT_EQ(s.passes, 4u);
  std::vector<int> all;
  // The dump numbers subjects from 0, so data subjects 1 to 12 appear as 0 to 11.
  for (int i = 0; i < 12; ++i) all.push_back(i);
  EXPECT_EQ(as_ints(s.numbers("RANDOM 1 thread 0 subjects", "subjects")), all);
  EXPECT_EQ(s.dump("RANDOM 1: 12"), "RANDOM 1: 12 subject slots for 12 subjects");
}

TEST_F(SubjectIndexTest, SubjectsKeyTheRowsSoEachLiesInOneThreadsList) {
  work_.write("panel.csv", panel());
  // Twelve subjects divide evenly over 2 and 3 threads but not over 5, so lists of unequal length
  // are covered as well.
  for (int threads : {2, 3, 5}) {
    SCOPED_TRACE(threads);
    StepSubjectIndex s = run({"proc zorvel data=panel nbi=0 nmc=5 nthreads=" + std::to_string(threads), "class s", "model y = x",
                  "random intercept x / subject=s"});
    EXPECT_EQ(s.code, 0);
    // A multiset keeps duplicates. A subject listed by two threads would raise its size above 12,
    // where a plain set would hide it.
    std::multiset<int> seen;
    int64_t rows = 0;
    for (int t = 0; t < threads; ++t) {
      const std::string id = std::to_string(t);
      std::vector<int> list = as_ints(s.numbers("RANDOM 1 thread " + id + " subjects", "subjects"));
      EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
      seen.insert(list.begin(), list.end());
      // A subject's three rows are all in its thread's partition.
      rows += static_cast<int64_t>(s.numbers("Partition " + id + ":").at(0));
      // The first number after the colon is the partition's row count. at(0) throws when the line
      // is absent, so a missing partition fails the test instead of reading past an empty list.
      EXPECT_EQ(s.numbers("Partition " + id + ":").at(0), 3.0 * list.size());
    }
    // Twelve subjects of three rows: no row was lost or dealt twice.
    EXPECT_EQ(rows, 36);
    EXPECT_EQ(seen.size(), 12u);
    EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), 12u) << "no subject in two lists";
    EXPECT_EQ(s.dump("RANDOM 1: 12"), "RANDOM 1: 12 subject slots for 12 subjects");
  }
}

TEST_F(SubjectIndexTest, SubjectBlocksDealEveryStatementsSubjectsInTurn) {
  // The statements' subjects differ, so subjects are dealt in blocks: s then h.
  work_.write("panel.csv", panel());
  StepSubjectIndex s = run({"proc zorvel data=panel nbi=0 nmc=5 nthreads=3", "class s h", "model y = x",
                "random intercept / subject=s", "random intercept / subject=h"});
  EXPECT_EQ(s.code, 0);
  for (int t = 0; t < 3; ++t) {
    const std::string id = std::to_string(t);
    std::vector<int> expected;
    // Thread t takes every third subject from t on; thread 1 gets 1, 4, 7 and 10.
    for (int k = t; k < 12; k += 3) expected.push_back(k);
    EXPECT_EQ(as_ints(s.numbers("RANDOM 1 thread " + id + " subjects", "subjects")), expected);
  }
  EXPECT_EQ(as_ints(s.numbers("RANDOM 2 thread 0 subjects", "subjects")), std::vector<int>{0});
  EXPECT_EQ(as_ints(s.numbers("RANDOM 2 thread 1 subjects", "subjects")), std::vector<int>{1});
  // h has two levels and there are three threads, so the last thread is left without a subject for
  // this statement.
  EXPECT_TRUE(s.numbers("RANDOM 2 thread 2 subjects", "subjects").empty());
  EXPECT_EQ(s.dump("RANDOM 2: 2"), "RANDOM 2: 2 subject slots for 2 subjects");
}

TEST_F(SubjectIndexTest, ASubjectInTwoGroupLevelsStopsTheGroup) {
  std::string data = panel();
  // The new row puts subject 3 in group q, while its first three rows say p.
  data += "3,4,q,1,2.5\n";  // subject 3 is in group p elsewhere
  work_.write("nest.csv", data);
  StepSubjectIndex s = run({"proc zorvel data=nest nbi=0 nmc=5 nthreads=2", "class s h", "model y = x",
                "random intercept / subject=s group=h"});
  EXPECT_EQ(s.code, 3000);
  EXPECT_TRUE(
      s.logged("ERROR: The GROUP= effect in the RANDOM statement is not valid. Each level of the SUBJECT= "
               "effect should correspond to only one level of the GROUP= effect."));
  // The nesting is checked before the first pass starts, so a bad GROUP= effect costs no parallel
  // work.
  EXPECT_EQ(s.passes, 0u);
}

TEST_F(SubjectIndexTest, RepeatedLevelsPerSubject) {
  // Subject 2 lacks time 3: the subjects are incomplete, and each lists its present and absent levels.
  std::string data = "s,t,x,y\n";
  for (int s = 1; s <= 4; ++s)
    for (int t = 1; t <= 3; ++t)
      if (!(s == 2 && t == 3))
        data += std::to_string(s) + "," + std::to_string(t) + "," + std::to_string((s + t) % 3) + "," +
                std::to_string(s + 0.5 * t) + "\n";
  work_.write("rep.csv", data);
  StepSubjectIndex s =
      run({"proc zorvel data=rep nthreads=2", "class s t", "model y = x", "repeated t / subject=s type=un"});
  EXPECT_EQ(s.code, 0);
  // Four subjects over two threads make two for each thread; the 1 after "incomplete" reports that
  // some subject lacks a level.
  EXPECT_EQ(s.dump("REPEATED: 2"), "REPEATED: 2 subjects at most per thread, incomplete 1");
  EXPECT_EQ(as_ints(s.numbers("REPEATED thread 0 subjects", "subjects")), (std::vector<int>{0, 2}));
  EXPECT_EQ(as_ints(s.numbers("REPEATED thread 1 subjects", "subjects")), (std::vector<int>{1, 3}));
  // Subjects and levels both count from 0, so this is data subject 2, whose time 3 is level 2.
  EXPECT_EQ(s.dump("REPEATED subject 1:"), "REPEATED subject 1: levels 0 1; absent 2; present 0 1");
  EXPECT_EQ(s.dump("REPEATED subject 3:"), "REPEATED subject 3: levels 0 1 2; absent; present 0 1 2");

  // The same level twice for one subject stops the group.
  work_.write("twice.csv", data + "3,2,1,9.5\n");
  StepSubjectIndex t = run(
      {"proc zorvel data=twice nthreads=2", "class s t", "model y = x", "repeated t / subject=s type=un"});
  EXPECT_EQ(t.code, 3000);
  EXPECT_TRUE(
      t.logged("ERROR: The effect in the REPEATED statement cannot be the same among repeated observations "
               "for the same subject."));
  // Also when a subject has more rows than levels.
  work_.write("more.csv", data + "1,1,1,9.5\n1,2,1,9.5\n");
  StepSubjectIndex u =
      run({"proc zorvel data=more nthreads=1", "class s t", "model y = x", "repeated t / subject=s type=un"});
  EXPECT_EQ(u.code, 3000);
  EXPECT_TRUE(u.logged("ERROR: The effect in the REPEATED statement cannot be the same"));
}

TEST_F(SubjectIndexTest, AMissingSubjectIsNotedOnce) {
  std::string data = panel();
  // Both rows have an empty s. They are dropped, which is why the row count below is still 36.
  data += ",1,p,1,2.5\n,2,p,1,2.5\n";
  work_.write("nosub.csv", data);
  // Two RANDOM statements name the same subject effect, yet the note must appear in one log line
  // only.
  StepSubjectIndex s = run({"proc zorvel data=nosub nbi=0 nmc=5 nthreads=2", "class s h", "model y = x",
                "random intercept / subject=s", "random x / subject=s"});
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(
      s.count("NOTE: Observations with missing values in the SUBJECT= variable in the RANDOM statement are "
              "deleted."),
      1);
  EXPECT_EQ(s.dump("Rows:"), "Rows: 36 of 7 values in 2 partitions");
}

// A failure injected into one partition, or a refusal to start threads, has to end the step with
// code 1012.
TEST_F(SubjectIndexTest, AFailingPassStopsTheGroupWhicheverThreadFails) {
  work_.write("panel.csv", panel());
  // The knobs outlive the test, so they are copied first and put back at the end. The checks in
  // between are EXPECTs, which do not return early and so cannot skip the restoring.
  const host::Knobs saved = host::state().knobs;
  for (int partition : {0, 2}) {
    SCOPED_TRACE(partition);
    host::state().knobs.pdata_fail_partition = partition;
    StepSubjectIndex s = run({"proc zorvel data=panel nthreads=3", "class s", "model y = x", "random intercept / subject=s"});
    EXPECT_EQ(s.code, 1012);
    // The failed pass is counted, and no further pass is started after it.
    EXPECT_EQ(s.passes, 1u);
  }
  // Clears the failing partition first, so that the refusal to start threads is the one fault in
  // force.
  host::state().knobs = saved;
  host::state().knobs.pdata_refuse_threads = true;
  StepSubjectIndex s = run({"proc zorvel data=panel nthreads=3", "class s", "model y = x", "random intercept / subject=s"});
  EXPECT_EQ(s.code, 1012);
  EXPECT_TRUE(s.logged("could not start the threads of a parallel pass"));
  host::state().knobs = saved;
}

}  // namespace
}  // namespace zyl
