#include "shell/unbuilt_outputs.h"

#include <vector>

#include "host/host_api.h"
#include "shell/model_spec.h"
#include "shell/run_driver.h"

namespace zyl {

namespace {

struct UnbuiltOutput {
  const char* what;  // as the NOTE lists it
  bool (*requested)(const RunContext* ctx);
};

// One row per output whose stage has not landed; a stage that lands takes its row out.
const UnbuiltOutput kUnbuilt[] = {
    // The normal identity-link model is sampled, with RANDOM statements and a REPEATED statement of
    // one variance (per group); the sampler says so itself when a group needs a structure it lacks.
    {"the model fit",
     [](const RunContext* c) {
       const ModelSpec* m = c->model_spec;
       return !m || !m->conjugate_normal ||
              (c->repeated_statements > 0 && (!m->repeated_spec || m->repeated_spec->cov_type != kCovVc));
     }},
};

}  // namespace

std::string unbuilt_outputs(const RunContext* ctx) {
  std::vector<const char*> asked;
  for (const UnbuiltOutput& o : kUnbuilt)
    if (o.requested(ctx)) asked.push_back(o.what);
  std::string text;
  for (size_t i = 0; i < asked.size(); ++i)
    text += std::string(i == 0 ? "" : i + 1 == asked.size() ? " and " : ", ") + asked[i];
  return text;
}

void note_unbuilt_outputs(const RunContext* ctx) {
  std::string list = unbuilt_outputs(ctx);
  if (!list.empty()) host_log_line("%s", ("NOTE: This build does not produce " + list + " yet.").c_str());
}

}  // namespace zyl
