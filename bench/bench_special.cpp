// Each special function of the library beside Boost.Math in double precision (no promotion to long
// double) and the C library, over the same 1024 arguments, with a closing table of ratios.
//   build/bench/zyl_bench_special [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <boost/math/distributions/normal.hpp>
#include <boost/math/special_functions/digamma.hpp>
#include <boost/math/special_functions/erf.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <boost/math/special_functions/log1p.hpp>
#include <boost/math/special_functions/trigamma.hpp>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host/abi/task.h"
#include "host/binding.h"
#include "numerics/cpu_dispatch.h"
#include "numerics/power_exp.h"
#include "numerics/special_digamma.h"
#include "numerics/special_lgamma.h"
#include "numerics/special_log1p.h"
#include "numerics/special_normal.h"
#include "ratio_report.h"

namespace {

namespace bm = boost::math;
using NoPromotion = bm::policies::policy<bm::policies::promote_double<false>>;
using Normal = bm::normal_distribution<double, NoPromotion>;

// Length of every argument vector and of exp_out. The run loops and the item counts rely on it, so
// a vector of another length would give wrong rates or reads past its end.
constexpr int kArgs = 1024;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kSqrt2Pi = 2.5066282746310002;

// A fixed seed makes the arguments the same in each run of the program. The upper bound hi is
// excluded.
std::vector<double> uniform_args(double lo, double hi, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> dist(lo, hi);
  std::vector<double> x(kArgs);
  for (double& v : x) v = dist(engine);
  return x;
}

// Both bounds are included. The integers are stored as doubles, so the power functions receive
// whole-number exponents in their ordinary argument type.
std::vector<double> integer_args(int lo, int hi, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_int_distribution<int> dist(lo, hi);
  std::vector<double> x(kArgs);
  for (double& v : x) v = dist(engine);
  return x;
}

using Unary = std::function<double(double)>;
using Binary = std::function<double(double, double)>;

// Every contender is called through std::function, so all carry the same indirect call. That
// shared cost pulls the ratios of very cheap functions towards 1.
void run_unary(benchmark::State& state, const Unary& f, const std::vector<double>& x) {
  for (auto _ : state) {
    for (double v : x) benchmark::DoNotOptimize(f(v));
  }
  state.SetItemsProcessed(state.iterations() * kArgs);
}

// Argument i of a goes with argument i of b, which gives kArgs pairs and not every combination.
void run_binary(benchmark::State& state, const Binary& f, const std::vector<double>& a, const std::vector<double>& b) {
  for (auto _ : state) {
    for (int i = 0; i < kArgs; ++i) benchmark::DoNotOptimize(f(a[i], b[i]));
  }
  state.SetItemsProcessed(state.iterations() * kArgs);
}

// One function and its contenders. Either unary or binary is filled and the other stays empty; x
// is the sole or first argument, and y is used by the binary form alone.
struct Contest {
  std::string name;
  std::vector<std::pair<std::string, Unary>> unary;  // "zyl" first, then the baselines
  std::vector<double> x;
  std::vector<std::pair<std::string, Binary>> binary;
  std::vector<double> y;
};

Contest unary(std::string name, std::vector<std::pair<std::string, Unary>> f, std::vector<double> x) {
  return {std::move(name), std::move(f), std::move(x), {}, {}};
}

Contest binary(std::string name, std::vector<std::pair<std::string, Binary>> f, std::vector<double> a,
               std::vector<double> b) {
  return {std::move(name), {}, std::move(a), std::move(f), std::move(b)};
}

std::vector<Contest> contests() {
  std::vector<Contest> c;
  // The bounds keep results inside the normal double range, since exp overflows just above 709 and
  // turns subnormal below about -708.
  c.push_back(unary("exp", {{"zyl", zyl::num_exp}, {"libc", [](double x) { return std::exp(x); }}}, uniform_args(-700, 700, 1)));
  c.push_back(unary("normal_cdf",
               {{"zyl", zyl::num_normal_cdf},
                {"boost", [](double x) { return bm::cdf(Normal(), x); }},
                {"libc", [](double x) { return 0.5 * std::erfc(-x / kSqrt2); }}},
               uniform_args(-10, 10, 2)));
  // At -37 the probability is about 6e-300, still a normal double. The erfc form takes -x, so it
  // computes the small tail directly and not as 1 minus a number near 1.
  c.push_back(unary("normal_cdf_far_tail",
               {{"zyl", zyl::num_normal_cdf},
                {"boost", [](double x) { return bm::cdf(Normal(), x); }},
                {"libc", [](double x) { return 0.5 * std::erfc(-x / kSqrt2); }}},
               uniform_args(-37, -8, 3)));
  c.push_back(unary("normal_quantile",
               {{"zyl", zyl::num_normal_quantile}, {"boost", [](double p) { return bm::quantile(Normal(), p); }}},
               uniform_args(1e-12, 1 - 1e-12, 4)));
  c.push_back(unary("normal_quantile_tiny_p",
               {{"zyl", zyl::num_normal_quantile}, {"boost", [](double p) { return bm::quantile(Normal(), p); }}},
               [] {
                 // Draws the exponent evenly, so p = exp(-v) runs from about 4e-18 down to 1e-304
                 // with equal weight on each decade. Uniform draws of p itself would almost never
                 // be this small.
                 auto e = uniform_args(40, 700, 5);
                 for (double& v : e) v = std::exp(-v);
                 return e;
               }()));
  // The baselines build (1 - cdf) / density as erfc(x/sqrt 2) / 2 * sqrt(2 pi) * exp(x^2 / 2); at
  // x = 0 that is 0.5 * 2.5066 = 1.2533. At the upper bound of 20, exp(200) is about 7e86, so no
  // factor overflows or underflows.
  c.push_back(unary("mills_ratio",
               {{"zyl",
                 [](double x) {
                   double r;
                   benchmark::DoNotOptimize(zyl::num_mills_ratio(x, &r));
                   return r;
                 }},
                {"boost", [](double x) { return bm::erfc(x / kSqrt2, NoPromotion()) * 0.5 * kSqrt2Pi * std::exp(x * x / 2); }},
                {"libc", [](double x) { return std::erfc(x / kSqrt2) * 0.5 * kSqrt2Pi * std::exp(x * x / 2); }}},
               uniform_args(-5, 20, 6)));
  // Starting at 0.01 keeps the arguments off the pole at zero; digamma and trigamma use the same
  // range.
  c.push_back(unary("lgamma",
               {{"zyl", zyl::num_lgamma},
                {"boost", [](double x) { return bm::lgamma(x, NoPromotion()); }},
                {"libc", [](double x) { return std::lgamma(x); }}},
               uniform_args(0.01, 50, 7)));
  c.push_back(unary("digamma",
               {{"zyl",
                 [](double x) {
                   double r;
                   benchmark::DoNotOptimize(zyl::num_digamma(x, &r));
                   return r;
                 }},
                {"boost", [](double x) { return bm::digamma(x, NoPromotion()); }}},
               uniform_args(0.01, 50, 8)));
  c.push_back(unary("trigamma",
               {{"zyl",
                 [](double x) {
                   // Here the value is returned and the status goes through the pointer, the other
                   // way round from num_digamma.
                   int status;
                   return zyl::num_trigamma(x, &status);
                 }},
                {"boost", [](double x) { return bm::trigamma(x, NoPromotion()); }}},
               uniform_args(0.01, 50, 9)));
  c.push_back(unary("log1p",
               {{"zyl", zyl::num_log1p},
                {"boost", [](double x) { return bm::log1p(x, NoPromotion()); }},
                {"libc", [](double x) { return std::log1p(x); }}},
               uniform_args(-0.5, 2, 10)));
  // The baseline needs two digamma calls for each difference, so its time is that of two
  // evaluations and a subtraction.
  c.push_back(binary("digamma_diff",
               {{"zyl",
                 [](double a, double b) {
                   double r;
                   benchmark::DoNotOptimize(zyl::num_digamma_diff(a, b, &r));
                   return r;
                 }},
                {"boost", [](double a, double b) { return bm::digamma(a, NoPromotion()) - bm::digamma(b, NoPromotion()); }}},
               uniform_args(0.5, 50, 11), uniform_args(0.5, 50, 12)));
  // Bases are positive, so fractional exponents have real results, and the extremes stay near
  // 10^20 and 10^-20.
  c.push_back(binary("pow", {{"zyl", zyl::num_pow}, {"libc", [](double a, double b) { return std::pow(a, b); }}},
                     uniform_args(0.1, 10, 13), uniform_args(-20, 20, 14)));
  // With bases from 0.5 to 2 and exponents up to 1000 in size, the largest result is near 2^1000,
  // about 1e301, which still fits a double.
  c.push_back(binary("pow_integer_exponent",
                     {{"zyl", zyl::num_pow}, {"libc", [](double a, double b) { return std::pow(a, b); }}},
                     uniform_args(0.5, 2, 15), integer_args(-1000, 1000, 16)));
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Static because the registered lambdas hold references to its contests and functions and run
  // only later, in RunSpecifiedBenchmarks.
  static const std::vector<Contest> all = contests();
  std::vector<std::pair<std::string, std::vector<std::string>>> table;
  for (const Contest& c : all) {
    std::vector<std::string> names;
    for (const auto& [who, f] : c.unary) {
      names.push_back(c.name + "/" + who);
      // The init-capture &f = f is needed because C++17 does not let a lambda capture a structured
      // binding by name. It refers to the function inside all, not to a copy.
      benchmark::RegisterBenchmark(names.back().c_str(), [&c, &f = f](benchmark::State& s) { run_unary(s, f, c.x); });
    }
    for (const auto& [who, f] : c.binary) {
      names.push_back(c.name + "/" + who);
      benchmark::RegisterBenchmark(names.back().c_str(), [&c, &f = f](benchmark::State& s) { run_binary(s, f, c.x, c.y); });
    }
    // The first contender is set against the rest, e.g. "lgamma/zyl" against "lgamma/boost" and
    // "lgamma/libc". front() requires each contest to have at least one contender.
    table.push_back({names.front(), std::vector<std::string>(names.begin() + 1, names.end())});
  }
  // The array form of the exponential (the log and logit links of a block of rows) against the
  // scalar num_exp it equals bit for bit.
  static const std::vector<double> exp_args = uniform_args(-30, 30, 7);
  // Shared by the three exp_array benchmarks, so they write to the same memory and allocation
  // stays out of the timing.
  static std::vector<double> exp_out(kArgs);
  benchmark::RegisterBenchmark("exp_array/vec_guarded_exp", [](benchmark::State& s) {
    for (auto _ : s) {
      zyl::vec_guarded_exp(exp_args.data(), exp_out.data(), kArgs);
      benchmark::DoNotOptimize(exp_out.data());
    }
    s.SetItemsProcessed(s.iterations() * kArgs);
  });
  // The same with the 256-bit build the host allows on an AVX2 processor.
  benchmark::RegisterBenchmark("exp_array/vec_guarded_exp_avx2", [](benchmark::State& s) {
    // Leaves before the feature flags are touched, so there is nothing to restore on this path.
    if (!zyl::cpu_has_avx2()) {
      s.SkipWithError("processor without AVX2");
      return;
    }
    // The flags are global to the module, so the old value is kept and put back after the loop.
    // The dispatch reset follows each change so that kernels are chosen under the flags then in
    // force.
    const uint32_t saved = zyl::g_module.cpu_features;
    zyl::g_module.cpu_features = zyl::kCpuWideVectors;
    zyl::kernel_dispatch_reset();
    for (auto _ : s) {
      zyl::vec_guarded_exp(exp_args.data(), exp_out.data(), kArgs);
      benchmark::DoNotOptimize(exp_out.data());
    }
    zyl::g_module.cpu_features = saved;
    zyl::kernel_dispatch_reset();
    s.SetItemsProcessed(s.iterations() * kArgs);
  });
  benchmark::RegisterBenchmark("exp_array/guarded_exp", [](benchmark::State& s) {
    for (auto _ : s) {
      // Stores into the array as the vector form does, so both sides of the ratio include the
      // writes.
      for (int i = 0; i < kArgs; ++i) exp_out[i] = zyl::guarded_exp(exp_args[i]);
      benchmark::DoNotOptimize(exp_out.data());
    }
    s.SetItemsProcessed(s.iterations() * kArgs);
  });
  // Both array runs are set against the same scalar run. These strings must equal the registered
  // names.
  table.push_back({"exp_array/vec_guarded_exp", {"exp_array/guarded_exp"}});
  table.push_back({"exp_array/vec_guarded_exp_avx2", {"exp_array/guarded_exp"}});
  zyl_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Comes after the run because the reporter collects the times while the benchmarks execute.
  reporter.print_table("Special functions against Boost.Math (double, no promotion) and the C library", table);
  benchmark::Shutdown();
  return 0;
}
