// The G side of the mixed model: per RANDOM statement the prior (nu, S), the G
// matrix of every GROUP= level with its inverse, the route of its covariance
// update, and the conjugate draws of that update given the current random
// effects (inverse gamma per variance, inverse Wishart of a whole UN block, the
// unscaled part of a scaled inverse Wishart). Blocks without a conjugate draw
// go to cov_sample_block_nuts.
#pragma once
#include <cstdint>

namespace zyl {

struct MemoryPool;
struct ModelSpec;
struct RandomEffectSpec;
struct RngStream;
struct RunContext;

enum class GsideRoute : int32_t {
  kVarianceComponents,  // VC: one inverse gamma variance per effect
  kSingleVariance,      // TOEP(1) or a one-parameter block of several columns: one
                        // pooled variance
  kDiagonal,            // UN(1) and one-column blocks: one variance per column
  kUnstructured,        // UN: inverse Wishart of the whole block
  kScaledWishart,       // COVPRIOR=SIW: conjugate unscaled part, then the scale
                        // factors
  kNuts,                // every other structure or prior
};

// One RANDOM statement's G side. Arrays are packed blocks of order q, one per
// level.
struct GsideStatement {
  int32_t q = 0;
  int32_t levels = 1;
  int32_t params = 0;  // P per level
  int32_t type = 0;    // TYPE= code
  int32_t band = 0;
  int32_t kind = 0;          // COVPRIOR= kind
  int32_t effect_count = 0;  // VC: kept effects
  const int32_t* effect_columns = nullptr;
  const int32_t* effect_ends = nullptr;
  GsideRoute route = GsideRoute::kNuts;
  double nu = 0.0;                    // prior degrees of freedom
  double* prior_scale = nullptr;      // S (e)
  double* g_blocks = nullptr;         // G per level (levels e)
  double* g_inverse = nullptr;        // G^-1 per level (levels e)
  double* cross = nullptr;            // per level the sum of u u' over its subjects (levels e)
  double* siw_scales = nullptr;       // per level the q scale factors delta (kind 6), 1 at the start
  double* unscaled = nullptr;         // per level Q of a scaled inverse Wishart (levels e)
  int32_t* level_subjects = nullptr;  // n_g
  double* work = nullptr;             // gside_work_size(q) doubles
  char* mask = nullptr;               // q characters
};

// Doubles of work a statement of order q needs.
int64_t gside_work_size(int32_t q);

// The prior degrees of freedom and the diagonal of the prior scale of a
// statement: a given value as it stands (doubled for COVPRIOR=IGAMMA, whose
// shape and scale become inverse-Wishart degrees of freedom and scale), a zero
// one 4 for VC and for UN or TOEP of band 1, q + 3 otherwise.
void gside_prior_values(int32_t type, int32_t band, int32_t q, int32_t kind, double a, double b, double* nu, double* h);

// The route of a block by COVPRIOR= kind, TYPE=, order, band and parameter
// count.
GsideRoute gside_route(int32_t kind, int32_t type, int32_t q, int32_t band, int32_t params);

// Starting values of the covariance parameters of every block (levels blocks of
// params values from block): variances 1, correlations and covariances 0 where
// the structure has them.
void cov_init_values(double* block, int32_t type, int32_t q, int32_t band, int32_t params, int32_t levels);

// Makes the statement's record from the pool: prior, identity G blocks, route.
// False when memory runs out.
[[nodiscard]] bool gside_setup_statement(GsideStatement* g, const RandomEffectSpec* r, MemoryPool* pool);

// The sums u u' of every level from the statement's random effects (subjects x
// q values from u) and each subject's level (null: all level 0).
void gside_cross_products(GsideStatement* g, const double* u, int32_t subjects, const int32_t* subject_level);

// One conjugate draw of level g from its cross products: writes the level's
// parameters (params values from theta_block), G_g and G_g^-1. Returns 0, 1
// when a Wishart draw failed, or 2 when the route has no conjugate draw (kNuts;
// for kScaledWishart the scale factors still need theirs).
[[nodiscard]] int32_t gside_draw_level(GsideStatement* g, int32_t level, double* theta_block, RngStream* stream);

// G_g = Delta Q_g Delta from the level's scale factors and unscaled matrix,
// with its inverse and the level's parameters (scaled inverse Wishart assembly
// after the scale factors moved).
void gside_assemble_scaled(GsideStatement* g, int32_t level, double* theta_block);

// The dispatch point of the No-U-Turn block updates: the covariance block g of
// RANDOM statement `statement` (level `level`) or, with statement -1, of the R
// side, and for a scaled inverse Wishart its scale factor `coordinate` (-1: the
// whole block). It moves the block one transition and leaves theta and the
// block's matrices at the new point. Returns 0, or non-zero with an ERROR in
// the log when the block cannot be moved; the chain then stops.
[[nodiscard]] int32_t cov_sample_block_nuts(RunContext* ctx, GsideStatement* g, int32_t statement, int32_t level,
                              int32_t coordinate, double iteration);

// Where a RANDOM statement's draws live in theta.
struct GsidePlace {
  int64_t coef_start = 0;                  // subject 0's first coefficient
  int64_t cov_start = 0;                   // level 0's covariance parameters
  int32_t subjects = 0;
  const int32_t* subject_level = nullptr;  // GROUP= level per subject; null: all 0
};

// The G update of statement `statement` in both samplers: the levels' cross-products of the
// current random effects, then per level its conjugate draw, or the No-U-Turn transition of the
// block (of each scale factor, then the assembly, for a scaled inverse Wishart). Writes the
// covariance parameters into theta and leaves G and G^-1 current. 0, or 1012 when a draw or
// transition failed (1016 when memory ran out).
[[nodiscard]] int32_t cov_update_gside(RunContext* ctx, GsideStatement* g, int32_t statement, const GsidePlace& at,
                         double* theta, double iteration);

// Its status when this build has no transition for the block.
inline constexpr int32_t kCovNutsNotBuilt = 1012;

}  // namespace zyl
