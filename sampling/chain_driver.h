// The phases of every sampler's chain: the burn-in, then the sampling iterations of which every
// THIN-th draw is kept. The samplers differ in their step and in what keeping a draw means; the
// order of the iterations, of the host's phase notes and of the stores is the same for all, so it
// lives here once.
#pragma once

#include <cstdint>

#include "host/host_api.h"

namespace zyl {

enum class ChainPhase { kBurnIn, kSampling };

struct ChainPlan {
  int32_t message_group = 0;  // the procedure whose "burn-in" and "sampling" notes the host prints
  int64_t burn_in = 0;
  int64_t samples = 0;
  int64_t thin = 1;          // at least 1
  bool keeps_draws = true;   // false: the chain runs but stores nothing (no parameters to keep)
};

struct ChainOutcome {
  int32_t code = 0;  // 0, or the first nonzero result of a step or a store
  int64_t kept = 0;  // draws stored
};

// A phase hook that does nothing.
struct ChainNoPhaseHook {
  void operator()(ChainPhase, int64_t) const {}
};

inline constexpr int32_t kChainMsgBurnIn = 171;
inline constexpr int32_t kChainMsgSampling = 172;

// Runs the chain:
//   begin(phase, length)  before the phase's note, also for an empty phase;
//   step(it, kept)        one iteration; `it` counts from 1 in the burn-in and from burn_in + 1 in
//                         the sampling phase; `kept` says whether this draw will be stored;
//   store(iteration)      a kept draw, numbered burn_in + 1, burn_in + 1 + thin, ...;
//   end(phase, length)    after the phase's last iteration, also for an empty phase.
// A nonzero result of step or store ends the chain at once with that result.
template <class Step, class Store, class Begin = ChainNoPhaseHook, class End = ChainNoPhaseHook>
ChainOutcome chain_run(const ChainPlan& plan, Step&& step, Store&& store, Begin&& begin = {}, End&& end = {}) {
  ChainOutcome out;
  const int64_t thin = plan.thin < 1 ? 1 : plan.thin;
  for (const ChainPhase phase : {ChainPhase::kBurnIn, ChainPhase::kSampling}) {
    const bool sampling = phase == ChainPhase::kSampling;
    const int64_t length = sampling ? plan.samples : plan.burn_in;
    const int64_t first = sampling ? plan.burn_in + 1 : 1;
    begin(phase, length);
    if (length >= 1) host_issue_message(plan.message_group, sampling ? kChainMsgSampling : kChainMsgBurnIn);
    for (int64_t k = 0; k < length; ++k) {
      const bool keep = sampling && plan.keeps_draws && k % thin == 0;
      if (const int32_t rc = step(first + k, keep)) {
        out.code = rc;
        return out;
      }
      if (!keep) continue;
      if (const int32_t rc = store(static_cast<double>(first + k))) {
        out.code = rc;
        return out;
      }
      ++out.kept;
    }
    end(phase, length);
  }
  return out;
}

}  // namespace zyl
