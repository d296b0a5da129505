// The one column list of the choice procedure's plot stages: which ByPostSample columns are
// published as "PosteriorSample", under which "X<n>" names, and which of them the plots ask for.
// Publishing and plotting both read it, so a plotted name is always a published column.
#pragma once
#include <cstdint>
#include <vector>

#include "records/kestran_run_context.h"
#include "output/sample_columns.h"

namespace zyl {

struct ChoiceSampleLayout {
  int32_t fixed_block = 0;   // coefficients, free lambdas, probit covariance parameters
  int32_t probit_cov = 0;    // the last of the fixed block; the first of them is fixed at 1
  int32_t random_means = 0;
  int32_t random_cov = 0;
  bool report_covariance = false;
  int32_t q = 0;                    // coefficients per subject
  std::vector<int32_t> monitored;   // ascending 0-based subject indices
  int32_t table_columns = 0;        // ByPostSample's columns, Iteration included
};

struct ChoiceSampleColumn {
  PublishedColumn column;
  bool plotted;
};

// Iteration, then every fixed-block, random-mean and covariance column, then the monitored
// subjects' coefficients (whatever the covariance size), numbered on from one; the plots leave out
// the first probit covariance parameter and an unreported covariance. Nothing past the table.
std::vector<ChoiceSampleColumn> ch_out_sample_columns(const ChoiceSampleLayout& layout);

ChoiceSampleLayout ch_out_sample_layout(const ChoiceRunContext* ctx, int32_t table_columns);

}  // namespace zyl
