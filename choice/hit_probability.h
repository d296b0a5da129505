// The model's probabilities for the choice sets of a BY group at one parameter vector: the set-up
// of the model's own formula (logit, nested logit with its lambdas, probit with its differenced
// covariance) and the walk over the group's choice rows that the hit probability makes.
#pragma once
#include <cstdint>
#include <vector>

#include "records/kestran_run_context.h"

namespace zyl {

// What the probabilities of a set need of one parameter vector.
struct SetProbabilityModel {
  int32_t model_type = 1;        // 1 logit, 2 nested logit, 3 probit
  std::vector<int32_t> nest;     // 0-based nest of each alternative position
  std::vector<double> lambda;    // per nest
  std::vector<double> sums;      // scratch per nest
  std::vector<double> sigma;     // probit: packed lower of order J - 1
};

// The model of the group at the parameters (the ChoiceModelSpec's layout).
SetProbabilityModel ch_out_probability_model(const ChoiceRunContext* ctx, const double* parameters);

// The probabilities of the n alternatives of a set with utilities u; false when the model's
// formula cannot be evaluated (an overflow, a covariance that is not positive definite, a nested
// logit set of another size than J).
[[nodiscard]] bool ch_out_set_probabilities(SetProbabilityModel& model, const double* u, int32_t n, double* p);

// The average model probability of the observed choices at the parameters (allocation data: of the
// allocated units); false when a set cannot be evaluated.
[[nodiscard]] bool ch_out_hit_probability(ChoiceRunContext* ctx, const double* parameters, double* value);

}  // namespace zyl
