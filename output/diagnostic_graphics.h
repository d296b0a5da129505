// Trace, autocorrelation and density plots of a posterior sample drawn through RDV graph
// templates. Both procedures fill a PlotRequest and call gfx_plot_diagnostics; the layout comes
// from plot_plan and every call goes to the request's manager.
#pragma once
#include <cstdint>
#include <vector>

#include "host/abi/rdv.h"
#include "output/plot_plan.h"

namespace zyl {

struct PlotRequest {
  RdvObject* manager;
  void* published_sample;  // string object naming the sample RDV holds
  void* data_set;          // host data set of the sample; set from the published sample
  int32_t variable_count;  // lowered when variables are missing
  const char** names;      // counted texts
  int32_t* name_lengths;
  uint8_t trace, density, autocorr, one_per_variable, separate, smooth, fringe;
  int32_t max_lags;  // 0: not set
  const char* iteration_name;
  int32_t iteration_length;
  void* heap;
  int32_t flags;
  int32_t* variable_numbers;
  void* plotted_data;  // string object of the data the graphs read
  int32_t observations;
};

// Status of a request: 0 drawn (or nothing to draw), 1 no work heap, 2 no manager, 3 no sample,
// 4 no variables, 5 no plot type, 6 the iteration variable named but absent.
inline constexpr int32_t kPlotNoHeap = 1, kPlotNoManager = 2, kPlotNoSample = 3, kPlotNoVariables = 4,
                         kPlotNoType = 5, kPlotNoIteration = 6;

[[nodiscard]] int32_t gfx_plot_diagnostics(PlotRequest* request);

// Builds "MCMCPlotSample" from the request's data set with the request's work heap; 6 when the
// iteration variable is named but absent, else 0 (the plotted data then names the new object).
[[nodiscard]] int32_t gfx_load_plot_sample(PlotRequest* request);

// Sends the planned calls to the manager; every render reads `plotted` (a string object).
void gfx_send_graph_calls(RdvObject* manager, void* plotted, const std::vector<GraphCall>& calls);

}  // namespace zyl
