// The sampling algorithm that ModelInfo names, by the model's samplers and missing responses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "output/model_info.h"
#include "records/zorvel_run_context.h"

namespace zyl {
namespace {

// The part of one RANDOM statement that a case varies. The test copies both fields into a zeroed
// RandomEffectSpec, and both matter: a conjugate statement with a half-Cauchy prior still yields
// HMC.
struct Statement {
  bool conjugate;
  int32_t prior;
};

TEST(ModelInfoAlgorithm, NamesTheSamplersOfTheModel) {
  struct Case {
    const char* expected;
    bool normal;
    std::vector<Statement> random;
    int repeated;  // 0 none, 1 conjugate, 2 not
    // Any count above zero adds Direct once at the end of the name; the cases use 3 and 1.
    int32_t missing;
  };
  const Case cases[] = {
      {"Conjugate", true, {}, 0, 0},
      {"Conjugate", true, {{true, kCovPriorIWishart}}, 0, 0},
      // A half-Cauchy prior is not sampled conjugately.
      {"Conjugate, HMC", true, {{true, kCovPriorHalfCauchy}}, 0, 0},
      {"Conjugate, HMC", true, {{false, kCovPriorIGamma}, {false, kCovPriorIGamma}}, 0, 0},
      {"Conjugate, HMC", true, {}, 2, 0},
      {"Conjugate", true, {}, 1, 0},
      // The R-side structure counts only when every RANDOM statement is conjugate.
      {"Conjugate, HMC", true, {{true, kCovPriorIGamma}}, 2, 0},
      {"Gamerman", false, {}, 0, 0},
      {"Gamerman, Conjugate", false, {{true, kCovPriorIWishart}}, 0, 0},
      {"Gamerman, Conjugate, HMC", false, {{true, kCovPriorIGamma}, {true, kCovPriorHalfNormal}}, 0, 0},
      {"Gamerman, HMC", false, {{false, kCovPriorIWishart}}, 2, 0},
      {"Conjugate, Direct", true, {}, 0, 3},
      {"Gamerman, HMC, Direct", false, {{true, kCovPriorUniform}}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    RunContext ctx;
    ModelSpec m;
    RepeatedSpec rep;
    // The records are cleared again for every case, so a field that the case does not set is zero
    // and nothing carries over from the case before.
    std::memset(static_cast<void*>(&ctx), 0, sizeof ctx);
    std::memset(static_cast<void*>(&m), 0, sizeof m);
    std::memset(static_cast<void*>(&rep), 0, sizeof rep);
    // The vector gets its full size before addresses are taken, because a later reallocation would
    // leave the pointers in the model's array dangling.
    std::vector<RandomEffectSpec> specs(c.random.size());
    std::vector<RandomEffectSpec*> pointers;
    for (size_t i = 0; i < specs.size(); ++i) {
      std::memset(static_cast<void*>(&specs[i]), 0, sizeof specs[i]);
      specs[i].conjugate = c.random[i].conjugate;
      specs[i].cov_prior_kind = c.random[i].prior;
      pointers.push_back(&specs[i]);
    }
    m.conjugate_normal = c.normal;
    m.random_count = static_cast<int32_t>(specs.size());
    m.random_specs = pointers.data();
    rep.conjugate = c.repeated == 1;
    // A null pointer stands for a model without an R-side structure. Value 1 gives a conjugate one
    // and 2 one that is not, so {true, {}, 2, 0} expects Conjugate, HMC.
    m.repeated_spec = c.repeated ? &rep : nullptr;
    m.missing_responses = c.missing;
    ctx.model_spec = &m;
    EXPECT_EQ(out_algorithm_text(&ctx), c.expected);
  }
}

}  // namespace
}  // namespace zyl
