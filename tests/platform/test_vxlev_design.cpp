// The stand-in levelization's per-group side: design rows against R's model.matrix under GLM,
// REF and EFFECT coding (data/lev_design, made by make_design.R), column texts, levels per BY
// group, present subject levels, the status of a load, the "RandEfAll" layout, the variable
// information and the effect iterator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/abi/types.h"
#include "platform/directory.h"
#include "platform/ext_vxlev.h"
#include "platform/ext_vxlev_impl.h"
#include "platform/formatter.h"
#include "platform/host_state.h"
#include "platform/lev_test_instance.h"

namespace zyl::host {
namespace {

using Table = std::vector<std::vector<std::string>>;

// Cuts at commas only, with no support for quotes. An inner empty cell is kept ("a,,b" gives three
// cells), but an empty cell after a last comma is lost ("a,b," gives two), so a data file must not
// end a line with an empty value.
std::vector<std::string> split_vxlev_design(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  std::string cell;
  while (std::getline(in, cell, ',')) out.push_back(cell);
  return out;
}

// A file that can't be opened gives an empty table and no error, because the first getline already
// fails. The callers therefore have to check the number of rows before they index into the table.
Table read_csv(const std::string& name) {
  std::ifstream in(std::string(ZYL_TEST_DATA) + "/platform/data/lev_design/" + name);
  Table t;
  std::string line;
  while (std::getline(in, line)) {
    // Files with CRLF line ends would otherwise leave a '\r' in the last cell, and the last
    // column's header would not equal the text built by the levelization.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) t.push_back(split_vxlev_design(line));
  }
  return t;
}

// One effect as a test writes it down. The numbers in vars count from 1, and class variables
// beyond the first `crossed` ones are nesting: A*B is {kA, kB} with 2, D(B) is {kD, kB} with 1. In
// A*x the count is 1 as well, since x is continuous.
struct EffectSpec {
  std::string name;
  std::vector<int> vars;  // variable numbers
  int32_t crossed = 0;
};

// A model with its effects; an empty effect is the intercept.
LevModelRecord* make_model(LevInstance* l, const char16_t* name, uint8_t option0,
                           const std::vector<EffectSpec>& effects, void* response = nullptr, void* trials = nullptr,
                           void* offset = nullptr) {
  // Value initialization zeroes the request, so each field not set below is null or 0.
  LevModelRequest m{};
  m.name = name;
  m.name_length = static_cast<int32_t>(std::char_traits<char16_t>::length(name));
  m.options[0] = option0;
  // Set for every model here: the tests call build_row themselves after load and then read the
  // row.
  m.options[1] = kLevOptRowsOnRequest;
  // The request takes the address of a cell that holds the response, not the response itself. The
  // cell is a local variable, so it is valid only until this function returns. Without a response
  // the request carries a null pointer, not a pointer to a null cell.
  void* cell = response;
  m.response_cell = response ? &cell : nullptr;
  m.trials = trials;
  m.offset = offset;
  m.one = 1;
  LevModelRecord* model = l->ops->create_model(l, &m);
  if (!model) return nullptr;
  for (const EffectSpec& e : effects) {
    // Must stay alive until add_effect has returned, because the request is built from it.
    std::vector<LevVariableRecord*> handles;
    for (int v : e.vars) handles.push_back(l->ops->variable_by_number(l, nullptr, 0, v));
    LevEffectRequest r = effect(e.name.c_str(), handles, e.crossed);
    // The intercept has no variables and goes in under a wide name with its length (9 characters)
    // in place of the narrow name. An effect called "Intercept" that does have variables, as in
    // the singularity test, takes the ordinary path.
    if (e.vars.empty()) {
      r.name = nullptr;
      r.wide_name = u"Intercept";
      r.name_length = 9;
    }
    if (l->ops->add_effect(l, model, &r) != 0) return nullptr;
  }
  // A failure in any of the steps ends in a null pointer, so a single ASSERT_NE in the test covers
  // creation, each effect and the closing call.
  return l->ops->end_model(l, model) == 0 ? model : nullptr;
}

// Collects the texts effect by effect, which is the order of the design row; the column number
// passed on starts again at 0 for each effect. The format has room for two variables, and an
// effect with fewer uses only the part it needs: "A p*B 1", "g 1", "x".
std::vector<std::string> column_texts(LevInstance* l, LevModelRecord* model, int32_t label) {
  std::vector<std::string> out;
  for (int32_t e = 0; e < model->effect_count; ++e) {
    for (int32_t j = 0; j < model->effects[e].column_count; ++j) {
      const char16_t* text = l->ops->column_text(l, model, e, j, u"%V %F*%V %F", label);
      // A null text becomes an empty string, so a refused column shows up as a difference in the
      // comparison and not as a crash.
      out.push_back(text ? utf16_to_utf8(text, -1) : std::string());
    }
  }
  return out;
}

// Starts from -1 so that a call that fails without writing can't be mistaken for a model with 0
// columns. EXPECT is used because the ASSERT macros need a function that returns void.
int32_t columns_of(LevInstance* l, LevModelRecord* model) {
  int32_t n = -1;
  EXPECT_EQ(l->ops->property(l, model, kLevPropColumns, &n), 0);
  return n;
}

// The tests fetch this pointer once, after prepare, and read through it again after each
// build_row, so they also check that build_row keeps writing to the same buffer. After a new
// prepare the pointer is fetched anew.
const double* row_of(LevInstance* l, LevModelRecord* model) {
  double* row = nullptr;
  EXPECT_EQ(l->ops->property(l, model, kLevPropDesignRow, &row), 0);
  return row;
}

// The log belongs to the global host state that all tests share. It is silenced and emptied before
// each test so that nothing carries over from the one before.
class VxlevDesignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_init();
    state().log.set_echo(false);
    state().log.clear();
  }
};

// Variables of data.csv: y, A (character), B, C, D (numeric CLASS), x.
enum : int { kY = 1, kA, kB, kC, kD, kX };

// The order of the returned list must match both the columns of data.csv and the enum above, since
// effects name variables by number and rows are filled by position. Only A takes a chosen
// reference level; D keeps its default coding.
std::vector<VarSpec> design_variables(int32_t coding_a, int32_t coding_b, int32_t coding_c, int32_t ref_a) {
  VarSpec y{"y", kLevRoleContinuous}, a{"A", kLevRoleClass, false, 1}, b{"B"}, c{"C"}, d{"D"},
      x{"x", kLevRoleContinuous};
  a.coding = coding_a;
  a.ref_kind = ref_a;
  b.coding = coding_b;
  c.coding = coding_c;
  return {y, a, b, c, d, x};
}

TEST_F(VxlevDesignTest, DesignRowsEqualRsModelMatrix) {
  const EffectSpec I{"", {}, 0}, A{"A", {kA}, 1}, B{"B", {kB}, 1}, X{"x", {kX}, 0}, AB{"A*B", {kA, kB}, 2},
      AX{"A*x", {kA, kX}, 1}, DB{"D(B)", {kD, kB}, 1}, CB{"C(B)", {kC, kB}, 1};
  const int32_t E = kCodingEffect, R = kCodingReference;
  // own_coding decides whether the model gets kLevOptOwnCoding. Without it the codings and the
  // reference given here must have no effect, which is why glm_cross.csv is expected twice with
  // different settings.
  const struct {
    const char* file;
    bool own_coding;
    int32_t coding_a, coding_b, coding_c, ref_a;
    std::vector<EffectSpec> effects;
  } cases[] = {
      {"glm_main.csv", false, E, E, E, kLevelLast, {I, A}},
      {"glm_cross.csv", false, E, E, E, kLevelLast, {I, A, B, AB}},
      {"glm_cont.csv", false, E, E, E, kLevelLast, {I, A, X, AX}},
      {"glm_nested.csv", false, E, E, E, kLevelLast, {I, B, DB}},
      // Under GLM the variables' own codings do not count.
      {"glm_cross.csv", false, R, R, R, kLevelFirst, {I, A, B, AB}},
      {"ref_main.csv", true, R, R, R, kLevelLast, {I, A}},
      {"ref_cross.csv", true, R, R, R, kLevelLast, {I, A, B, AB}},
      {"ref_cont.csv", true, R, R, R, kLevelLast, {I, A, X, AX}},
      {"ref_nested.csv", true, R, R, R, kLevelLast, {I, B, CB}},
      {"ref_first_cross.csv", true, R, R, R, kLevelFirst, {I, A, B, AB}},
      {"effect_cross.csv", true, E, E, E, kLevelLast, {I, A, B, AB}},
  };
  const Table data = read_csv("data.csv");
  // A header and 24 observations. This also catches a data file that was not found.
  ASSERT_EQ(data.size(), 25u);
  const Table rows(data.begin() + 1, data.end());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.own_coding ? " with each variable's coding" : " under GLM"));
    const Table want = read_csv(c.file);
    ASSERT_EQ(want.size(), rows.size() + 1);
    // Each case gets a new instance, because codings and reference levels are fixed in the
    // variables before the model is made.
    Instance lev(design_variables(c.coding_a, c.coding_b, c.coding_c, c.ref_a));
    LevInstance* l = lev.lev();
    uint8_t options = kLevOptStatement | kLevOptNoIntercept | (c.own_coding ? kLevOptOwnCoding : 0);
    LevModelRecord* model = make_model(l, u"AnaModel1", options, c.effects);
    ASSERT_NE(model, nullptr);
    // The order matters: the model is described first, then the group's rows are added, and
    // prepare turns both into levels and columns.
    lev.rows(rows);
    ASSERT_EQ(lev.prepare(), 0);

    // The header of the expected file supplies both the number of columns and their texts, so the
    // order of the columns is checked along with the values.
    const size_t p = want[0].size();
    ASSERT_EQ(columns_of(l, model), static_cast<int32_t>(p));
    EXPECT_EQ(model->column_count, static_cast<int32_t>(p));
    EXPECT_EQ(column_texts(l, model, 1), want[0]);
    EXPECT_EQ(column_texts(l, model, 0), want[0]);
    const double* row = row_of(l, model);
    ASSERT_EQ(l->ops->rewind(l), 0);
    // Starts at 1 to skip the header, so row r of the file belongs to observation r. For each
    // observation the sequence is next, load, build_row; the row buffer is read only after the
    // last of these.
    for (size_t r = 1; r < want.size(); ++r) {
      ASSERT_EQ(l->ops->next(l), 1);
      EXPECT_EQ(l->ops->load(l, model), 0u);
      ASSERT_EQ(l->ops->build_row(l, model, 1, 0), 0);
      for (size_t j = 0; j < p; ++j)
        EXPECT_NEAR(row[j], std::stod(want[r][j]), 1e-12) << "row " << r << " column " << want[0][j];
    }
    EXPECT_EQ(l->ops->next(l), 0);
  }
}

TEST_F(VxlevDesignTest, LevelsAndColumnsFollowEachByGroup) {
  Instance lev({VarSpec{"A", kLevRoleClass, false, 2}, VarSpec{"B"}, VarSpec{"x", kLevRoleContinuous}});
  LevInstance* l = lev.lev();
  LevModelRecord* model =
      make_model(l, u"AnaModel1", kLevOptStatement | kLevOptNoIntercept, {{"", {}, 0}, {"A*B", {1, 2}, 2}});
  ASSERT_NE(model, nullptr);
  lev.rows({{"p", "1", "0"}, {"q", "2", "0"}, {"p", "2", "0"}, {"r", "1", "0"}});
  ASSERT_EQ(lev.prepare(), 0);
  // A has three levels and B two, but only four of the six combinations occur in the rows, and
  // under GLM only those get a column. "A q*B 1" and "A r*B 2" are left out.
  EXPECT_EQ(columns_of(l, model), 1 + 4);
  EXPECT_EQ(column_texts(l, model, 1),
            (std::vector<std::string>{"Intercept", "A p*B 1", "A p*B 2", "A q*B 2", "A r*B 1"}));
  // Looked up as "a " with length 2: the case of the name and blanks at its end must not matter.
  const LevVariableInfo* info = l->ops->variable_info(l, nullptr, "a ", 2, 0, nullptr);
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->levels, nullptr);
  EXPECT_EQ(info->levels->count, 3);

  // The next BY group has other levels and so other columns.
  l->ops->reset(l);
  // Model and variables outlive the group. After the reset only new rows and another prepare are
  // needed, and the levels p and r must be gone along with the columns built from them.
  lev.rows({{"s", "3", "0"}, {"q", "3", "0"}});
  ASSERT_EQ(l->ops->prepare(l), 0);
  EXPECT_EQ(columns_of(l, model), 1 + 2);
  EXPECT_EQ(column_texts(l, model, 1), (std::vector<std::string>{"Intercept", "A q*B 3", "A s*B 3"}));
  info = l->ops->variable_info(l, nullptr, "A", 1, 0, nullptr);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->levels->count, 2);
  // The level texts lie packed one after another without terminators, each formatted_width wide,
  // so the length has to be given. The result "qs" also shows that the width is 1, the longest
  // text in the group, although the variable is 2 long.
  EXPECT_EQ(std::string(info->levels->formatted, 2 * static_cast<size_t>(info->formatted_width)), "qs");
  const double* row = row_of(l, model);
  ASSERT_EQ(l->ops->rewind(l), 0);
  ASSERT_EQ(l->ops->next(l), 1);
  ASSERT_EQ(l->ops->build_row(l, model, 1, 0), 0);
  // The first observation is (s, 3): 1 for the intercept, 0 for "A q*B 3" and 1 for "A s*B 3". The
  // levels are sorted, so s comes second although it was read first.
  EXPECT_EQ(std::vector<double>(row, row + 3), (std::vector<double>{1, 0, 1}));
}

TEST_F(VxlevDesignTest, SubjectModelsHaveTheLevelCombinationsPresentInTheGroup) {
  // Subjects are the combinations of s and t that occur: (1,a), (1,b), (2,b).
  Instance lev({VarSpec{"s"}, VarSpec{"t", kLevRoleClass, false, 1}});
  LevInstance* l = lev.lev();
  LevModelRecord* sub = make_model(l, u"SubEf1", kLevOptStatement | kLevOptNoIntercept, {{"s*t", {1, 2}, 2}});
  ASSERT_NE(sub, nullptr);
  // The combination (2,a) never occurs and gets no level. The last row has a missing s and adds no
  // level either, so three remain.
  lev.rows({{"2", "b"}, {"1", "a"}, {"1", "b"}, {"2", "b"}, {".", "a"}});
  ASSERT_EQ(lev.prepare(), 0);
  EXPECT_EQ(columns_of(l, sub), 3);
  EXPECT_EQ(sub->level_count, 3);
  EXPECT_EQ(column_texts(l, sub, 1), (std::vector<std::string>{"s 1*t a", "s 1*t b", "s 2*t b"}));
  // Positions in the sorted list (1,a)=0, (1,b)=1, (2,b)=2 for the rows in their input order; -1
  // stands for an observation without a subject.
  const int32_t want[] = {2, 0, 1, 2, -1};
  ASSERT_EQ(l->ops->rewind(l), 0);
  for (int32_t w : want) {
    ASSERT_EQ(l->ops->next(l), 1);
    uint32_t status = l->ops->load(l, sub);
    EXPECT_EQ(status, w < 0 ? kLevStatusMissing : 0u);
    // A level record comes back even for the observation with the missing subject. Its index is
    // then -1 while the count stays 3, so callers must test the index before using it and not rely
    // on a null pointer.
    const LevLevelRecord* level = l->ops->level_of(l, sub, 1);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->level_index, w);
    EXPECT_EQ(level->level_count, 3);
    EXPECT_EQ(sub->level_index, w);
  }
}

TEST_F(VxlevDesignTest, TheStatusOfALoadMarksMissingValuesTrialsAndOffsets) {
  VarSpec y{"y", kLevRoleResponse}, n{"n", kLevRoleTrials}, o{"o", kLevRoleOffset}, a{"a"}, x{"x", kLevRoleContinuous};
  y.levelized = 0;
  Instance lev({y, n, o, a, x});
  LevInstance* l = lev.lev();
  LevModelRecord* model =
      make_model(l, u"AnaModel1", kLevOptStatement | kLevOptNoIntercept, {{"", {}, 0}, {"a", {4}, 1}, {"x", {5}, 0}},
                 lev.record(1), lev.record(2), lev.record(3));
  ASSERT_NE(model, nullptr);
  // The response must lie between 0 and the trials, both ends included: with 2 trials, 0 and 2
  // pass while -1 and 3 fail. Trials that are missing, 0 or negative are invalid whatever the
  // response is. The status is a set of bits, so several reasons can be reported together.
  const struct {
    std::vector<std::string> row;
    uint32_t flags;  // of the response
    uint32_t status;
  } cases[] = {
      {{"1", "2", "0", "1", "0.5"}, 0, 0},
      {{"0", "2", "0", "1", "0.5"}, 0, 0},
      {{"2", "2", "0", "1", "0.5"}, 0, 0},
      {{"1", "2", "0", "1", "."}, 0, kLevStatusMissing},
      {{"1", "2", "0", ".", "0.5"}, 0, kLevStatusMissing},
      // A missing response deletes the observation unless the module keeps it for imputation.
      {{".", "2", "0", "1", "0.5"}, 0, kLevStatusMissing},
      {{".", "2", "0", "1", "0.5"}, kLevVarUsed | kLevVarMissingDeletes, kLevStatusMissing},
      {{".", "2", "0", "1", "0.5"}, kLevVarUsed, 0},
      {{".", ".", "0", "1", "0.5"}, kLevVarUsed, kLevStatusTrialsInvalid},
      {{".", ".", "0", "1", "0.5"}, kLevVarUsed | kLevVarMissingDeletes, kLevStatusMissing | kLevStatusTrialsInvalid},
      {{"1", ".", "0", "1", "0.5"}, 0, kLevStatusTrialsInvalid},
      {{"0", "0", "0", "1", "0.5"}, 0, kLevStatusTrialsInvalid},
      {{"1", "-1", "0", "1", "0.5"}, 0, kLevStatusTrialsInvalid},
      {{"3", "2", "0", "1", "0.5"}, 0, kLevStatusTrialsInvalid},
      {{"-1", "2", "0", "1", "0.5"}, 0, kLevStatusTrialsInvalid},
      {{"1", "2", ".", "1", "0.5"}, 0, kLevStatusOffsetInvalid},
      {{"1", "2", ".", "1", "."}, 0, kLevStatusOffsetInvalid | kLevStatusMissing},
  };
  // Each case is one observation of a single group, so case i is read by the i-th call of next.
  Table rows;
  for (const auto& c : cases) rows.push_back(c.row);
  lev.rows(rows);
  ASSERT_EQ(lev.prepare(), 0);
  // The lookup by role must return the very record handed to the model, because the loop changes
  // its flags and expects load to see them.
  LevVariableRecord* response = l->ops->variable_at(l, model, kLevRoleResponse, 0, nullptr);
  ASSERT_EQ(response, lev.record(1));
  const double* row = row_of(l, model);
  // Intercept, a and x have one column each: the only level of a that occurs is 1, and the missing
  // value does not form a second one.
  ASSERT_EQ(columns_of(l, model), 3);
  ASSERT_EQ(l->ops->rewind(l), 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    // Set before next and load, since the status depends on the flags in force at that moment.
    // Prepare has already run and is not repeated for the change.
    response->flags = cases[i].flags;
    ASSERT_EQ(l->ops->next(l), 1);
    EXPECT_EQ(l->ops->load(l, model), cases[i].status);
    EXPECT_EQ(model->status, cases[i].status);
    // The row is built even when load reported a problem, so the test can see which columns a
    // missing value reaches.
    ASSERT_EQ(l->ops->build_row(l, model, 1, 0), 0);
    // A missing explanatory value makes its effect's columns missing; the other columns stay.
    const bool a_missing = cases[i].row[3] == ".", x_missing = cases[i].row[4] == ".";
    EXPECT_EQ(row[0], 1.0);
    EXPECT_EQ(is_missing(row[1]), a_missing);
    EXPECT_EQ(is_missing(row[2]), x_missing);
    if (!x_missing) {
      EXPECT_EQ(row[2], 0.5);
    }
  }
}

TEST_F(VxlevDesignTest, TheSingularityModelHoldsEachStatementsColumnsTimesItsSubjects) {
  // Statement 1: Intercept and x for the subjects s (3 levels); statement 2: g (2 levels) for the
  // subjects t (2 levels); statement 3: x without subjects.
  Instance lev({VarSpec{"s"}, VarSpec{"t"}, VarSpec{"g"}, VarSpec{"x", kLevRoleContinuous}});
  LevInstance* l = lev.lev();
  const uint8_t opt = kLevOptStatement | kLevOptNoIntercept;
  ASSERT_NE(make_model(l, u"RandEf1", opt, {{"", {}, 0}, {"x", {4}, 0}}), nullptr);
  ASSERT_NE(make_model(l, u"SubEf1", opt, {{"s", {1}, 1}}), nullptr);
  ASSERT_NE(make_model(l, u"RandEf2", opt, {{"g", {3}, 1}}), nullptr);
  ASSERT_NE(make_model(l, u"SubEf2", opt, {{"t", {2}, 1}}), nullptr);
  ASSERT_NE(make_model(l, u"RandEf3", opt, {{"x", {4}, 0}}), nullptr);
  // The statements' effects are simply put in sequence, so x appears twice, once for statement 1
  // and once for statement 3.
  LevModelRecord* all = make_model(l, u"RandEfAll", opt, {{"", {}, 0}, {"x", {4}, 0}, {"g", {3}, 1}, {"x", {4}, 0}});
  ASSERT_NE(all, nullptr);
  // Each effect with its statement's subject variables behind its own.
  LevModelRecord* sing = make_model(l, u"RandEfAllSingularity", opt,
                                    {{"Intercept", {1}, 1}, {"x", {4, 1}, 1}, {"g", {3, 2}, 2}, {"x", {4}, 0}});
  ASSERT_NE(sing, nullptr);
  lev.rows({{"1", "1", "1", "0.5"}, {"2", "2", "2", "-1"}, {"3", "1", "2", "2"}, {"3", ".", "1", "4"}});
  ASSERT_EQ(lev.prepare(), 0);
  // "RandEfAll" is the statements' effects one after another.
  EXPECT_EQ(columns_of(l, all), 1 + 1 + 2 + 1);
  EXPECT_EQ(column_texts(l, all, 1), (std::vector<std::string>{"Intercept", "x", "g 1", "g 2", "x"}));

  // Two columns (Intercept, x) times 3 subjects, two levels of g times 2 subjects, and one x: 6 +
  // 4 + 1 = 11. Here g gets all four pairs with t although "g 1*t 2" never occurs in the rows,
  // unlike an ordinary crossed effect under GLM.
  ASSERT_EQ(columns_of(l, sing), 2 * 3 + 2 * 2 + 1);
  EXPECT_EQ(column_texts(l, sing, 1),
            (std::vector<std::string>{"Intercept*s 1", "Intercept*s 2", "Intercept*s 3", "x*s 1", "x*s 2", "x*s 3",
                                      "g 1*t 1", "g 1*t 2", "g 2*t 1", "g 2*t 2", "x"}));
  ASSERT_EQ(sing->effect_count, 4);
  // Each effect starts where the one before ends: 0, 0+3, 3+3, 6+4. The row checks below rely on
  // these offsets.
  const int32_t first[] = {0, 3, 6, 10}, count[] = {3, 3, 4, 1};
  for (int e = 0; e < 4; ++e) {
    EXPECT_EQ(sing->effects[e].first_column, first[e]);
    EXPECT_EQ(sing->effects[e].column_count, count[e]);
  }
  const LevEffectEntry* entry = l->ops->effect_iterator(l, sing, 1);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->column_count, 3);
  EXPECT_EQ(entry->combinations, nullptr);
  // Blocks: statement 1's columns (Intercept, x) outer, subjects s inner; then statements 2 and 3.
  const std::vector<std::vector<double>> want = {
      {1, 0, 0, 0.5, 0, 0, /**/ 1, 0, 0, 0, /**/ 0.5},
      {0, 1, 0, 0, -1, 0, /**/ 0, 0, 0, 1, /**/ -1},
      {0, 0, 1, 0, 0, 2, /**/ 0, 0, 1, 0, /**/ 2},
  };
  const double* row = row_of(l, sing);
  ASSERT_EQ(l->ops->rewind(l), 0);
  // Take the second row, s=2, t=2, g=2, x=-1: the intercept falls in column 1, x for subject 2 in
  // column 3+1=4, the pair g 2 and t 2 in column 6+3=9, and the plain x in column 10.
  for (const auto& w : want) {
    ASSERT_EQ(l->ops->next(l), 1);
    EXPECT_EQ(l->ops->load(l, sing), 0u);
    ASSERT_EQ(l->ops->build_row(l, sing, 0, 0), 0);
    EXPECT_EQ(std::vector<double>(row, row + w.size()), w);
  }
  // Without a subject level the statement's block is missing, and so is the observation.
  ASSERT_EQ(l->ops->next(l), 1);
  EXPECT_EQ(l->ops->load(l, sing), kLevStatusMissing);
  ASSERT_EQ(l->ops->build_row(l, sing, 0, 0), 0);
  // This observation has s=3, x=4 and a missing t. The blocks of statement 1 are filled as usual,
  // with x in column 3+2=5, columns 6 to 9 are all missing, and the last x is untouched.
  EXPECT_EQ(row[0], 0.0);
  EXPECT_EQ(row[5], 4.0);
  EXPECT_TRUE(is_missing(row[6]));
  EXPECT_TRUE(is_missing(row[9]));
  EXPECT_EQ(row[10], 4.0);
}

TEST_F(VxlevDesignTest, VariableInformationGivesLevelsReferenceAndCodingMatrix) {
  // The matrix has a row per level and a column per level other than the reference. With the first
  // level as reference, its row is all 0 under reference coding and all -1 under effect coding;
  // the other rows are the same in both. GLM has no matrix, given here as an empty vector.
  const struct {
    bool own_coding;
    int32_t coding;
    int32_t param;
    std::vector<double> matrix;  // 3 x 2, row per level; reference FIRST
  } cases[] = {
      {false, kCodingReference, kLevParamGlm, {}},
      {true, kCodingReference, kLevParamReference, {0, 0, 1, 0, 0, 1}},
      {true, kCodingEffect, kLevParamEffect, {-1, -1, 1, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param);
    VarSpec a{"a"}, s{"name", kLevRoleClass, false, 6};
    a.coding = c.coding;
    a.ref_kind = kLevelFirst;
    Instance lev({a, s});
    LevInstance* l = lev.lev();
    uint8_t opt = kLevOptStatement | (c.own_coding ? kLevOptOwnCoding : 0);
    ASSERT_NE(make_model(l, u"AnaModel1", opt, {{"a", {1}, 1}, {"name", {2}, 1}}), nullptr);
    lev.rows({{"30", "bob"}, {"4", "al"}, {"100", "bob"}});
    ASSERT_EQ(lev.prepare(), 0);
    const LevVariableInfo* info = l->ops->variable_info(l, nullptr, "A", 1, 0, nullptr);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->param_code, c.param);
    EXPECT_EQ(lev_param_has_coding_matrix(info->param_code), !c.matrix.empty());
    // The reference level is reported as an index into the sorted levels, and it is given under
    // GLM too, where no coding matrix uses it.
    EXPECT_EQ(info->reference_level, 0);
    EXPECT_EQ(info->raw_width, 8);
    EXPECT_EQ(info->formatted_width, 3);
    EXPECT_EQ(info->type, kVarNumeric);
    const LevLevelData* d = info->levels;
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->count, 3);
    // Levels are sorted by number, not by text, which would put 100 first. Each text is
    // left-aligned and filled with blanks to the width of the longest, 3.
    EXPECT_EQ(std::string(d->formatted, 9), "4  30 100");
    // The raw values are plain bytes, 8 per level for a numeric variable, so they are copied into
    // doubles before the comparison.
    double raw[3];
    std::memcpy(raw, d->raw, sizeof raw);
    EXPECT_EQ(std::vector<double>(raw, raw + 3), (std::vector<double>{4, 30, 100}));
    EXPECT_EQ(std::vector<int32_t>(d->order, d->order + 3), (std::vector<int32_t>{0, 1, 2}));
    if (c.matrix.empty()) {
      EXPECT_EQ(d->coding, nullptr);
    } else {
      ASSERT_NE(d->coding, nullptr);
      EXPECT_EQ(std::vector<double>(d->coding, d->coding + 6), c.matrix);
    }
    // A character variable's raw values are its length wide.
    info = l->ops->variable_info(l, nullptr, "NAME", 4, 0, nullptr);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->raw_width, 6);
    // Two levels of 6 bytes each: "bob" occurs twice in the rows but is stored once, and short
    // values are filled with blanks.
    EXPECT_EQ(std::string(info->levels->raw, 12), "al    bob   ");
    EXPECT_EQ(l->ops->variable_info(l, nullptr, "nothing", 7, 0, nullptr), nullptr);
    // Constructed effects have no levels here.
    EXPECT_EQ(l->ops->variable_info(l, nullptr, nullptr, 0, 1, nullptr), nullptr);
  }
}

TEST_F(VxlevDesignTest, AMissingValueThatFormsALevelGetsItsOwnColumn) {
  VarSpec a{"a"};
  // With this switch a missing value counts as a level of its own. It sorts before the numbers, so
  // it takes column 0, and load reports no missing value for that observation.
  a.missing = true;
  Instance lev({a});
  LevInstance* l = lev.lev();
  LevModelRecord* model = make_model(l, u"AnaModel1", kLevOptStatement | kLevOptNoIntercept, {{"a", {1}, 1}});
  ASSERT_NE(model, nullptr);
  lev.rows({{"2"}, {"."}, {"1"}});
  ASSERT_EQ(lev.prepare(), 0);
  EXPECT_EQ(column_texts(l, model, 1), (std::vector<std::string>{"a .", "a 1", "a 2"}));
  const double* row = row_of(l, model);
  const std::vector<std::vector<double>> want = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
  ASSERT_EQ(l->ops->rewind(l), 0);
  for (const auto& w : want) {
    ASSERT_EQ(l->ops->next(l), 1);
    EXPECT_EQ(l->ops->load(l, model), 0u);
    ASSERT_EQ(l->ops->build_row(l, model, 1, 0), 0);
    EXPECT_EQ(std::vector<double>(row, row + 3), w);
  }
}

TEST(LevParamCodes, CodingsOfTheClassOptionsMapToParameterizationCodes) {
  // A coding can arrive as one of two sets of constants, and both must lead to the same
  // parameterization code. Without own_coding the result is GLM whatever the coding says.
  const struct {
    int32_t coding;
    bool own_coding;
    int32_t param;
  } cases[] = {
      {kCodingEffect, true, kLevParamEffect},      {kCodingReference, true, kLevParamReference},
      {kParamOptionEffect, true, kLevParamEffect}, {kParamOptionReference, true, kLevParamReference},
      {kParamOptionGlm, true, kLevParamGlm},       {kCodingEffect, false, kLevParamGlm},
      {kCodingReference, false, kLevParamGlm},     {kParamOptionReference, false, kLevParamGlm},
  };
  for (const auto& c : cases) EXPECT_EQ(lev_param_code(c.coding, c.own_coding), c.param) << c.coding << c.own_coding;
  // Codes 1, 3, 5, 8 and 10 own a coding matrix; GLM and the others do not.
  for (int32_t code = 0; code <= 10; ++code)
    EXPECT_EQ(lev_param_has_coding_matrix(code), code == 1 || code == 3 || code == 5 || code == 8 || code == 10);
  EXPECT_FALSE(lev_param_has_coding_matrix(kLevParamGlm));
  EXPECT_TRUE(lev_param_has_coding_matrix(kLevParamEffect));
  EXPECT_TRUE(lev_param_has_coding_matrix(kLevParamReference));
}

TEST_F(VxlevDesignTest, TheEffectIteratorWalksTheEffectsWithTheirLevelCombinations) {
  VarSpec a{"a"}, b{"b"}, x{"x", kLevRoleContinuous};
  a.coding = b.coding = kCodingReference;
  // The same variables and rows are used twice; only the model's option differs, so the change in
  // combinations comes from the coding alone.
  for (bool own : {false, true}) {
    SCOPED_TRACE(own);
    Instance lev({a, b, x});
    LevInstance* l = lev.lev();
    uint8_t opt = kLevOptStatement | (own ? kLevOptOwnCoding : 0);
    LevModelRecord* model = make_model(l, u"AnaModel1", opt, {{"", {}, 0}, {"x", {3}, 0}, {"a*b", {1, 2}, 2}});
    ASSERT_NE(model, nullptr);
    lev.rows({{"1", "1", "0"}, {"1", "2", "0"}, {"2", "1", "0"}, {"3", "2", "0"}});
    ASSERT_EQ(lev.prepare(), 0);
    // The last argument 1 starts the walk at the first effect and 0 moves on to the next. The
    // position is kept between calls, so the calls below depend on their order.
    const LevEffectEntry* e = l->ops->effect_iterator(l, model, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->first_column, 0);
    EXPECT_EQ(e->column_count, 1);
    EXPECT_EQ(e->class_count, 0);
    EXPECT_EQ(e->combinations, nullptr);
    e = l->ops->effect_iterator(l, model, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->first_column, 1);
    EXPECT_EQ(e->combination_count, 1);
    e = l->ops->effect_iterator(l, model, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->first_column, 2);
    EXPECT_EQ(e->class_count, 2);
    EXPECT_EQ(e->effect_index, 2);
    // GLM: the four combinations that occur; REF (last levels): a 1 and 2 by b 1.
    const std::vector<int32_t> want =
        own ? std::vector<int32_t>{0, 0, 1, 0} : std::vector<int32_t>{0, 0, 0, 1, 1, 0, 2, 1};
    // The combinations are one flat list with a level index per class variable for each column,
    // here pairs of a and b. Under GLM {0,0, 0,1, 1,0, 2,1} means a 1 with b 1, a 1 with b 2, a 2
    // with b 1 and a 3 with b 2.
    ASSERT_EQ(e->combination_count * 2, static_cast<int32_t>(want.size()));
    EXPECT_EQ(e->column_count, e->combination_count);
    EXPECT_EQ(std::vector<int32_t>(e->combinations, e->combinations + want.size()), want);
    EXPECT_EQ(model->effects[2].column_count, e->column_count);
    // Past the last effect the walk stays at its end and keeps returning null until a call with 1
    // starts it again.
    EXPECT_EQ(l->ops->effect_iterator(l, model, 0), nullptr);
    EXPECT_EQ(l->ops->effect_iterator(l, model, 0), nullptr);
    ASSERT_NE(l->ops->effect_iterator(l, model, 1), nullptr);
  }
}

TEST_F(VxlevDesignTest, EffectsWithMoreColumnsThanCanBeHeldFailThePrepareWithAnExplanation) {
  // The sizes come from products, not from the data. With reference coding, 25 variables of 3
  // levels give 2^25 = 33,554,432 columns. Under GLM, 30 variables of 5 levels have 5^30 possible
  // combinations, about 9.3e20 and more than 64 bits can count, although only five occur.
  const struct {
    bool own_coding;
    int variables, levels;
    const char* text;
  } cases[] = {
      {true, 25, 3, "has more columns than the levelization can hold."},
      {false, 30, 5, "has more level combinations than the levelization can hold."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<VarSpec> specs;
    EffectSpec all{"big", {}, c.variables};
    for (int v = 0; v < c.variables; ++v) {
      specs.emplace_back("v" + std::to_string(v));
      specs.back().coding = kCodingReference;
      all.vars.push_back(v + 1);
    }
    Instance lev(specs);
    LevInstance* l = lev.lev();
    uint8_t opt = kLevOptStatement | kLevOptNoIntercept | (c.own_coding ? kLevOptOwnCoding : 0);
    LevModelRecord* model = make_model(l, u"AnaModel1", opt, {all});
    // The model itself is accepted, because the number of levels is not known before the rows have
    // been read. The failure can only come from prepare.
    ASSERT_NE(model, nullptr);
    Table rows;
    // Row r holds the value r in every variable, so c.levels rows are enough to give each variable
    // that many levels.
    for (int r = 0; r < c.levels; ++r) rows.push_back(std::vector<std::string>(specs.size(), std::to_string(r)));
    lev.rows(rows);
    EXPECT_EQ(lev.prepare(), static_cast<int32_t>(kLevStatusNoLevels));
    // Exactly one message is expected, and it has to name the model so that the user can tell
    // which one was too large.
    ASSERT_EQ(lev.messages().size(), 1u);
    EXPECT_EQ(lev.messages()[0], std::string("ERROR: The model AnaModel1 ") + c.text);
  }
}

TEST_F(VxlevDesignTest, ModelsAndVariablesAreFoundAndUnknownRequestsRefused) {
  Instance lev({VarSpec{"a"}, VarSpec{"y", kLevRoleResponse}});
  LevInstance* l = lev.lev();
  LevModelRecord* model =
      make_model(l, u"AnaModel1", kLevOptStatement | kLevOptNoIntercept, {{"a", {1}, 1}}, lev.record(2));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(l->ops->find_model(l, u"AnaModel1", 9), model);
  EXPECT_EQ(l->ops->find_model(l, u"AnaModel12", 9), model);  // the length counts
  EXPECT_EQ(l->ops->find_model(l, u"AnaModel2", 9), nullptr);
  EXPECT_EQ(l->ops->find_model(l, u"AnaModel1", 0), nullptr);
  // Without a model the position counts all variables from 0, while record counts from 1, so
  // position 0 is record 1. A position outside the range on either side gives null.
  EXPECT_EQ(l->ops->variable_at(l, nullptr, 0, 0, nullptr), lev.record(1));
  EXPECT_EQ(l->ops->variable_at(l, nullptr, 0, 1, nullptr), lev.record(2));
  EXPECT_EQ(l->ops->variable_at(l, nullptr, 0, 2, nullptr), nullptr);
  EXPECT_EQ(l->ops->variable_at(l, nullptr, 0, -1, nullptr), nullptr);
  EXPECT_EQ(l->ops->variable_at(l, model, kLevRoleResponse, 0, nullptr), lev.record(2));
  EXPECT_EQ(l->ops->variable_at(l, model, kLevRoleTrials, 0, nullptr), nullptr);
  // Before the group is levelized a model has no columns yet.
  int32_t n = -1;
  // Asking too early is not an error: the call succeeds with 0 columns, load reports nothing, and
  // the calls that return a pointer give null.
  EXPECT_EQ(l->ops->property(l, model, kLevPropColumns, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(l->ops->load(l, model), 0u);
  EXPECT_EQ(l->ops->level_of(l, model, 1), nullptr);
  EXPECT_EQ(l->ops->effect_iterator(l, model, 1), nullptr);
  lev.rows({{"1", "1"}, {"2", "2"}});
  ASSERT_EQ(lev.prepare(), 0);
  EXPECT_EQ(l->ops->property(l, model, kLevPropColumns, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(l->ops->property(l, model, kLevPropEffects, &n), 0);
  EXPECT_EQ(n, 1);
  // An unknown property, a missing place for the result and a missing model are each refused with
  // a status, in contrast to the lookups, which answer with null.
  EXPECT_EQ(l->ops->property(l, model, 99, &n), static_cast<int32_t>(kLevStatusRefused));
  EXPECT_EQ(l->ops->property(l, model, kLevPropColumns, nullptr), static_cast<int32_t>(kLevStatusRefused));
  EXPECT_EQ(l->ops->property(l, nullptr, kLevPropColumns, &n), static_cast<int32_t>(kLevStatusRefused));
  // Effect 1 and column 2 are each one past the end, as the model has one effect with two columns,
  // both counted from 0.
  EXPECT_EQ(l->ops->column_text(l, model, 1, 0, u"%V %F", 1), nullptr);
  EXPECT_EQ(l->ops->column_text(l, model, 0, 2, u"%V %F", 1), nullptr);
  EXPECT_EQ(utf16_to_utf8(l->ops->column_text(l, model, 0, 1, u"%V=%F", 1), -1), "a=2");
  // The walk ends after the group's last observation and can start again.
  ASSERT_EQ(l->ops->rewind(l), 0);
  EXPECT_EQ(l->ops->next(l), 1);
  // next puts the current observation into the variable records themselves, so level_index and
  // value change with each step and must be read before the next call.
  EXPECT_EQ(lev.record(1)->level_index, 0);
  EXPECT_EQ(lev.record(1)->value, 1.0);
  EXPECT_EQ(l->ops->next(l), 1);
  EXPECT_EQ(lev.record(2)->level_index, 1);
  EXPECT_EQ(l->ops->next(l), 0);
  EXPECT_EQ(l->ops->next(l), 0);
  ASSERT_EQ(l->ops->rewind(l), 0);
  EXPECT_EQ(l->ops->next(l), 1);
  EXPECT_EQ(lev.record(1)->level_index, 0);
}

}  // namespace
}  // namespace zyl::host
