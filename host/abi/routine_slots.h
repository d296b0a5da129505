// The type of each slot of the host's vector directory that a stub reaches (host/stubs.def).
// The host installs and reads its routines through these types, so a routine defined with another
// signature than its stub's callers use does not compile.
#pragma once
#include "routines.h"
#include "task.h"

namespace zyl::rt {

// Undefined for a slot that no stub reaches.
template <int Vector, int Routine>
struct SlotType;

template <int Vector, int Routine>
using Slot = typename SlotType<Vector, Routine>::type;

#define HOST_STUB(name, routine_type, k, n)                                                  \
  static_assert((k) >= 0 && (k) < kHostVectorCount && (n) >= 0 && (n) < kHostRoutinesPerVector); \
  template <>                                                                                \
  struct SlotType<k, n> {                                                                    \
    using type = routine_type;                                                               \
  };
#define HOST_STUB_NORETURN HOST_STUB
#include "host/stubs.def"
#undef HOST_STUB_NORETURN
#undef HOST_STUB

}  // namespace zyl::rt
