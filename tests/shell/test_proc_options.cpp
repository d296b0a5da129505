// The PROC ZORVEL options, with their defaults, range checks and messages, as a step reads them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host/binding.h"
#include "records/zorvel_model_spec.h"
#include "records/run_options.h"
#include "records/zorvel_run_context.h"
#include "shell/session.h"
#include "step_harness.h"

namespace zyl {
namespace {

// What the PROC reader left, copied when the parse is over.
struct SeenProcOptions {
  // Stays false until the session hook has run. The plain fields below have no initializers of
  // their own and are zero after run() resets the struct, so a zero there means something only
  // once this is true.
  bool parsed = false;
  int32_t nbi, nmc, thin, nthreads, seed, parm_display, missing_mode, clprint;
  int64_t kept_draws;
  double inf;
  uint32_t plot_flags;
  uint8_t dic, logpost, samebyseed;
  DiagnosticOptions diag;
  // These lists are copied out by their counts while the step's context is still there, because
  // the tests look at them only after run() has returned.
  std::vector<double> percents, alphas;
  std::vector<ClassVariableOptions> classes;
  // Runs parallel to classes: entry i is the reference text of class variable i, or an empty
  // string if it has none.
  std::vector<std::string> ref_texts;
  uint8_t model_option0 = 0;  // first option byte of the model "AnaModel1"
};
// A global, because the hook is a plain function that gets only the context and has no way to
// reach the fixture.
SeenProcOptions g_seen_proc_options;

// Installed by SetUp as the session hook. It only reads the context and overwrites the plain
// fields, but it appends to classes and ref_texts, so it relies on run() having emptied the struct
// first.
void capture_proc_options(RunContext* ctx) {
  g_seen_proc_options.parsed = true;
  g_seen_proc_options.nbi = ctx->nbi;
  g_seen_proc_options.nmc = ctx->nmc;
  g_seen_proc_options.thin = ctx->thin;
  g_seen_proc_options.nthreads = ctx->nthreads;
  g_seen_proc_options.seed = ctx->seed;
  g_seen_proc_options.parm_display = ctx->parm_display;
  g_seen_proc_options.missing_mode = ctx->missing_mode;
  g_seen_proc_options.clprint = ctx->clprint_limit;
  g_seen_proc_options.kept_draws = ctx->kept_draws;
  g_seen_proc_options.inf = ctx->inf_bound;
  g_seen_proc_options.plot_flags = ctx->plot_flags;
  g_seen_proc_options.dic = ctx->dic;
  g_seen_proc_options.logpost = ctx->logpost;
  g_seen_proc_options.samebyseed = ctx->samebyseed;
  g_seen_proc_options.diag = *ctx->diagnostic_options;
  const DiagnosticOptions& d = g_seen_proc_options.diag;
  g_seen_proc_options.percents.assign(d.percents, d.percents + d.percent_count);
  g_seen_proc_options.alphas.assign(d.alphas, d.alphas + d.alpha_count);
  // Without a model spec or a fixed model the byte keeps the 0 from the reset in run().
  if (ctx->model_spec && ctx->model_spec->fixed_model) g_seen_proc_options.model_option0 = ctx->model_spec->fixed_model->options[0];
  for (int32_t i = 0; i < ctx->class_count; ++i) {
    g_seen_proc_options.classes.push_back(ctx->class_options[i]);
    const char* t = ctx->class_options[i].ref_text;
    // A std::string cannot be built from a null pointer, so a variable without a reference text
    // gets an empty entry, which keeps the indexes of both lists in step.
    g_seen_proc_options.ref_texts.push_back(t ? std::string(t) : "");
  }
}

class ProcOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    // Three rows are enough for the parse: y and x are numeric, a has the levels p and q, and b
    // has u, v and w.
    work_.write("d.csv", "y,a,b,x\n1,p,u,2\n3,q,v,4\n5,p,w,6\n");
    drv_set_session_hook(&capture_proc_options);
  }
  void TearDown() override {
    // The hook and the host settings outlive the fixture, so they are taken back here; otherwise a
    // later test in the same process would run with this capture, processor count or graphics
    // setting.
    drv_set_session_hook(nullptr);
    host::state().settings.erase("HOST.CPUCOUNT");
    host::state().settings.erase("HOST.GRAPHICS");
  }
  // Runs `proc zorvel data=d <options>; [class ...;] model y = x;`.
  host::StepResult run(const std::string& options, const std::string& class_statement = "") {
    // The capture, the log and the macro are cleared before each step, so whatever a test finds
    // afterwards comes from its latest run() alone. A test that compares two steps has to copy the
    // capture in between.
    g_seen_proc_options = SeenProcOptions{};
    host::state().log.clear();
    host::state().macros.erase("SYSRANDOM");
    // The options follow a fixed prefix of 19 characters and so begin at column 20. The column
    // numbers expected in the messages depend on this text.
    std::vector<std::string> statements = {"proc zorvel data=d " + options};
    if (!class_statement.empty()) statements.push_back(class_statement);
    statements.push_back("model y = x");
    return test::run_zorvel(statements);
  }
  // Counts matches in the log of the latest run(), including several on one line. The search
  // resumes one character after each match, so overlapping matches count too.
  static size_t occurrences(const std::string& text) {
    size_t n = 0;
    for (const auto& line : host::state().log.lines()) {
      for (size_t at = line.find(text); at != std::string::npos; at = line.find(text, at + 1)) ++n;
    }
    return n;
  }
  test::WorkFolder work_;
};

TEST_F(ProcOptionsTest, Defaults) {
  EXPECT_EQ(run("").code, 0);
  ASSERT_TRUE(g_seen_proc_options.parsed);
  EXPECT_EQ(g_seen_proc_options.nbi, 500);
  EXPECT_EQ(g_seen_proc_options.nmc, 5000);
  EXPECT_EQ(g_seen_proc_options.thin, 1);
  EXPECT_EQ(g_seen_proc_options.nthreads, 1);
  EXPECT_EQ(g_seen_proc_options.inf, 1e15);
  EXPECT_EQ(g_seen_proc_options.kept_draws, 5000);
  EXPECT_EQ(g_seen_proc_options.diag.maxlag, 500);
  EXPECT_EQ(g_seen_proc_options.diag.max_acf_lag, 50);
  EXPECT_TRUE(g_seen_proc_options.diag.brief);
  EXPECT_TRUE(g_seen_proc_options.diag.ess);
  EXPECT_FALSE(g_seen_proc_options.diag.summaries);
  EXPECT_EQ(g_seen_proc_options.diag.geweke_frac1, 0.1);
  EXPECT_EQ(g_seen_proc_options.diag.raftery_quantile, 0.025);
  EXPECT_EQ(g_seen_proc_options.diag.heidel_eps, 0.1);
  EXPECT_EQ(g_seen_proc_options.plot_flags, 0u);
  EXPECT_EQ(g_seen_proc_options.missing_mode, 2);
  EXPECT_EQ(g_seen_proc_options.clprint, 200);
  // No seed: one from the clock, published.
  EXPECT_GE(g_seen_proc_options.seed, 1);
  // Asserted first because operator[] on the next line would itself create a missing entry. As
  // run() erased the macro, finding it shows that this step published it.
  ASSERT_EQ(host::state().macros.count("SYSRANDOM"), 1u);
  EXPECT_EQ(host::state().macros["SYSRANDOM"], std::to_string(g_seen_proc_options.seed));
}

// ZYL_MAX_ITERATIONS (the fuzz targets' short chains): the step runs as if the capped counts had
// been written; counts below the cap stay.
TEST_F(ProcOptionsTest, IterationCapShortensTheChain) {
  ::setenv("ZYL_MAX_ITERATIONS", "7", 1);
  EXPECT_EQ(run("seed=1 nmc=100 nbi=50 thin=2").code, 0);
  // Copied because the next run() resets the global. The variable is unset before the checks so
  // that the last step below runs without a cap.
  const SeenProcOptions capped = g_seen_proc_options;
  EXPECT_EQ(run("seed=1 nmc=5 nbi=0").code, 0);
  const SeenProcOptions below = g_seen_proc_options;
  ::unsetenv("ZYL_MAX_ITERATIONS");
  EXPECT_EQ(capped.nmc, 7);
  EXPECT_EQ(capped.nbi, 7);
  EXPECT_EQ(below.nmc, 5);
  EXPECT_EQ(below.nbi, 0);
  // The same chain with its counts written out as 7. Equal kept_draws shows that thinning was
  // applied to the capped count and not to the 100 that was asked for.
  EXPECT_EQ(run("seed=1 nmc=7 nbi=7 thin=2").code, 0);
  EXPECT_EQ(capped.kept_draws, g_seen_proc_options.kept_draws);
}

TEST_F(ProcOptionsTest, RangeChecksAndTheirMessages) {
  // One step and what it must leave. A null message means that the log is not looked at, not that
  // it must be empty; a null check means that the captured values are not looked at.
  struct Case {
    const char* options;
    int32_t code;
    const char* message;
    std::function<void()> check;
  };
  // Options begin at column 20, so the value in nmc=0 is reported at 20 + 4 = 24 and the one in
  // nthreads=21 at 20 + 9 = 29. Messages that give column 6 point at the word zorvel instead. A
  // longer prefix in run() would shift the first two.
  const Case cases[] = {
      {"nmc=0", 3000,
       "Invalid specification for the NMC= option. Valid values must be between 1 and 2,147,483,647 (line 1, "
       "column 24).",
       nullptr},
      {"thin=0", 3000, "Invalid specification for the THIN= option", nullptr},
      {"nbi=-1", 3000, "Invalid specification for the NBI= option. Valid values must be between 0 and", nullptr},
      {"nbi=0", 0, nullptr, [] { EXPECT_EQ(g_seen_proc_options.nbi, 0); }},
      {"nthreads=0", 0, nullptr, [] { EXPECT_EQ(g_seen_proc_options.nthreads, 1); }},
      {"nthreads=-1", 0, nullptr, [] { EXPECT_EQ(g_seen_proc_options.nthreads, 3); }},
      // KESTRAN's limit: a thousand threads once turned a step of a second into minutes.
      {"nthreads=20", 0, nullptr, [] { EXPECT_EQ(g_seen_proc_options.nthreads, 20); }},
      {"nthreads=21", 3000,
       "Invalid specification for the NTHREADS= option. Valid values must be between 0 and 20 (line 1, column 29).",
       nullptr},
      {"nthreads=1000", 3000, "Invalid specification for the NTHREADS= option.", nullptr},
      {"maxtune=1", 3000, "The MINTUNE= value must be less than the MAXTUNE= value (line 1, column 6).", nullptr},
      {"maxtune=501", 3000, "The value of the MAXTUNE= option must be between 0 and 500 (line 1, column 6).", nullptr},
      {"seed=123", 0, nullptr, [] { EXPECT_EQ(g_seen_proc_options.seed, 123); }},
      {"seed=-5", 0, "NOTE: Negative seed values are treated as the default, SEED=0.",
       [] { EXPECT_GE(g_seen_proc_options.seed, 1); }},
      {"seed=2147483647", 3000, "Seed values must be less than 2147483647 (line 1, column 6).", nullptr},
      {"inf=-1e12", 0, nullptr, [] { EXPECT_EQ(g_seen_proc_options.inf, 1e12); }},
      {"inf=1e9", 3000, "The INF= value 1e+09 is too small", nullptr},
      {"inf=1e28", 3000, "The INF= value 1e+28 is too large", nullptr},
      {"nmc=1000 thin=10 diagnostics=(maxlag=2000)", 0,
       "NOTE: The MAXLAG= value has been reduced to 991, the number of Monte Carlo samples kept after burn-in.",
       [] {
         EXPECT_EQ(g_seen_proc_options.kept_draws, 101);
         EXPECT_EQ(g_seen_proc_options.diag.maxlag, 25);
         EXPECT_TRUE(g_seen_proc_options.diag.mcse);
       }},
      {"stats(percent=0 50 50 100)", 0, "Values must be strictly between 0 and 100. The value is ignored.",
       [] {
         // Percents are stored as fractions, so 50 becomes 0.5. The values 0 and 100 are dropped
         // as out of range and the second 50 as a duplicate, which leaves one entry.
         EXPECT_EQ(g_seen_proc_options.percents, std::vector<double>{0.5});
         EXPECT_TRUE(g_seen_proc_options.diag.summaries);
       }},
      {"stats(alpha=0.05 2)", 0, "Alpha levels must be greater than 0 and less than 1. The default value of 0.05 is used.",
       [] { EXPECT_EQ(g_seen_proc_options.alphas, std::vector<double>{0.05}); }},
      {"diagnostics=geweke(frac1=1.5)", 3000, "The Geweke fractions must be strictly between 0 and 1 (line 1, column 6).", nullptr},
      {"diagnostics=raftery(r=0)", 3000, "Invalid value for the ACCURACY (R)= parameter of the Raftery diagnostics.",
       nullptr},
      {"diagnostics=heidel(eps=0)", 3000, "Invalid value for the EPS= parameter of the Heidelberger diagnostics.",
       nullptr},
      {"diagnostics=(geweke autocorr(lags=5 -1 7))", 0, "Invalid lag value in the LAGS= option. The value -1",
       [] {
         // The -1 is dropped with a message and the step still ends with 0. Lags 5 and 7 remain,
         // and the larger one replaces the default max_acf_lag of 50.
         EXPECT_EQ(g_seen_proc_options.diag.lag_count, 2);
         EXPECT_EQ(g_seen_proc_options.diag.max_acf_lag, 7);
         // ess is on by default, but a DIAGNOSTICS= list replaces the default set, and this one
         // names only geweke and autocorr.
         EXPECT_FALSE(g_seen_proc_options.diag.ess);
       }},
      {"plots=(trace density)", 0, nullptr, [] { EXPECT_EQ(g_seen_proc_options.plot_flags, 0x14u); }},
      {"plots(smooth)=all", 0, nullptr, [] { EXPECT_EQ(g_seen_proc_options.plot_flags, 0x9Cu | 0x20u); }},
      {"dic logpost samebyseed parmdisp=label noclprint=7 missing=cc", 0, nullptr,
       [] {
         EXPECT_EQ(g_seen_proc_options.dic, 1);
         EXPECT_EQ(g_seen_proc_options.logpost, 1);
         EXPECT_EQ(g_seen_proc_options.samebyseed, 1);
         EXPECT_EQ(g_seen_proc_options.parm_display, 2);
         EXPECT_EQ(g_seen_proc_options.clprint, 7);
         EXPECT_EQ(g_seen_proc_options.missing_mode, 1);
       }},
  };
  // Gives the nthreads=-1 row a fixed answer: it takes the host's processor count, here 3,
  // whatever machine runs the test. nthreads=0 still gives 1.
  host::state().settings["HOST.CPUCOUNT"] = "3";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    host::StepResult r = run(c.options);
    EXPECT_EQ(r.code, c.code);
    if (c.message) {
      EXPECT_TRUE(host::state().log.contains(c.message));
    }
    if (c.check) c.check();
  }
  run("stats(percent=0 50 50 100)");
  // One message for 0 and one for 100, and none for the repeated 50. The step is run again because
  // the log now holds only the last row of the table.
  EXPECT_EQ(occurrences("Values must be strictly between 0 and 100."), 2u);
}

TEST_F(ProcOptionsTest, PlotsWithoutGraphicsWarn) {
  host::state().settings["HOST.GRAPHICS"] = "0";
  EXPECT_EQ(run("plots=trace").code, 4);
  EXPECT_TRUE(host::state().log.contains("Graphics are not enabled"));
  // The request is dropped rather than refused: the step ends with the warning code 4 and no plot
  // flag set.
  EXPECT_EQ(g_seen_proc_options.plot_flags, 0u);
  // Graphics are still off, but plots=none asks for no plot and so gives no warning. With smooth
  // added the same request ends with 4.
  EXPECT_EQ(run("plots=none").code, 0);
  EXPECT_EQ(run("plots(smooth)=none").code, 4);
  EXPECT_TRUE(host::state().log.contains("PLOTS=NONE"));
}

TEST_F(ProcOptionsTest, ClassOptions) {
  // Options after the slash apply to both variables, and those in parentheses to b alone. So a
  // keeps order 'M' and ref_kind -2, the last level, while b gets 'F' and -3, a reference given as
  // text.
  EXPECT_EQ(run("", "class a b(ref='w' order=freq) / param=ref descending").code, 0);
  ASSERT_EQ(g_seen_proc_options.classes.size(), 2u);
  EXPECT_EQ(g_seen_proc_options.classes[0].coding, 2);
  EXPECT_EQ(g_seen_proc_options.classes[0].order, 'M');
  EXPECT_EQ(g_seen_proc_options.classes[0].ref_kind, -2);
  EXPECT_EQ(g_seen_proc_options.classes[0].descending, 1);
  EXPECT_EQ(g_seen_proc_options.classes[1].order, 'F');
  EXPECT_EQ(g_seen_proc_options.classes[1].ref_kind, -3);
  // Only the first character is compared, so whatever follows the w in the stored text does not
  // decide the test.
  EXPECT_EQ(g_seen_proc_options.ref_texts[1].substr(0, 1), "w");
  EXPECT_EQ(g_seen_proc_options.classes[1].cprefix, -1);

  // Under GLM every reference is the last level.
  EXPECT_EQ(run("", "class a b(ref='w') / param=glm").code, 0);
  EXPECT_TRUE(host::state().log.contains("For PARAM=GLM, the reference level is the last level by default"));
  // This note is for variables with a PARAM= of their own, and neither has one here. The next step
  // gives a one, and the global GLM overrides it.
  EXPECT_FALSE(host::state().log.contains("all other local PARAM= specifications are ignored"));
  EXPECT_EQ(g_seen_proc_options.classes[1].ref_kind, -2);

  EXPECT_EQ(run("", "class a(param=ref) b / param=glm").code, 0);
  EXPECT_TRUE(host::state().log.contains("When the global PARAM=GLM is specified"));
  EXPECT_EQ(g_seen_proc_options.classes[0].coding, 0);

  // For the prefix lengths a variable's own option wins over the global one: a keeps its 3, while
  // b, which names none, takes the 1. MISSING in a's parentheses does not carry over to b.
  EXPECT_EQ(run("", "class a(cprefix=3 lprefix=9 missing) b / cprefix=1 truncate=4").code, 0);
  EXPECT_EQ(g_seen_proc_options.classes[0].cprefix, 3);
  EXPECT_EQ(g_seen_proc_options.classes[0].lprefix, 9);
  EXPECT_EQ(g_seen_proc_options.classes[0].missing, 1);
  EXPECT_EQ(g_seen_proc_options.classes[1].cprefix, 1);
  EXPECT_EQ(g_seen_proc_options.classes[1].missing, 0);
}

TEST_F(ProcOptionsTest, ParamEffectOrRefMakesTheModelsFollowEachVariablesCoding) {
  // The PARAM= after the slash decides: ref and effect set the flag, GLM does not, even when a
  // variable asks for param=ref itself.
  const struct {
    const char* class_statement;
    bool own_coding;
  } cases[] = {
      {"", false},
      {"class a", false},
      {"class a / param=glm", false},
      {"class a / param=ref", true},
      {"class a / param=effect", true},
      {"class a(param=ref) b / param=effect", true},
      {"class a(param=ref) b / param=glm", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.class_statement);
    EXPECT_EQ(run("", c.class_statement).code, 0);
    // Without this stop, the rows that expect false would pass the next check on the 0 left by the
    // reset.
    ASSERT_TRUE(g_seen_proc_options.parsed);
    EXPECT_EQ((g_seen_proc_options.model_option0 & kLevOptOwnCoding) != 0, c.own_coding);
    // Set in each case, even without a CLASS statement, so it also shows that the byte was read
    // from a real model.
    EXPECT_NE(g_seen_proc_options.model_option0 & kLevOptStatement, 0);
  }
}

}  // namespace
}  // namespace zyl
