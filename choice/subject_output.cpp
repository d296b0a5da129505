// The subject output data set of the RANDOM statement: per successful BY group and subject, the
// posterior means of the subject's random coefficients, behind the group's BY values.
//
// The means come from each group's own sample, whose subject columns are found by name. The
// combined table is no source for them: with monitored subjects and NOOUTPOST it holds only the
// monitored subjects' columns, so a fixed block of q x subjects values behind the other blocks
// would run past its rows.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "records/kestran_model_spec.h"
#include "choice/output_pass.h"
#include "choice/param_names.h"
#include "choice/stages.h"
#include "design/param_names.h"
#include "host/abi/output_table.h"
#include "host/abi/types.h"
#include "host/abi/variables.h"
#include "host/host_api.h"
#include "host/pool_take.h"
#include "output/by_values.h"

namespace zyl {

namespace {

constexpr int32_t kWriterKind = 33;
constexpr int32_t kNameBuffer = kMaxParamName + 1;

int64_t round8(int64_t n) { return (n + 7) / 8 * 8; }

// Blocks of the write, given back on every path; a writer that is not closed writes nothing.
struct Work {
  MemoryPool* pool;
  unsigned char* row = nullptr;
  double* sums = nullptr;
  int32_t* map = nullptr;
  int64_t* offsets = nullptr;
  unsigned char* cells = nullptr;
  char* names = nullptr;
  ~Work() {
    for (void* p : {static_cast<void*>(row), static_cast<void*>(sums), static_cast<void*>(map),
                    static_cast<void*>(offsets), static_cast<void*>(cells), static_cast<void*>(names)})
      if (p) pool->free(pool, p);
  }
};

int64_t row_length(OutputTable* t) {
  int64_t n = 0;
  if (!t || !t->ops || !t->ops->get || t->ops->get(t, kTableGetRowLength, &n, nullptr) != 0) return 0;
  return n;
}

// The group's posterior means of `count` parameters whose 1-based sample columns `map` gives (-1:
// the group has none, the mean stays missing).
void group_means(const OutpostGroup& g, const int32_t* map, int64_t count, Work& w, int64_t widest) {
  const double missing = missing_value();
  std::fill(w.sums, w.sums + count, 0.0);
  OutputTable* t = g.sample;
  const int64_t length = row_length(t);
  int64_t columns = 0;
  for (const OutputColumn* c = t->first_column; c && columns < widest; c = c->next)
    w.offsets[columns++] = c->kind == kColumnDouble && c->cell_offset + 8 <= length ? c->cell_offset : -1;
  int64_t rows = 0;
  for (const void* r = t->ops->stored_row(t, -1, 1); r; r = t->ops->stored_row(t, -1, 0), ++rows) {
    std::memcpy(w.cells, r, static_cast<size_t>(length));
    for (int64_t k = 0; k < count; ++k) {
      const int32_t at = map[k];
      if (at < 0 || at >= columns || w.offsets[at] < 0) continue;
      double v;
      std::memcpy(&v, w.cells + w.offsets[at], sizeof v);
      w.sums[k] += v;
    }
  }
  for (int64_t k = 0; k < count; ++k) {
    const int32_t at = map[k];
    const bool known = at >= 0 && at < columns && w.offsets[at] >= 0 && rows > 0;
    w.sums[k] = known ? w.sums[k] / static_cast<double>(rows) : missing;
  }
}

}  // namespace

int32_t ch_pso_write_subject_output(ChoiceRunContext* ctx) {
  if (int32_t r = ch_stage_hook_result("pso_write_subject_output", ctx, 0)) return r == kChoiceStageSkip ? 0 : r;
  auto* spec = ctx->model_spec;
  auto* re = ctx->random_statements > 0 ? ctx->random_effects : nullptr;
  auto* d = ctx->outpost_description;
  if (!spec || !re || !d || !d->names || !re->subject_output) return fail_with(ctx, STEP_SETUP_FAILED);
  MemoryPool* pool = ctx->run_pool;

  // The random coefficients and the subjects of the whole input, as the output pass laid them out.
  ModelTexts coef, subjects;
  if (ch_par_effect_level_names(ctx, spec->designs[2], spec->full_rank[1] ? nullptr : spec->column_masks[1], 1,
                                &coef) != 0 ||
      ch_par_effect_level_names(ctx, spec->designs[3], nullptr, 0, &subjects) != 0)
    return fail_with(ctx, STEP_SETUP_FAILED);
  const int32_t* c = spec->parameter_counts;
  const int64_t q = std::min<int64_t>(re->q, static_cast<int64_t>(coef.names.size()));
  const int64_t head = static_cast<int64_t>(c[1]) + c[3] + c[4];
  const int64_t subject_count =
      q > 0 ? std::min<int64_t>(static_cast<int64_t>(subjects.labels.size()), (d->names->count - head) / q) : 0;
  const int64_t cells = q * subject_count;
  int64_t subject_width = 1;
  for (int64_t s = 0; s < subject_count; ++s)
    subject_width = std::max<int64_t>(subject_width, static_cast<int64_t>(subjects.labels[s].size()));

  std::vector<OutpostGroup*> groups = ch_pso_groups(ctx);
  auto successful = [&](int32_t i) { return !groups[i]->failed && groups[i]->sample && groups[i]->sample->ops; };
  int64_t longest = 0, widest = 0;
  for (size_t i = 0; i < groups.size(); ++i) {
    if (!successful(static_cast<int32_t>(i))) continue;
    longest = std::max(longest, row_length(groups[i]->sample));
    int64_t n = 0;
    for (const OutputColumn* col = groups[i]->sample->first_column; col; col = col->next) ++n;
    widest = std::max(widest, n);
  }

  InputByValues by(pool, ctx->input_data_set, ctx->input_record, ctx->by_variables, ctx->by_count);
  if (int32_t rc = by.open()) return fail_with(ctx, rc);
  const int64_t subject_at = by.size(), means_at = subject_at + round8(subject_width);
  Work w{pool};
  w.row = pool_take<unsigned char>(pool, means_at + 8 * q);
  w.sums = w.row ? pool_take<double>(pool, cells) : nullptr;
  w.map = w.sums ? pool_take<int32_t>(pool, cells) : nullptr;
  w.offsets = w.map ? pool_take<int64_t>(pool, widest) : nullptr;
  w.cells = w.offsets ? pool_take<unsigned char>(pool, longest) : nullptr;
  w.names = w.cells ? pool_take<char>(pool, kNameBuffer * std::max<int64_t>(q, 1)) : nullptr;
  if (!w.names) return fail_with(ctx, STEP_NO_MEMORY);

  void* writer = nullptr;
  if (host_ds_create_output(re->subject_output, by.count() + static_cast<int32_t>(q) + 1, kWriterKind, &writer) != 0 ||
      !writer || by.define_columns(writer, w.row) != 0)
    return fail_with(ctx, STEP_SETUP_FAILED);
  HostVariableDescriptor v{};
  v.type = kVarCharacter;
  v.length = v.display_length = static_cast<int32_t>(subject_width);
  v.name = "Subject";
  v.name_length = 7;
  v.column_label = "Subject";
  v.column_label_length = 7;
  if (host_ds_define_column(writer, &v, 0, w.row + subject_at, 0, 0, 0) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
  for (int64_t l = 0; l < q; ++l) {
    char* name = w.names + kNameBuffer * l;
    const std::string& text = coef.names[static_cast<size_t>(l)];
    const auto n = static_cast<int64_t>(std::min<size_t>(text.size(), kMaxParamName));
    std::memcpy(name, text.data(), static_cast<size_t>(n));
    name[n] = '\0';
    host_name_check(0, name, n);
    const std::string& label = coef.labels[static_cast<size_t>(l)];
    describe_numeric_column(v, name, static_cast<int16_t>(n), label.c_str(),
                            static_cast<int16_t>(std::min<size_t>(label.size(), 32767)));
    if (host_ds_define_column(writer, &v, 0, w.row + means_at + 8 * l, 0, 0, 0) != 0)
      return fail_with(ctx, STEP_SETUP_FAILED);
  }
  if (host_ds_begin_output(writer) != 0) return fail_with(ctx, STEP_SETUP_FAILED);

  const auto count = static_cast<int32_t>(groups.size());
  if (!by.start(count, successful)) return fail_with(ctx, STEP_SETUP_FAILED);
  for (;;) {
    const OutpostGroup& g = *groups[by.group()];
    outpost_find_names(g, *d->names, head, cells, w.map);
    // Columns are 1-based behind Iteration, as the map counts them.
    group_means(g, w.map, cells, w, widest);
    if (by.size() > 0) std::memcpy(w.row, by.values(), static_cast<size_t>(by.size()));
    for (int64_t s = 0; s < subject_count; ++s) {
      // A subject of another BY group has no row here.
      bool present = false;
      for (int64_t l = 0; l < q; ++l) present = present || w.map[s * q + l] >= 0;
      if (!present) continue;
      const std::string& name = subjects.labels[static_cast<size_t>(s)];
      std::memset(w.row + subject_at, ' ', static_cast<size_t>(subject_width));
      std::memcpy(w.row + subject_at, name.data(), name.size());
      std::memcpy(w.row + means_at, w.sums + s * q, static_cast<size_t>(8 * q));
      if (host_ds_write_row(writer, 0) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
      host_ds_after_row(re->subject_output);
    }
    int32_t next = by.group() + 1;
    while (next < count && !successful(next)) ++next;
    if (next >= count) break;
    if (!by.advance(count, successful)) return fail_with(ctx, STEP_SETUP_FAILED);
  }
  if (host_ds_close_output(writer) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
  return 0;
}

}  // namespace zyl
