// The parameter stage of a choice BY group: counts and names, the coefficient prior and the
// covariance priors with their tables, the RESTRICT rows, the starting values (copied, optimised
// or given) with the ParametersInit table, the DIC record and the ByPostSample table, then the
// sampler of the model type.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "choice/coeff_prior.h"
#include "choice/host_sampler.h"
#include "choice/log_posterior.h"
#include "choice/logit_sampler.h"
#include "choice/restrictions.h"
#include "records/kestran_model_spec.h"
#include "choice/param_names.h"
#include "choice/probit_sampler.h"
#include "choice/stages.h"
#include "choice/start_values.h"
#include "design/coeff_prior.h"
#include "design/param_names.h"
#include "design/sample_table.h"
#include "host/abi/host_sampler.h"
#include "host/abi/rdv.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/rdv.h"
#include "host/text.h"
#include "numerics/cholesky.h"
#include "host/pool_take.h"

namespace zyl {

namespace {

// Serves both as the tolerance handed to the factorisation and as the limit at or below which a
// pivot counts as not positive.
constexpr double kCholeskyTolerance = 1.110223024625157e-12;
// The DIC record's block: the record and 8 bytes that nothing uses.
constexpr size_t kDicRecordBytes = 72;
// The record is laid over a raw block of this size, so a record that outgrows it must stop the
// build rather than overrun the block.
static_assert(sizeof(DicRecord) <= kDicRecordBytes);

ChoiceModelSpec* spec_of(ChoiceRunContext* ctx) { return ctx->model_spec; }
// Null without a RANDOM statement, even if the context holds an effects record, so callers need to
// test only the pointer.
ChoiceRandomEffects* random_of(ChoiceRunContext* ctx) {
  return ctx->random_statements > 0 ? ctx->random_effects : nullptr;
}
RdvObject* manager_of(ChoiceRunContext* ctx) {
  auto* conn = ctx->rdv_connection;
  return conn ? conn->manager : nullptr;
}

// The coefficient prior; for a full covariance its Cholesky factor (message 139 when the matrix
// is not positive definite).
int32_t coefficient_prior(ChoiceRunContext* ctx, int32_t n) {
  ChoiceModelSpec* spec = spec_of(ctx);
  MemoryPool* pool = ctx->group_pool;
  // m also counts the nested logit's free lambdas, while n is the coefficients alone.
  const int32_t m = spec->parameter_counts[1] - spec->parameter_counts[2];
  // Shared by the prior readers and the CoeffPrior rows; the rows need at most n + 2 cells, which
  // 2m + 2 covers since m is not below n.
  spec->row_buffer = pool_take<double>(pool, 2 * static_cast<size_t>(m) + 2);
  if (!spec->row_buffer) return fail_with(ctx, STEP_NO_MEMORY);
  // Kind 3 takes its prior from a data set, whose variables must be bound before
  // ch_par_read_coeff_prior reads them.
  if (spec->coeff_prior_kind == 3 && ch_par_read_prior_data_set(ctx) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
  if (ch_par_read_coeff_prior(ctx) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
  (void)ch_par_build_coeff_prior_table(ctx);  // -1 only without an RDV manager: nothing to print to
  // Comes before the factorisation, so the table shows a covariance even when message 139 then
  // rejects it. Does nothing if no table was opened.
  ch_par_deliver_coeff_prior(ctx);
  if (spec->prior_type != 3 && spec->prior_type != 4) return 0;
  // Length of the packed lower triangle: n = 3 needs 6 cells. Its rows lie one after another, so
  // this many leading cells are the block of the first n coefficients.
  const size_t packed = static_cast<size_t>(n) * static_cast<size_t>(n + 1) / 2;
  spec->prior_work = pool_take<double>(pool, static_cast<size_t>(n));
  auto* factor = pool_take<double>(pool, packed);
  if (!spec->prior_work || !factor) return fail_with(ctx, STEP_NO_MEMORY);
  // Factored in a copy, because ch_par_prior_precision still needs the covariance itself.
  std::copy(spec->prior_covariance,
            spec->prior_covariance + packed, factor);
  // Rows go in ascending order, as each row of a Cholesky factor is built from those above it.
  for (int32_t k = 0; k < n; ++k) {
    if (pk_cholesky_row(k, factor, kCholeskyTolerance) <= kCholeskyTolerance) {
      prior_data_set_message(spec->coeff_prior_data, kGroupKestran, 139);
      return fail_with(ctx, STEP_SETUP_FAILED);
    }
  }
  // Set only once each pivot has passed, so a rejected matrix never leaves a half-made factor in
  // the spec.
  spec->prior_cholesky = factor;
  return 0;
}

// One-row prior tables of a covariance: Parameter, PriorDist, DF, Scale.
void covariance_prior_table(ChoiceRunContext* ctx, const char* name, int32_t label, const char* parameter,
                            int32_t width, double df, double scale, const char* templ) {
  RdvObject* manager = manager_of(ctx);
  if (!manager) return;
  ChoiceModelSpec* spec = spec_of(ctx);
  RdvObject* table = rdv_open_row_table(manager, name, rdv_string(296, host_message_string(kGroupKestran, label)), 1);
  if (!table) return;
  // The number columns point at these locals, so the table has to be written and closed before the
  // function returns.
  double cells[2] = {df, scale};
  rdv_text_column(table, "Parameter", width, spec->parameter_cell);
  rdv_text_column(table, "PriorDist", 15, spec->prior_dist_cell);
  rdv_number_column(table, "DF", &cells[0]);
  rdv_number_column(table, "Scale", &cells[1]);
  rdv_begin_rows(table);
  txt_pad_copy(parameter, static_cast<int32_t>(std::strlen(parameter)), spec->parameter_cell, 256);
  txt_pad_copy("Inverse Wishart", 15, spec->prior_dist_cell, 256);
  rdv_write_row(table);
  rdv_close_row_table(manager, table, templ);
}

// The RESTRICT inequality rows over the parameters: s x each term's value at its parameter, bound
// s x rhs (plus 1e-8 for a strict relation). 0, or -1 after message 210.
int32_t restriction_rows(ChoiceRunContext* ctx) {
  auto* t = ctx->restrict_table;
  ChoiceModelSpec* spec = spec_of(ctx);
  if (!t || !t->bounds) return 0;
  RestrictBounds* b = t->bounds;
  // Clears m bounds and m rows of p coefficients: m = 2 and p = 5 make 12 cells. The product is
  // taken in 64 bits so that it cannot overflow int32.
  std::fill(b->block, b->block + b->m + static_cast<int64_t>(b->m) * b->p, 0.0);
  int32_t row = 0;
  // row moves on only for slots that are used, so the kept restrictions sit together at the front,
  // and the walk stops once m rows are filled.
  for (int32_t i = 0; i < t->slot_count && row < b->m; ++i) {
    RestrictRecord* r = t->slots[i];
    if (!r || t->classes[i] != 2 || is_missing(r->rhs)) continue;
    // Relations 1 and 2 are turned round by the sign so that all rows face the same way. Relation
    // 1 with coefficient 2 and right side 5 gives the value -2 and the bound -5 + 1e-8.
    const double s = r->relation == 1 || r->relation == 2 ? -1 : 1;
    double* coefficients = b->rows + static_cast<int64_t>(row) * b->p;
    bool any = false;
    for (const RestrictTerm* term = r->terms; term; term = term->next) {
      // Skipped before the lookup, so a term with a zero coefficient cannot raise message 210 even
      // if its column is not estimable.
      if (term->coefficient == 0 || is_missing(term->coefficient)) continue;
      const LevModelRecord* model = term->model;
      const LevEffectDescriptor* e = model && model->effects && term->effect_index < model->effect_count
                                         ? &model->effects[term->effect_index]
                                         : nullptr;
      const bool fixed = model == spec->designs[0];
      // A model other than the fixed design is taken to be the random design, with mask and rank
      // flag 1.
      const int32_t d = fixed ? 0 : 1;
      const char* mask = spec->full_rank[d] ? nullptr : spec->column_masks[d];
      const int32_t column = e ? e->first_column + term->level : -1;
      // The tests run left to right, so the mask is read only for a known effect and a level
      // inside it, never at column -1.
      if (!e || term->level >= e->column_count || (mask && mask[column] != '1')) {
        const char* name = e && e->name ? e->name : "";
        host_issue_message(kGroupKestran, 210, static_cast<int32_t>(std::strlen(name)), name);
        return -1;
      }
      // The parameter counts the estimable columns before it, the intercept left out.
      int32_t position = 0;
      // With mask 11011 and column 4, columns 1 and 3 count and column 2 does not, so the position
      // is 2. A null mask means full rank and counts each column.
      for (int32_t c = 1; c < column; ++c) position += !mask || mask[c] == '1';
      // The random coefficients' means follow the counts[1] fixed parameters in the parameter
      // vector.
      if (!fixed) position += spec->parameter_counts[1];
      if (position < b->p) {
        // Adds rather than assigns, so terms that name the same parameter accumulate.
        coefficients[position] += s * term->coefficient;
        any = true;
      }
    }
    // A row in which no term landed keeps zero coefficients and gets bound 0, so it restricts
    // nothing.
    b->block[row] = any ? s * r->rhs + (r->relation == 1 || r->relation == 3 ? 1e-8 : 0) : 0;
    ++row;
  }
  return 0;
}

// Starting values of the coefficients by the initial-value mode; 0 or the raised code.
int32_t start_values(ChoiceRunContext* ctx, int32_t n) {
  ChoiceModelSpec* spec = spec_of(ctx);
  double* b = spec->current_parameters;
  // Sets the whole parameter vector to its default start, then searches for better values of the
  // first n. Since it overwrites b, values given by the user must be copied in afterwards.
  auto optimise = [&]() -> int32_t {
    const int32_t* counts = spec->parameter_counts;
    std::fill(b, b + counts[0], 0.0);
    // The covariance block of the random coefficients starts at 1 instead of 0.
    std::fill(b + counts[1] + counts[3], b + counts[1] + counts[3] + counts[4], 1.0);
    MemoryPool* pool = ctx->run_pool;
    // One block for both limits: n lower bounds, then n upper bounds.
    auto* bounds = pool_take<double>(pool, 2 * static_cast<size_t>(n));
    if (!bounds) return fail_with(ctx, STEP_NO_MEMORY);
    const double inf = ctx->parameter_bound > 0 ? ctx->parameter_bound : 1e15;
    std::fill(bounds, bounds + n, -inf);
    std::fill(bounds + n, bounds + 2 * n, inf);
    ChoiceStartSettings settings{};
    settings.log_posterior = &ch_post_fixed_log_posterior;
    settings.user_data = ctx;
    settings.start = b;
    settings.lower = bounds;
    settings.upper = bounds + n;
    const int32_t r = ch_smp_optimize_start_values(ctx, &settings);
    // The settings live in this function's frame, so the context must not keep a pointer to them.
    ctx->optimizer_settings = nullptr;
    // Algorithm 2 needs the optimiser's covariance later, so it is copied to the group pool before
    // the optimiser's own array goes back to the run pool. ch_pso_save_group_result frees the
    // copy.
    if (r == 0 && ctx->algorithm == 2) {
      const size_t packed = static_cast<size_t>(n) * static_cast<size_t>(n + 1) / 2;
      spec->proposal_covariance = pool_take<double>(ctx->group_pool, packed);
      if (!spec->proposal_covariance) return fail_with(ctx, STEP_NO_MEMORY);
      std::copy(settings.covariance, settings.covariance + packed, spec->proposal_covariance);
    }
    // Tested apart from r, so an array left by a failed run is released too.
    if (settings.covariance) pool->free(pool, settings.covariance);
    pool->free(pool, bounds);
    return r != 0 ? fail_with(ctx, STEP_SETUP_FAILED) : 0;
  };
  switch (spec->init_mode) {
    case 2:
      // Priors without a mean array start the coefficients at 0.
      for (int32_t i = 0; i < n; ++i) b[i] = spec->prior_means ? spec->prior_means[i] : 0;
      break;
    case 4: {
      // Too many values are cut to n with message 73. Too few bring message 72, and for model type
      // 1 the optimiser supplies the rest: with n = 5 and 3 values given, b[0] to b[2] are the
      // given ones and b[3] and b[4] the optimised ones.
      int32_t k = spec->init_count;
      if (k > n) {
        host_issue_message(kGroupKestran, 73);
        k = spec->init_count = n;
      } else if (k < n) {
        host_issue_message(kGroupKestran, 72);
        if (spec->model_type == 1)
          if (int32_t r = optimise()) return r;
      }
      // Must follow optimise, which would wipe these values.
      std::copy(spec->init_values, spec->init_values + k, b);
      break;
    }
    default:
      if (spec->model_type == 1)
        if (int32_t r = optimise()) return r;
      break;
  }
  return 0;
}

// Every sampler's kept draws, in its blocks: the coefficients (with the nested logit's free
// parameters and the probit's error covariance), the random coefficients' means, their covariance,
// and the subjects' coefficients. A block that never moved gets a WARNING and the code at least 4.
void warn_unmoved(ChoiceRunContext* ctx, const ChoiceModelSpec* spec) {
  const int32_t* c = spec->parameter_counts;
  // The four blocks cover the vector without gaps. With c[0] = 20, c[1] = 3, c[3] = 2 and c[4] =
  // 3, the subjects' block starts at 8 and holds 12.
  const int64_t subjects = static_cast<int64_t>(c[1]) + c[3] + c[4];
  const SampleBlock blocks[] = {{0, c[1]}, {c[1], c[3]}, {c[1] + c[3], c[4]}, {subjects, c[0] - subjects}};
  if (warn_unmoved_blocks(ctx->post_sample, blocks, 4) > 0) raise_code(ctx, STEP_WARNING);
}

}  // namespace

// Prints the coefficients' current values, without the free lambdas. With no manager or table it
// returns quietly, so missing output does not fail the step.
void ch_out_print_parameters_init(ChoiceRunContext* ctx) {
  RdvObject* manager = manager_of(ctx);
  ChoiceModelSpec* spec = spec_of(ctx);
  if (!manager) return;
  const int32_t n = spec->parameter_counts[1] - spec->parameter_counts[2] - spec->free_lambda_count;
  RdvObject* table =
      rdv_open_row_table(manager, "ParametersInit", rdv_string(296, host_message_string(kGroupKestran, 174)), n);
  if (!table) return;
  // The Value column is tied to this one variable, which is refilled before each row is written.
  double value = 0;
  rdv_text_column(table, "Parameter", spec->coeff_label_width, spec->parameter_cell);
  rdv_number_column(table, "Value", &value);
  rdv_begin_rows(table);
  auto* labels = spec->parameter_labels;
  for (int32_t i = 0; i < n; ++i) {
    const ParamNameEntry& e = labels->entries[i];
    txt_pad_copy(e.text, static_cast<int32_t>(e.length), spec->parameter_cell, 256);
    value = spec->current_parameters[i];
    rdv_write_row(table);
  }
  rdv_close_row_table(manager, table, "Stat.Kestran.ParametersInit");
}

// Runs the stage in an order that matters: counts size the parameter block, names precede the
// prior that matches against them, restrictions come before the starting values because they may
// change the algorithm, and the sample table exists before a sampler runs. Returns 0 or the code
// raised.
int32_t ch_par_setup_group(ChoiceRunContext* ctx) {
  ChoiceModelSpec* spec = spec_of(ctx);
  ChoiceRandomEffects* re = random_of(ctx);
  MemoryPool* pool = ctx->group_pool;
  // Tests see the group as the summary left it.
  if (int32_t r = ch_stage_hook_result("par_setup_group", ctx, ctx->group_counter))
    return r == kChoiceStageSkip ? 0 : r;

  if (ch_par_count_parameters(ctx) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
  const int32_t* counts = spec->parameter_counts;
  const int32_t total = counts[0];
  const int32_t J = std::max(ctx->alternatives, 1);
  // The parameters, the log likelihood behind them, the bounded copy and the likelihoods' scratch.
  const size_t block =
      3 * static_cast<size_t>(total) + 6 * static_cast<size_t>(J) + 2 * static_cast<size_t>(spec->nest_count) + 8;
  auto* parameters = pool_take<double>(pool, block);
  if (!parameters) return fail_with(ctx, STEP_NO_MEMORY);
  spec->current_parameters = parameters;
  // Skips one cell past the parameters, the one that holds the log likelihood: with total = 10 the
  // parameters fill 0 to 9, the log likelihood is 10 and the bounded copy starts at 11.
  spec->bounded_parameters = parameters + total + 1;
  if (ch_par_build_names(ctx) != 0) return fail_with(ctx, STEP_SETUP_FAILED);

  const int32_t n = counts[1] - counts[2] - spec->free_lambda_count;
  if (n > 0)
    if (int32_t r = coefficient_prior(ctx, n)) return r;
  if (spec->model_type == 3) {
    // Values not above zero mean unset: three alternatives then give 5 for both degrees of freedom
    // and scale.
    const double df = spec->probit_prior_a > 0 ? spec->probit_prior_a : J + 2;
    const double scale = spec->probit_prior_b > 0 ? spec->probit_prior_b : J + 2;
    covariance_prior_table(ctx, "CovPrior", 125, "Sigma", 5, df, scale, "Stat.Kestran.FixCovPrior");
  }
  if (re) {
    // Unset values default to q + 3, so q = 2 gives 5.
    const double df = re->cov_prior_a > 0 ? re->cov_prior_a : re->q + 3;
    const double scale = re->cov_prior_b > 0 ? re->cov_prior_b : re->q + 3;
    covariance_prior_table(ctx, "RandCovPrior", 164, "RECov", 11, df, scale, "Stat.Kestran.RandCovPrior");
  }
  if (ctx->restrict_present) {
    if (ch_par_map_restrictions(ctx) != 0 || restriction_rows(ctx) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
    // Only a memory failure ends the group here. Another nonzero result drops the restrictions and
    // the group goes on without them.
    if (const int32_t r = ch_par_check_restricted_start(ctx); r == STEP_NO_MEMORY) {
      return fail_with(ctx, STEP_NO_MEMORY);
    } else if (r != 0) {
      ctx->restrict_present = 0;
    } else if (ctx->restrict_present && ctx->algorithm != 2) {
      host_issue_message(kGroupKestran, 213);
      // Restrictions that stay in force need algorithm 2. The switch has to happen before
      // start_values, which keeps the proposal covariance only for that algorithm.
      ctx->algorithm = 2;
    }
  }
  if (n > 0 && spec->model_type != 2) {
    if (int32_t r = start_values(ctx, n)) return r;
    if (spec->init_table_wanted) ch_out_print_parameters_init(ctx);
    // Checked after ParametersInit is printed, so the user can see the values that were refused.
    if (int32_t r = ch_smp_check_start(ctx, spec->current_parameters)) return r;
  }
  if (ctx->dic_requested) {
    ctx->dic_record = reinterpret_cast<DicRecord*>(pool_take<char>(pool, kDicRecordBytes));
    if (!ctx->dic_record) return fail_with(ctx, STEP_NO_MEMORY);
  }
  // The probit sampler stores no log likelihood; its table has no columns for one.
  if (spec->model_type == 3) ctx->store_loglike = 0;
  if (ctx->nmc != 0) {
    bool no_memory = false;
    // Taken from the run pool because the group's summary keeps the table for the outputs across
    // groups. no_memory tells a failed allocation apart from a table that could not be made.
    ctx->post_sample = make_sample_table(ctx->table_factory, ctx, ctx->run_pool,
                                         *spec->parameter_names,
                                         *spec->parameter_labels, nullptr,
                                         ctx->store_loglike != 0, &no_memory);
    if (no_memory) return fail_with(ctx, STEP_NO_MEMORY);
    // The samplers keep every draw in the table: without it there would be no results to show.
    if (!ctx->post_sample) {
      host_issue_message(kGroupKestran, 194);
      return fail_with(ctx, STEP_SETUP_FAILED);
    }
    // Rounds up, since a started thinning interval still keeps a draw: nmc = 1000 and thin = 3
    // give 1002 / 3 = 334. A thin below 1 counts as 1.
    const int64_t kept = (static_cast<int64_t>(ctx->nmc) + std::max(ctx->thin, 1) - 1) / std::max(ctx->thin, 1);
    // Asked before sampling, so a run whose draws cannot be held stops before the work is done.
    if (!kept_draws_fit(ctx->post_sample, kept, ctx->outpost_data_set != nullptr))
      return fail_with(ctx, STEP_NO_MEMORY);
  }
  const int32_t r = ch_stage_hook_result("smp_dispatch", ctx, ctx->group_counter);
  if (r == kChoiceStageSkip) return 0;
  if (r != 0) {
    host_issue_message(kGroupKestran, 194);
    return fail_with(ctx, STEP_SETUP_FAILED);
  }
  int32_t result = 0;
  // A logit with neither coefficients nor random effects has nothing to sample; result stays 0 and
  // the group goes on.
  if (spec->model_type == 1 && (n > 0 || re)) result = ch_smp_run_logit(ctx);
  if (spec->model_type == 2) result = ch_par_run_host_sampler(ctx);
  if (spec->model_type == 3) result = ch_smp_run_probit(ctx);
  // Whatever code the sampler gave, the step reports message 194 and the setup failure code.
  if (result != 0) {
    host_issue_message(kGroupKestran, 194);
    return fail_with(ctx, STEP_SETUP_FAILED);
  }
  warn_unmoved(ctx, spec);
  return 0;
}

}  // namespace zyl
