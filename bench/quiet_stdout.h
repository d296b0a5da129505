// While one lives, standard output goes nowhere: the listings of the steps a benchmark runs stay
// out of its summary.
#pragma once
#include <unistd.h>

#include <cstdio>

namespace zyl_bench {

class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = ::dup(1);
    if (std::FILE* null = std::freopen("/dev/null", "w", stdout)) (void)null;
  }
  ~QuietStdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      ::dup2(saved_, 1);
      ::close(saved_);
    }
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace zyl_bench
