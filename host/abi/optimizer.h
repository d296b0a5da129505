// The host's non-linear optimiser, extension vxznlo: a minimiser under box bounds. The module
// installs an objective (and optionally a gradient) callback, writes the options record and runs
// the object; the optimiser writes each trial point into the caller's start vector before a
// callback, so the callbacks evaluate the caller's own parameters in place.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/abi/objects.h"

namespace zyl {

struct ExtensionInstance;
struct OptimizerObject;

// A callback returns 0, or a non-zero status when the point cannot be evaluated (the optimiser
// then treats the point as infeasible).
using OptimizerCallbackFn = int32_t (*)(OptimizerObject*);

struct OptimizerCallbacks {
  void* reserved00;
  OptimizerCallbackFn objective;     // 0x08 writes the value
  OptimizerCallbackFn gradient;      // 0x10 writes the value and the gradient; NULL: derivative-free
};
static_assert(offsetof(OptimizerCallbacks, objective) == 0x08);
static_assert(offsetof(OptimizerCallbacks, gradient) == 0x10);

// The options record; fields the module leaves alone keep the optimiser's defaults. f64 fields
// given as MissingValue take the optimiser's default too.
struct OptimizerOptions {
  int32_t flags;                     // 0x00 bit 0 cleared by the module
  uint8_t pad04[0x0f];
  uint8_t flag13;                    // 0x13 1
  uint8_t pad14[0x44];
  int32_t technique;                 // 0x58 11: minimiser under box bounds
  uint8_t pad5c[0x1c];
  int32_t n;                         // 0x78 number of variables
  int32_t max_iterations;            // 0x7c -1: the optimiser's default
  uint8_t pad80[0x24];
  int32_t flag_a4;                   // 0xa4 1
  int32_t flag_a8;                   // 0xa8 1
  uint8_t padac[0x24];
  double setting_d0;                 // 0xd0
  uint8_t padd8[0x08];
  double setting_e0;                 // 0xe0
  uint8_t pade8[0x08];
  double max_value;                  // 0xf0 largest objective value accepted
  uint8_t padf8[0x50];
  double setting_148;                // 0x148
  double x_tolerance;                // 0x150 relative tolerance on the variables
  double setting_158;                // 0x158
  double setting_160;                // 0x160
  uint8_t pad168[0x10];
  double setting_178;                // 0x178
  double f_tolerance;                // 0x180 relative tolerance on the objective
  uint8_t pad188[0x58];
  double* x;                         // 0x1e0 start vector, overwritten with the optimiser's points
  uint8_t pad1e8[0x30];
  const double* lower;               // 0x218
  const double* upper;               // 0x220
  uint8_t pad228[0x08];
  void* user_data;                   // 0x230 the callbacks' context
  uint8_t pad238[0x40];
  int32_t done;                      // 0x278 set to 1 by the module after a successful run
  int32_t pad27c;
  double singularity_tolerance;      // 0x280
};
static_assert(offsetof(OptimizerOptions, flag13) == 0x13);
static_assert(offsetof(OptimizerOptions, technique) == 0x58);
static_assert(offsetof(OptimizerOptions, n) == 0x78);
static_assert(offsetof(OptimizerOptions, max_iterations) == 0x7c);
static_assert(offsetof(OptimizerOptions, flag_a4) == 0xa4);
static_assert(offsetof(OptimizerOptions, flag_a8) == 0xa8);
static_assert(offsetof(OptimizerOptions, setting_d0) == 0xd0);
static_assert(offsetof(OptimizerOptions, setting_e0) == 0xe0);
static_assert(offsetof(OptimizerOptions, max_value) == 0xf0);
static_assert(offsetof(OptimizerOptions, setting_148) == 0x148);
static_assert(offsetof(OptimizerOptions, x_tolerance) == 0x150);
static_assert(offsetof(OptimizerOptions, setting_158) == 0x158);
static_assert(offsetof(OptimizerOptions, setting_160) == 0x160);
static_assert(offsetof(OptimizerOptions, setting_178) == 0x178);
static_assert(offsetof(OptimizerOptions, f_tolerance) == 0x180);
static_assert(offsetof(OptimizerOptions, x) == 0x1e0);
static_assert(offsetof(OptimizerOptions, lower) == 0x218);
static_assert(offsetof(OptimizerOptions, upper) == 0x220);
static_assert(offsetof(OptimizerOptions, user_data) == 0x230);
static_assert(offsetof(OptimizerOptions, done) == 0x278);
static_assert(offsetof(OptimizerOptions, singularity_tolerance) == 0x280);

// Where the callbacks leave the value and the gradient.
struct OptimizerEvaluation {
  uint8_t pad00[0x38];
  double value;                      // 0x38
  double* gradient;                  // 0x40 n doubles owned by the optimiser
};
static_assert(offsetof(OptimizerEvaluation, value) == 0x38);
static_assert(offsetof(OptimizerEvaluation, gradient) == 0x40);

struct OptimizerHistory {
  uint8_t pad00[0x18];
  int32_t evaluations;               // 0x18 incremented by the callbacks
  uint8_t pad1c[0x18c];
  double* latest_value;              // 0x1a8
};
static_assert(offsetof(OptimizerHistory, evaluations) == 0x18);
static_assert(offsetof(OptimizerHistory, latest_value) == 0x1a8);

struct OptimizerStatus {
  uint8_t pad00[0x180];
  int32_t state;                     // 0x180 2 after a successful run
};
static_assert(offsetof(OptimizerStatus, state) == 0x180);

// Each slot is called only when it is not NULL.
struct OptimizerOps {
  void* reserved00[3];
  void (*initialise)(OptimizerObject*, OptimizerOptions*);   // 0x18
  void* reserved20[2];
  void (*destroy)(OptimizerObject**);                        // 0x30 clears the holder
  void (*reset)(OptimizerObject*);                           // 0x38
  void (*prepare)(OptimizerObject*);                         // 0x40
  int32_t (*run)(OptimizerObject*);                          // 0x48 >= 0 success, < 0 failure
  void* reserved50[4];
  void (*finish)(OptimizerObject*);                          // 0x70
};
static_assert(offsetof(OptimizerOps, initialise) == 0x18);
static_assert(offsetof(OptimizerOps, destroy) == 0x30);
static_assert(offsetof(OptimizerOps, reset) == 0x38);
static_assert(offsetof(OptimizerOps, prepare) == 0x40);
static_assert(offsetof(OptimizerOps, run) == 0x48);
static_assert(offsetof(OptimizerOps, finish) == 0x70);

struct OptimizerObject {
  uint32_t tag;                      // 0x00
  uint32_t pad;
  void* host_private;                // 0x08
  uint8_t pad10[0x30];
  const OptimizerOps* ops;           // 0x40
  OptimizerCallbacks* callbacks;     // 0x48
  OptimizerOptions* options;         // 0x50
  uint8_t pad58[0x10];
  OptimizerEvaluation* evaluation;   // 0x68
  uint8_t pad70[0x20];
  OptimizerHistory* history;         // 0x90
  OptimizerStatus* status;           // 0x98
  uint8_t pada0[0x14];
  int32_t state;                     // 0xb4 2 after a successful run
  uint8_t padb8[0xc8];
  uint64_t restart_word;             // 0x180 cleared before a second run
};
static_assert(offsetof(OptimizerObject, ops) == 0x40);
static_assert(offsetof(OptimizerObject, callbacks) == 0x48);
static_assert(offsetof(OptimizerObject, options) == 0x50);
static_assert(offsetof(OptimizerObject, evaluation) == 0x68);
static_assert(offsetof(OptimizerObject, history) == 0x90);
static_assert(offsetof(OptimizerObject, status) == 0x98);
static_assert(offsetof(OptimizerObject, state) == 0xb4);
static_assert(offsetof(OptimizerObject, restart_word) == 0x180);

// The instance's object factory: create(instance, 0).
using OptimizerCreateFn = OptimizerObject* (*)(ExtensionInstance*, int32_t);
inline constexpr size_t kOptimizerCreateSlot = 0x70;

// The vxznlo instance's typed view.
struct OptimizerInstance {
  ExtensionInstance base;                       // 0x00
  void* slot18[(kOptimizerCreateSlot - 0x18) / 8];            // 0x18
  OptimizerCreateFn create;  // kOptimizerCreateSlot
};
static_assert(offsetof(OptimizerInstance, create) == kOptimizerCreateSlot);

// Run results. Non-negative: success (0 converged, 1 iteration limit, 2 stopped early after
// progress). The two codes after which a caller may restart from other values: the objective
// failed at the start point, or no feasible point better than the start was found.
inline constexpr int32_t kOptimizerConverged = 0;
inline constexpr int32_t kOptimizerIterationLimit = 1;
inline constexpr int32_t kOptimizerStoppedEarly = 2;
inline constexpr int32_t kOptimizerStartFailed = -5;
inline constexpr int32_t kOptimizerNoProgress = -10000000;
inline constexpr int32_t kOptimizerMisuse = -1;        // options or callbacks missing
inline constexpr int32_t kOptimizerOutOfMemory = -3;

}  // namespace zyl
