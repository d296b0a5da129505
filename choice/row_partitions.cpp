// The row partitions of a choice BY group after the choice summary. Every transformation reads the
// partitions of one PartitionedData and appends each partition's rows to the same partition of a
// new one; the stand-in's PartitionedData has a single staging row, so the partitions are
// transformed one after another on the step's thread, in partition order (same rows, same order on
// every run).
#include "choice/row_partitions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "records/kestran_model_spec.h"
#include "host/host_api.h"
#include "host/pdata.h"
#include "numerics/packed_kernels.h"
#include "numerics/sweep.h"

namespace zyl {

namespace {

// Relative singularity tolerance of the rank check on the kept rows.
constexpr double kRankTolerance = 1e-8;

ChoiceModelSpec* spec_of(const ChoiceRunContext* ctx) { return ctx->model_spec; }
ChoiceRandomEffects* random_of(const ChoiceRunContext* ctx) {
  return ctx->random_effects;
}
PartitionedData* first_of(ChoiceRunContext* ctx) { return ctx->choice_partition; }

MemoryPool* pool_of(ChoiceRunContext* ctx) { return ctx->group_pool ? ctx->group_pool : ctx->run_pool; }

// A zero-filled block of the group pool, freed when the holder ends.
struct Scratch {
  MemoryPool* pool;
  void* block = nullptr;
  Scratch(MemoryPool* p, size_t bytes) : pool(p) { block = p->allocate(p, bytes > 0 ? bytes : 1, kPoolZeroFill); }
  ~Scratch() {
    if (block) pool->free(pool, block);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  template <class T>
  T* as() const {
    return static_cast<T*>(block);
  }
};

// A new PartitionedData with the partitions and row length of source.
PartitionedData* make_like(ChoiceRunContext* ctx, PartitionedData* source) {
  if (!ctx->pdata || !source) return nullptr;
  PdataCreateRequest request{};
  request.source = source;
  request.row_bytes = source->row_bytes;
  request.row_bytes2 = source->row_bytes;
  request.partitions = source->partition_count;
  auto create = extension_view<PdataInstance>(ctx->pdata)->create;
  return create(ctx->pdata, &request);
}

// The output's staging row holding a copy of row; null when the output has none.
double* staged_copy(PartitionedData* output, const double* row, size_t bytes) {
  double* staging = output->row_buffer;
  if (staging) std::memcpy(staging, row, bytes);
  return staging;
}

// Appends the staging row to partition p of output (a key below the partition count lands there).
int32_t append(PartitionedData* output, int32_t p) { return pdata_add_row(output, p); }

using Worker = int32_t (*)(ChoiceRunContext*, PartitionedData*, PartitionedData*, int32_t);

// Runs the worker over every partition into a new PartitionedData; null (after raising the code)
// when it cannot be made or a worker fails.
PartitionedData* transform(ChoiceRunContext* ctx, PartitionedData* source, Worker worker) {
  // With a sound source, the partitioned-data instance refuses a copy only for want of memory.
  PartitionedData* output = make_like(ctx, source);
  if (!output) {
    raise_code(ctx, ctx->pdata && source ? STEP_NO_MEMORY : STEP_SETUP_FAILED);
    return nullptr;
  }
  for (int32_t p = 0; p < source->partition_count; ++p) {
    if (worker(ctx, source, output, p) != 0) {
      pdata_release(&output);
      raise_code(ctx, STEP_SETUP_FAILED);
      return nullptr;
    }
  }
  if (pdata_finish_loading(output) != 0) {
    pdata_release(&output);
    raise_code(ctx, STEP_SETUP_FAILED);
    return nullptr;
  }
  return output;
}

// The end of the run of rows with the key of row `begin` in a partition.
int64_t set_end(const DataPartition* part, int64_t begin) {
  const int64_t rows = part_row_count(part);
  const double key = part_row(part, begin)[0];
  int64_t end = begin + 1;
  while (end < rows && part_row(part, end)[0] == key) ++end;
  return end;
}

bool has_missing(const double* row, int32_t from, int32_t count) {
  for (int32_t j = from; j < from + count; ++j)
    if (is_missing(row[j])) return true;
  return false;
}

// Whether the set's responses make one choice of the data kind.
bool usable_responses(int32_t kind, const DataPartition* part, int64_t begin, int64_t end, int32_t response) {
  int32_t ones = 0, minus = 0;
  double sum = 0;
  for (int64_t j = begin; j < end; ++j) {
    const double y = part_row(part, j)[response];
    ones += y == 1;
    minus += y == -1;
    sum += y;
  }
  switch (kind) {
    case 1:
      return ones == 1;
    case 2:
      return ones == 1 && minus == 1;
    case 3:
      return sum > 0.99 && sum <= 1.01;
    default:
      return true;
  }
}

// Marks the last row of every run of one subject in each partition, and only those.
void mark_subject_runs(PartitionedData* data, int32_t subject) {
  for (int32_t p = 0; p < data->partition_count; ++p) {
    DataPartition* part = pdata_partition(data, p);
    const int64_t rows = part_row_count(part);
    for (int64_t j = 0; j < rows; ++j) {
      double* row = part_row(part, j);
      const int64_t s = ch_subject_of(row[subject]);
      const bool last = j + 1 == rows || ch_subject_of(part_row(part, j + 1)[subject]) != s;
      row[subject] = last ? static_cast<double>(-1 - s) : static_cast<double>(s);
    }
  }
}

// 1 plus the number of changes of the subject index along the rows, partition by partition.
int64_t distinct_subject_runs(PartitionedData* data, int32_t subject) {
  int64_t runs = 0;
  int64_t previous = -1;
  bool any = false;
  for (int32_t p = 0; p < data->partition_count; ++p) {
    DataPartition* part = pdata_partition(data, p);
    for (int64_t j = 0; j < part_row_count(part); ++j) {
      const int64_t s = ch_subject_of(part_row(part, j)[subject]);
      if (!any || s != previous) ++runs;
      any = true;
      previous = s;
    }
  }
  return runs;
}

void install_first(ChoiceRunContext* ctx, PartitionedData* data) {
  auto* old = first_of(ctx);
  pdata_release(&old);
  ctx->choice_partition = data;
}

}  // namespace

ChoiceRowShape ch_row_shape(const ChoiceRunContext* ctx) {
  ChoiceRowShape s;
  const ChoiceModelSpec* spec = spec_of(ctx);
  const ChoiceRandomEffects* re = random_of(ctx);
  s.w = spec ? spec->design_width : 0;
  s.random = ctx->random_statements > 0 && re && spec && spec->designs[2] && spec->designs[3];
  s.q = s.random ? re->q : 0;
  s.m = s.random && spec->designs[4] ? re->mean_columns : 0;
  s.response = s.w + 2;
  s.subject = s.random ? s.w + 3 + s.q : -1;
  s.length = s.w + 3 + (s.random ? 1 + s.q + s.m : 0);
  return s;
}

int32_t ch_out_rebuild_choice_rows(ChoiceRunContext* ctx) {
  const ChoiceRowShape shape = ch_row_shape(ctx);
  const ChoiceModelSpec* spec = spec_of(ctx);
  const ChoiceRandomEffects* re = random_of(ctx);
  PartitionedData* source = first_of(ctx);
  MemoryPool* pool = pool_of(ctx);
  auto no_memory = [&] {
    raise_code(ctx, STEP_NO_MEMORY);
    return ctx->max_return_code;
  };
  if (!source) return no_memory();
  const int64_t total = pdata_total_rows(source);
  const int32_t w = shape.w;

  // Rows of unusable sets are marked.
  Scratch marks(pool, static_cast<size_t>(total));
  if (!marks.block) return no_memory();
  auto* excluded = marks.as<uint8_t>();
  {
    int64_t base = 0;
    for (int32_t p = 0; p < source->partition_count; ++p) {
      DataPartition* part = pdata_partition(source, p);
      const int64_t rows = part_row_count(part);
      for (int64_t begin = 0; begin < rows;) {
        const int64_t end = set_end(part, begin);
        bool keep = end - begin >= 2 && (spec->model_type == 1 || end - begin == ctx->alternatives) &&
                    usable_responses(ctx->choice_kind, part, begin, end, shape.response);
        for (int64_t j = begin; keep && j < end; ++j) {
          const double* row = part_row(part, j);
          keep = !has_missing(row, 2, w) && !has_missing(row, shape.response + 1, shape.q) &&
                 !(shape.m > 0 && has_missing(row, shape.subject + 1, shape.m));
        }
        if (!keep) std::memset(excluded + base + begin, 1, static_cast<size_t>(end - begin));
        begin = end;
      }
      base += rows;
    }
  }

  PartitionedData* rebuilt = make_like(ctx, source);
  if (!rebuilt) return no_memory();
  Scratch cross(pool, sizeof(double) * (static_cast<size_t>(w) * static_cast<size_t>(w + 1) / 2 + w) + w + 1);
  const int32_t subjects = re && shape.random ? re->subject_count : 0;
  Scratch seen(pool, static_cast<size_t>(std::max(subjects, 1)));
  // The weights are read by old key while the new ones are written.
  const int64_t weight_count = ctx->set_weights ? ctx->set_array_length : 0;
  Scratch weights(pool, sizeof(int32_t) * static_cast<size_t>(std::max<int64_t>(weight_count, 1)));
  if (!cross.block || !seen.block || !weights.block) {
    pdata_release(&rebuilt);
    return no_memory();
  }
  auto* S = cross.as<double>();
  double* work = S + static_cast<size_t>(w) * static_cast<size_t>(w + 1) / 2;
  auto* flags = reinterpret_cast<char*>(work + w);
  auto* old_weight = weights.as<int32_t>();
  if (weight_count > 0) std::memcpy(old_weight, ctx->set_weights, sizeof(int32_t) * static_cast<size_t>(weight_count));
  auto* subject_seen = seen.as<uint8_t>();

  int64_t kept_rows = 0, kept_sets = 0, distinct = 0;
  {
    int64_t base = 0;
    for (int32_t p = 0; p < source->partition_count; ++p) {
      DataPartition* part = pdata_partition(source, p);
      const int64_t rows = part_row_count(part);
      double previous_key = 0;
      bool in_set = false;
      for (int64_t j = 0; j < rows; ++j) {
        if (excluded[base + j]) {
          in_set = false;
          continue;
        }
        const double* row = part_row(part, j);
        if (!in_set || row[0] != previous_key) {
          if (ctx->set_weights) {
            const auto old_key = static_cast<int64_t>(row[0]);
            ctx->set_weights[kept_sets] = old_key >= 0 && old_key < weight_count ? old_weight[old_key] : 0;
          }
          ++kept_sets;
          previous_key = row[0];
          in_set = true;
        }
        double* staging = rebuilt->row_buffer;
        if (!staging) {
          pdata_release(&rebuilt);
          return no_memory();
        }
        std::memcpy(staging, row, sizeof(double) * static_cast<size_t>(shape.length));
        staging[0] = static_cast<double>(kept_sets - 1);
        pk_add_outer(staging + 2, w, S);
        int64_t key = kept_sets - 1;
        if (shape.random) {
          key = ch_subject_of(row[shape.subject]);
          if (key >= 0 && key < subjects && !subject_seen[key]) {
            subject_seen[key] = 1;
            ++distinct;
          }
        }
        if (pdata_add_row(rebuilt, key) != 0) {
          pdata_release(&rebuilt);
          return no_memory();
        }
        ++kept_rows;
      }
      base += rows;
    }
  }
  if (pdata_finish_loading(rebuilt) != 0) {
    pdata_release(&rebuilt);
    return no_memory();
  }

  // Running totals of the renumbered weights, for the probit's allocation units.
  if (spec->model_type == 3 && ctx->set_weights && ctx->set_offsets) {
    ctx->set_offsets[0] = 0;
    for (int64_t k = 0; k < kept_sets; ++k) ctx->set_offsets[k + 1] = ctx->set_offsets[k] + ctx->set_weights[k];
  }

  if (kept_rows > 0) {
    bool ok = !shape.random || distinct >= subjects;
    if (ok) {
      std::memset(flags, '0', static_cast<size_t>(w));
      for (int32_t j = 0; j < w; ++j) {
        const double d = S[pk_offset(j, j)];
        sweep_pivot(S, j, w, flags, work, d != 0 ? kRankTolerance * std::fabs(d) : kRankTolerance);
        if (flags[j] != '1') ok = false;
      }
    }
    if (!ok) {
      pdata_release(&rebuilt);
      host_issue_message(kGroupKestran, 59);
      raise_code(ctx, STEP_SETUP_FAILED);
      return ctx->max_return_code;
    }
  }

  install_first(ctx, rebuilt);
  ctx->choice_sets = static_cast<int32_t>(kept_sets);
  ctx->rows_used = kept_rows;
  // A subject's rows may sit in several runs of its partition; only the last row of each run is
  // marked, so that readers find every run's end.
  if (shape.random) mark_subject_runs(rebuilt, shape.subject);
  return 0;
}

bool ch_out_subjects_out_of_order(ChoiceRunContext* ctx) {
  const ChoiceRowShape shape = ch_row_shape(ctx);
  PartitionedData* data = first_of(ctx);
  if (!shape.random || !data) return false;
  int64_t previous = -1;
  bool previous_marked = false;
  for (int32_t p = 0; p < data->partition_count; ++p) {
    DataPartition* part = pdata_partition(data, p);
    for (int64_t j = 0; j < part_row_count(part); ++j) {
      const double v = part_row(part, j)[shape.subject];
      const int64_t s = ch_subject_of(v);
      // A subject met again after its run was closed is split in its partition, too.
      if (s < previous || (previous_marked && s == previous)) return true;
      previous = s;
      previous_marked = v < 0;
    }
  }
  return false;
}

int32_t ch_out_pass_group_by_subject(ChoiceRunContext* ctx, PartitionedData* source, PartitionedData* output,
                                     int32_t p) {
  const ChoiceRowShape shape = ch_row_shape(ctx);
  DataPartition* part = pdata_partition(source, p);
  const int64_t rows = part_row_count(part);
  if (rows == 0) return 0;
  const int32_t partitions = source->partition_count;
  int64_t locals = 0;
  for (int64_t j = 0; j < rows; ++j)
    locals = std::max(locals, ch_subject_of(part_row(part, j)[shape.subject]) / partitions + 1);
  // Counting sort by local subject number, stable in row order.
  Scratch scratch(pool_of(ctx), sizeof(int64_t) * static_cast<size_t>(locals + 1 + rows));
  if (!scratch.block) return -1;
  auto* start = scratch.as<int64_t>();
  int64_t* order = start + locals + 1;
  for (int64_t j = 0; j < rows; ++j) ++start[ch_subject_of(part_row(part, j)[shape.subject]) / partitions + 1];
  for (int64_t s = 0; s < locals; ++s) start[s + 1] += start[s];
  for (int64_t j = 0; j < rows; ++j) order[start[ch_subject_of(part_row(part, j)[shape.subject]) / partitions]++] = j;
  for (int64_t i = 0; i < rows; ++i) {
    double* staging = output->row_buffer;
    if (!staging) return -1;
    std::memcpy(staging, part_row(part, order[i]), sizeof(double) * static_cast<size_t>(shape.length));
    const int64_t s = ch_subject_of(staging[shape.subject]);
    const bool last = i + 1 == rows || ch_subject_of(part_row(part, order[i + 1])[shape.subject]) != s;
    staging[shape.subject] = last ? static_cast<double>(-1 - s) : static_cast<double>(s);
    if (int32_t status = append(output, p)) return status;
  }
  return 0;
}

int32_t ch_out_group_rows_by_subject(ChoiceRunContext* ctx) {
  const ChoiceRowShape shape = ch_row_shape(ctx);
  const ChoiceRandomEffects* re = random_of(ctx);
  PartitionedData* grouped = transform(ctx, first_of(ctx), &ch_out_pass_group_by_subject);
  if (!grouped) return -1;
  install_first(ctx, grouped);
  if (distinct_subject_runs(grouped, shape.subject) < (re ? re->subject_count : 0)) {
    host_issue_message(kGroupKestran, 59);
    raise_code(ctx, STEP_SETUP_FAILED);
    return -1;
  }
  return 0;
}

int32_t ch_out_pass_maxdiff_recode(ChoiceRunContext* ctx, PartitionedData* source, PartitionedData* output, int32_t p) {
  const ChoiceRowShape shape = ch_row_shape(ctx);
  DataPartition* part = pdata_partition(source, p);
  const int64_t rows = part_row_count(part);
  const size_t bytes = sizeof(double) * static_cast<size_t>(shape.length);
  for (int64_t begin = 0; begin < rows;) {
    const int64_t end = set_end(part, begin);
    const double key = part_row(part, begin)[0];
    // Best copies: the worst choice counts as not chosen; the set's worst copies follow, so the
    // subject mark moves to them.
    for (int64_t j = begin; j < end; ++j) {
      double* staging = staged_copy(output, part_row(part, j), bytes);
      if (!staging) return -1;
      staging[0] = 2 * key;
      if (staging[shape.response] == -1) staging[shape.response] = 0;
      if (shape.random) staging[shape.subject] = static_cast<double>(ch_subject_of(staging[shape.subject]));
      if (int32_t status = append(output, p)) return status;
    }
    // Worst copies: the worst alternative is the one chosen, with every attribute negated. Its
    // own key keeps it a set of its own for every reader that follows the keys.
    for (int64_t j = begin; j < end; ++j) {
      double* staging = staged_copy(output, part_row(part, j), bytes);
      if (!staging) return -1;
      staging[0] = 2 * key + 1;
      const double y = staging[shape.response];
      staging[shape.response] = y == -1 ? 1 : 0;
      for (int32_t c = 3; c <= shape.w + 1; ++c) staging[c] = -staging[c];
      for (int32_t c = 0; c < shape.q; ++c) staging[shape.response + 1 + c] = -staging[shape.response + 1 + c];
      if (int32_t status = append(output, p)) return status;
    }
    begin = end;
  }
  return 0;
}

int32_t ch_out_pass_difference_rows(ChoiceRunContext* ctx, PartitionedData* source, PartitionedData* output,
                                    int32_t p) {
  const ChoiceRowShape shape = ch_row_shape(ctx);
  DataPartition* part = pdata_partition(source, p);
  const int64_t rows = part_row_count(part);
  const size_t bytes = sizeof(double) * static_cast<size_t>(shape.length);
  for (int64_t begin = 0; begin < rows;) {
    const int64_t end = set_end(part, begin);
    const double* last = part_row(part, end - 1);
    const bool marked = shape.random && last[shape.subject] < 0;
    for (int64_t j = begin; j + 1 < end; ++j) {
      double* staging = staged_copy(output, part_row(part, j), bytes);
      if (!staging) return -1;
      for (int32_t c = 3; c <= shape.w + 1; ++c) staging[c] -= last[c];
      for (int32_t c = shape.response + 1; c <= shape.response + shape.q; ++c) staging[c] -= last[c];
      if (marked && j + 2 == end) staging[shape.subject] = static_cast<double>(-1 - ch_subject_of(last[shape.subject]));
      if (int32_t status = append(output, p)) return status;
    }
    begin = end;
  }
  return 0;
}

int32_t ch_out_recode_maxdiff(ChoiceRunContext* ctx) {
  PartitionedData* source = first_of(ctx);
  PartitionedData* recoded = transform(ctx, source, &ch_out_pass_maxdiff_recode);
  if (!recoded) return ctx->max_return_code;
  auto* old_base = ctx->maxdiff_partition;
  pdata_release(&old_base);
  ctx->maxdiff_partition = source;
  ctx->choice_partition = recoded;
  ctx->choice_sets *= 2;
  return 0;
}

int32_t ch_out_difference_rows(ChoiceRunContext* ctx) {
  PartitionedData* differenced = transform(ctx, first_of(ctx), &ch_out_pass_difference_rows);
  if (!differenced) return ctx->max_return_code;
  auto* old = ctx->difference_partition;
  pdata_release(&old);
  ctx->difference_partition = differenced;
  return 0;
}

void ch_out_sort_desc_with_index(double* values, int32_t count, int32_t* index) {
  // Straight insertion with strict comparisons: equal values keep their order (the pattern
  // counts are few).
  for (int32_t i = 1; i < count; ++i) {
    const double v = values[i];
    const int32_t x = index[i];
    int32_t j = i - 1;
    while (j >= 0 && values[j] < v) {
      values[j + 1] = values[j];
      index[j + 1] = index[j];
      --j;
    }
    values[j + 1] = v;
    index[j + 1] = x;
  }
}

int32_t ch_run_partition_pass(ChoiceRunContext* ctx, void* holder, int64_t bytes, PassWorkerFn worker,
                              PassReduceFn reduce, PdataPass* pass) {
  auto** data = reinterpret_cast<PartitionedData**>(holder);
  if (!*data) return -1;
  pass->prepare(bytes, ctx, data, worker);
  pass->set_reduce(reduce);
  return pass->run() != 0 ? -1 : 0;
}

}  // namespace zyl
