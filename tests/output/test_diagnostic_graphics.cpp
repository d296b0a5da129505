// gfx_plot_diagnostics over the stand-in's RDV: a small sample published as the procedures do,
// then requests whose statuses, lag limit, dropped variables and graph calls are read back from
// the trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "output/diagnostic_graphics.h"
#include "platform/data_sets.h"
#include "rdv_fixture.h"

namespace zyl {
namespace {

// Runs gfx_plot_diagnostics on a small known sample and compares its status, the request fields it
// updates and the calls it leaves in the trace. The sample is either published row by row through
// RDV or handed over as a data set. A test prepares one of these, gets a filled PlotRequest from
// request(), changes the fields it is about and passes it to plot(), which records the trace of
// that one call. In the expected lists, manager 300 opens a graph, manager 2826 draws into it and
// graph -4 finishes it.
constexpr int kRows = 30;

// The members back the raw pointers that the columns and requests hold, so they must outlive each
// call that uses them.
class GraphicsTest : public test::RdvFixture {
 protected:
  // Data sets adopted by a test are closed here, before the base class destroys the pool and
  // releases the step's RDV state.
  void TearDown() override {
    host::close_step_data_sets();
    RdvFixture::TearDown();
  }

  // Iteration, X1 (labelled alpha) and X2 (beta): 30 rows.
  void publish() {
    // The open call returns the new data object through the third attribute, which is why it is
    // read back from open[2] afterwards.
    RdvAttribute open[5] = {rdv_text(143, "rdv", 3), rdv_text(146, "data", 4), rdv_handle(144, nullptr),
                            rdv_int(148, -1), rdv_text(138, "PosteriorSample")};
    ASSERT_EQ(rdv_invoke(conn_.manager, nullptr, RDV_OPEN, 5, open), 0);
    auto* data = static_cast<RdvObject*>(open[2].value.ptr);
    const char* names[3] = {"Iteration", "X1", "X2"};
    const char* labels[3] = {"Iteration", "alpha", "beta"};
    for (int i = 0; i < 3; ++i) {
      // Each column is bound to the address of its row_ element, so a later write takes whatever
      // that element holds at the time.
      RdvAttribute c[4] = {rdv_int(103, 5), rdv_cell(285, &row_[i]), rdv_text(296, labels[i]), rdv_text(138, names[i])};
      ASSERT_EQ(rdv_invoke(data, nullptr, RDV_DEFINE_COLUMN, 4, c), 0);
    }
    ASSERT_EQ(rdv_invoke(data, nullptr, RDV_BEGIN_ROWS, 0, nullptr), 0);
    RdvAttribute field{};
    field.tag = 784;
    field.kind = RDV_STRING_FIELD;
    // The bind call is given the address of published_, through which the host hands back the
    // sample that the requests refer to.
    field.value.ptr = &published_;
    RdvAttribute bind[5] = {rdv_handle(0, nullptr), rdv_handle(0, data), rdv_int(2640, 1),
                            rdv_text(339, "Common.Bayes.PosteriorSample"), field};
    ASSERT_EQ(rdv_invoke(conn_.manager, nullptr, RDV_BIND_TEMPLATE, 5, bind), 0);
    for (int r = 0; r < kRows; ++r) {
      // The rows run from (1, 0, 0) to (30, sin 29, 14.5); row_ must be filled before each write.
      row_[0] = r + 1;
      row_[1] = std::sin(r);
      row_[2] = r * 0.5;
      ASSERT_EQ(rdv_invoke(data, nullptr, RDV_WRITE_ROW, 0, nullptr), 0);
    }
    ASSERT_EQ(rdv_invoke(data, nullptr, RDV_END_ROWS, 0, nullptr), 0);
    // The binding's handle came back in bind[0]; it is released only after the rows have ended.
    RdvAttribute release[1] = {rdv_handle(0, bind[0].value.ptr)};
    ASSERT_EQ(rdv_invoke(conn_.manager, nullptr, RDV_RELEASE, 1, release), 0);
    ASSERT_NE(published_, nullptr);
  }

  // The request points into names_ and lengths_, so the next call of request() invalidates the one
  // before. Names must not be null here, since strlen reads them. Fields not set below are zero,
  // which leaves max_lags to its default and both layout switches off.
  PlotRequest request(std::vector<const char*> names) {
    names_ = std::move(names);
    lengths_.clear();
    for (const char* n : names_) lengths_.push_back(static_cast<int32_t>(std::strlen(n)));
    PlotRequest r{};
    r.manager = conn_.manager;
    r.published_sample = published_;
    r.variable_count = static_cast<int32_t>(names_.size());
    r.names = names_.data();
    r.name_lengths = lengths_.data();
    r.trace = r.autocorr = r.density = 1;
    r.iteration_name = "Iteration";
    r.iteration_length = 9;
    return r;
  }

  // The graph calls of one request as "method name [template]" and every traced line.
  int32_t plot(PlotRequest& r, std::vector<std::string>& calls, std::string& text) {
    std::string error;
    // The trace is opened around the plot call alone, so the calls made by publish() do not show
    // up in the lists. EXPECT is used because ASSERT needs a function returning void.
    EXPECT_TRUE(host::open_rdv_trace(trace_, error)) << error;
    const int32_t status = gfx_plot_diagnostics(&r);
    EXPECT_TRUE(host::close_rdv_trace());
    std::ifstream in(trace_);
    std::string line;
    text.clear();
    calls.clear();
    // Tags are cut off at the colon, leaving the object and method; tests that care about
    // attributes search text instead.
    for (const auto& c : test::trace_calls(trace_)) calls.push_back(c.substr(0, c.find(':')));
    while (std::getline(in, line)) text += line + "\n";
    return status;
  }

  double row_[3] = {};
  void* published_ = nullptr;
  std::vector<const char*> names_;
  std::vector<int32_t> lengths_;
};

TEST_F(GraphicsTest, StatusesOfIncompleteRequests) {
  publish();
  std::vector<std::string> calls;
  std::string text;
  // Each entry spoils one part of an otherwise complete request, so the status can be traced to
  // that part.
  struct Case {
    const char* what;
    void (*change)(PlotRequest&);
    int32_t want;
  } cases[] = {
      {"no manager", [](PlotRequest& r) { r.manager = nullptr; }, kPlotNoManager},
      {"no sample", [](PlotRequest& r) { r.published_sample = nullptr; }, kPlotNoSample},
      {"no variables", [](PlotRequest& r) { r.variable_count = 0; }, kPlotNoVariables},
      {"no plot type", [](PlotRequest& r) { r.trace = r.autocorr = r.density = 0; }, kPlotNoType},
      {"no iteration variable",
       [](PlotRequest& r) {
         r.iteration_name = "Iter";
         r.iteration_length = 4;
       },
       kPlotNoIteration},
  };
  for (const auto& c : cases) {
    PlotRequest r = request({"X1"});
    c.change(r);
    EXPECT_EQ(plot(r, calls, text), c.want) << c.what;
    // A refused request must stop before a graph is opened, so neither a graph object nor method
    // 300 may appear.
    for (const auto& call : calls) EXPECT_EQ(call.find("graph"), std::string::npos) << c.what;
    EXPECT_EQ(text.find("\"method\":300"), std::string::npos) << c.what;
    EXPECT_EQ(r.heap, nullptr) << c.what;
  }
}

TEST_F(GraphicsTest, LagLimitIsCappedByTheDraws) {
  publish();
  std::vector<std::string> calls;
  std::string text;
  PlotRequest r = request({"X1"});
  EXPECT_EQ(plot(r, calls, text), 0);
  EXPECT_EQ(r.observations, kRows);
  EXPECT_EQ(r.max_lags, kRows - 1);  // 0 became 50, then at most 29
  // The capped limit must also reach the template as its MaxLags value, not just the request.
  EXPECT_NE(text.find("\"value\":\"MaxLags\"},{\"tag\":287,\"kind\":3,\"value\":29}"), std::string::npos) << text;
}

TEST_F(GraphicsTest, MissingVariablesAreDroppedAndTheRestDrawn) {
  publish();
  std::vector<std::string> calls;
  std::string text;
  PlotRequest r = request({"X1", "X9", "X2"});
  EXPECT_EQ(plot(r, calls, text), 0);
  EXPECT_EQ(r.variable_count, 2);
  // With all three plot types on and no layout switch, one graph is opened and each remaining
  // variable takes one 2826 call inside it.
  const std::vector<std::string> want = {"manager 708", "manager 300", "manager 2826", "manager 2826", "graph -4"};
  EXPECT_EQ(calls, want);
  // The labels come from the published columns.
  EXPECT_NE(text.find("\"value\":\"Diagnostics for alpha\""), std::string::npos);
  EXPECT_NE(text.find("\"value\":\"Diagnostics for beta\""), std::string::npos);
  EXPECT_EQ(text.find("X9"), std::string::npos);
}

// A look-up that fails (here for a name the host is not given) drops the variable as a missing
// one does: only a variable found has a number to be read by.
TEST_F(GraphicsTest, AFailedLookUpDropsTheVariable) {
  publish();
  std::vector<std::string> calls;
  std::string text;
  PlotRequest r = request({"X1", "", "X2"});
  // The null goes in after request() has measured the names, and the request sees it because it
  // points at this array.
  names_[1] = nullptr;
  EXPECT_EQ(plot(r, calls, text), 0);
  EXPECT_EQ(r.variable_count, 2);
  const std::vector<std::string> want = {"manager 708", "manager 300", "manager 2826", "manager 2826", "graph -4"};
  EXPECT_EQ(calls, want);
}

TEST_F(GraphicsTest, AllVariablesMissingOpensAndFinishesTheGraphs) {
  publish();
  std::vector<std::string> calls;
  std::string text;
  PlotRequest r = request({"X7", "X8"});
  r.one_per_variable = 1;
  r.separate = 1;
  EXPECT_EQ(plot(r, calls, text), 0);
  EXPECT_EQ(r.variable_count, 0);
  // Three open and finish pairs, one for each plot type asked for, with no 2826 between them.
  // Losing every variable during the look-up still gives status 0, unlike a request that starts
  // with none.
  const std::vector<std::string> want = {"manager 708", "manager 300", "graph -4", "manager 300",
                                         "graph -4",    "manager 300", "graph -4"};
  EXPECT_EQ(calls, want);
}

TEST_F(GraphicsTest, CombinedSinglePlotsNestAGraphPerVariable) {
  publish();
  std::vector<std::string> calls;
  std::string text;
  PlotRequest r = request({"X2"});
  r.one_per_variable = 1;
  EXPECT_EQ(plot(r, calls, text), 0);
  // The outer graph holds an inner one for the single variable, the three plot types are drawn
  // there one by one, and the two finishing calls close inner and outer.
  const std::vector<std::string> want = {"manager 708",  "manager 300",  "manager 300", "manager 2826",
                                         "manager 2826", "manager 2826", "graph -4",    "graph -4"};
  EXPECT_EQ(calls, want);
  EXPECT_NE(text.find("\"value\":\"Stat.Bayes.Graphics.Autocorr\""), std::string::npos);
  EXPECT_NE(text.find("\"value\":\"TADPlot\""), std::string::npos);
}


// A data set of the sample: Iteration (from 101 on unless left out), X1 and X2 labelled.
void* sample_data_set(bool with_iteration) {
  host::DataSet d;
  std::vector<double> it, x1, x2;
  for (int r = 0; r < kRows; ++r) {
    it.push_back(101 + r);
    x1.push_back(std::cos(r));
    x2.push_back(r % 7);
  }
  // Starting at 101 keeps the stored iterations distinct from plain row numbers 1 to 30.
  if (with_iteration) d.add_numeric("Iteration", it);
  d.add_numeric("X1", x1);
  d.add_numeric("X2", x2);
  return host::adopt_data_set(std::move(d));
}

TEST_F(GraphicsTest, DataSetBecomesThePlotSample) {
  std::vector<std::string> calls;
  std::string text;
  PlotRequest r = request({"X2", "X5", "X1"});
  r.published_sample = nullptr;
  r.data_set = sample_data_set(true);
  r.trace = r.autocorr = 0;
  EXPECT_EQ(plot(r, calls, text), 0);
  EXPECT_EQ(r.variable_count, 2);
  EXPECT_EQ(r.observations, kRows);
  // The data set is first written out as a sample with the same steps as publish(): open, three
  // columns, begin, bind, rows, end, release. With density alone, a single 2826 call serves both
  // variables.
  const std::vector<std::string> want = {
      "manager 147", "data 338",    "data 338",    "data 338",     "data 298",   "manager 422",
      "data 329",    "data 299",    "manager 428", "manager 300",  "manager 2826", "graph -4"};
  // Rows come one call each.
  std::vector<std::string> shown;
  // Runs of row writes collapse to one entry so the order can be compared; their number is checked
  // separately below.
  for (const auto& c : calls)
    if (shown.empty() || c != "data 329" || shown.back() != "data 329") shown.push_back(c);
  EXPECT_EQ(shown, want);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "data 329"), kRows);
  EXPECT_NE(text.find("\"value\":\"MCMCPlotSample\""), std::string::npos);
  EXPECT_NE(text.find("\"value\":\"GenericVariable\""), std::string::npos);
  EXPECT_NE(text.find("\"tag\":2829,\"kind\":27,\"value\":[\"MCMCPlotSample\"]"), std::string::npos);
  // The first row: Iteration 101, X2 then X1 in the request's order.
  EXPECT_NE(text.find("\"row\":[\"101\",\"0\",\"1\"]"), std::string::npos) << text;
}

TEST_F(GraphicsTest, DataSetWithoutIterationNumbersItsRows) {
  std::vector<std::string> calls;
  std::string text;
  PlotRequest r = request({"X1"});
  r.published_sample = nullptr;
  r.data_set = sample_data_set(false);
  // Without an iteration name the rows are numbered from 1, so the first row is 1 and cos 0 = 1.
  r.iteration_name = nullptr;
  r.iteration_length = 0;
  EXPECT_EQ(plot(r, calls, text), 0);
  EXPECT_NE(text.find("\"row\":[\"1\",\"1\"]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"row\":[\"30\","), std::string::npos);

  // Here the request still names Iteration but the data set lacks it, so it is refused before any
  // plot sample is written.
  PlotRequest absent = request({"X1"});
  absent.published_sample = nullptr;
  absent.data_set = sample_data_set(false);
  EXPECT_EQ(plot(absent, calls, text), kPlotNoIteration);
  EXPECT_EQ(text.find("MCMCPlotSample"), std::string::npos);
}

}  // namespace
}  // namespace zyl
