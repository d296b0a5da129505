// Bar expansion, the effect chain and effect names: the effects that bar lists make and their order,
// the sets against R's terms(), duplicates, the interaction limit, names cut to the name width
// (also in a multi-byte encoding) and the SEM trace.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "host/abi/text_service.h"
#include "host/effect_actions.h"
#include "test_effect_actions_capture.h"

namespace zyl::host {
void* nls_object();
}

namespace zyl {
namespace {

constexpr const char* kLong1 = "abcdefghijklmnopqrstu";              // 21 characters
constexpr const char* kLong2 = "vwxyzabcdefghijklmnop";              // 21 characters
constexpr const char* kLong32 = "abcdefghijklmnopqrstuvwxyz_12345";  // 32 characters

// CLASS variables a to q, continuous x and z.
std::string data_text() {
  std::string header = "y,x,z";
  for (char c = 'a'; c <= 'q'; ++c) header += std::string(",") + c;
  header += std::string(",") + kLong1 + "," + kLong2 + "," + kLong32 + ",s";
  std::string rows;
  for (int r = 0; r < 4; ++r) {
    rows += std::to_string(r + 1) + "," + std::to_string(r * 2) + "," + std::to_string(r * 3);
    for (int i = 0; i < 17 + 4; ++i) rows += "," + std::to_string((r + i) % 2);
    rows += "\n";
  }
  return header + "\n" + rows;
}

std::string class_statement() {
  std::string s = "class";
  for (char c = 'a'; c <= 'q'; ++c) s += std::string(" ") + c;
  return s + " " + kLong1 + " " + kLong2 + " " + kLong32 + " s";
}

class BarExpansion : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    work_.write("d.csv", data_text());
  }
  test::EffectRun model(const std::string& effects, const std::string& debug = "") {
    return test::run_effects({"proc zorvel data=d", class_statement(), "model y = " + effects}, debug);
  }
  test::WorkFolder work_;
};

using Names = std::vector<std::string>;

TEST_F(BarExpansion, EffectsComeInTheOrderOfCreation) {
  const struct {
    const char* effects;
    Names names;
  } cases[] = {
      {"a|b|c", {"a", "b", "a*b", "c", "a*c", "b*c", "a*b*c"}},
      {"a|b|c@2", {"a", "b", "a*b", "c", "a*c", "b*c"}},
      {"a|b|c@1", {"a", "b", "c"}},
      {"a|b@3", {"a", "b", "a*b"}},
      {"a|b(c)", {"a", "b(c)", "a*b(c)"}},
      // A CLASS variable crossed with itself is itself; a continuous one makes a polynomial term.
      {"a|a", {"a"}},
      {"x|x", {"x", "x*x"}},
      {"x|a", {"x", "a", "x*a"}},
      // b both crossed and nested: the crossing is discarded.
      {"a(b)|b", {"a(b)", "b"}},
      // Positions are sorted, so the order of writing does not matter.
      {"b*a", {"a*b"}},
      {"a*b b*a", {"a*b"}},
      {"a(c*b) a(b c)", {"a(b*c)"}},
      {"a*a", {"a"}},
      {"x*x*x", {"x*x*x"}},
      {"a b a|b", {"a", "b", "a*b"}},
      {"a|b c|a", {"a", "b", "a*b", "c", "a*c"}},
      {"a*b|c", {"a*b", "c", "a*b*c"}},
      {"x*a|z(b)", {"x*a", "z(b)", "x*z*a(b)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.effects);
    test::EffectRun r = model(c.effects);
    ASSERT_EQ(r.parse.code, 0);
    EXPECT_EQ(r.names("MODEL"), c.names);
    // The chain holds each effect once, in the same order.
    EXPECT_EQ(r.chain_names(), c.names);
  }
}

// The order of creation for many bars, against the rule written out: each new term, then its crossing
// with every effect made before it. Repeated effects across items are found in the chain, with and
// without the SEM trace (whose search walks the chain instead of looking effects up).
TEST_F(BarExpansion, LongBarListsKeepTheOrderAndFindRepeats) {
  const std::string vars = "abcdefghijkl";
  Names expected;
  for (char v : vars) {
    size_t before = expected.size();
    expected.push_back(std::string(1, v));
    for (size_t i = 0; i < before; ++i) expected.push_back(expected[i] + "*" + v);
  }
  std::string bars;
  for (char v : vars) bars += (bars.empty() ? "" : "|") + std::string(1, v);
  test::EffectRun r = model(bars + " b*a l|k e*d*c");
  ASSERT_EQ(r.parse.code, 0);
  ASSERT_EQ(r.chain_names().size(), 4095u);
  // Eleven or more one-letter names do not fit: those are LONGNAME EFFECT, so compare the rest.
  size_t long_names = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i].size() > 20) {
      ++long_names;
      EXPECT_EQ(r.chain_names()[i], "LONGNAME EFFECT");
    } else {
      EXPECT_EQ(r.chain_names()[i], expected[i]) << i;
    }
  }
  EXPECT_EQ(long_names, 13u);
  // The items after the bars repeat effects of the chain: the slot holds each effect once.
  EXPECT_EQ(r.names("MODEL").size(), 4095u);
  // The note on names that do not fit comes once, then its count once the statements are read.
  EXPECT_EQ(r.parse.count("NOTE: An effect name does not fit in 20 columns"), 1u);
  EXPECT_TRUE(r.parse.logged("NOTE: 13 effects were named LONGNAME EFFECT because their names do not fit in 20 columns."));

  const std::string small = "a|b|c|d a*b d|c|b b*c*d";
  test::EffectRun plain = model(small), traced = model(small, "SEM");
  ASSERT_EQ(plain.parse.code, 0);
  EXPECT_EQ(plain.chain_names(), traced.chain_names());
  EXPECT_EQ(plain.names("MODEL"), traced.names("MODEL"));
  EXPECT_EQ(plain.chain_names().size(), 15u);
}

// Our bar lists against R's term labels of the matching formulas, as sets (tests/shell/data).
TEST_F(BarExpansion, SetsMatchRTermLabels) {
  std::ifstream in(std::string(ZYL_TEST_DATA) + "/shell/data/r_term_labels.txt");
  ASSERT_TRUE(in) << "r_term_labels.txt";
  auto normal = [](std::string term) {
    for (char& ch : term)
      if (ch == ':') ch = '*';
    std::vector<std::string> parts;
    std::stringstream ss(term);
    for (std::string p; std::getline(ss, p, '*');) parts.push_back(p);
    std::sort(parts.begin(), parts.end());
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "*") + p;
    return out;
  };
  int cases = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream fields(line);
    std::string ours, formula, labels;
    std::getline(fields, ours, '\t');
    std::getline(fields, formula, '\t');
    std::getline(fields, labels);
    SCOPED_TRACE(ours + " vs " + formula);
    std::multiset<std::string> expected, got;
    std::stringstream words(labels);
    for (std::string w; words >> w;) expected.insert(normal(w));
    test::EffectRun r = model(ours);
    ASSERT_EQ(r.parse.code, 0);
    for (const auto& s : r.shapes("MODEL")) got.insert(normal(s));
    EXPECT_EQ(got, expected);
    ++cases;
  }
  EXPECT_GE(cases, 10);
}

TEST_F(BarExpansion, EffectNamesFitTheNameWidth) {
  const std::string l1 = kLong1, l2 = kLong2, l32 = kLong32;
  const struct {
    std::string effects;
    std::string name;
    bool long_name_note;
  } cases[] = {
      {"a*b", "a*b", false},
      {"x*x", "x*x", false},
      {"a(b)", "a(b)", false},
      {"a*b(c*d)", "a*b(c*d)", false},
      {"x*a(b)", "x*a(b)", false},
      // Continuous parts come first, whatever the order of writing.
      {"a*z", "z*a", false},
      // Two 21-character names: twelve passes cut the first to 9 and the second to 10 columns.
      {l1 + "*" + l2, l1.substr(0, 9) + "*" + l2.substr(0, 10), false},
      {l2 + "*" + l1, l1.substr(0, 9) + "*" + l2.substr(0, 10), false},
      // One name longer than the width is cut to it.
      {l32, l32.substr(0, 20), false},
      // Nested: the closing parenthesis takes a column.
      {"a(" + l1 + ")", "a(" + l1.substr(0, 17) + ")", false},
      {"a*b*c*d*e*f*g*h*i*j", "a*b*c*d*e*f*g*h*i*j", false},
      {"a*b*c*d*e*f*g*h*i(j)", "a*b*c*d*e*f*g*h*i(j)", false},
      // Eleven one-character names need 21 columns and none can be cut below 1.
      {"a*b*c*d*e*f*g*h*i*j*k", "LONGNAME EFFECT", true},
      {"a*b*c*d*e*f*g*h*i*j(k)", "LONGNAME EFFECT", true},
      // Seventeen variables are too many parts whatever their names.
      {"a*b*c*d*e*f*g*h*i*j*k*l*m*n*o*p*q", "LONGNAME EFFECT", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.effects);
    test::EffectRun r = model(c.effects);
    ASSERT_EQ(r.parse.code, 0);
    ASSERT_EQ(r.names("MODEL").size(), 1u);
    EXPECT_EQ(r.names("MODEL")[0], c.name);
    EXPECT_EQ(r.parse.logged("NOTE: An effect name does not fit in 20 columns"), c.long_name_note);
  }
}

TEST_F(BarExpansion, InterceptIsAnEffectWithoutVariables) {
  test::EffectRun r = test::run_effects(
      {"proc zorvel data=d", class_statement(), "model y = a", "random intercept a intercept / subject=s"});
  ASSERT_EQ(r.parse.code, 0);
  EXPECT_EQ(r.names("RANDOM"), (Names{"Intercept", "a"}));
  const auto& e = r.effects("RANDOM")[0];
  EXPECT_TRUE(e.continuous.empty() && e.crossed.empty() && e.nested.empty());
  EXPECT_EQ(r.effects("RANDOM")[1].node, r.effects("MODEL")[0].node);
  EXPECT_EQ(r.chain_names(), (Names{"a", "Intercept", "s"}));
}

TEST_F(BarExpansion, SemTraceShowsTheChainAtWork) {
  test::EffectRun r = model("a(b)|b a", "SEM");
  ASSERT_EQ(r.parse.code, 0);
  EXPECT_EQ(r.names("MODEL"), (Names{"a(b)", "b", "a"}));
  const test::ParseResult& p = r.parse;
  EXPECT_TRUE(p.logged("ADDEFF: Search the effect chain:"));
  EXPECT_TRUE(p.logged("ADDEFF: Head ptr           = *efhead = "));
  EXPECT_TRUE(p.logged("         New effect -- add it to the effect chain"));
  EXPECT_TRUE(p.logged("     CrossEffects: discarded effect"));
  // The term a(b) as dumped at its end: an empty name, then its lists by position.
  EXPECT_TRUE(p.logged(" Cross vars:    0"));
  EXPECT_TRUE(p.logged(" Nest  vars:    1"));
  EXPECT_TRUE(p.logged("     Effect a(b): "));
  EXPECT_TRUE(p.logged(std::string(50, ' ') + "a(b)"));
  // a is new; written again it is found as a duplicate.
  test::EffectRun again = model("a a", "SEM");
  EXPECT_TRUE(again.parse.logged("     Duplicate"));
  EXPECT_EQ(again.names("MODEL"), Names{"a"});
  // Without SEM nothing of this is written.
  test::EffectRun quiet = model("a(b)|b a");
  EXPECT_FALSE(quiet.parse.logged("ADDEFF"));
  EXPECT_FALSE(quiet.parse.logged("Effect "));
}

// ---------------------------------------------------------------------------------------------
// Names built through the host's text service, in display columns of UTF-8 text.

class EffectNameText : public ::testing::Test {
 protected:
  void SetUp() override {
    void* nls = host::nls_object();
    auto open = text_service_slot<NlsOpenTextFn>(nls, kNlsOpenTextSlot);
    ASSERT_NE(open, nullptr);
    ASSERT_EQ(open(nls, 20, 0, &object_), 0);
  }
  void TearDown() override {
    if (object_) text_service_slot<TextReleaseFn>(object_, kTextReleaseSlot)(object_);
  }
  int32_t width(const std::string& s) {
    int32_t w = -1;
    EXPECT_EQ(text_service_slot<TextWidthFn>(object_, kTextWidthSlot)(object_, s.data(), static_cast<int64_t>(s.size()),
                                                                      &w, 0, 0),
              0);
    return w;
  }
  std::string cut(const std::string& s, int32_t columns) {
    int64_t kept = -1;
    EXPECT_EQ(text_service_slot<TextCutFn>(object_, kTextCutSlot)(object_, s.data(), static_cast<int64_t>(s.size()),
                                                                  columns, &kept),
              0);
    return s.substr(0, static_cast<size_t>(kept));
  }
  EffectNameOutcome compose(const std::vector<std::string>& parts, int32_t continuous, int32_t crossed, int32_t nested,
                            std::string& name) {
    std::vector<const char*> texts;
    std::vector<int32_t> bytes;
    for (const auto& p : parts) {
      texts.push_back(p.c_str());
      bytes.push_back(static_cast<int32_t>(p.size()));
    }
    char buffer[4 * 25];
    int32_t length = -1;
    EffectNameOutcome o = efp_compose_effect_name(object_, texts.data(), bytes.data(), continuous, crossed, nested, 20,
                                                  buffer, sizeof buffer, &length);
    name = o == EffectNameOutcome::built ? std::string(buffer, static_cast<size_t>(length)) : "";
    if (o == EffectNameOutcome::built) {
      EXPECT_EQ(buffer[length], '\0');
    }
    return o;
  }
  void* object_ = nullptr;
};

TEST_F(EffectNameText, WidthsAndCutsKeepWholeCharacters) {
  EXPECT_EQ(width("abc"), 3);
  EXPECT_EQ(width("中文"), 4);
  EXPECT_EQ(width("ab中"), 4);
  EXPECT_EQ(width("\xF0\x9F\x98\x80"), 2);  // U+1F600, wide
  EXPECT_EQ(width("é"), 1);
  // Bytes that are not UTF-8 count one column each.
  EXPECT_EQ(width("\xFF\xFE"), 2);
  EXPECT_EQ(width("\xE4\xB8"), 2);  // a sequence cut short
  EXPECT_EQ(width(""), 0);
  EXPECT_EQ(cut("中文abc", 3), "中");
  EXPECT_EQ(cut("中文abc", 4), "中文");
  EXPECT_EQ(cut("a中", 2), "a");
  EXPECT_EQ(cut("abc", 5), "abc");
  EXPECT_EQ(cut("中", 1), "");
}

TEST_F(EffectNameText, NamesAreCutToTwentyColumns) {
  std::string name;
  // Two names of eleven wide characters (22 columns each): the first is cut to 9 columns, which
  // holds four whole characters, the second to 10, five characters.
  std::string u = "一二三四五六七八九十百", v = "甲乙丙丁戊己庚辛壬癸子";
  ASSERT_EQ(compose({u, v}, 0, 2, 0, name), EffectNameOutcome::built);
  EXPECT_EQ(name, "一二三四*甲乙丙丁戊");
  EXPECT_LE(width(name), 20);
  // The same with ASCII names of 21 characters.
  ASSERT_EQ(compose({kLong1, kLong2}, 0, 2, 0, name), EffectNameOutcome::built);
  EXPECT_EQ(name, std::string(kLong1).substr(0, 9) + "*" + std::string(kLong2).substr(0, 10));
  // Mixed text: the widest part is cut first.
  ASSERT_EQ(compose({"x", "变量名称一二三四五六七", "b"}, 1, 1, 1, name), EffectNameOutcome::built);
  EXPECT_EQ(name, "x*变量名称一二三(b)");
  // No part: the intercept.
  ASSERT_EQ(compose({}, 0, 0, 0, name), EffectNameOutcome::built);
  EXPECT_EQ(name, "Intercept");
  // Too many parts, or no room even at one column a part.
  std::vector<std::string> many(17, "a");
  EXPECT_EQ(compose(many, 0, 17, 0, name), EffectNameOutcome::too_long);
  std::vector<std::string> eleven(11, "中");
  EXPECT_EQ(compose(eleven, 0, 11, 0, name), EffectNameOutcome::too_long);
}

}  // namespace
}  // namespace zyl
