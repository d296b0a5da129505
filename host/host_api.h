// Module-side declarations of the host service stubs, each with its routine's signature
// (stubs.def lists the stubs, their signatures and their numbers).
#pragma once
#include "abi/routine_slots.h"
#include "abi/routines.h"
#include "abi/task.h"

extern "C" {
#define HOST_STUB(name, type, k, n) __attribute__((visibility("hidden"))) zyl::rt::type name;
#define HOST_STUB_NORETURN(name, type, k, n) [[noreturn]] HOST_STUB(name, type, k, n)
#include "host/stubs.def"
#undef HOST_STUB_NORETURN
#undef HOST_STUB

// The module-wide task; written once by the binding entry.
__attribute__((visibility("hidden"))) extern zyl::HostTask* zyl_current_task;
}
