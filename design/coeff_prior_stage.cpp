// The coefficient prior of a BY group inside the parameter stage: the readers
// over the group's names and design, the positive-definiteness check of a full
// covariance, and the CoeffPrior table of every form.
#include <cstring>
#include <vector>

#include "design/coeff_prior.h"
#include "design/param_setup.h"
#include "host/abi/rdv.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/rdv.h"
#include "records/run_options.h"
#include "host/text.h"
#include "numerics/cholesky.h"
#include "records/zorvel_run_context.h"

namespace zyl {

namespace {

// Sets up one group's prior and publishes it. par_setup_coeff_prior gathers names, buffers and
// options from the ModelSpec into a CoeffPriorSetup, has the readers fill a CoeffPriorSpec, stores
// that in the ModelSpec and writes the CoeffPrior table. A full covariance is tested for positive
// definiteness last, so its table has already been delivered when the test fails. The table's
// columns are bound to cells in the ModelSpec, among them prior_vector, which the data set reader
// also uses; the table may therefore be written only after reading has ended.
constexpr int32_t kMsgPriorNotPositiveDefinite = 139;

// Only negative statuses count as failures; zero and positive ones pass.
void check(int32_t status) {
  if (status < 0) rdv_on_failure(status);
}

RdvObject *open_table(RdvObject *manager, RdvAttribute title, int32_t rows) {
  RdvAttribute a[8] = {rdv_text(143, "rdv", 3), rdv_text(146, "data", 4),    rdv_handle(144, nullptr),
                       rdv_int(148, -1),        rdv_text(138, "CoeffPrior"), title,
                       rdv_int(336, 1),         rdv_int(333, rows)};
  check(rdv_invoke(manager, nullptr, RDV_OPEN, 8, a));
  // The open call returns the new table through the handle attribute at index 2, so this index
  // must follow any reordering of the list above.
  return static_cast<RdvObject *>(a[2].value.ptr);
}

// Binds a column to the address of cell. Each row is sent by refilling the cells and then writing,
// so a cell must outlive the table's last row.
void number_column(RdvObject *table, const char *name, double *cell, const char *label = nullptr,
                   int32_t label_length = 0) {
  RdvAttribute a[5] = {rdv_int(103, 5), rdv_text(138, name, label ? label_length : -1), rdv_cell(285, cell)};
  int32_t n = 3;
  if (label) {
    a[n++] = rdv_text(296, label, label_length);
    a[n++] = rdv_text(339, "GenericVariable");
  }
  check(rdv_invoke(table, nullptr, RDV_DEFINE_COLUMN, n, a));
}

// The table by form: Constant; Mean and Variance (independent normal); Mean and
// the covariance row.
void deliver_table(RunContext *ctx, const CoeffPriorSpec &s) {
  ModelSpec *m = ctx->model_spec;
  auto *conn = ctx->rdv_connection;
  RdvObject *manager = conn ? conn->manager : nullptr;
  const int32_t p = m->fixed_columns;
  // The table lists fixed effects only: without an output manager or a fixed column there is
  // nothing to write, and the scale parameters in the prior are not shown.
  if (!manager || p <= 0) return;
  const int32_t K = s.form;
  const bool full = K == kPriorFormCov || K == kPriorFormCovMean;
  const int32_t title = K == kPriorFormConstant ? kMsgTitleConstantPrior
                        : full                  ? kMsgTitleNormalPrior
                                                : kMsgTitleIndepNormalPrior;
  RdvObject *table = open_table(manager, rdv_string(296, host_message_string(kGroupZorvel, title)), p);
  if (!table) return;
  // Layout of the cells in prior_vector: covariances in 0 to p - 1, the mean at p, the variance at
  // p + 1. The buffer has 2m + 2 places and p counts the fixed effects among the m, so both extra
  // cells fit.
  double *row = m->prior_vector;
  RdvAttribute parameter[4] = {rdv_int(103, 6), rdv_text(138, "Parameter"), rdv_int(289, m->names.fixed_label_width),
                               rdv_cell(285, m->param_cell)};
  check(rdv_invoke(table, nullptr, RDV_DEFINE_COLUMN, 4, parameter));
  if (K == kPriorFormConstant) {
    RdvAttribute prior[4] = {rdv_int(103, 6), rdv_text(138, "Prior"), rdv_int(289, 8),
                             rdv_cell(285, m->table_text_cell)};
    check(rdv_invoke(table, nullptr, RDV_DEFINE_COLUMN, 4, prior));
  } else if (!full) {
    number_column(table, "Mean", &row[p]);
    number_column(table, "Variance", &row[p + 1]);
  } else {
    number_column(table, "Mean", &row[p]);
    // One column per fixed effect, headed by its label; with the mean this makes p + 1 number
    // columns.
    for (int32_t k = 0; k < p; ++k) {
      const ParamNameEntry &e = m->names.labels.entries[k];
      number_column(table, e.text, &row[k], e.text, static_cast<int32_t>(e.length));
    }
  }
  check(rdv_invoke(table, nullptr, RDV_BEGIN_ROWS, 0, nullptr));
  for (int32_t k = 0; k < p; ++k) {
    const ParamNameEntry &e = m->names.labels.entries[k];
    txt_pad_copy(e.text, static_cast<int32_t>(e.length), m->param_cell, 256);
    if (K == kPriorFormConstant) {
      txt_pad_copy("Constant", 8, m->table_text_cell, 256);
    } else if (!full) {
      row[p] = s.mean ? s.mean[k] : 0.0;
      // The common-precision form leaves the precisions array at zero, so dividing by its entries
      // would give infinities. VAR=100 is held as precision 0.01 and shown as 100 again.
      row[p + 1] = K == kPriorFormCommonPrecision ? 1.0 / s.precision : 1.0 / s.precisions[k];
    } else {
      // prior_packed accepts the indexes in either order, so the stored triangle yields the whole
      // row: for k = 0 and j = 2 it reads element 3, the same one as for k = 2 and j = 0.
      for (int32_t j = 0; j < p; ++j) row[j] = s.cov[prior_packed(k, j)];
      row[p] = s.mean ? s.mean[k] : 0.0;
    }
    check(rdv_invoke(table, nullptr, RDV_WRITE_ROW, 0, nullptr));
  }
  m->coeff_prior_table = table;
  const char *name = K == kPriorFormConstant ? "Stat.Zorvel.ConstantCoeffPrior"
                     : full                  ? "Stat.Zorvel.NormalCoeffPrior"
                                             : "Stat.Zorvel.IndepNormalCoeffPrior";
  RdvAttribute bind[3] = {rdv_handle(0, nullptr), rdv_handle(0, table), rdv_text(339, name)};
  check(rdv_invoke(manager, nullptr, RDV_BIND_TEMPLATE, 3, bind));
  RdvAttribute end[1] = {rdv_int(291, 1)};
  check(rdv_invoke(table, nullptr, RDV_END_ROWS, 1, end));
  // bind[0] received its handle from the bind call and is released here, while the table itself
  // stays reachable through coeff_prior_table.
  RdvAttribute release[1] = {rdv_handle(0, bind[0].value.ptr)};
  check(rdv_invoke(manager, nullptr, RDV_RELEASE, 1, release));
}

// A full prior covariance must be positive definite: its packed Cholesky
// factor, row by row. 0 when it is, 1 when not, 2 without memory.
int32_t not_positive_definite(RunContext *ctx, const CoeffPriorSpec &s, int32_t f) {
  MemoryPool *pool = ctx->group_pool;
  const size_t packed = static_cast<size_t>(f) * (f + 1) / 2;
  auto *copy = static_cast<double *>(pool->allocate(pool, sizeof(double) * packed, kPoolZeroFill));
  if (!copy) return 2;
  // The factorization works in place, so it gets a copy; the covariance in the spec must stay
  // intact for later use.
  std::memcpy(copy, s.cov, sizeof(double) * packed);
  const auto *limits = ctx->numeric_limits;
  // Without numeric limits the tolerance is 0, and each row's result must then be strictly
  // positive.
  const double tol = limits ? limits->singchol : 0.0;
  // Row k of the factor builds on the rows before it, so the order is fixed and the first result
  // at or below the tolerance settles the answer.
  for (int32_t k = 0; k < f; ++k)
    if (pk_cholesky_row(k, copy, tol) <= tol) return 1;
  return 0;
}

}  // namespace

int32_t par_setup_coeff_prior(RunContext *ctx) {
  ModelSpec *m = ctx->model_spec;
  const int32_t f = m->fixed_scale_count;
  // Each allocation is tried only if the one before it succeeded, so the single test of lengths
  // below covers all three. The blocks belong to the group pool and are not freed here, even on
  // failure.
  auto *spec =
      static_cast<CoeffPriorSpec *>(ctx->group_pool->allocate(ctx->group_pool, sizeof(CoeffPriorSpec), kPoolZeroFill));
  auto *texts =
      spec ? static_cast<const char **>(ctx->group_pool->allocate(ctx->group_pool, sizeof(char *) * f, kPoolZeroFill))
           : nullptr;
  auto *lengths =
      texts ? static_cast<int32_t *>(ctx->group_pool->allocate(ctx->group_pool, sizeof(int32_t) * f, kPoolZeroFill))
            : nullptr;
  if (!lengths) {
    raise_code(ctx, STEP_NO_MEMORY);
    return 1;
  }
  for (int32_t k = 0; k < f; ++k) {
    // Only the pointers are gathered, so the name entries must stay in place while the setup is in
    // use. These are the names that data set rows are matched against; the table shows the labels
    // instead.
    texts[k] = m->names.names.entries[k].text;
    lengths[k] = static_cast<int32_t>(m->names.names.entries[k].length);
  }
  // The empty braces keep the default member values: missing precision 0.0001, flat variance
  // 10000, and a missing MEAN value read as 0.
  CoeffPriorSetup in{};
  // A lambda without captures converts to the plain function pointer; the run context travels
  // through owner.
  in.raise = [](void *owner, int32_t code) { raise_code(static_cast<RunContext *>(owner), code); };
  in.owner = ctx;
  in.message_group = kGroupZorvel;
  in.pool = ctx->group_pool;
  in.m = f;
  in.fixed = m->fixed_columns;
  in.names = texts;
  in.name_lengths = lengths;
  in.prior_vector = m->prior_vector;
  in.text_cell = m->table_text_cell;
  in.kind = m->coeff_prior_kind;
  in.data = m->coeff_prior_data;
  in.variance = m->coeff_prior_var;
  in.swept_cross_products = m->swept_cross_products;
  in.design_columns = m->design_columns;
  in.column_mask = m->column_mask;
  // The data set must be prepared first, because par_read_coeff_prior fails for this kind when the
  // spec has no reader.
  if (in.kind == kCoeffPriorData && par_read_prior_data_set(in, *spec) != 0) return 1;
  if (par_read_coeff_prior(in, *spec) != 0) return 1;
  m->coeff_prior = spec;
  deliver_table(ctx, *spec);
  // The other forms have a diagonal covariance or a flat prior and skip the factorization.
  if (spec->form != kPriorFormCov && spec->form != kPriorFormCovMean) return 0;
  const int32_t r = not_positive_definite(ctx, *spec, f);
  if (r == 2) raise_code(ctx, STEP_NO_MEMORY);
  if (r == 1) prior_data_set_message(m->coeff_prior_data, kGroupZorvel, kMsgPriorNotPositiveDefinite);
  return r != 0 ? 1 : 0;
}

}  // namespace zyl
