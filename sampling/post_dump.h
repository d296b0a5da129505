// DEBUG=POST: the posterior mean, standard deviation and Monte Carlo standard error (batch means)
// of every parameter over the kept draws, with a checksum of the draws' bits, printed to the log
// when the chain ends.
#pragma once
#include <cstdint>

namespace zyl {

struct MemoryPool;
struct ModelSpec;
struct RunContext;
struct StoreStep;

// DEBUG=POST asked.
[[nodiscard]] bool smp_post_dump_requested();

class PostMoments {
 public:
  // For n parameters and the number of draws the chain will keep; false when the pool is empty.
  [[nodiscard]] bool init(MemoryPool* pool, int64_t n, int64_t expected_draws);
  void add(const double* x);
  void dump(const ModelSpec* m) const;
  int64_t size() const { return n_; }
  double mean(int64_t k) const { return mean_[k]; }
  // The sample standard deviation (0 with fewer than two draws).
  double sd(int64_t k) const;

 private:
  static constexpr int64_t kBatches = 50;
  double* mean_ = nullptr;
  double* m2_ = nullptr;
  double* batch_sum_ = nullptr;  // kBatches x n
  int64_t n_ = 0;
  int64_t count_ = 0;
  int64_t batch_size_ = 1;
  uint64_t checksum_ = 1469598103934665603ull;  // FNV-1a over the kept draws' bits
};

// The moments of a chain's parameters and, when the step stores ESTIMATE columns, of those (the
// step then gets its estimate_values buffer). 0, or -1 when the pool is empty.
[[nodiscard]] int32_t smp_post_dump_setup(const RunContext* ctx, MemoryPool* pool, StoreStep* step, int64_t expected_draws,
                            PostMoments* parameters, PostMoments* estimates);
// Adds a kept draw: the step's parameters and, when it stores ESTIMATE columns, their values.
void smp_post_dump_add(const StoreStep& step, PostMoments& parameters, PostMoments& estimates);
// The ESTIMATE columns' moments, named by their labels.
void smp_dump_estimate_moments(const RunContext* ctx, const PostMoments& s);

}  // namespace zyl
