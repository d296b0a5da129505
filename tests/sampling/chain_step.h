// ZORVEL steps of the normal sampler inside the stand-in host, read through DEBUG=POST: each
// parameter's posterior mean, standard deviation and batch-means standard error, DIC's figures and
// the checksum of the kept draws' bits.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../shell/step_harness.h"

namespace zyl {

// An mcse left at 0 marks an estimate without a usable error, and agree() refuses it.
struct Estimate {
  double mean = 0, sd = 0, mcse = 0;
};

struct Chain {
  int32_t code = 0;
  std::vector<std::string> log;
  std::map<std::string, Estimate> post;
  // A figure that was not logged stays NaN and fails every ordered comparison.
  double dbar = std::nan(""), dmean = std::nan(""), pd = std::nan(""), dic = std::nan("");
  std::string checksum;
  // -1 tells a missing checksum line from a chain that kept 0 draws.
  long long kept = -1;  // the kept draws the chain stored
  bool logged(const std::string& text) const {
    for (const auto& l : log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  const Estimate& at(const std::string& name) const {
    // Static because a reference to it is returned. An unknown name fails the test but lets it run
    // on, with a NaN mean that agrees with nothing.
    static const Estimate none{std::nan(""), 0, 0};
    auto it = post.find(name);
    if (it == post.end()) ADD_FAILURE() << "no estimate of " << name;
    return it == post.end() ? none : it->second;
  }
};

inline std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ChainStepTest : public ::testing::Test {
 protected:
  void SetUp() override { test::linked_zorvproc(); }
  // The settings outlive the fixture, so the option would otherwise carry over into later tests.
  void TearDown() override { host::state().settings.erase("OPTION.DEBUG"); }
  Chain run(const std::vector<std::string>& statements) {
    // Without this, lines of an earlier run would be parsed as results of this one.
    host::state().log.clear();
    host::state().settings["OPTION.DEBUG"] = "POST";
    host::StepResult r = test::run_zorvel(statements);
    Chain out;
    out.code = r.code;
    out.log = host::state().log.lines();
    for (const std::string& l : out.log) {
      if (l.rfind("POST: ", 0) != 0) continue;
      const size_t c = l.find(" kept draws, checksum ");
      if (c != std::string::npos) {
        // 22 is the length of the searched text and 6 that of "POST: ". "POST: 2000 kept draws,
        // checksum ab" gives 2000 and "ab".
        out.checksum = l.substr(c + 22);
        out.kept = std::atoll(l.c_str() + 6);
        continue;
      }
      if (std::sscanf(l.c_str(), "POST: Dbar %lf Dmean %lf pD %lf DIC %lf", &out.dbar, &out.dmean, &out.pd,
                      &out.dic) == 4)
        continue;
      const size_t m = l.find(" mean ");
      if (m == std::string::npos) continue;
      Estimate e;
      if (std::sscanf(l.c_str() + m, " mean %lf sd %lf mcse %lf", &e.mean, &e.sd, &e.mcse) == 3)
        out.post[l.substr(6, m - 6)] = e;
    }
    return out;
  }
  test::WorkFolder work_;
};

inline ::testing::AssertionResult agree(const Estimate& a, const Estimate& b) {
  // Four combined standard errors, taking the chains as independent: 0.03 and 0.04 combine to 0.05
  // and allow a gap of 0.2.
  const double tol = 4.0 * std::hypot(a.mcse, b.mcse);
  if (std::fabs(a.mean - b.mean) <= tol && a.mcse > 0 && b.mcse > 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a.mean << " (mcse " << a.mcse << ") against " << b.mean << " (mcse " << b.mcse
                                       << ")";
}

}  // namespace zyl
