/*
 * Turns posterior means of covariance parameters into R and G matrices, and on request their
 * correlations, and sends them to RDV as tables. out_print_cov_matrices() first collects the
 * requested tables: block_matrices() fetches the means and builds one matrix per group, and
 * add_pair() derives the correlation table from the covariance one. out_deliver_cov_matrix() then
 * writes the tables one at a time through a row buffer. Matrices are kept as packed lower
 * triangles, which element() reads by row and column.
 */
#include "output/cov_matrices.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/abi/posterior_stats.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/rdv.h"
#include "output/rdv_request.h"
#include "output/zorvel_rows.h"
#include "sampling/cov_structure.h"
#include "records/zorvel_run_context.h"

namespace zyl {

namespace {

constexpr int32_t kMsgRLabel = 168;
constexpr int32_t kMsgGLabel = 169;
constexpr int32_t kGroupCell = 20;

// Reads a symmetric matrix stored as its lower triangle, row by row. The larger index becomes the
// row, so (0,2) and (2,0) both reach 2 * 3 / 2 + 0 = 3.
double element(const std::vector<double>& v, int32_t i, int32_t j) {
  const int64_t r = std::max(i, j), c = std::min(i, j);
  return v[static_cast<size_t>(r * (r + 1) / 2 + c)];
}

// The posterior mean of parameter p (the covariance parameters are analysis variables in
// parameter order); MissingValue without statistics.
double mean_of(PosteriorStatsObject* stats, int64_t p) {
  const ParameterStatistics* s =
      stats && stats->ops && stats->ops->parameter ? stats->ops->parameter(stats, p) : nullptr;
  return s ? s->mean : missing_value();
}

// One block per group from the means of its parameters, first at index first.
std::vector<std::vector<double>> block_matrices(PosteriorStatsObject* stats, const CovBlockShape& shape, int64_t first,
                                                int32_t groups) {
  // Groups hold consecutive runs of param_count parameters. With first 3 and two parameters per
  // group, parameter 1 of group 1 (both counted from 0) has index 3 + 1 * 2 + 1 = 6.
  std::vector<std::vector<double>> out;
  const int32_t q = shape.order;
  for (int32_t g = 0; g < groups; ++g) {
    std::vector<double> theta(static_cast<size_t>(std::max(shape.param_count, 1)));
    for (int32_t k = 0; k < shape.param_count; ++k)
      theta[static_cast<size_t>(k)] = mean_of(stats, first + static_cast<int64_t>(g) * shape.param_count + k);
    std::vector<double> v(static_cast<size_t>(q) * static_cast<size_t>(q + 1) / 2, 0.0);
    // A 1 by 1 block is its first parameter as it stands, whatever the covariance type; the
    // structure builder is not called.
    if (q == 1 && shape.param_count >= 1) {
      v[0] = theta[0];
    } else {
      cov_build_matrix(shape, theta.data(), v.data());
    }
    out.push_back(std::move(v));
  }
  return out;
}

// base is copied again for the correlation table, so the covariance table pushed before it keeps
// its own matrices, while index, order and group names carry over.
void add_pair(std::vector<CovMatrixTable>& tables, bool cov, bool corr, CovMatrixTable base, const char* corr_name,
              const char* corr_template) {
  if (cov) tables.push_back(base);
  if (corr) {
    CovMatrixTable c = base;
    c.name = corr_name;
    c.template_name = corr_template;
    for (auto& m : c.matrices) m = out_packed_correlation(m, c.order);
    tables.push_back(std::move(c));
  }
}

}  // namespace

std::vector<double> out_packed_correlation(const std::vector<double>& cov, int32_t order) {
  std::vector<double> r(cov.size(), 0.0);
  for (int32_t i = 0; i < order; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      const double vi = element(cov, i, i), vj = element(cov, j, j);
      double x = i == j ? 1.0 : 0.0;
      // Variances 4 and 9 with covariance 3 give 3 / sqrt(36) = 0.5. A zero, negative or missing
      // variance leaves the off-diagonal value at 0, which avoids a division by zero or the root
      // of a negative number.
      if (i != j && vi > 0 && vj > 0 && !is_missing(vi) && !is_missing(vj)) x = element(cov, i, j) / std::sqrt(vi * vj);
      r[static_cast<size_t>(i) * (i + 1) / 2 + j] = x;
    }
  }
  return r;
}

bool out_deliver_cov_matrix(RdvConnection* conn, MemoryPool* pool, const CovMatrixTable& t) {
  const int32_t d = t.order;
  // Row: the Group cell, the row number and d values.
  struct Layout {
    // The 20-byte group cell leaves 4 bytes before the 4-byte row number, and 4 more follow it, so
    // the doubles start at a multiple of 8. With d = 3 the buffer takes 32 + 24 = 56 bytes.
    size_t group = 0, row = 24, values = 32;
  } at;
  const size_t bytes = at.values + sizeof(double) * static_cast<size_t>(std::max(d, 1));
  auto* row = pool ? static_cast<char*>(pool->allocate(pool, bytes, kPoolZeroFill)) : nullptr;
  if (!row) return false;
  RdvObject* manager = conn->manager;
  RdvAttribute open[8] = {rdv_text(143, "rdv", 3),  rdv_text(146, "data", 4),
                          rdv_handle(144, nullptr), rdv_int(148, -1),
                          rdv_text(138, t.name),    rdv_string(296, host_message_string(kGroupZorvel, t.label_message)),
                          rdv_int(336, 1),          rdv_int(333, d)};
  out_rdv_send(manager, RDV_OPEN, 8, open);
  auto* data = static_cast<RdvObject*>(open[2].value.ptr);
  if (!data) rdv_on_failure(static_cast<int32_t>(kStatusNoInstance));
  if (t.index > 0) {
    RdvAttribute idx[2] = {rdv_text(311, "Idx"), rdv_int(287, t.index)};
    out_rdv_send(data, RDV_SET, 2, idx);
  }
  // The row loop tests the same flag, so the Group cell is filled exactly when its column was
  // defined.
  const bool groups = !t.group_names.empty();
  if (groups) {
    RdvAttribute a[4] = {rdv_int(103, 6), rdv_int(289, kGroupCell), rdv_cell(285, row + at.group),
                         rdv_text(138, "Group")};
    out_rdv_send(data, RDV_DEFINE_COLUMN, 4, a);
  }
  // The columns are tied to addresses inside row, and RDV_WRITE_ROW carries no values of its own.
  // The loop below therefore refills the same bytes before each write, and row has to stay
  // allocated until the rows have ended.
  RdvAttribute row_column[3] = {rdv_int(103, 3), rdv_cell(285, row + at.row), rdv_text(138, "Row")};
  out_rdv_send(data, RDV_DEFINE_COLUMN, 3, row_column);
  for (int32_t k = 1; k <= d; ++k) {
    char name[16];
    const int64_t n = host_format(name, sizeof name, "Col %d", k);
    RdvAttribute a[5] = {rdv_int(103, 5), rdv_cell(285, row + at.values + sizeof(double) * static_cast<size_t>(k - 1)),
                         rdv_text(296, name, n), rdv_text(138, name, n), rdv_text(339, "Col")};
    out_rdv_send(data, RDV_DEFINE_COLUMN, 5, a);
  }
  out_rdv_send(data, RDV_BEGIN_ROWS, 0, nullptr);
  for (size_t g = 0; g < t.matrices.size(); ++g) {
    // Row numbers start again at 1 for each group: two groups of order 3 give six rows numbered 1,
    // 2, 3, 1, 2, 3.
    for (int32_t m = 0; m < d; ++m) {
      if (groups) {
        // A longer group name is cut to the cell.
        std::memset(row + at.group, ' ', kGroupCell);
        const std::string& gn = g < t.group_names.size() ? t.group_names[g] : std::string();
        std::memcpy(row + at.group, gn.data(), std::min<size_t>(gn.size(), kGroupCell));
      }
      const int32_t number = m + 1;
      std::memcpy(row + at.row, &number, sizeof number);
      for (int32_t k = 0; k < d; ++k) {
        const double x = element(t.matrices[g], m, k);
        std::memcpy(row + at.values + sizeof(double) * static_cast<size_t>(k), &x, sizeof x);
      }
      out_rdv_send(data, RDV_WRITE_ROW, 0, nullptr);
    }
  }
  RdvAttribute bind[3] = {rdv_handle(0, nullptr), rdv_handle(0, data), rdv_text(339, t.template_name)};
  out_rdv_send(manager, RDV_BIND_TEMPLATE, 3, bind);
  RdvAttribute end[1] = {rdv_int(291, 1)};
  out_rdv_send(data, RDV_END_ROWS, 1, end);
  RdvAttribute release[1] = {rdv_handle(0, bind[0].value.ptr)};
  out_rdv_send(manager, RDV_RELEASE, 1, release);
  pool->free(pool, row);
  return true;
}

int32_t out_print_cov_matrices(RunContext* ctx, PosteriorStatsObject* stats) {
  const ModelSpec* m = ctx->model_spec;
  auto* conn = ctx->rdv_connection;
  if (!m || !conn) return 0;
  std::vector<CovMatrixTable> tables;
  const RepeatedSpec* rs = m->repeated_spec;
  if (rs && (rs->print_r || rs->print_rcorr)) {
    CovMatrixTable t{"R", kMsgRLabel, "Stat.Zorvel.R", 0, std::max(rs->block_dimension, 1), {}, {}};
    const int32_t per_group = std::max(m->rside_params_per_group, 1);
    CovBlockShape shape{rs->cov_type, t.order, rs->band, per_group, 0, nullptr};
    const int32_t groups = std::max(rs->group_count, 1);
    t.matrices = block_matrices(stats, shape, m->fixed_columns, groups);
    if (rs->grp_repeat_model)
      for (int32_t g = 0; g < groups; ++g) t.group_names.push_back(out_name_entry(m->names.rside_group_labels, g));
    add_pair(tables, rs->print_r, rs->print_rcorr, std::move(t), "RCorr", "Stat.Zorvel.RCorr");
  }
  for (int32_t r = 0; ctx->random_statements > 0 && r < m->random_count; ++r) {
    const RandomEffectSpec* re = m->random_specs ? m->random_specs[r] : nullptr;
    if (!re || !(re->print_g || re->print_gcorr)) continue;
    // Idx tells several RANDOM statements apart and stays 0 for a single one. It counts
    // statements, not printed tables: if just the second of two asks for G, its table has Idx 2.
    CovMatrixTable t{"G", kMsgGLabel, "Stat.Zorvel.G", m->random_count > 1 ? r + 1 : 0, std::max(re->column_count, 1),
                     {},  {}};
    CovBlockShape shape{re->cov_type, t.order, re->band, re->cov_param_count, re->vc_effect_count, re->effect_ends};
    const int32_t groups = std::max(re->group_count, 1);
    t.matrices = block_matrices(stats, shape, m->fixed_scale_count + re->cov_offset, groups);
    // Without a name entry for the statement, empty names are pushed instead, which keeps the
    // Group column with blank cells.
    const RandomNames* names = m->names.random && r < m->names.random_count ? &m->names.random[r] : nullptr;
    if (re->grp_model)
      for (int32_t g = 0; g < groups; ++g)
        t.group_names.push_back(names ? out_name_entry(names->group_level_labels, g) : "");
    add_pair(tables, re->print_g, re->print_gcorr, std::move(t), "GCorr", "Stat.Zorvel.GCorr");
  }
  for (const CovMatrixTable& t : tables) {
    // Running out of memory stops at this table: the earlier ones have already gone out, the later
    // ones are skipped, and the caller gets the run's highest code after the raise.
    if (!out_deliver_cov_matrix(conn, ctx->main_pool, t)) {
      raise_code(ctx, STEP_NO_MEMORY);
      return ctx->highest_code;
    }
  }
  return 0;
}

}  // namespace zyl
