// A set-up or timed call whose status says it failed ends the benchmark: a time of work that did
// not happen would be a wrong figure.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace zyl::bench {

template <typename Status>
inline void check(Status status, const char* what) {
  // Statuses are 0 or a bool that is true on success.
  bool ok;
  if constexpr (std::is_same_v<Status, bool>) {
    ok = status;
  } else {
    ok = status == 0;
  }
  if (!ok) {
    std::fprintf(stderr, "benchmark: %s failed\n", what);
    std::abort();
  }
}

}  // namespace zyl::bench

#define ZYL_BENCH_CHECK(call) ::zyl::bench::check((call), #call)
