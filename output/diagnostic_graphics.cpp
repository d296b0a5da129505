/*
 * Draws diagnostic plots of a posterior sample by sending graph requests to an RDV manager.
 * gfx_plot_diagnostics() creates a work heap, checks the request, has locate_sample() find the
 * data and passes the planned calls to gfx_send_graph_calls(). The graphs read either the
 * published sample as it is or a copy that gfx_load_plot_sample() writes to RDV row by row. On the
 * way the request itself changes: variables not found are dropped, and the observation count, lag
 * limit and plotted data are filled in, so planning has to come after locating.
 */
#include "output/diagnostic_graphics.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host/abi/objects.h"
#include "host/abi/row_feed.h"
#include "host/abi/types.h"
#include "host/abi/variables.h"
#include "host/host_api.h"
#include "host/rdv.h"
#include "output/rdv_request.h"

namespace zyl {

namespace {

constexpr int32_t kGraphicsLabels = 943;
constexpr int32_t kHeapBlock = 1024;
constexpr uint32_t kHeapFlags = 6;
constexpr int32_t kRewindWhole = 70;

void* text_string(const std::string& s) { return host_string(s.data(), static_cast<int64_t>(s.size())); }

// A label of group 943: page messages take the page number, variable messages the label.
void* label_string(const PlotText& t) {
  // Message 0 means that the argument is the finished label. For a page message the argument has
  // to be a number in text form, since std::stoi throws on text without one: message 5314 with
  // argument 2 is formatted with the integer 2.
  if (t.message == 0) return text_string(t.argument);
  const bool page = (t.message >= 5313 && t.message <= 5318) || t.message == 5350;
  const bool variable = t.message == 5312 || (t.message >= 5319 && t.message <= 5321);
  if (page) return host_format_message_string(kGraphicsLabels, t.message, std::stoi(t.argument));
  if (variable)
    return host_format_message_string(kGraphicsLabels, t.message, static_cast<int32_t>(t.argument.size()),
                                      t.argument.c_str());
  return host_format_message_string(kGraphicsLabels, t.message);
}

// Names, labels and the smoothing variable are texts; the layout values are integers.
bool text_variable(const std::string& name) {
  // rfind with position 0 matches at the start only, so _YVAR3 counts as text. A name that fails
  // these tests has its value parsed as an integer by add_pair(), where std::stol throws on text
  // that is no number.
  return name.rfind("_YVAR", 0) == 0 || name.rfind("_yVar", 0) == 0 || name.rfind("_YLABEL", 0) == 0 ||
         name == "X_for_Smooth";
}

void add_pair(std::vector<RdvAttribute>& out, const std::pair<std::string, std::string>& p) {
  out.push_back(rdv_string(311, text_string(p.first)));
  out.push_back(text_variable(p.first) ? rdv_string(287, text_string(p.second))
                                       : rdv_int(287, static_cast<int32_t>(std::stol(p.second))));
}

RdvObject* open_graph(RdvObject* manager, const GraphCall& c) {
  RdvAttribute a[4] = {rdv_string(138, text_string(c.name)), rdv_string(296, label_string(c.label)),
                       c.panel_style ? rdv_string(288, text_string("Panel")) : rdv_int_at_0c(435, 1),
                       rdv_handle(144, nullptr)};
  out_rdv_send(manager, RDV_OPEN_GRAPH, 4, a);
  return static_cast<RdvObject*>(a[3].value.ptr);
}

void render_graph(RdvObject* manager, void* const* plotted, const GraphCall& c) {
  // list has to outlive the send and stay unchanged once nested points at its storage, as growing
  // it could move the elements. The pairs of c.list travel inside that nested attribute, those of
  // c.variables directly in the request.
  std::vector<RdvAttribute> list;
  for (const auto& p : c.list) add_pair(list, p);
  std::vector<RdvAttribute> a{rdv_string(138, text_string(c.name)), rdv_string(310, label_string(c.subtitle)),
                              rdv_string(296, label_string(c.label)),
                              rdv_string(339, text_string(c.template_name))};
  RdvAttribute data{};
  data.tag = 2829;
  data.kind = RDV_ARRAY;
  data.count = 1;
  data.data = plotted;
  a.push_back(data);
  for (const auto& p : c.variables) add_pair(a, p);
  RdvAttribute nested{};
  nested.tag = 174;
  nested.kind = RDV_LIST;
  nested.count = static_cast<int64_t>(list.size());
  nested.data = list.data();
  a.push_back(nested);
  out_rdv_send(manager, RDV_RENDER_GRAPH, static_cast<int32_t>(a.size()), a.data());
}

// A graph is finished through its class's entry for direct calls.
void finish_graph(RdvObject* graph) {
  RdvClass* klass = graph ? graph->klass : nullptr;
  // A null graph or a missing link on the way to the routine ends this quietly; a negative status
  // from the routine is reported as a failure.
  if (!klass || !klass->generic || !klass->generic->routine) return;
  const int32_t status = klass->generic->routine(graph, klass->generic_data, kRdvGenericFinish, 0, nullptr);
  if (status < 0) rdv_on_failure(status);
}

PlotSwitches switches_of(const PlotRequest& r) {
  PlotSwitches s;
  s.trace = r.trace;
  s.density = r.density;
  s.autocorr = r.autocorr;
  s.one_per_variable = r.one_per_variable;
  s.separate = r.separate;
  s.smooth = r.smooth;
  s.fringe = r.fringe;
  return s;
}

// The variable's number in the data set, or 0 for any status but found: a failed look-up leaves
// no number to read it by.
int32_t variable_number(void* data_set, const char* name, int32_t length) {
  int32_t number = 0;
  return host_ds_find_variable(data_set, name, length, &number, 0) == 0 && number > 0 ? number : 0;
}

// Looks each variable up in the sample's data set: the missing ones leave the request (the later
// ones move down), the others keep their numbers and, with a reader, are read into the row's
// doubles after the iteration. The number kept.
int32_t keep_present_variables(PlotRequest& r, VariableReader* reader) {
  // Kept entries move down in place, which works because kept never passes i. With A, B and C
  // where B is missing, C moves to index 1 and is read at byte 8 * 2 = 16, the third double,
  // because the first is set aside for the iteration.
  int32_t kept = 0;
  for (int32_t i = 0; i < r.variable_count; ++i) {
    const int32_t number = variable_number(r.data_set, r.names[i], r.name_lengths[i]);
    if (number == 0) continue;
    r.names[kept] = r.names[i];
    r.name_lengths[kept] = r.name_lengths[i];
    r.variable_numbers[kept] = number;
    if (reader)
      host_ds_reader_add(reader, number, static_cast<int32_t>(sizeof(double)) * (kept + 1), nullptr, 8, 8, 0, 0);
    ++kept;
  }
  r.variable_count = kept;
  return kept;
}

// Finds the published sample as a data set, its size and the variables it holds; the status of
// the checks that need it.
int32_t locate_sample(PlotRequest& r) {
  // A data set that the request already has is loaded into a new RDV object. Otherwise the
  // published name is looked up, and the answer arrives in slot through the cell attribute.
  if (r.data_set) return gfx_load_plot_sample(&r);
  void* slot = nullptr;
  RdvAttribute lookup[2] = {rdv_string(784, r.published_sample), rdv_cell(321, &slot)};
  out_rdv_send(r.manager, RDV_LOOKUP_DATA, 2, lookup);
  r.data_set = slot;
  if (!r.data_set) return kPlotNoSample;
  const bool named = r.iteration_name && r.iteration_length > 0;
  if (named && variable_number(r.data_set, r.iteration_name, r.iteration_length) == 0) return kPlotNoIteration;
  // The published sample is plotted directly only if the iteration variable is spelled exactly
  // Iteration, capital included; another name, or none, goes through a load that writes a column
  // of that name. The length is tested first, so memcmp stays within the nine bytes of the name.
  if (!named || r.iteration_length != 9 || std::memcmp(r.iteration_name, "Iteration", 9) != 0)
    return gfx_load_plot_sample(&r);
  {
    int32_t observations = 0;
    host_ds_attribute(r.data_set, 3, &observations);
    r.observations = observations;
    r.max_lags = plot_max_lags(r.autocorr, r.max_lags, observations);
  }
  keep_present_variables(r, nullptr);
  r.plotted_data = r.published_sample;
  return 0;
}

std::vector<PlotVariable> plotted_variables(const PlotRequest& r) {
  std::vector<PlotVariable> vars;
  for (int32_t i = 0; i < r.variable_count; ++i) {
    PlotVariable v;
    v.name.assign(r.names[i], static_cast<size_t>(r.name_lengths[i]));
    // The name serves as the label unless the descriptor has one that is not empty.
    v.label = v.name;
    HostVariableDescriptor* d = nullptr;
    if (host_var_info(r.data_set, r.variable_numbers[i], &d) == 0 && d && d->label && d->label_length > 0)
      v.label.assign(d->label, static_cast<size_t>(d->label_length));
    vars.push_back(std::move(v));
  }
  return vars;
}

}  // namespace

int32_t gfx_load_plot_sample(PlotRequest* request) {
  PlotRequest& r = *request;
  auto* heap = static_cast<HostHeap*>(r.heap);
  if (!heap || !r.data_set) return kPlotNoHeap;
  // Slot 0 is for the iteration and the slots from 1 on for the variables. The size comes from the
  // count before missing variables are dropped, so it covers those that stay.
  auto* row = static_cast<double*>(
      heap->allocate(heap, sizeof(double) * static_cast<size_t>(std::max(r.variable_count, 0) + 1), 0));
  if (!row) return kPlotNoHeap;
  int32_t observations = 0;
  host_ds_attribute(r.data_set, 3, &observations);
  r.observations = observations;
  r.max_lags = plot_max_lags(r.autocorr, r.max_lags, observations);
  int64_t unused = 0;
  host_ds_value(r.data_set, &unused);

  const bool named = r.iteration_name && r.iteration_length > 0;
  VariableReader* reader = nullptr;
  if (named) {
    const int32_t iteration = variable_number(r.data_set, r.iteration_name, r.iteration_length);
    if (iteration == 0) return kPlotNoIteration;
    if (host_ds_reader_create(r.data_set, r.variable_count + 1, &reader) != 0 || !reader) return kPlotNoSample;
    host_ds_reader_add(reader, iteration, 0, nullptr, 8, 8, 0, 0);
  } else if (host_ds_reader_create(r.data_set, r.variable_count, &reader) != 0 || !reader) {
    return kPlotNoSample;
  }
  const int32_t kept = keep_present_variables(r, reader);
  host_ds_prepare(r.data_set);
  host_ds_reader_finish(reader);

  RdvAttribute open[5] = {rdv_text(143, "rdv", 3), rdv_text(146, "data", 4), rdv_handle(144, nullptr),
                          rdv_int(148, -1), rdv_string(138, text_string("MCMCPlotSample"))};
  out_rdv_send(r.manager, RDV_OPEN, 5, open);
  auto* data = static_cast<RdvObject*>(open[2].value.ptr);
  if (!data) rdv_on_failure(static_cast<int32_t>(kStatusNoInstance));
  // The columns point at row's doubles, so filling row and sending RDV_WRITE_ROW is enough to add
  // a row. The first column is called Iteration whatever the source variable's name.
  RdvAttribute iteration[3] = {rdv_int(103, 5), rdv_string(138, text_string("Iteration")), rdv_cell(285, &row[0])};
  out_rdv_send(data, RDV_DEFINE_COLUMN, 3, iteration);
  for (int32_t i = 0; i < kept; ++i) {
    RdvAttribute column[4] = {rdv_int(103, 5), rdv_string(138, host_string(r.names[i], r.name_lengths[i])),
                              rdv_string(339, text_string("GenericVariable")), rdv_cell(285, &row[i + 1])};
    out_rdv_send(data, RDV_DEFINE_COLUMN, 4, column);
  }
  out_rdv_send(data, RDV_BEGIN_ROWS, 0, nullptr);
  // This attribute holds the address of r.plotted_data, so that the bind can store there the name
  // the graphs read later.
  RdvAttribute plotted{};
  plotted.tag = 784;
  plotted.kind = RDV_STRING_FIELD;
  plotted.value.ptr = &r.plotted_data;
  RdvAttribute bind[5] = {rdv_handle(0, nullptr), rdv_handle(504, data), rdv_int(2640, 1),
                          rdv_string(339, text_string("Common.Bayes.PosteriorSample")), plotted};
  out_rdv_send(r.manager, RDV_BIND_TEMPLATE, 5, bind);

  // The whole data set is one group: its rows in order through a cursor over it.
  host_ds_rewind(r.data_set, kRewindWhole);
  InputCursor cursor{};
  cursor.data_set = static_cast<DataSetObject*>(r.data_set);
  if (host_ds_next_by_group(r.data_set)) {
    // The row pointer is tested after each step and before the read, as null marks the end of the
    // data. Without an iteration variable row[0] gets the running count 1, 2, 3 and so on, which
    // the reader leaves alone because its entries start at byte 8.
    for (int64_t count = 1;; ++count) {
      host_ds_next_row(&cursor);
      if (!cursor.data_set->row) break;
      if (!named) row[0] = static_cast<double>(count);
      host_ds_read_values(reader, row);
      out_rdv_send(data, RDV_WRITE_ROW, 0, nullptr);
    }
  }
  RdvAttribute end[1] = {rdv_int(291, 1)};
  out_rdv_send(data, RDV_END_ROWS, 1, end);
  RdvAttribute release[1] = {rdv_handle(0, bind[0].value.ptr)};
  out_rdv_send(r.manager, RDV_RELEASE, 1, release);
  return 0;
}

void gfx_send_graph_calls(RdvObject* manager, void* plotted, const std::vector<GraphCall>& calls) {
  void* const data[1] = {plotted};
  // Open graphs form a stack: a finish closes the one opened last, so nested graphs end from the
  // inside out, and a finish with none open does nothing.
  std::vector<RdvObject*> open;
  for (const GraphCall& c : calls) {
    switch (c.kind) {
      case GraphCall::Open:
        open.push_back(open_graph(manager, c));
        break;
      case GraphCall::Render:
        render_graph(manager, data, c);
        break;
      case GraphCall::Finish:
        if (!open.empty()) {
          finish_graph(open.back());
          open.pop_back();
        }
        break;
    }
  }
}

namespace {

// Gives the plot heap back however the stage ends: a refused output request ends the step from
// inside the graph calls.
struct PlotHeapScope {
  PlotRequest& r;
  explicit PlotHeapScope(PlotRequest& request) : r(request) {}
  PlotHeapScope(const PlotHeapScope&) = delete;
  PlotHeapScope& operator=(const PlotHeapScope&) = delete;
  ~PlotHeapScope() {
    if (r.heap) host_heap_destroy(static_cast<HostHeap*>(r.heap));
    r.heap = nullptr;
    // The numbers were allocated from this heap, so their pointer is cleared along with it.
    r.variable_numbers = nullptr;
  }
};

}  // namespace

int32_t gfx_plot_diagnostics(PlotRequest* request) {
  PlotRequest& r = *request;
  r.heap = host_heap_create(0, kHeapBlock, kHeapFlags);
  PlotHeapScope scope{r};
  auto* heap = static_cast<HostHeap*>(r.heap);
  r.variable_numbers = nullptr;
  if (heap && r.variable_count > 0) {
    r.variable_numbers =
        static_cast<int32_t*>(heap->allocate(heap, sizeof(int32_t) * static_cast<size_t>(r.variable_count), 0));
    if (!r.variable_numbers) {
      // Clearing r.heap keeps the scope's destructor from destroying the heap a second time, and
      // the null local pointer makes the check below see no heap.
      host_heap_destroy(heap);
      r.heap = nullptr;
      heap = nullptr;
    }
  }
  const PlotSwitches s = switches_of(r);
  int32_t status = plot_request_status(heap != nullptr, r.manager != nullptr,
                                       r.data_set != nullptr || r.published_sample != nullptr, r.variable_count, s);
  if (status == 0) {
    // Zero means that no limit was given. The 50 has to be in place before locate_sample(), which
    // passes the limit on to plot_max_lags().
    if (r.autocorr && r.max_lags == 0) r.max_lags = 50;
    status = locate_sample(r);
    r.flags = static_cast<int32_t>(plot_flags_word(s));
  }
  if (status <= 0) {
    // The plan gets no more lags than there are observations: 30 observations and a limit of 50
    // give 30. A positive status skips this block and goes back to the caller without a graph
    // call.
    const int32_t lags = std::min(r.observations, r.max_lags);
    gfx_send_graph_calls(r.manager, r.plotted_data, plan_diagnostic_graphs(s, plotted_variables(r), lags));
    status = 0;
  }
  return status;
}

}  // namespace zyl
