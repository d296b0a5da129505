// Multivariate normal log density (against mvtnorm::dmvnorm) and draw.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/abi/objects.h"
#include "host/abi/types.h"
#include "host/binding.h"
#include "numerics/cholesky.h"
#include "numerics/mvn.h"
#include "numerics/packed_kernels.h"
#include "rng/rng_stream.h"

namespace zyl {
namespace {

// An environment with only the pool slot: records what is asked of it and can refuse.
struct FakePool {
  // Must stay the first member: create() hands out its address, and the callbacks cast that
  // MemoryPool pointer straight back to FakePool.
  MemoryPool abi{};
  std::mutex mu;
  std::set<void*> blocks;
  int allocations = 0;
};

// Plays the host while a test runs. create() finds its host through host_private, but allocate()
// and destroy() receive only the pool, so they take the host from current(). The mutex here guards
// the host's lists; each pool has one of its own for its blocks and its counter.
struct PoolHost {
  HostEnvironment env{};
  std::mutex mu;
  std::set<FakePool*> pools;
  std::vector<std::string> names;
  std::vector<uint32_t> pool_flags;
  std::vector<uint32_t> alloc_flags;
  bool refuse_pool = false;
  int fail_allocation = 0;  // the n-th allocation of every pool fails; 0: none

  static PoolHost* of(HostEnvironment* env) { return static_cast<PoolHost*>(env->host_private); }
  // Read without a lock: SetUp sets it before a test starts threads, and TearDown clears it after
  // they are joined.
  static PoolHost*& current() {
    static PoolHost* h = nullptr;
    return h;
  }

  static void* allocate(MemoryPool* pool, size_t size, uint32_t flags) {
    auto* p = reinterpret_cast<FakePool*>(pool);
    PoolHost* h = current();
    {
      // This scope ends before the pool's mutex is taken, so a thread holds one lock at a time.
      std::lock_guard<std::mutex> lock(h->mu);
      h->alloc_flags.push_back(flags);
    }
    std::lock_guard<std::mutex> lock(p->mu);
    // The counter is raised before the comparison, so the first request is number 1 and a
    // fail_allocation of 0 matches none.
    if (++p->allocations == h->fail_allocation) return nullptr;
    // A request for 0 bytes still gets a real block, so that null is left to mean a failed
    // allocation.
    void* b = std::malloc(size ? size : 1);
    // Not zero-filled unless asked, so that a missing flag shows.
    if (flags & kPoolZeroFill) std::memset(b, 0, size);
    else std::memset(b, 0xA5, size);
    p->blocks.insert(b);
    return b;
  }
  static void free_block(MemoryPool* pool, void* block) {
    auto* p = reinterpret_cast<FakePool*>(pool);
    std::lock_guard<std::mutex> lock(p->mu);
    // erase() returns 0 for a block this pool does not hold, so freeing the same pointer twice
    // does nothing the second time.
    if (p->blocks.erase(block)) std::free(block);
  }
  static void destroy(MemoryPool* pool) {
    auto* p = reinterpret_cast<FakePool*>(pool);
    PoolHost* h = current();
    {
      std::lock_guard<std::mutex> lock(h->mu);
      // Leaving the set is what lowers live(); a pool that is never destroyed stays counted, which
      // is how the tests see a leak.
      h->pools.erase(p);
    }
    // Blocks not freed one by one go with the pool. The pool's mutex is not taken, so no other
    // thread may still be using it.
    for (void* b : p->blocks) std::free(b);
    delete p;
  }
  static MemoryPool* create(HostEnvironment* env, const PoolParams* params, int32_t, const char* name) {
    PoolHost* h = of(env);
    std::lock_guard<std::mutex> lock(h->mu);
    // Recorded before the refusal below, so a refused request leaves its name and flags too, and
    // the two lists keep equal lengths.
    h->names.push_back(name ? name : "");
    h->pool_flags.push_back(params ? params->flags : 0xFFFFFFFFu);
    if (h->refuse_pool) return nullptr;
    auto* p = new FakePool();
    p->abi.destroy = &destroy;
    p->abi.allocate = &allocate;
    p->abi.free = &free_block;
    h->pools.insert(p);
    return &p->abi;
  }

  PoolHost() {
    env.host_private = this;
    env.create_pool = &create;
  }
  size_t live() {
    std::lock_guard<std::mutex> lock(mu);
    return pools.size();
  }
};

// Installs host_ as the module's environment for one test and restores the saved one afterwards.
// GoogleTest builds a new fixture for each test, so the recorded lists and the failure settings
// start afresh.
class MvnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_module.environment;
    PoolHost::current() = &host_;
    g_module.environment = &host_.env;
  }
  void TearDown() override {
    g_module.environment = saved_;
    PoolHost::current() = nullptr;
  }
  PoolHost host_;
  HostEnvironment* saved_ = nullptr;
};

struct RefCase {
  int n = 0;
  // S is the packed lower triangle by rows: S(0,0), S(1,0), S(1,1) and so on, n (n + 1) / 2
  // values.
  std::vector<double> x, m, S;
  double value = 0;
};

// mvn.txt comes from gen_mvn_refs.R (mvtnorm::dmvnorm with log = TRUE).
std::vector<RefCase> load_cases() {
  std::ifstream in(std::string(ZYL_TEST_DATA) + "/numerics/data/mvn.txt");
  std::vector<RefCase> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    RefCase c;
    // n comes first because it sizes the rest: for n = 2 the line goes on with 2 values of x, 2 of
    // m, 3 of S and the log density.
    ls >> c.n;
    c.x.resize(c.n);
    c.m.resize(c.n);
    c.S.resize(pk_length(c.n));
    for (double& v : c.x) ls >> v;
    for (double& v : c.m) ls >> v;
    for (double& v : c.S) ls >> v;
    ls >> c.value;
    out.push_back(c);
  }
  return out;
}

TEST_F(MvnTest, LogDensityAgreesWithMvtnorm) {
  const std::vector<RefCase> cases = load_cases();
  // A data file that cannot be opened gives an empty vector, with which the loop below would pass
  // without checking anything.
  ASSERT_EQ(cases.size(), 20u);
  for (const RefCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " reference " << c.value);
    const double v = mvn_log_density(c.x.data(), c.m.data(), c.S.data(), c.n);
    // Covariances with condition numbers up to e^14 cost a few digits in either computation.
    EXPECT_NEAR(v, c.value, 1e-12 * std::max(1.0, std::fabs(c.value)));
  }
  // One short-lived "WORKPOOL" per call, with the work-pool flags and zero-filled blocks.
  EXPECT_EQ(host_.live(), 0u);
  // Stops the test on a mismatch, since the loop indexes names and pool_flags by case.
  ASSERT_EQ(host_.names.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(host_.names[i], "WORKPOOL");
    EXPECT_EQ(host_.pool_flags[i], kPoolFlagsWork);
  }
  for (uint32_t f : host_.alloc_flags) EXPECT_EQ(f, kPoolZeroFill);
}

TEST_F(MvnTest, WorkedExampleAndTheConstantPart) {
  const double x = 2, m = 0, S = 4;
  // By hand: -0.5 log(4) - 0.5 log(2 pi) - 0.5 * 2^2 / 4 = -0.693147 - 0.918939 - 0.5.
  EXPECT_NEAR(mvn_log_density(&x, &m, &S, 1), -2.112085713764618, 1e-15);

  // x equal to the mean gives exactly the constant part.
  const std::vector<double> cov = {2.0, 0.3, 1.0, -0.2, 0.1, 3.0};
  const std::vector<double> mean = {0.5, -1.0, 2.0};
  std::vector<double> factor(cov.size());
  PackedCholesky rec{};
  rec.order = 3;
  rec.source = cov.data();
  rec.factor = factor.data();
  MvnDensityWork work{};
  // Only the factorization is attached: the constant depends on the covariance and the order, not
  // on x or the mean.
  work.cholesky = &rec;
  ASSERT_EQ(mvn_log_norm(&work), 0);
  EXPECT_NEAR(work.constant, -0.5 * rec.log_determinant - 3 * 0.9189385332046728, 1e-15);
  EXPECT_EQ(mvn_log_density(mean.data(), mean.data(), cov.data(), 3), work.constant);

  // The pieces on their own: z = L^-1 (x - m) in the difference vector.
  const double one_x = 2, one_m = 0, one_s = 4;
  double factor1 = 0, diff = 0;
  PackedCholesky r1{};
  r1.order = 1;
  r1.source = &one_s;
  r1.factor = &factor1;
  MvnDensityWork w1{&one_x, &one_m, &diff, 0.0, &r1, 0.0};
  // Has to run before mvn_quadform, which needs the factor and the constant. Here the constant is
  // -0.5 log(4) - 0.918939 = -1.612086.
  ASSERT_EQ(mvn_log_norm(&w1), 0);
  EXPECT_NEAR(w1.constant, -1.612085713764618, 1e-15);
  EXPECT_EQ(mvn_quadform(&w1), 0);
  // L = sqrt(4) = 2, so z = (2 - 0) / 2 = 1, and the result is the constant less z^2 / 2.
  EXPECT_EQ(diff, 1.0);
  EXPECT_NEAR(w1.result, -2.112085713764618, 1e-15);
}

TEST_F(MvnTest, FailuresGiveMissingValueAndLeaveNoPool) {
  const std::vector<double> x = {1.0, 2.0}, m = {0.0, 0.0};
  const std::vector<double> good = {2.0, 0.5, 1.0};
  struct Case {
    const char* name;
    std::vector<double> S;
    int n;
    bool refuse_pool;
    int fail_allocation;
  };
  const Case cases[] = {
      {"singular", {1.0, 1.0, 1.0}, 2, false, 0},
      {"zero diagonal", {0.0, 0.0, 1.0}, 2, false, 0},
      {"negative diagonal", {2.0, 0.0, -1.0}, 2, false, 0},
      {"NaN element", {2.0, std::nan(""), 1.0}, 2, false, 0},
      {"order 0", good, 0, false, 0},
      {"no pool", good, 2, true, 0},
      {"work space not allocated", good, 2, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.refuse_pool = c.refuse_pool;
    // Each call creates a new pool whose count starts at 0, so a value of 1 refuses the first
    // block of that call, whatever earlier cases did.
    host_.fail_allocation = c.fail_allocation;
    EXPECT_TRUE(is_missing(mvn_log_density(x.data(), m.data(), c.S.data(), c.n)));
    EXPECT_EQ(host_.live(), 0u);
  }
  host_.refuse_pool = false;
  host_.fail_allocation = 0;
  // The same input now succeeds, which shows that the missing values came from the refusals and
  // that nothing of them lingers.
  EXPECT_FALSE(is_missing(mvn_log_density(x.data(), m.data(), good.data(), 2)));
  // Without a host environment there is no pool.
  g_module.environment = nullptr;
  EXPECT_TRUE(is_missing(mvn_log_density(x.data(), m.data(), good.data(), 2)));
}

TEST_F(MvnTest, ConcurrentCallsGiveTheSameValues) {
  const std::vector<RefCase> cases = load_cases();
  std::vector<double> serial;
  // These single-threaded results are the reference; the threads must reproduce them exactly, not
  // within a tolerance.
  for (const RefCase& c : cases) serial.push_back(mvn_log_density(c.x.data(), c.m.data(), c.S.data(), c.n));
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int rep = 0; rep < 50; ++rep)
        for (size_t i = 0; i < cases.size(); ++i) {
          const RefCase& c = cases[i];
          // The threads share one host, so their pools come and go side by side. A NaN would count
          // as a mismatch too, being unequal to itself.
          if (mvn_log_density(c.x.data(), c.m.data(), c.S.data(), c.n) != serial[i]) ++mismatches;
        }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(host_.live(), 0u);
}

// Normal draws for the stream: scripted values, or a seeded generator, counting the calls.
struct NormalSource {
  RngStream* stream = nullptr;
  std::vector<double> script;
  // The fixed seed gives the same draws on every run with a given standard library, so the
  // statistical test does not fail at random.
  std::mt19937_64 engine{20261219};
  std::normal_distribution<double> dist;
  size_t calls = 0;
  bool wrong_stream = false;

  static NormalSource*& current() {
    static NormalSource* s = nullptr;
    return s;
  }
  static double draw(RngStream* stream) {
    NormalSource* s = current();
    if (stream != s->stream) s->wrong_stream = true;
    // The call count is also the position in the script, so setting it to 0 replays the script.
    // Past its end, or with an empty script, the generator supplies the values.
    const size_t i = s->calls++;
    return i < s->script.size() ? s->script[i] : s->dist(s->engine);
  }
};

class MvnDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stream_ = std::make_unique<RngStream>();
    stream_->variates.normal = &NormalSource::draw;
    source_.stream = stream_.get();
    NormalSource::current() = &source_;
  }
  void TearDown() override { NormalSource::current() = nullptr; }
  std::unique_ptr<RngStream> stream_;
  NormalSource source_;
};

TEST_F(MvnDrawTest, DrawIsMeanPlusFactorTimesNormals) {
  source_.script = {0.5, -1.0, 2.0};
  const std::vector<double> mean = {10, 20, 30};
  std::vector<double> identity(6);
  pk_identity(identity.data(), 3);
  std::vector<double> out(3), z(3);
  EXPECT_EQ(rv_mvn_packed(mean.data(), identity.data(), out.data(), z.data(), 3, stream_.get()), 0);
  EXPECT_EQ(source_.calls, 3u);
  EXPECT_EQ(z, (std::vector<double>{0.5, -1.0, 2.0}));
  EXPECT_EQ(out, (std::vector<double>{10.5, 19.0, 32.0}));

  // L = (1; 2, 3; 4, 5, 6): out_i = sum over j <= i of L(i, j) z_j + mean_i.
  source_.calls = 0;
  const std::vector<double> L = {1, 2, 3, 4, 5, 6};
  // Row 1 adds 2 * 0.5 + 3 * (-1) = -2 to 20, and row 2 adds 2 - 5 + 12 = 9 to 30.
  EXPECT_EQ(rv_mvn_packed(mean.data(), L.data(), out.data(), z.data(), 3, stream_.get()), 0);
  EXPECT_EQ(out, (std::vector<double>{10.5, 20 + 1.0 - 3.0, 30 + 2.0 - 5.0 + 12.0}));
  EXPECT_FALSE(source_.wrong_stream);

  // Nothing is drawn for n <= 0; a stream without the normal operation draws nothing either.
  source_.calls = 0;
  // An order of 0 or less counts as success and returns 0; the calls below return 1 because
  // normals are needed and cannot be had.
  EXPECT_EQ(rv_mvn_packed(mean.data(), L.data(), out.data(), z.data(), 0, stream_.get()), 0);
  EXPECT_EQ(rv_mvn_packed(mean.data(), L.data(), out.data(), z.data(), -2, stream_.get()), 0);
  EXPECT_EQ(source_.calls, 0u);
  stream_->variates.normal = nullptr;
  EXPECT_EQ(rv_mvn_packed(mean.data(), L.data(), out.data(), z.data(), 3, stream_.get()), 1);
  EXPECT_EQ(rv_mvn_packed(mean.data(), L.data(), out.data(), z.data(), 3, nullptr), 1);
}

TEST_F(MvnDrawTest, DrawsHaveTheRequestedMeanAndCovariance) {
  const int n = 3;
  const std::vector<double> mean = {1.0, -2.0, 0.5};
  const std::vector<double> S = {4.0, 1.2, 2.0, -0.8, 0.3, 1.5};
  std::vector<double> L(S.size()), diag(n);
  // rv_mvn_packed takes the Cholesky factor, not the covariance, so S is factored once before the
  // draws.
  pk_cholesky_rel(S.data(), L.data(), diag.data(), n);
  const int draws = 200000;
  std::vector<double> sum(n, 0.0), cross(pk_length(n), 0.0), out(n), z(n);
  for (int d = 0; d < draws; ++d) {
    ASSERT_EQ(rv_mvn_packed(mean.data(), L.data(), out.data(), z.data(), n, stream_.get()), 0);
    for (int i = 0; i < n; ++i) {
      sum[i] += out[i];
      // Deviations are taken from the true mean, not the sample mean, so dividing by the number of
      // draws estimates S(i, j) without an N - 1 correction.
      for (int j = 0; j <= i; ++j) cross[pk_offset(i, j)] += (out[i] - mean[i]) * (out[j] - mean[j]);
    }
  }
  EXPECT_EQ(source_.calls, static_cast<size_t>(draws) * n);
  // Only the lower triangle is stored, so the larger index has to be the row.
  auto s = [&](int i, int j) { return S[pk_offset(std::max(i, j), std::min(i, j))]; };
  // Five standard errors: var(mean_i) = S_ii / N, var(cov_ij) = (S_ii S_jj + S_ij^2) / N.
  for (int i = 0; i < n; ++i) {
    // For i = 0 the bound is 5 * sqrt(4 / 200000), about 0.022.
    EXPECT_NEAR(sum[i] / draws, mean[i], 5 * std::sqrt(s(i, i) / draws)) << i;
    for (int j = 0; j <= i; ++j) {
      const double se = std::sqrt((s(i, i) * s(j, j) + s(i, j) * s(i, j)) / draws);
      // For i = j = 0 the standard error is sqrt((16 + 16) / 200000), about 0.0126, so the bound
      // is about 0.063.
      EXPECT_NEAR(cross[pk_offset(i, j)] / draws, s(i, j), 5 * se) << i << "," << j;
    }
  }
}

}  // namespace
}  // namespace zyl
