// The posterior predictive output of a PREDDIST statement: per BY group the table
// ByPostPredSample (Iteration, then the probability of every alternative of every choice set under
// each kept draw, by the model's own formula), after the loop the table PosteriorPredSample of all
// groups and the output data set written from it behind the BY values.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "choice/hit_probability.h"
#include "choice/model_spec.h"
#include "choice/row_partitions.h"
#include "choice/stages.h"
#include "design/param_names.h"
#include "design/sample_table.h"
#include "host/abi/output_table.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/pdata.h"
#include "numerics/vector_kernels.h"
#include "output/outpost.h"

namespace zyl {

namespace {

constexpr int32_t kMsgCannotCompute = 193;
constexpr int32_t kMsgCovariatesNotBuilt = 207;
constexpr int32_t kMsgStatementText = 195;

ChoiceModelSpec* spec_of(ChoiceRunContext* ctx) { return static_cast<ChoiceModelSpec*>(ctx->model_spec); }
ChoiceGroupSummary* head_of(ChoiceRunContext* ctx) { return static_cast<ChoiceGroupSummary*>(ctx->group_list); }

// Message number of group 932 with the statement's text as its argument.
void statement_message(int32_t number) {
  const char* text = nullptr;
  int64_t length = 0;
  host_message_text(kGroupKestran, kMsgStatementText, &text, &length);
  const std::string copy = text && length > 0 ? std::string(text, static_cast<size_t>(length)) : "PREDDIST statement";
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
  OutputTable* table = make_sample_table(static_cast<TableFactory*>(ctx->table_factory), ctx, pool, labels, labels,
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
  auto* data = static_cast<PartitionedData*>(ctx->choice_kind == 2 && ctx->maxdiff_partition ? ctx->maxdiff_partition
                                                                                           : ctx->choice_partition);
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
  const auto* pred = static_cast<const PreddistSpec*>(ctx->preddist_specs);
  if (pred && pred->pred_data_set) return give_up(ctx, kMsgCovariatesNotBuilt);
  const int32_t sets = ctx->choice_sets, size = ctx->alternatives;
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
  auto* out = static_cast<OutputTable*>(ctx->post_pred_sample);
  auto* sample = static_cast<OutputTable*>(ctx->post_sample);
  ChoiceModelSpec* spec = spec_of(ctx);
  if (!out || !sample || !spec || !sample->ops || !sample->ops->stored_row) return give_up(ctx, 0);
  const int32_t total = spec->parameter_counts[0];
  const int32_t sets = ctx->choice_sets, size = ctx->alternatives;
  const ChoiceRowShape shape = ch_row_shape(ctx);
  const SetRows set_rows = group_sets(ctx, sets);
  const int64_t first_subject = spec->parameter_counts[1] + spec->parameter_counts[3] + spec->parameter_counts[4];
  std::vector<int64_t> offsets;
  for (OutputColumn* c = sample->first_column; c && static_cast<int32_t>(offsets.size()) <= total; c = c->next)
    offsets.push_back(c->cell_offset);
  if (static_cast<int32_t>(offsets.size()) <= total) return give_up(ctx, 0);
  // The probit's orthant probabilities are worth threads: chunks of draws go to a pass over the
  // partitions the sets were read from. Each cell depends on its set and draw alone, so the values
  // are the same for any number of threads. The other models' sets are cheap and stay here.
  auto* data = static_cast<PartitionedData*>(ctx->choice_kind == 2 && ctx->maxdiff_partition ? ctx->maxdiff_partition
                                                                                           : ctx->choice_partition);
  const bool threaded = spec->model_type == 3 && data && data->partition_count + 1 == static_cast<int32_t>(set_rows.part_first.size());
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
      ParallelPassControl control;
      pdata_prepare_pass(&control, static_cast<int32_t>(2 * sizeof(double) * static_cast<size_t>(size)), &c, &data,
                         predictive_worker);
      if (pdata_run_pass(&control) != 0) return give_up(ctx, kMsgCannotCompute);
      pdata_end_pass(&control);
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
  auto* u = static_cast<OutputTable*>(ctx->pred_union_table);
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
  auto* u = static_cast<OutputTable*>(ctx->pred_union_table);
  const auto* pred = static_cast<const PreddistSpec*>(ctx->preddist_specs);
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
