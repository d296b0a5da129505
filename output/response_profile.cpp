/*
 * Builds a table with one row per level of a binary response and sends it to RDV. The builder
 * reads level texts, raw values and frequencies from the levelization and adds the event note.
 * Delivery defines RDV columns as cells inside one row buffer, then copies each stored row into
 * that buffer and asks for it to be written. The requests depend on their order: open, define
 * columns, begin rows, bind the template, write and end rows, then release the template with the
 * note. A null table from the builder may be passed on; delivery then does nothing.
 */
#include "output/response_profile.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host/abi/levelization.h"
#include "host/abi/rdv.h"
#include "host/abi/types.h"
#include "host/abi/variables.h"
#include "host/host_api.h"
#include "host/pool_take.h"
#include "host/rdv.h"
#include "output/output_state.h"
#include "output/rdv_request.h"
#include "output/table_create.h"
#include "records/zorvel_model_spec.h"
#include "records/zorvel_run_context.h"

namespace zyl {

namespace {

constexpr uint32_t kTextOrderedValue = 0x943FD035, kTextTotalFreq = 0x943FD032, kTextEventNote = 0x943FD034;
constexpr int32_t kMsgResponseProfile = 272;

// Only the first response is used; null when there is none.
const ResponseSpec* response_of(const RunContext* ctx) {
  return ctx->response_count > 0 ? ctx->responses : nullptr;
}

// Removes trailing blanks and NULs only, so "Yes  " with width 5 becomes "Yes" and inner blanks
// stay. A negative width is taken as zero.
std::string trimmed(const char* text, int64_t width) {
  std::string s(text, static_cast<size_t>(std::max<int64_t>(width, 0)));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// The spec comes by value, so the label changes only this copy. It points to the context's label
// buffer, so the column is added before another label is looked up. A zero or unknown label leaves
// the spec's label as it was.
OutputColumn* add_column(OutputContext* out, OutputTable* t, ColumnSpec spec, uint32_t label) {
  if (label && out_lookup_label(out, label) > 0) spec.label_wide = out->label_buffer;
  return t->ops->add_column(t, &spec, nullptr);
}

// Clears the caller's pointer even when the factory offers no destroy.
void destroy(OutputContext* out, OutputTable*& t) {
  if (t && out->factory && out->factory->ops && out->factory->ops->destroy)
    out->factory->ops->destroy(out->factory, nullptr, nullptr, &t);
  t = nullptr;
}

// The longest blank-trimmed level text of the variable a column shows.
int64_t longest_level_text(RunContext* ctx, const OutputColumn* col) {
  auto* lev = ctx->levelization;
  const LevVariableInfo* info =
      lev && lev->ops && lev->ops->variable_info
          ? lev->ops->variable_info(lev, nullptr, col->name, col->name_length, 0, nullptr)
          : nullptr;
  const LevLevelData* levels = info ? info->levels : nullptr;
  // Without level texts the width falls back to the variable's formatted width, or to the column's
  // own width when the variable is not known.
  if (!levels || !levels->formatted) return info ? info->formatted_width : col->width;
  int64_t width = 0;
  for (int32_t k = 0; k < levels->count; ++k)
    width = std::max<int64_t>(
        width, static_cast<int64_t>(
                   trimmed(levels->formatted + static_cast<int64_t>(k) * info->formatted_width, info->formatted_width)
                       .size()));
  return width;
}

}  // namespace

OutputTable* out_build_response_profile(RunContext* ctx) {
  const ModelSpec* m = ctx->model_spec;
  const ResponseSpec* resp = response_of(ctx);
  auto* lev = ctx->levelization;
  if (!m || m->dist != kDistBinary || !resp || !resp->levelized || !resp->var || !resp->var->name || !lev ||
      !lev->ops || !lev->ops->variable_info)
    return nullptr;
  OutputState* state = out_state(ctx);
  if (!state) return nullptr;
  OutputContext* out = &state->out;
  // The copy provides a terminated name for the column spec and the note; a negative length gives
  // an empty name.
  const std::string name(resp->var->name, static_cast<size_t>(std::max<int16_t>(resp->var->name_length, 0)));
  const LevVariableInfo* info =
      lev->ops->variable_info(lev, nullptr, name.data(), static_cast<int32_t>(name.size()), 0, nullptr);
  const LevLevelData* levels = info ? info->levels : nullptr;
  if (!levels || levels->count <= 0 || !levels->formatted) return nullptr;
  // A numeric variable without raw values is shown by its formatted text instead.
  const bool numeric = info->type == kVarNumeric && levels->raw;

  OutputTable* t = tab_create(out, u"ResponseProfile", TXT_TITLE_RESPONSE_PROFILE);
  if (!t) return nullptr;
  ColumnSpec ordered{};
  ordered.name_wide = u"OrderedValue";
  ordered.kind = kColumnInt32;
  ordered.width = 4;
  ColumnSpec value{};
  value.name = name.c_str();
  value.kind = numeric ? kColumnDouble : kColumnText;
  value.width = numeric ? 8 : std::max(info->formatted_width, 1);
  value.formatted = 1;
  ColumnSpec freq{};
  freq.name_wide = u"TotalFreq";
  freq.kind = kColumnDouble;
  freq.width = 8;
  // Each column is added only if the one before it was, so testing the last pointer detects a
  // failure of any of them.
  OutputColumn* c_order = add_column(out, t, ordered, kTextOrderedValue);
  OutputColumn* c_value = c_order ? add_column(out, t, value, 0) : nullptr;
  OutputColumn* c_freq = c_value ? add_column(out, t, freq, kTextTotalFreq) : nullptr;
  if (!c_freq) {
    destroy(out, t);
    return nullptr;
  }
  for (int32_t k = 0; k < levels->count; ++k) {
    // order maps the display row to the stored level; without it, stored order is shown. With
    // order {1, 0}, the first row has position 1 but takes the text and frequency of stored level
    // 1.
    const int32_t at = levels->order ? levels->order[k] : k;
    const int32_t position = k + 1;
    c_order->ops->set_value(c_order, &position, 1);
    if (numeric) {
      double v;
      // Copied bytewise because raw values lie raw_width apart in a byte array and need not be
      // aligned for a double.
      std::memcpy(&v, levels->raw + static_cast<int64_t>(at) * info->raw_width, sizeof v);
      c_value->ops->set_value(c_value, &v, 1);
    } else {
      const std::string text =
          trimmed(levels->formatted + static_cast<int64_t>(at) * info->formatted_width, info->formatted_width);
      c_value->ops->set_text(c_value, text.data(), static_cast<int64_t>(text.size()));
    }
    const double n = levels->frequencies ? levels->frequencies[at] : 0.0;
    c_freq->ops->set_value(c_freq, &n, 1);
    t->ops->commit_row(t);
  }
  // event_level is an index into the stored levels, not a display position, so it does not go
  // through order. An index outside the levels gives no note.
  if (ctx->event_level >= 0 && ctx->event_level < levels->count && t->ops->note) {
    const std::string event = trimmed(
        levels->formatted + static_cast<int64_t>(ctx->event_level) * info->formatted_width, info->formatted_width);
    int64_t length = 0;
    if (const char16_t* note = out_format_message(out, kTextEventNote, &length, static_cast<int32_t>(name.size()),
                                                  name.c_str(), static_cast<int32_t>(event.size()), event.c_str()))
      t->ops->note(t, note, length);
  }
  return t;
}

void out_deliver_response_profile(OutputTable* table, RunContext* ctx) {
  auto* conn = ctx->rdv_connection;
  MemoryPool* pool = ctx->main_pool;
  if (!table || !conn || !conn->manager || !pool || !table->first_column) return;
  OutputColumn* last = table->first_column;
  while (last->next) last = last->next;
  // Rounds the end of the last column up to a multiple of 8: an end at 21 gives (21 + 7) / 8 * 8 =
  // 24, and 24 stays 24. The extra byte allocated below holds the terminator.
  const int64_t row_length = (last->cell_offset + last->cell_size + 7) / 8 * 8;
  auto* row = static_cast<char*>(pool->allocate(pool, static_cast<size_t>(row_length) + 1, kPoolZeroFill));
  if (!row) return;
  int64_t stored_length = row_length;
  if (table->ops && table->ops->get) table->ops->get(table, kTableGetRowLength, &stored_length, nullptr);
  // Keeps the later copy of a stored row within the buffer whatever length the table reports.
  stored_length = std::clamp<int64_t>(stored_length, 0, row_length);
  RdvObject* manager = conn->manager;
  void* title = host_message_string(kGroupZorvel, kMsgResponseProfile);
  const char* label = table->label ? table->label : "";
  RdvAttribute open[6] = {rdv_text(143, "rdv", 3),
                          rdv_text(146, "data", 4),
                          rdv_handle(144, nullptr),
                          rdv_int(148, -1),
                          rdv_string(138, host_string(table->name, table->name_length)),
                          rdv_string(296, host_string(label, static_cast<int64_t>(std::strlen(label))))};
  out_rdv_send(manager, RDV_OPEN, 6, open);
  // The open request returns the new object in its third attribute, so this index must follow any
  // change to the order of the list.
  auto* data = static_cast<RdvObject*>(open[2].value.ptr);
  if (!data) rdv_on_failure(static_cast<int32_t>(kStatusNoInstance));

  for (OutputColumn* col = table->first_column; col; col = col->next) {
    // The builder sets formatted only on the response column; the other two take the general path.
    // Both paths bind cells to addresses in row, so the buffer must not move or be freed while
    // rows are written.
    if (!col->formatted) {
      rdv_define_table_column(data, col, row);
      continue;
    }
    // The response column shows the data set's variable in its own format.
    int32_t number = 0;
    HostVariableDescriptor* d = nullptr;
    if (host_ds_find_variable(ctx->input_data, col->name, col->name_length, &number, 0) != 0 || number <= 0 ||
        host_var_info(ctx->input_data, number, &d) != 0 || !d)
      continue;
    const bool numeric = d->type == kVarNumeric;
    // The variable's format is applied to the cell's bytes, so a column whose kind differs from
    // the variable's type is left undefined.
    if (numeric != (col->kind == kColumnDouble) || (!numeric && col->kind != kColumnText)) continue;
    const bool formatted = d->format_width > 0 || d->format_name_length > 0;
    // An explicit format width wins. Otherwise a numeric column takes its longest level text, so
    // levels "0" and "1" give 1, and a text column keeps its own width.
    int64_t width = col->width;
    if (formatted && d->format_width > 0) {
      width = d->format_width;
    } else if (numeric) {
      width = longest_level_text(ctx, col);
    }
    // At most 8 of the 10 slots are filled, since attribute 270 is for numeric columns and 289 for
    // text columns.
    RdvAttribute a[10];
    int k = 0;
    a[k++] = rdv_cell(285, row + col->cell_offset);
    a[k++] = rdv_string(296, host_string(d->name, d->name_length));
    if (numeric && !formatted) a[k++] = rdv_int(270, 99);
    a[k++] = rdv_pointer(2224, d);
    a[k++] = rdv_int(272, static_cast<int32_t>(width));
    if (!numeric) a[k++] = rdv_int(289, static_cast<int32_t>(col->width));
    a[k++] = rdv_string(311, host_string("_VarHead", 8));
    a[k++] = rdv_string(287, host_string(d->name, d->name_length));
    a[k++] = rdv_string(339, host_string("_Var", 4));
    out_rdv_send(data, RDV_DEFINE_COLUMN, k, a);
  }
  out_rdv_send(data, RDV_BEGIN_ROWS, 0, nullptr);
  RdvAttribute bind[5] = {rdv_handle(0, nullptr), rdv_handle(0, data),
                          rdv_string(339, host_string("Stat.Zorvel.ResponseProfile", 27)),
                          rdv_string(311, host_string("_title", 6)), rdv_string(287, title)};
  out_rdv_send(manager, RDV_BIND_TEMPLATE, 5, bind);
  // The template handle comes back in the first attribute and is kept for the release at the end.
  auto* templ = static_cast<RdvObject*>(bind[0].value.ptr);
  for (const TableRowNode* r = table->rows; r; r = r->next) {
    // Blanks first, so the part of the buffer beyond a shorter stored row holds no bytes from the
    // row before.
    std::memset(row, ' ', static_cast<size_t>(row_length));
    std::memcpy(row, r->bytes, static_cast<size_t>(stored_length));
    row[row_length] = '\0';
    out_rdv_send(data, RDV_WRITE_ROW, 0, nullptr);
  }
  out_rdv_send(data, RDV_END_ROWS, 0, nullptr);
  RdvObject* note = nullptr;
  if (table->note) {
    RdvAttribute open_note[7] = {
        rdv_text(143, "template", 8), rdv_text(146, "title", 5),
        rdv_handle(144, nullptr),     rdv_int(148, -1),
        rdv_int(371, 0),              rdv_string(577, host_string(table->note, static_cast<int64_t>(std::strlen(table->note)))),
        rdv_char(273, 'c')};
    out_rdv_send(manager, RDV_OPEN, 7, open_note);
    note = static_cast<RdvObject*>(open_note[2].value.ptr);
  }
  // The note, when one was opened, travels in the same request that releases the template.
  if (note) {
    RdvAttribute release[2] = {rdv_handle(0, templ), rdv_handle(378, note)};
    out_rdv_send(manager, RDV_RELEASE, 2, release);
  } else {
    RdvAttribute release[1] = {rdv_handle(0, templ)};
    out_rdv_send(manager, RDV_RELEASE, 1, release);
  }
  // Freed last, after the final request that may use the bound cells.
  pool->free(pool, row);
}

}  // namespace zyl
