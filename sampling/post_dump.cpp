/*
 * Gathers running moments of the kept draws in pool memory and writes them to the host log. Setup
 * comes first, since it allocates the arrays that every later add writes to. Each add then folds
 * one draw into the moments, and the dumps only read the totals. ESTIMATE columns go through a
 * second accumulator, which takes part only when setup has given the step a value buffer.
 */
#include "sampling/post_dump.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "design/estimates.h"
#include "host/abi/objects.h"
#include "host/host_api.h"
#include "sampling/store_step.h"
#include "records/zorvel_model_spec.h"
#include "records/zorvel_run_context.h"

namespace zyl {

// The option text is upper-cased in a copy and searched for POST anywhere, so "post" and "xPost1"
// both count.
bool smp_post_dump_requested() {
  int32_t length = 0;
  const char* text = host_option_text("DEBUG", &length);
  if (!text) return false;
  std::string up(text);
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return up.find("POST") != std::string::npos;
}

// One zero-filled block holds three arrays. With n = 3 it has 52 * 3 = 156 doubles: means at 0,
// squared deviations at 3, batch sums from 6.
bool PostMoments::init(MemoryPool* pool, int64_t n, int64_t expected_draws) {
  n_ = n;
  const int64_t size = std::max<int64_t>((2 + kBatches) * n, 1);
  mean_ =
      static_cast<double*>(pool->allocate(pool, sizeof(double) * static_cast<size_t>(size), kPoolZeroFill));
  if (!mean_) return false;
  m2_ = mean_ + n;
  batch_sum_ = m2_ + n;
  // Rounds down but stays at least 1, because add and dump divide by it: 1049 expected draws give
  // batches of 20, and 30 give batches of 1.
  batch_size_ = std::max<int64_t>(expected_draws / kBatches, 1);
  return true;
}

void PostMoments::add(const double* x) {
  const int64_t batch = count_ / batch_size_;
  ++count_;
  const auto* bytes = reinterpret_cast<const unsigned char*>(x);
  for (size_t i = 0; i < sizeof(double) * static_cast<size_t>(n_); ++i) checksum_ = (checksum_ ^ bytes[i]) * 1099511628211ull;
  for (int64_t k = 0; k < n_; ++k) {
    // Welford's update: d uses the old mean, the second factor the new one. Draws 2 and 4 give
    // mean 3 and m2 = 2 * 1 = 2.
    const double d = x[k] - mean_[k];
    mean_[k] += d / static_cast<double>(count_);
    m2_[k] += d * (x[k] - mean_[k]);
  }
  // Draws after the 50th batch still count in the mean and deviation, but have no slot in
  // batch_sum_.
  if (batch < kBatches) {
    double* sum = batch_sum_ + batch * n_;
    for (int64_t k = 0; k < n_; ++k) sum[k] += x[k];
  }
}

double PostMoments::sd(int64_t k) const {
  return count_ > 1 ? std::sqrt(m2_[k] / static_cast<double>(count_ - 1)) : 0.0;
}

void PostMoments::dump(const ModelSpec* m) const {
  host_log_line("POST: %lld kept draws, checksum %016llx", static_cast<long long>(count_),
                static_cast<unsigned long long>(checksum_));
  // Batch means over the complete batches; 0 with fewer than two of them.
  const int64_t batches = std::min(count_ / batch_size_, kBatches);
  for (int64_t k = 0; k < n_; ++k) {
    double mcse = 0.0;
    if (batches >= 2) {
      double mu = 0.0, ss = 0.0;
      for (int64_t b = 0; b < batches; ++b) mu += batch_sum_[b * n_ + k] / static_cast<double>(batch_size_);
      mu /= static_cast<double>(batches);
      for (int64_t b = 0; b < batches; ++b) {
        const double d = batch_sum_[b * n_ + k] / static_cast<double>(batch_size_) - mu;
        ss += d * d;
      }
      // The variance of the batch means divided by their number: means 1 and 3 give ss = 2 and an
      // error of sqrt(2 / 1 / 2) = 1.
      mcse = std::sqrt(ss / static_cast<double>(batches - 1) / static_cast<double>(batches));
    }
    std::string name;
    if (k < m->names.names.count) {
      const ParamNameEntry& e = m->names.names.entries[k];
      name.assign(e.text, static_cast<size_t>(std::max<int64_t>(e.length, 0)));
    } else {
      name = "theta" + std::to_string(k);
    }
    host_log_line("POST: %s mean %.10g sd %.10g mcse %.6g", name.c_str(), mean_[k], sd(k), mcse);
  }
}

int32_t smp_post_dump_setup(const RunContext* ctx, MemoryPool* pool, StoreStep* step, int64_t expected_draws,
                            PostMoments* parameters, PostMoments* estimates) {
  if (!parameters->init(pool, step->n, expected_draws)) return -1;
  if (step->estimate_count <= 0) return 0;
  int64_t columns = 0;
  // An exponentiated row takes two adjacent columns, so one plain and one exponentiated row make
  // 3.
  for (int32_t e = 0; e < ctx->estimate_row_count; ++e)
    columns += ctx->estimate_rows[e]->exponentiate ? 2 : 1;
  step->estimate_values = static_cast<double*>(pool->allocate(
      pool, sizeof(double) * static_cast<size_t>(std::max<int64_t>(columns, 1)), kPoolZeroFill));
  if (!step->estimate_values || !estimates->init(pool, columns, expected_draws)) return -1;
  return 0;
}

void smp_post_dump_add(const StoreStep& step, PostMoments& parameters, PostMoments& estimates) {
  parameters.add(step.theta);
  if (step.estimate_values) estimates.add(step.estimate_values);
}

void smp_dump_estimate_moments(const RunContext* ctx, const PostMoments& s) {
  // k runs on across rows in the order setup counted them; an accumulator never set up has size 0
  // and prints nothing.
  int64_t k = 0;
  for (int32_t e = 0; e < ctx->estimate_row_count && k < s.size(); ++e) {
    const EstimateRows* r = ctx->estimate_rows[e];
    for (int column = 0; column < (r->exponentiate ? 2 : 1) && k < s.size(); ++column, ++k) {
      host_log_line("POST: ESTIMATE %.*s%s mean %.10g sd %.10g", static_cast<int>(r->label_length), r->label,
                    column ? " ExpMean" : "", s.mean(k), s.sd(k));
    }
  }
}

}  // namespace zyl
