// Posterior summaries and convergence diagnostics of one chain of draws, as the
// statistics extension vxbstat computes them for every analysis column. The
// definitions follow R's coda (quantile type 7, HPDinterval, autocorr,
// spectrum0.ar, geweke.diag, heidel.diag, raftery.diag); the effective sample
// size cuts the autocorrelation sum at the first lag below 0.05.
//
// Every function takes finite draws (the extension sets a column with NaN or
// infinite draws aside) and returns false where the statistic is not defined
// for the chain; the caller then leaves the result out.
#pragma once
#include <cstdint>
#include <vector>

namespace zyl::host::bstat {

// Standard normal distribution: Phi(x) and its inverse (full double accuracy).
double normal_cdf(double x);
double normal_quantile(double p);

// The Cramer-von Mises distribution function used by the Heidelberger-Welch
// test.
double pcramer(double q);

// Mean and standard deviation (n - 1) in two passes; sd is 0 for n = 1.
void mean_sd(const double* x, int64_t n, double* mean, double* sd);

// Sorts finite draws ascending (a radix sort on the bit patterns: -0 comes before +0).
void sort_draws(std::vector<double>* x);

// R type 7 quantile of sorted draws.
double quantile7(const double* sorted, int64_t n, double p);
// Shortest interval holding round(n (1 - alpha)) + 1 sorted draws, the first
// one on ties.
void hpd_interval(const double* sorted, int64_t n, double alpha, double* lower, double* upper);

// Autocorrelations of one chain, computed lag by lag as they are asked for:
// rho_k = sum_{t<n-k} (x_t - m)(x_{t+k} - m) / sum (x_t - m)^2; 0 at lags of n
// and more.
class AutoCorr {
 public:
  AutoCorr(const double* x, int64_t n, double mean);
  [[nodiscard]] bool defined() const { return c0_ > 0; }  // false for a chain without variance
  double at(int64_t k);
  // tau = 1 + 2 sum rho_1..rho_K, K the last lag before the first rho below
  // 0.05, at most max_lag.
  double correlation_time(int64_t max_lag);

 private:
  std::vector<double> xc_;
  std::vector<double> rho_;
  double c0_ = 0;
};

// Spectral density at zero from the AIC-chosen Yule-Walker AR fit; 0 for a
// constant or linear chain. Needs n >= 2.
[[nodiscard]] bool spectrum0_ar(const double* x, int64_t n, double* s0, int* order = nullptr);

// Spectra already computed for windows of one chain; Geweke's last window and the
// Heidelberger-Welch second half are often the same.
struct Spectrum0Cache {
  struct Entry {
    const double* x;
    int64_t n;
    double s0;
  };
  std::vector<Entry> entries;
  [[nodiscard]] bool get(const double* x, int64_t n, double* s0);
};

struct GewekeResult {
  double z, p;
};
[[nodiscard]] bool geweke(const double* x, int64_t n, double first, double last, GewekeResult* out,
            Spectrum0Cache* cache = nullptr);

struct HeidelResult {
  bool stationary;
  int64_t discarded;
  double cvm, cvm_p;
  bool halfwidth_passed;
  double rel_halfwidth, halfwidth, mean;
};
// False only when the test cannot run at all (fewer than 2 draws, no variance).
[[nodiscard]] bool heidelberger_welch(const double* x, int64_t n, double alpha_s, double eps, double alpha_h,
                        HeidelResult* out, Spectrum0Cache* cache = nullptr);

struct RafteryResult {
  int64_t thin, burn_in, total, minimum;
  double dependence;  // to 3 significant figures
};
int64_t raftery_minimum(double q, double r, double s);
// sorted is x in ascending order. False when n is below the minimum or the
// dichotomised chain never changes state.
[[nodiscard]] bool raftery_lewis(const double* x, const double* sorted, int64_t n, double q, double r, double s, double eps,
                   RafteryResult* out);

// Packed lower-triangular covariance (n - 1) of p columns of n draws each; out
// has p (p + 1) / 2 entries, row i holding columns 0..i. The column means are
// given. Work is split over threads by rows of the result, so the values do not
// depend on the thread count. Throws bad_alloc when memory runs out.
void covariance_packed(const double* const* columns, int64_t n, int64_t p, const double* means, double* out,
                       int threads);

}  // namespace zyl::host::bstat
