// The covariance matrix of the analysis columns: each thread owns whole blocks
// of rows of the result and runs over the draws in panels of its own, so every
// entry is summed in the same order whatever the thread count.
#include <algorithm>
#include <atomic>
#include <limits>
#include <new>
#include <thread>
#include <vector>

#include "platform/bstat.h"

namespace zyl::host::bstat {

namespace {

constexpr int64_t kPanelRows = 64;
constexpr int64_t kRowBlock = 4;
constexpr int64_t kColBlock = 8;

inline int64_t packed(int64_t i, int64_t j) { return i * (i + 1) / 2 + j; }

// out[a][b] = sum_t panel[t][i0 + a] * panel[t][j0 + b] for one panel; the b
// loop is contiguous and vectorises. Built for AVX2 as well where the machine
// has it: the same operations in the same order, so the result is the same.
__attribute__((target_clones("avx2", "default"))) void tile(const double* panel, int64_t rows, int64_t stride,
                                                            int64_t i0, int64_t j0,
                                                            double out[kRowBlock][kColBlock]) {
  // Local sums stay in registers; out may alias nothing but the compiler cannot know that.
  double acc[kRowBlock][kColBlock] = {};
  for (int64_t t = 0; t < rows; ++t) {
    const double* row = panel + t * stride;
    for (int64_t a = 0; a < kRowBlock; ++a) {
      const double u = row[i0 + a];
      for (int64_t b = 0; b < kColBlock; ++b) acc[a][b] += u * row[j0 + b];
    }
  }
  for (int64_t a = 0; a < kRowBlock; ++a)
    for (int64_t b = 0; b < kColBlock; ++b) out[a][b] = acc[a][b];
}

void run_blocks(const double* const* columns, int64_t n, int64_t p, const double* means, double* out,
                int64_t first_block, int64_t block_step, std::atomic<bool>* failed) try {
  const int64_t blocks = (p + kRowBlock - 1) / kRowBlock;
  if (first_block >= blocks) return;
  // Panel rows are padded to whole column blocks, with zeros in the padding.
  const int64_t stride = (p + kColBlock - 1) / kColBlock * kColBlock + kRowBlock;
  std::vector<double> panel(kPanelRows * stride, 0.0);
  for (int64_t t0 = 0; t0 < n; t0 += kPanelRows) {
    const int64_t rows = std::min(kPanelRows, n - t0);
    for (int64_t c = 0; c < p; ++c) {
      const double* x = columns[c] + t0;
      const double m = means[c];
      for (int64_t t = 0; t < rows; ++t) panel[t * stride + c] = x[t] - m;
    }
    for (int64_t ib = first_block; ib < blocks; ib += block_step) {
      const int64_t i0 = ib * kRowBlock;
      const int64_t i_end = std::min(p, i0 + kRowBlock);
      for (int64_t j0 = 0; j0 < i_end; j0 += kColBlock) {
        double acc[kRowBlock][kColBlock] = {};
        tile(panel.data(), rows, stride, i0, j0, acc);
        for (int64_t i = i0; i < i_end; ++i)
          for (int64_t j = j0; j < std::min(j0 + kColBlock, i + 1); ++j)
            out[packed(i, j)] += acc[i - i0][j - j0];
      }
    }
  }
} catch (const std::bad_alloc&) {
  *failed = true;
}

}  // namespace

void covariance_packed(const double* const* columns, int64_t n, int64_t p, const double* means, double* out,
                       int threads) {
  const int64_t entries = p * (p + 1) / 2;
  std::fill(out, out + entries, 0.0);
  if (p == 0) return;
  const int64_t blocks = (p + kRowBlock - 1) / kRowBlock;
  const int64_t workers = std::max<int64_t>(1, std::min<int64_t>(threads, blocks));
  std::atomic<bool> failed{false};
  if (workers == 1) {
    run_blocks(columns, n, p, means, out, 0, 1, &failed);
  } else {
    std::vector<std::thread> pool;
    int64_t started = 0;
    try {
      for (; started < workers; ++started)
        pool.emplace_back(run_blocks, columns, n, p, means, out, started, workers, &failed);
    } catch (const std::exception&) {
      // The blocks of workers that could not start run here; each block is summed the same way.
    }
    for (int64_t w = started; w < workers; ++w) run_blocks(columns, n, p, means, out, w, workers, &failed);
    for (auto& th : pool) th.join();
  }
  if (failed) throw std::bad_alloc();
  const double den = n > 1 ? static_cast<double>(n - 1) : std::numeric_limits<double>::quiet_NaN();
  for (int64_t e = 0; e < entries; ++e) out[e] /= den;
}

}  // namespace zyl::host::bstat
