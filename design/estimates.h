// ESTIMATE statements of a BY group: each statement's coefficient row over the MODEL design (and
// the expanded RANDOM part), its estimability verdict, and the same row in parameter-vector order
// for the samplers' store step.
#pragma once
#include <cstdint>

namespace zyl {

struct CoefRowSet;
struct DesignState;
struct EffectNode;
struct MemoryPool;
struct OptionSlot;
struct RunContext;

struct EstimateRows {
  int32_t row_count;         // always 1
  int32_t row_width;         // W: p, plus h with a random part
  int32_t group_coef_count;  // numbers given with GROUP, 0 without
  double* full_rows;         // row_count x W, design-column order
  double* param_row;         // parameter-vector order, in the second half of full_rows' block
  char* label;               // longest label of the step + 1 bytes, NUL-terminated at label_length
  int32_t label_length;
  uint8_t has_random_part;
  uint8_t print_coefficients;
  uint8_t exponentiate;
  uint8_t non_estimable;    // rows that failed the estimability test
  CoefRowSet* fixed_rows;   // after the divisor
  CoefRowSet* random_rows;  // after the expansion: its values are the h expanded coefficients
  int32_t param_width;      // values of param_row: the kept fixed columns, then the random coefficients
};

struct EstimabilityBasis {
  DesignState* design;
  int32_t columns;      // p, the stride of basis
  double* basis;        // p x p: column k is e_k for a kept column, else its regression on the earlier kept ones
  int32_t* pivot_kept;  // 1 swept, 0 singular
};

// Option bits of an ESTIMATE statement (the flags of its record, in the parse's numbering).
inline constexpr int kEstimateFlagPrint = 1;         // 0x40: print the coefficients
inline constexpr int kEstimateFlagRandom = 2;        // 0x20: a random part follows the bar
inline constexpr int kEstimateFlagExponentiate = 3;  // 0x10: exp of the estimate as ExpMean

// Builds the group's EstimateRows into the RunContext. 0, or 1016 when memory ran out (the code is
// raised and the records built so far stay).
[[nodiscard]] int32_t stmt_build_estimates(RunContext* ctx);

// The design effect of each effect of a statement's effect list (-1 where none matches), from the
// pool; null when memory ran out.
int32_t* dsg_match_effects(MemoryPool* pool, const OptionSlot& list, const DesignState* design);

// The design effect of one statement effect: 1 and *found when one matches.
int32_t dsg_find_effect(const EffectNode* effect, const DesignState* design, const int32_t* selectable, int32_t* found,
                        int32_t* run_length);

// Sweeps pivot k of the packed order-n matrix through the host; for a singular pivot records the
// column's coefficients on the earlier kept columns in basis (stride n) and clears its row and
// column. 1 swept, 0 singular.
[[nodiscard]] int32_t dsg_sweep_pivot(double* packed, int32_t k, int32_t n, char* mask, double* work, double tolerance,
                        EstimabilityBasis* basis);

// The basis of the p x p X'X block (packed, read only): a private mask and copy, relative tolerance
// against each diagonal element. The basis arrays are the caller's (zeroed, p x p and p).
void dsg_estimability_basis(const double* xtx, int32_t p, double relative_tolerance, double* copy, char* mask,
                            double* work, EstimabilityBasis* basis);

// Flags each row (1 = not estimable) and returns how many are flagged. Without a basis every row
// is flagged.
[[nodiscard]] int32_t dsg_check_estimable(const double* rows, int32_t row_count, int32_t p, const EstimabilityBasis* basis,
                            double tolerance, int32_t* flags);

// DEBUG=PAR lines of the group's rows.
void stmt_dump_estimates(const RunContext* ctx);

}  // namespace zyl
