// RESTRICT statements through the stand-in host: the records and terms made at parse time and the
// messages that drop them, then per BY group the check of the restricted levels against the
// group's design and the bounds and orderings against each other, one case per message.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "choice/restrictions.h"
#include "choice/stages.h"
#include "model_capture.h"

namespace zyl {
namespace {

// Four brands in every group but the second, which has two.
constexpr const char* kDataRestrictions =
    "g,set,alt,choice,price,brand,x\n"
    "1,1,1,1,1.2,a,0.5\n1,1,2,0,2.0,b,0.1\n1,1,3,0,1.1,c,0.7\n1,1,4,0,1.9,d,0.2\n"
    "1,4,1,0,1.7,a,0.4\n1,4,2,1,1.3,b,0.8\n1,4,3,0,2.2,c,0.1\n1,4,4,0,0.9,d,0.6\n"
    "1,5,1,0,2.3,a,0.9\n1,5,2,0,1.0,b,0.3\n1,5,3,1,1.6,c,0.5\n1,5,4,0,1.4,d,0.2\n"
    "2,2,1,0,1.5,a,0.3\n2,2,2,1,1.1,b,0.2\n"
    "3,3,1,0,1.4,a,0.6\n3,3,2,0,1.3,b,0.9\n3,3,3,1,1.0,c,0.4\n3,3,4,0,2.1,d,0.8\n"
    "3,6,1,0,1.8,a,0.1\n3,6,2,0,2.4,b,0.5\n3,6,3,0,1.2,c,0.9\n3,6,4,1,1.6,d,0.3\n"
    "3,7,1,1,0.8,a,0.7\n3,7,2,0,1.9,b,0.2\n3,7,3,0,2.5,c,0.4\n3,7,4,0,1.3,d,0.6\n";

struct GroupResult {
  int32_t group = 0;
  int32_t map = 0, check = 0;
  bool table = false;
  int32_t inequalities = 0, bounds = 0, orderings = 0;
  std::vector<std::pair<double, double>> pairs;  // (upper, lower) of each pair's earlier record
};
std::vector<GroupResult> g_groups;

// What the parameter set-up does between the two steps: row i holds the i-th inequality record's
// coefficients over the parameters (a design column each) and its right-hand side, both turned
// to the direction of "greater".
void fill_rows(ChoiceRunContext* ctx, LevModelRecord* design) {
  auto* t = ctx->restrict_table;
  RestrictBounds* b = t->bounds;
  int32_t row = 0;
  for (int32_t i = 0; i < t->slot_count && row < b->m; ++i) {
    RestrictRecord* r = t->slots[i];
    if (!r || t->classes[i] != 2) continue;
    double sign = r->relation == 1 || r->relation == 2 ? -1.0 : 1.0;
    double* coefficients = b->rows + static_cast<int64_t>(row) * b->p;
    for (RestrictTerm* term = r->terms; term; term = term->next)
      coefficients[design->effects[term->effect_index].first_column + term->level] += sign * term->coefficient;
    b->block[row] = sign * r->rhs;
    ++row;
  }
}

int32_t group_hook(const char* stage, ChoiceRunContext* ctx, int32_t group) {
  // The parameter stage's own work is not what these tests look at.
  if (std::string(stage) == "par_setup_group") return kChoiceStageSkip;
  if (std::string(stage) != "mdl_setup_group") return 0;
  GroupResult g;
  g.group = group;
  auto* lev = ctx->levelization;
  EXPECT_EQ(lev->ops->prepare(lev), 0);
  LevModelRecord* design = lev->ops->find_model(lev, u"AnaModel1", 9);
  auto* spec = ctx->model_spec;
  spec->parameter_counts[1] = design->column_count;
  g.map = ch_par_map_restrictions(ctx);
  auto* t = ctx->restrict_table;
  g.table = t != nullptr;
  if (g.map == 0 && t && t->bounds) {
    fill_rows(ctx, design);
    g.check = ch_par_check_restricted_start(ctx);
    g.inequalities = t->inequality_count;
    g.bounds = t->bound_count;
    g.orderings = t->ordering_count;
    for (int32_t i = 0; i < t->slot_count; ++i)
      if (t->slots[i] && t->slots[i]->pair_first) g.pairs.emplace_back(t->slots[i]->upper, t->slots[i]->lower);
  }
  g_groups.push_back(g);
  return 0;
}

class RestrictionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_kestproc();
    work_.write("d.csv", kDataRestrictions);
    g_groups.clear();
  }
  void TearDown() override { ch_set_stage_hook(nullptr); }
  // The step with the restrictions, per BY group of g when `by` is set, else over all rows.
  test::StepCapture run(const std::vector<std::string>& restricts, bool by = false, const std::string& options = "") {
    std::vector<std::string> s = {"proc kestran data=d seed=1"};
    if (by) s.push_back("by g");
    s.push_back("class set brand");
    s.push_back("model choice = price brand x brand*x / choiceset=(set) " + options);
    for (const auto& r : restricts) s.push_back(r);
    ch_set_stage_hook(&group_hook);
    test::StepCapture r = test::run_readers(s);
    ch_set_stage_hook(nullptr);
    return r;
  }
  test::WorkFolder work_;
};

TEST_F(RestrictionsTest, RecordsAndTermsAtParseTime) {
  test::StepCapture r = run({"restrict 'lower' price 1 brand 0 -1 >= 2", "restrict x*brand 0 3", "restrict price 1"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  const auto& rs = test::readers().restricts;
  ASSERT_EQ(rs.size(), 3u);
  EXPECT_EQ(rs[0].label, "lower");
  EXPECT_EQ(rs[0].relation, 4);
  EXPECT_EQ(rs[0].rhs, 2);
  EXPECT_EQ(rs[0].terms, (std::vector<std::pair<int32_t, double>>{{0, 1}, {1, -1}}));
  // Intercept, price, brand, x, brand*x: the terms point at the design's effects.
  EXPECT_EQ(rs[0].effects, (std::vector<int32_t>{1, 2}));
  // The crossing matches in either order; zeros make no term.
  EXPECT_EQ(rs[1].relation, 5);
  EXPECT_EQ(rs[1].terms, (std::vector<std::pair<int32_t, double>>{{1, 3}}));
  EXPECT_EQ(rs[1].effects, (std::vector<int32_t>{4}));
  EXPECT_EQ(rs[2].relation, 5);
  EXPECT_EQ(rs[2].rhs, 0);
}

struct CaseRestrictions {
  const char* what;
  std::vector<std::string> restricts;
  const char* message;  // part of the message's text, or NULL
  int32_t check;        // result of the per-group check
  std::function<void(const GroupResult&)> more = nullptr;
};

TEST_F(RestrictionsTest, EveryMessageOfTheChecks) {
  const CaseRestrictions cases[] = {
      {"212 RESTRICT with PROBIT",
       {"restrict price 1 > 0"},
       "apply only to TYPE=LOGIT",
       0,
       [](const GroupResult& g) { EXPECT_FALSE(g.table); }},
      {"214 an effect outside the MODEL",
       {"restrict price 1 > 0", "restrict set 1 > 0"},
       "not an effect of the MODEL",
       0,
       [](const GroupResult& g) { EXPECT_FALSE(g.table); }},
      {"222 only zeros",
       {"restrict price 0 > 1"},
       "has no nonzero number",
       0,
       [](const GroupResult& g) { EXPECT_FALSE(g.table); }},
      {"211 a bound after an ordering",
       {"restrict brand 1 2 3", "restrict price 1 > 0"},
       "cannot follow an ordering",
       -1},
      {"215 an ordering over a continuous effect", {"restrict brand*x 1 2"}, "cannot involve continuous", -1},
      {"216 an ordering over a bounded level",
       {"restrict brand 0 1 0 > 0", "restrict brand 1 2 3"},
       "overlaps a bound",
       -1},
      {"217 upper below lower", {"restrict price 1 < 0", "restrict price 1 > 1"}, "upper bound of a coefficient", -1},
      {"218 two lower bounds",
       {"restrict price 1 > 0", "restrict price 1 >= 1"},
       "two bounds in the same direction",
       -1},
      {"219 a position beyond the count", {"restrict brand 1 2 4"}, "must be the positions", -1},
      {"219 a fractional position", {"restrict brand 1 1.5"}, "must be the positions", -1},
      {"220 an ordering over two effects", {"restrict brand 1 2 0 price 3"}, "single effect", -1},
      {"221 a bound with the number 2", {"restrict price 2 > 0"}, "number 1 or -1", -1},
      {"223 two orderings sharing a coefficient",
       {"restrict brand 1 2 3", "restrict brand 3 2 1"},
       "share a coefficient",
       -1},
      {"224 two equal positions", {"restrict brand 1 2 2"}, "are equal", -1},
      {"a bound pair",
       {"restrict price 1 > 0", "restrict price 1 < 5"},
       nullptr,
       0,
       [](const GroupResult& g) {
         EXPECT_EQ(g.bounds, 2);
         EXPECT_EQ(g.pairs, (std::vector<std::pair<double, double>>{{5, 0}}));
       }},
      {"a single 1 without a relation",
       {"restrict price 1"},
       nullptr,
       0,
       [](const GroupResult& g) {
         EXPECT_EQ(g.bounds, 1);
         EXPECT_TRUE(g.pairs.empty());
       }},
      {"an ordering", {"restrict brand 3 1 2"}, nullptr, 0, [](const GroupResult& g) { EXPECT_EQ(g.orderings, 1); }},
  };
  for (const CaseRestrictions& c : cases) {
    SCOPED_TRACE(c.what);
    g_groups.clear();
    bool probit = std::string(c.what).rfind("212", 0) == 0;
    test::StepCapture r = run(c.restricts, false, probit ? "type=probit alteridx=alt" : "");
    EXPECT_EQ(r.code, 0) << test::joined(r.log);
    ASSERT_EQ(g_groups.size(), 1u) << test::joined(r.log);
    EXPECT_EQ(g_groups[0].map, 0);
    EXPECT_EQ(g_groups[0].check, c.check) << test::joined(r.log);
    if (c.message) {
      EXPECT_TRUE(r.logged(c.message)) << test::joined(r.log);
      EXPECT_EQ(r.count_logged("WARNING"), 1) << test::joined(r.log);
    } else {
      EXPECT_FALSE(r.logged("WARNING")) << test::joined(r.log);
    }
    if (c.more) c.more(g_groups[0]);
  }
}

TEST_F(RestrictionsTest, AMissingLevelFailsOnlyItsGroup) {
  test::StepCapture r = run({"restrict brand 0 0 1 > 0"}, true);
  EXPECT_EQ(r.code, 0) << test::joined(r.log);
  ASSERT_EQ(g_groups.size(), 3u) << test::joined(r.log);
  EXPECT_EQ(g_groups[0].map, 0);
  EXPECT_EQ(g_groups[1].map, -1);
  EXPECT_TRUE(r.logged("A restricted level of the effect brand does not occur"));
  // The groups after it are still restricted.
  EXPECT_EQ(g_groups[2].map, 0);
  EXPECT_TRUE(g_groups[2].table);
  EXPECT_EQ(g_groups[2].inequalities, 1);
}

TEST_F(RestrictionsTest, BoundsReadAlikeInEveryGroup) {
  // price < 5 written with -1, and price >= 1: the same pair in each group.
  test::StepCapture r = run({"restrict price -1 > -5", "restrict price 1 >= 1"}, true);
  ASSERT_EQ(g_groups.size(), 3u) << test::joined(r.log);
  for (const GroupResult& g : g_groups) {
    SCOPED_TRACE(g.group);
    EXPECT_EQ(g.check, 0);
    EXPECT_EQ(g.pairs, (std::vector<std::pair<double, double>>{{5, 1}}));
  }
}

}  // namespace
}  // namespace zyl
