// DEBUG=POST of the choice samplers: running means and sums of squares of the kept draws, and an
// FNV-1a checksum of their bits (the same seed and threads must give the same checksum), logged
// when the chain ends.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "design/param_names.h"
#include "host/host_api.h"

namespace zyl {

struct KeptMoments {
  std::vector<double> mean, m2;
  int64_t count = 0;
  uint64_t checksum = 1469598103934665603ull;
  void add(const double *x, int32_t n) {
    if (mean.empty()) mean.assign(static_cast<size_t>(n), 0.0), m2.assign(static_cast<size_t>(n), 0.0);
    ++count;
    for (int32_t i = 0; i < n; ++i) {
      const double d = x[i] - mean[static_cast<size_t>(i)];
      mean[static_cast<size_t>(i)] += d / static_cast<double>(count);
      m2[static_cast<size_t>(i)] += d * (x[i] - mean[static_cast<size_t>(i)]);
      unsigned char bytes[sizeof(double)];
      std::memcpy(bytes, x + i, sizeof bytes);
      for (unsigned char b : bytes) checksum = (checksum ^ b) * 1099511628211ull;
    }
  }
  // "POST: N kept draws, checksum X", then each parameter's mean and standard deviation.
  void log(const ParamNameTable *names, int32_t n) const {
    host_log_line("POST: %lld kept draws, checksum %016llx", static_cast<long long>(count),
                  static_cast<unsigned long long>(checksum));
    for (int32_t i = 0; i < n && count > 0; ++i) {
      const std::string name = names && i < names->count
                                   ? std::string(names->entries[i].text, static_cast<size_t>(names->entries[i].length))
                                   : "p" + std::to_string(i);
      const double sd =
          count > 1 ? std::sqrt(m2[static_cast<size_t>(i)] / static_cast<double>(count - 1)) : 0.0;
      host_log_line("POST: %s mean %.10g sd %.10g", name.c_str(), mean[static_cast<size_t>(i)], sd);
    }
  }
};

}  // namespace zyl
