// The coefficient prior of a choice BY group: the common-variance prior of the MODEL statement or
// the rows of its INPUT= data set (read by the prior readers both procedures share), and the
// CoeffPrior table.
#include "choice/coeff_prior.h"

#include <algorithm>
#include <cstring>

#include "records/kestran_model_spec.h"
#include "design/coeff_prior.h"
#include "design/param_names.h"
#include "host/abi/rdv.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/rdv.h"
#include "host/text.h"
#include "numerics/packed_kernels.h"
#include "numerics/sweep.h"

namespace zyl {

namespace {

// What a KESTRAN data set leaves unset.
constexpr double kMissingPrecision = 0.01;
// Stands in for a variance that is not above zero, and goes to the readers as their flat variance
// too.
constexpr double kFlatVariance = 100;

ChoiceModelSpec* spec_of(ChoiceRunContext* ctx) { return ctx->model_spec; }

RdvObject* manager_of(ChoiceRunContext* ctx) {
  auto* conn = ctx->rdv_connection;
  return conn ? conn->manager : nullptr;
}

// The prior's parameters: the coefficients and, for the nested logit, the free lambdas.
int32_t covered(const ChoiceModelSpec* spec) { return spec->parameter_counts[1] - spec->parameter_counts[2]; }
int32_t coefficients(const ChoiceModelSpec* spec) { return covered(spec) - spec->free_lambda_count; }

// The readers' view of the group; the name arrays live in the group pool.
struct Setup {
  CoeffPriorSetup in{};
  CoeffPriorSpec out{};
  bool ok = false;
};

// Fills the readers' input from the spec and raises the memory code when an array or the parameter
// names are lacking. Each entry point builds its own Setup, so what one call binds reaches the
// next only through the spec.
bool make_setup(ChoiceRunContext* ctx, Setup* s) {
  ChoiceModelSpec* spec = spec_of(ctx);
  const int32_t n = covered(spec);
  MemoryPool* pool = ctx->group_pool;
  auto* names = spec->parameter_names;
  // One element more than n keeps the request above zero bytes when the prior covers no parameter.
  auto* texts =
      static_cast<const char**>(pool->allocate(pool, sizeof(char*) * static_cast<size_t>(n + 1), kPoolZeroFill));
  auto* lengths =
      static_cast<int32_t*>(pool->allocate(pool, sizeof(int32_t) * static_cast<size_t>(n + 1), kPoolZeroFill));
  if (!texts || !lengths || !names) {
    raise_code(ctx, STEP_NO_MEMORY);
    return false;
  }
  for (int32_t k = 0; k < n; ++k) {
    // Points at the entry's own text, so the spec's names must stay in place while the readers use
    // the setup.
    texts[k] = names->entries[k].text;
    lengths[k] = static_cast<int32_t>(names->entries[k].length);
  }
  CoeffPriorSetup& in = s->in;
  // The lambda captures nothing; the run context comes back to it through owner.
  in.raise = [](void* owner, int32_t code) { raise_code(static_cast<ChoiceRunContext*>(owner), code); };
  in.owner = ctx;
  in.message_group = kGroupKestran;
  in.missing_precision = kMissingPrecision;
  in.flat_variance = kFlatVariance;
  in.missing_mean_fails = true;
  in.pool = pool;
  in.m = n;
  in.fixed = n;
  in.names = texts;
  in.name_lengths = lengths;
  // The row buffer must exist by now: coefficient_prior in the parameter stage takes it before it
  // calls either reader.
  in.prior_vector = spec->row_buffer;
  in.text_cell = spec->parameter_cell;
  in.kind = spec->coeff_prior_kind;
  in.data = spec->coeff_prior_data;
  // A variance of 0, a negative one or a NaN fails the test and becomes 100; 25 stays 25.
  in.variance = spec->coeff_prior_variance > 0 ? spec->coeff_prior_variance : kFlatVariance;
  // Hands back the reader and _NAME_ variable an earlier call left in the spec, so reading
  // continues on the data set that was bound.
  s->out.reader = spec->prior_reader;
  s->out.prior_name_var = spec->name_variable;
  return true;
}

}  // namespace

int32_t ch_par_read_prior_data_set(ChoiceRunContext* ctx) {
  Setup s;
  if (!make_setup(ctx, &s)) return 1;
  ChoiceModelSpec* spec = spec_of(ctx);
  const int32_t r = par_read_prior_data_set(s.in, s.out);
  // Stored before the status is returned, so the spec holds the reader even when binding failed.
  spec->prior_reader = static_cast<VariableReader*>(s.out.reader);
  spec->name_variable = s.out.prior_name_var;
  spec->name_length = s.out.name_length;
  return r;
}

// Run after ch_par_read_prior_data_set when the prior comes from a data set, because it takes up
// the reader, name variable and name length kept there.
int32_t ch_par_read_coeff_prior(ChoiceRunContext* ctx) {
  Setup s;
  if (!make_setup(ctx, &s)) return 1;
  // make_setup leaves the name length out, so it is carried over here.
  s.out.name_length = spec_of(ctx)->name_length;
  // On failure the spec's prior fields keep their earlier values; they are replaced only after a
  // full read.
  if (par_read_coeff_prior(s.in, s.out) != 0) return 1;
  ChoiceModelSpec* spec = spec_of(ctx);
  spec->prior_type = s.out.form;
  spec->common_precision = s.out.precision;
  spec->prior_precisions = s.out.precisions;
  spec->prior_means = s.out.mean;
  spec->prior_covariance = s.out.cov;
  // The common-variance prior has mean 0 and no per-coefficient precisions to show.
  if (s.out.form == 1 && s.out.mean) std::fill(s.out.mean, s.out.mean + covered(spec), 0.0);
  return 0;
}

int32_t ch_par_build_coeff_prior_table(ChoiceRunContext* ctx) {
  ChoiceModelSpec* spec = spec_of(ctx);
  const int32_t n = coefficients(spec);
  const int32_t type = spec->prior_type;
  // The label follows the same three-way split of types as the columns below and the template in
  // ch_par_deliver_coeff_prior; a new type has to be placed in all three.
  const int32_t label = type == 0 ? 122 : type == 3 || type == 4 ? 124 : 123;
  RdvObject* manager = manager_of(ctx);
  RdvObject* table =
      manager ? rdv_open_row_table(manager, "CoeffPrior", rdv_string(296, host_message_string(kGroupKestran, label)), n)
              : nullptr;
  // Stored even when null, which is how ch_par_deliver_coeff_prior knows there is nothing to
  // write.
  spec->rdv_objects[1] = table;
  if (!table) return -1;
  // Columns are tied to cells of the row buffer, which the deliver step refills before each row.
  // With n = 3, a full covariance uses row[0] to row[2] and puts the mean in row[3]; independent
  // priors use row[3] for the mean and row[4] for the variance.
  auto* row = spec->row_buffer;
  rdv_text_column(table, "Parameter", spec->coeff_label_width, spec->parameter_cell);
  if (type == 0) {
    rdv_text_column(table, "Prior", 8, spec->prior_dist_cell);
  } else if (type == 3 || type == 4) {
    rdv_number_column(table, "Mean", &row[n]);
    auto* labels = spec->parameter_labels;
    for (int32_t i = 0; i < n; ++i) {
      const ParamNameEntry& e = labels->entries[i];
      rdv_labelled_number_column(table, e.text, e.text, &row[i], "GenericVariable");
    }
  } else {
    rdv_number_column(table, "Mean", &row[n]);
    rdv_number_column(table, "Variance", &row[n + 1]);
  }
  rdv_begin_rows(table);
  return 0;
}

void ch_par_deliver_coeff_prior(ChoiceRunContext* ctx) {
  ChoiceModelSpec* spec = spec_of(ctx);
  auto* table = spec->rdv_objects[1];
  if (!table) return;
  const int32_t n = coefficients(spec);
  const int32_t type = spec->prior_type;
  auto* row = spec->row_buffer;
  auto* labels = spec->parameter_labels;
  const auto* cov = spec->prior_covariance;
  const char* templ = type == 0                ? "Stat.Kestran.UniformCoeffPrior"
                      : type == 3 || type == 4 ? "Stat.Kestran.NormalCoeffPrior"
                                               : "Stat.Kestran.IndepNormalCoeffPrior";
  for (int32_t i = 0; i < n; ++i) {
    const ParamNameEntry& e = labels->entries[i];
    txt_pad_copy(e.text, static_cast<int32_t>(e.length), spec->parameter_cell, 256);
    if (type == 0) {
      txt_pad_copy("Constant", 8, spec->prior_dist_cell, 256);
    } else if (type == 3 || type == 4) {
      // Type 3 has a covariance but no means of its own, so it shows 0.
      row[n] = spec->prior_means && type == 4 ? spec->prior_means[i] : 0;
      // The covariance is a packed lower triangle, so a cell above the diagonal is read from its
      // mirror: i = 1, k = 2 gives 2 * 3 / 2 + 1 = 4.
      for (int32_t k = 0; k < n; ++k) row[k] = cov[i >= k ? i * (i + 1) / 2 + k : k * (k + 1) / 2 + i];
    } else {
      row[n] = type == 1 || !spec->prior_means ? 0 : spec->prior_means[i];
      // The spec keeps precisions while the table shows variances: a precision of 0.01 prints as
      // 100.
      row[n + 1] = type == 1 ? 1 / spec->common_precision : 1 / spec->prior_precisions[i];
    }
    rdv_write_row(table);
  }
  rdv_close_row_table(manager_of(ctx), table, templ);
  // Cleared so that another deliver call returns at once instead of writing to a closed table.
  spec->rdv_objects[1] = nullptr;
}

void ch_par_prior_precision(const ChoiceModelSpec* spec, int32_t n, double* P, double* mean, char* mask,
                            double* row) {
  // Zeros come first, so the diagonal cases need not touch the other cells, and types without
  // means keep a zero mean.
  std::fill(P, P + pk_length(n), 0.0);
  std::fill(mean, mean + n, 0.0);
  switch (spec->prior_type) {
    case 1:
      for (int32_t i = 0; i < n; ++i) P[pk_offset(i, i)] = spec->common_precision;
      break;
    case 2:
    case 5:
      for (int32_t i = 0; i < n; ++i) P[pk_offset(i, i)] = spec->prior_precisions[i];
      if (spec->prior_type == 5) std::copy(spec->prior_means, spec->prior_means + n, mean);
      break;
    case 3:
    case 4:
      // The sweeps work in place, so they run on a copy and the spec's covariance stays as it was
      // read.
      std::copy(spec->prior_covariance,
                spec->prior_covariance + pk_length(n), P);
      std::fill(mask, mask + n, '0');
      // Sweeping all n pivots, each starting from an unset mask, turns the covariance into its
      // inverse; the other types leave mask and row untouched.
      for (int32_t k = 0; k < n; ++k) sweep_pivot(P, k, n, mask, row, 1e-8);
      if (spec->prior_type == 4) std::copy(spec->prior_means, spec->prior_means + n, mean);
      break;
    default:
      break;  // flat
  }
}

}  // namespace zyl
