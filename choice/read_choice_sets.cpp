// The choice-set reader: every usable row of the BY group becomes one ChoiceRow
// of doubles in the group's first partitioned data (choice_partition), under
// its set key, or under its subject with RANDOM so that a subject's rows meet
// in one partition. The response is checked, effects that never vary within a
// choice set are reported, and set sizes are recounted per partition when the
// input was not ordered by choice set.
#include <algorithm>
#include <cstring>

#include "records/kestran_model_spec.h"
#include "choice/reader_support.h"
#include "choice/stages.h"
#include "host/host_api.h"
#include "host/pdata.h"
#include "host/text.h"

namespace zyl {

namespace {

// Within-set variation of one design: the set's first raw row and a mark per
// varying column.
struct Variation {
  double* first = nullptr;
  uint8_t* varies = nullptr;
  int32_t n = 0;
  int32_t left = 0;  // columns 1 .. n-1 not yet seen to vary

  void start(const double* row) {
    if (left > 0) std::memcpy(first, row, sizeof(double) * static_cast<size_t>(n));
  }
  void compare(const double* row) {
    if (left <= 0) return;
    for (int32_t j = 1; j < n; ++j) {
      if (varies[j] || is_missing(row[j]) || is_missing(first[j]) || row[j] == first[j]) continue;
      varies[j] = 1;
      --left;
    }
  }
  // The highest column that never varied, or -1.
  int32_t highest_constant() const {
    for (int32_t j = n - 1; j >= 1; --j)
      if (!varies[j]) return j;
    return -1;
  }
};

bool accepted_response(int32_t kind, double y) {
  if (is_missing(y)) return false;
  switch (kind) {
    case 1:
      return y == 0 || y == 1;
    case 2:
      return y == -1 || y == 0 || y == 1;
    case 3:
      return y >= 0 && y <= 1;
    default:
      return true;
  }
}

// Message 30 or 31 naming the effect of a column that never varies within a
// set.
bool report_constant(ChoiceRunContext* ctx, const LevModelRecord* design, const Variation& v, int32_t message) {
  int32_t column = v.highest_constant();
  if (column < 0) return true;
  const char* name = "";
  for (int32_t e = 0; e < design->effect_count; ++e) {
    const LevEffectDescriptor& d = design->effects[e];
    if (d.first_column + d.column_count > column) {
      name = d.name ? d.name : "";
      break;
    }
  }
  host_issue_message(kGroupKestran, message, static_cast<int32_t>(std::strlen(name)), name);
  raise_code(ctx, STEP_SETUP_FAILED);
  return false;
}

struct RecountContext {
  PartitionedData* data;
};

}  // namespace

int32_t ch_mdl_estimable_columns(const double* row, int32_t n, const char* mask, bool full, int32_t from, double* out) {
  int32_t k = 0;
  for (int32_t j = 0; j < n; ++j) {
    if (!full && mask && mask[j] != '1') continue;
    if (k++ >= from) out[k - 1 - from] = row[j];
  }
  return k > from ? k - from : 0;
}

// Per partition: each row's set size becomes the length of its run of equal
// keys there. The rows of one key keep their order in a partition, so a set
// split in the input but joined in the partition counts as one.
void ch_mdl_count_set_rows(void* block, void* context) {
  auto* rc = static_cast<RecountContext*>(context);
  const int32_t p = pdata_thread_partition(block);
  DataPartition* part = p >= 0 ? pdata_partition(rc->data, p) : nullptr;
  if (!part) {
    pdata_thread_exit(block);
    return;
  }
  const int64_t rows = part_row_count(part);
  int64_t begin = 0;
  while (begin < rows) {
    const double key = part_row(part, begin)[0];
    int64_t end = begin + 1;
    while (end < rows && part_row(part, end)[0] == key) ++end;
    for (int64_t j = begin; j < end; ++j) part_row(part, j)[1] = static_cast<double>(end - begin);
    begin = end;
  }
}

int32_t ch_mdl_read_choice_sets(ChoiceRunContext* ctx) {
  auto* spec = ctx->model_spec;
  auto* re = ctx->random_effects;
  LevInstance* lev = chr_lev(ctx);
  const LevOps* ops = lev->ops;
  auto* fixed = spec->designs[0];
  auto* sets = spec->designs[1];
  const bool random = ctx->random_statements > 0 && re && spec->designs[2] && spec->designs[3];
  auto* rdesign = random ? spec->designs[2] : nullptr;
  auto* subjects = random ? spec->designs[3] : nullptr;
  auto* mean = random ? spec->designs[4] : nullptr;
  const int32_t w = spec->design_width;
  const int32_t q = random ? re->q : 0;
  const int32_t m = mean ? re->mean_columns : 0;
  const int32_t length = w + 3 + (random ? 1 + q + m : 0);
  const int32_t subject_pos = w + 3 + q;

  double* fixed_row = nullptr;
  double* random_row = nullptr;
  double* mean_row = nullptr;
  int32_t n_fixed = 0, n_random = 0, n_mean = 0;
  ops->property(lev, fixed, kLevPropColumns, &n_fixed);
  ops->property(lev, fixed, kLevPropDesignRow, &fixed_row);
  if (random) {
    ops->property(lev, rdesign, kLevPropColumns, &n_random);
    ops->property(lev, rdesign, kLevPropDesignRow, &random_row);
    if (mean) {
      ops->property(lev, mean, kLevPropColumns, &n_mean);
      ops->property(lev, mean, kLevPropDesignRow, &mean_row);
    }
  }

  // Scratch of the run pool: the private row, and the variation records of both
  // designs.
  MemoryPool* pool = ctx->run_pool;
  const size_t scratch_bytes =
      sizeof(double) * static_cast<size_t>(length + n_fixed + n_random) + static_cast<size_t>(n_fixed + n_random) + 16;
  auto* scratch = static_cast<char*>(pool->allocate(pool, scratch_bytes, kPoolZeroFill));
  if (!scratch) {
    raise_code(ctx, STEP_NO_MEMORY);
    return ctx->max_return_code;
  }
  auto* own_row = reinterpret_cast<double*>(scratch);
  Variation vf, vr;
  vf.first = own_row + length;
  vf.n = n_fixed;
  vf.left = std::max(0, n_fixed - 1);
  vr.first = vf.first + n_fixed;
  vr.n = n_random;
  vr.left = std::max(0, n_random - 1);
  vf.varies = reinterpret_cast<uint8_t*>(vr.first + n_random);
  vr.varies = vf.varies + n_fixed;
  auto done = [&](int32_t code) {
    pool->free(pool, scratch);
    if (code) raise_code(ctx, code);
    return code ? ctx->max_return_code : 0;
  };

  const int32_t partitions = spec->model_type == 2 ? 1 : std::max(1, ctx->nthreads);
  PartitionedData* data = pdata_create(ctx->pdata, static_cast<int32_t>(sizeof(double)) * length, 0, partitions);
  if (!data) return done(STEP_NO_MEMORY);
  ctx->choice_partition = data;

  bool told_set = false, told_subject = false, told_response = false, out_of_order = false, holding = false;
  int32_t set_counter = -1, previous_key = -1;
  auto* response = ctx->response_variable;
  ops->rewind(lev);
  while (ops->next(lev)) {
    double* staging = data->row_buffer;
    if (!staging) return done(STEP_NO_MEMORY);
    double* row = random ? own_row : staging;
    if (ops->load(lev, sets) != 0) {
      if (!told_set) host_issue_message(kGroupKestran, 57);
      told_set = true;
      continue;
    }
    const LevLevelRecord* level = ops->level_of(lev, sets, 1);
    const int32_t key = level ? level->level_index : -1;
    if (set_counter >= 0 && key < previous_key) out_of_order = true;
    const bool new_set = set_counter < 0 || key != previous_key;
    if (new_set) ++set_counter;
    previous_key = key;
    if (set_counter >= ctx->choice_sets) return done(STEP_SETUP_FAILED);
    row[0] = key;
    row[1] = ctx->set_row_counts[set_counter];

    ops->load(lev, fixed);
    ops->build_row(lev, fixed, 0, 0);
    ch_mdl_estimable_columns(fixed_row, n_fixed, spec->column_masks[0], spec->full_rank[0], 0, row + 2);

    double y = response ? response->value : missing_value();
    if (!accepted_response(ctx->choice_kind, y)) {
      y = 0;
      if (response) response->value = 0;
      if (!told_response) host_issue_message(kGroupKestran, 161);
      told_response = true;
    }
    row[w + 2] = y;
    if (new_set)
      vf.start(fixed_row);
    else
      vf.compare(fixed_row);

    if (random) {
      ops->load(lev, rdesign);
      ops->build_row(lev, rdesign, 0, 0);
      ch_mdl_estimable_columns(random_row, n_random, spec->column_masks[1], spec->full_rank[1], 1, row + w + 3);
      if (new_set)
        vr.start(random_row);
      else
        vr.compare(random_row);
      if (ops->load(lev, subjects) != 0) {
        if (!told_subject) host_issue_message(kGroupKestran, 58);
        told_subject = true;
        continue;
      }
      const LevLevelRecord* s = ops->level_of(lev, subjects, 1);
      row[subject_pos] = s ? s->level_index : -1;
      if (mean) {
        ops->load(lev, mean);
        ops->build_row(lev, mean, 0, 0);
        ch_mdl_estimable_columns(mean_row, n_mean, spec->column_masks[2], spec->full_rank[2], 0, row + subject_pos + 1);
      }
      // One row waits in the staging buffer until the next shows whether its
      // subject's run ends.
      if (holding) {
        const double held = staging[subject_pos];
        if (held != row[subject_pos]) staging[subject_pos] = -1 - held;
        if (pdata_add_row(data, static_cast<int64_t>(held)) != 0) return done(STEP_NO_MEMORY);
        staging = data->row_buffer;
        if (!staging) return done(STEP_NO_MEMORY);
      }
      std::memcpy(staging, row, sizeof(double) * static_cast<size_t>(length));
      holding = true;
    } else if (pdata_add_row(data, key) != 0) {
      return done(STEP_NO_MEMORY);
    }
  }
  if (holding) {
    double* staging = data->row_buffer;
    const double held = staging[subject_pos];
    staging[subject_pos] = -1 - held;
    if (pdata_add_row(data, static_cast<int64_t>(held)) != 0) return done(STEP_NO_MEMORY);
  }
  if (pdata_finish_loading(data) != 0) return done(STEP_NO_MEMORY);
  ctx->rows_used = pdata_total_rows(data);

  if (out_of_order && partitions > 1) {
    RecountContext rc{data};
    PdataPass pass(72, &rc, &ctx->choice_partition, &ch_mdl_count_set_rows);
    const int32_t status = pass.run();
    pass.end();
    if (status != 0) return done(STEP_SETUP_FAILED);
  }

  if (!report_constant(ctx, fixed, vf, 30)) return done(STEP_SETUP_FAILED);
  if (random && !report_constant(ctx, rdesign, vr, 31)) return done(STEP_SETUP_FAILED);
  return done(0);
}

}  // namespace zyl
