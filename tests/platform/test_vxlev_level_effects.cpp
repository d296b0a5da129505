// Member, collection and lag effects in the stand-in levelization: their design columns against the
// matrices R builds by hand (data/level_effects, made by make_level_effects.R), the columns and
// texts following each BY group's levels, and the lag's refusals.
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

// Splits on bare commas with no quoting, so a cell can't hold a comma. Blank lines are dropped,
// and a file that can't be opened gives an empty table, which the size check in the matrix test
// then catches for the matrix files.
Table read_csv_vxlev_level_effects(const std::string& name) {
  std::ifstream in(std::string(ZYL_TEST_DATA) + "/platform/data/level_effects/" + name);
  Table t;
  std::string line;
  while (std::getline(in, line)) {
    // getline strips only the newline, so a file with CRLF endings would otherwise keep a carriage
    // return in its last cell and "NA" or a level name would no longer compare equal.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> cells;
    std::stringstream s(line);
    std::string cell;
    while (std::getline(s, cell, ',')) cells.push_back(cell);
    // getline yields no cell after a final comma: "1,2," splits into two cells, and this adds the
    // empty third.
    if (line.back() == ',') cells.emplace_back();
    t.push_back(cells);
  }
  return t;
}

// Variables of data.csv, numbered from 1 in its column order.
enum : int { kColId = 1, kColT, kColA, kColB, kColW1, kColW2, kColX, kColZ, kColY };

// The order must match the enum above, since define() looks variables up by those numbers. Only A
// and B are CLASS variables; the refusal cases depend on x being continuous.
std::vector<VarSpec> variables() {
  VarSpec a{"A", kLevRoleClass, false, 1}, b{"B", kLevRoleClass, false, 1};
  return {VarSpec{"id"},
          VarSpec{"t"},
          a,
          b,
          VarSpec{"w1", kLevRoleContinuous},
          VarSpec{"w2", kLevRoleContinuous},
          VarSpec{"x", kLevRoleContinuous},
          VarSpec{"z", kLevRoleContinuous},
          VarSpec{"y", kLevRoleContinuous}};
}

// The data rows with the numeric cells' empty values as missing values.
Table data_rows() {
  Table t = read_csv_vxlev_level_effects("data.csv");
  // The first line holds the column names. The matrix files have no such line, so after this their
  // row counts can be compared directly.
  t.erase(t.begin());
  for (auto& row : t) {
    // Gives each row all nine cells, so that indexing by column number below stays in range.
    row.resize(9);
    // A and B are left out: an empty cell of a character variable stays empty, while the numeric
    // ones need a period.
    for (int v : {kColId, kColT, kColW1, kColW2, kColX, kColZ, kColY})
      if (row[static_cast<size_t>(v - 1)].empty()) row[static_cast<size_t>(v - 1)] = ".";
  }
  return t;
}

// The cases fill this by position, so the field order matters. For a lag, vars holds the lagged
// variable, the period and then the keys, with key_count saying how many keys there are: {A, t,
// id} with key_count 1. For members, extra holds one weight per member.
struct Definition {
  int32_t type;
  std::vector<int> vars;
  std::vector<int> extra;
  int32_t switches = 0;
  int32_t lag_count = 1;
  int32_t key_count = 0;
};

// Returns the new object, or null when the levelization refuses the definition. The variable
// numbers become the instance's own records, so the result belongs with that instance.
LevConstructedRecord* define(Instance& lev, const char* name, const Definition& d) {
  LevInstance* l = lev.lev();
  LevConstructedRequest q;
  // Fields not set below must reach the levelization as zero, not as stack contents.
  std::memset(static_cast<void*>(&q), 0, sizeof q);
  q.name = name;
  q.name_length = static_cast<int32_t>(std::strlen(name));
  q.type = d.type;
  q.var_count = static_cast<int32_t>(d.vars.size());
  for (size_t i = 0; i < d.vars.size(); ++i) q.handles[i] = lev.record(d.vars[i]);
  // The request only points into this vector, so it has to stay alive and unchanged until
  // define_constructed returns.
  std::vector<void*> extra;
  for (int v : d.extra) extra.push_back(lev.record(v));
  q.extra_handles = extra.data();
  q.extra_count = static_cast<int32_t>(extra.size());
  q.switches = d.switches;
  q.lag_count = d.lag_count;
  q.key_count = d.key_count;
  return l->ops->define_constructed(l, &q);
}

// A model of the one effect that names the constructed object.
LevModelRecord* model_of(LevInstance* l, LevConstructedRecord* object, const char* name) {
  LevModelRequest m{};
  m.name = u"AnaModel1";
  m.name_length = 9;
  m.options[0] = kLevOptStatement | kLevOptNoIntercept;
  m.options[1] = kLevOptRowsOnRequest;
  m.one = 1;
  LevModelRecord* model = l->ops->create_model(l, &m);
  if (!model) return nullptr;
  // The effect is made with no variables of its own; the constructed object then takes the first
  // handle, which is how a model refers to it.
  LevEffectRequest e = effect(name, {}, 0);
  e.handles[0] = object;
  e.handle_count = 1;
  if (l->ops->add_effect(l, model, &e) != 0) return nullptr;
  return l->ops->end_model(l, model) == 0 ? model : nullptr;
}

// A column without a text gives an empty string, so the list keeps one entry per column and a
// mismatch shows its position.
std::vector<std::string> texts_vxlev_level_effects(LevInstance* l, LevModelRecord* model) {
  std::vector<std::string> out;
  for (int32_t j = 0; j < model->column_count; ++j) {
    const char16_t* text = l->ops->column_text(l, model, 0, j, u"%V %F*%V %F", 1);
    out.push_back(text ? utf16_to_utf8(text, -1) : std::string());
  }
  return out;
}

class VxlevLevelEffectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_init();
    state().log.set_echo(false);
    state().log.clear();
  }
};

TEST_F(VxlevLevelEffectsTest, ColumnsEqualRsHandBuiltMatrices) {
  // Members pool the levels of A and B, and d occurs only in B. The lag and the collection see A
  // alone, so they stop at c.
  const std::vector<std::string> members = {"m a", "m b", "m c", "m d"};
  const std::vector<std::string> lags = {"m a", "m b", "m c"};
  struct Case {
    const char* file;
    Definition d;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"members_weighted.csv", {kLevConstructedMembers, {kColA, kColB}, {kColW1, kColW2}}, members},
      {"members_std.csv", {kLevConstructedMembers, {kColA, kColB}, {kColW1, kColW2}, kLevStdWeights}, members},
      {"members_noempty.csv", {kLevConstructedMembers, {kColA, kColB}, {}, kLevNoEmptyMembers}, members},
      {"collection.csv", {kLevConstructedCollection, {kColA, kColX}, {}}, {"A a", "A b", "A c", "x"}},
      {"lag1.csv", {kLevConstructedLag, {kColA, kColT, kColId}, {}, 0, 1, 1}, lags},
      {"lag2_extra.csv", {kLevConstructedLag, {kColA, kColT, kColId}, {kColZ}, 0, 2, 1}, lags},
  };
  const Table rows = data_rows();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Table want = read_csv_vxlev_level_effects(c.file);
    ASSERT_EQ(want.size(), rows.size());
    // A new instance for each case keeps one definition's levels and columns out of the next.
    Instance lev(variables());
    LevInstance* l = lev.lev();
    LevConstructedRecord* object = define(lev, "m", c.d);
    ASSERT_NE(object, nullptr);
    LevModelRecord* model = model_of(l, object, "m");
    ASSERT_NE(model, nullptr);
    // Rows come after the model is complete; the column count is checked only after prepare,
    // because it depends on the levels found in them.
    lev.rows(rows);
    ASSERT_EQ(lev.prepare(), 0) << ::testing::PrintToString(lev.messages());
    const size_t p = want[0].size();
    ASSERT_EQ(model->column_count, static_cast<int32_t>(p));
    EXPECT_EQ(object->column_count, static_cast<int32_t>(p));
    EXPECT_EQ(texts_vxlev_level_effects(l, model), c.texts);
    // The row buffer is fetched once and read again after each build_row, which overwrites it in
    // place.
    const double* row = model->design_row;
    ASSERT_EQ(l->ops->rewind(l), 0);
    for (size_t r = 0; r < want.size(); ++r) {
      ASSERT_EQ(l->ops->next(l), 1);
      // An NA in the first cell marks the whole row as missing. Such a row must be flagged by load
      // and has no values to compare, so it is never built.
      const bool missing = want[r][0] == "NA";
      EXPECT_EQ(l->ops->load(l, model) & kLevStatusMissing, missing ? kLevStatusMissing : 0u) << "row " << r + 1;
      if (missing) continue;
      ASSERT_EQ(l->ops->build_row(l, model, 1, 0), 0);
      for (size_t j = 0; j < p; ++j) EXPECT_NEAR(row[j], std::stod(want[r][j]), 1e-12) << "row " << r + 1 << " column " << j;
    }
    EXPECT_EQ(l->ops->next(l), 0);
  }
}

TEST_F(VxlevLevelEffectsTest, ColumnsFollowEachByGroupsLevels) {
  Instance lev(variables());
  LevInstance* l = lev.lev();
  LevConstructedRecord* object = define(lev, "m", {kLevConstructedMembers, {kColA, kColB}, {}});
  ASSERT_NE(object, nullptr);
  LevModelRecord* model = model_of(l, object, "m");
  ASSERT_NE(model, nullptr);
  Table rows = data_rows();
  lev.rows(Table(rows.begin(), rows.begin() + 2));  // A and B: a, b, c
  ASSERT_EQ(lev.prepare(), 0);
  EXPECT_EQ(texts_vxlev_level_effects(l, model), (std::vector<std::string>{"m a", "m b", "m c"}));
  // The object and the model outlive the reset; only the rows are replaced. The columns must
  // shrink from three to two, with d moving into second place.
  l->ops->reset(l);
  lev.rows(Table(rows.begin() + 5, rows.begin() + 6));  // a and d
  ASSERT_EQ(l->ops->prepare(l), 0);
  EXPECT_EQ(object->column_count, 2);
  EXPECT_EQ(texts_vxlev_level_effects(l, model), (std::vector<std::string>{"m a", "m d"}));
}

TEST_F(VxlevLevelEffectsTest, LagRefusesRowsItCannotOrder) {
  // The first case fails on a duplicate key and period without any switch. The second has period 2
  // before period 1 within key 1, and in the third key 1 returns after key 2.
  struct Case {
    const char* what;
    Table rows;
    int32_t switches;
    const char* text;
  };
  // id, t, A, B, w1, w2, x, z, y
  const Case cases[] = {
      {"two rows of one key and period",
       {{"1", "1", "a", "b", "1", "1", "0", "0", "0"}, {"1", "1", "b", "b", "1", "1", "0", "0", "0"}},
       0,
       "two rows of one key at the same t"},
      {"sorted keys that are not",
       {{"1", "2", "a", "b", "1", "1", "0", "0", "0"}, {"1", "1", "b", "b", "1", "1", "0", "0", "0"}},
       kLevSortedKeys,
       "was told its keys are sorted"},
      {"sorted keys interleaved",
       {{"1", "1", "a", "b", "1", "1", "0", "0", "0"},
        {"2", "1", "b", "b", "1", "1", "0", "0", "0"},
        {"1", "2", "b", "b", "1", "1", "0", "0", "0"}},
       kLevSortedKeys,
       "was told its keys are sorted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Instance lev(variables());
    LevConstructedRecord* object = define(lev, "k", {kLevConstructedLag, {kColA, kColT, kColId}, {}, c.switches, 1, 1});
    ASSERT_NE(object, nullptr);
    ASSERT_NE(model_of(lev.lev(), object, "k"), nullptr);
    lev.rows(c.rows);
    // Definition and model are accepted above, because these faults lie in the data and show only
    // once the rows are prepared.
    EXPECT_NE(lev.prepare(), 0);
    const auto messages = lev.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.back().find(c.text), std::string::npos) << messages.back();
  }
  // Sorted keys in order pass.
  Instance lev(variables());
  LevConstructedRecord* object = define(lev, "k", {kLevConstructedLag, {kColA, kColT, kColId}, {}, kLevSortedKeys, 1, 1});
  ASSERT_NE(model_of(lev.lev(), object, "k"), nullptr);
  // Key 2 comes before key 1, so sorted here asks for each key's rows to be together with rising
  // periods, not for the keys themselves to ascend.
  lev.rows({{"2", "1", "a", "b", "1", "1", "0", "0", "0"}, {"2", "2", "b", "b", "1", "1", "0", "0", "0"},
            {"1", "1", "b", "b", "1", "1", "0", "0", "0"}});
  EXPECT_EQ(lev.prepare(), 0);
}

// Unlike the lag's row checks, these refusals come from the definition alone: define() returns
// null before a model or a row exists.
TEST_F(VxlevLevelEffectsTest, DefinitionsTheLevelizationRefuses) {
  Instance lev(variables());
  struct Case {
    const char* what;
    Definition d;
  };
  // In the weight cases, one weight is given for two members, then B, a CLASS variable, stands
  // where a number is needed. The lag without keys has key_count 0, and the next has a valid key
  // but lag_count 0.
  const Case cases[] = {
      {"a member that is not a CLASS variable", {kLevConstructedMembers, {kColA, kColX}, {}}},
      {"fewer weights than members", {kLevConstructedMembers, {kColA, kColB}, {kColW1}}},
      {"a weight that is not numeric", {kLevConstructedMembers, {kColA, kColB}, {kColW1, kColB}}},
      {"a lag without keys", {kLevConstructedLag, {kColA, kColT}, {}, 0, 1, 0}},
      {"a lag count of 0", {kLevConstructedLag, {kColA, kColT, kColId}, {}, 0, 0, 1}},
      {"a lag over a continuous variable", {kLevConstructedLag, {kColX, kColT, kColId}, {}, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(define(lev, "e", c.d), nullptr);
    EXPECT_FALSE(lev.messages().empty());
  }
}

}  // namespace
}  // namespace zyl::host
