// How code shared by both procedures raises the step's return code: each procedure keeps its own
// rule (ZORVEL also notes an out-of-memory code), so the shared readers call back into it.
#pragma once
#include <cstdint>

namespace zyl {

struct StepCodes {
  void* context;
  void (*raise_fn)(void* context, int32_t code);

  void raise(int32_t code) const { raise_fn(context, code); }
};

// The StepCodes of a procedure's context whose raise_code(Ctx*, int32_t) is found by lookup.
template <typename Ctx>
StepCodes step_codes(Ctx* ctx) {
  return {ctx, [](void* c, int32_t code) { raise_code(static_cast<Ctx*>(c), code); }};
}

}  // namespace zyl
