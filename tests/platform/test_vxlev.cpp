// The stand-in levelization vxlev: registration and its refusals, level orders, reference and event
// levels, missing values and cut display widths over rows that a feed hands in, models and effects,
// the error object, the row feed the host wraps, and fault injection.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/abi/types.h"
#include "platform/directory.h"
#include "platform/ext_vxlev.h"
#include "platform/ext_vxlev_impl.h"
#include "platform/host_state.h"
#include "platform/lev_test_instance.h"

namespace zyl::host {
namespace {

class VxlevTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_init();
    state().log.set_echo(false);
    state().log.clear();
  }
};

using Levels = std::vector<std::string>;

// ---------------------------------------------------------------------------------------------

TEST_F(VxlevTest, LevelOrdersOfCharacterAndNumericVariables) {
  // c: b 3 times, c twice, a and A once; first seen b, a, c, A.
  // n: 10 three times, 9 twice, 2.5 and 100 once; first seen 10, 9, 2.5, 100.
  const std::vector<std::vector<std::string>> data = {{"b", "10"}, {"a", "9"},  {"c", "10"}, {"b", "2.5"},
                                                      {"c", "9"},  {"b", "10"}, {"A", "100"}};
  const struct {
    int32_t order;
    bool descending;
    Levels c, n;
  } cases[] = {
      {kOrderFormatted, false, {"A", "a", "b", "c"}, {"2.5", "9", "10", "100"}},
      {kOrderInternal, false, {"A", "a", "b", "c"}, {"2.5", "9", "10", "100"}},
      {kOrderData, false, {"b", "a", "c", "A"}, {"10", "9", "2.5", "100"}},
      {kOrderFreq, false, {"b", "c", "A", "a"}, {"10", "9", "2.5", "100"}},
      {kOrderFreqFormatted, false, {"b", "c", "A", "a"}, {"10", "9", "2.5", "100"}},
      {kOrderFreqData, false, {"b", "c", "a", "A"}, {"10", "9", "2.5", "100"}},
      {kOrderFreqInternal, false, {"b", "c", "A", "a"}, {"10", "9", "2.5", "100"}},
      {kOrderFormatted, true, {"c", "b", "a", "A"}, {"100", "10", "9", "2.5"}},
      {kOrderFreq, true, {"a", "A", "c", "b"}, {"100", "2.5", "9", "10"}},
      {kOrderData, true, {"A", "c", "a", "b"}, {"100", "2.5", "9", "10"}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(std::string(1, static_cast<char>(t.order)) + (t.descending ? " descending" : ""));
    VarSpec c{"c"}, n{"n"};
    c.numeric = false;
    c.length = 1;
    c.order = n.order = t.order;
    c.descending = n.descending = t.descending;
    Instance lev({c, n});
    lev.rows(data);
    ASSERT_EQ(lev.prepare(), 0);
    EXPECT_EQ(lev.levels(0), t.c);
    EXPECT_EQ(lev.levels(1), t.n);
    EXPECT_EQ(lev.record(1)->level_count, 4);
    EXPECT_EQ(lev.record(2)->ref_index, 3);  // LAST
  }
}

TEST_F(VxlevTest, NumericVariablesWithAFormatOfTheirOwnOrderByTheFormattedText) {
  VarSpec n{"n"};
  n.format = "COMMA8.";
  Instance lev({n});
  lev.rows({{"10"}, {"9"}, {"100"}, {"2.5"}});
  ASSERT_EQ(lev.prepare(), 0);
  EXPECT_EQ(lev.levels(0), (Levels{"10", "100", "2.5", "9"}));
}

TEST_F(VxlevTest, ReferenceAndEventLevels) {
  const struct {
    const char* what;
    int32_t role, ref_kind;
    const char* ref;
    int32_t event_kind;
    const char* event;
    int32_t ref_index, event_index;
  } cases[] = {
      {"CLASS FIRST", kLevRoleClass, kLevelFirst, "", 0, "", 0, -1},
      {"CLASS LAST", kLevRoleClass, kLevelLast, "", 0, "", 2, -1},
      {"CLASS 'b'", kLevRoleClass, kLevelText, "b  ", 0, "", 1, -1},
      {"response FIRST event", kLevRoleResponse, 0, "", kLevelFirst, "", 1, 0},
      {"response LAST event", kLevRoleResponse, 0, "", kLevelLast, "", 0, 2},
      {"response event 'c'", kLevRoleResponse, 0, "", kLevelText, "c", 0, 2},
      {"response REF 'a'", kLevRoleResponse, kLevelText, "a", 0, "", 0, 1},
      {"response REF FIRST", kLevRoleResponse, kLevelFirst, "", 0, "", 0, 1},
      {"response REF LAST", kLevRoleResponse, kLevelLast, "", 0, "", 2, 0},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    VarSpec v{"v", t.role, false, 2};
    v.ref_kind = t.ref_kind;
    v.ref = t.ref;
    v.event_kind = t.event_kind;
    v.event = t.event;
    Instance lev({v});
    lev.rows({{"b"}, {"c"}, {"a"}, {"b"}});
    ASSERT_EQ(lev.prepare(), 0);
    EXPECT_EQ(lev.levels(0), (Levels{"a", "b", "c"}));
    EXPECT_EQ(lev.record(1)->ref_index, t.ref_index);
    EXPECT_EQ(lev.record(1)->event_index, t.event_index);
    EXPECT_EQ(lev.record(1)->event_code, t.event_kind);
  }
}

TEST_F(VxlevTest, ALevelTextThatNamesNoLevelFailsThePrepareWithAnExplanation) {
  VarSpec g{"g", kLevRoleClass, false, 1};
  g.ref_kind = kLevelText;
  g.ref = "z";
  VarSpec y{"y", kLevRoleResponse, false, 1};
  y.event_kind = kLevelText;
  y.event = "9";
  for (const VarSpec& v : {g, y}) {
    Instance lev({v});
    lev.rows({{"a"}, {"b"}});
    EXPECT_EQ(static_cast<uint32_t>(lev.prepare()), kLevStatusNoLevels);
    ASSERT_EQ(lev.messages().size(), 1u);
    EXPECT_NE(lev.messages()[0].find(v.role == kLevRoleClass ? "reference level 'z' is not a level of the variable g"
                                                             : "event level '9' is not a level of the response y"),
              std::string::npos)
        << lev.messages()[0];
  }
}

TEST_F(VxlevTest, MissingValuesFormALevelOnlyWhenAsked) {
  for (bool missing : {false, true}) {
    VarSpec n{"n"}, c{"c", kLevRoleClass, false, 3};
    n.missing = c.missing = missing;
    Instance lev({n, c});
    lev.rows({{"3", "x"}, {".", "   "}, {"1", "y"}, {".", " "}});
    ASSERT_EQ(lev.prepare(), 0);
    EXPECT_EQ(lev.levels(0), missing ? Levels({".", "1", "3"}) : Levels({"1", "3"}));
    EXPECT_EQ(lev.levels(1), missing ? Levels({"", "x", "y"}) : Levels({"x", "y"}));
    if (missing) {
      EXPECT_EQ(lev_impl(lev.lev())->vars[0]->levels[0].count, 2);
    }
  }
}

TEST_F(VxlevTest, ValuesCutToTheDisplayWidthShareALevel) {
  VarSpec c{"c", kLevRoleClass, false, 6};
  c.display = 3;
  VarSpec n{"n"};
  n.display = 3;
  Instance lev({c, n});
  lev.rows({{"abcd", "1.25"}, {"abce", "1.2"}, {"  xyz", "1.29"}, {"ab", "3"}});
  ASSERT_EQ(lev.prepare(), 0);
  EXPECT_EQ(lev.levels(0), (Levels{"ab", "abc", "xyz"}));
  EXPECT_EQ(lev.levels(1), (Levels{"1.2", "3"}));
}

TEST_F(VxlevTest, NumbersAreWrittenAsTheDefaultFormatWritesThem) {
  const struct {
    double value;
    int width;
    const char* text;
  } cases[] = {
      {301, 12, "301"},
      {0.1, 12, "0.1"},
      {233.06, 12, "233.06"},
      {-1.5, 12, "-1.5"},
      {1.0 / 3, 12, "0.3333333333"},
      {1e15, 12, "1E15"},
      {123456789012345.0, 12, "1.2345679E14"},
      {2.5e-7, 12, "2.5E-7"},
      {0, 12, "0"},
      {1234567, 4, "1E6"},
      {-1234567, 2, "**"},
  };
  for (const auto& c : cases) EXPECT_EQ(lev_best_format(c.value, c.width), c.text) << c.value;
  EXPECT_EQ(lev_best_format(missing_value(), 12), ".");
  // Whole numbers, written without the formatting of a double when their digits fit, against
  // the shortest %G text that fits the width: around the widths' and the precision's digit counts,
  // negative ones, and those too long for the width.
  auto by_printf = [](double value, int width) {
    char buf[64];
    for (int precision = std::min(width, 17); precision >= 1; --precision) {
      std::snprintf(buf, sizeof buf, "%.*G", precision, value);
      std::string s(buf);
      const size_t e = s.find('E');
      if (e != std::string::npos) {
        const std::string exponent = s.substr(e + 1);
        const size_t digits = exponent.find_first_not_of("+-0");
        s = s.substr(0, e) + "E" + (exponent[0] == '-' ? "-" : "") +
            (digits == std::string::npos ? "0" : exponent.substr(digits));
      }
      if (static_cast<int>(s.size()) <= width) return s;
    }
    return std::string(static_cast<size_t>(width), '*');
  };
  for (int width : {1, 2, 3, 8, 12, 16, 17, 18, 32}) {
    for (double magnitude = 1; magnitude < 1e19; magnitude *= 10) {
      for (double value : {magnitude, magnitude - 1, magnitude + 1, 7 * magnitude, 123456789.0, 99999999999999984.0}) {
        for (double v : {value, -value}) {
          if (v == 0) continue;
          EXPECT_EQ(lev_best_format(v, width), by_printf(v, width)) << v << " in " << width;
        }
      }
    }
  }
}

TEST_F(VxlevTest, TheFeedIsRestartedAndReadInBufferfulsUntilItEnds) {
  VarSpec n{"n"};
  Instance lev({n});
  std::vector<std::vector<std::string>> many;
  for (int i = 0; i < 700; ++i) many.push_back({std::to_string(i % 7)});
  lev.rows(many);
  ASSERT_EQ(lev.prepare(), 0);
  EXPECT_EQ(lev_impl(lev.lev())->row_count, 700);
  EXPECT_EQ(g_rows.restarts, 1);
  EXPECT_EQ(lev.levels(0).size(), 7u);
  // A second prepare of the same group reads nothing again; a reset does.
  EXPECT_EQ(lev.lev()->ops->prepare(lev.lev()), 0);
  EXPECT_EQ(g_rows.restarts, 1);
  lev.lev()->ops->reset(lev.lev());
  EXPECT_EQ(lev.lev()->ops->prepare(lev.lev()), 0);
  EXPECT_EQ(g_rows.restarts, 2);
}

// Groups larger than the row store's blocks, with runs of repeated values (the rows of one set or
// subject) and runs of missing values: every row keeps its values and its level, and a smaller
// group after it is read afresh. A group larger than one feed's rows is not kept: each walk reads
// it again through the feed, from its first row, also when a walk stopped part-way; a group of one
// feed's rows is read once.
TEST_F(VxlevTest, LargeGroupsWithRunsOfRepeatedValuesKeepEveryRowsValuesAndLevel) {
  VarSpec n{"n"}, x{"x", kLevRoleContinuous};
  Instance lev({n, x});
  for (int64_t size : {int64_t{9001}, int64_t{700}, int64_t{256}, int64_t{257}, int64_t{3}}) {
    SCOPED_TRACE(size);
    std::vector<std::vector<std::string>> table;
    std::vector<int32_t> expected;
    for (int64_t r = 0; r < size; ++r) {
      const int64_t run = r / 3;
      const bool missing = run % 7 == 3;
      table.push_back({missing ? "." : std::to_string(10 + run % 50), std::to_string(r)});
      expected.push_back(missing ? -1 : static_cast<int32_t>(run % 50));
    }
    // Levels 10 .. 59 that some row has, in order.
    std::vector<int32_t> rank(50, -1);
    for (int32_t e : expected)
      if (e >= 0) rank[static_cast<size_t>(e)] = 0;
    std::vector<std::string> keys;
    for (size_t k = 0; k < 50; ++k)
      if (rank[k] == 0) {
        rank[k] = static_cast<int32_t>(keys.size());
        keys.push_back(std::to_string(10 + k));
      }
    for (int32_t& e : expected)
      if (e >= 0) e = rank[static_cast<size_t>(e)];
    lev.rows(table);
    ASSERT_EQ(lev.prepare(), 0);
    const int restarts = g_rows.restarts;
    LevInstance* li = lev.lev();
    const LevImpl* impl = lev_impl(li);
    ASSERT_EQ(impl->row_count, size);
    const LevVar& v = *impl->vars[0];
    const size_t levels = keys.size();
    ASSERT_EQ(v.levels.size(), levels);
    std::vector<int64_t> counts(levels, 0);
    for (int64_t r = 0; r < size; ++r) {
      ASSERT_EQ(v.row_levels[static_cast<size_t>(r)], expected[static_cast<size_t>(r)]) << r;
      if (expected[static_cast<size_t>(r)] >= 0) counts[static_cast<size_t>(expected[static_cast<size_t>(r)])] += 1;
    }
    for (size_t k = 0; k < levels; ++k) {
      EXPECT_EQ(v.levels[k].key, keys[k]);
      EXPECT_EQ(v.levels[k].count, counts[k]) << k;
    }
    // Three walks, the second stopped after 300 rows.
    for (int walk = 0; walk < 3; ++walk) {
      ASSERT_EQ(li->ops->rewind(li), 0);
      int64_t r = 0;
      while ((walk != 1 || r < 300) && li->ops->next(li)) {
        ASSERT_LT(r, size);
        ASSERT_EQ(impl->vars[1]->abi.value, static_cast<double>(r)) << r;
        ASSERT_EQ(impl->vars[0]->abi.level_index, expected[static_cast<size_t>(r)]) << r;
        ++r;
      }
      EXPECT_EQ(r, walk == 1 ? std::min<int64_t>(size, 300) : size);
    }
    EXPECT_EQ(g_rows.restarts - restarts, size > 256 ? 3 : 0);
  }
}

// Whole numbers in rising order take new levels without a look-up; once a value breaks the order
// (an earlier number again, a number that is not whole but shares a whole number's key, a number
// too long to be written as its digits) every level is looked up again: each row its level.
TEST_F(VxlevTest, RisingWholeNumbersAndWhatBreaksTheirRunShareLevelsByKey) {
  const struct {
    std::vector<std::string> values;
    Levels levels;
    std::vector<int32_t> rows;
  } cases[] = {
      {{"1", "2", "3", "2", "5.0000000000001", "5", "10", "9"},
       {"1", "2", "3", "5", "9", "10"},
       {0, 1, 2, 1, 3, 3, 5, 4}},
      {{"-4", "-2", "7", "-2.00000000000001", "8"}, {"-4", "-2", "7", "8"}, {0, 1, 2, 1, 3}},
      {{"123456789012345", "123456789012346", "3"}, {"3", "1.2345679E14"}, {1, 1, 0}},
      {{"1", "0", "-0", "2", "1"}, {"0", "-0", "1", "2"}, {2, 0, 1, 3, 2}},
      {{"1", ".", "2", "1"}, {"1", "2"}, {0, -1, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values.size());
    VarSpec n{"n"};
    Instance lev({n});
    std::vector<std::vector<std::string>> table;
    for (const std::string& v : c.values) table.push_back({v});
    lev.rows(table);
    ASSERT_EQ(lev.prepare(), 0);
    EXPECT_EQ(lev.levels(0), c.levels);
    EXPECT_EQ(lev_impl(lev.lev())->vars[0]->row_levels, c.rows);
  }
}

// Values that come back after other values (a response's 0 and 1, a small class, more distinct
// values than a small table holds), values that differ in their bits but share a key (values cut
// to the display width) and missing values with and without a level of their own:
// each row gets the level a fresh look at its value gives, each level its count and its smallest
// value.
TEST_F(VxlevTest, ValuesThatComeBackTakeTheLevelTheirKeyGives) {
  const std::vector<std::string> cycle = {"1", "0", "-0", "1.25", "1.2", ".", "1", "0"};
  for (bool missing_level : {false, true}) {
    VarSpec n{"n"};
    n.display = 3;
    n.missing = missing_level;
    Instance lev({n});
    std::vector<std::vector<std::string>> table;
    std::vector<std::string> keys;
    for (int r = 0; r < 3000; ++r) {
      // Every third row a value of 200 distinct ones, so that far more values than a small table
      // holds come back in turn.
      std::string value = r % 3 == 2 ? std::to_string(100 + (r * 7) % 200) : cycle[static_cast<size_t>(r) % cycle.size()];
      table.push_back({value});
      std::string key = value == "1.25" ? "1.2" : value;
      keys.push_back(key);
    }
    lev.rows(table);
    ASSERT_EQ(lev.prepare(), 0);
    const LevVar& v = *lev_impl(lev.lev())->vars[0];
    std::map<std::string, int64_t> counts;
    for (const auto& k : keys)
      if (k != "." || missing_level) counts[k] += 1;
    ASSERT_EQ(v.levels.size(), counts.size());
    for (size_t r = 0; r < keys.size(); ++r) {
      const int32_t level = v.row_levels[r];
      if (keys[r] == "." && !missing_level) {
        ASSERT_EQ(level, -1) << r;
        continue;
      }
      ASSERT_GE(level, 0) << r;
      ASSERT_EQ(v.levels[static_cast<size_t>(level)].key, keys[r]) << r;
    }
    for (const LevLevel& level : v.levels) {
      EXPECT_EQ(level.count, counts[level.key]) << level.key;
      if (level.key == "1.2") {
        EXPECT_EQ(level.number, 1.2);
      }
    }
  }
}

TEST_F(VxlevTest, TheHostKeepsACallbackObjectInTheFeedCell) {
  VarSpec n{"n"};
  Instance lev({n});
  lev.rows({{"1"}});
  ASSERT_EQ(lev.prepare(), 0);
  void* object = *lev.lev()->feed_cell;
  EXPECT_NE(object, reinterpret_cast<void*>(&test_feed));
  EXPECT_NE(object, nullptr);
  // The module frees what the cell holds at the end of its step; the host knows the object.
  auto free_object = reinterpret_cast<void (*)(void*)>(directory()[1][6]);
  free_object(object);
  *lev.lev()->feed_cell = nullptr;
  EXPECT_FALSE(state().log.contains("does not know"));
}

TEST_F(VxlevTest, RegistrationsThatCannotBeUsedAreRefusedWithAnExplanation) {
  LevCreateParams p{};
  p.row_size = 16;
  const struct {
    const char* what;
    void (*change)(VariableDescriptor&);
    const char* text;
  } cases[] = {
      {"unknown role", [](VariableDescriptor& d) { d.role = 5; }, "unknown role 5"},
      {"no number", [](VariableDescriptor& d) { d.number = 0; }, "has no variable number"},
      {"past the row", [](VariableDescriptor& d) { d.row_offset = 12; }, "does not fit the input row of 16 bytes"},
      {"short number", [](VariableDescriptor& d) { d.length = 4; }, "must have the length 8"},
      {"no order", [](VariableDescriptor& d) { d.order = 'Q'; }, "unknown level order"},
      {"text without end", [](VariableDescriptor& d) { std::memset(d.ref_text, 'x', sizeof d.ref_text); },
       "does not end inside its field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LevInstance* lev = lev_create(&p, nullptr);
    VarSpec g{"g"};
    VariableDescriptor d = describe(g, 1, 0);
    c.change(d);
    EXPECT_EQ(static_cast<uint32_t>(lev->ops->add_variable(lev, &d)), kLevStatusRefused);
    auto* error = static_cast<LevErrorObject*>(lev->error_object);
    EXPECT_EQ(error->has_text(error, error, 0), 1);
    ASSERT_FALSE(lev_impl(lev)->messages.empty());
    EXPECT_NE(lev_impl(lev)->messages[0].second.find(c.text), std::string::npos) << lev_impl(lev)->messages[0].second;
    EXPECT_TRUE(lev_destroy(lev));
  }
  // After the prepare no variable can be added.
  LevInstance* lev = lev_create(&p, nullptr);
  VarSpec g{"g"};
  VariableDescriptor d = describe(g, 1, 0);
  EXPECT_EQ(lev->ops->add_variable(lev, &d), 0);
  EXPECT_EQ(lev->ops->prepare(lev), 0);
  d.number = 2;
  EXPECT_NE(lev->ops->add_variable(lev, &d), 0);
  EXPECT_TRUE(lev_destroy(lev));
}

TEST_F(VxlevTest, AVariableInASecondRoleIsTheSameRecord) {
  VarSpec x{"x", kLevRoleContinuous};
  VarSpec o{"x", kLevRoleOffset};
  VarSpec b{"x", kLevRoleBy};
  LevCreateParams p{};
  p.row_size = 24;
  LevInstance* lev = lev_create(&p, nullptr);
  VariableDescriptor dx = describe(x, 3, 0), dob = describe(o, 3, 8), db = describe(b, 3, 16);
  EXPECT_EQ(lev->ops->add_variable(lev, &dx), 0);
  EXPECT_EQ(static_cast<uint32_t>(lev->ops->add_variable(lev, &dob)), kLevStatusKnown);
  EXPECT_EQ(lev->ops->add_variable(lev, &db), 0);
  LevVariableRecord* r = lev->ops->variable_by_number(lev, nullptr, 0, 3);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(lev->ops->variable_by_role(lev, nullptr, kLevRoleOffset, 0), r);
  EXPECT_EQ(lev->ops->variable_by_role(lev, nullptr, kLevRoleBy, 0), r);
  EXPECT_EQ(lev->ops->variable_by_role(lev, nullptr, kLevRoleBy, 1), nullptr);
  EXPECT_EQ(lev->ops->variable_by_role(lev, nullptr, kLevRoleResponse, 0), nullptr);
  EXPECT_EQ(lev->ops->variable_by_number(lev, nullptr, 0, 4), nullptr);
  EXPECT_TRUE(lev_destroy(lev));
}

TEST_F(VxlevTest, ModelsTakeTheirVariablesAtCallTimeAndRefuseWhatTheyCannotHold) {
  VarSpec a{"a"}, b{"b"}, x{"x", kLevRoleContinuous}, y{"y", kLevRoleResponse};
  Instance lev({a, b, x, y});
  ASSERT_EQ(lev.status(), (std::vector<int32_t>{0, 0, 0, 0}));
  LevInstance* l = lev.lev();
  LevVariableRecord *ra = lev.record(1), *rb = lev.record(2), *rx = lev.record(3), *ry = lev.record(4);
  void* cell = ry;
  LevModelRequest m{};
  m.name = u"AnaModel1";
  m.name_length = 9;
  m.options[0] = 0x20;
  m.options[1] = 0x40;
  m.response_cell = &cell;
  m.one = 1;
  LevModelRecord* model = l->ops->create_model(l, &m);
  ASSERT_NE(model, nullptr);
  cell = nullptr;  // the module's cell dies with its parse
  EXPECT_EQ(l->ops->variable_by_role(l, model, kLevRoleResponse, 0), ry);
  EXPECT_EQ(model->options[0], 0x20);
  EXPECT_EQ(model->options[1], 0x40);
  EXPECT_EQ(std::u16string(model->name, static_cast<size_t>(model->name_length)), u"AnaModel1");
  EXPECT_EQ(l->ops->create_model(l, &m), nullptr);  // the same name again
  EXPECT_NE(lev.messages()[0].find("exists already"), std::string::npos);

  LevEffectRequest ok = effect("a*b(x)", {ra, rb, rx}, 2);
  EXPECT_EQ(l->ops->add_effect(l, model, &ok), 0);
  // An effect crossed with subjects has them behind its own variables.
  LevEffectRequest with_subjects = effect("x", {rx, ra, rb}, 2);
  EXPECT_EQ(l->ops->add_effect(l, model, &with_subjects), 0);
  const struct {
    const char* what;
    LevEffectRequest request;
    const char* text;
  } bad[] = {
      {"31 variables",
       [&] {
         LevEffectRequest e = effect("big", {}, 0);
         e.handle_count = 31;
         return e;
       }(),
       "has 31 variables; an effect holds at most 30"},
      {"crossed count", effect("a", {ra}, 2), "invalid crossed count"},
      {"crossed continuous", effect("x*a", {rx, ra}, 2), "crosses 2 variables but has only 1 CLASS variables"},
      {"unknown handle", effect("q", {reinterpret_cast<LevVariableRecord*>(&m)}, 0), "does not know"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(l->ops->add_effect(l, model, &c.request), 0);
    ASSERT_EQ(lev.messages().size(), 1u);
    EXPECT_NE(lev.messages()[0].find(c.text), std::string::npos) << lev.messages()[0];
  }
  EXPECT_EQ(l->ops->end_model(l, model), 0);
  EXPECT_NE(l->ops->end_model(l, model), 0);
  EXPECT_NE(l->ops->add_effect(l, model, &ok), 0);
  EXPECT_NE(lev.messages()[0].find("after its end"), std::string::npos);
  EXPECT_EQ(lev_impl(l)->models[0]->effects.size(), 2u);
  EXPECT_EQ(lev_impl(l)->models[0]->effects[0].name, "a*b(x)");
}

// A sink as the module's log text sink is seen by the object: its wide writer at +0x38.
struct FakeSink {
  LogTextSink abi{};  // first
  std::vector<std::pair<std::u16string, int32_t>> written;
};
int32_t fake_write(LogTextSink* sink, const char16_t* text, int64_t n, int32_t kind) {
  reinterpret_cast<FakeSink*>(sink)->written.emplace_back(std::u16string(text, static_cast<size_t>(n)), kind);
  return 0;
}

TEST_F(VxlevTest, TheErrorObjectPrintsTheLastFailureIntoAnAttachedSink) {
  LevCreateParams p{};
  LevInstance* lev = lev_create(&p, nullptr);
  auto* error = static_cast<LevErrorObject*>(lev->error_object);
  EXPECT_EQ(error->tag, kHostObjectTag);
  EXPECT_EQ(error->has_text(error, error, 0), 0);
  LevModelRequest m{};
  m.name = u"100%";
  m.name_length = 4;
  ASSERT_NE(lev->ops->create_model(lev, &m), nullptr);
  EXPECT_EQ(lev->ops->create_model(lev, &m), nullptr);
  EXPECT_EQ(error->has_text(error, error, 0), 1);
  FakeSink sink{};
  sink.abi.write_wide = &fake_write;
  EXPECT_EQ(error->attach(error, 0x20000, 0, &sink.abi, 0, 0, 0, 0, 0), 0);
  error->print(error);
  EXPECT_EQ(error->attach(error, 0x20000, 0, nullptr, 0, 0, 0, 0, 0), 0);
  error->print(error);  // nothing attached: nothing written
  ASSERT_EQ(sink.written.size(), 1u);
  // The sink takes the text as a format, so the name's '%' is doubled.
  EXPECT_EQ(sink.written[0].first, u"ERROR: The model 100%% exists already.\n");
  EXPECT_EQ(sink.written[0].second, 4);
  // A request that works starts a new explanation.
  m.name = u"other";
  m.name_length = 5;
  ASSERT_NE(lev->ops->create_model(lev, &m), nullptr);
  EXPECT_EQ(error->has_text(error, error, 0), 0);
  EXPECT_TRUE(lev_destroy(lev));
}

TEST_F(VxlevTest, FaultInjectionFailsTheNthCallOfAnOperation) {
  ::setenv("ZYL_LEV_FAIL", "add_variable:2,end_model:1", 1);
  VarSpec a{"a"}, b{"b"};
  Instance lev({a, b});
  ::unsetenv("ZYL_LEV_FAIL");
  EXPECT_EQ(lev.status()[0], 0);
  EXPECT_EQ(static_cast<uint32_t>(lev.status()[1]), kLevStatusRefused);
  LevModelRequest m{};
  m.name = u"M";
  m.name_length = 1;
  LevModelRecord* model = lev.lev()->ops->create_model(lev.lev(), &m);
  ASSERT_NE(model, nullptr);
  EXPECT_NE(lev.lev()->ops->end_model(lev.lev(), model), 0);
  EXPECT_EQ(lev.lev()->ops->end_model(lev.lev(), model), 0);
}

TEST_F(VxlevTest, AMissingExtensionMakesNoInstanceAndUnknownObjectsAreNotReleased) {
  state().knobs.missing_extensions.insert("vxlev");
  LevCreateParams p{};
  EXPECT_EQ(lev_create(&p, nullptr), nullptr);
  state().knobs.missing_extensions.erase("vxlev");
  EXPECT_TRUE(state().log.contains("Extension vxlev could not be loaded"));
  int not_an_instance = 0;
  EXPECT_FALSE(lev_destroy(&not_an_instance));
  LevInstance* lev = lev_create(&p, nullptr);
  EXPECT_TRUE(lev_destroy(lev));
  EXPECT_FALSE(lev_destroy(lev));
  EXPECT_EQ(lev_impl(lev), nullptr);
}

}  // namespace
}  // namespace zyl::host
