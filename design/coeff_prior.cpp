// The prior of the fixed-and-scale block: mean, per-coefficient precisions and
// packed covariance, from the MODEL options or from the rows of the INPUT= data
// set.
#include "design/coeff_prior.h"

#include <cmath>
#include <cstring>

#include "host/abi/row_feed.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "records/zorvel_model_spec.h"

namespace zyl {

namespace {

// Builds a prior of order m as a mean, a precision per coefficient and a packed covariance, all
// held in the caller's pool. par_read_coeff_prior allocates the arrays and branches on in.kind:
// the option kinds fill them directly, while a data set goes through data_set_pass, which reads
// the rows first and only then judges which row types may stand together. The reader and the
// _NAME_ fields of the spec must be set before that call, since nothing here sets them. A failure
// raises a code, returns 1 and leaves the spec partly filled.
constexpr double kTinyVariance = 1.491668147e-154;
// Used when a variance from VAR= or RELVAR= is at or below kTinyVariance, zero included, so that
// the reciprocal stays finite. With VAR=0 the covariance diagonal, taken back from this precision,
// is about 1.49e-154 and not 0.
constexpr double kHugeOptionPrecision = 6.703903961555868e153;
constexpr double kHugeDataPrecision = 1.3407807929942596e154;
// A row's own diagonal at or below this enters the symmetry tolerance of cov_row without a root,
// which also keeps negative values away from std::sqrt.
constexpr double kSqrtFloor = 1.110223024625157e-13;

int32_t fail(const CoeffPriorSetup &in, int32_t code) {
  prior_raise(in, code);
  return 1;
}

void fill_missing(double *v, int64_t n) {
  for (int64_t i = 0; i < n; ++i) v[i] = missing_value();
}

void diagonal_from_precisions(const CoeffPriorSetup &in, CoeffPriorSpec &out) {
  for (int32_t i = 0; i < in.m; ++i) out.cov[prior_packed(i, i)] = 1.0 / out.precisions[i];
}

// Turns entries that are still missing into 0. After a VAR or PRECISION row these are the
// off-diagonal ones, which data_set_pass marked missing and diagonal_from_precisions does not
// touch.
void clean_up(const CoeffPriorSetup &in, CoeffPriorSpec &out) {
  const int64_t n = static_cast<int64_t>(in.m) * (in.m + 1) / 2;
  for (int64_t i = 0; i < n; ++i)
    if (prior_missing(out.cov[i])) out.cov[i] = 0;
}

// RELVAR=c: each kept fixed-effect coefficient gets the variance c
// [(X'X)^-1]_kk of the kept columns, read off the swept cross-products (the
// diagonal holds -(X'X)^-1 there); scale entries keep the flat variance.
int32_t relative_variances(const CoeffPriorSetup &in, CoeffPriorSpec &out) {
  if (!in.swept_cross_products || !in.column_mask) return fail(in, STEP_SETUP_FAILED);
  int32_t i = 0;
  // k walks the design columns and i the kept ones, so the precisions are packed without gaps:
  // with the mask 101, column 2 fills precision 1.
  for (int32_t k = 0; k < in.design_columns && i < in.fixed; ++k) {
    if (in.column_mask[k] != '1') continue;
    // The absolute value undoes the sign left by the sweep: c = 2 and a diagonal of -0.25 give
    // variance 0.5 and precision 2.
    const double v = in.variance * std::fabs(in.swept_cross_products[prior_packed(k, k)]);
    out.precisions[i++] = v > kTinyVariance ? 1.0 / v : kHugeOptionPrecision;
  }
  // With too few kept columns the loop below would give the remaining fixed effects the value
  // meant for scale entries.
  if (i != in.fixed) return fail(in, STEP_SETUP_FAILED);
  for (; i < in.m; ++i) out.precisions[i] = in.missing_precision;
  out.form = kPriorFormPrecisions;
  diagonal_from_precisions(in, out);
  return 0;
}

// The name of the row for the symmetry message: _NAME_ as read, or parameter r.
void row_name(const CoeffPriorSetup &in, const CoeffPriorSpec &out, int32_t r, int32_t *length, const char **text) {
  // text_cell holds the name of the current row only, so this must run before the next row is
  // read.
  if (out.prior_name_var) {
    *length = out.name_length;
    *text = in.text_cell;
  } else {
    *length = in.name_lengths[r];
    *text = in.names[r];
  }
}

void data_set_message_with_names(const CoeffPriorSetup &in, int32_t j, int32_t r, const CoeffPriorSpec &out) {
  char library[8];
  std::memset(library, ' ', sizeof library);
  // The padding puts the text pointer at byte 8. The zero start gives an empty name if the query
  // fills in nothing.
  struct {
    int16_t length;
    int16_t pad[3];
    const char *text;
  } member{};
  host_ds_attribute(in.data, 11, library);
  host_ds_attribute(in.data, 166, &member);
  int32_t rl = 0;
  const char *rt = nullptr;
  row_name(in, out, r, &rl, &rt);
  host_issue_message(in.message_group, kMsgPriorAsymmetric, library, static_cast<int32_t>(member.length),
                     member.text ? member.text : "", in.name_lengths[j], in.names[j], rl, rt);
}

int32_t data_fail(const CoeffPriorSetup &in, int32_t group, int32_t number) {
  prior_data_set_message(in.data, group, number);
  return fail(in, STEP_BAD_PRIOR_DATA);
}

// One COV row into the packed covariance; 1 on an invalid or asymmetric matrix.
int32_t cov_row(const CoeffPriorSetup &in, CoeffPriorSpec &out, int32_t r) {
  const double *row = in.prior_vector;
  double s_r = row[r];
  if (!prior_missing(s_r) && s_r > kSqrtFloor) s_r = std::sqrt(s_r);
  for (int32_t j = 0; j < in.m; ++j) {
    const double v = row[j];
    if (prior_missing(v)) continue;
    // (r, j) and (j, r) share one packed element, so a value found here came from row j or from an
    // earlier copy of row r.
    double &e = out.cov[prior_packed(r, j)];
    if (prior_missing(e) || j == r) {
      e = v;
      continue;
    }
    // A missing diagonal of row j is a NaN or an infinity and passes this test; the comparison
    // below then uses the absolute limit.
    const double d_j = out.cov[prior_packed(j, j)];
    if (d_j <= 0) {
      host_issue_message(in.message_group, kMsgPriorCovInvalid);
      return fail(in, STEP_BAD_PRIOR_DATA);
    }
    const double s_j = std::sqrt(d_j);
    // The tolerance scales with both standard deviations. Variances 4 and 9 give 1e-4 * 2 * 3 =
    // 6e-4, so 1.5 against 1.5005 is accepted, and the later value is the one kept.
    const bool differ =
        prior_missing(s_r) || prior_missing(s_j) ? std::fabs(e - v) >= 1e-8 : 1e-4 * s_r * s_j <= std::fabs(e - v);
    if (differ) {
      data_set_message_with_names(in, j, r, out);
      return fail(in, STEP_BAD_PRIOR_DATA);
    }
    e = v;
  }
  return 0;
}

int32_t data_set_pass(const CoeffPriorSetup &in, CoeffPriorSpec &out) {
  const int32_t m = in.m;
  fill_missing(out.cov, static_cast<int64_t>(m) * (m + 1) / 2);
  // Twice m, because the mean is the second half of the same block.
  fill_missing(out.precisions, 2 * static_cast<int64_t>(m));
  fill_missing(in.prior_vector, m);
  prior_rewind(in.data);
  int32_t cov_index = -1, spread_rows = 0, mean_rows = 0;
  bool seen_cov = false, seen_precision = false, seen_var = false, mean_missing = false;
  InputCursor cursor{};
  while (prior_next_row(in.data, &cursor, out.reader, out.type_value)) {
    const char *t = out.type_value;
    // type_value holds eight bytes without a terminator, hence the fixed-length compares;
    // PRECISION is matched by its first eight letters.
    if (std::memcmp(t, "COV", 3) == 0) {
      seen_cov = true;
      int32_t r = -1;
      if (!out.prior_name_var) {
        // Without _NAME_ the COV rows are taken in order as matrix rows 0, 1, 2 and so on, and
        // those past m are ignored.
        r = ++cov_index;
        if (r >= m) continue;
      } else {
        if (host_names_nothing(0, in.text_cell, static_cast<int64_t>(out.name_length)) != 0) continue;
        for (int32_t p = 0; p < m && r < 0; ++p)
          if (prior_name_matches(in.names[p], in.name_lengths[p], in.text_cell, out.name_length)) r = p;
        if (r < 0) continue;
      }
      if (cov_row(in, out, r) != 0) return 1;
    } else if (std::memcmp(t, "PRECISIO", 8) == 0 || std::memcmp(t, "VAR", 3) == 0) {
      const bool precision = t[0] == 'P';
      (precision ? seen_precision : seen_var) = true;
      ++spread_rows;
      for (int32_t i = 0; i < m; ++i) {
        const double v = in.prior_vector[i];
        // Both row types write the same array, so variances sit in precisions until they are
        // inverted after the loop. A mix of the two is harmless here because it is rejected there.
        out.precisions[i] = prior_missing(v) ? (precision ? in.missing_precision : in.flat_variance) : v;
      }
    } else if (std::memcmp(t, "MEAN", 4) == 0) {
      ++mean_rows;
      for (int32_t i = 0; i < m; ++i) {
        if (prior_missing(in.prior_vector[i]) && in.missing_mean_fails) mean_missing = true;
        out.mean[i] = prior_missing(in.prior_vector[i]) ? 0 : in.prior_vector[i];
      }
    }
  }

  if (mean_rows > 1) return data_fail(in, in.message_group, kMsgPriorTwoMeans);
  if (mean_missing) return data_fail(in, in.message_group, kMsgPriorMeanMissing);
  if (mean_rows == 0)
    for (int32_t i = 0; i < m; ++i) out.mean[i] = 0;
  // One bit per row type: 1 PRECISION, 2 VAR, 4 COV. PRECISION with COV gives 5, and all three
  // give 7, the default case.
  const int32_t seen = (seen_precision ? 1 : 0) | (seen_var ? 2 : 0) | (seen_cov ? 4 : 0);
  switch (seen) {
    case 0:
      return data_fail(in, in.message_group, kMsgPriorNoRows);
    case 1:
    case 2: {
      if (spread_rows > 1) return data_fail(in, in.message_group, seen == 1 ? kMsgPriorTwoPrecisions : kMsgPriorTwoVars);
      for (int32_t i = 0; i < m; ++i) {
        // For VAR rows this still tests the variances, so zero and negative ones fail before the
        // inversion below could turn them into a precision.
        if (out.precisions[i] > 0) continue;
        return seen == 1 ? data_fail(in, in.message_group, kMsgPriorBadPrecision)
                         : data_fail(in, kGroupPriorData, kMsgPriorBadVariance);
      }
      if (seen == 2)
        for (int32_t i = 0; i < m; ++i) {
          const double v = out.precisions[i];
          out.precisions[i] = v > kTinyVariance ? 1.0 / v : kHugeDataPrecision;
        }
      out.form = mean_rows ? kPriorFormPrecisionsMean : kPriorFormPrecisions;
      diagonal_from_precisions(in, out);
      break;
    }
    case 3:
      return data_fail(in, in.message_group, kMsgPriorPrecisionAndVar);
    case 4:
      // A full covariance has no separate precisions. The mean lies in the same block but has its
      // own pointer and stays usable.
      out.precisions = nullptr;
      for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j <= i; ++j) {
          double &e = out.cov[prior_packed(i, j)];
          // Parameters without a COV row become independent with the flat variance: with m = 2 and
          // only row 0 given as 4 and missing, the matrix is diagonal with 4 and 10000 under the
          // default setup.
          if (prior_missing(e)) e = i == j ? in.flat_variance : 0;
        }
      out.form = mean_rows ? kPriorFormCovMean : kPriorFormCov;
      break;
    case 5:
      return data_fail(in, in.message_group, kMsgPriorPrecisionAndCov);
    case 6:
      return data_fail(in, in.message_group, kMsgPriorVarAndCov);
    default:
      return data_fail(in, in.message_group, kMsgPriorAllThree);
  }
  clean_up(in, out);
  return 0;
}

}  // namespace

int32_t par_read_coeff_prior(const CoeffPriorSetup &in, CoeffPriorSpec &out) {
  const int32_t m = in.m;
  // Only the flat kind keeps this value; the other kinds replace it with the form they produce.
  out.form = in.kind;
  out.precision = 0;
  out.cov = nullptr;
  out.precisions = out.mean = nullptr;
  const int64_t packed = static_cast<int64_t>(m) * (m + 1) / 2;
  if (packed > 0) {
    out.cov =
        static_cast<double *>(in.pool->allocate(in.pool, sizeof(double) * static_cast<size_t>(packed), kPoolZeroFill));
    if (!out.cov) return fail(in, STEP_NO_MEMORY);
  }
  if (m > 0) {
    out.precisions =
        static_cast<double *>(in.pool->allocate(in.pool, sizeof(double) * 2 * static_cast<size_t>(m), kPoolZeroFill));
    if (!out.precisions) return fail(in, STEP_NO_MEMORY);
    out.mean = out.precisions + m;
  }
  switch (in.kind) {
    case kCoeffPriorFlat:
      for (int32_t i = 0; i < m; ++i) out.cov[prior_packed(i, i)] = in.flat_variance;
      break;
    case kCoeffPriorNormalVar:
      out.precision = in.variance > kTinyVariance ? 1.0 / in.variance : kHugeOptionPrecision;
      out.form = kPriorFormCommonPrecision;
      for (int32_t i = 0; i < m; ++i) out.cov[prior_packed(i, i)] = 1.0 / out.precision;
      break;
    case kCoeffPriorNormalRelVar:
      if (relative_variances(in, out) != 0) return 1;
      break;
    case kCoeffPriorData:
      if (!in.data || !out.reader) return fail(in, STEP_SETUP_FAILED);
      return data_set_pass(in, out);
    default:
      return fail(in, STEP_SETUP_FAILED);
  }
  if (out.cov) clean_up(in, out);
  return 0;
}

}  // namespace zyl
