// Runs a test's body in place of one stage of a KESTRAN step, with the group set up as that stage
// would find it.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "choice/stages.h"
#include "model_capture.h"

namespace zyl::test {

struct StageBody {
  std::string stage;
  std::function<void(ChoiceRunContext*)> body;
  bool inside = false;
};

inline StageBody& stage_body() {
  static StageBody b;
  return b;
}

inline int32_t stage_body_hook(const char* stage, ChoiceRunContext* ctx, int32_t) {
  StageBody& b = stage_body();
  if (b.inside || !b.body || b.stage != stage) return 0;
  b.inside = true;
  b.body(ctx);
  b.inside = false;
  return kChoiceStageSkip;
}

// Writes d.csv into the folder and runs the statements with the body in place of the stage.
inline StepCapture run_with_body(const WorkFolder& work, const std::string& data, const std::string& stage,
                                 const std::vector<std::string>& statements,
                                 std::function<void(ChoiceRunContext*)> body) {
  work.write("d.csv", data);
  stage_body() = StageBody{stage, std::move(body), false};
  ch_set_stage_hook(&stage_body_hook);
  StepCapture r = run_readers(statements);
  ch_set_stage_hook(nullptr);
  stage_body() = StageBody{};
  return r;
}

}  // namespace zyl::test
