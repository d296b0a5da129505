// The statistics extension vxbstat: a PosteriorStatsObject over the analysis
// columns of a sample table, its requests and the per-parameter result record.
// Records are zero-filled by whoever fills them; a result pointer left null
// means the statistic was not computed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/abi/objects.h"

namespace zyl {

struct OutputTable;
struct PosteriorStatsObject;

inline constexpr size_t kBstatCreateSlot = 0x50;
inline constexpr uint32_t kRafteryStatusOk = 0x82BFD012;  // RAFTERY_STATUS_OK

struct StatsCreateRequest {
  int32_t one_a;       // 0x00 1
  int32_t one_b;       // 0x04 1
  OutputTable* table;  // 0x08 the sample table
};
static_assert(offsetof(StatsCreateRequest, table) == 0x08);

struct StatsSummaryRequest {
  int32_t options;        // 0x00 option word of the diagnostic options
  int32_t percent_count;  // 0x04
  int32_t alpha_count;    // 0x08
  int32_t pad0;
  const double* percents;  // 0x10 fractions
  const double* alphas;    // 0x18
  uint8_t flags[3];        // 0x20 all 1
  uint8_t pad1[5];
};
static_assert(offsetof(StatsSummaryRequest, percents) == 0x10);
static_assert(offsetof(StatsSummaryRequest, alphas) == 0x18);
static_assert(offsetof(StatsSummaryRequest, flags) == 0x20);

struct StatsAutocorrRequest {
  int32_t lag_count;    // 0x00 listed lags
  int32_t max_lag;      // 0x04 largest autocorrelation lag
  int32_t ess_max_lag;  // 0x08 largest lag for ESS and MCSE
  int32_t pad0;
  const int32_t* lags;  // 0x10
  uint8_t want_ess;     // 0x18
  uint8_t want_mcse;    // 0x19
  uint8_t pad1[6];
};
static_assert(offsetof(StatsAutocorrRequest, ess_max_lag) == 0x08);
static_assert(offsetof(StatsAutocorrRequest, lags) == 0x10);
static_assert(offsetof(StatsAutocorrRequest, want_ess) == 0x18);
static_assert(offsetof(StatsAutocorrRequest, want_mcse) == 0x19);

struct StatsGewekeRequest {
  double first;  // 0x00 fraction at the start
  double last;   // 0x08 fraction at the end
};
static_assert(offsetof(StatsGewekeRequest, last) == 0x08);

struct StatsRafteryRequest {
  double quantile;     // 0x00
  double accuracy;     // 0x08
  double probability;  // 0x10
  double epsilon;      // 0x18
};
static_assert(offsetof(StatsRafteryRequest, epsilon) == 0x18);

struct StatsHeidelbergerRequest {
  double stationarity_alpha;  // 0x00
  double epsilon;             // 0x08
  double halfwidth_alpha;     // 0x10
};
static_assert(offsetof(StatsHeidelbergerRequest, halfwidth_alpha) == 0x10);

struct StatsIntervals {
  int32_t percent_count;  // 0x00
  int32_t pad0;
  int32_t alpha_count;  // 0x08
  int32_t pad1;
  const double* equal_tail;  // 0x10 lower/upper per alpha
  const double* hpd;         // 0x18 lower/upper per alpha
  const double* quantiles;   // 0x20 per percent
};
static_assert(offsetof(StatsIntervals, equal_tail) == 0x10);
static_assert(offsetof(StatsIntervals, hpd) == 0x18);
static_assert(offsetof(StatsIntervals, quantiles) == 0x20);

struct StatsEss {
  double ess;               // 0x00
  double correlation_time;  // 0x08
  double efficiency;        // 0x10
};

struct StatsMcse {
  double mcse;   // 0x00
  double sd;     // 0x08
  double ratio;  // 0x10
};

struct StatsGeweke {
  double z;  // 0x00
  double p;  // 0x08
};

struct StatsRaftery {
  double thin;        // 0x00
  double burn_in;     // 0x08
  double total;       // 0x10
  double minimum;     // 0x18
  double dependence;  // 0x20
};
static_assert(offsetof(StatsRaftery, dependence) == 0x20);

struct StatsHeidelberger {
  int32_t stationarity_passed;  // 0x00
  int32_t pad0;
  double discarded;          // 0x08
  double cvm;                // 0x10
  double reserved18;         // 0x18
  double cvm_p;              // 0x20
  int32_t halfwidth_passed;  // 0x28
  int32_t pad1;
  double rel_halfwidth;  // 0x30
  double halfwidth;      // 0x38
  double mean;           // 0x40
};
static_assert(offsetof(StatsHeidelberger, cvm_p) == 0x20);
static_assert(offsetof(StatsHeidelberger, halfwidth_passed) == 0x28);
static_assert(offsetof(StatsHeidelberger, mean) == 0x40);

struct ParameterStatistics {
  int64_t n;                        // 0x00
  double mean;                      // 0x08
  double sd;                        // 0x10
  const StatsIntervals* intervals;  // 0x18
  const StatsEss* ess;              // 0x20
  const StatsMcse* mcse;            // 0x28
  const StatsGeweke* geweke;        // 0x30
  const StatsRaftery* raftery;      // 0x38
  const StatsHeidelberger* heidel;  // 0x40
  const double* autocorr;           // 0x48 per listed lag
};
static_assert(offsetof(ParameterStatistics, intervals) == 0x18);
static_assert(offsetof(ParameterStatistics, geweke) == 0x30);
static_assert(offsetof(ParameterStatistics, heidel) == 0x40);
static_assert(offsetof(ParameterStatistics, autocorr) == 0x48);

// Codes of get.
inline constexpr int32_t kStatsGetPercents = 0;
inline constexpr int32_t kStatsGetPercentCount = 1;
inline constexpr int32_t kStatsGetLags = 2;
inline constexpr int32_t kStatsGetLagCount = 3;
inline constexpr int32_t kStatsGetAlphas = 4;
inline constexpr int32_t kStatsGetAlphaCount = 5;
inline constexpr int32_t kStatsGetEndOfUse = 11;

struct PosteriorStatsOps {
  int32_t (*get)(PosteriorStatsObject*, int32_t code, void* out,
                 void* reserved);  // 0x00
  const ParameterStatistics* (*parameter)(PosteriorStatsObject*,
                                          int64_t index);  // 0x08
  int32_t (*release)(PosteriorStatsObject** object);       // 0x10
  void* reserved3;                                         // 0x18
  int32_t (*prepare)(PosteriorStatsObject*);               // 0x20
  int32_t (*autocorr)(PosteriorStatsObject*,
                      const StatsAutocorrRequest*);  // 0x28
  int32_t (*summary)(PosteriorStatsObject*,
                     const StatsSummaryRequest*);                       // 0x30
  int32_t (*geweke)(PosteriorStatsObject*, const StatsGewekeRequest*);  // 0x38
  int32_t (*raftery)(PosteriorStatsObject*,
                     const StatsRafteryRequest*);  // 0x40
  int32_t (*heidel)(PosteriorStatsObject*,
                    const StatsHeidelbergerRequest*);                // 0x48
  const double* (*covariance)(PosteriorStatsObject*, int32_t done);  // 0x50
};
static_assert(offsetof(PosteriorStatsOps, parameter) == 0x08);
static_assert(offsetof(PosteriorStatsOps, release) == 0x10);
static_assert(offsetof(PosteriorStatsOps, prepare) == 0x20);
static_assert(offsetof(PosteriorStatsOps, autocorr) == 0x28);
static_assert(offsetof(PosteriorStatsOps, summary) == 0x30);
static_assert(offsetof(PosteriorStatsOps, geweke) == 0x38);
static_assert(offsetof(PosteriorStatsOps, raftery) == 0x40);
static_assert(offsetof(PosteriorStatsOps, heidel) == 0x48);
static_assert(offsetof(PosteriorStatsOps, covariance) == 0x50);

struct PosteriorStatsObject {
  uint32_t tag;  // 0x00
  uint32_t pad;
  void* host_private;            // 0x08
  const PosteriorStatsOps* ops;  // 0x10
};
static_assert(offsetof(PosteriorStatsObject, ops) == 0x10);

// (vxbstat instance, request, journal or NULL) -> the statistics object, or NULL.
using BstatCreateFn = PosteriorStatsObject* (*)(ExtensionInstance*, const StatsCreateRequest*, void* journal);

// The vxbstat instance's typed view.
struct BstatInstance {
  ExtensionInstance base;                       // 0x00
  void* slot18[(kBstatCreateSlot - 0x18) / 8];            // 0x18
  BstatCreateFn create;  // kBstatCreateSlot
};
static_assert(offsetof(BstatInstance, create) == kBstatCreateSlot);

}  // namespace zyl
