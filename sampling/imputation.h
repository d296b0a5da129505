// The missing responses of the generalized model, drawn once per iteration from the response
// distribution at each row's mean, in a parallel pass: each thread draws its partition's missing
// rows from its own stream and writes the value into the row, where the later passes of the
// iteration read it, and into its imputed array, which the reduce merges into thread 0's.
#pragma once
#include <cstdint>

namespace zyl {

struct ResponseFamily;
struct RngStream;
struct RunContext;

struct ImputationPass {
  RunContext* ctx;
};

// 0, or -1 when the model lacks its rows, thread records or family.
[[nodiscard]] int32_t imp_prepare_generalized(RunContext* ctx, ImputationPass* pass);
// Runs the pass: 0, or -1 when the pass or any thread failed (a row's mean not a number).
[[nodiscard]] int32_t imp_run_generalized(ImputationPass& pass);
// The pass worker; context is the RunContext.
void imp_pass_generalized(void* block, void* context);

// One response of the family's distribution with mean mu; phi is the dispersion value (the gamma's
// shape, the negative binomial's k, the inverse Gaussian's and the normal's variance), trials the
// binomial's. MissingValue for a distribution without a draw or invalid arguments.
double imp_draw_response(int32_t distribution, double mu, double phi, double trials, RngStream* stream);

}  // namespace zyl
