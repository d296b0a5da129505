// The Poisson GLMM data set of the thread and step benchmarks: four covariates uniform on [-1, 1]
// in steps of 0.001 and a normal random intercept (SD 0.5) per subject, written as pois.csv.
#pragma once
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "tests/shell/step_harness.h"

inline void write_poisson_rows(const zyl::test::WorkFolder& work, int rows, int subjects) {
  std::mt19937_64 gen(9);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> unif(-1.0, 1.0);
  std::string text = "subj,x1,x2,x3,x4,y\n";
  text.reserve(static_cast<size_t>(rows) * 40);
  const int per = rows / subjects;
  char line[160];
  for (int s = 0; s < subjects; ++s) {
    const double u = 0.5 * normal(gen);
    for (int k = 0; k < per; ++k) {
      double x[4];
      for (double& v : x) v = std::round(unif(gen) * 1000.0) / 1000.0;
      const double mu = std::exp(0.3 + 0.2 * x[0] - 0.3 * x[1] + 0.1 * x[2] + 0.05 * x[3] + u);
      const int y = std::poisson_distribution<int>(mu)(gen);
      std::snprintf(line, sizeof line, "%d,%.3f,%.3f,%.3f,%.3f,%d\n", s + 1, x[0], x[1], x[2], x[3], y);
      text += line;
    }
  }
  work.write("pois.csv", text);
}
