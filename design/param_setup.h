// The parameter stage of a BY group: the layout of the parameter vector, its streams, names, prior
// table, starting values and the posterior-sample table, then the sampler.
#pragma once
#include <cstdint>
#include <vector>

#include "host/abi/host_sampler.h"

namespace zyl {

struct RunContext;
struct RngStream;
struct ModelSpec;

// The layout counts and offsets alone, without allocations: 0, or the highest code raised to at
// least 3000 when the model has no parameter.
[[nodiscard]] int32_t par_compute_layout(RunContext* ctx);
// The whole stage: 0 or the run's highest code.
[[nodiscard]] int32_t par_setup_group(RunContext* ctx);
// Names and labels of every parameter in vector order (and of the imputed responses).
[[nodiscard]] int32_t par_build_names(RunContext* ctx);
// The row number recorded for each missing response of the group, in slot order: what its imputed
// column is named after and what the output data set unites the groups' imputed responses by.
std::vector<int64_t> par_missing_rows(const ModelSpec& m);
// The ByPostSample table and its columns.
[[nodiscard]] int32_t par_define_sample_columns(RunContext* ctx);
// The CoeffPrior table through RDV, built when the model has fixed-effect or scale parameters.
void par_deliver_coeff_prior(RunContext* ctx);
// The ParametersInit table (parameter, starting value).
[[nodiscard]] int32_t out_print_parameters_init(RunContext* ctx);

// DEBUG=PAR: the starting vector, the layout, the stream seeds and the first stored ByPostSample row to the
// log.
[[nodiscard]] bool par_dump_requested();
void par_dump(RunContext* ctx);
// The starting vector, before the sampler moves it.
void par_dump_start(RunContext* ctx);

// Seeds of the streams: the main stream's request (SEED= when above 0, else the clock), and the
// request of thread stream i, derived from the same effective seed so that no two streams coincide.
int64_t par_main_seed(int32_t seed);
int64_t par_thread_seed(int64_t main_seed, int32_t thread);

// Message numbers of the parameter stage.
inline constexpr int32_t kMsgNoParameters = 29;
inline constexpr int32_t kMsgInitShort = 72;
inline constexpr int32_t kMsgInitLong = 73;
inline constexpr int32_t kMsgTitleConstantPrior = 122;
inline constexpr int32_t kMsgTitleIndepNormalPrior = 123;
inline constexpr int32_t kMsgTitleNormalPrior = 124;
inline constexpr int32_t kMsgNamesCut = 157;
inline constexpr int32_t kMsgResponseNameCut = 158;
inline constexpr int32_t kMsgNoSamples = 194;
inline constexpr int32_t kMsgStartFailed = 190;
inline constexpr int32_t kMsgTitleInit = 174;

}  // namespace zyl
