// The one place where covariance blocks without a conjugate draw are moved.
// This build has no No-U-Turn transition yet: the block cannot move, so the
// chain stops with an ERROR that names the block rather than going on with a
// covariance that never changes.
#include <cstdint>

#include "host/host_api.h"
#include "sampling/gside_update.h"
#include "shell/model_spec.h"
#include "shell/run_context.h"

namespace zyl {

int32_t cov_sample_block_nuts(RunContext* ctx, int32_t statement, int32_t level, int32_t coordinate, double iteration) {
  (void)iteration;
  (void)level;
  const ModelSpec* m = ctx ? ctx->model_spec : nullptr;
  if (statement < 0) {
    host_log_line(
        "ERROR: This build cannot sample the R-side covariance of "
        "this REPEATED statement: it needs the "
        "No-U-Turn sampler, which is not built yet.");
  } else if (coordinate >= 0) {
    host_log_line(
        "ERROR: This build cannot sample the scale factors of "
        "COVPRIOR=SIW in RANDOM statement %d: they "
        "need the No-U-Turn sampler, which is not built yet.",
        statement + 1);
  } else {
    const RandomEffectSpec* r = m && statement < m->random_count ? m->random_specs[statement] : nullptr;
    host_log_line(
        "ERROR: This build cannot sample the covariance of RANDOM "
        "statement %d (TYPE= code %d, COVPRIOR= "
        "kind %d): it needs the No-U-Turn sampler, which is not "
        "built yet. TYPE=VC, TYPE=UN and "
        "TYPE=TOEP(1) with COVPRIOR=IWISHART or IGAMMA are sampled "
        "by conjugate draws.",
        statement + 1, r ? r->cov_type : 0, r ? r->cov_prior_kind : 0);
  }
  return kCovNutsNotBuilt;
}

}  // namespace zyl
