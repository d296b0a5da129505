#include "numerics/cpu_dispatch.h"

#include <atomic>

#include "host/binding.h"

namespace zyl {

namespace {
std::atomic<const KernelTable*> g_table{nullptr};

const KernelTable* choose_table() {
  if (cpu_has_avx2() && wide_vectors_allowed()) return &kernel_table_avx2();
  return &kernel_table_generic();
}
}  // namespace

bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

const KernelTable& kernels() {
  const KernelTable* t = g_table.load(std::memory_order_acquire);
  if (!t) {
    // Threads racing here all reach the same answer, so the last store wins harmlessly.
    t = choose_table();
    g_table.store(t, std::memory_order_release);
  }
  return *t;
}

KernelBuild kernel_build() {
  return &kernels() == &kernel_table_avx2() ? KernelBuild::kAvx2 : KernelBuild::kGeneric;
}

void kernel_dispatch_reset() { g_table.store(nullptr, std::memory_order_release); }

}  // namespace zyl
