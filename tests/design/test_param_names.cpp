// Parameter names and labels: widths, covariance texts per TYPE=, SUBJECT= and
// GROUP= joins, the 32-byte cut and the suffixes that make cut names unique
// (letter case counts as the same name).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "design/param_names.h"
#include "platform/extensions.h"
#include "platform/host_state.h"
#include "host/ntree.h"
#include "test_pool.h"

namespace zyl {
namespace {

// Checks the names and labels that build_param_names gives a model's parameters. Small builders
// fill a NameInputs by hand, and the results are flattened to string vectors for comparison. Both
// tables run in one order: fixed effects, scale or residual parameters, then the covariance
// parameters of the RANDOM statements, then their effects. Labels keep brackets, as in UN(2,1),
// where names use underscores, as in UN_2_1. The total_params a test sets must equal the number of
// names its inputs produce, and all table memory comes from the pool passed in.
ModelTexts texts(std::vector<std::string> labels, std::string mask = "") {
  ModelTexts m;
  m.names = labels;
  m.labels = std::move(labels);
  m.mask = std::move(mask);
  return m;
}

std::vector<std::string> all(const ParamNameTable& t) {
  std::vector<std::string> v;
  // The stored length is used instead of a terminator, so a wrong length fails the comparison even
  // when the text is right.
  for (int64_t k = 0; k < t.count; ++k) v.emplace_back(t.entries[k].text, static_cast<size_t>(t.entries[k].length));
  return v;
}

// Owns the extension for the length of a test. Each NameInputs carries its raw pointer, so an Eavl
// has to outlive the inputs made from it. It is passed by reference because a copy would release
// the instance twice.
struct Eavl {
  ExtensionInstance* ext = host::load_extension("vxeavl");
  ~Eavl() { ext->release(ext); }
};

NameInputs base(Eavl& e) {
  NameInputs in;
  in.eavl = e.ext;
  in.tree_ops = &kNameTreeOps;
  return in;
}

RandomNameInput random_vc(std::vector<std::string> columns) {
  RandomNameInput r;
  // The size is read here because the next line moves columns away. VC has one parameter per
  // column, so dimension and parameter count are equal.
  r.cov = CovNameSpec{1, static_cast<int32_t>(columns.size()), 1, static_cast<int32_t>(columns.size())};
  r.columns = texts(std::move(columns));
  return r;
}

struct CaseParamNames {
  const char* what = "";
  NameInputs in;
  std::vector<std::string> names, labels;
  int32_t label_width = 0, name_width = 0;  // 0: not checked
};

TEST(ParamNames, NameCases) {
  Eavl e;
  std::vector<CaseParamNames> cases;
  {
    CaseParamNames c;
    c.what = "intercept and scale";
    c.in = base(e);
    c.in.has_fixed = true;
    c.in.fixed = texts({"Intercept"});
    c.in.residual_count = 1;
    c.in.total_params = 2;
    c.names = c.labels = {"Intercept", "Scale"};
    // The longest text, "Intercept", has 9 bytes, and one is added.
    c.label_width = c.name_width = 10;
    cases.push_back(c);
  }
  {
    CaseParamNames c;
    c.what = "residual CS without GROUP=";
    c.in = base(e);
    c.in.has_fixed = true;
    c.in.fixed = texts({"Intercept", "x"});
    c.in.has_rside = true;
    c.in.residual_count = 2;
    c.in.rside_cov = CovNameSpec{2, 3, 3, 2};
    c.in.total_params = 4;
    c.names = c.labels = {"Intercept", "x", "Residual Var", "Residual CS"};
    // Covariance texts reserve 25 bytes whatever their real length, so the width is 25 + 1
    // although "Residual Var" has only 12.
    c.label_width = c.name_width = 26;
    cases.push_back(c);
  }
  {
    CaseParamNames c;
    c.what = "a dropped column and no fixed block start";
    c.in = base(e);
    c.in.has_fixed = true;
    // The mask has one character per column and a '0' leaves that column out, so two names and the
    // scale make up the total of 3.
    c.in.fixed = texts({"Intercept", "a 1", "a 2"}, "110");
    c.in.residual_count = 1;
    c.in.total_params = 3;
    c.names = c.labels = {"Intercept", "a 1", "Scale"};
    cases.push_back(c);
  }
  {
    CaseParamNames c;
    c.what = "one RANDOM statement, VC of two columns";
    c.in = base(e);
    c.in.random.push_back(random_vc({"Intercept", "days"}));
    c.in.total_params = 4;
    c.names = {"Random VC_1", "Random VC_2", "Intercept", "days"};
    c.labels = {"Random VC(1)", "Random VC(2)", "Intercept", "days"};
    cases.push_back(c);
  }
  {
    CaseParamNames c;
    c.what = "two RANDOM statements number their prefixes";
    c.in = base(e);
    c.in.random.push_back(random_vc({"Intercept"}));
    c.in.random.push_back(random_vc({"days"}));
    c.in.total_params = 4;
    // A VC block with a single column is called Var without an index, and the statement number
    // moves into the prefix. No brackets occur, so names and labels agree.
    c.names = c.labels = {"Random1 Var", "Random2 Var", "Intercept", "days"};
    cases.push_back(c);
  }
  {
    CaseParamNames c;
    c.what = "SUBJECT= joins subject-major with a comma and a blank";
    c.in = base(e);
    RandomNameInput r = random_vc({"Intercept", "days"});
    // Replaces the VC spec with an unstructured 2 by 2 matrix of three parameters. With 2 columns
    // for each of 3 subjects the total is 3 + 6 = 9.
    r.cov = CovNameSpec{3, 2, 2, 3};
    r.has_subject = true;
    r.subjects = texts({"308", "309", "310"});
    c.in.random.push_back(r);
    c.in.total_params = 9;
    c.names = {"Random UN_1_1",  "Random UN_2_1", "Random UN_2_2",  "Intercept, 308", "days, 308",
               "Intercept, 309", "days, 309",     "Intercept, 310", "days, 310"};
    c.labels = {"Random UN(1,1)", "Random UN(2,1)", "Random UN(2,2)", "Intercept, 308", "days, 308",
                "Intercept, 309", "days, 309",      "Intercept, 310", "days, 310"};
    // Labels: max(25, 9 + 3 + 2) + 1.
    c.label_width = 26;
    cases.push_back(c);
  }
  {
    CaseParamNames c;
    c.what = "GROUP= joins group-major with a bare comma";
    c.in = base(e);
    RandomNameInput r = random_vc({"Intercept", "days"});
    r.cov = CovNameSpec{3, 2, 2, 3};
    r.has_group = true;
    r.groups = texts({"F", "M"});
    c.in.random.push_back(r);
    // The three covariance parameters are repeated for each of two groups, but the two effects are
    // not: 3 * 2 + 2 = 8.
    c.in.total_params = 8;
    c.labels = {"Random UN(1,1),F", "Random UN(2,1),F", "Random UN(2,2),F", "Random UN(1,1),M",
                "Random UN(2,1),M", "Random UN(2,2),M", "Intercept",        "days"};
    c.names = {"Random UN_1_1,F", "Random UN_2_1,F", "Random UN_2_2,F", "Random UN_1_1,M",
               "Random UN_2_1,M", "Random UN_2_2,M", "Intercept",       "days"};
    c.label_width = 28;  // the group label (1) + 26, + 1
    cases.push_back(c);
  }
  {
    CaseParamNames c;
    c.what = "R-side GROUP= levels";
    c.in = base(e);
    c.in.has_rside = true;
    c.in.rside_has_group = true;
    c.in.rside_groups = texts({"A", "B"});
    // One covariance parameter for each of two levels; the residual count covers all levels, while
    // the spec on the next line describes one.
    c.in.residual_count = 2;
    c.in.rside_cov = CovNameSpec{1, 1, 1, 1};
    c.in.total_params = 2;
    c.names = c.labels = {"Residual Var,A", "Residual Var,B"};
    cases.push_back(c);
  }
  for (CaseParamNames& c : cases) {
    SCOPED_TRACE(c.what);
    ParamNames out;
    test::HeapPool pool;
    ASSERT_EQ(build_param_names(c.in, &pool, &out), kNamesOk);
    EXPECT_EQ(all(out.names), c.names);
    EXPECT_EQ(all(out.labels), c.labels);
    if (c.label_width) {
      EXPECT_EQ(out.label_width, c.label_width);
    }
    if (c.name_width) {
      EXPECT_EQ(out.name_width, c.name_width);
    }
    EXPECT_FALSE(out.names_cut);
  }
}

TEST(ParamNames, SubjectJoinRecordsColumnLabelLengths) {
  test::HeapPool pool;
  Eavl e;
  NameInputs in = base(e);
  RandomNameInput r = random_vc({"Intercept", "days"});
  r.has_subject = true;
  r.subjects = texts({"1", "2", "3"});
  in.random.push_back(r);
  in.has_fixed = true;
  in.fixed = texts({"Intercept"});
  in.residual_count = 1;
  // One fixed effect, the scale, two VC parameters and 2 columns for each of 3 subjects: 10.
  in.total_params = 1 + 1 + 2 + 6;
  ParamNames out;
  ASSERT_EQ(build_param_names(in, &pool, &out), kNamesOk);
  // These are the lengths of the column labels before the subject is joined on, so "Intercept" and
  // "days" give 9 and 4 again for each subject.
  EXPECT_EQ(std::vector<int32_t>(out.effect_label_lengths, out.effect_label_lengths + out.effect_label_count),
            (std::vector<int32_t>{9, 4, 9, 4, 9, 4}));
  EXPECT_EQ(out.subject_label_len, 1);
  // Taken from the fixed effects alone, 9 + 1, even though the random labels are longer.
  EXPECT_EQ(out.fixed_label_width, 10);
}

TEST(ParamNames, CovarianceTextsPerType) {
  struct T {
    // The numbers are type code, dimension, bands and parameter count. For {3,4,2,7} the diagonal
    // and one band below it give 4 + 3 = 7. A banded matrix is listed diagonal by diagonal, the
    // full one in {3,3,3,6} row by row.
    CovNameSpec cov;
    std::vector<std::string> labels;
  } cases[] = {
      {{3, 4, 2, 7}, {"UN(1,1)", "UN(2,2)", "UN(3,3)", "UN(4,4)", "UN(2,1)", "UN(3,2)", "UN(4,3)"}},
      {{3, 3, 3, 6}, {"UN(1,1)", "UN(2,1)", "UN(2,2)", "UN(3,1)", "UN(3,2)", "UN(3,3)"}},
      {{4, 3, 3, 2}, {"Var", "AR(1)"}},
      {{5, 2, 2, 3}, {"VAR(1)", "VAR(2)", "ARH(1)"}},
      {{6, 3, 3, 3}, {"Var", "TOEP(2)", "TOEP(3)"}},
      {{13, 3, 3, 3}, {"Var", "Gamma", "Rho"}},
      {{14, 2, 2, 4}, {"FA(1,1)", "FA(2,1)", "FA(1)", "FA(2)"}},
      {{18, 2, 2, 3}, {"VAR(1)", "VAR(2)", "HF"}},
      {{19, 2, 2, 3}, {"VAR(1)", "VAR(2)", "CSH"}},
      {{20, 3, 3, 5}, {"VAR(1)", "VAR(2)", "VAR(3)", "TOEPH(1)", "TOEPH(2)"}},
      {{22, 3, 3, 5}, {"VAR(1)", "VAR(2)", "VAR(3)", "Rho(1)", "Rho(2)"}},
      {{23, 3, 3, 6}, {"Var(1)", "Var(2)", "Var(3)", "Corr(2,1)", "Corr(3,1)", "Corr(3,2)"}},
      {{7, 3, 3, 2}, {"Var", ""}},  // a code without texts names entry 0 only
      {{2, 1, 1, 1}, {"Var"}},
  };
  for (const T& t : cases) {
    SCOPED_TRACE(t.cov.type);
    test::HeapPool pool;
    ParamNameTable names, labels;
    // Statement index 0 out of 2 gives the prefix "Random1"; a lone statement would get no number.
    ASSERT_TRUE(cov_param_names(t.cov, 0, 2, &pool, &names, &labels));
    std::vector<std::string> want;
    // An entry without a text stays wholly empty and does not even get the prefix.
    for (const std::string& s : t.labels) want.push_back(s.empty() ? "" : "Random1 " + s);
    EXPECT_EQ(all(labels), want);
  }
  test::HeapPool pool;
  ParamNameTable names, labels;
  // Index -1 selects the Residual prefix in place of a RANDOM statement.
  ASSERT_TRUE(cov_param_names(CovNameSpec{3, 2, 2, 3}, -1, 1, &pool, &names, &labels));
  EXPECT_EQ(all(names), (std::vector<std::string>{"Residual UN_1_1", "Residual UN_2_1", "Residual UN_2_2"}));
}

// Fixed-effect names of the given texts plus nothing else.
NameInputs fixed_only(Eavl& e, std::vector<std::string> names) {
  NameInputs in = base(e);
  in.has_fixed = true;
  // Counted before names is moved from. A test that adds a scale or random effects has to raise
  // this total itself.
  in.total_params = static_cast<int64_t>(names.size());
  in.fixed = texts(std::move(names));
  return in;
}

TEST(ParamNames, CutToThirtyTwoBytesAndSuffixes) {
  test::HeapPool pool;
  Eavl e;
  const std::string s32(32, 'a'), s33 = std::string(32, 'b') + "X";
  {
    // Exactly 32 bytes: not cut. Names that no cut touched but that would be one column of a data
    // set (the same name, another letter case, a blank where the column has '_') take suffixes too,
    // and a suffix never makes a name that is already there: the slot and the name width grow to
    // hold it.
    struct Case {
      std::vector<std::string> given, made;
    } cases[] = {
        {{s32, "x", "x"}, {s32, "x", "x2"}},
        {{"b", "cs a", "cs A", "cs_a"}, {"b", "cs a", "cs A2", "cs_a3"}},
        {{"x", "X", "x2"}, {"x", "X2", "x22"}},
        {{"x y", "x"}, {"x y", "x"}},
    };
    for (const Case& c : cases) {
      ParamNames out;
      ASSERT_EQ(build_param_names(fixed_only(e, c.given), &pool, &out), kNamesOk);
      EXPECT_FALSE(out.names_cut);
      EXPECT_EQ(all(out.names), c.made);
      size_t longest = 0;
      for (const std::string& n : c.made) longest = std::max(longest, n.size());
      // Names are settled in order. From "x", "X", "x2" the second becomes X2, which then clashes
      // with the given x2, so that one becomes x22 and the width is 3 + 1 = 4.
      EXPECT_EQ(out.name_width, static_cast<int32_t>(longest) + 1);
    }
  }
  {
    // 33 bytes are cut; the second and third holders end in 2 and 3; labels
    // stay whole.
    ParamNames out;
    // Both share their first 32 bytes with s33, so the three become one name after the cut.
    const std::string t1 = std::string(32, 'b') + "Y", t2 = std::string(32, 'b') + "Z";
    ASSERT_EQ(build_param_names(fixed_only(e, {s33, "x", t1, t2, "x"}), &pool, &out), kNamesOk);
    EXPECT_TRUE(out.names_cut);
    std::string b31(31, 'b');
    // A cut name already fills its 32 bytes, so the digit replaces the last one, while the short
    // "x" has it appended. Holders are counted per name, so the second "x" begins again at 2.
    EXPECT_EQ(all(out.names), (std::vector<std::string>{std::string(32, 'b'), "x", b31 + "2", b31 + "3", "x2"}));
    EXPECT_EQ(all(out.labels)[0], s33);
  }
  {
    // Eleven holders: the tenth and eleventh take two-digit suffixes in the
    // last two bytes.
    std::vector<std::string> v(11, std::string(40, 'c'));
    ParamNames out;
    ASSERT_EQ(build_param_names(fixed_only(e, v), &pool, &out), kNamesOk);
    std::vector<std::string> got = all(out.names);
    EXPECT_EQ(got[0], std::string(32, 'c'));
    EXPECT_EQ(got[1], std::string(31, 'c') + "2");
    EXPECT_EQ(got[8], std::string(31, 'c') + "9");
    EXPECT_EQ(got[9], std::string(30, 'c') + "10");
    EXPECT_EQ(got[10], std::string(30, 'c') + "11");
    // The suffix replaces trailing bytes and never lengthens a cut name, whether it has one digit
    // or two.
    for (const std::string& g : got) EXPECT_EQ(g.size(), 32u);
  }
  {
    // A variable named Scale next to the residual Scale: the later holder's suffix goes into its own
    // slot, never into a shared constant text.
    NameInputs in = fixed_only(e, {"Scale", std::string(40, 'f')});
    in.residual_count = 1;
    in.total_params = 3;
    ParamNames out;
    ASSERT_EQ(build_param_names(in, &pool, &out), kNamesOk);
    EXPECT_EQ(all(out.names), (std::vector<std::string>{"Scale", std::string(32, 'f'), "Scale2"}));
    ParamNames again;
    // Building twice from one input is the real check: had the first build written its digit into
    // a shared text, this one would start from a changed "Scale".
    ASSERT_EQ(build_param_names(in, &pool, &again), kNamesOk);
    EXPECT_EQ(all(again.names)[2], "Scale2");
  }
  {
    // Names that differ only in letter case are made distinct too.
    ParamNames out;
    ASSERT_EQ(build_param_names(fixed_only(e, {std::string(33, 'd'), std::string(33, 'D')}), &pool, &out), kNamesOk);
    EXPECT_EQ(all(out.names), (std::vector<std::string>{std::string(32, 'd'), std::string(31, 'D') + "2"}));
  }
}

TEST(ParamNames, ImputedNamesAndOutputPreparation) {
  test::HeapPool pool;
  Eavl e;
  NameInputs in = fixed_only(e, {"Intercept"});
  in.response_name = "reaction";
  in.missing_rows = {3, 17};
  ParamNames out;
  ASSERT_EQ(build_param_names(in, &pool, &out), kNamesOk);
  EXPECT_EQ(all(out.imputed), (std::vector<std::string>{"reaction_3", "reaction_17"}));
  EXPECT_EQ(out.imputed.width, kImputedNameSlot);
  in.response_name = std::string(31, 'r');
  ParamNames cut;
  ASSERT_EQ(build_param_names(in, &pool, &cut), kNamesOk);
  EXPECT_TRUE(cut.imputed_cut);
  // The prefix and "_17" need 34 bytes, so the cut at 32 removes the row number and leaves the
  // underscore. Unlike parameter names, this one gets no suffix to tell it apart.
  EXPECT_EQ(all(cut.imputed)[1], std::string(31, 'r') + "_");
  in.preparing_output = true;
  ParamNames prep;
  ASSERT_EQ(build_param_names(in, &pool, &prep), kNamesOk);
  // Imputed names are left out while output is being prepared, even though missing_rows is still
  // filled.
  EXPECT_EQ(prep.imputed.count, 0);
}

TEST(ParamNames, FailuresAreReported) {
  test::HeapPool pool;
  Eavl e;
  NameInputs in = fixed_only(e, {"Intercept", "x"});
  in.total_params = 3;  // the layout counts one more than the model names
  ParamNames out;
  EXPECT_EQ(build_param_names(in, &pool, &out), kNamesBadInput);
  // The two names are equal after the cut, so the build has a clash to settle.
  NameInputs dup = fixed_only(e, {std::string(40, 'e'), std::string(40, 'e')});
  host::state().knobs.name_container_fails = true;
  ParamNames out2;
  EXPECT_EQ(build_param_names(dup, &pool, &out2), kNamesNoContainer);
  // The knob lives in host state shared with other tests. The check above is an EXPECT, so this
  // reset is reached even if it fails.
  host::state().knobs.name_container_fails = false;
  // Memory that runs out at each request in turn is reported, never half-used.
  NameInputs full = fixed_only(e, {"Intercept"});
  full.residual_count = 1;
  full.total_params = 2;
  full.random.push_back(random_vc({"Intercept"}));
  full.random.back().has_subject = true;
  full.random.back().subjects = texts({"1", "2"});
  // Replaces the 2 set above: one fixed effect, the scale, one covariance parameter and one effect
  // for each of two subjects.
  full.total_params = 5;
  // Each limit from 0 to 11 must still run out, so the bound depends on how many requests this
  // model makes. If the build comes to need fewer, the last values of n would succeed and the
  // bound has to come down.
  for (int n = 0; n < 12; ++n) {
    test::HeapPool small;
    small.fail_after = n;
    ParamNames p;
    EXPECT_EQ(build_param_names(full, &small, &p), kNamesNoMemory) << n;
  }
  test::HeapPool enough;
  ParamNames p;
  EXPECT_EQ(build_param_names(full, &enough, &p), kNamesOk);
  free_param_names(&enough, &p);
  // free_param_names has to return each block the build took, or the pool still lists it here.
  EXPECT_TRUE(enough.live.empty());
}

}  // namespace
}  // namespace zyl
