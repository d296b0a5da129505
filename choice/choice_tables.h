// The procedure's in-memory tables: creation through the output subsystem's table code with the
// procedure's TextIds, and the builders of the model information stage.
#pragma once
#include <cstdint>

#include "records/kestran_run_context.h"
#include "host/abi/output_table.h"

namespace zyl {

// TextIds of the procedure's titles, labels and fixed values (journal KstrJnl).
inline constexpr uint32_t TXT_CH_TITLE_MODEL_INFO = 0x85FFE80B;
inline constexpr uint32_t TXT_CH_TITLE_CLASS_LEVELS = 0x85FFE80D;
inline constexpr uint32_t TXT_CH_VALUES_NOT_SHOWN = 0x85FFE80E;
inline constexpr uint32_t TXT_CH_NOTE_VALUES_NOT_SHOWN = 0x85FFE80F;
inline constexpr uint32_t TXT_CH_TITLE_OTHER = 0x85FFE811;
inline constexpr uint32_t TXT_CH_DATA_SET = 0x85FFE812;
inline constexpr uint32_t TXT_CH_RESPONSE = 0x85FFE814;
inline constexpr uint32_t TXT_CH_MODEL_TYPE = 0x85FFE817;
inline constexpr uint32_t TXT_CH_DATA_KIND = 0x85FFE818;
inline constexpr uint32_t TXT_CH_SEED = 0x85FFE819;
inline constexpr uint32_t TXT_CH_ALGORITHM = 0x85FFE81C;
inline constexpr uint32_t TXT_CH_BURN_IN = 0x85FFE81D;
inline constexpr uint32_t TXT_CH_SIMULATION = 0x85FFE81E;
inline constexpr uint32_t TXT_CH_THINNING = 0x85FFE81F;
inline constexpr uint32_t TXT_CH_FIXED = 0x85FFE820;
inline constexpr uint32_t TXT_CH_RANDOM = 0x85FFE821;
inline constexpr uint32_t TXT_CH_THREADS = 0x85FFE822;
inline constexpr uint32_t TXT_CH_LOGIT = 0x85FFE823;     // then nested logit, probit
inline constexpr uint32_t TXT_CH_STANDARD = 0x85FFE826;  // then MaxDiff, allocation
inline constexpr uint32_t TXT_CH_GAMERMAN = 0x85FFE829;
inline constexpr uint32_t TXT_CH_RANDOM_WALK = 0x85FFE82A;
inline constexpr uint32_t TXT_CH_ALGORITHM3 = 0x85FFE82C;
inline constexpr uint32_t TXT_CH_LATENT = 0x85FFE82D;
inline constexpr uint32_t TXT_CH_TITLE_NOBS = 0x85FFE82E;
inline constexpr uint32_t TXT_CH_OBS_USED = 0x85FFE82F;
inline constexpr uint32_t TXT_CH_OBS_READ = 0x85FFE830;
inline constexpr uint32_t TXT_CH_TITLE_COV = 0x85FFE835;
inline constexpr uint32_t TXT_CH_TITLE_CORR = 0x85FFE836;
inline constexpr uint32_t TXT_CH_TITLE_POST_SUMMARIES = 0x85FFE837;
inline constexpr uint32_t TXT_CH_TITLE_AUTOCORR = 0x85FFE838;
inline constexpr uint32_t TXT_CH_TITLE_POST_INTERVALS = 0x85FFE839;
inline constexpr uint32_t TXT_CH_TITLE_POST_SUM_INT = 0x85FFE83A;
inline constexpr uint32_t TXT_CH_TITLE_GEWEKE = 0x85FFE83B;
inline constexpr uint32_t TXT_CH_TITLE_RAFTERY = 0x85FFE83D;
inline constexpr uint32_t TXT_CH_TITLE_HEIDELBERGER = 0x85FFE83E;
inline constexpr uint32_t TXT_CH_TITLE_ESS = 0x85FFE83F;
inline constexpr uint32_t TXT_CH_TITLE_MCSE = 0x85FFE840;
// The labels of the parameter tables' value columns.
inline constexpr uint32_t TXT_CH_Z_SCORE = 0x85FFE84F;
inline constexpr uint32_t TXT_CH_P_VALUE = 0x85FFE850;
inline constexpr uint32_t TXT_CH_ESS = 0x85FFE851;
inline constexpr uint32_t TXT_CH_CORR_TIME = 0x85FFE852;
inline constexpr uint32_t TXT_CH_EFFICIENCY = 0x85FFE853;
inline constexpr uint32_t TXT_CH_MC_ERROR = 0x85FFE854;
inline constexpr uint32_t TXT_CH_STDDEV = 0x85FFE855;
inline constexpr uint32_t TXT_CH_RATIO = 0x85FFE856;
inline constexpr uint32_t TXT_CH_ALPHA = 0x85FFE857;
inline constexpr uint32_t TXT_CH_CREDIBLE_LOWER = 0x85FFE858;
inline constexpr uint32_t TXT_CH_CREDIBLE_UPPER = 0x85FFE859;
inline constexpr uint32_t TXT_CH_HPD_LOWER = 0x85FFE85A;
inline constexpr uint32_t TXT_CH_HPD_UPPER = 0x85FFE85B;
inline constexpr uint32_t TXT_CH_LAG = 0x85FFE85C;  // takes the lag
inline constexpr uint32_t TXT_CH_N = 0x85FFE85D;
inline constexpr uint32_t TXT_CH_MEAN = 0x85FFE849;
inline constexpr uint32_t TXT_CH_CVM = 0x85FFE872;
inline constexpr uint32_t TXT_CH_CVM_P = 0x85FFE873;
inline constexpr uint32_t TXT_CH_DISCARDED = 0x85FFE875;
inline constexpr uint32_t TXT_CH_HALFWIDTH = 0x85FFE876;
inline constexpr uint32_t TXT_CH_HALFWIDTH_TEST = 0x85FFE877;
inline constexpr uint32_t TXT_CH_REL_HALFWIDTH = 0x85FFE878;
inline constexpr uint32_t TXT_CH_STATIONARITY = 0x85FFE879;
inline constexpr uint32_t TXT_CH_DESCR = 0x85FFE844;
inline constexpr uint32_t TXT_CH_VALUE = 0x85FFE845;
inline constexpr uint32_t TXT_CH_CLASS = 0x85FFE867;
inline constexpr uint32_t TXT_CH_LEVELS = 0x85FFE868;
inline constexpr uint32_t TXT_CH_VALUES = 0x85FFE869;
inline constexpr uint32_t TXT_CH_NOBS_LABEL = 0x85FFE86A;
inline constexpr uint32_t TXT_CH_NOBS_N = 0x85FFE86B;
inline constexpr uint32_t TXT_CH_NOBS_USED = 0x85FFE86C;
inline constexpr uint32_t TXT_CH_NOBS_READ = 0x85FFE86D;
inline constexpr uint32_t TXT_CH_YES = 0x85FFE87A;
inline constexpr uint32_t TXT_CH_NO = 0x85FFE87B;

// A display table named name (NUL-terminated UTF-16) with the TableKind its title selects; null
// without a table factory or when the factory fails.
OutputTable* ch_tab_create(ChoiceRunContext* ctx, const char16_t* name, uint32_t title);
// Sets the current row's cell of a character column to the text of label (as tab_set_label).
[[nodiscard]] int32_t ch_tab_set_label(ChoiceRunContext* ctx, OutputColumn* column, uint32_t label);
// The length of a byte text without trailing blanks; a negative length measures a NUL-terminated
// text; 0 for null.
int64_t ch_out_trimmed_length(const char* text, int64_t length);

OutputTable* ch_out_build_model_info(ChoiceRunContext* ctx);
OutputTable* ch_out_build_class_levels(ChoiceRunContext* ctx);
OutputTable* ch_out_build_nobs(ChoiceRunContext* ctx);

// The three forms of the choice summary (standard, MaxDiff, allocation): 0, -1 without a summary
// row, or the raised highest code.
[[nodiscard]] int32_t ch_out_choice_summary(ChoiceRunContext* ctx);
[[nodiscard]] int32_t ch_out_choice_summary_maxdiff(ChoiceRunContext* ctx);
[[nodiscard]] int32_t ch_out_choice_summary_allocation(ChoiceRunContext* ctx);

}  // namespace zyl
