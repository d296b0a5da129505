// Parameter counts and names of a choice BY group.
#pragma once
#include <cstdint>

#include "records/kestran_run_context.h"

namespace zyl {

struct ModelTexts;

// The block sizes of the parameter vector into the model's counts: 0, or 1 after message 29 (no
// coefficient) or 20 (fewer choice sets than q + w - 1).
[[nodiscard]] int32_t ch_par_count_parameters(ChoiceRunContext* ctx);
// The estimable columns of one design as labels and names (the first column left out with
// skip_intercept); 0, or the raised code after message 39 or a failing levelization.
[[nodiscard]] int32_t ch_par_effect_level_names(ChoiceRunContext* ctx, void* design, const char* mask, int32_t skip_intercept,
                                  ModelTexts* out);
// The parameter-name and parameter-label tables (design's ParamNameTable, run pool) with their
// widths; names cut to 32 characters are made unique (note 157). 0 or the raised code.
[[nodiscard]] int32_t ch_par_build_names(ChoiceRunContext* ctx);

}  // namespace zyl
