// The log posterior's view of a running chain, shared by both samplers: the PosteriorModel of
// the group with the coefficient prior, the residual prior and each RANDOM statement's G blocks
// and covariance prior, for the LogLike/LogPost columns and DIC.
#pragma once
#include <cstdint>

#include "sampling/log_posterior.h"
#include "sampling/store_step.h"

namespace zyl {

struct DicRecord;
struct GsideStatement;
struct RsideState;
struct RunContext;

struct ChainEvaluation {
  PosteriorModel model{};
  PosteriorEval eval{};
  StorePosterior store{};
  double rside_scale = 0.0;
};

// Fills ev from the group (arrays from the group pool). statements holds the chain's G side of
// every RANDOM statement; a and b are the residual prior's degrees of freedom and sum of squares
// (a normal identity model's). False when memory runs out or the group has no model.
[[nodiscard]] bool smp_make_evaluation(RunContext* ctx, const GsideStatement* const* statements, double a, double b,
                         ChainEvaluation* ev);

// Fills step to store the group's parameters, scored by ev: imputed holds the imputed responses (null:
// the table has no columns of them); log_likelihood receives each stored draw's; the parameter sums
// are the DicRecord's, or else the pool's. False when memory runs out.
[[nodiscard]] bool smp_make_store_step(RunContext* ctx, ChainEvaluation& ev, const double* imputed,
                                       double* log_likelihood, StoreStep* step);

// The end of a chain with `kept` stored draws: DIC from the DicRecord (dic non-null; theta, of
// the model's total parameters, then holds the posterior means), or else, when the store step
// summed the G-side parameters, their posterior means in place. Sets the run's kept-draw count;
// without a kept draw a NOTE says nothing is averaged. With an R side of several parameters a
// group, DIC comes from its own log-likelihood sums. 0, or -1 when DIC cannot be evaluated.
[[nodiscard]] int32_t smp_finish_chain(RunContext* ctx, DicRecord* dic, ChainEvaluation& ev, const StoreStep& step,
                         int32_t kept, bool dump, RsideState* rside = nullptr);

// After the chain's table is finished: a WARNING for each sampler block of the group (the fixed
// effects, the scale or each R-side group, each G-side block, each RANDOM statement's coefficients)
// whose kept draws never moved, and the code raised to at least 4 when there is one.
void smp_warn_unmoved_blocks(RunContext* ctx, OutputTable* table);

}  // namespace zyl
