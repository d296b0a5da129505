#pragma once
#include <cpuid.h>

// RDRAND is bit 30 of ECX in CPUID leaf 1; clang's __builtin_cpu_supports has no name for it.
inline bool cpu_has_rdrand() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) && ((c >> 30) & 1u);
}
