/*
 * Maps parameter row positions to statistics indexes and writes the value cells of a parameter's
 * row. Each table kind is described by constant column lists, and every column carries the
 * function that reads its value from the statistics. out_parameter_columns picks the lists for a
 * plan, and out_fill_parameter_cells walks them in step with the linked output columns. The table
 * must therefore have been built from the same plan, or values land under the wrong headings.
 */
#include "output/parameter_rows.h"

#include "host/abi/types.h"
#include "output/table_create.h"

namespace zyl {

// Positions run in a fixed order: design columns, scale parameters, then, only with RANDOM
// statements, the covariance parameters and the random effects. With three columns swept "101",
// one scale parameter, two covariance parameters and one statement monitoring 2 subjects of 1
// coefficient, count is 3+1+2+2 = 8 and the entries are 0, -1, 1, 2, 3, 4, 5, 6.
ParamIndexMap* out_build_param_index_map(const ParamMapLayout& layout, MemoryPool* pool) {
  if (!pool || !pool->allocate) return nullptr;
  int64_t count = layout.fixed_columns + layout.scale_parameters;
  if (layout.random_statements > 0) {
    count += layout.covariance_parameters;
    for (int32_t s = 0; s < layout.random_statements; ++s) {
      // One position for every coefficient of every monitored subject. The cast makes the product
      // 64-bit before it is added.
      count += static_cast<int64_t>(layout.monitored[s]) * layout.coefficients[s];
    }
  }
  auto* map = static_cast<ParamIndexMap*>(pool->allocate(pool, sizeof(ParamIndexMap), kPoolZeroFill));
  if (!map) return nullptr;
  map->count = static_cast<int32_t>(count);
  // A map without entries is a valid result here, unlike the null of a failed allocation, so
  // callers must test entries before indexing.
  if (layout.count_only || count == 0) return map;
  map->entries = static_cast<int32_t*>(pool->allocate(pool, sizeof(int32_t) * static_cast<size_t>(count), kPoolZeroFill));
  if (!map->entries) return nullptr;
  int32_t next = 0;
  int64_t k = 0;
  for (int32_t c = 0; c < layout.fixed_columns; ++c) {
    // A redundant column keeps its row position but uses up no index, so the kept columns after it
    // stay in step with the statistics. Without a swept string every column counts as kept.
    map->entries[k++] = layout.swept && layout.swept[c] == '0' ? -1 : next++;
  }
  // Only design columns can be redundant; the positions after them take consecutive indexes.
  for (; k < count; ++k) map->entries[k] = next++;
  return map;
}

namespace {

// Writes cells from left to right along the column list. It moves on even when a column has no set
// slot, so the later values keep their places, and once the list has ended further values are
// dropped. The slot gets an untyped address, so an integer column needs put_int and a double
// column put.
struct CellWriter {
  OutputColumn* col;
  void put(double v) {
    if (!col) return;
    if (col->ops && col->ops->set_value) col->ops->set_value(col, &v, 1);
    col = col->next;
  }
  void put_int(int32_t v) {
    if (!col) return;
    if (col->ops && col->ops->set_value) col->ops->set_value(col, &v, 1);
    col = col->next;
  }
};

using Stats = const ParameterStatistics*;

const StatsIntervals* intervals(Stats s) { return s ? s->intervals : nullptr; }
// The index is not checked against the vector's length: the plan's repeat must not exceed the
// number of quantiles the statistics hold.
double quantile(Stats s, const CellArgs& a) {
  const StatsIntervals* iv = intervals(s);
  return iv && iv->quantiles ? iv->quantiles[a.index] : a.miss;
}
// Bounds lie in pairs, lower then upper, for each alpha: the upper bound of the second alpha is
// element 2 * 1 + 1 = 3.
double equal_tail(Stats s, const CellArgs& a, int32_t bound) {
  const StatsIntervals* iv = intervals(s);
  return iv && iv->equal_tail ? iv->equal_tail[2 * a.index + bound] : a.miss;
}
// Same pair layout as equal_tail, but the alpha is an argument of its own, so PostSumInt can stay
// on the first alpha while PostIntervals follows the row.
double hpd(Stats s, int32_t alpha, int32_t bound, double miss) {
  const StatsIntervals* iv = intervals(s);
  return iv && iv->hpd ? iv->hpd[2 * alpha + bound] : miss;
}

// N falls back to 0 and not to the missing value, since a parameter without statistics has no
// observations to count.
constexpr ParameterColumn kBasics[] = {
    {u"N", &SummaryTexts::n, [](Stats s, const CellArgs&) { return s ? static_cast<double>(s->n) : 0.0; }, false},
    {u"Mean", &SummaryTexts::mean, [](Stats s, const CellArgs& a) { return s ? s->mean : a.miss; }, false},
    {u"StdDev", &SummaryTexts::stddev, [](Stats s, const CellArgs& a) { return s ? s->sd : a.miss; }, false},
};
// Labelled by delivery from the percent attached to it.
constexpr ParameterColumn kQuantile[] = {{u"Quantile", nullptr, quantile, false}};
// Read from the plan and not from the statistics, so a row without statistics still shows its
// alpha.
constexpr ParameterColumn kAlpha[] = {
    {u"Alpha", &SummaryTexts::alpha, [](Stats, const CellArgs& a) { return a.alphas ? a.alphas[a.index] : a.miss; },
     false},
};
constexpr ParameterColumn kEqualTail[] = {
    {u"CredibleLower", &SummaryTexts::credible_lower, [](Stats s, const CellArgs& a) { return equal_tail(s, a, 0); },
     false},
    {u"CredibleUpper", &SummaryTexts::credible_upper, [](Stats s, const CellArgs& a) { return equal_tail(s, a, 1); },
     false},
};
constexpr ParameterColumn kHpd[] = {
    {u"HPDLower", &SummaryTexts::hpd_lower, [](Stats s, const CellArgs& a) { return hpd(s, a.index, 0, a.miss); },
     false},
    {u"HPDUpper", &SummaryTexts::hpd_upper, [](Stats s, const CellArgs& a) { return hpd(s, a.index, 1, a.miss); },
     false},
};
// PostSumInt: the basics and the HPD interval of the first alpha.
constexpr ParameterColumn kSumInt[] = {
    kBasics[0], kBasics[1], kBasics[2],
    {u"HPDLower", &SummaryTexts::hpd_lower, [](Stats s, const CellArgs& a) { return hpd(s, 0, 0, a.miss); }, false},
    {u"HPDUpper", &SummaryTexts::hpd_upper, [](Stats s, const CellArgs& a) { return hpd(s, 0, 1, a.miss); }, false},
};
// Named and labelled by the builder from the lag.
constexpr ParameterColumn kLag[] = {
    {u"Lag", &SummaryTexts::lag,
     [](Stats s, const CellArgs& a) { return s && s->autocorr ? s->autocorr[a.index] : a.miss; }, false},
};
constexpr ParameterColumn kEss[] = {
    {u"ESS", &SummaryTexts::ess, [](Stats s, const CellArgs& a) { return s && s->ess ? s->ess->ess : a.miss; }, false},
    {u"CorrTime", &SummaryTexts::corr_time,
     [](Stats s, const CellArgs& a) { return s && s->ess ? s->ess->correlation_time : a.miss; }, false},
    {u"Efficiency", &SummaryTexts::efficiency,
     [](Stats s, const CellArgs& a) { return s && s->ess ? s->ess->efficiency : a.miss; }, false},
};
// The standard deviation comes from the MCSE results, not from the basics, so it is missing when
// those results are, even if s->sd is there.
constexpr ParameterColumn kMcse[] = {
    {u"MCError", &SummaryTexts::mc_error,
     [](Stats s, const CellArgs& a) { return s && s->mcse ? s->mcse->mcse : a.miss; }, false},
    {u"StdDev", &SummaryTexts::stddev, [](Stats s, const CellArgs& a) { return s && s->mcse ? s->mcse->sd : a.miss; },
     false},
    {u"Ratio", &SummaryTexts::ratio, [](Stats s, const CellArgs& a) { return s && s->mcse ? s->mcse->ratio : a.miss; },
     false},
};
constexpr ParameterColumn kGeweke[] = {
    {u"zScore", &SummaryTexts::z_score, [](Stats s, const CellArgs& a) { return s && s->geweke ? s->geweke->z : a.miss; },
     false},
    {u"pValue", &SummaryTexts::p_value, [](Stats s, const CellArgs& a) { return s && s->geweke ? s->geweke->p : a.miss; },
     false},
};
constexpr ParameterColumn kRaftery[] = {
    {u"NBurn", nullptr, [](Stats s, const CellArgs& a) { return s && s->raftery ? s->raftery->burn_in : a.miss; },
     false},
    {u"NTotal", nullptr, [](Stats s, const CellArgs& a) { return s && s->raftery ? s->raftery->total : a.miss; },
     false},
    {u"NMin", nullptr, [](Stats s, const CellArgs& a) { return s && s->raftery ? s->raftery->minimum : a.miss; },
     false},
    {u"DepFactor", nullptr,
     [](Stats s, const CellArgs& a) { return s && s->raftery ? s->raftery->dependence : a.miss; }, false},
};
// The two tests are integer cells, -1 without statistics.
constexpr ParameterColumn kHeidelberger[] = {
    {u"StationarityTest", &SummaryTexts::stationarity,
     [](Stats s, const CellArgs&) { return s && s->heidel ? s->heidel->stationarity_passed : -1.0; }, true},
    {u"Discarded", &SummaryTexts::discarded,
     [](Stats s, const CellArgs& a) { return s && s->heidel ? s->heidel->discarded : a.miss; }, false},
    {u"CVMStat", &SummaryTexts::cvm, [](Stats s, const CellArgs& a) { return s && s->heidel ? s->heidel->cvm : a.miss; },
     false},
    {u"CVMpValue", &SummaryTexts::cvm_p,
     [](Stats s, const CellArgs& a) { return s && s->heidel ? s->heidel->cvm_p : a.miss; }, false},
    {u"HalfWidthTest", &SummaryTexts::halfwidth_test,
     [](Stats s, const CellArgs&) { return s && s->heidel ? s->heidel->halfwidth_passed : -1.0; }, true},
    {u"HalfWidth", &SummaryTexts::halfwidth,
     [](Stats s, const CellArgs& a) { return s && s->heidel ? s->heidel->halfwidth : a.miss; }, false},
    {u"Mean", nullptr, [](Stats s, const CellArgs& a) { return s && s->heidel ? s->heidel->mean : a.miss; }, false},
    {u"RelHalfWidth", &SummaryTexts::rel_halfwidth,
     [](Stats s, const CellArgs& a) { return s && s->heidel ? s->heidel->rel_halfwidth : a.miss; }, false},
};

// Takes the length from the array itself, so adding a column to a list needs no second change
// here. The run only points at the list, which is static, so runs can be returned by value.
template <size_t N>
constexpr ColumnRun once(const ParameterColumn (&columns)[N]) {
  return {columns, static_cast<int32_t>(N), false};
}
// Accepts a one-column list only; a longer one fails to compile.
constexpr ColumnRun repeated(const ParameterColumn (&columns)[1]) { return {columns, 1, true}; }

}  // namespace

ColumnRuns out_parameter_columns(const ParameterCellPlan& plan) {
  switch (plan.kind) {
    case TABLE_KIND_POST_SUMMARIES: return {{once(kBasics), repeated(kQuantile)}, 2};
    case TABLE_KIND_POST_INTERVALS: {
      // Alpha comes first, and the interval kinds follow as asked for. Both together fill all
      // three runs, so another interval kind would need a larger array in ColumnRuns.
      ColumnRuns r{{once(kAlpha)}, 1};
      if (plan.equal_tail) r.runs[r.count++] = once(kEqualTail);
      if (plan.hpd) r.runs[r.count++] = once(kHpd);
      return r;
    }
    case TABLE_KIND_POST_SUM_INT: return {{once(kSumInt)}, 1};
    case TABLE_KIND_AUTOCORR: return {{repeated(kLag)}, 1};
    case TABLE_KIND_ESS: return {{once(kEss)}, 1};
    case TABLE_KIND_MCSE: return {{once(kMcse)}, 1};
    case TABLE_KIND_GEWEKE: return {{once(kGeweke)}, 1};
    case TABLE_KIND_RAFTERY: return {{once(kRaftery)}, 1};
    case TABLE_KIND_HEIDELBERGER: return {{once(kHeidelberger)}, 1};
    default: return {{}, 0};
  }
}

void out_fill_parameter_cells(OutputColumn* first, const ParameterStatistics* s, const ParameterCellPlan& plan,
                              int32_t alpha) {
  // Applies only when the whole statistics object is null. Where just one part of it is absent,
  // such as the intervals, the cells get the ordinary missing value.
  const bool underscore = plan.underscore_missing && !s &&
                          (plan.kind == TABLE_KIND_POST_SUMMARIES || plan.kind == TABLE_KIND_POST_INTERVALS ||
                           plan.kind == TABLE_KIND_POST_SUM_INT || plan.kind == TABLE_KIND_AUTOCORR);
  CellArgs args{underscore ? special_missing('_') : missing_value(), plan.alphas, alpha};
  CellWriter w{first};
  const ColumnRuns runs = out_parameter_columns(plan);
  for (int32_t r = 0; r < runs.count; ++r) {
    const ColumnRun& run = runs.runs[r];
    const int32_t times = run.repeated ? plan.repeat : 1;
    for (int32_t i = 0; i < times; ++i) {
      // In a repeated run the index counts the repeats; elsewhere it is the row's alpha.
      // PostSummaries with repeat 3 thus writes N, Mean and StdDev, then quantiles 0, 1 and 2.
      args.index = run.repeated ? i : alpha;
      for (int32_t k = 0; k < run.count; ++k) {
        const ParameterColumn& c = run.columns[k];
        const double v = c.value(s, args);
        // The readers all return double, so integer cells are converted here, and the -1.0 of a
        // test without statistics becomes -1.
        if (c.integer) {
          w.put_int(static_cast<int32_t>(v));
        } else {
          w.put(v);
        }
      }
    }
  }
}

}  // namespace zyl
