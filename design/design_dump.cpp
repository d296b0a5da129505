// DEBUG=DSG: the group's design as the set-up leaves it, so that a user can see why a model has the
// columns, rank and start it has.
#include <cstdio>
#include <cstring>

#include "design/effect_table.h"
#include "design/group_setup.h"
#include "host/abi/levelization.h"
#include "host/debug_log.h"
#include "host/host_api.h"
#include "numerics/packed_kernels.h"
#include "records/zorvel_run_context.h"

namespace zyl {

namespace {

// The column's label in the levelization ("A 1*B 2"), or its number.
void column_label(LevInstance* lev, LevModelRecord* model, int32_t column, char* out, size_t size) {
  // The numbered label is written first, so each early return below still leaves a usable label.
  // Numbers shown to the user start at 1, while column starts at 0.
  std::snprintf(out, size, "column %d", column + 1);
  if (!lev || !lev->ops || !lev->ops->column_text || !model || !model->effects) return;
  for (int32_t e = 0; e < model->effect_count; ++e) {
    const LevEffectDescriptor& d = model->effects[e];
    // Each effect owns the half-open range from first_column to first_column + column_count, and
    // column_text wants the position inside the effect. With first_column 3 and column 5 it is
    // asked for position 2.
    if (column < d.first_column || column >= d.first_column + d.column_count) continue;
    const char16_t* text = lev->ops->column_text(lev, model, e, column - d.first_column, u"%V %F*%V %F", 1);
    if (!text) return;
    size_t k = 0;
    // The label is UTF-16. A code unit outside ASCII becomes '?', and the copy stops one short of
    // size to leave room for the terminator.
    for (; text[k] && k + 1 < size; ++k) out[k] = text[k] < 0x80 ? static_cast<char>(text[k]) : '?';
    out[k] = '\0';
    return;
  }
}

// S is a packed triangle addressed through pk_offset with j <= i. A long row is cut once fewer
// than about 24 bytes remain in the line, so a wide matrix shows only its leading columns.
void matrix_rows(const char* title, const double* S, int32_t n) {
  debug_line("DSG", "%s (lower triangle, order %d):", title, n);
  char text[480];
  for (int32_t i = 0; i < n; ++i) {
    size_t used = 0;
    for (int32_t j = 0; j <= i && used < sizeof text - 24; ++j)
      used += static_cast<size_t>(std::snprintf(text + used, sizeof text - used, " %.10g", S[pk_offset(i, j)]));
    debug_line("DSG", "  %s", text);
  }
}

}  // namespace

void mdl_dump_design(RunContext* ctx) {
  const ModelSpec* m = ctx->model_spec;
  // Without a cross_block the set-up has laid out no fixed-effect design, and the mask and
  // products read below would not exist.
  if (!m || !m->cross_block) return;
  auto* lev = ctx->levelization;
  const int32_t p = m->design_columns;
  debug_line("DSG",
             "Group %d: %d fixed-effect columns, %d kept; observations read %.0f, used %.0f, missing responses %d",
             ctx->group_counter, p, m->fixed_columns, m->observations_read, m->observations_used, m->missing_responses);
  char label[128];
  for (int32_t k = 0; k < p; ++k) {
    column_label(lev, m->fixed_model, k, label, sizeof label);
    // The masks hold the characters '0' and '1', not the values 0 and 1.
    debug_line("DSG", "  %-40s %s", label, m->column_mask[k] == '1' ? "kept" : "dropped");
  }
  matrix_rows("X'X with the response row", m->saved_cross_products, m->cross_order);
  // When outpost_pass is set, mdl_setup_design adds no working-response rows, so the start is
  // listed only in the other passes.
  if (!ctx->outpost_pass) {
    char text[480];
    size_t used = 0;
    for (int32_t k = 0; k < m->fixed_columns && used < sizeof text - 24; ++k)
      used += static_cast<size_t>(std::snprintf(text + used, sizeof text - used, " %.17g", m->start_coefficients[k]));
    text[used] = '\0';
    debug_line("DSG", "Start:%s", text);
  }
  dsg_dump_group_bases(ctx->constructed_table);
  for (int32_t j = 0; j < m->random_count; ++j) {
    const RandomEffectSpec* r = m->random_specs[j];
    debug_line("DSG", "RANDOM %d: %d columns, %d kept; %d subjects, %d groups; %d covariance parameters", j + 1,
               r->design_column_count, r->column_count, r->subject_count, r->group_count, r->cov_param_count);
    for (int32_t k = 0; k < r->design_column_count; ++k) {
      column_label(lev, r->rand_model, k, label, sizeof label);
      debug_line("DSG", "  %-40s %s", label, r->column_mask[k] == '1' ? "kept" : "dropped");
    }
    if (r->monitor_subjects) {
      char text[480];
      size_t used = 0;
      // Subject indices start at 0 in the record and are printed from 1, so a stored 0 shows as 1.
      for (int32_t k = 0; k < r->monitor_count && used < sizeof text - 16; ++k)
        used += static_cast<size_t>(std::snprintf(text + used, sizeof text - used, " %d", r->monitor_subjects[k] + 1));
      text[used] = '\0';
      debug_line("DSG", "  monitored subjects:%s", text);
    }
  }
  if (const RepeatedSpec* r = m->repeated_spec) {
    debug_line("DSG", "REPEATED: %d levels, %d kept; %d subjects, %d groups; %d covariance parameters",
               r->lev_column_count, r->column_count, r->subject_count, r->group_count, r->cov_param_count);
    // Only the first thread's block is looked at, and its capacity is printed as the figure per
    // thread.
    if (r->thread_subjects && r->thread_subjects[0].row_levels)
      debug_line("DSG", "  row levels of up to %lld rows per thread",
                 static_cast<long long>(r->thread_subjects[0].row_level_capacity));
  }
}

}  // namespace zyl
