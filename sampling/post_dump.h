// DEBUG=POST: the posterior mean, standard deviation and Monte Carlo standard error (batch means)
// of every parameter over the kept draws, printed to the log when the chain ends.
#pragma once
#include <cstdint>

namespace zyl {

struct MemoryPool;
struct ModelSpec;

// DEBUG=POST asked.
bool smp_post_dump_requested();

class PostMoments {
 public:
  // For n parameters and the number of draws the chain will keep; false when the pool is empty.
  bool init(MemoryPool* pool, int64_t n, int64_t expected_draws);
  void add(const double* x);
  void dump(const ModelSpec* m) const;

 private:
  static constexpr int64_t kBatches = 50;
  double* mean_ = nullptr;
  double* m2_ = nullptr;
  double* batch_sum_ = nullptr;  // kBatches x n
  int64_t n_ = 0;
  int64_t count_ = 0;
  int64_t batch_size_ = 1;
};

}  // namespace zyl
