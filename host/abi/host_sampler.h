// The host's sampler extension vxbsamp: the settings record a procedure fills to
// describe its chain (read by the extension), the sampler object and the view of
// the DIC record the extension fills.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/abi/objects.h"
#include "host/abi/output_table.h"

namespace zyl {

using HostLogPosteriorFn = double (*)(double* parameters, void* user_data);

struct HostSamplerCallback {
  void* user_data;         // 0x00
  HostLogPosteriorFn log_posterior;  // 0x08
};
static_assert(offsetof(HostSamplerCallback, log_posterior) == 0x08);
static_assert(sizeof(HostSamplerCallback) == 16);

struct HostSamplerParameter {
  int64_t name_length;     // 0x00 not filled
  int64_t reserved;        // 0x08
  const char* name;        // 0x10 NUL-terminated
};
static_assert(offsetof(HostSamplerParameter, name) == 0x10);
static_assert(sizeof(HostSamplerParameter) == 24);

// What DIC is computed from, in both procedures' samplers and the host sampler extension: the
// running sums of the kept draws (when the caller gave room for them), the parameter vector, the
// sum of the log likelihoods and the counts, then the results.
struct DicRecord {
  double* parameter_sums;  // 0x00 p doubles, or NULL
  double* parameters;      // 0x08 set by the caller
  double loglik_sum;       // 0x10 later Dbar
  double d_mean;           // 0x18
  double pd;               // 0x20
  double dic;              // 0x28
  int32_t kept_draws;      // 0x30
  int32_t parameter_count; // 0x34
  void* run_context;       // 0x38 the step's run context (ZORVEL); never read, kept for the layout
};
static_assert(offsetof(DicRecord, parameter_sums) == 0x00);
static_assert(offsetof(DicRecord, parameters) == 0x08);
static_assert(offsetof(DicRecord, loglik_sum) == 0x10);
static_assert(offsetof(DicRecord, d_mean) == 0x18);
static_assert(offsetof(DicRecord, pd) == 0x20);
static_assert(offsetof(DicRecord, dic) == 0x28);
static_assert(offsetof(DicRecord, kept_draws) == 0x30);
static_assert(offsetof(DicRecord, parameter_count) == 0x34);
static_assert(offsetof(DicRecord, run_context) == 0x38);
static_assert(sizeof(DicRecord) == 0x40);

struct HostSamplerSettings {
  int32_t seed;                      // 0x000
  int32_t zero04;
  int32_t parameter_count;           // 0x008 p
  int32_t zero0c[2];
  int32_t max_tune;                  // 0x014 MAXTUNE
  int32_t tune_draws;                // 0x018 NTU
  int32_t burn_in;                   // 0x01c NBI
  int32_t callback_count;            // 0x020 1
  int32_t pad24;
  double* start;                     // 0x028 p + 1 doubles
  uint8_t pad30[16];
  HostSamplerParameter* parameters;  // 0x040 p descriptors
  HostSamplerCallback* callbacks;    // 0x048
  uint8_t pad50[12];
  int32_t block_size;                // 0x05c min(p, 10)
  int32_t min_tune;                  // 0x060 MINTUNE
  int32_t draws;                     // 0x064 NMC
  int32_t thin;                      // 0x068 THIN
  int32_t run;                       // 0x06c 1 just before the run
  int32_t iteration_limit;           // 0x070 of the optimiser
  int32_t pad74;
  double accept_tolerance;           // 0x078 ACCEPTTOL
  double initial_scale;              // 0x080
  uint8_t pad88[8];
  double tune_weight;                // 0x090 TUNEWT
  uint8_t pad98[8];
  double* lower;                     // 0x0a0 p doubles
  double* upper;                     // 0x0a8 p doubles
  double* covariance;                // 0x0b0 packed p, or NULL
  uint8_t padb8[32];
  uint8_t dic;                       // 0x0d8 1 when DIC was requested
  uint8_t padd9;
  uint8_t store_loglike;             // 0x0da 1: LogLike and LogPost columns
  uint8_t paddb[13];
  OutputTable* result;               // 0x0e8 written by the extension
  uint8_t padf0[8];
  DicRecord* dic_record;             // 0x0f8
  uint8_t pad100[76];
  int32_t evaluations;               // 0x14c optimiser objective evaluations
  uint8_t pad150[32];
  double last_value;                 // 0x170
  uint8_t pad178[1544 - 0x178];
  uint8_t objective_extra[16];       // 0x608
};
static_assert(offsetof(HostSamplerSettings, parameter_count) == 8);
static_assert(offsetof(HostSamplerSettings, max_tune) == 20);
static_assert(offsetof(HostSamplerSettings, tune_draws) == 24);
static_assert(offsetof(HostSamplerSettings, burn_in) == 28);
static_assert(offsetof(HostSamplerSettings, callback_count) == 32);
static_assert(offsetof(HostSamplerSettings, start) == 40);
static_assert(offsetof(HostSamplerSettings, parameters) == 64);
static_assert(offsetof(HostSamplerSettings, callbacks) == 72);
static_assert(offsetof(HostSamplerSettings, block_size) == 92);
static_assert(offsetof(HostSamplerSettings, min_tune) == 96);
static_assert(offsetof(HostSamplerSettings, draws) == 100);
static_assert(offsetof(HostSamplerSettings, thin) == 104);
static_assert(offsetof(HostSamplerSettings, run) == 108);
static_assert(offsetof(HostSamplerSettings, iteration_limit) == 112);
static_assert(offsetof(HostSamplerSettings, accept_tolerance) == 120);
static_assert(offsetof(HostSamplerSettings, initial_scale) == 128);
static_assert(offsetof(HostSamplerSettings, tune_weight) == 144);
static_assert(offsetof(HostSamplerSettings, lower) == 160);
static_assert(offsetof(HostSamplerSettings, upper) == 168);
static_assert(offsetof(HostSamplerSettings, covariance) == 176);
static_assert(offsetof(HostSamplerSettings, dic) == 216);
static_assert(offsetof(HostSamplerSettings, store_loglike) == 218);
static_assert(offsetof(HostSamplerSettings, result) == 232);
static_assert(offsetof(HostSamplerSettings, dic_record) == 248);
static_assert(offsetof(HostSamplerSettings, evaluations) == 332);
static_assert(offsetof(HostSamplerSettings, last_value) == 368);
static_assert(offsetof(HostSamplerSettings, objective_extra) == 1544);
static_assert(sizeof(HostSamplerSettings) == 1560);

struct HostSamplerObject;
struct HostSamplerOps {
  void (*destroy)(HostSamplerObject** object, HostSamplerSettings* settings);  // 0x00
  int32_t (*run)(HostSamplerObject* object, HostSamplerSettings* settings);    // 0x08
};
static_assert(offsetof(HostSamplerOps, run) == 0x08);

struct HostSamplerObject {
  void* host_private;          // 0x00
  const HostSamplerOps* ops;   // 0x08
  void* log;                   // 0x10 an optional log object
};
static_assert(offsetof(HostSamplerObject, ops) == 0x08);
static_assert(offsetof(HostSamplerObject, log) == 0x10);

// The 24-byte creation block: byte 0 is 1.
struct HostSamplerCreate {
  uint8_t one;
  uint8_t pad[23];
};
static_assert(sizeof(HostSamplerCreate) == 24);

using HostSamplerCreateFn = HostSamplerObject* (*)(ExtensionInstance*, const HostSamplerCreate*);
inline constexpr size_t kHostSamplerCreateSlot = 74 * 8;

// The vxbsamp instance's typed view.
struct HostSamplerInstance {
  ExtensionInstance base;                       // 0x00
  void* slot18[(kHostSamplerCreateSlot - 0x18) / 8];            // 0x18
  HostSamplerCreateFn create;  // kHostSamplerCreateSlot
};
static_assert(offsetof(HostSamplerInstance, create) == kHostSamplerCreateSlot);

}  // namespace zyl
