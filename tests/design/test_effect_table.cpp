// The effect table of EFFECT statements parsed in ZORVEL steps: records, names,
// counts, the spline option normalisation and its messages, polynomial terms in
// their order, and the other types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../shell/parse_capture.h"
#include "design/effect_statement.h"
#include "design/effect_table.h"

namespace zyl {
namespace {

struct RecordSeen {
  std::string name, group_name;
  int32_t type = 0, columns = 0, split_count = 0, group_first = 0, record_count = 0;
  int continuation = 0, first_record = 0, split_member = 0;
  std::vector<std::string> cont, classes, term_names;
  std::vector<int32_t> term_name_lengths;
  char separator = 0;
  bool spline = false, polynomial = false;
  // Copied flat from the table, so any pointer inside still refers to memory of the step. Read the
  // knots, percentiles and scale through the separate members below, which are deep copies; p and
  // per_degree work the same way.
  SplineSpec s{};
  std::vector<double> knots, percentiles;
  // Stays -1 when the record carries no scale. Zero cannot serve as the mark, because scale 0 is a
  // real one (spl_x_S0).
  int32_t scale = -1;
  PolynomialSpec p{};
  std::vector<int32_t> per_degree;
  KeyedClassSpec k{};
  bool keyed = false;
};

struct TableSeen {
  // Starts at -1 so that a step in which the hook never ran cannot pass for a successful build,
  // which gives 0.
  int32_t result = -1, status = 0, reserved = 0;
  bool built = false;
  std::vector<RecordSeen> records;
  // One entry per EFFECT statement: the index of its first record and how many records it made.
  // With two records from the first statement, the second entry has first = 2.
  std::vector<EffectMapEntry> map;
  std::vector<std::string> cont, classes;
  std::vector<int32_t> class_roles, weighted;
  int32_t key_count = 0;
  bool used_a = false, used_b = false;
};

// The reader hook is a plain function with no argument for the fixture, so this static object is
// the channel between the hook and build(). It is shared by all tests in the program and must be
// reset before a run.
TableSeen& seen_effect_table() {
  static TableSeen t;
  return t;
}

// Turns a variable number into its name, so the tests do not depend on how the host numbers the
// columns. The text is taken by its stored length; a failed lookup gives "?", which then shows up
// in the comparison.
std::string var_name(void* data, int32_t number) {
  void* info = nullptr;
  if (host_var_info(data, number, &info) != 0 || !info) return "?";
  auto* v = static_cast<HostVariableDescriptor*>(info);
  return std::string(v->name, static_cast<size_t>(v->name_length));
}

// Builds the table inside the step while its statements live and copies out
// what it made.
bool build_in_step(RunContext* run, ParsePass*) {
  TableSeen& out = seen_effect_table();
  ParseContext* ctx = efp_context();
  StatementRecord* proc = ctx->first;
  ConstructedTable t{};
  t.input_data = run->input_data;
  // Variables listed in slot 2 are entered as CLASS variables, those in slot 1 as continuous ones,
  // before the effects are built. They therefore take the first positions in the lists, and
  // variables that only an EFFECT statement names come after them: CLASS A B with order=C gives A,
  // B, C.
  for (int slot : {1, 2}) {
    const OptionSlot& o = proc->slot(slot);
    // A slot that was not given, or has no positive count, yields zero turns, so its values are
    // not read.
    int32_t n = o.given && o.count > 0 ? o.count : 0;
    for (int32_t i = 0; i < n; ++i) {
      bool added = false;
      int32_t number = o.ints()[i];
      int32_t position = 0;
      if (slot == 2) {
        EXPECT_GE(dsg_add_class_variable(&t, number, &added), 0);
      } else {
        EXPECT_EQ(dsg_add_continuous_variables(&t, 1, &number, &position), 0);
      }
    }
  }
  // The result is stored, not asserted, because the error tests expect a failure. Copying goes on
  // after a failed build too, so the status can still be examined.
  out.result = dsg_build_effect_table(&t, ctx->first);
  out.status = t.status;
  out.built = t.effect_table_built;
  out.key_count = t.key_count;
  out.used_a = t.used_cont_a != nullptr;
  out.used_b = t.used_cont_b != nullptr;
  // The variable names must be collected before the records: a record's cont_list and class_list
  // hold positions in these two lists, and the loop below looks the names up in out.cont and
  // out.classes.
  for (int32_t i = 0; i < t.cont_count; ++i) out.cont.push_back(var_name(t.input_data, t.cont_vars[i].number));
  for (int32_t i = 0; i < t.class_count; ++i) {
    out.classes.push_back(var_name(t.input_data, t.class_vars[i].number));
    out.class_roles.push_back(t.class_vars[i].role);
    out.weighted.push_back(t.class_vars[i].weighted_member);
  }
  for (int32_t i = 0; i < t.statement_count && t.effect_map; ++i) out.map.push_back(t.effect_map[i]);
  for (int32_t i = 0; i < t.constructed_count; ++i) {
    const ConstructedEffect& r = t.constructed[i];
    RecordSeen c;
    // A record without a name becomes an empty string here, so a test that expects "" does not
    // tell a null name from one of length zero.
    c.name = r.name ? std::string(r.name, static_cast<size_t>(r.name_len)) : "";
    c.group_name = r.group_name ? std::string(r.group_name, static_cast<size_t>(r.group_name_len)) : "";
    c.type = r.type;
    c.columns = r.columns;
    c.split_count = r.split_count;
    c.group_first = r.group_first;
    c.record_count = r.record_count;
    c.continuation = r.continuation;
    c.first_record = r.first_record;
    c.split_member = r.split_member;
    c.separator = r.separator;
    for (int32_t j = 0; j < r.cont_count; ++j) c.cont.push_back(out.cont[static_cast<size_t>(r.cont_list[j])]);
    // A negative position marks a place without a CLASS variable. It is written as "-" instead of
    // being skipped, so the later entries keep their places.
    for (int32_t j = 0; j < r.class_count; ++j)
      c.classes.push_back(r.class_list[j] >= 0 ? out.classes[static_cast<size_t>(r.class_list[j])] : "-");
    // Names per term exist when a polynomial stays in one record. The loop takes its length from
    // r.polynomial, so a record with term_names must also have a polynomial.
    if (r.term_names) {
      for (int32_t j = 0; j < r.polynomial->term_count; ++j) {
        c.term_names.emplace_back(r.term_names[j], static_cast<size_t>(r.term_name_lengths[j]));
        c.term_name_lengths.push_back(r.term_name_lengths[j]);
      }
    }
    if (r.spline) {
      c.spline = true;
      c.s = *r.spline;
      if (r.spline->knots) c.knots.assign(r.spline->knots, r.spline->knots + r.spline->knot_count);
      if (r.spline->percentiles)
        c.percentiles.assign(r.spline->percentiles, r.spline->percentiles + r.spline->knot_count);
      if (r.spline->scale) c.scale = *r.spline->scale;
    }
    if (r.polynomial) {
      c.polynomial = true;
      c.p = *r.polynomial;
      // Holds one count per degree, with degree d at index d - 1; three variables at degree 3 give
      // 3, 6, 10.
      c.per_degree.assign(r.polynomial->per_degree, r.polynomial->per_degree + r.polynomial->degree);
    }
    if (r.keyed) {
      c.keyed = true;
      c.k = *r.keyed;
    }
    out.records.push_back(c);
  }
  return false;
}

class EffectTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    // Three rows are enough because the tests look at the table, not at estimates. The column ch
    // is character and stays out of the CLASS lists, which lets it trigger the "not numeric"
    // messages. C is also character and is missing from the default CLASS list, so it can play the
    // variable that is not a CLASS variable.
    work_.write("d.csv",
                "y,x,z,w,A,B,C,w1,w2,ch\n"
                "1,0.5,1,3,a,p,u,0.5,0.5,q\n"
                "2,1.5,2,1,b,q,v,0.2,0.8,r\n"
                "3,2.5,5,2,a,q,u,0.1,0.9,s\n");
  }
  // Runs "proc zorvel data=d; class ...; effect statements; model y = x;" and
  // builds the table.
  TableSeen build(const std::vector<std::string>& effects, const std::string& classes = "A B") {
    // The hook appends to the vectors of the snapshot, so without this reset the records of an
    // earlier build would stay in front of the new ones.
    seen_effect_table() = TableSeen{};
    std::vector<std::string> program = {"proc zorvel data=d", "class " + classes};
    program.insert(program.end(), effects.begin(), effects.end());
    program.push_back("model y = x");
    // Cleared before the run and read after it, so logged() sees the messages of the latest build
    // alone. A test that builds twice must check the first log before the second call.
    host::state().log.clear();
    stmt_set_reader_hook(&build_in_step);
    drv_set_session_hook(&test::end_after_session);
    host::StepResult r = test::run_zorvel(program);
    // Both hooks are global. Left in place, they would also act on steps that other tests run
    // later.
    drv_set_session_hook(nullptr);
    stmt_set_reader_hook(nullptr);
    log_ = host::state().log.lines();
    // Checked on each build, including those whose statement is rejected, so an error path that
    // leaves a memory pool behind fails the test as well.
    EXPECT_EQ(r.leaked_pools, 0u);
    return seen_effect_table();
  }
  bool logged(const std::string& text) const {
    for (const auto& l : log_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> names(const TableSeen& t) const {
    std::vector<std::string> out;
    for (const auto& r : t.records) out.push_back(r.name);
    return out;
  }
  test::WorkFolder work_;
  std::vector<std::string> log_;
};

// ---------------------------------------------------------------------------------------------
// Splines

TEST_F(EffectTableTest, SplineWithoutOptionsIsOneCubicBSplineRecordOfSevenColumns) {
  TableSeen t = build({"effect spl = spline(x)"});
  ASSERT_EQ(t.result, 0);
  EXPECT_EQ(t.status, 0);
  ASSERT_EQ(t.records.size(), 1u);
  const RecordSeen& r = t.records[0];
  EXPECT_EQ(r.name, "spl");
  EXPECT_EQ(r.type, kConstructedSpline);
  EXPECT_EQ(r.s.degree, 3);
  EXPECT_EQ(r.s.basis, 1);
  EXPECT_EQ(r.s.knot_method, 1);
  EXPECT_EQ(r.s.knot_count, 3);
  EXPECT_EQ(r.s.polynomial_kind, 2);
  EXPECT_EQ(r.columns, 7);  // 3 knots + degree 3 + 1
  EXPECT_EQ(r.cont, std::vector<std::string>{"x"});
  EXPECT_EQ(r.record_count, 1);
  EXPECT_EQ(r.first_record, 1);
  EXPECT_EQ(r.separator, ' ');
  ASSERT_EQ(t.map.size(), 1u);
  EXPECT_EQ(t.map[0].first, 0);
  EXPECT_EQ(t.map[0].count, 1);
}

// The numbers expected here are codes. Basis 1 is the B-spline and 2 the truncated power basis.
// Knot methods are 1 for EQUAL, 3 for LIST, 5 for PERCENTILES and PERCENTLIST, and 6 for
// FRACTIONS. Status 4 goes with a warning: the option is changed or dropped, but the build still
// returns 0 and makes its record.
TEST_F(EffectTableTest, SplineOptionNormalisation) {
  struct Case {
    const char* statement;
    const char* message;  // nullptr: none
    int32_t status;
    int32_t degree, basis, method, knot_count;
  };
  const Case cases[] = {
      // A natural spline of degree 2 becomes a cubic truncated-power spline.
      {"effect spl = spline(x / natural degree=2)", "is cubic; the degree is set to 3", 4, 3, 2, 1, 3},
      // The B-spline basis cannot make a natural spline.
      {"effect spl = spline(x / natural basis=bspline)", "cannot make the natural spline spl", 4, 3, 2, 1, 3},
      {"effect spl = spline(x / basis=truncatedpower knots=scales)", "KNOTS=EQUAL is used", 4, 3, 2, 1, 3},
      {"effect spl = spline(x / basis=truncatedpower lower=0)", "LOWER= and UPPER= do not apply to the truncated", 4, 3,
       2, 1, 3},
      {"effect spl = spline(x / basis=truncatedpower databoundary)", "DATABOUNDARY does not apply", 4, 3, 2, 1, 3},
      {"effect spl = spline(x / basis=truncatedpower knots=fractions(0 .5 1))", "KNOTS=LIST is used", 4, 3, 2, 3, 3},
      {"effect spl = spline(x / databoundary upper=4)", "the boundaries are taken from the data", 4, 3, 1, 1, 3},
      {"effect spl = spline(x / knots=fractions(0 0 0 .5 1 1 1) lower=1)", "do not apply to KNOTS=FRACTIONS", 4, 3, 1,
       6, 7},
      {"effect spl = spline(x / knots=equal(5) degree=2)", nullptr, 0, 2, 1, 1, 5},
      {"effect spl = spline(x / knots=percentiles(4))", nullptr, 0, 3, 1, 5, 4},
      {"effect spl = spline(x / knots=percentlist())", "The percent list is empty", 4, 3, 1, 5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    TableSeen t = build({c.statement});
    ASSERT_EQ(t.result, 0);
    EXPECT_EQ(t.status, c.status);
    ASSERT_EQ(t.records.size(), 1u);
    const SplineSpec& s = t.records[0].s;
    EXPECT_EQ(s.degree, c.degree);
    EXPECT_EQ(s.basis, c.basis);
    EXPECT_EQ(s.knot_method, c.method);
    EXPECT_EQ(s.knot_count, c.knot_count);
    // For a case without a message the log is not searched; the expected status 0 is what shows
    // that nothing was adjusted.
    if (c.message) {
      EXPECT_TRUE(logged(c.message));
    }
  }
}

TEST_F(EffectTableTest, RepeatedKnotsKeepDegreePlusOneCopies) {
  TableSeen t = build({"effect spl = spline(x / knots=list(1 2 2 2 2 2 3))"});
  ASSERT_EQ(t.result, 0);
  EXPECT_EQ(t.status, 4);
  ASSERT_EQ(t.records.size(), 1u);
  // The list has seven knots with the value 2 five times. Degree 3 allows 3 + 1 = 4 copies, so one
  // is dropped and six knots remain, still in order.
  EXPECT_EQ(t.records[0].knots, (std::vector<double>{1, 2, 2, 2, 2, 3}));
  EXPECT_EQ(t.records[0].s.knot_count, 6);
  EXPECT_TRUE(logged("a knot can appear at most 4 times"));
}

TEST_F(EffectTableTest, SplineErrors) {
  struct Case {
    const char* statement;
    const char* text;
    int32_t status;
  };
  // These stop the build, in contrast to the adjustments above. The fractions 0, .5, 1 are too few
  // for the default B-spline, yet pass with the truncated power basis, where they become a knot
  // list. In the last case NOPOLYNOMIAL removes the polynomial columns and the empty list gives no
  // knot columns, so nothing is left.
  const Case cases[] = {
      {"effect spl = spline(x / knots=scales(2, 1))", "The first scale 2 is above the last scale 1 in the effect spl",
       1012},
      {"effect spl = spline(x / knots=percentlist(10 50 120))", "The percent value 120 is not between 0 and 100", 1012},
      {"effect spl = spline(x / knots=fractions(0 .5 1))", "with KNOTS=FRACTIONS needs at least 6 knots", 1012},
      {"effect spl = spline(x / natural knots=list(0 1 1 3))", "The natural spline spl cannot have repeated knots",
       1012},
      // A spline over a character variable.
      {"effect spl = spline(ch)", "The variable ch of the effect spl is not numeric", 1012},
      {"effect spl = spline()", "The effect spl has no variables", 3000},
      {"effect spl = spline(x / basis=truncatedpower nopolynomial "
       "knots=list())",
       "The spline effect spl has no columns", 1012},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    TableSeen t = build({c.statement});
    EXPECT_NE(t.result, 0);
    EXPECT_EQ(t.status, c.status);
    EXPECT_TRUE(logged(c.text));
  }
}

TEST_F(EffectTableTest, ColumnSplitMakesOneRecordPerColumn) {
  TableSeen t = build({"effect spl = spline(x / splitcolumns)"});
  ASSERT_EQ(t.result, 0);
  ASSERT_EQ(t.records.size(), 7u);
  EXPECT_EQ(names(t), (std::vector<std::string>{"spl:1", "spl:2", "spl:3", "spl:4", "spl:5", "spl:6", "spl:7"}));
  // The seven records form one group: all point back to record 0, and the names count columns from
  // 1 while the records count from 0. The flags continuation and first_record are opposites here,
  // so a reader can find the start of the group from either.
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(t.records[i].split_count, 7);
    EXPECT_EQ(t.records[i].group_first, 0);
    EXPECT_EQ(t.records[i].columns, 1);
    EXPECT_EQ(t.records[i].continuation, i > 0 ? 1 : 0);
    EXPECT_EQ(t.records[i].first_record, i == 0 ? 1 : 0);
    EXPECT_EQ(t.records[i].group_name, "spl");
  }
  EXPECT_EQ(t.map[0].count, 7);
  EXPECT_EQ(t.records[0].record_count, 7);
}

TEST_F(EffectTableTest, SplitByVariableAndScale) {
  TableSeen t = build({"effect spl = spline(x z / split knots=scales(0 2))"});
  ASSERT_EQ(t.result, 0);
  EXPECT_EQ(names(t),
            (std::vector<std::string>{"spl_x_S0", "spl_x_S1", "spl_x_S2", "spl_z_S0", "spl_z_S1", "spl_z_S2"}));
  const int32_t scales[] = {0, 1, 2, 0, 1, 2};
  for (size_t i = 0; i < t.records.size(); ++i) {
    EXPECT_EQ(t.records[i].scale, scales[i]);
    EXPECT_EQ(t.records[i].split_count, 6);
    // Without a column split, each variable and scale pair stands alone, so a record is the first
    // of its own group.
    EXPECT_EQ(t.records[i].group_first, static_cast<int32_t>(i));
    EXPECT_EQ(t.records[i].cont, std::vector<std::string>{i < 3 ? "x" : "z"});
    // Scale s has 2^s interior knots: degree + 2^s + 1 columns.
    EXPECT_EQ(t.records[i].columns, 3 + (1 << scales[i]) + 1);
  }
  // Knot method 2 forces the split.
  TableSeen u = build({"effect spl = spline(x / knots=scales(1 2))"});
  EXPECT_EQ(names(u), (std::vector<std::string>{"spl_S1", "spl_S2"}));
  // Column split across variables and scales: spl_x_S0:1 ...
  TableSeen v = build({"effect spl = spline(x z / splitcolumns knots=scales(0 1) degree=1)"});
  ASSERT_EQ(v.result, 0);
  // With degree 1, scale 0 has 1 + 1 + 1 = 3 columns and scale 1 has 1 + 2 + 1 = 4. That makes 7
  // records per variable: x takes 0 to 6 and z takes 7 to 13. Record 4 is the second column of
  // spl_x_S1, whose group starts at 3.
  ASSERT_EQ(v.records.size(), 2u * (3 + 4));
  EXPECT_EQ(v.records[0].name, "spl_x_S0:1");
  EXPECT_EQ(v.records[3].name, "spl_x_S1:1");
  EXPECT_EQ(v.records[7].name, "spl_z_S0:1");
  EXPECT_EQ(v.records[13].name, "spl_z_S1:4");
  EXPECT_EQ(v.records[4].group_first, 3);
}

// The sizing pass and the record pass count the same records, however the
// options normalise.
TEST_F(EffectTableTest, ReservedRecordsEqualTheRecordsMade) {
  const char* statements[] = {
      "effect spl = spline(x / natural splitcolumns knots=fractions(0 .2 .4 .6 "
      ".8 1))",
      "effect spl = spline(x / natural splitcolumns knots=equal(2))",
      "effect spl = spline(x z / splitcolumns basis=truncatedpower "
      "knots=scales(0 3))",
      "effect spl = spline(x / splitcolumns knots=percentlist(10 10 10 10 10 "
      "50))",
      "effect spl = spline(x / splitcolumns nopolynomial basis=truncatedpower "
      "knots=list(1 2))",
  };
  // A natural spline has as many columns as knots: 6 and 2. The scales fall back to 3 equal knots
  // with the truncated power basis, so each of the two variables has 3 + 3 + 1 = 7. Of the five
  // percents equal to 10 four are kept, and with 50 that makes 5 knots plus 3 + 1. Without the
  // polynomial part, the two listed knots give 2.
  const int32_t expected[] = {6, 2, 2 * 7, 5 + 3 + 1, 2};
  for (size_t i = 0; i < std::size(statements); ++i) {
    SCOPED_TRACE(statements[i]);
    TableSeen t = build({statements[i]});
    ASSERT_EQ(t.result, 0);
    EXPECT_EQ(static_cast<int32_t>(t.records.size()), expected[i]);
    EXPECT_EQ(t.map[0].count, expected[i]);
  }
}

// ---------------------------------------------------------------------------------------------
// Polynomials

TEST_F(EffectTableTest, PolynomialSplitIntoTermRecords) {
  TableSeen t = build({"effect p = polynomial(x z / degree=2)"});
  ASSERT_EQ(t.result, 0);
  // A polynomial is split unless NOSPLIT is given, while a spline stays whole unless a split is
  // asked for or forced. Two variables give 2 terms of degree 1 and 3 of degree 2, so 5 records.
  EXPECT_EQ(names(t), (std::vector<std::string>{"x", "z", "x^2", "x*z", "z^2"}));
  for (size_t i = 0; i < t.records.size(); ++i) {
    EXPECT_EQ(t.records[i].columns, 1);
    EXPECT_EQ(t.records[i].split_count, 5);
    EXPECT_EQ(t.records[i].group_first, 0);
    EXPECT_EQ(t.records[i].group_name, "p");
  }
  EXPECT_EQ(t.records[3].cont, (std::vector<std::string>{"x", "z"}));
  // The list has one entry per factor, so z^2 names z twice. The repeat carries the power and must
  // not be removed as a duplicate.
  EXPECT_EQ(t.records[4].cont, (std::vector<std::string>{"z", "z"}));
  EXPECT_EQ(t.map[0].count, 5);
}

TEST_F(EffectTableTest, PolynomialInOneRecord) {
  TableSeen t = build({"effect p = polynomial(x z / degree=2 nosplit)"});
  ASSERT_EQ(t.result, 0);
  ASSERT_EQ(t.records.size(), 1u);
  EXPECT_EQ(t.records[0].name, "p");
  EXPECT_EQ(t.records[0].group_name, "p");
  EXPECT_EQ(t.records[0].columns, 5);
  EXPECT_EQ(t.records[0].term_names, (std::vector<std::string>{"x", "z", "x^2", "x*z", "z^2"}));
  EXPECT_EQ(t.records[0].p.term_count, 5);
}

// Term order: degree by degree, the lexicographic order of non-decreasing
// variable sequences, C(u + d - 1, d) terms of degree d; the maximum power
// drops terms.
TEST_F(EffectTableTest, PolynomialTermsCountsAndMaximumPower) {
  TableSeen t = build({"effect p = polynomial(x z w / degree=3 nosplit)"});
  ASSERT_EQ(t.result, 0);
  EXPECT_EQ(t.records[0].term_names,
            (std::vector<std::string>{"x", "z", "w", "x^2", "x*z", "x*w", "z^2", "z*w", "w^2", "x^3", "x^2*z", "x^2*w",
                                      "x*z^2", "x*z*w", "x*w^2", "z^3", "z^2*w", "z*w^2", "w^3"}));
  // C(3,1) = 3, C(4,2) = 6 and C(5,3) = 10, together the 19 terms listed above.
  EXPECT_EQ(t.records[0].per_degree, (std::vector<int32_t>{3, 6, 10}));
  // Split, it reserves C(3 + 3, 3) - 1 = 19 records and makes as many.
  TableSeen s = build({"effect p = polynomial(x z w / degree=3)"});
  EXPECT_EQ(s.records.size(), 19u);
  TableSeen m = build({"effect p = polynomial(x z w / degree=3 maxpower=1)"});
  ASSERT_EQ(m.result, 0);
  EXPECT_EQ(names(m), (std::vector<std::string>{"x", "z", "w", "x*z", "x*w", "z*w", "x*z*w"}));
  // The split count is that of the terms that survive: 3 single variables, 3 pairs and x*z*w make
  // 7, not the 19 of the full polynomial.
  EXPECT_EQ(m.records[0].split_count, 7);
  // One variable, degree 3, maximum power 1: one term and one record.
  TableSeen one = build({"effect p = polynomial(x / degree=3 maxpower=1)"});
  EXPECT_EQ(names(one), std::vector<std::string>{"x"});
}

TEST_F(EffectTableTest, PolynomialTermNames) {
  struct Case {
    const char* statement;
    std::vector<std::string> names;
  };
  // A prefix goes on the variable, not on the whole term, and STANDARDIZE brings s_ unless told
  // otherwise. Under NOPRODUCTTEXT the factors are joined without a sign. MAXPOWER=2 removes x^3
  // and z^3 from the degree 3 terms, leaving 2 + 3 + 2 names. When both forms are requested the
  // power form wins, and degree 12 also covers exponents of two digits.
  const Case cases[] = {
      {"effect p = polynomial(x / degree=3 repeatedform)", {"x", "x*x", "x*x*x"}},
      {"effect p = polynomial(x / degree=2 standardize)", {"s_x", "s_x^2"}},
      {"effect p = polynomial(x / degree=2 standardize noprefix)", {"x", "x^2"}},
      {"effect p = polynomial(x / degree=2 standardize prefix='c_' "
       "powertext='**')",
       {"c_x", "c_x**2"}},
      {"effect p = polynomial(x z / degree=3 noproducttext maxpower=2)",
       {"x", "z", "x^2", "xz", "z^2", "x^2z", "xz^2"}},
      {"effect p = polynomial(x / degree=2 nameprefix)", {"p_x", "p_x^2"}},
      {"effect p = polynomial(x / degree=12 repeatedform powerform)",
       {"x", "x^2", "x^3", "x^4", "x^5", "x^6", "x^7", "x^8", "x^9", "x^10", "x^11", "x^12"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    TableSeen t = build({c.statement});
    ASSERT_EQ(t.result, 0);
    EXPECT_EQ(names(t), c.names);
  }
  // The repeated form's names are as long as they are written.
  TableSeen t = build({"effect p = polynomial(x / degree=3 repeatedform nosplit)"});
  EXPECT_EQ(t.records[0].term_name_lengths, (std::vector<int32_t>{1, 3, 5}));
  EXPECT_TRUE(logged("POWERFORM and REPEATEDFORM") ||
              !build({"effect p = polynomial(x / powerform repeatedform)"}).records.empty());
}

TEST_F(EffectTableTest, PolynomialErrors) {
  TableSeen t = build({"effect p = polynomial(x A / degree=2)"});
  EXPECT_EQ(t.result, 1);
  EXPECT_EQ(t.status, 1012);
  EXPECT_TRUE(logged("The polynomial effect p cannot use a CLASS variable"));
  TableSeen c = build({"effect p = polynomial(ch)"}, "A");
  EXPECT_EQ(c.status, 1012);
  EXPECT_TRUE(logged("The variable ch of the effect p is not numeric"));
  // By the count used above this would need C(203, 3) - 1 = 1373700 records, so the statement is
  // refused with a message.
  TableSeen big = build({"effect p = polynomial(x z w / degree=200)"});
  EXPECT_EQ(big.status, 1012);
  EXPECT_TRUE(logged("more records than"));
}

TEST_F(EffectTableTest, StandardisationSourcesMakeUsedVariableSets) {
  TableSeen t = build({"effect p = polynomial(x / degree=2 standardize(center source=1))",
                       "effect q = polynomial(z / standardize(source=2))"});
  ASSERT_EQ(t.result, 0);
  EXPECT_EQ(t.records[0].p.scaling_kind, 1);
  // Index 2 is the first record of q, because p makes two records, x and x^2. Centering alone
  // gives kind 1, the plain option gives kind 3.
  EXPECT_EQ(t.records[2].p.scaling_kind, 3);
  EXPECT_TRUE(t.used_a);
  EXPECT_TRUE(t.used_b);
  EXPECT_EQ(t.map.size(), 2u);
  EXPECT_EQ(t.map[1].first, 2);
}

// ---------------------------------------------------------------------------------------------
// The other types

TEST_F(EffectTableTest, MembersWithWeights) {
  TableSeen t = build({"effect m = multimember(A B / weight=(w1 w2))"});
  ASSERT_EQ(t.result, 0);
  ASSERT_EQ(t.records.size(), 1u);
  EXPECT_EQ(t.records[0].classes, (std::vector<std::string>{"A", "B"}));
  // The weight variables travel in the record's continuous list, in the order of the members, so
  // w1 belongs to A and w2 to B.
  EXPECT_EQ(t.records[0].cont, (std::vector<std::string>{"w1", "w2"}));
  EXPECT_EQ(t.weighted, (std::vector<int32_t>{1, 1}));
  TableSeen bad = build({"effect m = multimember(A B C / weight=(w1 w2))"}, "A B C");
  EXPECT_EQ(bad.status, 1012);
  EXPECT_TRUE(logged("must give one weight variable for each of its variables"));
  TableSeen notclass = build({"effect m = multimember(A C)"});
  EXPECT_EQ(notclass.status, 1012);
  EXPECT_TRUE(logged("The variable C of the effect m is not a CLASS variable"));
  TableSeen charweight = build({"effect m = multimember(A / weight=(ch))"});
  EXPECT_EQ(charweight.status, 1012);
  EXPECT_TRUE(logged("The variable ch of the effect m is not numeric"));
}

TEST_F(EffectTableTest, CollectionAndRepeatedVariables) {
  TableSeen t = build({"effect g = collection(A x A)"});
  ASSERT_EQ(t.result, 0);
  // A collection keeps a repeated variable once, unlike the polynomial terms, where repeats count
  // as powers.
  EXPECT_EQ(t.records[0].classes, std::vector<std::string>{"A"});
  EXPECT_EQ(t.records[0].cont, std::vector<std::string>{"x"});
  TableSeen c = build({"effect g = collection(A ch)"});
  EXPECT_EQ(c.status, 1012);
  EXPECT_TRUE(logged("The variable ch of the effect g is not numeric"));
}

TEST_F(EffectTableTest, KeyedClassEffect) {
  TableSeen t = build({"effect k = lag(A / order=C keys=(B))"});
  ASSERT_EQ(t.result, 0);
  EXPECT_EQ(t.classes, (std::vector<std::string>{"A", "B", "C"}));
  // C is not in the CLASS statement; the ORDER= option adds it at the end with role 2, while A and
  // B keep role 0. That is why the order position below is 2.
  EXPECT_EQ(t.class_roles, (std::vector<int32_t>{0, 0, 2}));
  EXPECT_EQ(t.key_count, 0);
  EXPECT_EQ(t.records[0].k.order_position, 2);
  EXPECT_EQ(t.records[0].k.main_position, 0);
  // No EXTRA= variable was given. Position 0 is valid, as the second build shows with extra=x, so
  // absence needs a negative value.
  EXPECT_EQ(t.records[0].k.extra_position, -1);
  EXPECT_EQ(t.records[0].k.count, 1);
  TableSeen two = build({"effect k = lag(A / order=C keys=(B C) count=2 extra=x)"});
  ASSERT_EQ(two.result, 0);
  EXPECT_EQ(two.key_count, 1);
  EXPECT_EQ(two.records[0].k.count, 2);
  EXPECT_EQ(two.records[0].k.extra_position, 0);
  struct Case {
    const char* statement;
    const char* text;
  };
  // ORDER= and KEYS= are both required, and the main variable has to be a CLASS variable. Each
  // case breaks one of these rules and keeps the others.
  const Case cases[] = {{"effect k = lag(A / keys=(B))", "has no ORDER= variable"},
                        {"effect k = lag(A / order=C)", "has no KEYS= variables"},
                        {"effect k = lag(x / order=C keys=(B))", "The variable x of the effect k must be a CLASS"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    TableSeen e = build({c.statement});
    EXPECT_EQ(e.status, 1012);
    EXPECT_TRUE(logged(c.text));
  }
}

TEST_F(EffectTableTest, SeparatorsEmptyTypeAndNoStatements) {
  TableSeen one = build({"effect g = collection(A / separator='-')"});
  EXPECT_EQ(one.records[0].separator, '-');
  EXPECT_EQ(one.status, 0);
  TableSeen two = build({"effect g = collection(A / separator='--')"});
  // A longer text is cut to its first character with a message, and an empty one falls back to the
  // blank that is also the default. Neither stops the build from making its record.
  EXPECT_EQ(two.records[0].separator, '-');
  EXPECT_TRUE(logged("longer than one character"));
  TableSeen empty = build({"effect g = collection(A / separator='')"});
  EXPECT_EQ(empty.records[0].separator, ' ');
  EXPECT_TRUE(logged("SEPARATOR= text of the effect g is empty"));
  // The type NONE still takes up a record, with an empty name, so the statement keeps its place in
  // the table.
  TableSeen none = build({"effect n = none(x)"});
  ASSERT_EQ(none.records.size(), 1u);
  EXPECT_EQ(none.records[0].type, kConstructedEmpty);
  EXPECT_EQ(none.records[0].name, "");
  TableSeen nothing = build({});
  EXPECT_EQ(nothing.result, 0);
  // A step without EFFECT statements must still mark the table as built; an empty table is a valid
  // result, not a failure.
  EXPECT_TRUE(nothing.built);
  EXPECT_TRUE(nothing.records.empty());
  EXPECT_TRUE(nothing.map.empty());
}

}  // namespace
}  // namespace zyl
