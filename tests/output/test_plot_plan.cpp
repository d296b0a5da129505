/*
 * Checks how plot switches and a list of variables become a flat sequence of graph calls, without
 * drawing anything. The smaller helpers are tested first: the request status, the lag limit, the
 * switch word and the removal of missing variables. The plan tests then build variables with
 * vars(), run the planner and compare the order of Open, Render and Finish through outline(),
 * while value() and has() look into the name/value lists of single calls. Positions such as
 * plan[1] rely on an Open coming first, so a change in nesting moves the indexes used throughout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/plot_plan.h"

namespace zyl {
namespace {

// Numbers start at 1: vars(2) gives X1 labelled beta1 and X2 labelled beta2, and vars(0) gives an
// empty list.
std::vector<PlotVariable> vars(int n) {
  std::vector<PlotVariable> v;
  for (int i = 1; i <= n; ++i) v.push_back({"X" + std::to_string(i), "beta" + std::to_string(i)});
  return v;
}

// Returns the first match. The "<absent>" marker keeps a missing key apart from a key whose value
// is empty, a difference the _YVAR2 checks depend on.
std::string value(const std::vector<std::pair<std::string, std::string>>& p, const std::string& key) {
  for (const auto& [k, v] : p)
    if (k == key) return v;
  return "<absent>";
}

bool has(const std::vector<std::pair<std::string, std::string>>& p, const std::string& key) {
  return value(p, key) != "<absent>";
}

// Compact form of a plan: O name, R name/template, F name.
std::vector<std::string> outline(const std::vector<GraphCall>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) {
    if (c.kind == GraphCall::Open) out.push_back("O " + c.name);
    if (c.kind == GraphCall::Finish) out.push_back("F " + c.name);
    if (c.kind == GraphCall::Render) out.push_back("R " + c.name + " " + c.template_name);
  }
  return out;
}

// Each case satisfies one more condition than the one before it, so the status names the first
// check that fails: 1 heap, 2 manager, 3 sample, 4 a count of zero, 5 no plot switched on, and 0
// once trace is on.
TEST(PlotRequestStatus, ChecksInOrder) {
  PlotSwitches none, trace;
  trace.trace = true;
  struct Case {
    bool heap, manager, sample;
    int32_t n;
    PlotSwitches s;
    int32_t want;
  } cases[] = {
      {false, false, false, 0, none, 1}, {true, false, false, 0, none, 2}, {true, true, false, 0, none, 3},
      {true, true, true, 0, none, 4},    {true, true, true, 1, none, 5},   {true, true, true, 1, trace, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(plot_request_status(c.heap, c.manager, c.sample, c.n, c.s), c.want);
}

// The arguments are the switch, the requested lags and the number of draws. A request of zero or
// less becomes 50, and the result is then capped at draws - 1, so 40 lags over 30 draws give 29.
// With the switch off the result is 0.
TEST(PlotMaxLags, DefaultAndCap) {
  EXPECT_EQ(plot_max_lags(true, 0, 1000), 50);
  EXPECT_EQ(plot_max_lags(true, 0, 30), 29);  // 50, capped at draws - 1
  EXPECT_EQ(plot_max_lags(true, 40, 30), 29);
  EXPECT_EQ(plot_max_lags(true, 10, 30), 10);
  EXPECT_EQ(plot_max_lags(true, -3, 200), 50);
  EXPECT_EQ(plot_max_lags(false, 0, 200), 0);
}

TEST(PlotSwitches, WordRoundTrip) {
  // Runs through all 128 combinations of the low seven bits, one bit for each of the seven
  // switches.
  for (uint32_t w = 0; w < 0x80; ++w) EXPECT_EQ(plot_flags_word(plot_switches_from_word(w)), w);
}

TEST(DropMissing, KeepsOrderOfTheRest) {
  auto v = vars(4);
  // The predicate answers true for a variable to keep and is given the name (X2), not the label
  // (beta2).
  drop_missing_variables(v, [](const std::string& n) { return n != "X2" && n != "X4"; });
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].name, "X1");
  EXPECT_EQ(v[1].name, "X3");
}

TEST(PlotPlan, OneVariableAllTypes) {
  // The switches are set by position: trace, density, autocorrelation, then one_per_variable.
  // Reordering the struct's fields would silently change what these tests ask for.
  PlotSwitches s{true, true, true, false, false, false, false};
  auto plan = plan_diagnostic_graphs(s, vars(1), 50);
  EXPECT_EQ(outline(plan),
            (std::vector<std::string>{"O TADPanel", "R TADPanel Stat.Bayes.Graphics.TAD", "F TADPanel"}));
  EXPECT_EQ(plan[0].label, (PlotText{5351, ""}));
  EXPECT_EQ(plan[1].label, (PlotText{5312, "beta1"}));
  EXPECT_EQ(value(plan[1].variables, "_yVar"), "X1");
  EXPECT_EQ(value(plan[1].list, "MaxLags"), "50");

  // With one graph per variable, an inner graph named after the variable's label sits inside
  // TADPlot and is finished before it. The renders are therefore at plan[2] to plan[4], in the
  // order trace, autocorrelation, density.
  s.one_per_variable = true;
  plan = plan_diagnostic_graphs(s, vars(1), 50);
  EXPECT_EQ(outline(plan),
            (std::vector<std::string>{"O TADPlot", "O beta1", "R TracePlot Stat.Bayes.Graphics.Trace",
                                      "R AutocorrPlot Stat.Bayes.Graphics.Autocorr",
                                      "R DensityPlot Stat.Bayes.Graphics.Density", "F beta1", "F TADPlot"}));
  EXPECT_EQ(plan[2].subtitle, (PlotText{5358, ""}));
  EXPECT_EQ(plan[4].subtitle, (PlotText{5360, ""}));
}

TEST(PlotPlan, TdPanelPages) {
  // A variable takes two plots here and a page holds at most three variables: seven variables
  // split 3, 3, 1 and give 6, 6, 2 plots. Four variables are split evenly as 2 and 2, not as 3 and
  // 1.
  PlotSwitches s{true, true, false, false, false, false, false};
  struct Case {
    int n;
    std::vector<std::string> nplots;
  } cases[] = {{7, {"6", "6", "2"}}, {4, {"4", "4"}}, {1, {"2"}}, {2, {"4"}}};
  for (const auto& c : cases) {
    auto plan = plan_diagnostic_graphs(s, vars(c.n), 50);
    std::vector<std::string> got;
    for (const auto& g : plan)
      if (g.kind == GraphCall::Render) got.push_back(value(g.variables, "_NPLOTS"));
    EXPECT_EQ(got, c.nplots) << c.n;
    EXPECT_EQ(has(plan[1].list, "HeightVal"), c.n == 1);
  }
  // Open is plan[0] and the pages are plan[1] to plan[3], so plan[3] is the last page with X7
  // alone. Its second variable key is present but empty, and the page number 3 goes into label and
  // subtitle.
  auto plan = plan_diagnostic_graphs(s, vars(7), 50);
  EXPECT_EQ(value(plan[3].variables, "_YVAR1"), "X7");
  EXPECT_EQ(value(plan[3].variables, "_YVAR2"), "");
  EXPECT_EQ(plan[3].label, (PlotText{5314, "3"}));
  EXPECT_EQ(plan[3].subtitle, (PlotText{5350, "3"}));
}

TEST(PlotPlan, DensityPanelPages) {
  PlotSwitches s{false, true, false, false, false, false, false};
  auto plan = plan_diagnostic_graphs(s, vars(9), 50);
  // Nine variables fill one page of six and one of three; Open and Finish make up the four calls.
  ASSERT_EQ(plan.size(), 4u);
  EXPECT_EQ(value(plan[1].variables, "_NPLOTS"), "6");
  EXPECT_EQ(value(plan[2].variables, "_NPLOTS"), "3");
  EXPECT_EQ(value(plan[1].variables, "_NROWS"), "3");
  EXPECT_FALSE(has(plan[1].list, "HeightVal"));
  plan = plan_diagnostic_graphs(s, vars(2), 50);
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(value(plan[1].list, "HeightVal"), "360");
  // A single variable leaves the panel template for the plain density one, which takes its
  // variable under _YVAR.
  plan = plan_diagnostic_graphs(s, vars(1), 50);
  EXPECT_EQ(plan[1].template_name, "Stat.Bayes.Graphics.Density");
  EXPECT_EQ(value(plan[1].variables, "_YVAR"), "X1");
  EXPECT_EQ(value(plan[1].variables, "_YVAR2"), "");
}

TEST(PlotPlan, AutocorrPanelLayout) {
  PlotSwitches s{false, false, true, false, false, false, false};
  struct Case {
    int n;
    const char *rows, *cols;
    // Eight variables use two 2 by 2 pages of four, while nine go back to a 3 by 2 grid with six
    // and three. Three variables leave one cell of a 2 by 2 grid empty.
    size_t pages;
  } cases[] = {{1, "1", "1", 1}, {2, "1", "2", 1}, {3, "2", "2", 1},
               {6, "3", "2", 1}, {8, "2", "2", 2}, {9, "3", "2", 2}};
  for (const auto& c : cases) {
    auto plan = plan_diagnostic_graphs(s, vars(c.n), 29);
    EXPECT_TRUE(plan[0].panel_style);
    EXPECT_EQ(plan.size(), c.pages + 2) << c.n;
    EXPECT_EQ(value(plan[1].variables, "_NROWS"), c.rows) << c.n;
    EXPECT_EQ(value(plan[1].variables, "_NCOLS"), c.cols) << c.n;
    // MaxLags has to be the first entry, so its position is compared as well as its value.
    EXPECT_EQ(plan[1].variables.front(), (std::pair<std::string, std::string>{"MaxLags", "29"}));
  }
}

TEST(PlotPlan, SeparateAndSingleDispatch) {
  // The fifth switch splits the types into separate graphs, drawn as trace, autocorrelation,
  // density although the switches list density second.
  PlotSwitches s{true, true, true, false, true, true, true};
  EXPECT_EQ(
      outline(plan_diagnostic_graphs(s, vars(1), 5)),
      (std::vector<std::string>{"O TracePanel", "R TracePanel Stat.Bayes.Graphics.Trace", "F TracePanel",
                                "O AutoCorrPanel", "R AutoCorrPanel Stat.Bayes.Graphics.AutoCorr", "F AutoCorrPanel",
                                "O DensityPanel", "R DensityPanel Stat.Bayes.Graphics.Density", "F DensityPanel"}));
  s.one_per_variable = true;
  auto plan = plan_diagnostic_graphs(s, vars(1), 5);
  EXPECT_EQ(outline(plan),
            (std::vector<std::string>{"O TracePlot", "R TracePlot Stat.Bayes.Graphics.Trace", "F TracePlot",
                                      "O AutocorrPlot", "R AutocorrPlot Stat.Bayes.Graphics.Autocorr", "F AutocorrPlot",
                                      "O DensityPlot", "R DensityPlot Stat.Bayes.Graphics.Density", "F DensityPlot"}));
  EXPECT_EQ(plan[1].subtitle, (PlotText{0, "beta1"}));
  EXPECT_EQ(value(plan[1].list, "X_for_Smooth"), "Iteration");
  EXPECT_FALSE(has(plan[1].list, "MaxLags"));
  // Three graphs of three calls each put the density render at index 7.
  EXPECT_EQ(value(plan[7].list, "plotFringe"), "1");
}

TEST(PlotPlan, TaPanelsAndAllMissing) {
  PlotSwitches s{true, false, true, false, false, true, false};
  auto plan = plan_diagnostic_graphs(s, vars(1), 7);
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[1].template_name, "Stat.Bayes.Graphics.TA");
  EXPECT_EQ(value(plan[1].variables, "_YVAR1"), "X1");
  // Comparing the whole list fixes the order of its entries too, and shows that nothing else is
  // passed.
  EXPECT_EQ(plan[1].list, (std::vector<std::pair<std::string, std::string>>{
                              {"MaxLags", "7"}, {"HeightVal", "360"}, {"X_for_Smooth", "Iteration"}}));
  // Nothing left to draw: the graph is still opened and finished.
  EXPECT_EQ(outline(plan_diagnostic_graphs(s, {}, 7)), (std::vector<std::string>{"O TAPanel", "F TAPanel"}));
}

}  // namespace
}  // namespace zyl
