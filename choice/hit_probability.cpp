// The HitProb table of a BY group: the model evaluated at the posterior means of all parameters,
// the probability it gives the observed choice of every set, averaged.
#include "choice/hit_probability.h"

#include <algorithm>
#include <cstring>

#include "choice/choice_probabilities.h"
#include "choice/log_posterior.h"
#include "records/kestran_model_spec.h"
#include "choice/probit_latent.h"
#include "choice/row_partitions.h"
#include "choice/stages.h"
#include "host/abi/output_table.h"
#include "host/abi/rdv.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/pdata.h"
#include "host/rdv.h"
#include "numerics/vector_kernels.h"

namespace zyl {

namespace {

// Reduces a group's stored posterior draws to one fit number and prints it as a one-row table. The
// build stage averages the draws, copies the means over the current parameters and hands them to
// the walk over the choice rows. The walk sets up the model's formula once, then computes
// utilities and probabilities set by set and accumulates what the observed responses select. The
// model object carries scratch space that each set reuses, so it is passed by non-const reference.
constexpr int32_t kMsgHitProbability = 150;
constexpr int32_t kCriterionWidth = 21;

const ChoiceModelSpec* spec_of(const ChoiceRunContext* ctx) { return ctx->model_spec; }

// Means of the parameter columns (after Iteration) over the stored rows; false without rows.
bool posterior_means(OutputTable* sample, int32_t count, std::vector<double>& means) {
  // The vector serves first as the running sums and is divided in place once the rows are counted.
  means.assign(static_cast<size_t>(count), 0.0);
  if (!sample || !sample->ops || !sample->ops->stored_row || !sample->first_column) return false;
  std::vector<int64_t> offsets;
  for (OutputColumn* c = sample->first_column->next; c && static_cast<int32_t>(offsets.size()) < count; c = c->next)
    offsets.push_back(c->cell_offset);
  // A sample with too few columns fails here, so no parameter is left with a mean of zero that was
  // never read.
  if (static_cast<int32_t>(offsets.size()) < count) return false;
  int64_t n = 0;
  // A last argument of 1 fetches the first row, and 0 moves on to the next until null ends the
  // loop.
  for (const void* r = sample->ops->stored_row(sample, -1, 1); r; r = sample->ops->stored_row(sample, -1, 0), ++n)
    for (int32_t i = 0; i < count; ++i) {
      double v;
      std::memcpy(&v, static_cast<const char*>(r) + offsets[static_cast<size_t>(i)], sizeof v);
      means[static_cast<size_t>(i)] += v;
    }
  if (n == 0) return false;
  for (double& m : means) m /= static_cast<double>(n);
  return true;
}

}  // namespace

SetProbabilityModel ch_out_probability_model(const ChoiceRunContext* ctx, const double* parameters) {
  SetProbabilityModel m;
  const ChoiceModelSpec* spec = spec_of(ctx);
  m.model_type = spec->model_type;
  const int32_t J = std::max(ctx->alternatives, 1);
  if (m.model_type == 2) {
    ch_post_nest_lambdas(spec, parameters, m.lambda);
    // One scratch slot per nest, so this has to follow the call that sizes lambda.
    m.sums.assign(m.lambda.size(), 0.0);
    for (int32_t i = 0; i < J; ++i)
      m.nest.push_back(spec->nest_of_alternative ? spec->nest_of_alternative[i] - 1 : 0);
  } else if (m.model_type == 3) {
    const int32_t order = J - 1;
    const int32_t* counts = spec->parameter_counts;
    // The covariance values are the last counts[2] of the first counts[1] parameters: with 8 and 3
    // they start at index 5.
    const double* s = parameters + counts[1] - counts[2];
    m.sigma.assign(static_cast<size_t>(order) * static_cast<size_t>(order + 1) / 2, 0.0);
    if (spec->probit_cov_type == COV_VC) {
      // Only variances are parameters here, so they go to the packed diagonal, for order 3 the
      // positions 0, 2 and 5, and the covariances stay 0.
      for (int32_t i = 0; i < order; ++i) m.sigma[static_cast<size_t>(i * (i + 1) / 2 + i)] = s[i];
    } else {
      std::copy(s, s + m.sigma.size(), m.sigma.begin());
    }
  }
  return m;
}

bool ch_out_set_probabilities(SetProbabilityModel& m, const double* u, int32_t n, double* p) {
  switch (m.model_type) {
    case 2:
      if (n != static_cast<int32_t>(m.nest.size())) return false;
      return ch_nested_logit_probabilities(u, n, m.nest.data(), m.lambda.data(),
                                           static_cast<int32_t>(m.lambda.size()), m.sums.data(), p);
    case 3:
      // The packed covariance fits one set size only. With J = 4 it holds 6 values, so a set of 3,
      // which needs 3, is refused.
      if (static_cast<int64_t>(n - 1) * n / 2 != static_cast<int64_t>(m.sigma.size())) return false;
      return ch_probit_probabilities(u, n, m.sigma.data(), p);
    default: return ch_logit_probabilities(u, n, p);
  }
}

bool ch_out_hit_probability(ChoiceRunContext* ctx, const double* parameters, double* value) {
  const ChoiceModelSpec* spec = spec_of(ctx);
  const ChoiceRowShape shape = ch_row_shape(ctx);
  const bool maxdiff = ctx->choice_kind == 2;
  const bool allocation = ctx->choice_kind == 3;
  auto* data = static_cast<PartitionedData*>(maxdiff && ctx->maxdiff_partition ? ctx->maxdiff_partition
                                                                               : ctx->choice_partition);
  if (!data) return false;
  SetProbabilityModel model = ch_out_probability_model(ctx, parameters);
  const int32_t J = std::max(ctx->alternatives, 2);
  std::vector<double> u(static_cast<size_t>(J)), p(static_cast<size_t>(J)), y(static_cast<size_t>(J));
  std::vector<int64_t> counts(static_cast<size_t>(J));
  // The subjects' own coefficients start after these three blocks of the parameter vector, q
  // values per subject.
  const int64_t first_subject = spec->parameter_counts[1] + spec->parameter_counts[3] + spec->parameter_counts[4];
  double total = 0, units = 0;
  int64_t sets = 0;
  for (int32_t part_index = 0; part_index < data->partition_count; ++part_index) {
    const DataPartition* part = pdata_partition(data, part_index);
    const int64_t rows = part_row_count(part);
    for (int64_t begin = 0; begin < rows;) {
      const double* head = part_row(part, begin);
      // The set size comes from the data, so it is bounded: at least 1 so that the loop advances,
      // at most the rows left in the partition and the buffers' length J. A stated 5 with 3 rows
      // left becomes 3.
      const auto s = static_cast<int32_t>(
          std::clamp<int64_t>(static_cast<int64_t>(head[1]), 1, std::min<int64_t>(rows - begin, J)));
      for (int32_t i = 0; i < s; ++i) {
        const double* row = part_row(part, begin + i);
        double v = vec_dot(row + 3, parameters, shape.w - 1);
        if (shape.random && shape.q > 0)
          v += vec_dot(row + shape.response + 1, parameters + first_subject + ch_subject_of(row[shape.subject]) * shape.q,
                       shape.q);
        u[static_cast<size_t>(i)] = v;
        y[static_cast<size_t>(i)] = row[shape.response];
      }
      // One set that cannot be evaluated ends the whole walk, and *value is left untouched.
      if (!ch_out_set_probabilities(model, u.data(), s, p.data())) return false;
      if (allocation) {
        const double t = ch_post_set_multiplier(ctx, head[0]);
        ch_smp_probit_allocation_counts(y.data(), s, static_cast<int64_t>(t), counts.data());
        // Each alternative's probability is weighted by its allocated units: counts 3 and 1 with
        // probabilities 0.6 and 0.4 add 2.2 to total, and 4 units give an average of 0.55.
        for (int32_t i = 0; i < s; ++i) total += static_cast<double>(counts[static_cast<size_t>(i)]) * p[static_cast<size_t>(i)];
        units += t;
      } else {
        // The chosen (for MaxDiff the best) alternative's probability.
        for (int32_t i = 0; i < s; ++i)
          if (y[static_cast<size_t>(i)] == 1) total += p[static_cast<size_t>(i)];
      }
      // A set without a response equal to 1 still counts, adding nothing to total and lowering the
      // average.
      ++sets;
      begin += s;
    }
  }
  const double divisor = allocation ? units : static_cast<double>(sets);
  // Written as a negation so that a NaN divisor is refused along with zero, which is what a group
  // without rows gives.
  if (!(divisor > 0)) return false;
  *value = total / divisor;
  return true;
}

int32_t ch_out_build_hitprob(ChoiceRunContext* ctx) {
  // A nonzero hook result replaces the stage: skip is reported as success, other codes are
  // returned as they are.
  if (int32_t r = ch_stage_hook_result("out_build_hitprob", ctx, ctx->group_counter))
    return r == kChoiceStageSkip ? 0 : r;
  auto* sample = ctx->post_sample;
  auto* spec = ctx->model_spec;
  if (!sample || !spec || !spec->current_parameters) return -1;
  const int32_t total = spec->parameter_counts[0];
  std::vector<double> means;
  if (!posterior_means(sample, total, means)) return -1;
  // This overwrites the current parameters, so later readers find the posterior means there.
  std::copy(means.begin(), means.end(), spec->current_parameters);
  double value = 0;
  if (!ch_out_hit_probability(ctx, means.data(), &value)) return -1;
  // Stored before the output connection is looked at, so the value is kept even when no table can
  // be opened.
  ctx->hit_probability = value;
  auto* conn = ctx->rdv_connection;
  RdvObject* manager = conn ? conn->manager : nullptr;
  if (!manager) return 0;
  RdvObject* table =
      rdv_open_row_table(manager, "HitProb", rdv_string(296, host_message_string(kGroupKestran, kMsgHitProbability)), 1);
  if (!table) return 0;
  char* criterion = spec->parameter_cell;
  rdv_text_column(table, "Criterion", kCriterionWidth, criterion);
  rdv_number_column(table, "Value", &value);
  rdv_begin_rows(table);
  // The cell is a shared buffer of the spec, so it is blanked to full width before the message
  // text goes in, and both must precede the row write.
  std::memset(criterion, ' ', kCriterionWidth);
  host_message_into(criterion, kCriterionWidth, kGroupKestran, kMsgHitProbability);
  rdv_write_row(table);
  rdv_close_row_table(manager, table, "Stat.Kestran.HitProb");
  return 0;
}

}  // namespace zyl
