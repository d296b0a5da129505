/*
 * Turns the plot switches and the variable list into an ordered list of open, render and finish
 * calls, without making any of them. plan_diagnostic_graphs chooses a layout, and that layout's
 * function appends its group: an open call, the renders and a finish call of the same name. Paged
 * panels share render_pages for the page loop and page_slots for the variables of a page. The
 * other public functions prepare the input: they unpack the switches, check the request, limit the
 * lags and drop absent variables, all before planning.
 */
#include "output/plot_plan.h"

#include <algorithm>

namespace zyl {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Label messages of group 943.
constexpr int32_t kTadGraph = 5312, kTaPage = 5313, kTdPage = 5314, kAdPage = 5315, kTracePage = 5316,
                  kAutocorrPage = 5317, kDensityPage = 5318, kTraceLabel = 5319, kAutocorrLabel = 5320,
                  kDensityLabel = 5321, kPageSubtitle = 5350, kOuterTad = 5351, kOuterTa = 5352, kOuterTd = 5353,
                  kOuterAd = 5354, kOuterTrace = 5355, kOuterAutocorr = 5356, kOuterDensity = 5357, kSubTrace = 5358,
                  kSubAutocorr = 5359, kSubDensity = 5360;

GraphCall open_call(std::string name, PlotText label, bool panel_style = false) {
  GraphCall c;
  c.kind = GraphCall::Open;
  c.name = std::move(name);
  c.label = std::move(label);
  c.panel_style = panel_style;
  return c;
}

GraphCall finish_call(const std::string& name) {
  GraphCall c;
  c.kind = GraphCall::Finish;
  c.name = name;
  return c;
}

GraphCall render_call(std::string name, PlotText subtitle, PlotText label, std::string tmpl, Pairs vars, Pairs list) {
  GraphCall c;
  c.kind = GraphCall::Render;
  c.name = std::move(name);
  c.subtitle = std::move(subtitle);
  c.label = std::move(label);
  c.template_name = std::move(tmpl);
  c.variables = std::move(vars);
  c.list = std::move(list);
  return c;
}

std::string num(int64_t v) { return std::to_string(v); }

// Variables per page of the trace, TA, TD and AD panels.
size_t three_row_page(size_t n) { return n == 1 ? 1 : (n == 2 || n == 4) ? 2 : 3; }

// Rows of the density and autocorrelation panels (two columns each).
size_t panel_rows(size_t n) {
  // Keeps a last page from being nearly empty for small counts. Seven variables get 2 rows, so
  // pages of 4 and 3, where 3 rows would give 6 and 1; nine get 3 rows, so pages of 6 and 3.
  if (n <= 2) return 1;
  if (n == 5 || n == 6 || n > 8) return 3;
  return 2;
}

// One group with a render for each named variable, all sharing one attribute list. There is no
// paging here, as each render shows a single variable.
void tad_panels(const PlotSwitches& s, const std::vector<PlotVariable>& vars, const std::string& lags,
                std::vector<GraphCall>& out) {
  Pairs list{{"MaxLags", lags}};
  if (s.smooth) list.emplace_back("X_for_Smooth", "Iteration");
  if (s.fringe) list.emplace_back("plotFringe", "1");
  out.push_back(open_call("TADPanel", {kOuterTad, {}}));
  for (const auto& v : vars) {
    if (v.name.empty()) continue;
    out.push_back(render_call("TADPanel", {0, v.label}, {kTadGraph, v.label}, "Stat.Bayes.Graphics.TAD",
                              {{"_yVar", v.name}, {"_YLABEL", v.label}}, list));
  }
  out.push_back(finish_call("TADPanel"));
}

// t, a and d say which plots this group holds. They are passed apart from s because the separate
// layout calls once per plot type with just one of them set, while s still supplies the smooth and
// fringe switches.
void single_plots(const PlotSwitches& s, const std::vector<PlotVariable>& vars, const std::string& lags, bool t, bool a,
                  bool d, std::vector<GraphCall>& out) {
  static const char* const kNames[8] = {"",          "DensityPlot", "AutocorrPlot", "ADPlot",
                                        "TracePlot", "TDPlot",      "TAPlot",       "TADPlot"};
  static const int32_t kOuter[8] = {0,           kOuterDensity, kOuterAutocorr, kOuterAd,
                                    kOuterTrace, kOuterTd,      kOuterTa,       kOuterTad};
  // Trace weighs 4, autocorrelation 2 and density 1, which is the order of both tables above:
  // trace with density is 5, so TDPlot. The two tables must be changed together.
  const int index = 4 * t + 2 * a + d;
  if (index == 0) return;
  // The same list goes with every render of the group, so in a combined plot the trace render also
  // carries MaxLags and plotFringe when they are set.
  Pairs list;
  if (d && s.fringe) list.emplace_back("plotFringe", "1");
  if (a) list.emplace_back("MaxLags", lags);
  if (t && s.smooth) list.emplace_back("X_for_Smooth", "Iteration");
  const bool combined = int(t) + int(a) + int(d) > 1;
  out.push_back(open_call(kNames[index], {kOuter[index], {}}));
  for (const auto& v : vars) {
    if (v.name.empty()) continue;
    // With several plot types, each variable gets an inner group named by its label. The finish
    // call at the end of the loop body must use the same label to close it.
    if (combined) out.push_back(open_call(v.label, {0, v.label}));
    const Pairs yv{{"_YVAR", v.name}, {"_YLABEL", v.label}};
    // Inside an inner group the label already stands on the group, so the subtitle names the plot
    // type; a plot on its own takes the variable's label, as plain text under message 0.
    auto sub = [&](int32_t msg) { return combined ? PlotText{msg, {}} : PlotText{0, v.label}; };
    if (t)
      out.push_back(
          render_call("TracePlot", sub(kSubTrace), {kTraceLabel, v.label}, "Stat.Bayes.Graphics.Trace", yv, list));
    if (a)
      out.push_back(render_call("AutocorrPlot", sub(kSubAutocorr), {kAutocorrLabel, v.label},
                                "Stat.Bayes.Graphics.Autocorr", yv, list));
    if (d)
      out.push_back(render_call("DensityPlot", sub(kSubDensity), {kDensityLabel, v.label},
                                "Stat.Bayes.Graphics.Density", yv, list));
    if (combined) out.push_back(finish_call(v.label));
  }
  out.push_back(finish_call(kNames[index]));
}

// Names and labels of a page's places, empty texts for the places past the last
// variable.
void page_slots(const std::vector<PlotVariable>& vars, size_t first, size_t slots, bool single, Pairs& p) {
  // All names go in before all labels. In a single-plot page the first place drops its number,
  // giving _YVAR and _YLABEL, while the places after it are still numbered from 2.
  for (size_t i = 0; i < slots; ++i)
    p.emplace_back(single && i == 0 ? "_YVAR" : "_YVAR" + num(int64_t(i + 1)),
                   first + i < vars.size() ? vars[first + i].name : std::string());
  for (size_t i = 0; i < slots; ++i)
    p.emplace_back(single && i == 0 ? "_YLABEL" : "_YLABEL" + num(int64_t(i + 1)),
                   first + i < vars.size() ? vars[first + i].label : std::string());
}

// One render per page of `per` variables; attrs(first, on) gives a page's
// attributes.
template <class Attrs>
void render_pages(std::vector<GraphCall>& out, const std::string& name, int32_t page_msg, const std::string& tmpl,
                  size_t n, size_t per, const Pairs& list, Attrs attrs) {
  // Seven variables at three per page start at 0, 3 and 6 and hold 3, 3 and 1. Page numbers begin
  // at 1 and go into both the subtitle and the label. With no variables nothing is rendered,
  // though the caller's open and finish calls still come.
  for (size_t first = 0, page = 1; first < n; first += per, ++page)
    out.push_back(render_call(name, {kPageSubtitle, num(int64_t(page))}, {page_msg, num(int64_t(page))}, tmpl,
                              attrs(first, std::min(per, n - first)), list));
}

// TD (which 0) or AD (which 2) panels.
void td_ad_panels(const PlotSwitches& s, const std::vector<PlotVariable>& vars, const std::string& lags, int which,
                  std::vector<GraphCall>& out) {
  const size_t n = vars.size();
  const bool ad = which == 2;
  Pairs list;
  if (s.fringe) list.emplace_back("plotFringe", "1");
  if (ad) {
    list.emplace_back("MaxLags", lags);
    list.emplace_back("_SHRINKFONTS", "1");
  } else if (s.smooth) {
    list.emplace_back("X_for_Smooth", "Iteration");
  }
  if (n == 1) list.emplace_back("HeightVal", "360");
  const std::string name = ad ? "ADPanel" : "TDPanel";
  out.push_back(open_call(name, {ad ? kOuterAd : kOuterTd, {}}));
  // Four variables give 2 per page, so two even pages instead of 3 and 1; five give 3 and 2.
  const size_t per = three_row_page(n);
  render_pages(out, name, ad ? kAdPage : kTdPage, ad ? "Stat.Bayes.Graphics.AD" : "Stat.Bayes.Graphics.TD", n, per,
               list, [&](size_t first, size_t on) {
                 // Each variable fills a row of two plots, hence 2 * on. Five variables give 6
                 // plots on the first page and 4 on the second, while _NROWS stays 3 on both, so
                 // that a short page keeps the layout of a full one.
                 Pairs p{{"_NROWS", num(int64_t(per))}, {"_NCOLS", "2"}, {"_NPLOTS", num(int64_t(2 * on))}};
                 page_slots(vars, first, 3, false, p);
                 return p;
               });
  out.push_back(finish_call(name));
}

void density_panel(const PlotSwitches& s, const std::vector<PlotVariable>& vars, std::vector<GraphCall>& out) {
  const size_t n = vars.size();
  Pairs list{{"_SHRINKFONTS", "1"}};
  if (s.fringe) list.emplace_back("plotFringe", "1");
  if (n <= 2) list.emplace_back("HeightVal", "360");
  out.push_back(open_call("DensityPanel", {kOuterDensity, {}}));
  // Two variables to a row, so per is always even: five variables make 3 rows and fit on one page
  // of six places.
  const size_t rows = panel_rows(n), per = 2 * rows;
  render_pages(out, "DensityPanel", kDensityPage,
               n == 1 ? "Stat.Bayes.Graphics.Density" : "Stat.Bayes.Graphics.DensityPanel", n, per, list,
               [&](size_t first, size_t on) {
                 Pairs p{{"_NROWS", num(int64_t(rows))}, {"_NCOLS", "2"}, {"_NPLOTS", num(int64_t(on))}};
                 // A lone variable uses the single-plot template, and the first place must then be
                 // unnumbered, so this test has to match the one that picks the template.
                 page_slots(vars, first, 6, n == 1, p);
                 return p;
               });
  out.push_back(finish_call("DensityPanel"));
}

void autocorr_panel(const std::vector<PlotVariable>& vars, const std::string& lags, std::vector<GraphCall>& out) {
  const size_t n = vars.size();
  Pairs list{{"MaxLags", lags}};
  if (n == 2) list.emplace_back("HeightVal", "360");
  // The only group opened in panel style.
  out.push_back(open_call("AutoCorrPanel", {kOuterAutocorr, {}}, true));
  // One variable takes a single column, so the page holds exactly one plot; the density panel
  // keeps its two columns in that case.
  const size_t rows = panel_rows(n), cols = n == 1 ? 1 : 2, per = rows * cols;
  render_pages(out, "AutoCorrPanel", kAutocorrPage,
               n == 1 ? "Stat.Bayes.Graphics.AutoCorr" : "Stat.Bayes.Graphics.AutoCorrPanel", n, per, list,
               [&](size_t first, size_t on) {
                 // MaxLags is sent twice, among the page's variables here and in the shared list
                 // above.
                 Pairs p{{"MaxLags", lags}};
                 page_slots(vars, first, 6, n == 1, p);
                 p.emplace_back("_NROWS", num(int64_t(rows)));
                 p.emplace_back("_NCOLS", num(int64_t(cols)));
                 p.emplace_back("_NPLOTS", num(int64_t(on)));
                 return p;
               });
  out.push_back(finish_call("AutoCorrPanel"));
}

// Trace (which 0) or TA (which 2) panels.
void trace_panels(const PlotSwitches& s, const std::vector<PlotVariable>& vars, const std::string& lags, int which,
                  std::vector<GraphCall>& out) {
  const size_t n = vars.size();
  const bool ta = which == 2;
  Pairs list;
  if (ta) {
    list.emplace_back("MaxLags", lags);
    if (n == 1) list.emplace_back("HeightVal", "360");
  }
  if (s.smooth) list.emplace_back("X_for_Smooth", "Iteration");
  const std::string name = ta ? "TAPanel" : "TracePanel";
  out.push_back(open_call(name, {ta ? kOuterTa : kOuterTrace, {}}));
  const size_t per = three_row_page(n);
  const char* tmpl =
      ta ? "Stat.Bayes.Graphics.TA" : (n == 1 ? "Stat.Bayes.Graphics.Trace" : "Stat.Bayes.Graphics.TracePanel");
  render_pages(out, name, ta ? kTaPage : kTracePage, tmpl, n, per, list, [&](size_t first, size_t on) {
    Pairs p{{"_NROWS", num(int64_t(per))}, {"_NCOLS", "1"}, {"_NPLOTS", num(int64_t(on))}};
    // Trace changes to the single-plot template for one variable, so its first place loses the
    // number. TA keeps its template whatever the count, and so keeps the numbered places.
    page_slots(vars, first, 3, !ta && n == 1, p);
    return p;
  });
  out.push_back(finish_call(name));
}

}  // namespace

// Reads seven bits and ignores the rest, so a word passed through here and back through
// plot_flags_word loses any other bit. For example 0x4C gives trace, autocorrelation and fringe.
PlotSwitches plot_switches_from_word(uint32_t w) {
  PlotSwitches s;
  s.one_per_variable = w & kPlotOnePerVariable;
  s.separate = w & kPlotSeparate;
  s.trace = w & kPlotTrace;
  s.autocorr = w & kPlotAutocorr;
  s.density = w & kPlotDensity;
  s.smooth = w & kPlotSmooth;
  s.fringe = w & kPlotFringe;
  return s;
}

// The inverse of plot_switches_from_word: a new switch has to be added to both.
uint32_t plot_flags_word(const PlotSwitches& s) {
  return (s.one_per_variable ? kPlotOnePerVariable : 0) | (s.separate ? kPlotSeparate : 0) |
         (s.trace ? kPlotTrace : 0) | (s.autocorr ? kPlotAutocorr : 0) | (s.density ? kPlotDensity : 0) |
         (s.smooth ? kPlotSmooth : 0) | (s.fringe ? kPlotFringe : 0);
}

// The first failing check decides, so a request with neither manager nor variables returns 2, not
// 4. Smooth and fringe alone do not count as a plot type.
int32_t plot_request_status(bool heap_made, bool has_manager, bool has_sample, int32_t variables,
                            const PlotSwitches& s) {
  if (!heap_made) return 1;
  if (!has_manager) return 2;
  if (!has_sample) return 3;
  if (variables < 1) return 4;
  if (!s.trace && !s.density && !s.autocorr) return 5;
  return 0;
}

int32_t plot_max_lags(bool autocorr, int32_t max_lags, int32_t observations) {
  // A limit at or above the sample size is replaced by 50, not cut to the size: with 100
  // observations a limit of 99 stays, but 100 becomes 50.
  if (autocorr && (max_lags < 1 || max_lags >= observations)) max_lags = 50;
  // Also bounds the 50 just set, so 30 observations end with 29. Without autocorrelation this is
  // the only limit applied, and a 0 stays 0.
  return std::min(observations - 1, max_lags);
}

// The list can come out empty, so a count taken before this call is no longer good for
// plot_request_status.
void drop_missing_variables(std::vector<PlotVariable>& vars, const std::function<bool(const std::string&)>& present) {
  std::erase_if(vars, [&](const PlotVariable& v) { return !present(v.name); });
}

// lag_value is written out as given, so it must already have been through plot_max_lags. The
// variables are expected in display order, which the plan keeps.
std::vector<GraphCall> plan_diagnostic_graphs(const PlotSwitches& s, const std::vector<PlotVariable>& vars,
                                              int32_t lag_value) {
  std::vector<GraphCall> out;
  const std::string lags = num(lag_value);
  // Same weights as in single_plots; the cases of the switch below depend on them.
  const int index = 4 * s.trace + 2 * s.autocorr + s.density;
  if (s.one_per_variable) {
    if (!s.separate) {
      single_plots(s, vars, lags, s.trace, s.autocorr, s.density, out);
    } else {
      if (s.trace) single_plots(s, vars, lags, true, false, false, out);
      if (s.autocorr) single_plots(s, vars, lags, false, true, false, out);
      if (s.density) single_plots(s, vars, lags, false, false, true, out);
    }
    return out;
  }
  // One panel type holds all chosen plots. The 0 or 2 passed on selects the variant:
  // autocorrelation with density is 3 and gives AD through 2, trace with density is 5 and gives TD
  // through 0. With no plot type the result is empty.
  if (!s.separate) {
    switch (index) {
      case 1:
        density_panel(s, vars, out);
        break;
      case 2:
        autocorr_panel(vars, lags, out);
        break;
      case 3:
        td_ad_panels(s, vars, lags, 2, out);
        break;
      case 4:
        trace_panels(s, vars, lags, 0, out);
        break;
      case 5:
        td_ad_panels(s, vars, lags, 0, out);
        break;
      case 6:
        trace_panels(s, vars, lags, 2, out);
        break;
      case 7:
        tad_panels(s, vars, lags, out);
        break;
      default:
        break;
    }
    return out;
  }
  // Separate panels come out in a fixed order, trace, autocorrelation, density, each as its own
  // group with its own page numbers from 1.
  if (s.trace) trace_panels(s, vars, lags, 0, out);
  if (s.autocorr) autocorr_panel(vars, lags, out);
  if (s.density) density_panel(s, vars, out);
  return out;
}

}  // namespace zyl
