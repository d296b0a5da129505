// DEBUG=PAR: the group's starting vector, its parameter layout, the seeds of its streams and the first
// stored ByPostSample row, so that a user can see what the chain starts from and rerun it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "design/param_setup.h"
#include "host/abi/output_table.h"
#include "host/abi/types.h"
#include "host/debug_log.h"
#include "host/host_api.h"
#include "rng/rng_stream.h"
#include "records/zorvel_run_context.h"

namespace zyl {

// Writes the state a chain starts from to the debug log. par_dump_requested looks for the letters
// PAR in any case, even inside a longer word of the DEBUG text. The two writers do not ask it
// themselves, so their caller decides; par_dump_start lists the parameter vector, par_dump the
// counts, seeds and first stored row.
bool par_dump_requested() {
  int32_t length = 0;
  const char* text = host_option_text("DEBUG", &length);
  if (!text) return false;
  const size_t n = std::strlen(text);
  auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  for (size_t i = 0; i + 3 <= n; ++i)
    if (up(text[i]) == 'P' && up(text[i + 1]) == 'A' && up(text[i + 2]) == 'R') return true;
  return false;
}

void par_dump_start(RunContext* ctx) {
  const ModelSpec* m = ctx->model_spec;
  if (!m || !m->parameters) return;
  const ParamNameTable& names = m->names.names;
  for (int64_t k = 0; k < m->total_params; ++k) {
    // A parameter beyond the name table, or without a text, is still listed, with an empty name.
    const bool named = k < names.count && names.entries[k].text;
    // The length limits what %.*s reads, so the text needs no terminating null; names are cut at
    // 256 bytes.
    const int length = named ? static_cast<int>(std::min<int64_t>(names.entries[k].length, 256)) : 0;
    // Seventeen significant digits are enough to read the same double back.
    debug_line("PAR", "Start %lld: %.*s = %.17g", static_cast<long long>(k), length, named ? names.entries[k].text : "",
               m->parameters[k]);
  }
}

void par_dump(RunContext* ctx) {
  // Needs a model, unlike par_dump_start, which returns quietly without one.
  ModelSpec* m = ctx->model_spec;
  debug_line("PAR", "Group %d: %lld parameters: %d fixed, %d scale, %lld G-side, %lld random coefficients",
             ctx->group_counter, static_cast<long long>(m->total_params), m->fixed_columns, m->scale_count,
             static_cast<long long>(m->gside_param_count), static_cast<long long>(m->random_coef_count));
  debug_line("PAR", "Widths: label %d, name %d, fixed label %d", m->names.label_width, m->names.name_width,
             m->names.fixed_label_width);
  if (m->main_stream) debug_line("PAR", "Main stream seed %llu", static_cast<unsigned long long>(m->main_stream->seed));
  // A thread count of 0 or less still means one stream.
  for (int32_t i = 0; m->thread_streams && i < (ctx->nthreads > 0 ? ctx->nthreads : 1); ++i)
    debug_line("PAR", "Thread stream %d seed %llu", i, static_cast<unsigned long long>(m->thread_streams[i].seed));
  if (auto* dic = ctx->dic_record)
    debug_line("PAR", "DIC record over %d parameters", dic->parameter_count);
  auto* table = ctx->sample_table;
  if (!table) return;
  const auto* row = static_cast<const unsigned char*>(table->ops->stored_row(table, -1, 1));
  int k = 0;
  for (OutputColumn* c = table->first_column; c; c = c->next, ++k) {
    // Stays 0 when the table returns no row, so the columns are listed all the same.
    double v = 0.0;
    // Copied bytewise because a cell's offset need not be aligned for a double.
    if (row) std::memcpy(&v, row + c->cell_offset, sizeof v);
    if (is_missing(v))
      debug_line("PAR", "Column %d: %s [%s] = .", k, c->name, c->label);
    else
      debug_line("PAR", "Column %d: %s [%s] = %.17g", k, c->name, c->label, v);
  }
}

}  // namespace zyl
