// Optimised starting values of the generalized model: the fixed-and-scale block moved to the
// maximum of its log-likelihood by the host optimiser, with a closed-form restart when the optimiser
// cannot start or cannot improve on the values it was given.
#pragma once
#include <cstdint>

namespace zyl {

struct OptimizerObject;
struct PosteriorModel;
struct RunContext;
struct StartBounds;

// Runs the optimiser on the block in place. 0; otherwise the run's highest code after raising it
// (1016 when memory runs out, else 1012, also when the optimiser cannot be loaded). The rest of the
// parameter vector is not touched.
[[nodiscard]] int32_t smp_optimize_start_values(RunContext* ctx, StartBounds* bounds);

// The optimiser's callbacks: minus the log-likelihood (no prior, no normalising constants) at the
// model's own parameter vector, and its gradient in the block. 0, or -1 when the point cannot be
// evaluated.
[[nodiscard]] int32_t post_start_objective(OptimizerObject* optimizer);
[[nodiscard]] int32_t post_start_gradient(OptimizerObject* optimizer);

// A chain starts only where its model can be evaluated: the log likelihood at the model's
// parameter vector (with its gradient and Hessian in the fixed-and-scale block when the sampler
// uses them: gradient and hessian, of fixed_scale_count and its packed length, are then the
// sampler's own work arrays, left zero) and then the log posterior must be finite. Takes no memory:
// the model's work array holds every density's scratch. 0, or the run's code raised to 1012 after
// an ERROR naming what could not be evaluated.
[[nodiscard]] int32_t smp_check_start(RunContext* ctx, const PosteriorModel& model, double* gradient, double* hessian);

// The closed-form start of the block: fixed effects 0 but the first, which is the link at the mean
// response, and a moment estimate of the dispersion.
void smp_closed_form_start(RunContext* ctx);

}  // namespace zyl
