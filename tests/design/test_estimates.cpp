// ESTIMATE rows: the estimability verdicts against R's L ginv(X'X) X'X = L, the host sweep's sign
// convention the basis relies on, the list comparisons and the radix of the extended tables, and
// ZORVEL steps in the stand-in host for the rows themselves (filling of containing effects,
// divisor, random parts per subject and group, rejected statements) and their sampled values; the
// containment of effects built from EFFECT statements and their rows against R's lm.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "design/coef_rows.h"
#include "design/estimates.h"
#include "design/level_tables.h"
#include "host/abi/levelization.h"
#include "host/host_api.h"
#include "design/design_state.h"
#include "step_log.h"
#include "test_pool.h"

namespace zyl {
namespace {

struct RefCase {
  std::string name;
  int p = 0;
  std::vector<double> xtx;  // packed lower triangle
  std::vector<std::pair<int, std::vector<double>>> rows;
};

std::vector<RefCase> read_references() {
  std::ifstream in(std::string(ZYL_TEST_DATA) + "/design/data/estimability.csv");
  std::vector<RefCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string kind;
    s >> kind;
    if (kind == "case") {
      RefCase c;
      s >> c.name >> c.p;
      double v;
      while (s >> v) c.xtx.push_back(v);
      cases.push_back(c);
    } else if (kind == "row" && !cases.empty()) {
      int verdict = 0;
      s >> verdict;
      std::vector<double> L;
      double v;
      while (s >> v) L.push_back(v);
      cases.back().rows.emplace_back(verdict, L);
    }
  }
  return cases;
}

struct Basis {
  std::vector<double> basis, copy, work;
  std::vector<int32_t> kept;
  std::string mask;
  EstimabilityBasis b{};
  explicit Basis(const RefCase& c)
      : basis(static_cast<size_t>(c.p * c.p)),
        copy(c.xtx.size()),
        work(static_cast<size_t>(c.p)),
        kept(static_cast<size_t>(c.p)),
        mask(static_cast<size_t>(c.p), '0') {
    b.columns = c.p;
    b.basis = basis.data();
    b.pivot_kept = kept.data();
    dsg_estimability_basis(c.xtx.data(), c.p, 1e-8, copy.data(), mask.data(), work.data(), &b);
  }
};

class EstimabilityTest : public ::testing::Test {
 protected:
  void SetUp() override { test::linked_zorvproc(); }
};

TEST_F(EstimabilityTest, VerdictsEqualRsGeneralisedInverseCheck) {
  const std::vector<RefCase> cases = read_references();
  ASSERT_EQ(cases.size(), 2u);
  for (const RefCase& c : cases) {
    Basis basis(c);
    ASSERT_FALSE(c.rows.empty());
    for (const auto& [verdict, L] : c.rows) {
      ASSERT_EQ(static_cast<int>(L.size()), c.p) << c.name;
      int32_t flag = -1;
      const int32_t n = dsg_check_estimable(L.data(), 1, c.p, &basis.b, 1e-4, &flag);
      EXPECT_EQ(flag, verdict) << c.name << " row " << testing::PrintToString(L);
      EXPECT_EQ(n, verdict);
    }
  }
}

TEST_F(EstimabilityTest, TheSingularColumnHoldsItsRegressionOnTheKeptColumns) {
  // One-way: the third level's column is the intercept minus the other two.
  const RefCase oneway = read_references().at(0);
  Basis basis(oneway);
  EXPECT_EQ(basis.kept, (std::vector<int32_t>{1, 1, 1, 0}));
  EXPECT_EQ(basis.mask, "1110");
  const int p = 4;
  const double expect[3] = {1, -1, -1};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(basis.basis[static_cast<size_t>(i * p + 3)], expect[i], 1e-12);
  EXPECT_EQ(basis.basis[static_cast<size_t>(3 * p + 3)], 0.0);
}

TEST_F(EstimabilityTest, HostSweepOfEveryPivotGivesTheInverseAndSweepingBackRestores) {
  // A = [[4, 2, 1], [2, 3, 0.5], [1, 0.5, 2]]; its inverse from numpy.linalg.inv (Debian python3-numpy).
  std::vector<double> A = {4, 2, 3, 1, 0.5, 2}, orig = A, work(3);
  std::string mask = "000";
  for (int k = 0; k < 3; ++k) EXPECT_EQ(host_sweep_pivot(A.data(), k, 3, mask.data(), work.data(), 0.0), 1);
  EXPECT_EQ(mask, "111");
  const double inverse[6] = {0.4107142857142857, -0.25, 0.5, -0.14285714285714285, 0.0, 0.5714285714285714};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(A[static_cast<size_t>(i)], inverse[i], 1e-14) << i;
  for (int k = 2; k >= 0; --k) host_sweep_pivot(A.data(), k, 3, mask.data(), work.data(), 0.0);
  EXPECT_EQ(mask, "000");
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(A[static_cast<size_t>(i)], orig[static_cast<size_t>(i)], 1e-14) << i;
  // A pivot at or below the tolerance is left alone.
  std::vector<double> B = {0, 0, 1};
  std::string m2 = "00";
  EXPECT_EQ(host_sweep_pivot(B.data(), 0, 2, m2.data(), work.data(), 0.0), 0);
  EXPECT_EQ(m2, "00");
  EXPECT_EQ(B, (std::vector<double>{0, 0, 1}));
}

TEST_F(EstimabilityTest, RowsWithoutABasisOrWithANaNAreNotEstimable) {
  const RefCase oneway = read_references().at(0);
  Basis basis(oneway);
  const double rows[8] = {1, 1, 0, 0, 1, std::nan(""), 0, 0};
  int32_t flags[2] = {-1, -1};
  EXPECT_EQ(dsg_check_estimable(rows, 2, 4, &basis.b, 1e-4, flags), 1);
  EXPECT_EQ(flags[0], 0);
  EXPECT_EQ(flags[1], 1);
  EXPECT_EQ(dsg_check_estimable(rows, 2, 4, nullptr, 1e-4, flags), 2);
  // The tolerance scales with the row's largest coefficient: a row times 1000 keeps its verdict.
  const double big[4] = {1000, 1000, 0, 1e-3};
  EXPECT_EQ(dsg_check_estimable(big, 1, 4, &basis.b, 1e-4, flags), 0);
}

TEST(CoefRowLists, SetAndMultisetComparisons) {
  const struct {
    std::vector<int32_t> a, b;
    int32_t sets, multisets, common;
  } cases[] = {
      {{}, {}, 0, 0, 0},
      {{}, {1}, -1, -1, 0},
      {{1}, {}, 1, 1, 0},
      {{1}, {1, 2}, -1, -1, 1},
      {{1, 2}, {1}, 1, 1, 1},
      {{1, 2}, {2, 1}, 0, 0, 2},
      {{1, 3}, {1, 2}, 999, 999, 1},
      {{1, 1}, {1}, 0, 999, 2},
      {{1}, {1, 1}, -1, 999, 2},
  };
  for (const auto& c : cases) {
    const auto na = static_cast<int32_t>(c.a.size()), nb = static_cast<int32_t>(c.b.size());
    EXPECT_EQ(dsg_compare_sets(c.a.data(), na, c.b.data(), nb), c.sets) << testing::PrintToString(c.a);
    EXPECT_EQ(dsg_compare_multisets(c.a.data(), na, c.b.data(), nb), c.multisets) << testing::PrintToString(c.a);
    EXPECT_EQ(dsg_count_common(c.a.data(), na, nullptr, c.b.data(), nb, nullptr), c.common);
  }
  const int32_t a[3] = {4, 7, 9}, b[2] = {9, 4};
  int32_t pa[6], pb[6];
  ASSERT_EQ(dsg_count_common(a, 3, pa, b, 2, pb), 2);
  EXPECT_EQ(pa[0], 0);
  EXPECT_EQ(pb[0], 1);
  EXPECT_EQ(pa[1], 2);
  EXPECT_EQ(pb[1], 0);
  EXPECT_EQ(dsg_find_in_list(a, 3, &a[2], sizeof(int32_t)), 2);
  const int32_t missing = 5;
  EXPECT_EQ(dsg_find_in_list(a, 3, &missing, sizeof(int32_t)), 3);
}

// Design effects over a table of constructed records, for the containment rules.
struct ContainmentFixture {
  SplineSpec bspline{}, truncated{};
  std::vector<ConstructedEffect> records;
  // Records by name: the CLASS positions A = 0, B = 1; the continuous positions x = 0, z = 1.
  std::map<std::string, int32_t> index;
  std::vector<std::vector<int32_t>> lists;  // storage of every list handed out
  ContainmentFixture() {
    bspline.basis = 1;
    truncated.basis = 2;
    add("mA", kConstructedMembers, {0}, {});         // multimember(A)
    add("mAB", kConstructedMembers, {0, 1}, {});     // multimember(A B)
    add("mAw", kConstructedMembers, {0}, {0});       // multimember(A / weight=(x))
    add("cA", kConstructedCollection, {0}, {});      // collection(A)
    add("cB", kConstructedCollection, {1}, {});      // collection(B)
    add("cAx", kConstructedCollection, {0}, {0});    // collection(A x)
    add("cx", kConstructedCollection, {}, {0});      // collection(x)
    add("k", kConstructedKeyed, {0}, {});            // lag(A / ...)
    add("sb", kConstructedSpline, {}, {0}, &bspline);
    add("st", kConstructedSpline, {}, {0}, &truncated);
    add("p", kConstructedPolynomial, {}, {0});
  }
  int32_t* keep(std::vector<int32_t> v) {
    lists.push_back(std::move(v));
    return lists.back().empty() ? nullptr : lists.back().data();
  }
  void add(const std::string& name, int32_t type, std::vector<int32_t> cls, std::vector<int32_t> cont,
           SplineSpec* spline = nullptr) {
    lists.reserve(200);
    ConstructedEffect c{};
    c.type = type;
    c.class_count = static_cast<int32_t>(cls.size());
    c.class_list = keep(std::move(cls));
    c.cont_count = static_cast<int32_t>(cont.size());
    c.cont_list = keep(std::move(cont));
    c.spline = spline;
    c.first_record = 1;
    c.record_count = 1;
    index[name] = static_cast<int32_t>(records.size());
    records.push_back(c);
  }
  // An effect of the references (by name), CLASS and continuous positions.
  DesignEffect effect(const std::vector<std::string>& refs, std::vector<int32_t> cls, std::vector<int32_t> cont) {
    DesignEffect e{};
    std::vector<int32_t> r;
    for (const std::string& n : refs) r.push_back(index.at(n));
    e.ref_count = static_cast<int32_t>(r.size());
    e.ref_list = keep(std::move(r));
    e.class_count = static_cast<int32_t>(cls.size());
    e.class_list = keep(std::move(cls));
    e.cont_count = static_cast<int32_t>(cont.size());
    e.cont_list = keep(std::move(cont));
    e.constructed_table = records.data();
    return e;
  }
};

TEST(CoefRowLists, ContainmentOfEffectsBuiltFromEffectStatements) {
  ContainmentFixture f;
  const DesignEffect intercept = f.effect({}, {}, {});
  const DesignEffect A = f.effect({}, {0}, {});
  const DesignEffect x = f.effect({}, {}, {0});
  const DesignEffect xA = f.effect({}, {0}, {0});
  struct Case {
    const char* what;
    DesignEffect a, b;
    int32_t result;  // -1: b contains a, 1: a contains b, 999 unrelated
  };
  const Case cases[] = {
      // The intercept lies in the columns of effects whose columns add up to a constant.
      {"intercept in multimember(A)", intercept, f.effect({"mA"}, {}, {}), -1},
      {"intercept not in multimember(A B)", intercept, f.effect({"mAB"}, {}, {}), 999},
      {"intercept in collection(A)", intercept, f.effect({"cA"}, {}, {}), -1},
      {"intercept in collection(A x)", intercept, f.effect({"cAx"}, {}, {}), -1},
      {"intercept not in collection(x)", intercept, f.effect({"cx"}, {}, {}), 999},
      {"intercept in a lag", f.effect({"k"}, {}, {}), intercept, 1},
      {"intercept in a B-spline", intercept, f.effect({"sb"}, {}, {}), -1},
      {"intercept not in a truncated power spline", intercept, f.effect({"st"}, {}, {}), 999},
      {"intercept not in a polynomial", intercept, f.effect({"p"}, {}, {}), 999},
      // A CLASS effect lies in a reference crossed with the same CLASS variables.
      {"A in mA*A", A, f.effect({"mA"}, {0}, {}), -1},
      {"A not in mA", A, f.effect({"mA"}, {}, {}), 999},
      {"A not in spline*A", A, f.effect({"sb"}, {0}, {}), 999},
      {"A not in cAx*A", A, f.effect({"cAx"}, {0}, {}), 999},
      // A continuous effect lies in a collection of CLASS variables crossed with it.
      {"x in cA*x", x, f.effect({"cA"}, {}, {0}), -1},
      {"x not in mA*x", x, f.effect({"mA"}, {}, {0}), 999},
      {"x not in p", x, f.effect({"p"}, {}, {}), 999},
      {"x*A not in cA*x", xA, f.effect({"cA"}, {}, {0}), 999},
      // Two references.
      {"A in mA*cB*A", A, f.effect({"mA", "cB"}, {0}, {}), -1},
      {"A not in sb*cB*A", A, f.effect({"sb", "cB"}, {0}, {}), 999},
      {"x*A in cA*cB*x*A", xA, f.effect({"cA", "cB"}, {0}, {0}), -1},
      {"x*A not in mA*cB*x*A", xA, f.effect({"mA", "cB"}, {0}, {0}), 999},
      // Both with references: the same references, or the larger adding collections of CLASS
      // variables alone.
      {"mA in mA*A", f.effect({"mA"}, {}, {}), f.effect({"mA"}, {0}, {}), -1},
      {"mA*A and mA*B", f.effect({"mA"}, {0}, {}), f.effect({"mA"}, {1}, {}), 999},
      {"sb in sb*cB", f.effect({"sb"}, {}, {}), f.effect({"sb", "cB"}, {}, {}), -1},
      {"sb*cAx contains nothing of sb", f.effect({"sb", "cAx"}, {}, {}), f.effect({"sb"}, {}, {}), 999},
      {"sb and p", f.effect({"sb"}, {}, {}), f.effect({"p"}, {}, {}), 999},
      {"p*x and p", f.effect({"p"}, {}, {0}), f.effect({"p"}, {}, {}), 999},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dsg_compare_effects(c.a, c.b), c.result) << c.what;
    // The comparison is the same read the other way round.
    EXPECT_EQ(dsg_compare_effects(c.b, c.a), c.result == 999 ? 999 : -c.result) << c.what;
  }
  const DesignEffect m = f.effect({"mA"}, {}, {});
  EXPECT_EQ(dsg_compare_effects(m, m), 0);
}

// A levelization that knows one variable, "v", with the levels low, mid, high given in the order
// (1, 0, 2).
struct FakeLevelization {
  LevInstance instance{};
  LevOps ops{};
  LevLevelData data{};
  LevVariableInfo info{};
  const char* formatted = "low mid high";  // width 4 each: "low ", "mid ", "high"
  double raw[3] = {10, 20, 30};
  int32_t order[3] = {1, 0, 2};
  double coding[6] = {1, 0, 0, 1, -1, -1};
  static FakeLevelization* self;
  FakeLevelization() {
    self = this;
    formatted = "low mid high";
    data.count = 3;
    data.formatted = formatted;
    data.raw = reinterpret_cast<const char*>(raw);
    data.order = order;
    data.coding = coding;
    info.formatted_width = 4;
    info.raw_width = 8;
    info.reference_level = 2;
    info.levels = &data;
    ops.variable_info = [](LevInstance*, void*, const char* name, int32_t length, int32_t,
                           void*) -> const LevVariableInfo* {
      return length == 1 && name[0] == 'v' ? &self->info : nullptr;
    };
    instance.ops = &ops;
  }
};
FakeLevelization* FakeLevelization::self = nullptr;

TEST(ClassLevels, TextsByLevelIndexAndInTheLevelizationsOrder) {
  FakeLevelization lev;
  test::HeapPool pool;
  DesignVariable v{};
  ASSERT_TRUE(dsg_variable_levels(&lev.instance, v, "v", 1, true, &pool));
  ASSERT_EQ(v.level_count, 3);
  EXPECT_EQ(v.print_width, 4);
  EXPECT_EQ(std::string(v.level_texts[1], 4), "low ");
  EXPECT_EQ(std::string(v.level_texts[0], 4), "mid ");
  EXPECT_EQ(std::string(v.level_texts[2], 4), "high");
  EXPECT_EQ(std::string(v.level_texts_in_order[0], 4), "low ");
  EXPECT_EQ(std::string(v.level_texts_in_order[1], 4), "mid ");
  EXPECT_EQ(std::string(v.level_texts_in_order[2], 4), "high");
  EXPECT_EQ(std::vector<int32_t>(v.level_order, v.level_order + 3), (std::vector<int32_t>{1, 0, 2}));
  // Raw values by level index: level 1 is the levelization's first value.
  double first = 0;
  std::memcpy(&first, v.level_values[1].value, sizeof first);
  EXPECT_EQ(first, 10.0);
  EXPECT_EQ(v.reference_level, 2);
  // Parameterization 0 (one column per level) has no coding matrix.
  EXPECT_EQ(v.coding_matrix, nullptr);
}

TEST(ClassLevels, CodingMatrixOnlyForTheParameterizationsThatHaveOne) {
  for (int32_t code = 0; code <= 10; ++code) {
    FakeLevelization lev;
    lev.info.param_code = code;
    test::HeapPool pool;
    DesignVariable v{};
    ASSERT_TRUE(dsg_variable_levels(&lev.instance, v, "v", 1, true, &pool));
    const bool has = code == 1 || code == 3 || code == 5 || code == 8 || code == 10;
    ASSERT_EQ(v.coding_matrix != nullptr, has) << code;
    if (has) {
      EXPECT_EQ(std::vector<double>(v.coding_matrix, v.coding_matrix + 6), (std::vector<double>{1, 0, 0, 1, -1, -1}));
    }
  }
  // A variable the levelization does not know keeps what it had; a character variable's raw values
  // are copies.
  FakeLevelization lev;
  test::HeapPool pool;
  DesignVariable unknown{};
  unknown.print_width = 16;
  ASSERT_TRUE(dsg_variable_levels(&lev.instance, unknown, "w", 1, false, &pool));
  EXPECT_EQ(unknown.print_width, 16);
  EXPECT_EQ(unknown.level_count, 0);
  DesignVariable text{};
  ASSERT_TRUE(dsg_variable_levels(&lev.instance, text, "v", 1, false, &pool));
  EXPECT_NE(text.level_values[1].value, static_cast<const void*>(lev.raw));
  EXPECT_EQ(text.level_values[1].length, 8);
  // Memory running out is reported.
  test::HeapPool failing;
  failing.fail_after = 2;
  DesignVariable none{};
  EXPECT_FALSE(dsg_variable_levels(&lev.instance, none, "v", 1, true, &failing));
}

// A levelization model with `effects` effects of two columns each, the second of one CLASS variable.
struct FakeModel {
  LevInstance instance{};
  LevOps ops{};
  LevModelRecord model{};
  LevEffectEntry entry{};
  int32_t effects = 0, next = 0;
  int32_t combinations[2] = {0, 1};
  static FakeModel* self;
  explicit FakeModel(int32_t n) : effects(n) {
    self = this;
    ops.find_model = [](LevInstance*, const char16_t*, int32_t) { return &self->model; };
    ops.property = [](LevInstance*, LevModelRecord*, int32_t code, void* out) {
      *static_cast<int32_t*>(out) = code == kLevPropEffects ? self->effects : 2 * self->effects;
      return 0;
    };
    ops.effect_iterator = [](LevInstance*, LevModelRecord*, int32_t first) -> const LevEffectEntry* {
      if (first) self->next = 0;
      if (self->next >= self->effects) return nullptr;
      const int32_t e = self->next++;
      self->entry = LevEffectEntry{};
      self->entry.first_column = 2 * e;
      self->entry.column_count = 2;
      self->entry.combination_count = 2;
      self->entry.class_count = e == 1 ? 1 : 0;
      self->entry.combinations = e == 1 ? self->combinations : nullptr;
      return &self->entry;
    };
    instance.ops = &ops;
  }
};
FakeModel* FakeModel::self = nullptr;

TEST(ClassLevels, EffectsOfTheModelFillTheDesignsSlotsAndNoMore) {
  std::vector<DesignEffect> effects(2);
  int32_t class_list[1] = {0};
  effects[1].class_count = 1;
  effects[1].class_list = class_list;
  DesignState design{};
  design.effects = effects.data();
  design.effect_slots = 2;
  test::HeapPool pool;
  {
    FakeModel lev(2);
    ASSERT_EQ(dsg_class_levels(&lev.instance, u"AnaModel1", &design, nullptr, &pool), kLevelsDone);
    EXPECT_EQ(design.total_columns, 4);
    EXPECT_EQ(design.effect_count, 2);
    EXPECT_EQ(effects[1].first_column, 2);
    EXPECT_EQ(effects[1].column_count_again, 2);
    ASSERT_NE(effects[1].combination_table, nullptr);
    EXPECT_EQ(effects[1].combination_table[1], 1);
    // Without constructed effects the extended table is the combination table.
    EXPECT_EQ(effects[1].extended_table, effects[1].combination_table);
    EXPECT_EQ(effects[1].extended_width, 1);
    EXPECT_EQ(effects[0].combination_table, nullptr);
  }
  // A model with more effects than the design has slots is refused before anything is written.
  FakeModel more(3);
  std::vector<DesignEffect> before = effects;
  EXPECT_EQ(dsg_class_levels(&more.instance, u"AnaModel1", &design, nullptr, &pool), kLevelsMismatch);
  EXPECT_EQ(std::memcmp(effects.data(), before.data(), sizeof(DesignEffect) * 2), 0);
  // No model: nothing to complete.
  FakeModel none(1);
  none.ops.find_model = [](LevInstance*, const char16_t*, int32_t) -> LevModelRecord* { return nullptr; };
  EXPECT_EQ(dsg_class_levels(&none.instance, u"AnaModel1", &design, nullptr, &pool), kLevelsNoModel);
  EXPECT_EQ(dsg_class_levels(nullptr, u"AnaModel1", &design, nullptr, &pool), kLevelsNoModel);
}

TEST(ExtendedTables, EveryColumnOfAReferenceCrossedWithClassLevelsGetsItsOwnDigits) {
  // A constructed effect of 3 columns crossed with a CLASS variable of 2 levels: 6 columns, the
  // CLASS level fastest. The combination table has only 2 rows and is never read past them.
  const int32_t ref_columns[1] = {3};
  const int32_t combinations[2] = {0, 1};
  std::vector<int32_t> out(12, -1);
  dsg_extended_rows(ref_columns, 1, combinations, 2, 1, 6, out.data());
  EXPECT_EQ(out, (std::vector<int32_t>{0, 0, 0, 1, 1, 0, 1, 1, 2, 0, 2, 1}));
  // Two constructed references (2 and 3 columns) without CLASS variables: the last one fastest.
  const int32_t two[2] = {2, 3};
  std::vector<int32_t> digits(12, -1);
  dsg_extended_rows(two, 2, nullptr, 0, 0, 6, digits.data());
  EXPECT_EQ(digits, (std::vector<int32_t>{0, 0, 0, 1, 0, 2, 1, 0, 1, 1, 1, 2}));
}

// ZORVEL steps over a small two-factor data set.
struct StepEstimates : test::StepLog {
  // The DEBUG=PAR line of an ESTIMATE row: "estimable; L = ..." and so on.
  std::string row(const std::string& label) const {
    for (const auto& l : lines("PAR: ESTIMATE " + label + ": ")) return l;
    return "(none)";
  }
  std::string param_row(const std::string& label) const {
    for (const auto& l : lines("PAR: ESTIMATE " + label + " in parameter order: ")) return l;
    return "(none)";
  }
  // The POST line of a name: its mean.
  double mean(const std::string& name) const {
    for (const auto& l : lines("POST: " + name + " mean ")) return std::stod(l);
    ADD_FAILURE() << "no POST line for " << name;
    return 0;
  }
};

class EstimateStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    // b (2 levels) by a (3 levels), two rows per cell, and subjects s1..s4 in groups g1, g2.
    std::string csv = "b,a,s,g,x,y\n";
    const char* as[3] = {"A1", "A2", "A3"};
    int row = 0;
    for (int bi = 1; bi <= 2; ++bi)
      for (int ai = 0; ai < 3; ++ai)
        for (int r = 0; r < 2; ++r, ++row) {
          const double y = 10 + bi + 2 * ai + 0.37 * ((row * 7) % 5) - 0.5;
          csv += "B" + std::to_string(bi) + "," + as[ai] + ",s" + std::to_string(row % 4 + 1) + ",g" +
                 std::to_string(row % 4 < 3 ? 1 : 2) + "," + std::to_string(row % 3) + "," + std::to_string(y) + "\n";
        }
    work_.write("two.csv", csv);
  }
  void TearDown() override { host::state().settings.erase("OPTION.DEBUG"); }
  StepEstimates run(const std::vector<std::string>& statements, const std::string& debug = "PAR") {
    return {test::run_logged(statements, debug)};
  }
  test::WorkFolder work_;
};

TEST_F(EstimateStepTest, NamedEffectsFillTheEffectsThatContainThem) {
  const StepEstimates s =
      run({"proc zorvel data=two nmc=5 seed=3", "class b a", "model y = b a b*a", "estimate 'fill' intercept 1 b 1 0",
           "estimate 'nofill' b 1 0", "estimate 'a' a 1 -1", "estimate 'quarter' a 1 -1 / divisor=4",
           "estimate 'cell' intercept 1 b 0 1 a 0 0 1 b*a 0 0 0 0 0 1", "estimate 'empty'"});
  ASSERT_EQ(s.code, 0);
  const std::map<std::string, std::string> expect = {
      // The intercept adds nothing to b*a: b, a named effect containing it, is nearer.
      {"fill",
       "estimable; L = 1 1 0 0.3333333333 0.3333333333 0.3333333333 0.3333333333 0.3333333333 "
       "0.3333333333 0 0 0"},
      {"nofill", "non-estimable; L = 0 1 0 0 0 0 0.3333333333 0.3333333333 0.3333333333 0 0 0"},
      {"a", "estimable; L = 0 0 0 1 -1 0 0.5 -0.5 0 0.5 -0.5 0"},
      // The divisor scales the row; the verdict is the undivided row's.
      {"quarter", "estimable; L = 0 0 0 0.25 -0.25 0 0.125 -0.125 0 0.125 -0.125 0"},
      {"cell", "estimable; L = 1 0 1 0 0 1 0 0 0 0 0 1"},
      {"empty", "estimable; L = 0 0 0 0 0 0 0 0 0 0 0 0"},
  };
  for (const auto& [label, row] : expect) EXPECT_EQ(s.row(label), row) << label;
  // The parameter order keeps the columns the design set-up kept (b B2, a A3 and the cells of
  // B2 and of A3 are singular).
  EXPECT_EQ(s.param_row("fill"), "1 1 0.3333333333 0.3333333333 0.3333333333 0.3333333333");
  // One column per row, named by the label.
  EXPECT_TRUE(s.logged("PAR: Column 8: fill [] = "));
  EXPECT_TRUE(s.logged("PAR: Column 13: empty [] = "));
}

TEST_F(EstimateStepTest, OneWayVerdictsAsRGivesThem) {
  // The rows of the one-way example; R's verdicts are in data/estimability.csv.
  const StepEstimates s =
      run({"proc zorvel data=two nmc=5 seed=3", "class a", "model y = a", "estimate 'int+a1' intercept 1 a 1 0 0",
           "estimate 'a1' a 1 0 0", "estimate 'a1-a2' a 1 -1 0", "estimate 'mean' intercept 1"});
  ASSERT_EQ(s.code, 0);
  EXPECT_EQ(s.row("int+a1"), "estimable; L = 1 1 0 0");
  EXPECT_EQ(s.row("a1"), "non-estimable; L = 0 1 0 0");
  EXPECT_EQ(s.row("a1-a2"), "estimable; L = 0 1 -1 0");
  // The intercept alone spreads over a's levels.
  EXPECT_EQ(s.row("mean"), "estimable; L = 1 0.3333333333 0.3333333333 0.3333333333");
}

TEST_F(EstimateStepTest, EveryByGroupBuildsItsRowsFromTheSameStatement) {
  const StepEstimates s =
      run({"proc zorvel data=two nmc=5 seed=3", "by b", "class a", "model y = a x", "estimate 'd' a 1 -1 x 2 / exp"});
  ASSERT_EQ(s.code, 0);
  const std::vector<std::string> rows = s.lines("PAR: ESTIMATE d: ");
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) EXPECT_EQ(r, "estimable; L = 0 1 -1 0 2");
  EXPECT_EQ(s.lines("PAR: Column 7: ExpMean").size(), 2u);
}

TEST_F(EstimateStepTest, SurplusNumbersAndUnmatchedEffectsAreReported) {
  const StepEstimates s = run({"proc zorvel data=two nmc=5 seed=3", "class b a", "model y = b a / noint",
                      "estimate 'four' a 1 2 3 4", "estimate 'int' intercept 1", "estimate 'ok' b 1 -1"});
  ASSERT_EQ(s.code, 0);
  EXPECT_TRUE(
      s.logged("WARNING: More coefficients than levels specified for effect a.  Some coefficients will be "
               "ignored (line 4, column 1)."));
  EXPECT_EQ(s.row("four"), "non-estimable; L = 0 0 1 2 3");
  // NOINT: there is no intercept to match.
  EXPECT_TRUE(s.logged("WARNING: Invalid ESTIMATE statement; it is ignored (line 5, column 1)."));
  EXPECT_EQ(s.row("int"), "(none)");
  EXPECT_EQ(s.row("ok"), "estimable; L = 1 -1 0 0 0");
}

TEST_F(EstimateStepTest, EstimateMeansAreTheLinearCombinationOfTheParameterMeans) {
  const StepEstimates s = run({"proc zorvel data=two nbi=50 nmc=3000 seed=11", "class b a", "model y = b a x",
                      "estimate 'b1 a1 at x=1' intercept 1 b 1 0 a 1 0 0 x 1 / exp", "estimate 'a1-a2' a 1 -1 0"},
                     "POST");
  ASSERT_EQ(s.code, 0);
  const double v = s.mean("Intercept") + s.mean("b B1") + s.mean("a A1") + s.mean("x");
  EXPECT_NEAR(s.mean("ESTIMATE b1 a1 at x=1"), v, 1e-8 * std::fabs(v));
  const double d = s.mean("a A1") - s.mean("a A2");
  EXPECT_NEAR(s.mean("ESTIMATE a1-a2"), d, 1e-8);
  // exp is convex: the mean of exp over the draws exceeds exp of the mean.
  EXPECT_GT(s.mean("ESTIMATE b1 a1 at x=1 ExpMean"), std::exp(v));
  // One kept draw: ExpMean is exp of that draw's estimate. Both are printed to 10 digits, and the
  // estimate's rounding (about 11 x 5e-10) passes through exp as a relative error.
  const StepEstimates one = run({"proc zorvel data=two nbi=5 nmc=1 seed=11", "class b a", "model y = b a x",
                        "estimate 'e' intercept 1 b 1 0 a 1 0 0 x 1 / exp"},
                       "POST");
  ASSERT_EQ(one.code, 0);
  EXPECT_NEAR(one.mean("ESTIMATE e ExpMean"), std::exp(one.mean("ESTIMATE e")),
              1e-8 * std::exp(one.mean("ESTIMATE e")));
}

TEST_F(EstimateStepTest, RandomPartsAreExpandedPerSubjectAndGroup) {
  const StepEstimates s = run(
      {"proc zorvel data=two nmc=5 seed=3", "class b s g", "model y = b", "random intercept / subject=s group=g",
       "estimate 'avg' intercept 1 | intercept 1", "estimate 'subj' intercept 1 | intercept 2 / subject 1 0 1",
       "estimate 'grp' intercept 1 | intercept 1 / group 1 3", "estimate 'short' intercept 1 | intercept 1 / group 2",
       "estimate 'div' intercept 4 | intercept 4 / divisor=4"});
  ASSERT_EQ(s.code, 0);
  // Four subjects; s4 alone is in g2.
  // The intercept spreads over b's levels in the fixed part.
  EXPECT_EQ(s.row("avg"), "estimable; L = 1 0.5 0.5 | 0.25 0.25 0.25 0.25");
  // Fewer SUBJECT numbers than subjects: the rest get 0.
  EXPECT_EQ(s.row("subj"), "estimable; L = 1 0.5 0.5 | 2 0 2 0");
  EXPECT_EQ(s.row("grp"), "estimable; L = 1 0.5 0.5 | 0.25 0.25 0.25 0.75");
  // A GROUP level without a number contributes nothing.
  EXPECT_EQ(s.row("short"), "estimable; L = 1 0.5 0.5 | 0.5 0.5 0.5 0");
  EXPECT_EQ(s.row("div"), "estimable; L = 1 0.5 0.5 | 0.25 0.25 0.25 0.25");
  // Parameter order: the kept fixed columns, then the random coefficients per subject.
  EXPECT_EQ(s.param_row("subj"), "1 0.5 2 0 2 0");
}

TEST_F(EstimateStepTest, InadmissibleRandomPartsSkipTheStatement) {
  const StepEstimates no_random = run({"proc zorvel data=two nmc=5 seed=3", "class b", "model y = b",
                              "estimate 'r' intercept 1 | intercept 1", "estimate 'f' intercept 1"});
  ASSERT_EQ(no_random.code, 0);
  EXPECT_TRUE(
      no_random.logged("WARNING: An invalid effect is given in an ESTIMATE statement; the statement is ignored "
                       "(line 4, column 1)."));
  EXPECT_EQ(no_random.row("r"), "(none)");
  EXPECT_EQ(no_random.row("f"), "estimable; L = 1 0.5 0.5");

  const StepEstimates group = run({"proc zorvel data=two nmc=5 seed=3", "class b s", "model y = b",
                          "random intercept / subject=s", "estimate 'g' intercept 1 | intercept 1 / group 1"});
  ASSERT_EQ(group.code, 0);
  EXPECT_TRUE(group.logged("WARNING: GROUP option in the ESTIMATE statement is not permitted"));
  EXPECT_EQ(group.row("g"), "(none)");
  // Every statement rejected: no ESTIMATE column.
  EXPECT_FALSE(group.logged(": g [] = "));

  const StepEstimates subjects =
      run({"proc zorvel data=two nmc=5 seed=3", "class b s g", "model y = b", "random intercept / subject=s",
           "random intercept / subject=g", "estimate 's' intercept 1 | intercept 1 / subject 1",
           "estimate 'n' intercept 1 | intercept 1"});
  ASSERT_EQ(subjects.code, 0);
  EXPECT_TRUE(subjects.logged("WARNING: SUBJECT option in the ESTIMATE statement is not permitted"));
  EXPECT_EQ(subjects.row("s"), "(none)");
  // Without SUBJECT the part is averaged over each statement's own subjects; INTERCEPT names the
  // first statement's intercept, the first design effect it matches.
  EXPECT_EQ(subjects.row("n"), "estimable; L = 1 0.5 0.5 | 0.25 0.25 0.25 0.25 0 0");
}


// ESTIMATE rows over effects built from EFFECT statements on data/contained.csv: a named effect
// spreads over the effects that contain it, and each row's value at the least-squares start is the
// average prediction that R's lm on the same design gives (data/contained_ref.csv, made by
// make_contained.R).
class ContainedEstimateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    std::ifstream in(std::string(ZYL_TEST_DATA) + "/design/data/contained.csv");
    std::stringstream text;
    text << in.rdbuf();
    work_.write("contained.csv", text.str());
    std::ifstream ref(std::string(ZYL_TEST_DATA) + "/design/data/contained_ref.csv");
    std::string line;
    std::getline(ref, line);
    while (std::getline(ref, line)) {
      const size_t comma = line.find(',');
      reference_[line.substr(0, comma)] = std::stod(line.substr(comma + 1));
    }
  }
  void TearDown() override { host::state().settings.erase("OPTION.DEBUG"); }
  test::WorkFolder work_;
  std::map<std::string, double> reference_;
};

// The row of `label` in parameter order times the starting values (the least-squares fit).
double value_at_start(const StepEstimates& s, const std::string& label) {
  std::vector<double> start;
  for (const auto& l : s.lines("PAR: Start ")) start.push_back(std::stod(l.substr(l.rfind(" = ") + 3)));
  std::istringstream row(s.param_row(label));
  double v = 0;
  size_t i = 0;
  for (double c; row >> c; ++i) v += c * (i < start.size() ? start[i] : std::nan(""));
  return v;
}

TEST_F(ContainedEstimateTest, NamedEffectsSpreadOverConstructedEffectsThatContainThem) {
  struct Case {
    const char* label;
    std::vector<std::string> statements;  // after the PROC statement
    const char* row;
  };
  const Case cases[] = {
      // The intercept over multimember(m): the mean of m's level means.
      {"grand",
       {"class m", "effect mm = multimember(m)", "model y = mm", "estimate 'grand' intercept 1"},
       "estimable; L = 1 0.3333333333 0.3333333333 0.3333333333"},
      {"grand",
       {"class m", "effect cm = collection(m)", "model y = cm", "estimate 'grand' intercept 1"},
       "estimable; L = 1 0.3333333333 0.3333333333 0.3333333333"},
      {"lag_grand",
       {"class m", "effect k = lag(m / order=t keys=(id))", "model y = k", "estimate 'lag_grand' intercept 1"},
       "estimable; L = 1 0.3333333333 0.3333333333 0.3333333333"},
      // mm's level a over A: the intercept fills A; mm, which shares m with mm*A, fills mm*A (the
      // CLASS level fastest) and keeps the intercept out of it.
      {"member_a",
       {"class m A", "effect mm = multimember(m)", "model y = mm A mm*A", "estimate 'member_a' intercept 1 mm 1 0 0"},
       "estimable; L = 1 1 0 0 0.5 0.5 0.5 0.5 0 0 0 0"},
      // A split polynomial and a spline at x = 1.5, each with its crossing with A, averaged over A.
      {"poly_at",
       {"class A", "effect p = polynomial(x / degree=2)", "model y = A p p*A", "estimate 'poly_at' intercept 1 p 1.5"},
       "estimable; L = 1 0.5 0.5 1.5 2.25 0.75 0.75 1.125 1.125"},
      {"spline_at",
       {"class A", "effect s = spline(x / knots=list(1 2))", "model y = A s s*A",
        "estimate 'spline_at' intercept 1 s 1.5"},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statements[2]);
    std::vector<std::string> step = {"proc zorvel data=contained nmc=20 seed=5"};
    step.insert(step.end(), c.statements.begin(), c.statements.end());
    const StepEstimates s{test::run_logged(step, "PAR")};
    ASSERT_EQ(s.code, 0);
    EXPECT_FALSE(s.logged("could not be given coefficients"));
    if (c.row) {
      EXPECT_EQ(s.row(c.label), c.row);
    } else {
      EXPECT_EQ(s.row(c.label).rfind("estimable; ", 0), 0u) << s.row(c.label);
    }
    // The printed row has ten digits.
    const double want = reference_.at(c.label);
    EXPECT_NEAR(value_at_start(s, c.label), want, 1e-8 * (1 + std::fabs(want)));
  }
}

TEST_F(ContainedEstimateTest, ContainingEffectsThatCannotBeFilledAreReported) {
  struct Case {
    std::vector<std::string> statements;
    const char* row;
    bool reported;
  };
  const Case cases[] = {
      // The intercept lies in a B-spline's columns, but no share of it can stand for the basis.
      {{"effect s = spline(x / knots=list(1 2))", "model y = s"}, "non-estimable; L = 1 0 0 0 0 0 0", true},
      // Nor in a collection's continuous column.
      {{"class m", "effect c = collection(m x)", "model y = c"}, "non-estimable; L = 1 0 0 0 0", true},
      // A truncated power basis (here without its constant) and a polynomial do not contain the
      // intercept: nothing to fill.
      {{"effect s = spline(x / basis=truncatedpower noconstant knots=list(1 2))", "model y = s"},
       "estimable; L = 1 0 0 0 0 0",
       false},
      {{"effect p = polynomial(x / degree=2)", "model y = p"}, "estimable; L = 1 0 0", false},
      // Two members: the columns add up to 2, the intercept is not spread.
      {{"class m A", "effect mm = multimember(m A)", "model y = mm"}, "non-estimable; L = 1 0 0 0 0 0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statements[c.statements.size() - 2]);
    std::vector<std::string> step = {"proc zorvel data=contained nmc=20 seed=5"};
    step.insert(step.end(), c.statements.begin(), c.statements.end());
    step.emplace_back("estimate 'i' intercept 1");
    const StepEstimates s{test::run_logged(step, "PAR")};
    ASSERT_EQ(s.code, 0);
    EXPECT_EQ(s.row("i"), c.row);
    EXPECT_EQ(s.logged("WARNING: An effect that contains an effect of the ESTIMATE statement could not be given "
                       "coefficients; they stay 0 (line "),
              c.reported);
  }
}

}  // namespace
}  // namespace zyl
