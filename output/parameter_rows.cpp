#include "output/parameter_rows.h"

#include "host/abi/types.h"
#include "output/table_create.h"

namespace zyl {

ParamIndexMap* out_build_param_index_map(const ParamMapLayout& layout, MemoryPool* pool) {
  if (!pool || !pool->allocate) return nullptr;
  int64_t count = layout.fixed_columns + layout.scale_parameters;
  if (layout.random_statements > 0) {
    count += layout.covariance_parameters;
    for (int32_t s = 0; s < layout.random_statements; ++s) {
      count += static_cast<int64_t>(layout.monitored[s]) * layout.coefficients[s];
    }
  }
  auto* map = static_cast<ParamIndexMap*>(pool->allocate(pool, sizeof(ParamIndexMap), kPoolZeroFill));
  if (!map) return nullptr;
  map->count = static_cast<int32_t>(count);
  if (layout.count_only || count == 0) return map;
  map->entries = static_cast<int32_t*>(pool->allocate(pool, sizeof(int32_t) * static_cast<size_t>(count), kPoolZeroFill));
  if (!map->entries) return nullptr;
  int32_t next = 0;
  int64_t k = 0;
  for (int32_t c = 0; c < layout.fixed_columns; ++c) {
    map->entries[k++] = layout.swept && layout.swept[c] == '0' ? -1 : next++;
  }
  for (; k < count; ++k) map->entries[k] = next++;
  return map;
}

namespace {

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

}  // namespace

void out_fill_parameter_cells(OutputColumn* first, const ParameterStatistics* s, const ParameterCellPlan& plan,
                              int32_t alpha) {
  const bool underscore = plan.underscore_missing && !s &&
                          (plan.kind == TABLE_KIND_POST_SUMMARIES || plan.kind == TABLE_KIND_POST_INTERVALS ||
                           plan.kind == TABLE_KIND_POST_SUM_INT || plan.kind == TABLE_KIND_AUTOCORR);
  const double miss = underscore ? special_missing('_') : missing_value();
  CellWriter w{first};
  auto basics = [&] {
    w.put(s ? static_cast<double>(s->n) : 0.0);
    w.put(s ? s->mean : miss);
    w.put(s ? s->sd : miss);
  };
  const StatsIntervals* iv = s ? s->intervals : nullptr;
  switch (plan.kind) {
    case TABLE_KIND_POST_SUMMARIES:
      basics();
      for (int32_t i = 0; i < plan.repeat; ++i) w.put(iv && iv->quantiles ? iv->quantiles[i] : miss);
      break;
    case TABLE_KIND_POST_INTERVALS:
      w.put(plan.alphas ? plan.alphas[alpha] : miss);
      if (plan.equal_tail) {
        w.put(iv && iv->equal_tail ? iv->equal_tail[2 * alpha] : miss);
        w.put(iv && iv->equal_tail ? iv->equal_tail[2 * alpha + 1] : miss);
      }
      if (plan.hpd) {
        w.put(iv && iv->hpd ? iv->hpd[2 * alpha] : miss);
        w.put(iv && iv->hpd ? iv->hpd[2 * alpha + 1] : miss);
      }
      break;
    case TABLE_KIND_POST_SUM_INT:
      basics();
      w.put(iv && iv->hpd ? iv->hpd[0] : miss);
      w.put(iv && iv->hpd ? iv->hpd[1] : miss);
      break;
    case TABLE_KIND_AUTOCORR:
      for (int32_t i = 0; i < plan.repeat; ++i) w.put(s && s->autocorr ? s->autocorr[i] : miss);
      break;
    case TABLE_KIND_ESS: {
      const StatsEss* e = s ? s->ess : nullptr;
      w.put(e ? e->ess : miss);
      w.put(e ? e->correlation_time : miss);
      w.put(e ? e->efficiency : miss);
      break;
    }
    case TABLE_KIND_MCSE: {
      const StatsMcse* m = s ? s->mcse : nullptr;
      w.put(m ? m->mcse : miss);
      w.put(m ? m->sd : miss);
      w.put(m ? m->ratio : miss);
      break;
    }
    case TABLE_KIND_GEWEKE: {
      const StatsGeweke* g = s ? s->geweke : nullptr;
      w.put(g ? g->z : miss);
      w.put(g ? g->p : miss);
      break;
    }
    case TABLE_KIND_RAFTERY: {
      const StatsRaftery* r = s ? s->raftery : nullptr;
      w.put(r ? r->burn_in : miss);
      w.put(r ? r->total : miss);
      w.put(r ? r->minimum : miss);
      w.put(r ? r->dependence : miss);
      break;
    }
    case TABLE_KIND_HEIDELBERGER: {
      const StatsHeidelberger* h = s ? s->heidel : nullptr;
      w.put_int(h ? h->stationarity_passed : -1);
      w.put(h ? h->discarded : miss);
      w.put(h ? h->cvm : miss);
      w.put(h ? h->cvm_p : miss);
      w.put_int(h ? h->halfwidth_passed : -1);
      w.put(h ? h->halfwidth : miss);
      w.put(h ? h->mean : miss);
      w.put(h ? h->rel_halfwidth : miss);
      break;
    }
    default: break;
  }
}

}  // namespace zyl
