// Levels that a step's levelization finds, as its dump (DEBUG=LEV) shows them: the response and
// CLASS options against R's factor() and relevel() on the same data (tests/shell/data/levels_refs.R),
// levels per BY group through the module's row feed, and the example program's models.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "read_harness.h"

namespace zyl {
namespace {

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::stringstream s(text);
  while (std::getline(s, item, sep)) out.push_back(item);
  if (!text.empty() && text.back() == sep) out.push_back("");
  return out;
}

// One R reference line: its levels in order and the marked level (event or reference).
struct Reference {
  std::vector<std::string> levels;
  std::string marked;
};
std::map<std::string, Reference> references() {
  std::map<std::string, Reference> out;
  std::stringstream s(file_text(std::string(ZYL_TEST_DATA) + "/shell/data/levels_refs.txt"));
  std::string line;
  while (std::getline(s, line)) {
    std::vector<std::string> f = split(line, '\t');
    if (f.size() < 2) continue;
    out[f[0]] = {split(f[1], ','), f.size() > 2 ? f[2] : ""};
  }
  return out;
}

// The levels of a variable in the n-th dump of the log, with the levels marked "event" and "reference".
struct DumpLevels {
  std::vector<std::string> levels;
  std::string event, reference;
  bool found = false;
};
DumpLevels dump_levels(const std::vector<std::string>& log, const std::string& variable, int nth = 0) {
  DumpLevels out;
  bool inside = false;
  for (const std::string& l : log) {
    if (l.rfind("LEV: Variable " + variable + " (", 0) == 0) {
      inside = nth-- == 0;
      out.found = out.found || inside;
      continue;
    }
    if (!inside) continue;
    size_t open = l.find('\'');
    if (l.rfind("LEV:   ", 0) != 0 || open == std::string::npos) break;
    size_t close = l.find('\'', open + 1);
    std::string key = l.substr(open + 1, close - open - 1);
    out.levels.push_back(key);
    if (l.find(") event") != std::string::npos) out.event = key;
    if (l.find("reference") != std::string::npos) out.reference = key;
  }
  return out;
}

// The levels are dumped as each BY group starts, so these steps run their groups.
test::StepSetup with_groups(test::StepSetup setup = {}) {
  setup.run_groups = true;
  return setup;
}

class ReadLevelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    work_.write("levels.csv", file_text(std::string(ZYL_TEST_DATA) + "/shell/data/levels.csv"));
  }
  test::WorkFolder work_;
};

TEST_F(ReadLevelsTest, ResponseLevelsAsRFactorGivesThem) {
  auto refs = references();
  ASSERT_EQ(refs.size(), 4u);

  // grade, a character variable, has more than two levels: the dump shows them, then the model stage
  // refuses the response as character rather than as a multinomial one.
  test::ReadResult r = test::read_step({"proc zorvel data=levels", "model grade(event='1') ="}, with_groups(), "LEV");
  EXPECT_EQ(r.code, 1012);
  EXPECT_TRUE(r.logged("ERROR: The response variable grade is character; only the binary distribution can model a "
                       "character response."));
  DumpLevels d = dump_levels(r.log, "grade");
  ASSERT_TRUE(d.found);
  EXPECT_EQ(d.levels, refs["grade_event"].levels);
  EXPECT_EQ(d.event, refs["grade_event"].marked);
  EXPECT_EQ(r.response.dist, kDistUnspecified);
  EXPECT_EQ(r.model.dist, kDistBinary);

  r = test::read_step({"proc zorvel data=levels", "model y(descending) = / dist=binary"}, with_groups(), "LEV");
  EXPECT_EQ(r.code, 1012) << "y has more than two levels too";
  d = dump_levels(r.log, "y");
  EXPECT_EQ(d.levels, refs["y_descending"].levels);
  EXPECT_EQ(d.event, refs["y_descending"].marked);
}

TEST_F(ReadLevelsTest, ClassLevelsByFrequencyWithAReferenceAsRReleveledThem) {
  auto refs = references();
  test::StepSetup setup;
  test::ClassOption g;
  g.order = 'F';
  g.ref_kind = kLevelText;
  g.ref = "b";
  setup.class_options = {g};
  test::ReadResult r =
      test::read_step({"proc zorvel data=levels", "class g(ref='b' order=freq)", "model y = g"}, with_groups(setup), "LEV");
  ASSERT_EQ(r.code, 0);
  DumpLevels d = dump_levels(r.log, "g");
  EXPECT_EQ(d.levels, refs["g_freq_ref"].levels);
  EXPECT_EQ(d.reference, refs["g_freq_ref"].marked);
  // relevel() moves the reference first and keeps the other levels in their order.
  std::vector<std::string> releveled = {d.reference};
  for (const auto& l : d.levels)
    if (l != d.reference) releveled.push_back(l);
  EXPECT_EQ(releveled, refs["g_relevel"].levels);
  // A reference text that names no level stops nothing at registration; the group's levelization
  // explains it.
  setup.class_options[0].ref = "zz";
  r = test::read_step({"proc zorvel data=levels", "class g(ref='zz')", "model y = g"}, with_groups(setup), "LEV");
  EXPECT_EQ(r.code, 1012) << "the group cannot be levelized";
  // Without a BY statement the message speaks of no BY group.
  EXPECT_TRUE(r.logged("LEV: ERROR: The reference level 'zz' is not a level of the variable g."));
}

// Without a CLASS statement there is no TRUNCATE: long values of a character response keep their
// own levels.
TEST_F(ReadLevelsTest, LongCharacterValuesOfAResponseWithoutClassStatementStayApart) {
  work_.write("long.csv", "r,x\nabcdefghijklmnopqrstu,1\nabcdefghijklmnopqrstv,2\nabcdefghijklmnopqrstu,3\n");
  test::ReadResult r = test::read_step({"proc zorvel data=long", "model r = x"}, with_groups(), "LEV");
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(dump_levels(r.log, "r").levels,
            (std::vector<std::string>{"abcdefghijklmnopqrstu", "abcdefghijklmnopqrstv"}));
}

TEST_F(ReadLevelsTest, EveryByGroupIsLevelizedThroughTheRowFeed) {
  work_.write("grp.csv", "k,c,y\n1,b,1\n1,a,2\n1,b,3\n2,z,4\n2,a,5\n3,b,6\n");
  test::StepSetup setup;
  test::ReadResult r = test::read_step({"proc zorvel data=grp", "by k", "class c", "model y = c"}, with_groups(setup), "LEV");
  ASSERT_EQ(r.code, 0);
  EXPECT_TRUE(r.logged("LEV: BY group 1: 3 observations"));
  EXPECT_TRUE(r.logged("LEV: BY group 2: 2 observations"));
  EXPECT_TRUE(r.logged("LEV: BY group 3: 1 observation"));
  EXPECT_FALSE(r.logged("LEV: BY group 4"));
  EXPECT_EQ(dump_levels(r.log, "c", 0).levels, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(dump_levels(r.log, "c", 1).levels, (std::vector<std::string>{"a", "z"}));
  EXPECT_EQ(dump_levels(r.log, "c", 2).levels, (std::vector<std::string>{"b"}));
  EXPECT_TRUE(r.logged("LEV: Variable k (1): BY, character"));
  // The callback object the host keeps in the feed cell is one it knows when the step frees it.
  EXPECT_FALSE(r.logged("does not know"));
}

TEST_F(ReadLevelsTest, TheExampleProgramsModels) {
  work_.write("sleep.csv", file_text(std::string(ZYL_TEST_DATA) + "/../examples/sleep.csv"));
  test::StepSetup setup;
  test::ReadResult r = test::read_step({"proc zorvel data=sleep seed=1", "class subject", "model reaction = days",
                                        "random intercept days / subject=subject type=un"},
                                       with_groups(setup), "LEV");
  ASSERT_EQ(r.code, 0);
  const std::vector<std::string> expected = {
      "LEV: Model AnaModel1: intercept, a column per level, response reaction; options 20 40 00 00 00 00 00 00 00; "
      "2 columns; 2 effects",
      "LEV:   Intercept",
      "LEV:   days = days",
      "LEV: Model RandEf1: no intercept, a column per level; options 60 00 00 00 00 00 00 00 00; 2 columns; "
      "2 effects",
      "LEV:   Intercept",
      "LEV:   days = days",
      "LEV: Model SubEf1: no intercept, a column per level; options 40 00 00 00 00 00 00 00 00; 18 columns; "
      "1 effect",
      "LEV:   subject = subject",
  };
  size_t at = 0;
  for (const auto& l : r.log)
    if (at < expected.size() && l == expected[at]) ++at;
  EXPECT_EQ(at, expected.size()) << "missing: " << (at < expected.size() ? expected[at] : "");
  EXPECT_EQ(dump_levels(r.log, "subject").levels.size(), 18u);
  EXPECT_TRUE(r.logged("LEV: Variable days (2): continuous, numeric"));
  EXPECT_TRUE(r.logged("LEV: Variable reaction (3): response, numeric"));
  ASSERT_EQ(r.randoms.size(), 1u);
  EXPECT_EQ(r.randoms[0].spec.cov_type, kCovUn);
  EXPECT_EQ(r.randoms[0].spec.cov_prior_kind, kCovPriorIWishart);
  EXPECT_EQ(r.model.dist, kDistNormal);
  EXPECT_EQ(r.model.link, kLinkIdentity);
}

}  // namespace
}  // namespace zyl
