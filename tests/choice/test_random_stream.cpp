// The choice procedure's random stream: the seed hash and macro variables, the uniform operation
// it draws through, the draw buffer, and gamma variates against the exact distribution function.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <vector>

#include "choice/random_stream.h"
#include "choice/stages.h"
#include "choice_harness.h"
#include "host/abi/types.h"
#include "rng/seeds.h"

namespace zyl {
namespace {

// Holds the body between in_step and run_body, because the stage hook is a plain function and
// cannot carry a lambda's captures.
std::function<void(ChoiceRunContext*)> g_body_random_stream;

// Returns 0 for each stage, so the step goes on with its own work once the body has run. Without a
// BY statement there is one group, so the body runs once per step.
int32_t run_body(const char* stage, ChoiceRunContext* ctx, int32_t) {
  if (std::string(stage) == "mdl_setup_group" && g_body_random_stream) g_body_random_stream(ctx);
  return 0;
}

class RandomStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_kestproc();
    work_.write("d.csv", "set,choice,price\n1,1,2\n1,0,3\n");
  }
  // The XOR128 test leaves the variable set. Clearing it here keeps that method from leaking into
  // the next test.
  void TearDown() override { unsetenv("ZYL_RNG_METHOD"); }
  // Runs the body inside a KESTRAN step (in its first BY group), where the task allocator and the
  // macro variables of the host are at hand.
  void in_step(std::function<void(ChoiceRunContext*)> body) {
    g_body_random_stream = std::move(body);
    ch_set_stage_hook(&run_body);
    test::StepCapture r =
        test::run_kestran({"proc kestran data=d seed=5", "class set", "model choice = price / choiceset=(set)"});
    // Hook and body are dropped before the test goes on, since the body may hold references to the
    // caller's locals.
    ch_set_stage_hook(nullptr);
    g_body_random_stream = nullptr;
    EXPECT_EQ(r.code, 0) << test::joined(r.log);
  }
  // An absent variable reads as empty text, so the length checks in the tests can report it before
  // std::stoll would throw on it.
  static std::string macro(const char* name) {
    auto& m = host::state().macros;
    auto it = m.find(name);
    return it == m.end() ? "" : it->second;
  }
  test::WorkFolder work_;
};

TEST_F(RandomStreamTest, RanuniStepKnownAnswers) {
  int32_t seed = 1;
  const int32_t expected[] = {397204094, 2083249653, 858616159};
  for (int32_t e : expected) {
    ranuni_step(&seed);
    EXPECT_EQ(seed, e);
  }
  // Zero is a fixed point of the step: a sequence started there would never move.
  seed = 0;
  ranuni_step(&seed);
  EXPECT_EQ(seed, 0);
}

// Published MurmurHash3 finaliser values: fmix32(1) = 0x514E28B7, fmix32(12345) = 0x3C46C9DC and
// fmix64(1) = 0xB456BCFC34C2CB2C (low 32 bits 885181228).
TEST_F(RandomStreamTest, SeedHashAndMacroVariables) {
  struct Case {
    const char* method;  // nullptr: the default (MTHYBRID, 32-bit output)
    int64_t seed;
    uint32_t hash;
  };
  const Case cases[] = {{nullptr, 1, 0x514E28B7u}, {nullptr, 12345, 0x3C46C9DCu}, {"MT64", 1, 885181228u}};
  for (const Case& c : cases) {
    if (c.method) setenv("ZYL_RNG_METHOD", c.method, 1);
    in_step([&](ChoiceRunContext*) {
      ChoiceRandomStream* s = ch_rng_create(c.seed);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->hashed_seed, c.hash);
      EXPECT_EQ(s->seed_used, static_cast<uint64_t>(c.seed));
      std::string random = macro("SYSRANDOM"), end = macro("SYSRANEND");
      // Twenty characters hold the largest unsigned 64-bit number, 18446744073709551615.
      // std::stoll skips leading blanks and accepts leading zeros, so the value checks below don't
      // depend on the padding.
      ASSERT_EQ(random.size(), 20u) << random;
      ASSERT_EQ(end.size(), 20u) << end;
      EXPECT_EQ(std::stoll(random), c.seed);
      EXPECT_EQ(std::stoll(end), static_cast<long long>(c.hash));
      ch_rng_destroy(s);
    });
    unsetenv("ZYL_RNG_METHOD");
  }
}

TEST_F(RandomStreamTest, HashShowsAsAnUnsignedNumber) {
  in_step([&](ChoiceRunContext*) {
    // The loop proves something about the sign only if some hash has its top bit set. Printed as a
    // signed 32-bit number, 0x80000000 would read -2147483648, so at least one value above
    // 2147483647 must turn up among the 64 seeds.
    bool high_seen = false;
    for (int64_t seed = 1; seed <= 64; ++seed) {
      ChoiceRandomStream* s = ch_rng_create(seed);
      ASSERT_NE(s, nullptr);
      long long shown = std::stoll(macro("SYSRANEND"));
      EXPECT_GE(shown, 0);
      EXPECT_EQ(shown, static_cast<long long>(fmix32(static_cast<uint32_t>(seed))));
      high_seen = high_seen || shown > 2147483647LL;
      ch_rng_destroy(s);
    }
    EXPECT_TRUE(high_seen);
  });
}

TEST_F(RandomStreamTest, ZeroSeedTakesADefaultSeed) {
  in_step([&](ChoiceRunContext*) {
    ChoiceRandomStream* s = ch_rng_create(0);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s->seed, 0u);
    // The macro variable must report the seed chosen in place of 0, or the run could not be
    // repeated from it. It is read as unsigned because the whole 64-bit range is possible.
    EXPECT_EQ(std::stoull(macro("SYSRANDOM")), s->seed);
    ch_rng_destroy(s);
  });
}

TEST_F(RandomStreamTest, DrawsThroughTheNativeUniformWhenTheMethodHasOne) {
  in_step([&](ChoiceRunContext*) {
    ChoiceRandomStream* s = ch_rng_create(99);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->method->slots.uniform_native, nullptr);
    EXPECT_EQ(s->uniform, s->method->slots.uniform_native);
    ch_rng_destroy(s);
  });
  // This method has no native uniform, so the stream must fall back to the general slot.
  setenv("ZYL_RNG_METHOD", "XOR128", 1);
  in_step([&](ChoiceRunContext*) {
    ChoiceRandomStream* s = ch_rng_create(99);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->method->slots.uniform_native, nullptr);
    EXPECT_EQ(s->uniform, s->method->slots.uniform);
    ch_rng_destroy(s);
  });
}

TEST_F(RandomStreamTest, DrawBufferAndNullStream) {
  EXPECT_EQ(ch_rng_init(nullptr), 0x803FC002u);
  in_step([&](ChoiceRunContext*) {
    // Two streams with one seed give the same sequence, so a, drawn singly, is the reference for
    // b, drawn through the buffer.
    ChoiceRandomStream* a = ch_rng_create(4242);
    ChoiceRandomStream* b = ch_rng_create(4242);
    ASSERT_TRUE(a && b);
    double buffer[7] = {};
    b->draw_buffer = buffer;
    b->draws_per_call = 7;
    // With a buffer set, one call stores seven draws and returns 0.0 instead of a draw. The buffer
    // must then match seven single calls in order.
    EXPECT_EQ(ch_rng_draw(b), 0.0);
    for (double v : buffer) {
      double u = ch_rng_draw(a);
      EXPECT_EQ(v, u);
      EXPECT_GT(u, 0.0);
      EXPECT_LT(u, 1.0);
    }
    ch_rng_destroy(a);
    ch_rng_destroy(b);
  });
}

// Kolmogorov-Smirnov distance of the sample from the gamma distribution function.
double ks_gamma(std::vector<double> x, double shape) {
  // Sorting works on a by-value copy, so the caller's sample keeps its order.
  std::sort(x.begin(), x.end());
  double n = static_cast<double>(x.size()), d = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    double f = boost::math::gamma_p(shape, x[i]);
    // The empirical function jumps from i/n to (i+1)/n at x[i], so both sides of the jump are
    // measured. With n = 4, i = 1 and f = 0.4 the gaps are 0.1 and 0.15, and 0.15 counts.
    d = std::max({d, (i + 1) / n - f, f - i / n});
  }
  return d;
}

// The distribution function that the KS tests use agrees with R's pgamma (data/pgamma_reference.R).
TEST(GammaReference, BoostGammaPAgreesWithR) {
  std::ifstream in(std::string(ZYL_TEST_DATA) + "/choice/data/pgamma_reference.csv");
  ASSERT_TRUE(in) << "reference file missing";
  std::string line;
  std::getline(in, line);
  int rows = 0;
  while (std::getline(in, line)) {
    double shape = 0, x = 0, p = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf", &shape, &x, &p), 3) << line;
    // The absolute part carries the check where p is near zero, the relative part where it is not:
    // p = 0.5 allows 6e-13.
    EXPECT_NEAR(boost::math::gamma_p(shape, x), p, 1e-13 + 1e-12 * p) << "shape " << shape << " x " << x;
    ++rows;
  }
  // Without the row count, a truncated file would pass with few or no comparisons.
  EXPECT_EQ(rows, 56);
}

TEST_F(RandomStreamTest, GammaVariatesFollowTheGammaDistribution) {
  in_step([&](ChoiceRunContext*) {
    ChoiceRandomStream* s = ch_rng_create(20240);
    ASSERT_NE(s, nullptr);
    constexpr int kDraws = 20000;
    // 1.95 / sqrt(n) is the 0.001 critical value of the KS distance.
    const double critical = 1.95 / std::sqrt(static_cast<double>(kDraws));
    // Shape 0.3 comes back at the end, so anything the stream kept from the larger shapes would
    // show as a wrong distribution.
    for (double shape : {0.3, 0.5, 1.0, 2.5, 50.0, 0.3}) {
      std::vector<double> x(kDraws);
      double sum = 0;
      for (double& v : x) {
        v = ch_rng_gamma(shape, s);
        ASSERT_TRUE(std::isfinite(v) && v >= 0) << shape;
        sum += v;
      }
      EXPECT_LT(ks_gamma(x, shape), critical) << "shape " << shape;
      // The mean is the shape; the standard error of the mean is sqrt(shape / n).
      EXPECT_NEAR(sum / kDraws, shape, 5 * std::sqrt(shape / kDraws)) << "shape " << shape;
    }
    ch_rng_destroy(s);
  });
}

TEST_F(RandomStreamTest, GammaShapeOneIsMinusLogOfOneDraw) {
  in_step([&](ChoiceRunContext*) {
    ChoiceRandomStream* a = ch_rng_create(77);
    ChoiceRandomStream* b = ch_rng_create(77);
    ASSERT_TRUE(a && b);
    // Exact equality also fixes the cost at one uniform per variate: a second draw would put a out
    // of step with b from the next pass on.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(ch_rng_gamma(1.0, a), -std::log(ch_rng_draw(b)));
    ch_rng_destroy(a);
    ch_rng_destroy(b);
  });
}

TEST_F(RandomStreamTest, InvalidShapesGiveMissingValues) {
  in_step([&](ChoiceRunContext*) {
    ChoiceRandomStream* s = ch_rng_create(3);
    ASSERT_NE(s, nullptr);
    for (double shape : {0.0, -1.0, std::nan(""), static_cast<double>(INFINITY)})
      EXPECT_TRUE(is_missing(ch_rng_gamma(shape, s))) << shape;
    // A valid shape afterwards still draws.
    EXPECT_GT(ch_rng_gamma(2.0, s), 0.0);
    ch_rng_destroy(s);
  });
}

}  // namespace
}  // namespace zyl
