// The coefficient prior of a choice BY group and its CoeffPrior table.
#pragma once
#include <cstdint>

#include "records/kestran_run_context.h"

namespace zyl {
struct ChoiceModelSpec;
}

namespace zyl {

// Binds the INPUT= data set's variables to the parameters: 0, a host status, or 1 after message
// 127 (COV columns out of order without _NAME_).
[[nodiscard]] int32_t ch_par_read_prior_data_set(ChoiceRunContext* ctx);
// The prior arrays and type: 0, or 1 after a message (code at least 108) or for memory (1016).
[[nodiscard]] int32_t ch_par_read_coeff_prior(ChoiceRunContext* ctx);
// Opens the CoeffPrior table with the columns of the prior type and begins its rows; -1 without
// an RDV manager.
[[nodiscard]] int32_t ch_par_build_coeff_prior_table(ChoiceRunContext* ctx);
// Writes one row per coefficient under the type's template and closes the table.
void ch_par_deliver_coeff_prior(ChoiceRunContext* ctx);

// The coefficient prior of n coefficients as a packed precision (the prior covariance inverted by
// sweeping; zero for a flat prior) and a mean (zeros for priors without one). mask and row are the
// sweep's n bytes and n doubles.
void ch_par_prior_precision(const ChoiceModelSpec* spec, int32_t n, double* precision, double* mean, char* mask,
                            double* row);

}  // namespace zyl
