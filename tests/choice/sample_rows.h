// A sampler's ByPostSample rows, and their mean, SD and batch-means MCSE.
#pragma once
#include <cmath>
#include <vector>

#include "records/kestran_run_context.h"
#include "host/abi/output_table.h"
#include "table_rows.h"

namespace zyl::test {

// Every stored row of the group's sample table.
inline std::vector<std::vector<double>> table_rows(ChoiceRunContext* ctx) {
  return table_rows(ctx->post_sample);
}

struct Moments {
  double mean = 0, sd = 0, mcse = 0;
};

// Mean, SD and the batch-means Monte Carlo standard error (40 batches) of column k.
inline Moments moments(const std::vector<std::vector<double>>& rows, size_t k) {
  Moments m;
  const size_t n = rows.size();
  for (const auto& r : rows) m.mean += r[k];
  m.mean /= static_cast<double>(n);
  for (const auto& r : rows) m.sd += (r[k] - m.mean) * (r[k] - m.mean);
  m.sd = std::sqrt(m.sd / static_cast<double>(n - 1));
  const size_t batches = 40, size = n / batches;
  double v = 0;
  for (size_t b = 0; b < batches; ++b) {
    double s = 0;
    for (size_t i = b * size; i < (b + 1) * size; ++i) s += rows[i][k];
    v += (s / static_cast<double>(size) - m.mean) * (s / static_cast<double>(size) - m.mean);
  }
  m.mcse = std::sqrt(v / (batches - 1) / batches);
  return m;
}

}  // namespace zyl::test
