// The nested logit is sampled by the host's sampler extension: this stage
// describes the chain (counts, tuning, bounds with the lambdas in [1e-6, 5],
// starting values, names, the log-posterior callback), runs the extension and
// copies its kept rows into the group's ByPostSample.
#include "choice/host_sampler.h"

#include <algorithm>
#include <cstring>

#include "records/kestran_model_spec.h"
#include "choice/log_posterior.h"
#include "choice/posterior_tables.h"
#include "choice/stages.h"
#include "choice/start_values.h"
#include "design/param_names.h"
#include "host/abi/host_sampler.h"
#include "host/abi/output_table.h"
#include "host/abi/types.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/log_sink.h"
#include "host/pool_take.h"

namespace zyl {

namespace {

constexpr double kLambdaLower = 1e-6;
constexpr double kLambdaUpper = 5;

ChoiceModelSpec* spec_of(ChoiceRunContext* ctx) { return ctx->model_spec; }

double host_log_posterior(double* parameters, void* user_data) {
  return ch_post_host_log_posterior(parameters, static_cast<ChoiceRunContext*>(user_data));
}

// The multinomial-logit posterior mode of the n coefficients (the lambdas out
// of the model for the time of the run) into start; the covariance of the
// solution, with an identity for the lambdas, into *covariance.
int32_t logit_start(ChoiceRunContext* ctx, int32_t n, HostSamplerSettings* s) {
  ChoiceModelSpec* spec = spec_of(ctx);
  double* b = spec->current_parameters;
  std::fill(b, b + spec->parameter_counts[0] + 1, 0.0);
  ChoiceStartSettings settings{};
  settings.log_posterior = &ch_post_fixed_log_posterior;
  settings.user_data = ctx;
  settings.start = b;
  settings.lower = s->lower;
  settings.upper = s->upper;
  settings.iteration_limit = s->iteration_limit;
  spec->model_type = 1;
  const int32_t r = ch_smp_optimize_start_values(ctx, &settings);
  spec->model_type = 2;
  ctx->optimizer_settings = nullptr;
  s->evaluations = settings.evaluations;
  s->last_value = settings.last_value;
  if (r != 0) return r;
  std::copy(b, b + n, s->start);
  s->covariance = settings.covariance;
  return 0;
}

struct Extension {
  ExtensionInstance* instance = nullptr;
  HostSamplerObject* object = nullptr;
  HostSamplerSettings* settings = nullptr;
  ~Extension() {
    if (object && object->ops && object->ops->destroy) object->ops->destroy(&object, settings);
    if (instance && instance->release) instance->release(instance);
  }
};

// Copies the result table's rows into ByPostSample, column by column in order, through a row
// buffer from the run pool: 0, STEP_NO_MEMORY, or STEP_SETUP_FAILED for a table that fails.
int32_t copy_rows(ChoiceRunContext* ctx, OutputTable* result) {
  auto* sample = ctx->post_sample;
  if (!sample || !result || !result->ops || !result->ops->stored_row) return 0;
  int64_t row_length = 0;
  if (result->ops->get(result, kTableGetRowLength, &row_length, nullptr) != 0 || row_length <= 0)
    return STEP_SETUP_FAILED;
  struct Row {
    MemoryPool* pool;
    unsigned char* p;
    ~Row() {
      if (p) pool->free(pool, p);
    }
  } row{ctx->run_pool, pool_take<unsigned char>(ctx->run_pool, row_length)};
  if (!row.p) return STEP_NO_MEMORY;
  ctx->kept_draws = 0;
  for (const void* r = result->ops->stored_row(result, -1, 1); r; r = result->ops->stored_row(result, -1, 0)) {
    std::memcpy(row.p, r, static_cast<size_t>(row_length));
    OutputColumn* to = sample->first_column;
    for (const OutputColumn* c = result->first_column; c && to; c = c->next, to = to->next) {
      double v = 0;
      if (c->cell_offset < 0 || c->cell_offset + static_cast<int64_t>(sizeof v) > row_length) return STEP_SETUP_FAILED;
      std::memcpy(&v, row.p + c->cell_offset, sizeof v);
      if (to->ops && to->ops->set_value) to->ops->set_value(to, &v, 1);
    }
    if (sample->ops->commit_row(sample) != 0) return STEP_SETUP_FAILED;
    ctx->kept_draws += 1;
  }
  if (sample->ops->finish && sample->ops->finish(sample) != 0) return STEP_SETUP_FAILED;
  return 0;
}

}  // namespace

int32_t ch_par_run_host_sampler(ChoiceRunContext* ctx) {
  if (int32_t r = ch_stage_hook_result("par_run_host_sampler", ctx, ctx->group_counter))
    return r == kChoiceStageSkip ? 0 : r;
  ChoiceModelSpec* spec = spec_of(ctx);
  MemoryPool* pool = ctx->run_pool;
  const int32_t p = spec->parameter_counts[1];
  const int32_t lambdas = spec->free_lambda_count;
  const int32_t n = p - lambdas;
  if (p <= 0) return 0;

  Extension ext;
  HostEnvironment* env = current_environment();
  ext.instance = env && env->load_extension ? env->load_extension(env, u"vxbsamp", 7, ctx->journal) : nullptr;
  if (!ext.instance) return fail_with(ctx, STEP_SETUP_FAILED);
  auto create = extension_view<HostSamplerInstance>(ext.instance)->create;
  HostSamplerCreate request{};
  request.one = 1;
  ext.object = create ? create(ext.instance, &request) : nullptr;
  if (!ext.object) return fail_with(ctx, STEP_SETUP_FAILED);

  auto* s = pool_take<HostSamplerSettings>(pool, 1);
  auto* callbacks = pool_take<HostSamplerCallback>(pool, 1);
  auto* bounds = pool_take<double>(pool, 2 * static_cast<size_t>(p));
  auto* descriptors = pool_take<HostSamplerParameter>(pool, static_cast<size_t>(p));
  const size_t width = static_cast<size_t>(std::max(spec->name_width, 32)) + 1;
  auto* names = pool_take<char>(pool, width * static_cast<size_t>(p));
  auto* start = pool_take<double>(pool, static_cast<size_t>(p) + 1);
  if (!s || !callbacks || !bounds || !descriptors || !names || !start) return fail_with(ctx, STEP_NO_MEMORY);
  ext.settings = s;
  s->seed = ctx->seed;
  s->parameter_count = p;
  s->max_tune = ctx->maxtune;
  s->tune_draws = ctx->ntu;
  s->burn_in = ctx->nbi;
  s->block_size = std::min(p, 10);
  s->min_tune = ctx->mintune;
  s->draws = ctx->nmc;
  s->thin = ctx->thin;
  s->accept_tolerance = ctx->accept_tolerance;
  s->initial_scale = ctx->initial_scale;
  s->tune_weight = ctx->tune_weight;
  s->callback_count = 1;
  callbacks->user_data = ctx;
  callbacks->log_posterior = &host_log_posterior;
  s->callbacks = callbacks;
  DicRecord* dic = ctx->dic_record;
  if (ctx->dic_requested && dic) {
    s->dic = 1;
    s->dic_record = dic;
    dic->parameter_sums = pool_take<double>(ctx->group_pool, static_cast<size_t>(p));
    if (!dic->parameter_sums) return fail_with(ctx, STEP_NO_MEMORY);
    dic->parameters = spec->current_parameters;
  }

  const double bound = ctx->parameter_bound > 0 ? ctx->parameter_bound : 1e15;
  s->lower = bounds;
  s->upper = bounds + p;
  for (int32_t i = 0; i < p; ++i) {
    const bool lambda = i >= n;
    s->lower[i] = lambda ? kLambdaLower : -bound;
    s->upper[i] = lambda ? kLambdaUpper : bound;
  }
  const auto* table = spec->parameter_names;
  for (int32_t i = 0; i < p; ++i) {
    char* slice = names + width * static_cast<size_t>(i);
    if (table && i < table->count) {
      const size_t length = std::min(static_cast<size_t>(table->entries[i].length), width - 1);
      std::memcpy(slice, table->entries[i].text, length);
    }
    descriptors[i].name = slice;
  }
  s->parameters = descriptors;

  std::fill(start, start + p, 1.0);
  s->start = start;
  int32_t given = n;
  switch (spec->init_mode) {
    case 2:
      for (int32_t i = 0; i < n; ++i) start[i] = spec->prior_means ? spec->prior_means[i] : 0;
      break;
    case 3:
      if (n > 0 && logit_start(ctx, n, s) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
      break;
    case 4:
      given = std::min(spec->init_count, n);
      if (spec->init_values) std::copy(spec->init_values, spec->init_values + given, start);
      break;
    default:
      break;
  }
  std::copy(start, start + std::max(given, 0), spec->current_parameters);
  if (spec->init_table_wanted) ch_out_print_parameters_init(ctx);
  if (ch_smp_check_start(ctx, start) != 0) return ctx->max_return_code;

  s->run = 1;
  s->store_loglike = ctx->store_loglike ? 1 : 0;
  const int32_t r = ext.object->ops->run(ext.object, s);
  if (ext.object->log) (void)logsink_print_object(nullptr, ext.object->log, 0);  // the code raised says it failed
  if (r != 0) return fail_with(ctx, STEP_SETUP_FAILED);
  // The chain's last point stands as the current parameters.
  std::copy(start, start + p + 1, spec->current_parameters);
  if (const int32_t r = copy_rows(ctx, s->result)) return fail_with(ctx, r);
  // The extension only sums the kept draws' log likelihoods and parameters; Dbar, D(mean), pD and
  // DIC come from those sums as for the module's own samplers.
  if (s->dic && dic) {
    dic->parameters = spec->current_parameters;
    ch_post_compute_dic(dic, ctx, nullptr);  // the nested logit has no random coefficients
  }
  return 0;
}

}  // namespace zyl
