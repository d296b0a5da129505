// The prior of the fixed-and-scale block: built from the MODEL statement's
// options (flat, VAR=, RELVAR=) or read from an INPUT= data set of MEAN, VAR,
// PRECISION and COV rows.
#pragma once
#include <cstdint>

#include "host/abi/objects.h"

namespace zyl {

struct RunContext;
struct InputCursor;
struct VariableReader;

// Forms of the prior; also the kind of the CoeffPrior table.
inline constexpr int32_t kPriorFormConstant = 0;
inline constexpr int32_t kPriorFormCommonPrecision = 1;  // independent normal, one precision
inline constexpr int32_t kPriorFormPrecisions = 2;       // independent normal, zero mean
inline constexpr int32_t kPriorFormCov = 3;              // full covariance, zero mean
inline constexpr int32_t kPriorFormCovMean = 4;          // full covariance with a mean
inline constexpr int32_t kPriorFormPrecisionsMean = 5;   // independent normal with a mean

// What the parameter stage hands the prior readers for one BY group.
struct CoeffPriorSetup {
  // Raises the step's highest return code on failures (raise(owner, code)).
  void (*raise)(void *owner, int32_t code);
  void *owner;
  int32_t message_group;  // the procedure's message group
  // What a data set leaves unset: a missing PRECISION value, the variance of a missing diagonal
  // (and of the flat prior); a missing MEAN value fails with message 130 when set, else reads 0.
  double missing_precision = 0.0001;
  double flat_variance = 10000;
  bool missing_mean_fails = false;
  MemoryPool *pool;          // the group's work pool
  int32_t m;                 // fixed-effect coefficients plus scale parameters
  int32_t fixed;             // the kept fixed-effect coefficients among them (the first)
  const char *const *names;  // m parameter names
  const int32_t *name_lengths;
  double *prior_vector;  // 2m + 2 doubles; the first m receive a data set row
  char *text_cell;       // 256 bytes; receives _NAME_
  int32_t kind;          // kCoeffPrior* of the MODEL statement
  void *data;            // the INPUT= data set
  double variance;       // VAR= or RELVAR=
  // RELVAR=: the design's swept cross-products (packed, order cross_order) and
  // its column mask.
  const double *swept_cross_products;
  int32_t design_columns;
  const char *column_mask;
};

struct CoeffPriorSpec {
  int32_t form;
  VariableReader *reader;  // variable reader over the INPUT= data set
  double precision;        // form 1
  double *precisions;      // m; null for forms 3 and 4
  double *mean;            // m
  double *cov;             // packed, order m
  int32_t prior_name_var;  // 0 without _NAME_
  int32_t name_length;     // bytes of _NAME_ read
  char type_value[8];      // _TYPE_ of the current row
};

// Prepares the reader over the INPUT= data set: 0, 1 after the column-order
// message, or the host status of a failed variable query.
[[nodiscard]] int32_t par_read_prior_data_set(const CoeffPriorSetup &in, CoeffPriorSpec &out);
// Builds the prior: 0, or 1 with the run's highest code raised (108 bad data,
// 1016 memory).
[[nodiscard]] int32_t par_read_coeff_prior(const CoeffPriorSetup &in, CoeffPriorSpec &out);

// The group's prior inside the parameter stage: readers, the CoeffPrior table
// and the check of a full covariance; 0, or 1 with the highest code raised. The
// spec lands in the ModelSpec.
[[nodiscard]] int32_t par_setup_coeff_prior(RunContext *ctx);

// Element (i, j) of a packed symmetric matrix.
inline int64_t prior_packed(int64_t i, int64_t j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }
// Infinities and NaNs count as missing, as MissingValue does.
[[nodiscard]] bool prior_missing(double v);
// Raises the step's highest code to at least code.
void prior_raise(const CoeffPriorSetup &in, int32_t code);

// Shared by the two readers: the data set's next row into the reader's places;
// false at its end.
[[nodiscard]] bool prior_next_row(void *data_set, InputCursor *cursor, VariableReader *reader, char *type_value);
// Rewinds the data set and steps into its one group of rows.
void prior_rewind(void *data_set);
// Parameter name p against a data set name, ignoring case and trailing blanks.
[[nodiscard]] bool prior_name_matches(const char *name, int32_t length, const char *other, int32_t other_length);
// Issues a message whose first arguments name the INPUT= data set.
void prior_data_set_message(void *data_set, int32_t group, int32_t number);

// Message numbers of the prior readers.
inline constexpr int32_t kMsgPriorCovInvalid = 119;
inline constexpr int32_t kMsgPriorIgnoredHead = 120;
inline constexpr int32_t kMsgPriorIgnored = 121;
inline constexpr int32_t kMsgPriorNoType = 126;
inline constexpr int32_t kMsgPriorColumnOrder = 127;
inline constexpr int32_t kMsgPriorAsymmetric = 128;
inline constexpr int32_t kMsgPriorTwoMeans = 129;
inline constexpr int32_t kMsgPriorMeanMissing = 130;
inline constexpr int32_t kMsgPriorNoRows = 131;
inline constexpr int32_t kMsgPriorTwoPrecisions = 132;
inline constexpr int32_t kMsgPriorBadPrecision = 133;
inline constexpr int32_t kMsgPriorTwoVars = 134;
inline constexpr int32_t kMsgPriorPrecisionAndVar = 135;
inline constexpr int32_t kMsgPriorPrecisionAndCov = 136;
inline constexpr int32_t kMsgPriorVarAndCov = 137;
inline constexpr int32_t kMsgPriorAllThree = 138;
inline constexpr int32_t kGroupPriorData = 405;
inline constexpr int32_t kMsgPriorBadVariance = 519;

}  // namespace zyl
