// The statistics extension vxbstat: objects over a snapshot of a table's
// analysis columns. Every statistic is computed column by column on the
// extension's threads; each column's results go to its own record, so they do
// not depend on the thread count.
#include "platform/ext_vxbstat.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "host/abi/posterior_stats.h"
#include "host/abi/types.h"
#include "platform/bstat.h"
#include "platform/extensions.h"
#include "platform/host_state.h"
#include "platform/step.h"
#include "platform/thread_threshold.h"

namespace zyl::host {

namespace {

// Builds a statistics object from a table snapshot and serves it through a table of function
// pointers. make_stats copies the columns, marks those with unusable draws and registers the
// object; the later operations fill each column's record, and the record's pointers lead to
// storage beside it. Draws stay in their sampled order for the chain diagnostics, while prepare
// adds sorted copies that the summary needs and Raftery-Lewis reuses when present. Requests are
// checked before results change, and a column whose result is undefined keeps a null pointer.
// Objects end through release or together with the instance that owns them.
constexpr uint32_t kBadRequest = 0x82BFD013;  // a request with values out of range
constexpr uint32_t kOutOfMemory = 0x803FC001;

// 0 lets bstat_threads choose the count; a positive value is used as it stands. Atomic, so it can
// be set while another thread reads it.
std::atomic<int> g_threads{0};

// rec is what callers receive; the other members are the storage its pointers refer to. Those
// addresses hold because cols gets its size once, in make_stats, and is not resized afterwards.
// Resizing it later would leave every pointer in rec dangling.
struct Column {
  ParameterStatistics rec{};
  // False when the column has no draws or at least one NaN or infinite draw. Every later operation
  // tests it first, because mean and sd then hold the missing value and cannot be computed with.
  bool finite = true;
  StatsIntervals intervals{};
  std::vector<double> equal_tail, hpd, quantiles;
  StatsEss ess{};
  StatsMcse mcse{};
  StatsGeweke geweke{};
  StatsRaftery raftery{};
  StatsHeidelberger heidel{};
  std::vector<double> autocorr;
  // Handed to both the Geweke and the Heidelberger-Welch runs and kept between calls. for_columns
  // gives a column to one thread at a time, so it needs no lock of its own.
  bstat::Spectrum0Cache spectra;
};

struct Stats {
  PosteriorStatsObject abi;  // first: the module sees only this
  // Only compared by address, in release_owned, to find the objects of an instance.
  ExtensionImpl* owner = nullptr;
  ColumnSnapshot data;
  std::vector<Column> cols;
  std::vector<std::vector<double>> sorted;  // made by prepare
  bool prepared = false;
  bool ended = false;
  int32_t options = 0;
  // These values are what op_get reports until a summary request replaces them. A summary request
  // without percents or alphas gets the same ones.
  std::vector<double> percents{0.25, 0.5, 0.75};
  std::vector<double> alphas{0.05};
  // The lags behind each column's autocorr, in the same order: autocorr[i] belongs to lags[i].
  std::vector<int32_t> lags;
  // Without a lag list from the caller the object offers these lags; their autocorrelations are
  // computed only when someone asks for the lag list, so ESS alone does not pay for them.
  std::vector<int32_t> default_lags;
  std::vector<double> cov;
  // Says that cov holds a complete matrix. It is set only after the missing entries are written,
  // so a failed computation is started afresh on the next call.
  bool cov_ready = false;
};

// Guards g_live and nothing else; the contents of a Stats object are not covered by it.
std::mutex g_mu;
std::set<Stats*> g_live;

// The cast is valid only while abi is the first member of Stats, so that both share one address.
Stats* impl(PosteriorStatsObject* o) { return reinterpret_cast<Stats*>(o); }

// Runs fn(c) for every column on the extension's threads. A column that runs out of memory
// makes the whole call throw bad_alloc in the caller's thread, after every thread has stopped.
template <typename F>
void for_columns(int64_t p, int64_t draws, F&& fn) {
  // Starting a thread costs more than the statistics of a few thousand draws.
  const int64_t workers =
      too_few_values_for_threads(p * draws) ? 1 : std::max<int64_t>(1, std::min<int64_t>(bstat_threads(), p));
  // fetch_add hands out each column index once, so no two threads write the same Column. Threads
  // that finish early simply take the next index, which evens out columns of unequal cost.
  std::atomic<int64_t> next{0};
  std::atomic<bool> failed{false};
  auto loop = [&] {
    for (int64_t c; !failed.load() && (c = next.fetch_add(1)) < p;) {
      try {
        fn(c);
      } catch (const std::bad_alloc&) {
        // An exception leaving a thread's function would end the process, so it is turned into a
        // flag here. The other threads see the flag before taking another column and stop early.
        failed = true;
      }
    }
  };
  std::vector<std::thread> pool;
  try {
    // Counts from 1 because the caller's thread is a worker too: with 4 threads and 10 columns, 3
    // threads start and the caller runs the same loop beside them.
    for (int64_t w = 1; w < workers; ++w) pool.emplace_back(loop);
  } catch (const std::exception&) {
    // Fewer threads than asked: the ones running take the rest.
  }
  loop();
  // Every thread must be joined before the function returns or throws, since the loop refers to
  // next, failed and fn in this stack frame.
  for (auto& t : pool) t.join();
  if (failed) throw std::bad_alloc();
}

const double* col_data(const Stats* s, int64_t c) { return s->data.columns[c].data(); }

// Only the call that takes the object out of g_live deletes it; a pointer that is no longer
// registered is ignored. The delete runs after the lock is dropped, so g_mu is held just for the
// set operation.
void destroy(Stats* s) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_live.erase(s)) return;
  }
  delete s;
}

// A column's autocorrelations at s->lags, from its autocorrelation function.
void keep_lags(const Stats* s, Column& col, bstat::AutoCorr& acf) {
  col.autocorr.clear();
  for (int32_t k : s->lags) col.autocorr.push_back(acf.at(k));
  // The pointer is taken after the loop because push_back may move the storage. With no lags it is
  // left alone, so callers set rec.autocorr to null beforehand.
  if (!s->lags.empty()) col.rec.autocorr = col.autocorr.data();
}

// The autocorrelations at s->lags of every column whose statistics exist.
void fill_autocorr(Stats* s) {
  for_columns(static_cast<int64_t>(s->cols.size()), s->data.n, [&](int64_t c) {
    Column& col = s->cols[c];
    // Cleared first, so a column without a defined autocorrelation function does not keep a
    // pointer from an earlier lag list.
    col.rec.autocorr = nullptr;
    if (!col.finite) return;
    bstat::AutoCorr acf(col_data(s, c), s->data.n, col.rec.mean);
    if (acf.defined()) keep_lags(s, col, acf);
  });
}

// Makes the default lags the object's lag list, with their autocorrelations.
int32_t take_default_lags(Stats* s) {
  // Empty after the first call, or when the caller named lags of its own; then the present list
  // stands. Asking for the lags or for their count can therefore come first with the same result.
  if (s->default_lags.empty()) return 0;
  // The list must be in place before fill_autocorr runs, which reads s->lags. The clear that
  // follows makes the moved-from vector certainly empty.
  s->lags = std::move(s->default_lags);
  s->default_lags.clear();
  try {
    fill_autocorr(s);
  } catch (const std::bad_alloc&) {
    s->lags.clear();
    return static_cast<int32_t>(kOutOfMemory);
  }
  return 0;
}

int32_t op_get(PosteriorStatsObject* o, int32_t code, void* out, void*) {
  if (!o) return static_cast<int32_t>(kStatusNullPointer);
  Stats* s = impl(o);
  // Handled ahead of the check on out, since this code returns nothing through it.
  if (code == kStatsGetEndOfUse) {
    s->ended = true;  // the results stay readable until release
    return 0;
  }
  if (!out) return static_cast<int32_t>(kStatusNullPointer);
  switch (code) {
    case kStatsGetPercents:
      *static_cast<const double**>(out) = s->percents.data();
      return 0;
    case kStatsGetPercentCount:
      *static_cast<int32_t*>(out) = static_cast<int32_t>(s->percents.size());
      return 0;
    case kStatsGetLags:
      // The pointer given out refers to the object's own vector and holds until the next
      // autocorrelation request replaces the list.
      if (int32_t rc = take_default_lags(s)) return rc;
      *static_cast<const int32_t**>(out) = s->lags.data();
      return 0;
    case kStatsGetLagCount:
      if (int32_t rc = take_default_lags(s)) return rc;
      *static_cast<int32_t*>(out) = static_cast<int32_t>(s->lags.size());
      return 0;
    case kStatsGetAlphas:
      *static_cast<const double**>(out) = s->alphas.data();
      return 0;
    case kStatsGetAlphaCount:
      *static_cast<int32_t*>(out) = static_cast<int32_t>(s->alphas.size());
      return 0;
    default:
      return static_cast<int32_t>(kBadRequest);
  }
}

const ParameterStatistics* op_parameter(PosteriorStatsObject* o, int64_t index) {
  if (!o) return nullptr;
  Stats* s = impl(o);
  if (index < 0 || index >= static_cast<int64_t>(s->cols.size())) return nullptr;
  // The record is updated in place, so a pointer fetched once also shows the results of later
  // operations.
  return &s->cols[index].rec;
}

int32_t op_release(PosteriorStatsObject** o) {
  if (!o || !*o) return static_cast<int32_t>(kStatusNullPointer);
  // destroy looks the address up in g_live before deleting; the caller's handle is then set to
  // null so it does not keep the old address.
  destroy(impl(*o));
  *o = nullptr;
  return 0;
}

int32_t op_prepare(PosteriorStatsObject* o) {
  if (!o) return static_cast<int32_t>(kStatusNullPointer);
  Stats* s = impl(o);
  // The draws do not change after creation, so one sort serves every later summary.
  if (s->prepared) return 0;
  try {
    s->sorted.resize(s->cols.size());
    for_columns(static_cast<int64_t>(s->cols.size()), s->data.n, [s](int64_t c) {
      if (!s->cols[c].finite) return;
      // Sorts a copy: the autocorrelations and the convergence diagnostics need the draws in the
      // order they were sampled. Columns that are not finite keep an empty vector here.
      s->sorted[c] = s->data.columns[c];
      bstat::sort_draws(&s->sorted[c]);
    });
  } catch (const std::bad_alloc&) {
    // prepared stays false, so a later call tries again from the start.
    s->sorted.clear();
    return static_cast<int32_t>(kOutOfMemory);
  }
  s->prepared = true;
  return 0;
}

int32_t summary_impl(PosteriorStatsObject* o, const StatsSummaryRequest* req) {
  if (!o || !req) return static_cast<int32_t>(kStatusNullPointer);
  Stats* s = impl(o);
  if (req->percent_count < 0 || req->alpha_count < 0 || (req->percent_count > 0 && !req->percents) ||
      (req->alpha_count > 0 && !req->alphas))
    return static_cast<int32_t>(kBadRequest);
  std::vector<double> pct(req->percents, req->percents + req->percent_count);
  std::vector<double> alp(req->alphas, req->alphas + req->alpha_count);
  if (pct.empty()) pct = {0.25, 0.5, 0.75};
  if (alp.empty()) alp = {0.05};
  // The negated tests also reject NaN, for which every comparison is false. Percents may be
  // exactly 0 or 1, while alphas must lie strictly between them.
  for (double v : pct)
    if (!(v >= 0 && v <= 1)) return static_cast<int32_t>(kBadRequest);
  for (double v : alp)
    if (!(v > 0 && v < 1)) return static_cast<int32_t>(kBadRequest);
  // Results follow ascending order, not the order of the request: percents 0.9, 0.1 are stored and
  // reported by op_get as 0.1, 0.9. Duplicates are kept.
  std::sort(pct.begin(), pct.end());
  std::sort(alp.begin(), alp.end());
  int32_t rc = op_prepare(o);
  if (rc != 0) return rc;
  // The object changes its settings only after the checks and the sort have succeeded, so a
  // rejected request leaves the earlier summary as it was.
  s->options = req->options;
  s->percents = std::move(pct);
  s->alphas = std::move(alp);
  for_columns(static_cast<int64_t>(s->cols.size()), s->data.n, [s](int64_t c) {
    Column& col = s->cols[c];
    if (!col.finite) return;
    const std::vector<double>& x = s->sorted[c];
    const int64_t n = static_cast<int64_t>(x.size());
    col.quantiles.clear();
    for (double p : s->percents) col.quantiles.push_back(bstat::quantile7(x.data(), n, p));
    col.equal_tail.clear();
    col.hpd.clear();
    for (double a : s->alphas) {
      // Each alpha adds a lower and an upper bound, so alpha number i has its pair at 2i and 2i+1.
      // For alpha 0.05 these are the quantiles at 0.025 and 0.975; hpd uses the same layout.
      col.equal_tail.push_back(bstat::quantile7(x.data(), n, a / 2));
      col.equal_tail.push_back(bstat::quantile7(x.data(), n, 1 - a / 2));
      double lo, hi;
      bstat::hpd_interval(x.data(), n, a, &lo, &hi);
      col.hpd.push_back(lo);
      col.hpd.push_back(hi);
    }
    col.intervals.percent_count = static_cast<int32_t>(s->percents.size());
    col.intervals.alpha_count = static_cast<int32_t>(s->alphas.size());
    // Set once the vectors are complete, because growing them may move their storage. A new
    // summary refills them, so callers must read these pointers again from intervals.
    col.intervals.equal_tail = col.equal_tail.data();
    col.intervals.hpd = col.hpd.data();
    col.intervals.quantiles = col.quantiles.data();
    col.rec.intervals = &col.intervals;
  });
  return 0;
}

// Turns bad_alloc into a status code, so that running out of memory reaches the caller as a return
// value like the other errors.
int32_t op_summary(PosteriorStatsObject* o, const StatsSummaryRequest* req) {
  try {
    return summary_impl(o, req);
  } catch (const std::bad_alloc&) {
    return static_cast<int32_t>(kOutOfMemory);
  }
}

int32_t op_autocorr(PosteriorStatsObject* o, const StatsAutocorrRequest* req) {
  if (!o || !req) return static_cast<int32_t>(kStatusNullPointer);
  Stats* s = impl(o);
  if (req->lag_count < 0 || (req->lag_count > 0 && !req->lags)) return static_cast<int32_t>(kBadRequest);
  std::vector<int32_t> lags(req->lags, req->lags + req->lag_count);
  for (int32_t k : lags)
    if (k < 0) return static_cast<int32_t>(kBadRequest);
  s->lags = lags;
  // Drops defaults still waiting from an earlier request; otherwise the next lag query would
  // replace the list just given.
  s->default_lags.clear();
  if (lags.empty()) {
    // 1, 5, 10 and 50, as far as the largest lag asked for and the draws allow.
    for (int32_t k : {1, 5, 10, 50})
      if ((req->max_lag <= 0 || k <= req->max_lag) && k < s->data.n) s->default_lags.push_back(k);
  }
  // MCSE is derived from the effective sample size, so asking for it alone still computes ESS;
  // rec.ess then stays null.
  const bool want_ess = req->want_ess || req->want_mcse;
  const int64_t ess_lag = std::max<int32_t>(0, req->ess_max_lag);
  try {
    for_columns(static_cast<int64_t>(s->cols.size()), s->data.n, [&](int64_t c) {
      Column& col = s->cols[c];
      // All three are cleared before any early return, so that nothing from a previous request is
      // shown as the answer to this one.
      col.rec.autocorr = nullptr;
      col.rec.ess = nullptr;
      col.rec.mcse = nullptr;
      if (!col.finite) return;
      bstat::AutoCorr acf(col_data(s, c), s->data.n, col.rec.mean);
      if (!acf.defined()) return;
      keep_lags(s, col, acf);
      if (!want_ess) return;
      // With 1000 draws and a correlation time of 4, ESS is 250 and the efficiency 1/tau is 0.25.
      // For an SD of 2 the MCSE is 2 / sqrt(250), about 0.126, and its ratio to the SD about
      // 0.063.
      double tau = acf.correlation_time(ess_lag);
      double ess = s->data.n / tau;
      col.ess = {ess, tau, 1 / tau};
      if (req->want_ess) col.rec.ess = &col.ess;
      if (req->want_mcse) {
        double mcse = col.rec.sd / std::sqrt(ess);
        col.mcse = {mcse, col.rec.sd, mcse / col.rec.sd};
        col.rec.mcse = &col.mcse;
      }
    });
  } catch (const std::bad_alloc&) {
    return static_cast<int32_t>(kOutOfMemory);
  }
  return 0;
}

int32_t geweke_impl(PosteriorStatsObject* o, const StatsGewekeRequest* req) {
  if (!o || !req) return static_cast<int32_t>(kStatusNullPointer);
  // The two fractions may not add up to more than the whole chain, which keeps the segments apart:
  // 0.1 and 0.5 pass, 0.6 and 0.5 do not. NaN fails too.
  if (!(req->first > 0 && req->last > 0 && req->first + req->last <= 1))
    return static_cast<int32_t>(kBadRequest);
  Stats* s = impl(o);
  for_columns(static_cast<int64_t>(s->cols.size()), s->data.n, [&](int64_t c) {
    Column& col = s->cols[c];
    col.rec.geweke = nullptr;
    bstat::GewekeResult g;
    if (col.finite && bstat::geweke(col_data(s, c), s->data.n, req->first, req->last, &g, &col.spectra)) {
      col.geweke = {g.z, g.p};
      col.rec.geweke = &col.geweke;
    }
  });
  return 0;
}

int32_t op_geweke(PosteriorStatsObject* o, const StatsGewekeRequest* req) {
  try {
    return geweke_impl(o, req);
  } catch (const std::bad_alloc&) {
    return static_cast<int32_t>(kOutOfMemory);
  }
}

int32_t raftery_impl(PosteriorStatsObject* o, const StatsRafteryRequest* req) {
  if (!o || !req) return static_cast<int32_t>(kStatusNullPointer);
  if (!(req->quantile > 0 && req->quantile < 1 && req->accuracy > 0 && req->probability > 0 &&
        req->probability < 1 && req->epsilon > 0))
    return static_cast<int32_t>(kBadRequest);
  Stats* s = impl(o);
  const int64_t n = s->data.n;
  // Every column has the same n, so one test decides for all of them and spares the sorting when
  // the chain is too short.
  const bool short_chain = n < bstat::raftery_minimum(req->quantile, req->accuracy, req->probability);
  for_columns(static_cast<int64_t>(s->cols.size()), s->data.n, [&](int64_t c) {
    Column& col = s->cols[c];
    col.rec.raftery = nullptr;
    if (!col.finite || short_chain) return;
    const double* x = col_data(s, c);
    std::vector<double> scratch;
    const double* sorted = nullptr;
    // Uses the sorted copy from op_prepare when there is one. Otherwise the column is sorted into
    // a local vector that lasts just for this call, so the diagnostic does not require prepare
    // first.
    if (s->prepared) {
      sorted = s->sorted[c].data();
    } else {
      scratch.assign(x, x + n);
      bstat::sort_draws(&scratch);
      sorted = scratch.data();
    }
    bstat::RafteryResult r;
    // Needs both orders: x as sampled and sorted ascending.
    if (bstat::raftery_lewis(x, sorted, n, req->quantile, req->accuracy, req->probability, req->epsilon,
                             &r)) {
      col.raftery = {static_cast<double>(r.thin), static_cast<double>(r.burn_in),
                     static_cast<double>(r.total), static_cast<double>(r.minimum), r.dependence};
      col.rec.raftery = &col.raftery;
    }
  });
  if (!short_chain) return 0;
  // The procedures print the table all missing; the reader learns why here.
  char note[320];
  std::snprintf(note, sizeof note,
                "NOTE: The Raftery-Lewis diagnostics need at least %lld draws for quantile %g, accuracy %g and "
                "probability %g; the sample has %lld, so their table shows missing values.",
                static_cast<long long>(bstat::raftery_minimum(req->quantile, req->accuracy, req->probability)),
                req->quantile, req->accuracy, req->probability, static_cast<long long>(n));
  // Written once per call from the caller's thread, after for_columns has joined its workers.
  state().log.line(note);
  return static_cast<int32_t>(kRafteryStatusOk);
}

int32_t op_raftery(PosteriorStatsObject* o, const StatsRafteryRequest* req) {
  try {
    return raftery_impl(o, req);
  } catch (const std::bad_alloc&) {
    return static_cast<int32_t>(kOutOfMemory);
  }
}

int32_t heidel_impl(PosteriorStatsObject* o, const StatsHeidelbergerRequest* req) {
  if (!o || !req) return static_cast<int32_t>(kStatusNullPointer);
  if (!(req->stationarity_alpha > 0 && req->stationarity_alpha < 1 && req->halfwidth_alpha > 0 &&
        req->halfwidth_alpha < 1 && req->epsilon > 0))
    return static_cast<int32_t>(kBadRequest);
  Stats* s = impl(o);
  for_columns(static_cast<int64_t>(s->cols.size()), s->data.n, [&](int64_t c) {
    Column& col = s->cols[c];
    col.rec.heidel = nullptr;
    bstat::HeidelResult h;
    if (!col.finite || !bstat::heidelberger_welch(col_data(s, c), s->data.n, req->stationarity_alpha,
                                                  req->epsilon, req->halfwidth_alpha, &h, &col.spectra))
      return;
    const double miss = missing_value();
    StatsHeidelberger& r = col.heidel;
    // Wipes the fields of an earlier run. The branch for a column that is not stationary sets
    // neither passed flag and relies on this reset for them.
    r = StatsHeidelberger{};
    if (h.stationary) {
      r.stationarity_passed = 1;
      r.discarded = static_cast<double>(h.discarded);
      r.cvm = h.cvm;
      r.cvm_p = h.cvm_p;
      r.halfwidth_passed = h.halfwidth_passed ? 1 : 0;
      // An infinite or NaN ratio is stored as the missing value, so the record carries no
      // non-finite number here.
      r.rel_halfwidth = std::isfinite(h.rel_halfwidth) ? h.rel_halfwidth : miss;
      r.halfwidth = h.halfwidth;
      r.mean = h.mean;
    } else {
      r.discarded = r.cvm = r.cvm_p = r.rel_halfwidth = r.halfwidth = r.mean = miss;
    }
    r.reserved18 = miss;
    col.rec.heidel = &r;
  });
  return 0;
}

int32_t op_heidel(PosteriorStatsObject* o, const StatsHeidelbergerRequest* req) {
  try {
    return heidel_impl(o, req);
  } catch (const std::bad_alloc&) {
    return static_cast<int32_t>(kOutOfMemory);
  }
}

const double* op_covariance(PosteriorStatsObject* o, int32_t done) {
  if (!o) return nullptr;
  Stats* s = impl(o);
  if (done) {
    // Swapping with an empty vector gives the memory back, which clear would not do. The next call
    // with done equal to 0 computes the matrix again.
    std::vector<double>().swap(s->cov);
    s->cov_ready = false;
    return nullptr;
  }
  if (!s->cov_ready) {
    const int64_t p = static_cast<int64_t>(s->cols.size());
    try {
      // Lower triangle by rows, with entry (i, j), j <= i, at i(i+1)/2 + j. Three columns take 6
      // entries, and (2, 1) sits at 3 + 1 = 4.
      s->cov.assign(p * (p + 1) / 2, 0.0);
      std::vector<const double*> ptr(p);
      std::vector<double> means(p);
      for (int64_t c = 0; c < p; ++c) {
        ptr[c] = col_data(s, c);
        // Columns that are not finite hold the missing value as their mean, so NaN is passed
        // instead; their entries are overwritten below in either case.
        means[c] = s->cols[c].finite ? s->cols[c].rec.mean : std::numeric_limits<double>::quiet_NaN();
      }
      bstat::covariance_packed(ptr.data(), s->data.n, p, means.data(), s->cov.data(),
                               too_few_values_for_threads(p * p * s->data.n) ? 1 : bstat_threads());
      // Entries of columns without finite draws, and all of them below 2 draws, are missing.
      for (int64_t i = 0; i < p; ++i)
        for (int64_t j = 0; j <= i; ++j)
          if (s->data.n < 2 || !s->cols[i].finite || !s->cols[j].finite)
            s->cov[i * (i + 1) / 2 + j] = missing_value();
    } catch (const std::bad_alloc&) {
      s->cov.clear();
      return nullptr;
    }
    s->cov_ready = true;
  }
  return s->cov.data();
}

// One table shared by all objects. The initializer is positional, so the entries must keep the
// order of the fields in PosteriorStatsOps; the fourth slot is left null.
const PosteriorStatsOps g_ops{&op_get,     &op_parameter, &op_release,   nullptr,
                              &op_prepare, &op_autocorr,  &op_summary,   &op_geweke,
                              &op_raftery, &op_heidel,    &op_covariance};

PosteriorStatsObject* make_stats(ExtensionInstance* instance, const StatsCreateRequest* req,
                                 void* /*journal*/) {
  if (!instance || !req || !req->table) return nullptr;
  // Owns the object until the last line, so every early return frees it.
  std::unique_ptr<Stats> s;
  try {
    s = std::make_unique<Stats>();
    if (!snapshot_analysis_columns(req->table, &s->data)) return nullptr;
    const int64_t p = static_cast<int64_t>(s->data.columns.size());
    const int64_t n = s->data.n;
    s->cols.resize(p);
    Stats* raw = s.get();
    for_columns(p, n, [raw, n](int64_t c) {
      Column& col = raw->cols[c];
      const double* x = raw->data.columns[c].data();
      col.rec.n = n;
      // The loop below finds nothing wrong in an empty column, so it is marked here and gets
      // missing values for mean and SD.
      if (n == 0) col.finite = false;
      for (int64_t t = 0; t < n; ++t)
        if (!std::isfinite(x[t])) col.finite = false;
      if (col.finite) {
        bstat::mean_sd(x, n, &col.rec.mean, &col.rec.sd);
      } else {
        col.rec.mean = col.rec.sd = missing_value();
      }
    });
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  s->abi.tag = kHostObjectTag;
  s->abi.host_private = s.get();
  s->abi.ops = &g_ops;
  s->owner = reinterpret_cast<ExtensionImpl*>(instance);
  std::lock_guard<std::mutex> lock(g_mu);
  // Registration is required, not bookkeeping: destroy deletes only objects found in g_live.
  g_live.insert(s.get());
  return &s.release()->abi;
}

// Objects still alive when their instance goes are freed with it.
void release_owned(ExtensionImpl* e) {
  // Collected first and destroyed after the lock is released: destroy locks g_mu itself, and
  // erasing from the set during the loop would invalidate its iterator.
  std::vector<Stats*> mine;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    for (Stats* s : g_live)
      if (s->owner == e) mine.push_back(s);
  }
  for (Stats* s : mine) destroy(s);
}

}  // namespace

void setup_vxbstat(ExtensionImpl* e) {
  set_slot(e, kBstatCreateSlot, &make_stats);
  e->on_release = &release_owned;
}

// Negative counts are stored as 0 and so also select the automatic choice.
void set_bstat_threads(int threads) { g_threads = std::max(0, threads); }

int bstat_threads() {
  int t = g_threads.load();
  // A count set explicitly wins over both the cores and the step's partitions.
  if (t > 0) return t;
  // The cores this process may use, and within a step its NTHREADS= (the partitions of its passes):
  // NTHREADS=1 keeps every statistic on the caller's thread, as it does the passes.
  cpu_set_t set;
  CPU_ZERO(&set);
  int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  // Reached when the affinity call fails. hardware_concurrency may itself return 0 for unknown,
  // and then one thread is used.
  if (cores < 1) {
    const unsigned hw = std::thread::hardware_concurrency();
    cores = hw ? static_cast<int>(hw) : 1;
  }
  // With 8 cores and 4 partitions the result is 4; a partition count of 0 or less still gives 1.
  if (const StepState* step = state().step) return std::max(1, std::min(cores, step->pass_partitions));
  return cores;
}

}  // namespace zyl::host
