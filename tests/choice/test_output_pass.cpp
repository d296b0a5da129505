// The outputs across BY groups: OUTPOST= holds every kept draw of every successful group bit for bit
// behind its own BY values, a failed group's BY group is passed over, the subject output averages
// each group's own draws (also with MONITOR and NOOUTPOST), and each group's summary keeps its BY
// values as text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "choice/stages.h"
#include "choice_harness.h"
#include "host/abi/column_name.h"
#include "host/abi/output_table.h"
#include "host/binding.h"
#include "platform/dataset.h"
#include "table_rows.h"

namespace zyl {
namespace {

// What each group's summary held at the end of the step.
struct Kept {
  bool failed = false;
  std::string by_text;
  std::vector<std::string> columns;
  std::vector<std::vector<double>> rows;
};
std::vector<Kept> g_kept;

void keep_groups(void*) {
  auto* ctx = static_cast<ChoiceRunContext*>(current_step_record()->run_context);
  g_kept.clear();
  auto* g = ctx->group_list;
  while (g && g->next) g = g->next;
  for (; g; g = g->newer) {
    Kept k;
    k.failed = g->failed != 0;
    for (int32_t b = 0, at = 0; g->by_value_lengths && b < ctx->by_count; at += g->by_value_lengths[b++])
      k.by_text += (b ? "|" : "") + std::string(g->by_values + at, static_cast<size_t>(g->by_value_lengths[b]));
    auto* t = static_cast<OutputTable*>(g->sample_table);
    if (t && !k.failed) {
      for (const OutputColumn* c = t->first_column; c; c = c->next) k.columns.emplace_back(c->name);
      k.rows = test::table_rows(t);
    }
    g_kept.push_back(std::move(k));
  }
}

int32_t g_failing_group = 0;
int32_t fail_sampling(const char* stage, ChoiceRunContext*, int32_t group) {
  return std::string(stage) == "smp_dispatch" && group == g_failing_group ? 1 : 0;
}

host::DataSet read_back(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  host::DataSet ds;
  host::DsResult r = host::DataSet::parse_csv(s.str(), p.string(), ds);
  EXPECT_TRUE(r.ok()) << r.message;
  return ds;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Two BY groups (g = 1 and 2, the second labelled by text) of 40 choice sets of three brands each;
// four sets per subject, the subjects of one group not in the other.
std::string by_sets() {
  std::string csv = "g,h,set,choice,price,brand,id\n";
  uint32_t state = 12345;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return (state >> 8) & 0xFFFF;
  };
  int set = 0;
  for (int g = 1; g <= 2; ++g)
    for (int i = 0; i < 40; ++i) {
      ++set;
      const unsigned chosen = next() % 3;
      for (unsigned a = 0; a < 3; ++a)
        csv += std::to_string(g) + "," + (g == 1 ? "one" : "two") + "," + std::to_string(set) + "," +
               (a == chosen ? "1" : "0") + "," + std::to_string(1 + (next() % 200) / 100.0) + "," +
               static_cast<char>('a' + a) + "," + std::to_string((set - 1) / 4 + 1) + "\n";
    }
  return csv;
}

class OutputPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_kestproc();
    work_.write("d.csv", by_sets());
    g_kept.clear();
  }
  void TearDown() override {
    ch_set_stage_hook(nullptr);
    g_failing_group = 0;
  }
  test::StepCapture run(const std::vector<std::string>& statements) {
    ch_drv_set_session_hook([](ChoiceRunContext*) { host_on_step_end(&keep_groups, current_step_record()); });
    if (g_failing_group) ch_set_stage_hook(&fail_sampling);
    host::state().log.clear();
    host::StepResult r = host::run_step(test::linked_kestproc(), "KESTRAN", statements);
    ch_drv_set_session_hook(nullptr);
    ch_set_stage_hook(nullptr);
    test::StepCapture out;
    out.code = r.code;
    out.log = host::state().log.lines();
    return out;
  }
  std::filesystem::path file(const char* name) const { return work_.path() / name; }
  test::WorkFolder work_;
};

TEST_F(OutputPassTest, OutpostKeepsEveryGroupsDrawsBehindItsOwnByValues) {
  struct Case {
    const char* what;
    int32_t failing;
    std::vector<int> groups;  // the groups whose rows are written, in order
  };
  const Case cases[] = {{"both groups", 0, {0, 1}}, {"a failed first group is passed over", 1, {1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(file("post.csv"));
    g_failing_group = c.failing;
    test::StepCapture r = run({"proc kestran data=d seed=5 nbi=50 nmc=1000 thin=3 outpost=post", "by g h",
                               "class set brand", "model choice = price brand / choiceset=(set)"});
    // A failed group leaves the step with a warning.
    ASSERT_EQ(r.code, c.failing ? 4 : 0) << test::joined(r.log);
    ASSERT_EQ(g_kept.size(), 2u);
    EXPECT_EQ(g_kept[0].failed, c.failing == 1);
    host::DataSet ds = read_back(file("post.csv"));
    const std::vector<std::string> names = {"g", "h", "Iteration", "price", "brand_a", "brand_b"};
    ASSERT_EQ(ds.var_count(), 6);
    for (int v = 0; v < 6; ++v) EXPECT_EQ(ds.var(v).name, names[static_cast<size_t>(v)]);
    // ceil(1000 / 3) = 334 rows a group; the BY values change after every 334 rows.
    ASSERT_EQ(ds.obs_count(), static_cast<int64_t>(334 * c.groups.size()));
    int64_t i = 0;
    for (int g : c.groups) {
      const Kept& k = g_kept[static_cast<size_t>(g)];
      ASSERT_EQ(k.rows.size(), 334u);
      EXPECT_EQ(k.by_text, g == 0 ? "1|one" : "2|two");
      for (const auto& row : k.rows) {
        ASSERT_EQ(ds.num(i, 0), g + 1) << i;
        ASSERT_EQ(ds.chr(i, 1), g == 0 ? "one" : "two") << i;
        for (int v = 0; v < 4; ++v) ASSERT_TRUE(same_bits(ds.num(i, 2 + v), row[static_cast<size_t>(v)])) << i;
        ++i;
      }
    }
    EXPECT_EQ(ds.num(0, 2), 51.0);
    EXPECT_EQ(ds.num(1, 2), 54.0);
  }
}

TEST_F(OutputPassTest, NamesThatDifferOnlyInLetterCaseAreMadeUnique) {
  // Brands a, A and b, and subjects u1 ... u5 beside U1 ... U5: the data set writer compares names
  // without regard to case, so the later holder of each such name takes a suffix, in the group's
  // sample as in OUTPOST=.
  std::string csv = "set,choice,price,brand,id\n";
  uint32_t state = 777;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return (state >> 8) & 0xFFFF;
  };
  const char* brands[] = {"a", "A", "b"};
  for (int set = 1; set <= 60; ++set) {
    const unsigned chosen = next() % 3;
    const int subject = (set - 1) / 6;
    const std::string id = std::string(subject < 5 ? "u" : "U") + std::to_string(subject % 5 + 1);
    for (unsigned a = 0; a < 3; ++a)
      csv += std::to_string(set) + "," + (a == chosen ? "1" : "0") + "," + std::to_string(1 + (next() % 200) / 100.0) +
             "," + brands[a] + "," + id + "\n";
  }
  work_.write("cases.csv", csv);
  struct Case {
    const char* what;
    const char* random;
    std::vector<std::string> first, last;  // the first columns of the sample, and its last ones
  };
  const Case cases[] = {
      {"fixed levels", nullptr, {"Iteration", "price", "brand A", "brand a2"}, {"brand a2"}},
      {"random subjects",
       "random price / subject=id",
       {"Iteration", "price", "brand A", "brand a2"},
       {"price,id U1", "price,id U2", "price,id U3", "price,id U4", "price,id U5", "price,id u12", "price,id u22",
        "price,id u32", "price,id u42", "price,id u52"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(file("post.csv"));
    std::vector<std::string> step = {"proc kestran data=cases seed=5 nbi=20 nmc=30 outpost=post", "class set brand id",
                                     "model choice = price brand / choiceset=(set)"};
    if (c.random) step.emplace_back(c.random);
    test::StepCapture r = run(step);
    ASSERT_EQ(r.code, 0) << test::joined(r.log);
    ASSERT_EQ(g_kept.size(), 1u);
    const std::vector<std::string>& columns = g_kept[0].columns;
    ASSERT_GE(columns.size(), c.first.size() + c.last.size() - 1);
    EXPECT_EQ(std::vector<std::string>(columns.begin(), columns.begin() + static_cast<std::ptrdiff_t>(c.first.size())),
              c.first);
    const auto tail = static_cast<std::ptrdiff_t>(c.last.size());
    EXPECT_EQ(std::vector<std::string>(columns.end() - tail, columns.end()), c.last);
    host::DataSet ds = read_back(file("post.csv"));
    ASSERT_EQ(static_cast<size_t>(ds.var_count()), columns.size());
    for (int v = 0; v < ds.var_count(); ++v) {
      const std::string& n = columns[static_cast<size_t>(v)];
      EXPECT_EQ(ds.var(v).name, data_set_column_name(n.data(), static_cast<int64_t>(n.size())));
    }
    ASSERT_EQ(ds.obs_count(), 30);
  }
}

TEST_F(OutputPassTest, SubjectOutputWithMonitorAndNooutpostAveragesEverySubjectsOwnDraws) {
  // OUTPOST= holds the monitored subject's coefficients alone; the subject output still has every
  // subject of each group, read from the group's own draws.
  test::StepCapture r = run({"proc kestran data=d seed=9 nbi=20 nmc=60 outpost=post", "by g", "class set brand id",
                             "model choice = price brand / choiceset=(set)",
                             "random price / subject=id monitor=(2) nooutpost outsubcoeff=subs"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  ASSERT_EQ(g_kept.size(), 2u);
  host::DataSet post = read_back(file("post.csv"));
  std::vector<std::string> post_names;
  for (int v = 0; v < post.var_count(); ++v) post_names.push_back(post.var(v).name);
  // Subject 2 of the whole input is id 2 (group 1); group 2 has no such column: missing there.
  EXPECT_EQ(post_names, (std::vector<std::string>{"g", "Iteration", "price", "brand_a", "brand_b", "REVar_price",
                                                  "price_id_2", "price_id_12"}));
  ASSERT_EQ(post.obs_count(), 120);

  host::DataSet subs = read_back(file("subs.csv"));
  ASSERT_EQ(subs.var_count(), 3);
  EXPECT_EQ(subs.var(0).name, "g");
  EXPECT_EQ(subs.var(1).name, "Subject");
  EXPECT_EQ(subs.var(2).name, "price");
  // Ten subjects a group, in subject order, each the mean of its column over the group's draws.
  ASSERT_EQ(subs.obs_count(), 20);
  for (int64_t i = 0; i < 20; ++i) {
    const Kept& k = g_kept[static_cast<size_t>(i / 10)];
    const int id = static_cast<int>(i) + 1;
    EXPECT_EQ(subs.num(i, 0), i / 10 + 1);
    EXPECT_EQ(subs.chr(i, 1), "id " + std::to_string(id));
    const std::string column = "price,id " + std::to_string(id);
    size_t at = 0;
    while (at < k.columns.size() && k.columns[at] != column) ++at;
    ASSERT_LT(at, k.columns.size()) << column;
    double sum = 0;
    for (const auto& row : k.rows) sum += row[at];
    EXPECT_NEAR(subs.num(i, 2), sum / static_cast<double>(k.rows.size()), 1e-12) << column;
  }
}

}  // namespace
}  // namespace zyl

namespace zyl {
namespace {

TEST_F(OutputPassTest, AClassVariableOfTwoLevelsNamesItsContrastAndOneOfALevelStops) {
  // Reference coding gives a two-level variable a single column: that is no single level.
  std::string csv = "set,choice,price,brand,k\n";
  for (int s = 1; s <= 30; ++s)
    for (int a = 0; a < 2; ++a)
      csv += std::to_string(s) + "," + ((s + a) % 3 == 0 ? "1" : "0") + "," + std::to_string(1 + (s * 7 + a * 3) % 5) +
             "," + (a ? "b" : "a") + ",z\n";
  work_.write("two.csv", csv);
  test::StepCapture r = run({"proc kestran data=two seed=1 nbi=5 nmc=20 outpost=post", "class set brand",
                             "model choice = price brand / choiceset=(set)"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  host::DataSet post = read_back(file("post.csv"));
  ASSERT_EQ(post.var_count(), 3);
  EXPECT_EQ(post.var(2).name, "brand_a");
  r = run({"proc kestran data=two seed=1 nbi=5 nmc=20", "class set k", "model choice = price k / choiceset=(set)"});
  EXPECT_EQ(r.code, 1012);
  EXPECT_TRUE(r.logged("The classification effect k has a single level")) << test::joined(r.log);
}

}  // namespace
}  // namespace zyl
