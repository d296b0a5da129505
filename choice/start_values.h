// Posterior-mode starting values of a choice BY group through the host optimiser.
#pragma once
#include <cstdint>

#include "records/kestran_run_context.h"

namespace zyl {

// The settings of one optimiser run; the ChoiceRunContext points at the block in use.
struct ChoiceStartSettings {
  double (*log_posterior)(double* parameters, ChoiceRunContext* ctx);  // the callback
  ChoiceRunContext* user_data;
  double* start;  // the coefficients, moved in place to the optimum
  const double* lower;
  const double* upper;
  double* covariance;       // packed over the coefficients and the free lambdas (run pool when null)
  int32_t iteration_limit;  // evaluations; 0 for the optimiser's own limit
  int32_t evaluations;
  double last_value;
  const void* work;  // the search's work area (run pool), for the time of the search
};

struct OptimizerObject;

// The optimiser's objective: minus the log posterior (without the random-coefficient terms) of
// the settings' start vector, where the optimiser has put its trial point; 0, or -1 for a point
// that does not evaluate.
[[nodiscard]] int32_t ch_post_start_objective(OptimizerObject* o);

// Maximises the log posterior over the coefficients from the start vector; the covariance of the
// solution follows. 0, or the raised highest code (1012; 1016 for memory).
[[nodiscard]] int32_t ch_smp_optimize_start_values(ChoiceRunContext* ctx, ChoiceStartSettings* settings);

// The packed covariance over n coefficients and the free lambdas: the coefficients' packed block,
// zeros across, and an identity for the lambdas, each element at its place in the packed order
// n + lambdas.
void ch_smp_write_start_covariance(const double* cov, int32_t n, int32_t lambdas, double* out);

// A chain starts only where its model can be evaluated at the starting values `parameters` (the
// group's current parameters, or the nested logit's start vector): the logit models' log
// likelihood without overflow and their log prior, the probit's utility of every row. 0, or the
// run's code raised to 1012 after an ERROR naming what could not be evaluated.
int32_t ch_smp_check_start(ChoiceRunContext* ctx, double* parameters);
// The ERROR of such a start, naming what could not be evaluated; the run's code raised to 1012.
int32_t ch_smp_start_not_evaluable(ChoiceRunContext* ctx, const char* what);

// The ParametersInit table: each coefficient's label and starting value.
void ch_out_print_parameters_init(ChoiceRunContext* ctx);

}  // namespace zyl
