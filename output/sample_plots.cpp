/*
 * Copies a table of posterior samples into an RDV data object, then asks the graphics code to plot
 * variables from it. Publishing binds each chosen column to an address in one row buffer, then
 * refills that buffer and sends a write for each stored row. The bind step is given the address of
 * the connection's published_sample, and the plot request reads that same field, so publishing
 * comes first. Both halves form variable names with the same "X%d" pattern, which is what ties a
 * requested plot to its published column.
 */
#include "output/sample_plots.h"

#include <algorithm>
#include <cstring>

#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/pool_take.h"
#include "output/diagnostic_graphics.h"
#include "output/rdv_request.h"

namespace zyl {

namespace {

// Shared by both functions. The longest text "X%d" can give is "X-2147483648", 12 characters plus
// the terminator, so any int32_t number fits.
constexpr int64_t kNameBuffer = 33;
constexpr int32_t kStepRdvFailed = 120;
constexpr int32_t kMsgGeneratingPlots = 173;

// The count is explicit, so a literal and its count must be changed together: "PosteriorSample"
// goes with 15.
void* counted(const char* text, int64_t length) { return host_string(text, length); }

// Binds a column to row + cell_offset, so the later write calls carry no attributes and the row
// buffer must stay at the same address until the last write. A text column ignores the name
// argument and keeps its own name, even when the caller has numbered it.
void define_column(RdvObject* data, OutputColumn* c, char* row, const char* name) {
  void* label = counted(c->label ? c->label : "", c->label ? c->label_length : 0);
  if (c->kind == kColumnText) {
    const char* own = c->name ? c->name : "";
    // A width of zero or less falls back to the cell size: width 0 with a 16-byte cell sends 16.
    RdvAttribute a[5] = {rdv_int(103, 6), rdv_int(289, static_cast<int32_t>(c->width > 0 ? c->width : c->cell_size)),
                         rdv_cell(285, row + c->cell_offset), rdv_string(296, label),
                         rdv_string(138, counted(own, static_cast<int64_t>(std::strlen(own))))};
    out_rdv_send(data, RDV_DEFINE_COLUMN, 5, a);
    return;
  }
  RdvAttribute a[4] = {rdv_int(103, 5), rdv_cell(285, row + c->cell_offset), rdv_string(296, label),
                       rdv_string(138, counted(name, static_cast<int64_t>(std::strlen(name))))};
  out_rdv_send(data, RDV_DEFINE_COLUMN, 4, a);
}

}  // namespace

int32_t out_publish_sample(RdvConnection* conn, MemoryPool* pool, OutputTable* table,
                           const std::vector<PublishedColumn>& published) {
  int64_t row_end = 0;
  std::vector<OutputColumn*> columns;
  for (OutputColumn* c = table->first_column; c; c = c->next) {
    columns.push_back(c);
    // Takes the furthest cell end over the whole list, so the result does not depend on the
    // columns being linked in offset order.
    row_end = std::max(row_end, c->cell_offset + c->cell_size);
  }
  int64_t row_length = 0;
  table->ops->get(table, kTableGetRowLength, &row_length, nullptr);
  // The buffer has to hold both the table's own row image and the furthest bound cell, whichever
  // reaches further.
  row_length = std::max(row_length, row_end);
  char* name = pool_take<char>(pool, kNameBuffer);
  // Rounds up to a multiple of 8 and adds 8 more: a row of 20 bytes takes 28 / 8 * 8 + 8 = 32.
  char* row = pool_take<char>(pool, (row_length + 8) / 8 * 8 + 8);
  if (!name || !row) {
    if (name) pool->free(pool, name);
    return -1;
  }

  const char* label = table->label ? table->label : "";
  // The null handle in slot 2 receives the new data object and is read back by that index, so the
  // order of this array matters.
  RdvAttribute open[5] = {rdv_text(143, "rdv", 3), rdv_text(146, "data", 4), rdv_handle(144, nullptr),
                          rdv_int(148, -1), rdv_string(138, counted("PosteriorSample", 15))};
  out_rdv_send(conn->manager, RDV_OPEN, 5, open);
  conn->data = static_cast<RdvObject*>(open[2].value.ptr);
  if (!conn->data) rdv_on_failure(static_cast<int32_t>(kStatusNoInstance));
  RdvAttribute title[2] = {rdv_string(311, counted("Title", 5)),
                           rdv_string(287, counted(label, static_cast<int64_t>(std::strlen(label))))};
  out_rdv_send(conn->data, RDV_SET, 2, title);

  for (const PublishedColumn& p : published) {
    // An entry that points outside the table is skipped without an error: with 3 columns, -1 and 3
    // are both passed over.
    if (p.table_column < 0 || p.table_column >= static_cast<int32_t>(columns.size())) continue;
    OutputColumn* c = columns[static_cast<size_t>(p.table_column)];
    if (p.number == 0) {
      define_column(conn->data, c, row, c->name ? c->name : "Iteration");
    } else {
      host_format(name, kNameBuffer, "X%d", p.number);
      define_column(conn->data, c, row, name);
    }
  }

  out_rdv_send(conn->data, RDV_BEGIN_ROWS, 0, nullptr);
  RdvAttribute sample{};
  sample.tag = 784;
  sample.kind = RDV_STRING_FIELD;
  sample.value.ptr = &conn->published_sample;
  // Slot 0 comes back holding the template, which is kept in the connection and released after the
  // rows have ended.
  RdvAttribute bind[5] = {rdv_handle(0, nullptr), rdv_handle(0, conn->data), rdv_int(2640, 1),
                          rdv_string(339, counted("Common.Bayes.PosteriorSample", 28)), sample};
  out_rdv_send(conn->manager, RDV_BIND_TEMPLATE, 5, bind);
  conn->templ = static_cast<RdvObject*>(bind[0].value.ptr);

  int64_t image_length = 0;
  table->ops->get(table, kTableGetRowLength, &image_length, nullptr);
  // Limits the copy to what the buffer was sized for. If the table reports 40 bytes but its cells
  // end at 48, the buffer covers 48 and each copy moves 40.
  image_length = std::min(image_length, row_length);
  if (table->ops->stored_row) {
    // The last argument is 1 on the first call and 0 on the following ones; a null row ends the
    // walk, so an empty table writes nothing.
    for (const void* r = table->ops->stored_row(table, -1, 1); r; r = table->ops->stored_row(table, -1, 0)) {
      // The bytes must land in row because the columns are bound to addresses there, not to the
      // stored row.
      std::memcpy(row, r, static_cast<size_t>(image_length));
      out_rdv_send(conn->data, RDV_WRITE_ROW, 0, nullptr);
    }
  }
  out_rdv_send(conn->data, RDV_END_ROWS, 0, nullptr);
  RdvAttribute release[1] = {rdv_handle(0, conn->templ)};
  out_rdv_send(conn->manager, RDV_RELEASE, 1, release);
  pool->free(pool, row);
  pool->free(pool, name);
  return 0;
}

int32_t out_request_plots(RdvConnection* conn, MemoryPool* pool, const PlotOptions& options,
                          const std::vector<int32_t>& numbers) {
  PlotRequest r{};
  RdvAttribute open[3] = {rdv_text(143, "rdv", 3), rdv_text(146, "manager", 7), rdv_handle(144, nullptr)};
  // Without a connection the status counts as 0 and open[2] stays null, so the request is still
  // built, with a null manager and no sample.
  const int32_t status = conn ? rdv_invoke(conn->root, nullptr, RDV_OPEN, 3, open) : 0;
  // A negative step code would read as success to callers that compare codes.
  if (status < 0) {
    host_rdv_failure_notice(0, status);
    host_end_step(kStepRdvFailed, 0);
  }
  r.manager = static_cast<RdvObject*>(open[2].value.ptr);
  r.published_sample = conn ? conn->published_sample : nullptr;
  const uint32_t w = options.flags;
  r.trace = (w & kPlotTrace) != 0;
  r.density = (w & kPlotDensity) != 0;
  r.autocorr = (w & kPlotAutocorr) != 0;
  r.one_per_variable = (w & kPlotOnePerVariable) != 0;
  r.separate = (w & kPlotSeparate) != 0;
  r.smooth = (w & kPlotSmooth) != 0;
  r.fringe = (w & kPlotFringe) != 0;
  r.max_lags = options.max_lags;
  r.iteration_name = "Iteration";
  r.iteration_length = 9;

  const auto n = static_cast<int32_t>(numbers.size());
  auto* lengths = pool_take<int32_t>(pool, n);
  auto* names = pool_take<const char*>(pool, n);
  char* text = pool_take<char>(pool, kNameBuffer);
  if (!lengths || !names || !text) return -1;
  for (int32_t i = 0; i < n; ++i) {
    // text is overwritten on each turn, so every variable needs its own copy. The copy holds just
    // the reported length, so readers must go by name_lengths and not look for a terminator.
    // Number 12 gives "X12".
    const int64_t length = host_format(text, kNameBuffer, "X%d", numbers[static_cast<size_t>(i)]);
    char* copy = pool_take<char>(pool, length);
    if (!copy) return -1;
    std::memcpy(copy, text, static_cast<size_t>(length));
    names[i] = copy;
    lengths[i] = static_cast<int32_t>(length);
  }
  r.variable_count = n;
  r.names = names;
  r.name_lengths = lengths;
  host_issue_message(options.message_group, kMsgGeneratingPlots);
  const int32_t result = gfx_plot_diagnostics(&r);
  pool->free(pool, text);
  // A refused work heap is a memory failure like any other, not a group whose plots are skipped.
  return result == kPlotNoHeap ? -1 : result;
}

}  // namespace zyl
