// The graph calls of the diagnostic plots (trace, autocorrelation, density):
// request checks, the lag limit, missing variables, the layout chosen by the
// switches and every page's attributes. Kept apart from RDV so the call
// sequence can be checked and replayed by the delivery code.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zyl {

struct PlotSwitches {
  bool trace = false;
  bool density = false;
  bool autocorr = false;
  bool one_per_variable = false;
  bool separate = false;
  bool smooth = false;
  bool fringe = false;
};

// Bits of the plot-options word the callers pass through.
inline constexpr uint32_t kPlotOnePerVariable = 0x1, kPlotSeparate = 0x2, kPlotTrace = 0x4, kPlotAutocorr = 0x8,
                          kPlotDensity = 0x10, kPlotSmooth = 0x20, kPlotFringe = 0x40;

PlotSwitches plot_switches_from_word(uint32_t word);
[[nodiscard]] uint32_t plot_flags_word(const PlotSwitches& s);

struct PlotVariable {
  std::string name;
  std::string label;  // the name again when the variable has no label
};

// Checks in their fixed order: 1 no work heap, 2 no manager, 3 no sample, 4 no
// variables, 5 no plot type; 0 when the request can go on.
[[nodiscard]] int32_t plot_request_status(bool heap_made, bool has_manager, bool has_sample, int32_t variables,
                            const PlotSwitches& s);

// Lag limit once the sample's size is known: 0 (or out of range) becomes 50
// when autocorrelation is drawn, and never more than observations - 1.
[[nodiscard]] int32_t plot_max_lags(bool autocorr, int32_t max_lags, int32_t observations);

// Drops the variables the sample lacks, keeping the order of the rest.
void drop_missing_variables(std::vector<PlotVariable>& vars, const std::function<bool(const std::string&)>& present);

// One call on the RDV manager. A message number with its argument stands for a
// label that the host formats (group 943); a zero number means the text itself.
struct PlotText {
  int32_t message = 0;
  std::string argument;  // variable label, or the panel number in decimal
  bool operator==(const PlotText&) const = default;
};

struct GraphCall {
  enum Kind { Open, Render, Finish } kind = Open;
  std::string name;
  PlotText label;
  PlotText subtitle;                                           // renders only
  std::string template_name;                                   // renders only
  bool panel_style = false;                                    // opens: "Panel" instead of the 435 attribute
  std::vector<std::pair<std::string, std::string>> variables;  // 311/287 pairs after the data
  std::vector<std::pair<std::string, std::string>> list;       // the tag 174 list
};

// Every graph call for the switches and variables, in order; lag_value is the
// "MaxLags" value the templates get.
std::vector<GraphCall> plan_diagnostic_graphs(const PlotSwitches& s, const std::vector<PlotVariable>& vars,
                                              int32_t lag_value);

}  // namespace zyl
