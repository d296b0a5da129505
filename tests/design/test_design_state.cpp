// The model and random designs of ZORVEL steps with ESTIMATE statements, as the readers leave them:
// effects and their lists, the intercept, expansions over split EFFECT records, composed names and
// their cut, the CLASS widths and options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../shell/step_harness.h"
#include "design/design_state.h"
#include "host/host_api.h"
#include "records/zorvel_run_context.h"
#include "shell/session.h"

namespace zyl {
namespace {

// Runs ZORVEL steps on a small data set and checks the model and random designs built for them. A
// session hook copies both designs from the run context into one static record and then ends the
// step, and the tests compare that copy. The hook must be set before the step starts and is
// removed after it. Each run clears the record first, so a step that never reaches the hook shows
// no design.
struct EffectSeen {
  std::string name, parsed_name;
  std::vector<int32_t> cont, cross, nest, refs, deps;
  int split_copy = 0;
  bool has_node = false;
};

// The defaults describe a design that was not made. The status starts at -1 because 0 is the value
// a good design has.
struct DesignSeen {
  bool made = false;
  uint8_t flags = 0;
  int32_t status = -1, width_total = 0, width_max = 0, name_limit = 0;
  std::vector<EffectSeen> effects;
  std::vector<int32_t> offsets;
  std::vector<std::vector<int32_t>> class_options;
  std::vector<std::string> constructed_names;
  int32_t cont_count = 0, class_count = 0;
};

struct Seen {
  DesignSeen model, random;
};
// The hook is a plain function that gets only the run context, so its results reach the test
// through this static object.
Seen& seen() {
  static Seen s;
  return s;
}

// Copies names and lists by value, so that the result does not depend on the life of the design. A
// null design gives the defaults, with made false.
DesignSeen copy(const DesignState* d) {
  DesignSeen out;
  if (!d) return out;
  out.made = true;
  out.flags = d->flags;
  out.status = d->status;
  out.width_total = d->width_total;
  out.width_max = d->width_max;
  out.name_limit = d->name_width;
  out.cont_count = d->cont_count;
  out.class_count = d->class_count;
  for (int32_t i = 0; i < d->class_count; ++i) {
    out.offsets.push_back(d->class_vars[i].column_offset);
    // Takes the seven option values of each CLASS variable.
    out.class_options.emplace_back(d->class_vars[i].class_options, d->class_vars[i].class_options + 7);
  }
  // These names are read by their stored length, not up to a terminating zero.
  for (int32_t i = 0; i < d->constructed_count; ++i)
    out.constructed_names.emplace_back(d->constructed[i].name, static_cast<size_t>(d->constructed[i].name_len));
  for (int32_t i = 0; i < d->effect_count; ++i) {
    const DesignEffect& e = d->effects[i];
    EffectSeen s;
    s.name = e.name ? e.name : "";
    s.parsed_name = e.parsed_name ? e.parsed_name : "";
    // A null list is read as empty, whatever its count says.
    if (e.cont_list) s.cont.assign(e.cont_list, e.cont_list + e.cont_count);
    if (e.cross_list) s.cross.assign(e.cross_list, e.cross_list + e.cross_count);
    if (e.nest_list) s.nest.assign(e.nest_list, e.nest_list + e.nest_count);
    if (e.ref_list) s.refs.assign(e.ref_list, e.ref_list + e.ref_count);
    if (e.dep_list) s.deps.assign(e.dep_list, e.dep_list + e.dep_count);
    s.split_copy = e.split_copy;
    s.has_node = e.node != nullptr;
    out.effects.push_back(s);
  }
  return out;
}

// Ends the step here with the highest code so far, once both designs are copied.
void capture(RunContext* run) {
  seen().model = copy(run->design_state);
  seen().random = copy(run->random_design_state);
  host_end_step(run->highest_code, 0);
}

class DesignStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    work_.write("d.csv",
                "y,x,z,A,B,D,subjectidentifier\n1,0.5,1,a,p,u,1\n2,1.5,2,b,q,v,2\n3,2.5,5,a,q,u,1\n"
                "4,3.5,3,b,p,v,2\n");
  }
  // Returns a copy, because the next call overwrites the static record and several tests hold the
  // results of two or three runs side by side.
  Seen run(const std::vector<std::string>& statements, int32_t* code = nullptr) {
    seen() = Seen{};
    drv_set_session_hook(&capture);
    host::StepResult r = test::run_zorvel(statements);
    // Removes the hook, so that steps run later by other tests are not captured and ended early.
    drv_set_session_hook(nullptr);
    if (code) *code = r.code;
    return seen();
  }
  std::vector<std::string> names(const DesignSeen& d) const {
    std::vector<std::string> out;
    for (const auto& e : d.effects) out.push_back(e.name);
    return out;
  }
  test::WorkFolder work_;
};

// The designs are made for ESTIMATE statements; a step without one leaves both pointers null.
TEST_F(DesignStateTest, NoEstimateNoDesign) {
  Seen s = run({"proc zorvel data=d", "model y = x"});
  EXPECT_FALSE(s.model.made);
  EXPECT_FALSE(s.random.made);
}

TEST_F(DesignStateTest, InterceptAndOneContinuousEffect) {
  Seen s = run({"proc zorvel data=d", "model y = x", "estimate 'e' x 1"});
  ASSERT_TRUE(s.model.made);
  EXPECT_EQ(s.model.status, 0);
  EXPECT_EQ(names(s.model), (std::vector<std::string>{"Intercept", "x"}));
  EXPECT_FALSE(s.model.effects[0].has_node);
  EXPECT_TRUE(s.model.effects[0].cont.empty());
  EXPECT_EQ(s.model.effects[1].cont, std::vector<int32_t>{0});
  EXPECT_EQ(s.model.effects[1].parsed_name, "x");
  // The mask checks two flags together, built set and no-intercept clear, and ignores the others.
  EXPECT_EQ(s.model.flags & (kDesignBuilt | kDesignNoIntercept), kDesignBuilt);
  EXPECT_EQ(s.model.name_limit, 20);
  Seen n = run({"proc zorvel data=d", "model y = x / noint", "estimate 'e' x 1"});
  EXPECT_EQ(names(n.model), std::vector<std::string>{"x"});
  EXPECT_EQ(n.model.flags & kDesignNoIntercept, kDesignNoIntercept);
  // An intercept named in the MODEL statement stays in spite of NOINT, and its name is spelled
  // "Intercept" whatever the case in the statement.
  Seen caps = run({"proc zorvel data=d", "model y = INTERCEPT x / noint", "estimate 'e' x 1"});
  EXPECT_EQ(names(caps.model), (std::vector<std::string>{"Intercept", "x"}));
}

TEST_F(DesignStateTest, ClassListWidthsOffsetsAndOptions) {
  Seen s = run({"proc zorvel data=d", "class A B D", "model y = A*B B(D)", "estimate 'e' A*B 1 -1"});
  ASSERT_TRUE(s.model.made);
  // Each of the three CLASS variables takes a width of 16, and an offset is the sum of the widths
  // before it: 0, 16, 32, with 48 in total.
  EXPECT_EQ(s.model.offsets, (std::vector<int32_t>{0, 16, 32}));
  EXPECT_EQ(s.model.width_total, 48);
  EXPECT_EQ(s.model.width_max, 16);
  EXPECT_EQ(s.model.class_options[0], (std::vector<int32_t>{85, 0, 0, -2, 0, -1, -1}));
  ASSERT_EQ(s.model.effects.size(), 3u);
  // The lists hold positions in the CLASS statement: A is 0, B is 1 and D is 2. Effect 0 is the
  // intercept. B(D) therefore has 1 as crossed and 2 as nested.
  EXPECT_EQ(s.model.effects[1].cross, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(s.model.effects[1].deps, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(s.model.effects[2].cross, std::vector<int32_t>{1});
  EXPECT_EQ(s.model.effects[2].nest, std::vector<int32_t>{2});
  EXPECT_EQ(s.model.effects[2].name, "B(D)");
}

TEST_F(DesignStateTest, SplitEffectRecordsExpandTheModelEffect) {
  Seen s = run({"proc zorvel data=d", "effect p = polynomial(x / degree=3)", "model y = p", "estimate 'e' p 1"});
  ASSERT_TRUE(s.model.made);
  EXPECT_EQ(names(s.model), (std::vector<std::string>{"Intercept", "x", "x^2", "x^3"}));
  // Indexed by effect, so the first entry only fills the intercept's place. The first effect made
  // from p has 0 and the further ones 1.
  const int split[] = {0, 0, 1, 1};
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(s.model.effects[i].split_copy, split[i]);
    EXPECT_EQ(s.model.effects[i].refs, std::vector<int32_t>{static_cast<int32_t>(i - 1)});
    EXPECT_TRUE(s.model.effects[i].cross.empty());
    // The name as parsed stays that of the EFFECT statement, while the composed name shows the
    // single term, such as x^2.
    EXPECT_EQ(s.model.effects[i].parsed_name, "p");
  }
}

// Three records of b3 times two of a2 give six effects, and NOINT keeps the intercept out of the
// list, so the indexes start at the first product.
TEST_F(DesignStateTest, TwoSplitReferencesTheSecondFastest) {
  Seen s = run({"proc zorvel data=d", "effect a2 = polynomial(x / degree=2)", "effect b3 = polynomial(z / degree=3)",
                "model y = a2*b3 / noint", "estimate 'e' a2*b3 1"});
  ASSERT_TRUE(s.model.made);
  ASSERT_EQ(s.model.effects.size(), 6u);
  // The references stand in the crossed list's ascending order, the later EFFECT statement (b3,
  // records 2 to 4) first; the second reference (a2, records 0 and 1) varies fastest.
  const std::vector<std::vector<int32_t>> refs = {{2, 0}, {2, 1}, {3, 0}, {3, 1}, {4, 0}, {4, 1}};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(s.model.effects[i].refs, refs[i]) << i;
  EXPECT_EQ(names(s.model), (std::vector<std::string>{"z*x", "z*x^2", "z^2*x", "z^2*x^2", "z^3*x", "z^3*x^2"}));
  // Again only the first effect of the expansion has 0.
  EXPECT_EQ(s.model.effects[0].split_copy, 0);
  EXPECT_EQ(s.model.effects[5].split_copy, 1);
}

TEST_F(DesignStateTest, ComposedNamesAreCutToTheLimit) {
  Seen s = run({"proc zorvel data=d", "class A", "effect splineeffectlong = spline(x)", "model y = splineeffectlong*A",
                "estimate 'e' splineeffectlong*A 1"});
  ASSERT_TRUE(s.model.made);
  ASSERT_EQ(s.model.effects.size(), 2u);
  // splineeffectlong*A has 18 characters; with x in front it would have 20.
  EXPECT_EQ(s.model.effects[1].name, "splineeffectlong*A");
  Seen longer = run({"proc zorvel data=d", "class A", "effect splineeffectlonger = spline(z)",
                     "model y = x*splineeffectlonger*A", "estimate 'e' x*splineeffectlonger*A 1"});
  ASSERT_EQ(longer.model.effects.size(), 2u);
  // The full name has 22 characters. The first 20 are kept, which here drops exactly the final
  // "*A".
  EXPECT_EQ(longer.model.effects[1].name, "x*splineeffectlonger");
  EXPECT_EQ(longer.model.effects[1].name.size(), 20u);
}

TEST_F(DesignStateTest, RandomDesignSharesTheModelsLists) {
  Seen s = run({"proc zorvel data=d", "class A B", "effect p = polynomial(x / degree=2)", "model y = p",
                "random intercept z / subject=A", "estimate 'e' p 1"});
  ASSERT_TRUE(s.random.made);
  // Compares the whole flag value, so a no-intercept flag on the random design would fail here.
  EXPECT_EQ(s.random.flags, kDesignRandom | kDesignBuilt);
  EXPECT_EQ(names(s.random), (std::vector<std::string>{"Intercept", "z"}));
  // No random effect uses p or B, yet the CLASS and continuous counts equal the model's and the
  // constructed columns of p are listed here too.
  EXPECT_EQ(s.random.class_count, s.model.class_count);
  EXPECT_EQ(s.random.cont_count, s.model.cont_count);
  EXPECT_EQ(s.random.constructed_names, (std::vector<std::string>{"x", "x^2"}));
}

}  // namespace
}  // namespace zyl
