// EFFECT-statement effects in ZORVEL steps inside the stand-in host: a spline and a polynomial
// effect fit end to end, their least-squares start equals R's lm on splines::bs and raw poly
// columns (tests/platform/data/constructed, made by make_constructed.R), the posterior columns are
// named after the effects' columns, and the failures end the step with their codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "step_log.h"

namespace zyl {
namespace {

std::string data_file(const std::string& folder, const std::string& name) {
  std::ifstream in(std::string(ZYL_TEST_DATA) + "/platform/data/" + folder + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
std::string constructed_file(const std::string& name) { return data_file("constructed", name); }
std::string level_file(const std::string& name) { return data_file("level_effects", name); }

// The CSV text with a first column `by`: 1 on its first `rows` data rows, 2 after them.
std::string with_by_groups(const std::string& text, const std::string& by, int rows) {
  std::stringstream in(text);
  std::string line, out = by + ",";
  std::getline(in, line);
  out += line + "\n";
  for (int i = 0; std::getline(in, line); ++i) out += (i < rows ? "1," : "2,") + line + "\n";
  return out;
}

std::vector<double> numbers_of(const std::string& text) {
  std::vector<double> out;
  std::stringstream s(text);
  for (double v; s >> v;) out.push_back(v);
  return out;
}

struct Step : test::StepLog {
  // The least-squares start of DEBUG=DSG.
  std::vector<double> start() const {
    for (const auto& l : log)
      if (l.rfind("DSG: Start: ", 0) == 0) return numbers_of(l.substr(12));
    return {};
  }
  // The parameter columns of DEBUG=PAR after the iteration column, up to the scale.
  std::vector<std::string> columns() const {
    std::vector<std::string> out;
    for (const auto& l : log) {
      if (l.rfind("PAR: Column ", 0) != 0) continue;
      size_t colon = l.find(": ", 12);
      size_t bracket = l.find(" [", colon);
      std::string name = l.substr(colon + 2, bracket - colon - 2);
      if (name != "Iteration" && name != "Scale") out.push_back(name);
    }
    return out;
  }
};

class ConstructedStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    work_.write("cdata.csv", constructed_file("data.csv"));
  }
  void TearDown() override { host::state().settings.erase("OPTION.DEBUG"); }
  Step run(const std::vector<std::string>& statements) { return Step{test::run_logged(statements, "DSG,PAR")}; }
  test::WorkFolder work_;
};

void expect_close(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9 * (1 + std::abs(want[i]))) << i;
}

TEST_F(ConstructedStepTest, SplineAndPolynomialEffectsFitEndToEnd) {
  Step s = run({"proc zorvel data=cdata nmc=200 seed=11", "effect spl = spline(x / knots=equal(3))",
                "effect p = polynomial(z / degree=2)", "model y = spl p / noint"});
  ASSERT_EQ(s.code, 0);
  // The design columns are bs(x, knots = 1:3, Boundary.knots = c(0, 4), intercept = TRUE), z, z^2.
  expect_close(s.start(), numbers_of(constructed_file("lm_coef.txt")));
  EXPECT_EQ(s.columns(),
            (std::vector<std::string>{"spl 1", "spl 2", "spl 3", "spl 4", "spl 5", "spl 6", "spl 7", "z", "z^2"}));
}

TEST_F(ConstructedStepTest, PolynomialColumnsInTermOrderEqualRawPoly) {
  Step s =
      run({"proc zorvel data=cdata nmc=100 seed=3", "effect p = polynomial(x z / degree=3)", "model y = p / noint"});
  ASSERT_EQ(s.code, 0);
  expect_close(s.start(), numbers_of(constructed_file("lm_poly_coef.txt")));
  EXPECT_EQ(s.columns(), (std::vector<std::string>{"x", "z", "x^2", "x*z", "z^2", "x^3", "x^2*z", "x*z^2", "z^3"}));
  // In one record, the same columns under the term names.
  Step one = run({"proc zorvel data=cdata nmc=100 seed=3", "effect p = polynomial(x z / degree=3 nosplit)",
                  "model y = p / noint"});
  ASSERT_EQ(one.code, 0);
  expect_close(one.start(), numbers_of(constructed_file("lm_poly_coef.txt")));
}

TEST_F(ConstructedStepTest, SplitSplineRecordsNameTheColumns) {
  Step s = run({"proc zorvel data=cdata nmc=100 seed=3", "effect spl = spline(x / splitcolumns knots=equal(3))",
                "effect p = polynomial(z / degree=2)", "model y = spl p / noint"});
  ASSERT_EQ(s.code, 0);
  expect_close(s.start(), numbers_of(constructed_file("lm_coef.txt")));
  EXPECT_EQ(s.columns(),
            (std::vector<std::string>{"spl:1", "spl:2", "spl:3", "spl:4", "spl:5", "spl:6", "spl:7", "z", "z^2"}));
  // One record per variable: the record's columns are numbered after its name. Each variable's
  // B-spline columns sum to 1, so the last of each is aliased with the intercept and not sampled.
  Step v = run({"proc zorvel data=cdata nmc=100 seed=3", "effect spl = spline(x z / split degree=1 knots=equal(1))",
                "model y = spl"});
  ASSERT_EQ(v.code, 0);
  EXPECT_TRUE(v.logged("DSG: Group 1: 7 fixed-effect columns, 5 kept"));
  EXPECT_EQ(v.columns(), (std::vector<std::string>{"Intercept", "spl_x 1", "spl_x 2", "spl_z 1", "spl_z 2"}));
}

// Each BY group places its own knots and standardisation; they reach the EFFECT records (DEBUG=DSG
// prints the records' values) and the design rows alike.
TEST_F(ConstructedStepTest, EachByGroupPlacesItsKnotsAndScales) {
  work_.write("bydata.csv", with_by_groups(constructed_file("data.csv"), "grp", 20));
  Step s = run({"proc zorvel data=bydata nmc=100 seed=5", "by grp",
                "effect spl = spline(x / knots=equal(1) degree=1 splitcolumns)",
                "effect p = polynomial(z / degree=2 standardize)", "model y = spl p"});
  ASSERT_EQ(s.code, 0);
  std::vector<std::vector<double>> knots, scales, starts;
  for (const auto& l : s.log) {
    if (l.rfind("DSG: EFFECT spl:1 block 1: 3 columns, knots ", 0) == 0) knots.push_back(numbers_of(l.substr(44)));
    if (l.rfind("DSG: EFFECT p variable 1: centre ", 0) == 0) {
      std::string rest = l.substr(33);
      rest.replace(rest.find(", scale"), 7, " ");
      scales.push_back(numbers_of(rest));
    }
    if (l.rfind("DSG: Start: ", 0) == 0) starts.push_back(numbers_of(l.substr(12)));
  }
  std::stringstream want(constructed_file("by_group.txt"));
  for (int g = 0; g < 2; ++g) {
    SCOPED_TRACE(g + 1);
    std::string label, line;
    std::vector<std::vector<double>> rows(3);
    for (auto& row : rows) {
      std::getline(want, line);
      std::stringstream fields(line);
      fields >> label >> label;
      for (double v; fields >> v;) row.push_back(v);
    }
    ASSERT_EQ(knots.size(), 2u);
    ASSERT_EQ(scales.size(), 2u);
    ASSERT_EQ(starts.size(), 2u);
    expect_close(knots[static_cast<size_t>(g)], rows[0]);
    expect_close(scales[static_cast<size_t>(g)], rows[1]);
    expect_close(starts[static_cast<size_t>(g)], rows[2]);
  }
}

// Member, collection and lag effects: the least-squares start equals R's lm on the columns R
// builds by hand (tests/platform/data/level_effects, make_level_effects.R).
TEST_F(ConstructedStepTest, MemberCollectionAndLagEffectsFitEndToEnd) {
  work_.write("ldata.csv", level_file("data.csv"));
  std::stringstream starts(level_file("lm_starts.txt"));
  struct Case {
    std::vector<std::string> statements;
    std::vector<std::string> columns;
  };
  const Case cases[] = {
      {{"proc zorvel data=ldata nmc=100 seed=7", "class A B",
        "effect m = multimember(A B / weight=(w1 w2) stdweights)", "model y = m / noint"},
       {"m a", "m b", "m c", "m d"}},
      {{"proc zorvel data=ldata nmc=100 seed=7", "class A", "effect g = collection(A x)", "model y = g / noint"},
       {"A a", "A b", "A c", "x"}},
      {{"proc zorvel data=ldata nmc=100 seed=7", "class A", "effect k = lag(A / order=t keys=(id) count=2 extra=z)",
        "model y = k"},
       {"Intercept", "k a", "k b", "k c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statements[2]);
    std::string line;
    std::getline(starts, line);
    Step s = run(c.statements);
    ASSERT_EQ(s.code, 0);
    expect_close(s.start(), numbers_of(line));
    EXPECT_EQ(s.columns(), c.columns);
  }
}

// In RANDOM and ESTIMATE statements, and per BY group with the group's levels.
TEST_F(ConstructedStepTest, MemberAndLagEffectsInRandomEstimateAndByGroups) {
  work_.write("lby.csv", with_by_groups(level_file("data.csv"), "g", 4));
  Step s = run({"proc zorvel data=lby nmc=100 seed=7", "by g", "class A B", "effect m = multimember(A B)",
                "effect k = lag(A / order=t keys=(id))", "model y = m x / noint", "random k",
                "estimate 'a-b' m 1 -1", "estimate 'x+k' x 1 | k 1"});
  ASSERT_EQ(s.code, 0);
  // Group 1 has members a, b, c; group 2 a, b, c, d. The lag has a, b, c in both.
  EXPECT_EQ(s.lines("PAR: ESTIMATE a-b: "),
            (std::vector<std::string>{"estimable; L = 1 -1 0 0", "estimable; L = 1 -1 0 0 0"}));
  EXPECT_EQ(s.lines("PAR: ESTIMATE x+k: "),
            (std::vector<std::string>{"estimable; L = 0 0 0 1 | 1 0 0", "estimable; L = 0 0 0 0 1 | 1 0 0"}));
  EXPECT_EQ(s.lines("PAR: Column 4: m d [m d]").size(), 1u);
  EXPECT_EQ(s.lines("PAR: Column 9: k c [k c]").size(), 1u);
}

// Two split effects crossed: the design rows' columns run in the order of the model design's
// expanded effects (test_design_state.cpp), the second reference fastest.
TEST_F(ConstructedStepTest, CrossedSplitEffectsInTheDesignsOrder) {
  Step s = run({"proc zorvel data=cdata nmc=100 seed=3", "effect a2 = polynomial(x / degree=2)",
                "effect b3 = polynomial(z / degree=3)", "model y = a2*b3 / noint"});
  ASSERT_EQ(s.code, 0);
  EXPECT_EQ(s.columns(), (std::vector<std::string>{"z*x", "z*x^2", "z^2*x", "z^2*x^2", "z^3*x", "z^3*x^2"}));
}

TEST_F(ConstructedStepTest, ConstructedEffectsCrossWithClassVariables) {
  work_.write("g.csv", "y,x,g\n1,0,a\n2,1,b\n1.5,2,a\n3,3,b\n2.5,4,a\n4,2.5,b\n3.3,1.2,a\n0.7,0.2,b\n");
  Step s = run(
      {"proc zorvel data=g nmc=100 seed=3", "class g", "effect p = polynomial(x / degree=2)", "model y = p*g / noint"});
  ASSERT_EQ(s.code, 0);
  // The CLASS columns vary fastest within each term.
  EXPECT_EQ(s.columns(), (std::vector<std::string>{"x*g a", "x*g b", "x^2*g a", "x^2*g b"}));
}

TEST_F(ConstructedStepTest, FailuresEndTheStep) {
  struct Case {
    std::vector<std::string> statements;
    int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {{"proc zorvel data=cdata", "effect n = none(x)", "model y = n"},
       3000,
       "The effect n cannot be used in a model: a none effect defines no design columns"},
      {{"proc zorvel data=cdata", "effect p = polynomial(x / degree=2)", "effect p2 = spline(x / knots=scales(3 1))",
        "model y = p"},
       1012,
       "The first scale 3 is above the last scale 1"},
      // A name defined by a later EFFECT statement is not a variable.
      {{"proc zorvel data=cdata", "model y = later", "effect later = spline(x)"}, 2000, "later"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Step s = run(c.statements);
    EXPECT_EQ(s.code, c.code);
    EXPECT_TRUE(s.logged(c.text));
  }
}

}  // namespace
}  // namespace zyl
