// The posterior predictive output of a PREDDIST statement: per BY group the table
// ByPostPredSample (Iteration, then the probability of every alternative of every choice set under
// each kept draw, by the model's own formula), after the loop the table PosteriorPredSample of all
// groups and the output data set written from it behind the BY values. The sets are the group's
// own, or those of a COVARIATES= data set, whose rows get the group's design rows.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "choice/hit_probability.h"
#include "proc/level_reading.h"
#include "records/kestran_model_spec.h"
#include "choice/reader_support.h"
#include "choice/row_partitions.h"
#include "choice/stages.h"
#include "design/param_names.h"
#include "design/sample_table.h"
#include "host/abi/objects.h"
#include "host/abi/output_table.h"
#include "host/abi/row_feed.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/log_sink.h"
#include "host/pdata.h"
#include "numerics/vector_kernels.h"
#include "output/outpost.h"

namespace zyl {

namespace {

constexpr int32_t kMsgSetSizeNotJ = 190;
constexpr int32_t kMsgCannotCompute = 193;
constexpr int32_t kMsgNoDesignRow = 197;
constexpr int32_t kMsgGroupRowsNotSets = 204;
constexpr int32_t kMsgNoGroupRows = 208;
constexpr int32_t kMsgStatementText = 195;
constexpr int32_t kRewindGroup = 66;
constexpr int32_t kRewindWhole = 70;

ChoiceModelSpec* spec_of(ChoiceRunContext* ctx) { return ctx->model_spec; }
ChoiceGroupSummary* head_of(ChoiceRunContext* ctx) { return ctx->group_list; }

std::string statement_text() {
  const char* text = nullptr;
  int64_t length = 0;
  host_message_text(kGroupKestran, kMsgStatementText, &text, &length);
  return text && length > 0 ? std::string(text, static_cast<size_t>(length)) : "PREDDIST statement";
}

// Message number of group 932 with the statement's text as its argument.
void statement_message(int32_t number) {
  const std::string copy = statement_text();
  host_issue_message(kGroupKestran, number, static_cast<int32_t>(copy.size()), copy.c_str());
}

// The group gets no predictive output; the step's code becomes at least 4.
int32_t give_up(ChoiceRunContext* ctx, int32_t message) {
  if (message) statement_message(message);
  if (ChoiceGroupSummary* head = head_of(ctx)) head->predictive = 0;
  ctx->post_pred_sample = nullptr;
  raise_code(ctx, STEP_WARNING);
  return ctx->max_return_code;
}

int32_t no_memory(ChoiceRunContext* ctx) {
  raise_code(ctx, STEP_NO_MEMORY);
  return ctx->max_return_code;
}

// Iteration and "Prob s a" for s = 1..sets, a = 1..size, as a sample table of the factory.
OutputTable* probability_table(ChoiceRunContext* ctx, int32_t sets, int32_t size, bool* out_of_memory) {
  MemoryPool* pool = ctx->run_pool;
  ParamNameTable labels{};
  const int64_t count = static_cast<int64_t>(sets) * size;
  if (!make_name_table(pool, count, 12, &labels)) {
    *out_of_memory = true;
    return nullptr;
  }
  for (int32_t s = 0; s < sets; ++s)
    for (int32_t a = 0; a < size; ++a) {
      ParamNameEntry& e = labels.entries[static_cast<int64_t>(s) * size + a];
      const int n = std::snprintf(e.text, 12, "Prob %d %d", s + 1, a + 1);
      e.length = std::clamp(n, 0, 11);
    }
  OutputTable* table = make_sample_table(ctx->table_factory, ctx, pool, labels, labels,
                                         nullptr, false, out_of_memory);
  free_name_table(pool, &labels);
  return table;
}

// The sets of the group's choice rows, each at the column block of its set key.
struct SetRows {
  std::vector<const double*> rows;  // every row, set after set
  std::vector<int32_t> size, block;
  std::vector<int64_t> first_row;   // of each set in rows
  std::vector<size_t> part_first;   // first set of each partition, then the number of sets
};

SetRows group_sets(ChoiceRunContext* ctx, int32_t sets) {
  SetRows out;
  auto* data = ctx->choice_kind == 2 && ctx->maxdiff_partition ? ctx->maxdiff_partition : ctx->choice_partition;
  const int32_t J = std::max(ctx->alternatives, 2);
  std::vector<bool> used(static_cast<size_t>(std::max(sets, 0)), false);
  int32_t next = 0;
  for (int32_t p = 0; data && p < data->partition_count; ++p) {
    out.part_first.push_back(out.size.size());
    const DataPartition* part = pdata_partition(data, p);
    const int64_t rows = part_row_count(part);
    for (int64_t begin = 0; begin < rows;) {
      const double* head = part_row(part, begin);
      const auto s = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(head[1]), 1, std::min<int64_t>(rows - begin, J)));
      // The set key orders the blocks whatever the partitioning; a key out of range takes the next free block.
      auto block = static_cast<int64_t>(head[0]);
      if (block < 0 || block >= sets || used[static_cast<size_t>(block)]) {
        while (next < sets && used[static_cast<size_t>(next)]) ++next;
        block = next;
      }
      if (block < sets) {
        used[static_cast<size_t>(block)] = true;
        out.size.push_back(s);
        out.block.push_back(static_cast<int32_t>(block));
        out.first_row.push_back(static_cast<int64_t>(out.rows.size()));
        for (int32_t i = 0; i < s; ++i) out.rows.push_back(part_row(part, begin + i));
      }
      begin += s;
    }
  }
  out.part_first.push_back(out.size.size());
  return out;
}

// The prediction data set read along the group: the whole of it when it lacks the BY variables
// (or there are none), else the group's rows that the pairing check left current.
void rewind_prediction(const ChoiceRunContext* ctx, const PreddistSpec& pred) {
  if (ctx->by_count > 0 && !pred.same_rows) {
    host_ds_rewind(pred.pred_data_set, kRewindGroup);
  } else {
    host_ds_rewind(pred.pred_data_set, kRewindWhole);
    (void)host_ds_next_by_group(pred.pred_data_set);
  }
}

// The next row of the prediction data set; false at the end of what the rewind selected.
bool next_prediction_row(InputCursor& cursor) {
  host_ds_next_row(&cursor);
  return cursor.data_set && cursor.data_set->row;
}

// The model variables read from the prediction data set, each at its place in a row buffer and
// with the levelization's record that takes its value.
struct PredictionReader {
  VariableReader* reader = nullptr;
  std::vector<LevVariableRecord*> records;
  std::vector<int32_t> offsets, widths;
  std::vector<char> row;
  ~PredictionReader() {
    if (reader) host_ds_reader_release(reader);
  }
};

bool open_prediction_reader(ChoiceRunContext* ctx, const PreddistSpec& pred, PredictionReader& r) {
  LevInstance* lev = chr_lev(ctx);
  if (!lev || !lev->ops || !lev->ops->variable_by_number || !lev->ops->set_value) return false;
  const int32_t count = ctx->pred_variable_count;
  if (host_ds_reader_create(pred.pred_data_set, count, &r.reader) != 0 || !r.reader) return false;
  int32_t offset = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t number = ctx->pred_variables[i];
    HostVariableDescriptor* info = proc_var_info(ctx->input_data_set, number);
    LevVariableRecord* record = lev->ops->variable_by_number(lev, nullptr, 0, number);
    const ChrName name = chr_name(info);
    int32_t other = 0;
    if (!info || !record ||
        host_ds_find_variable(pred.pred_data_set, name.text, name.length, &other, 0) != 0 || other <= 0)
      return false;
    // A text is read whole, at least at the input's width: the levelization tells a longer one.
    const bool numeric = info->type != kVarCharacter;
    HostVariableDescriptor* own = proc_var_info(pred.pred_data_set, other);
    const int32_t width = numeric ? 8 : std::max(info->length, own ? own->length : 0);
    if (width <= 0 || host_ds_reader_add(r.reader, other, offset, nullptr, width, 8, 0, 0) != 0) return false;
    r.records.push_back(record);
    r.offsets.push_back(offset);
    r.widths.push_back(width);
    offset += numeric ? 8 : (width + 7) / 8 * 8;
  }
  host_ds_prepare(pred.pred_data_set);
  if (host_ds_reader_finish(r.reader) != 0) return false;
  r.row.assign(static_cast<size_t>(std::max(offset, 8)), 0);
  return true;
}

// Message 197 for a row of the prediction data set (counted within what the group reads), with the
// levelization's reason when it gave one.
int32_t no_design_row(ChoiceRunContext* ctx, int64_t row, bool explained) {
  const std::string text = statement_text();
  host_issue_message(kGroupKestran, kMsgNoDesignRow, static_cast<int32_t>(std::min<int64_t>(row, INT32_MAX)),
                     static_cast<int32_t>(text.size()), text.c_str());
  LevInstance* lev = chr_lev(ctx);
  if (explained && lev && lev->error_object && logsink_print_object(nullptr, lev->error_object, kSinkTextIsFormat) == 0)
    host_dest_chunk_end(nullptr);  // the reason is a line of its own, before whatever comes next
  return give_up(ctx, 0);
}

// The choice rows of the prediction data set's sets in the layout of the group's own (set key,
// set size, estimable fixed columns, response, random-effect columns, subject), built once per
// group through the group's design; its sets in `out`. 0, or the raised code.
int32_t prediction_sets(ChoiceRunContext* ctx, const PreddistSpec& pred, int32_t sets, int32_t size, SetRows& out,
                        std::vector<double>& storage) {
  auto* spec = spec_of(ctx);
  LevInstance* lev = chr_lev(ctx);
  const ChoiceRowShape shape = ch_row_shape(ctx);
  PredictionReader reader;
  if (!open_prediction_reader(ctx, pred, reader)) return give_up(ctx, kMsgCannotCompute);
  const LevOps* ops = lev->ops;
  auto* fixed = spec->designs[0];
  auto* rdesign = shape.random ? spec->designs[2] : nullptr;
  auto* subjects = shape.random ? spec->designs[3] : nullptr;
  double* fixed_row = nullptr;
  double* random_row = nullptr;
  int32_t n_fixed = 0, n_random = 0;
  // A refused property leaves its count at zero: the rows would be built with every covariate at 0.
  bool known = ops->property(lev, fixed, kLevPropColumns, &n_fixed) == 0 &&
               ops->property(lev, fixed, kLevPropDesignRow, &fixed_row) == 0;
  if (known && rdesign)
    known = ops->property(lev, rdesign, kLevPropColumns, &n_random) == 0 &&
            ops->property(lev, rdesign, kLevPropDesignRow, &random_row) == 0;
  if (!known || !fixed_row || (rdesign && !random_row)) return give_up(ctx, kMsgCannotCompute);
  const int64_t rows = static_cast<int64_t>(sets) * size;
  storage.assign(static_cast<size_t>(rows * shape.length), 0.0);
  rewind_prediction(ctx, pred);
  InputCursor cursor{};
  cursor.data_set = pred.pred_data_set;
  for (int64_t r = 0; r < rows; ++r) {
    if (!next_prediction_row(cursor)) return give_up(ctx, kMsgCannotCompute);
    host_ds_read_values(reader.reader, reader.row.data());
    for (size_t k = 0; k < reader.records.size(); ++k)
      if (ops->set_value(lev, reader.records[k], reader.row.data() + reader.offsets[k], reader.widths[k]) != 0)
        return no_design_row(ctx, r + 1, true);
    double* x = storage.data() + r * shape.length;
    x[0] = static_cast<double>(r / size);
    x[1] = size;
    if (ops->build_row(lev, fixed, 0, 0) != 0) return no_design_row(ctx, r + 1, false);
    ch_mdl_estimable_columns(fixed_row, n_fixed, spec->column_masks[0], spec->full_rank[0], 0, x + 2);
    if (rdesign) {
      if (ops->build_row(lev, rdesign, 0, 0) != 0) return no_design_row(ctx, r + 1, false);
      ch_mdl_estimable_columns(random_row, n_random, spec->column_masks[1], spec->full_rank[1], 1, x + shape.w + 3);
      const LevLevelRecord* level = ops->level_of(lev, subjects, 1);
      const auto* re = ctx->random_effects;
      if (!level || level->level_index < 0 || level->level_index >= re->subject_count)
        return no_design_row(ctx, r + 1, false);
      x[shape.subject] = level->level_index;
    }
    // A combination of levels that the group never saw leaves its columns missing.
    bool missing = false;
    for (int32_t j = 0; j < shape.w; ++j) missing = missing || is_missing(x[2 + j]);
    for (int32_t j = 0; j < shape.q; ++j) missing = missing || is_missing(x[shape.w + 3 + j]);
    if (missing) return no_design_row(ctx, r + 1, false);
  }
  out = SetRows{};
  for (int32_t s = 0; s < sets; ++s) {
    out.size.push_back(size);
    out.block.push_back(s);
    out.first_row.push_back(static_cast<int64_t>(s) * size);
  }
  for (int64_t r = 0; r < rows; ++r) out.rows.push_back(storage.data() + r * shape.length);
  out.part_first = {0, static_cast<size_t>(sets)};
  return 0;
}

// What the workers of a predictive pass share: a chunk of kept draws, each with its parameters and
// model, and the cells of their rows.
struct PredictiveChunk {
  const SetRows* sets;
  ChoiceRowShape shape;
  int64_t first_subject;
  int32_t total, size, draws;
  int64_t cells_per_draw;
  const double* parameters;  // draws x total
  SetProbabilityModel* models;
  double* cells;             // draws x cells_per_draw
  uint8_t* failed;           // per partition
};

// The utilities of set k at the parameters into u.
void set_utilities(const SetRows& sets, const ChoiceRowShape& shape, int64_t first_subject, size_t k,
                   const double* parameters, double* u) {
  const double* const* rows = sets.rows.data() + sets.first_row[k];
  for (int32_t i = 0; i < sets.size[k]; ++i) {
    const double* x = rows[i];
    double v = vec_dot(x + 3, parameters, shape.w - 1);
    if (shape.random && shape.q > 0)
      v += vec_dot(x + shape.response + 1, parameters + first_subject + ch_subject_of(x[shape.subject]) * shape.q,
                   shape.q);
    u[i] = v;
  }
}

// The probabilities of the sets read from one partition, for every draw of the chunk; the scratch
// holds the utilities and probabilities of a set.
void predictive_worker(void* block, void* context) {
  auto* c = static_cast<PredictiveChunk*>(context);
  const int32_t k = pdata_thread_partition(block);
  if (k < 0 || static_cast<size_t>(k) + 1 >= c->sets->part_first.size()) return;
  double* u = static_cast<double*>(block);
  double* p = u + c->size;
  for (int32_t d = 0; d < c->draws; ++d) {
    const double* parameters = c->parameters + static_cast<int64_t>(d) * c->total;
    double* cells = c->cells + d * c->cells_per_draw;
    for (size_t s = c->sets->part_first[static_cast<size_t>(k)]; s < c->sets->part_first[static_cast<size_t>(k) + 1];
         ++s) {
      set_utilities(*c->sets, c->shape, c->first_subject, s, parameters, u);
      const int32_t n = c->sets->size[s];
      if (!ch_out_set_probabilities(c->models[d], u, n, p)) {
        c->failed[k] = 1;
        return;
      }
      std::copy(p, p + n, cells + static_cast<int64_t>(c->sets->block[s]) * c->size);
    }
  }
}

// The groups oldest first.
std::vector<ChoiceGroupSummary*> groups_oldest_first(ChoiceRunContext* ctx) {
  std::vector<ChoiceGroupSummary*> groups;
  for (ChoiceGroupSummary* g = head_of(ctx); g; g = g->next) groups.push_back(g);
  std::reverse(groups.begin(), groups.end());
  return groups;
}

bool has_output(const ChoiceGroupSummary* g) { return !g->failed && g->predictive && g->predictive_sample_table; }

}  // namespace

int32_t ch_out_by_post_pred_sample(ChoiceRunContext* ctx) {
  if (int32_t r = ch_stage_hook_result("out_by_post_pred_sample", ctx, ctx->group_counter))
    return r == kChoiceStageSkip ? 0 : r;
  ctx->post_pred_sample = nullptr;
  if (ctx->choice_kind == 2) ctx->choice_sets /= 2;
  auto* pred = ctx->preddist_specs;
  int32_t sets = ctx->choice_sets, size = ctx->alternatives;
  if (pred && pred->pred_data_set) {
    sets = pred->set_count;
    size = pred->set_size;
    if (ctx->by_count > 0 && !pred->same_rows) {
      if (host_ds_check_pair(ctx->input_data_set, pred->pred_data_set) != 0) return give_up(ctx, kMsgNoGroupRows);
      host_ds_rewind(pred->pred_data_set, kRewindGroup);
      InputCursor cursor{};
      cursor.data_set = pred->pred_data_set;
      int64_t rows = 0;
      while (next_prediction_row(cursor)) ++rows;
      if (size <= 0 || rows % size != 0 || rows / size > INT32_MAX) {
        // The set layout cannot hold: no group gets predictive output.
        ctx->preddist_requested = 0;
        return give_up(ctx, kMsgGroupRowsNotSets);
      }
      sets = static_cast<int32_t>(rows / size);
    }
    // Their formulas take sets of the model's J alternatives.
    const int32_t model_type = spec_of(ctx) ? spec_of(ctx)->model_type : 1;
    if ((model_type == 2 || model_type == 3) && size != ctx->alternatives) return give_up(ctx, kMsgSetSizeNotJ);
    // The group's count: the maxima over the groups take it.
    pred->set_count = sets;
  }
  if (sets <= 0 || size <= 0) return give_up(ctx, 0);
  bool out_of_memory = false;
  auto* table = probability_table(ctx, sets, size, &out_of_memory);
  if (out_of_memory) return no_memory(ctx);
  if (!table) return give_up(ctx, 0);
  ctx->post_pred_sample = table;
  ctx->max_pred_sets = std::max(ctx->max_pred_sets, sets);
  ctx->max_pred_set_size = std::max(ctx->max_pred_set_size, size);
  return 0;
}

int32_t ch_out_posterior_predictive(ChoiceRunContext* ctx) {
  if (int32_t r = ch_stage_hook_result("out_posterior_predictive", ctx, ctx->group_counter))
    return r == kChoiceStageSkip ? 0 : r;
  auto* out = ctx->post_pred_sample;
  auto* sample = ctx->post_sample;
  ChoiceModelSpec* spec = spec_of(ctx);
  if (!out || !sample || !spec || !sample->ops || !sample->ops->stored_row) return give_up(ctx, 0);
  const int32_t total = spec->parameter_counts[0];
  const auto* pred = ctx->preddist_specs;
  const bool covariates = pred && pred->pred_data_set;
  const int32_t sets = covariates ? pred->set_count : ctx->choice_sets;
  const int32_t size = covariates ? pred->set_size : ctx->alternatives;
  const ChoiceRowShape shape = ch_row_shape(ctx);
  SetRows set_rows;
  std::vector<double> prediction_rows;
  if (!covariates) {
    set_rows = group_sets(ctx, sets);
  } else if (int32_t r = prediction_sets(ctx, *pred, sets, size, set_rows, prediction_rows)) {
    return r;
  }
  const int64_t first_subject = spec->parameter_counts[1] + spec->parameter_counts[3] + spec->parameter_counts[4];
  std::vector<int64_t> offsets;
  for (OutputColumn* c = sample->first_column; c && static_cast<int32_t>(offsets.size()) <= total; c = c->next)
    offsets.push_back(c->cell_offset);
  if (static_cast<int32_t>(offsets.size()) <= total) return give_up(ctx, 0);
  // The probit's orthant probabilities are worth threads: chunks of draws go to a pass over the
  // partitions the sets were read from. Each cell depends on its set and draw alone, so the values
  // are the same for any number of threads. The other models' sets are cheap and stay here.
  auto* data = ctx->choice_kind == 2 && ctx->maxdiff_partition ? ctx->maxdiff_partition : ctx->choice_partition;
  const bool threaded = spec->model_type == 3 && !covariates && data &&
                        data->partition_count + 1 == static_cast<int32_t>(set_rows.part_first.size());
  const int64_t cells_per_draw = static_cast<int64_t>(sets) * size;
  const int32_t chunk = threaded ? static_cast<int32_t>(std::clamp<int64_t>((int64_t{1} << 21) / std::max<int64_t>(cells_per_draw, 1), 1, 64)) : 1;
  std::vector<double> parameters(static_cast<size_t>(total) * static_cast<size_t>(chunk) + 1);
  std::vector<double> iterations(static_cast<size_t>(chunk));
  std::vector<SetProbabilityModel> models(static_cast<size_t>(chunk));
  std::vector<double> cells(static_cast<size_t>(cells_per_draw) * static_cast<size_t>(chunk));
  std::vector<double> u(static_cast<size_t>(size)), p(static_cast<size_t>(size));
  std::vector<uint8_t> failed(threaded ? static_cast<size_t>(data->partition_count) : 0);
  const double missing = missing_value();
  const void* r = sample->ops->stored_row(sample, -1, 1);
  while (r) {
    int32_t draws = 0;
    for (; r && draws < chunk; r = sample->ops->stored_row(sample, -1, 0), ++draws) {
      const auto* bytes = static_cast<const char*>(r);
      double* theta = parameters.data() + static_cast<int64_t>(draws) * total;
      std::memcpy(&iterations[static_cast<size_t>(draws)], bytes + offsets[0], sizeof(double));
      for (int32_t i = 0; i < total; ++i) std::memcpy(theta + i, bytes + offsets[static_cast<size_t>(i) + 1], sizeof(double));
      models[static_cast<size_t>(draws)] = ch_out_probability_model(ctx, theta);
    }
    std::fill(cells.begin(), cells.begin() + draws * cells_per_draw, missing);
    if (threaded) {
      PredictiveChunk c{&set_rows, shape, first_subject, total, size, draws, cells_per_draw,
                        parameters.data(), models.data(), cells.data(), failed.data()};
      PdataPass pass(16 * static_cast<int64_t>(size), &c, &data, predictive_worker);
      if (pass.run() != 0) return give_up(ctx, kMsgCannotCompute);
      pass.end();
      for (uint8_t f : failed)
        if (f) return give_up(ctx, kMsgCannotCompute);
    } else {
      for (size_t k = 0; k < set_rows.size.size(); ++k) {
        set_utilities(set_rows, shape, first_subject, k, parameters.data(), u.data());
        const int32_t s = set_rows.size[k];
        if (!ch_out_set_probabilities(models[0], u.data(), s, p.data())) return give_up(ctx, kMsgCannotCompute);
        std::copy(p.begin(), p.begin() + s, cells.begin() + static_cast<std::ptrdiff_t>(set_rows.block[k]) * size);
      }
    }
    for (int32_t d = 0; d < draws; ++d) {
      const double* row = cells.data() + d * cells_per_draw;
      OutputColumn* c = out->first_column;
      if (c) c->ops->set_value(c, &iterations[static_cast<size_t>(d)], 1);
      for (int64_t k = 0; c && (c = c->next) && k < cells_per_draw; ++k) c->ops->set_value(c, &row[k], 1);
      if (out->ops->commit_row(out) != 0) return no_memory(ctx);
    }
  }
  if (out->ops->finish && out->ops->finish(out) != 0) return no_memory(ctx);
  return 0;
}

int32_t ch_out_posterior_pred_sample(ChoiceRunContext* ctx) {
  if (int32_t r = ch_stage_hook_result("out_posterior_pred_sample", ctx, 0)) return r == kChoiceStageSkip ? 0 : r;
  int32_t with_output = 0;
  for (ChoiceGroupSummary* g : groups_oldest_first(ctx)) with_output += has_output(g) ? 1 : 0;
  ctx->preddist_requested = static_cast<uint8_t>(std::min(with_output, 255));
  if (with_output == 0) return -1;
  bool out_of_memory = false;
  ctx->pred_union_table = probability_table(ctx, ctx->max_pred_sets, ctx->max_pred_set_size, &out_of_memory);
  if (out_of_memory) return no_memory(ctx);
  return ctx->pred_union_table ? 0 : -1;
}

int32_t ch_out_match_variables(ChoiceRunContext* ctx) {
  if (int32_t r = ch_stage_hook_result("out_match_variables", ctx, 0)) return r == kChoiceStageSkip ? 0 : r;
  auto* u = ctx->pred_union_table;
  if (!u) return 0;
  std::vector<OutputColumn*> columns;
  for (OutputColumn* c = u->first_column; c; c = c->next) columns.push_back(c);
  const double missing = missing_value();
  for (ChoiceGroupSummary* g : groups_oldest_first(ctx)) {
    g->predictive_rows = 0;
    if (!has_output(g)) continue;
    auto* t = static_cast<OutputTable*>(g->predictive_sample_table);
    // Each union column after Iteration takes the group's column of the same name, or none.
    std::vector<int64_t> source(columns.size(), -1);
    if (t->first_column) source[0] = t->first_column->cell_offset;
    for (size_t k = 1; k < columns.size(); ++k)
      for (OutputColumn* c = t->first_column ? t->first_column->next : nullptr; c; c = c->next)
        if (outpost_names_match(columns[k]->name, columns[k]->name_length, c->name, c->name_length)) {
          source[k] = c->cell_offset;
          break;
        }
    for (const void* r = t->ops->stored_row(t, -1, 1); r; r = t->ops->stored_row(t, -1, 0)) {
      for (size_t k = 0; k < columns.size(); ++k) {
        double v = missing;
        if (source[k] >= 0) std::memcpy(&v, static_cast<const char*>(r) + source[k], sizeof v);
        columns[k]->ops->set_value(columns[k], &v, 1);
      }
      if (u->ops->commit_row(u) != 0) return no_memory(ctx);
      ++g->predictive_rows;
    }
  }
  if (u->ops->finish && u->ops->finish(u) != 0) return no_memory(ctx);
  return 0;
}

int32_t ch_out_pred_output_record(ChoiceRunContext* ctx) {
  if (int32_t r = ch_stage_hook_result("out_pred_output_record", ctx, 0)) return r == kChoiceStageSkip ? 0 : r;
  auto* u = ctx->pred_union_table;
  const auto* pred = ctx->preddist_specs;
  if (!u || !pred || !pred->out_data_set_2) return 0;
  // Groups without predictive output count as failed: their BY groups are skipped.
  const std::vector<ChoiceGroupSummary*> summaries = groups_oldest_first(ctx);
  std::vector<OutpostGroup> groups(summaries.size());
  std::vector<OutpostGroup*> pointers;
  for (size_t k = 0; k < summaries.size(); ++k) {
    groups[k].failed = has_output(summaries[k]) ? 0 : 1;
    groups[k].sample = static_cast<OutputTable*>(summaries[k]->predictive_sample_table);
    groups[k].merged_rows = summaries[k]->predictive_rows;
    pointers.push_back(&groups[k]);
  }
  OutpostDescription d{};
  d.combined = u;
  d.total_params = static_cast<int32_t>(static_cast<int64_t>(ctx->max_pred_sets) * ctx->max_pred_set_size);
  const OutpostWriteInput in{ctx->input_data_set, ctx->input_record, ctx->by_variables, ctx->by_count,
                             pred->out_data_set_2};
  const int32_t r = outpost_write(ctx->run_pool, d, OutpostGroups{pointers.data(), static_cast<int32_t>(pointers.size())}, in);
  if (r != kOutpostOk) {
    raise_code(ctx, r);
    return ctx->max_return_code;
  }
  return 0;
}

}  // namespace zyl
