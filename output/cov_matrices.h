// The estimated R and G covariance matrices (and their correlations) at the posterior means,
// written straight to RDV after the posterior tables: R, RCorr, then each RANDOM statement's G and
// GCorr, as the REPEATED and RANDOM statements ask for them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/abi/objects.h"
#include "host/abi/rdv.h"

namespace zyl {

struct RunContext;
struct PosteriorStatsObject;

// One matrix table: its name ("R", "RCorr", "G", "GCorr"), the label's message, the template, the
// statement number for "Idx" (0: none), the block order and one packed matrix per group with the
// group's name (no names: the block has no GROUP= effect).
struct CovMatrixTable {
  const char* name;
  int32_t label_message;
  const char* template_name;
  int32_t index;
  int32_t order;
  std::vector<std::vector<double>> matrices;
  std::vector<std::string> group_names;
};

// The correlations of a packed covariance matrix: 1 on the diagonal, v(i,j)/sqrt(v(i,i) v(j,j))
// elsewhere, and 0 beside a variance that is not positive.
std::vector<double> out_packed_correlation(const std::vector<double>& cov, int32_t order);

// Sends one table; the row buffer comes from the pool. False when it cannot be had.
[[nodiscard]] bool out_deliver_cov_matrix(RdvConnection* connection, MemoryPool* pool, const CovMatrixTable& table);

// The R and G tables the statements ask for, from the posterior means of the covariance
// parameters that the statistics object holds; 0, or the step's code raised to 1016 when memory
// runs out.
[[nodiscard]] int32_t out_print_cov_matrices(RunContext* ctx, PosteriorStatsObject* stats);

}  // namespace zyl
