// The ScaleCovPrior table's rows and their delivery through RDV.
#include "design/scale_cov_prior.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/abi/rdv.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/rdv.h"
#include "records/zorvel_model_spec.h"
#include "records/zorvel_run_context.h"

namespace zyl {

namespace {

// Turns a model's prior settings into pairs of label and text and delivers them as a two-column
// table through RDV. cov_prior_rows picks the rows, the scale or residual part first and then each
// random effect, with numbers from the caller's arrays or derived from the prior's own parameters.
// par_describe_cov_priors measures those rows, opens the table, defines both columns on two shared
// cell buffers and refills the buffers before each row is written. The RDV calls depend on their
// order: open, define columns, begin rows, write, bind the template, end rows, release.
constexpr int32_t kParameterCell = 256;
// Wider than any prior text: "Scaled Inverse Wishart (...)" with three %g
// values fits.
constexpr int32_t kPriorCell = 128;

// A format with fewer than three values is fine, because snprintf ignores the arguments left over.
// Text beyond 127 characters is cut.
std::string format(const char *f, double a, double b = 0, double c = 0) {
  char buf[kPriorCell];
  std::snprintf(buf, sizeof buf, f, a, b, c);
  return buf;
}

// A single RANDOM statement gets the plain label; with more, k goes into the other one, so k = 2
// of 3 turns "Random%d Var" into "Random2 Var".
std::string numbered(const char *one, const char *several, int32_t k, int32_t count) {
  if (count == 1) return one;
  char buf[64];
  std::snprintf(buf, sizeof buf, several, k);
  return buf;
}

// This is a range test, so it relies on the numeric order of the kinds: a new kind placed between
// these two would count as covering just the diagonal.
bool diagonal_kind(int32_t kind) { return kind >= kCovPriorIGamma && kind <= kCovPriorHalfNormal; }

std::string inverse_gamma(double shape, double scale) {
  return format("Inverse Gamma (Shape=%g, Scale=%g)", shape, scale);
}
std::string inverse_wishart(double df, double scale) { return format("Inverse Wishart (DF=%g, Scale=%g)", df, scale); }

// The label tests run from the special to the general, so a model with one scale parameter is
// labelled "Scale" whatever the shape of its block. The prior text stays empty for a conjugate
// block whose kind is neither inverse gamma nor inverse Wishart.
void rside_rows(const ModelSpec &m, const RepeatedSpec &r, const CovPriorNumbers &n, std::vector<CovPriorRow> &rows) {
  const int32_t dim = r.column_count;
  const int32_t kind = r.cov_prior_kind;
  CovPriorRow row;
  if (m.scale_count == 1)
    row.parameter = "Scale";
  else if (r.cov_param_count == 1)
    row.parameter = "Residual Var";
  else if (((r.cov_type == kCovUn && r.band == dim) || r.cov_type == kCovVc) && kind >= kCovPriorIGamma)
    row.parameter = "Residual Cov (Diag)";
  else
    row.parameter = "Residual Cov";
  if (!r.conjugate)
    row.prior = "Constant";
  else if (kind == kCovPriorIGamma)
    row.prior = inverse_gamma(n.df / 2, n.scale / 2);
  else if (kind == kCovPriorIWishart)
    row.prior = inverse_wishart(n.df, n.scale);
  rows.push_back(row);
  // A prior on the diagonal leaves the off-diagonal elements of an unstructured block flat, and
  // they get their own row. Band 1 has no such elements, hence the test.
  if (r.cov_type == kCovUn && r.band > 1 && diagonal_kind(kind))
    rows.push_back({"Residual Cov (Off-Diag)", "Constant"});
}

// k counts from 1 and is used for the labels alone; n must already belong to this statement.
void random_rows(const RandomEffectSpec &s, int32_t k, int32_t count, const CovPriorNumbers &n,
                 std::vector<CovPriorRow> &rows) {
  const int32_t kind = s.cov_prior_kind;
  const bool full_band = s.cov_type == kCovUn && s.band == s.column_count;
  CovPriorRow row;
  if (s.cov_param_count == 1)
    row.parameter = numbered("Random Var", "Random%d Var", k, count);
  else if ((full_band || s.cov_type == kCovVc) && diagonal_kind(kind))
    row.parameter = numbered("Random Cov (Diag)", "Random%d Cov (Diag)", k, count);
  else
    row.parameter = numbered("Random Cov", "Random%d Cov", k, count);
  // A banded UN other than the diagonal one keeps the flat prior: the band rule
  // decides.
  const bool by_kind = cov_type_conjugate(s.cov_type, s.band, s.column_count, s.cov_param_count);
  if (!by_kind) {
    row.prior = "Constant";
  } else {
    switch (kind) {
      case kCovPriorIWishart:
        row.prior = inverse_wishart(n.df, n.scale);
        break;
      case kCovPriorIGamma:
        // Halving undoes the doubling in cov_prior_default_numbers: a given shape of 3 arrives as
        // 6 and prints as 3, while the fallback of 4 prints as 2.
        row.prior = inverse_gamma(n.df / 2, n.scale / 2);
        break;
      case kCovPriorUniform:
        // The limits come straight from the statement's parameters, since CovPriorNumbers carries
        // degrees of freedom and a scale but no limits.
        row.prior = format("Uniform (Lower=%g, Upper=%g)", s.cov_prior_p1, s.cov_prior_p2);
        break;
      case kCovPriorHalfCauchy:
        row.prior = format("Half Cauchy (Scale=%g)", s.cov_prior_p1);
        break;
      case kCovPriorHalfNormal:
        row.prior = format("Half Normal (Var=%g)", s.cov_prior_p1);
        break;
      case kCovPriorSIWishart:
        row.prior = format("Scaled Inverse Wishart (DF=%g, Scale=%g, Var=%g)", n.df, n.scale, s.cov_prior_p3);
        break;
      default:
        break;
    }
  }
  rows.push_back(row);
  if (s.cov_type == kCovUn && s.band > 1 && diagonal_kind(kind))
    rows.push_back({numbered("Random Cov (Off-Diag)", "Random%d Cov (Off-Diag)", k, count), "Constant"});
}

// Zero and positive statuses pass; a negative one counts as a failure.
void check(int32_t status) {
  if (status < 0) rdv_on_failure(status);
}

// Blanking the whole cell first removes what a longer text of the previous row left behind. The
// cell gets no terminating null, and text longer than the cell is cut.
void fill(char *cell, int32_t size, const std::string &text) {
  std::memset(cell, ' ', static_cast<size_t>(size));
  std::memcpy(cell, text.data(), std::min(text.size(), static_cast<size_t>(size)));
}

}  // namespace

// Zero stands for "not given" in a and b, and each falls back by itself. A full unstructured block
// with q = 3 and an inverse gamma prior with a = 3, b = 0 gives df = 6 (doubled) and scale = 6 (q
// + 3, not doubled).
CovPriorNumbers cov_prior_default_numbers(int32_t prior_kind, double a, double b, int32_t cov_type, int32_t band,
                                          int32_t q) {
  const bool small = cov_type_diagonal(cov_type, band);
  const double fallback = small ? 4.0 : q + 3.0;
  const double factor = prior_kind == kCovPriorIGamma ? 2.0 : 1.0;
  return {a != 0 ? a * factor : fallback, b != 0 ? b * factor : fallback};
}

// The first part has three exclusive cases: conjugate with a REPEATED block, conjugate without
// one, and a sampled scale parameter. If none applies, the table starts with the random effects.
std::vector<CovPriorRow> cov_prior_rows(const ModelSpec &m, const CovPriorNumbers *rside,
                                        const CovPriorNumbers *random) {
  std::vector<CovPriorRow> rows;
  if (m.conjugate_normal && m.repeated_spec) {
    const RepeatedSpec &r = *m.repeated_spec;
    const CovPriorNumbers n = rside ? *rside
                                    : cov_prior_default_numbers(r.cov_prior_kind, r.cov_prior_p1, r.cov_prior_p2,
                                                                r.cov_type, r.band, r.column_count);
    rside_rows(m, r, n, rows);
  } else if (m.conjugate_normal) {
    // Zero again means "not given". The default of 2 equals the halved fallback of 4 that a
    // diagonal block prints.
    const double shape = m.scale_prior_shape == 0 ? 2 : m.scale_prior_shape;
    const double scale = m.scale_prior_scale == 0 ? 2 : m.scale_prior_scale;
    rows.push_back({"Scale", inverse_gamma(shape, scale)});
  } else if (m.scale_count > 0) {
    // A prior kind not matched below keeps the empty text, but its row is still written.
    CovPriorRow row{"Scale", ""};
    if (m.scale_prior_kind == kScalePriorImproper)
      row.prior = "Improper";
    else if (m.scale_prior_kind == kScalePriorGamma)
      row.prior = format("Gamma (Shape=%g, IScale=%g)", m.scale_prior_shape, m.scale_prior_scale);
    else if (m.scale_prior_kind == kScalePriorIGamma)
      row.prior = inverse_gamma(m.scale_prior_shape, m.scale_prior_scale);
    rows.push_back(row);
  }
  for (int32_t k = 0; k < m.random_count; ++k) {
    const RandomEffectSpec &s = *m.random_specs[k];
    const CovPriorNumbers n = random ? random[k]
                                     : cov_prior_default_numbers(s.cov_prior_kind, s.cov_prior_p1, s.cov_prior_p2,
                                                                 s.cov_type, s.band, s.column_count);
    random_rows(s, k + 1, m.random_count, n, rows);
  }
  return rows;
}

// Returns null without opening anything when there are no rows or no RDV manager. ctx and its
// model_spec must be set, as both are used before these tests.
RdvObject *par_describe_cov_priors(RunContext *ctx, const CovPriorNumbers *rside, const CovPriorNumbers *random) {
  const ModelSpec &m = *ctx->model_spec;
  const std::vector<CovPriorRow> rows = cov_prior_rows(m, rside, random);
  auto *conn = ctx->rdv_connection;
  RdvObject *manager = conn ? conn->manager : nullptr;
  if (rows.empty() || !manager) return nullptr;
  // The real lengths: a fixed width of 12 would cut "Residual Cov (Off-Diag)".
  int32_t parameter_width = 1, prior_width = 1;
  // Widths start at 1 and stop at the size of the cell, so a column is never declared wider than
  // the buffer behind it.
  for (const CovPriorRow &r : rows) {
    parameter_width =
        std::max(parameter_width, static_cast<int32_t>(std::min<size_t>(r.parameter.size(), kParameterCell)));
    prior_width = std::max(prior_width, static_cast<int32_t>(std::min<size_t>(r.prior.size(), kPriorCell)));
  }
  // The column definitions take these two buffers, and writing a row passes no arguments, so the
  // row's text travels through them. They must stay in place until the last row is written.
  char parameter_cell[kParameterCell];
  char prior_cell[kPriorCell];
  fill(parameter_cell, kParameterCell, "");
  fill(prior_cell, kPriorCell, "");

  void *title = host_message_string(kGroupZorvel, kMsgTitleScaleCovPrior);
  RdvAttribute open[8] = {rdv_text(143, "rdv", 3),
                          rdv_text(146, "data", 4),
                          rdv_handle(144, nullptr),
                          rdv_int(148, -1),
                          rdv_text(138, "ScaleCovPrior"),
                          rdv_string(296, title),
                          rdv_int(336, 1),
                          rdv_int(333, static_cast<int32_t>(rows.size()))};
  check(rdv_invoke(manager, nullptr, RDV_OPEN, 8, open));
  // The open call hands back the new table in the third attribute, which went in as null.
  auto *table = static_cast<RdvObject *>(open[2].value.ptr);
  if (!table) return nullptr;
  RdvAttribute parameter[4] = {rdv_int(103, 6), rdv_text(138, "Parameter"), rdv_int(289, parameter_width),
                               rdv_cell(285, parameter_cell)};
  check(rdv_invoke(table, nullptr, RDV_DEFINE_COLUMN, 4, parameter));
  RdvAttribute prior[4] = {rdv_int(103, 6), rdv_text(138, "Prior"), rdv_int(289, prior_width),
                           rdv_cell(285, prior_cell)};
  check(rdv_invoke(table, nullptr, RDV_DEFINE_COLUMN, 4, prior));
  check(rdv_invoke(table, nullptr, RDV_BEGIN_ROWS, 0, nullptr));
  for (const CovPriorRow &r : rows) {
    fill(parameter_cell, kParameterCell, r.parameter);
    fill(prior_cell, kPriorCell, r.prior);
    check(rdv_invoke(table, nullptr, RDV_WRITE_ROW, 0, nullptr));
  }
  // The first attribute receives a handle from the bind call; it is released at the end, once the
  // rows are closed.
  RdvAttribute bind[3] = {rdv_handle(0, nullptr), rdv_handle(0, table), rdv_text(339, "Stat.Zorvel.ScaleCovPrior")};
  check(rdv_invoke(manager, nullptr, RDV_BIND_TEMPLATE, 3, bind));
  RdvAttribute end[1] = {rdv_int(291, 1)};
  check(rdv_invoke(table, nullptr, RDV_END_ROWS, 1, end));
  RdvAttribute release[1] = {rdv_handle(0, bind[0].value.ptr)};
  check(rdv_invoke(manager, nullptr, RDV_RELEASE, 1, release));
  return table;
}

}  // namespace zyl
