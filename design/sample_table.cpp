// The posterior-sample table ByPostSample: Iteration, the parameters in vector order, the imputed
// responses, the log densities; the samplers add one row per kept draw.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "design/sample_table.h"

#include "design/estimates.h"
#include "design/param_setup.h"
#include "host/abi/output_table.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/host_objects.h"
#include "host/sample_table.h"
#include "records/zorvel_run_context.h"

namespace zyl {

namespace {

// A null result means the column could not be added; callers stop at the first one.
OutputColumn* add(OutputTable* t, const char* name, const char* label) {
  return sample_table_add_double(t, name, label);
}

// Copies a name cut to 32 bytes through the host's name routine into the 33-byte buffer.
void name_into(char* buffer, const ParamNameEntry& e) {
  // A negative length becomes 0 and a long one is cut, so the text and its terminator fit the
  // buffer.
  const auto n = static_cast<size_t>(std::clamp<int64_t>(e.length, 0, kMaxParamName));
  std::memcpy(buffer, e.text, n);
  buffer[n] = '\0';
  host_name_check(0, buffer, static_cast<int64_t>(n));
  // Terminated again so that the name ends at n whatever the host call left there.
  buffer[n] = '\0';
}

void label_into(char* buffer, const ParamNameEntry& e) {
  // The buffer needs 257 bytes: up to 256 of text and the terminator.
  const auto n = static_cast<size_t>(std::clamp<int64_t>(e.length, 0, 256));
  std::memcpy(buffer, e.text, n);
  buffer[n] = '\0';
}

}  // namespace

// Builds the table column by column and hands it to the caller. A null result has two meanings:
// with *no_memory false the table could not be created, with it true a buffer or a column failed
// and the partial table has been destroyed.
OutputTable* make_sample_table(TableFactory* factory, void* run_context, MemoryPool* pool, const ParamNameTable& names,
                               const ParamNameTable& labels, const ParamNameTable* extra, bool logpost,
                               bool* no_memory) {
  *no_memory = false;
  OutputTable* table = sample_table_create(factory, u"ByPostSample", 12, run_context);
  if (!table) return nullptr;
  bool ok = add(table, "Iteration", "Iteration") != nullptr;
  auto* name = static_cast<char*>(pool->allocate(pool, kMaxParamName + 1, kPoolZeroFill));
  auto* label = static_cast<char*>(pool->allocate(pool, 257, kPoolZeroFill));
  if (!name || !label) {
    if (name) pool->free(pool, name);
    if (label) pool->free(pool, label);
    factory->ops->destroy(factory, nullptr, nullptr, &table);
    *no_memory = true;
    return nullptr;
  }
  // labels is read with the index of names, so it must have at least names.count entries in the
  // same order.
  for (int64_t k = 0; ok && k < names.count; ++k) {
    name_into(name, names.entries[k]);
    label_into(label, labels.entries[k]);
    ok = add(table, name, label) != nullptr;
  }
  for (int64_t k = 0; ok && extra && k < extra->count; ++k) {
    name_into(name, extra->entries[k]);
    ok = add(table, name, name) != nullptr;
  }
  if (ok && logpost) ok = add(table, "LogLike", "Log Likelihood") && add(table, "LogPost", "Log Posterior");
  // Both buffers are released before ok is tested, so success and failure share this step.
  pool->free(pool, name);
  pool->free(pool, label);
  if (!ok) {
    factory->ops->destroy(factory, nullptr, nullptr, &table);
    *no_memory = true;
    return nullptr;
  }
  return table;
}

// Estimates the memory for the kept draws at 8 bytes a cell, doubled when an OUTPOST= data set is
// also written. For example, 10000 draws of 25 columns need 2000000 bytes, or 4000000 with
// OUTPOST=. An absent table or no kept draws counts as fitting.
bool kept_draws_fit(const OutputTable* table, int64_t kept, bool outpost) {
  if (!table || kept <= 0) return true;
  int64_t columns = 0;
  for (const OutputColumn* c = table->first_column; c; c = c->next) ++columns;
  // Computed in double, so a huge draw count cannot overflow an integer product.
  const double need = static_cast<double>(kept) * static_cast<double>(columns) * 8.0 * (outpost ? 2.0 : 1.0);
  const int64_t have = sys_memory_headroom();
  // A negative headroom is taken as no known limit and lets the run go on.
  if (have < 0 || need <= static_cast<double>(have)) return true;
  char line[512];
  std::snprintf(line, sizeof line,
                "ERROR: The %lld kept draws of %lld columns need %.1f MB of memory%s, more than this run can have "
                "(%.1f MB). Keep fewer draws with THIN= (every THIN-th draw is kept) or a smaller NMC=.",
                static_cast<long long>(kept), static_cast<long long>(columns), need / 1048576.0,
                outpost ? " with the OUTPOST= data set" : "", static_cast<double>(have) / 1048576.0);
  host_log_line("%s", line);
  return false;
}

int32_t par_define_sample_columns(RunContext* ctx) {
  ModelSpec* m = ctx->model_spec;
  const ParamNames& pn = m->names;
  bool no_memory = false;
  OutputTable* table = make_sample_table(ctx->table_factory, ctx, ctx->main_pool,
                                         pn.names, pn.labels, m->no_imputed_columns ? nullptr : &pn.imputed,
                                         ctx->logpost != 0, &no_memory);
  // Tested before the null table, since a memory failure returns null too but raises a different
  // code.
  if (no_memory) {
    raise_code(ctx, 1016);
    return ctx->highest_code;
  }
  // The samplers store every draw here, so a group without the table cannot be sampled.
  if (!table) {
    host_issue_message(kGroupZorvel, kMsgNoSamples);
    raise_code(ctx, 1012);
    return ctx->highest_code;
  }
  // One column per ESTIMATE row, named by its label, and ExpMean behind it when asked for.
  bool ok = true;
  for (int32_t e = 0; ok && e < ctx->estimate_row_count; ++e) {
    const EstimateRows* row = ctx->estimate_rows[e];
    // Terminates the label in place, so its buffer must have room for one character after
    // label_length.
    row->label[row->label_length] = '\0';
    ok = add(table, row->label, nullptr) != nullptr;
    if (ok && row->exponentiate) ok = add(table, "ExpMean", nullptr) != nullptr;
  }
  // The chain would fail (or be killed) only once the memory ran out, after most of its time.
  if (!ok || !kept_draws_fit(table, ctx->kept_draws, ctx->outpost != nullptr)) {
    // The table is not yet in the context here, so destroying it leaves no pointer to it there.
    ctx->table_factory->ops->destroy(ctx->table_factory, nullptr,
                                                                 nullptr, &table);
    raise_code(ctx, 1016);
    return ctx->highest_code;
  }
  // Set only once the columns are complete and the draws fit.
  ctx->sample_table = table;
  return 0;
}

// Compares each block's cells in every later row with the first row, logs a warning for each block
// that stayed constant, and returns how many there were. It returns 0 when the table cannot be
// read back.
int32_t warn_unmoved_blocks(OutputTable* table, const SampleBlock* blocks, int32_t count) {
  if (!table || !table->ops || !table->ops->stored_row || !table->first_column || count <= 0) return 0;
  std::vector<const OutputColumn*> columns;  // the parameter columns, Iteration passed over
  // Block positions count from the column after Iteration, so a block with first = 0 starts at the
  // table's second column.
  for (const OutputColumn* c = table->first_column->next; c; c = c->next) columns.push_back(c);
  int64_t row_length = 0;
  if (table->ops->get(table, kTableGetRowLength, &row_length, nullptr) != 0 || row_length <= 0) return 0;
  std::vector<int32_t> open;  // blocks not yet seen to move
  for (int32_t b = 0; b < count; ++b) {
    const SampleBlock& k = blocks[b];
    // A block that is empty or reaches beyond the columns is left out of the check.
    if (k.count <= 0 || k.first < 0 || k.first + k.count > static_cast<int64_t>(columns.size())) continue;
    bool readable = true;
    for (int64_t i = k.first; i < k.first + k.count; ++i) {
      const OutputColumn* c = columns[static_cast<size_t>(i)];
      // Cells are compared as 8 raw bytes, so each must lie wholly inside the stored row.
      readable = readable && c->cell_offset >= 0 && c->cell_offset + 8 <= row_length;
    }
    if (readable) open.push_back(b);
  }
  std::vector<unsigned char> first(static_cast<size_t>(row_length));
  int64_t rows = 0;
  // The last argument is 1 for the first row and 0 for the ones after it. The scan ends early once
  // no block is left open.
  for (const void* r = table->ops->stored_row(table, -1, 1); r && !open.empty();
       r = table->ops->stored_row(table, -1, 0)) {
    const auto* row = static_cast<const unsigned char*>(r);
    if (rows++ == 0) {
      std::memcpy(first.data(), row, first.size());
      continue;
    }
    // A block leaves the list at its first value that differs from the first row's.
    std::erase_if(open, [&](int32_t b) {
      for (int64_t i = blocks[b].first; i < blocks[b].first + blocks[b].count; ++i) {
        const int64_t at = columns[static_cast<size_t>(i)]->cell_offset;
        // A bytewise comparison, so identical missing values count as unmoved.
        if (std::memcmp(row + at, first.data() + at, 8) != 0) return true;
      }
      return false;
    });
  }
  // One row gives nothing to compare, so no block may be reported.
  if (rows < 2) return 0;
  constexpr int64_t kNamed = 10;
  for (int32_t b : open) {
    const SampleBlock& k = blocks[b];
    std::string names;
    for (int64_t i = 0; i < std::min(k.count, kNamed); ++i) {
      const OutputColumn* c = columns[static_cast<size_t>(k.first + i)];
      if (i > 0) names += ", ";
      names += c->name ? c->name : "?";
    }
    // A block of 13 columns lists ten names and then "and 3 more".
    if (k.count > kNamed) names += " and " + std::to_string(k.count - kNamed) + " more";
    // A block still open means the scan reached the end, so rows is the full number of stored
    // draws.
    host_log_line("WARNING: The sampler did not move %s over the %lld kept draws; their summaries do not describe "
                  "the posterior.",
                  names.c_str(), static_cast<long long>(rows));
  }
  return static_cast<int32_t>(open.size());
}

}  // namespace zyl
