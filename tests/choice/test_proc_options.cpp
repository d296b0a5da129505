// The PROC KESTRAN statement's options: defaults, range checks with their messages, the seed, the
// draws kept and lag bounds, the statistics, diagnostics and plot requests, and the CLASS options.
#include <gtest/gtest.h>

#include <functional>

#include "choice/stages.h"
#include "choice_harness.h"
#include "host/abi/types.h"

namespace zyl {
namespace {

// Runs whole procedure steps on a tiny data set and reads back what the options became: the run
// context, the limits, the diagnostic flags, the log and the return code. The fixture installs a
// stage hook that skips the logit sampler and output passes, so a step costs little beyond parsing
// and checking; TearDown takes the hook away again because it is set outside the fixture and would
// affect later tests. Option cases are rows of one table, walked by a single loop that compares
// code and messages first and then calls the row's own check.
constexpr const char* kDataProcOptions =
    "set,alt,choice,price,brand,size\n"
    "1,1,1,1.2,a,s\n"
    "1,2,0,2.0,a,m\n"
    "2,1,0,1.5,b,l\n"
    "2,2,1,1.1,b,s\n";

class ProcOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_kestproc();
    work_.write("d.csv", kDataProcOptions);
    // The options are read and checked before any sampling; the sampler's runs and the data sets
    // written across groups add nothing here.
    ch_set_stage_hook([](const char* stage, ChoiceRunContext*, int32_t) {
      const std::string name = stage;
      const bool output_pass = name.rfind("pso_", 0) == 0 && name != "pso_save_group_result";
      return name == "smp_run_logit" || output_pass ? kChoiceStageSkip : 0;
    });
  }
  void TearDown() override { ch_set_stage_hook(nullptr); }
  // The options start at column 21 of the first line, after the procedure name and DATA=. That
  // fixes the columns in the expected messages: the value of NMC= is at column 25, that of
  // NTHREADS= at column 30, and column 6 is the word kestran.
  test::StepCapture run(const std::string& options, const std::map<std::string, std::string>& settings = {},
                        const std::string& class_statement = "") {
    // Every CLASS statement of these tests lists brand, which then identifies the choice sets.
    std::vector<std::string> s = {"proc kestran data=d " + options};
    s.push_back(class_statement.empty() ? "class set" : class_statement);
    // brand is a in both rows of set 1 and b in both rows of set 2, so it splits the data into the
    // same choice sets as set does.
    s.push_back(class_statement.empty() ? "model choice = price / choiceset=(set)"
                                        : "model choice = price / choiceset=(brand)");
    return test::run_kestran(s, settings);
  }
  test::WorkFolder work_;
};

TEST_F(ProcOptionsTest, Defaults) {
  test::StepCapture r = run("seed=7");
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  const ChoiceRunContext& c = r.options.run;
  EXPECT_EQ(c.nmc, 5000);
  EXPECT_EQ(c.thin, 1);
  EXPECT_EQ(c.ntu, 500);
  EXPECT_EQ(c.nbi, 500);
  EXPECT_EQ(c.nthreads, 1);
  EXPECT_EQ(c.initial_scale, 2.93);
  EXPECT_EQ(c.mintune, 2);
  EXPECT_EQ(c.maxtune, 6);
  EXPECT_EQ(c.accept_tolerance, 0.075);
  // No target was given, so the field stays missing and auto_target says that one is to be chosen;
  // TARGACCEPT= reverses both.
  EXPECT_TRUE(is_missing(c.target_accept));
  EXPECT_EQ(c.auto_target, 1);
  EXPECT_EQ(c.tune_weight, 0.75);
  EXPECT_EQ(c.parameter_bound, 1e15);
  EXPECT_EQ(c.algorithm, 1);
  EXPECT_EQ(c.algorithm_given, 0);
  EXPECT_EQ(c.history_level, 99);
  EXPECT_EQ(c.kept_draws, 5000);
  EXPECT_EQ(c.noclprint_limit, 2147483647);
  EXPECT_EQ(c.plot_lags, 50);
  EXPECT_EQ(c.seed, 7);
  EXPECT_EQ(c.outpost_data_set, nullptr);
  const NumericLimits& l = r.options.limits;
  EXPECT_EQ(l.tolerance, 1e-13);
  EXPECT_EQ(l.sqrt_max, 1.3407807929942596e154);
  EXPECT_EQ(l.exp_arg_max, 709.782712893384);
  EXPECT_EQ(l.exp_arg_min, -708.3964185);
  EXPECT_EQ(l.epsilon2, 1.110223024625157e-12);
  const DiagnosticOptions& d = r.options.diagnostics;
  EXPECT_EQ(d.brief, 1);  // no STATISTICS: PostSumInt only
  // The flags are 0 or 1, so a zero sum proves each one off; the later sums of 5 and 6 prove each
  // one on.
  EXPECT_EQ(d.summaries + d.summaries2 + d.intervals + d.cov + d.corr, 0);
  EXPECT_EQ(d.ess, 1);  // no diagnostic asked: ESS
  EXPECT_EQ(d.geweke + d.raftery + d.heidelberger + d.autocorr + d.mcse, 0);
  EXPECT_EQ(d.maxlag, 500);
  EXPECT_EQ(d.max_acf_lag, 50);
  EXPECT_EQ(d.geweke_frac1, 0.1);
  EXPECT_EQ(d.heidel_eps, 0.1);
  // 0x9C is 0x80 + 0x10 + 0x08 + 0x04, the bits for plot kinds; the option bits 0x01, 0x02 and
  // 0x20 that other cases set are off.
  EXPECT_EQ(c.plot_flags, 0x9C);  // graphics on and no plot kind asked: all kinds
}

// Options with the messages, return code and context they give.
struct OptionCase {
  const char* options;
  int32_t code;
  // Each fragment must occur somewhere in the log. An empty list demands nothing and does not mean
  // a quiet log.
  std::vector<std::string> messages;
  std::function<void(const test::StepCapture&)> check;
  std::map<std::string, std::string> settings;
};

// ZYL_MAX_ITERATIONS (the fuzz targets' short chains): every iteration count and tuning phase count
// at most the cap, the kept draws as if the capped counts had been written; counts below it stay.
TEST_F(ProcOptionsTest, IterationCapShortensTheChain) {
  ::setenv("ZYL_MAX_ITERATIONS", "5", 1);
  // Both runs finish before the variable is unset, and the assertions come after it: an ASSERT
  // that fails returns at once and would otherwise leave the cap on for later tests.
  test::StepCapture capped = run("seed=7 nmc=100 nbi=50 ntu=40 mintune=3 maxtune=9 thin=2");
  test::StepCapture below = run("seed=7 nmc=4 nbi=0 ntu=2 mintune=1 maxtune=2");
  ::unsetenv("ZYL_MAX_ITERATIONS");
  ASSERT_EQ(capped.code, 0) << test::joined(capped.log);
  const ChoiceRunContext& c = capped.options.run;
  EXPECT_EQ(c.nmc, 5);
  EXPECT_EQ(c.nbi, 5);
  EXPECT_EQ(c.ntu, 5);
  EXPECT_EQ(c.mintune, 3);
  EXPECT_EQ(c.maxtune, 5);
  ASSERT_EQ(below.code, 0) << test::joined(below.log);
  const ChoiceRunContext& b = below.options.run;
  EXPECT_EQ(b.nmc, 4);
  EXPECT_EQ(b.nbi, 0);
  EXPECT_EQ(b.ntu, 2);
  EXPECT_EQ(b.mintune, 1);
  EXPECT_EQ(b.maxtune, 2);
  // The same counts written out, with no cap in force. Five iterations with THIN=2 keep 3 draws;
  // computed before the cap, 100 iterations would have given 50.
  test::StepCapture written = run("seed=7 nmc=5 nbi=5 ntu=5 mintune=3 maxtune=5 thin=2");
  ASSERT_EQ(written.code, 0) << test::joined(written.log);
  EXPECT_EQ(c.kept_draws, written.options.run.kept_draws);
}

TEST_F(ProcOptionsTest, RangesMessagesAndEdgeCases) {
  using R = const test::StepCapture&;
  // Code 0 means the step ran, 4 that it ran with a warning and 3000 that an option was refused.
  // NMC=3000000000 has to be caught before it is stored in 32 bits, where it would turn into
  // -1294967296. Some limits join two options: NTU=1 is accepted alone but not with ALGORITHM=RWM,
  // and MINTUNE=7 fails against the default MAXTUNE of 6. With NTHREADS=0 the CPU count decides,
  // and 64 CPUs are held at 20 threads.
  const OptionCase cases[] = {
      {"nmc=3000000000",
       3000,
       {"ERROR: Invalid specification for the NMC= option. Valid values must be between 1 and 2147483647"
        " (line 1, column 25)."},
       nullptr,
       {}},
      {"nmc=0", 3000, {"NMC= option"}, nullptr, {}},
      {"thin=0.5", 3000, {"THIN= option. Valid values must be between 1 and 2147483647"}, nullptr, {}},
      {"ntu=-1", 3000, {"NTU= option. Valid values must be between 0 and 2147483647"}, nullptr, {}},
      {"nbi=0 ntu=0",
       0,
       {},
       [](R r) {
         EXPECT_EQ(r.options.run.nbi, 0);
         EXPECT_EQ(r.options.run.ntu, 0);
       },
       {}},
      {"ntu=1 algorithm=rwm", 3000, {"ERROR: NTU=1 is too small for ALGORITHM=RWM"}, nullptr, {}},
      {"ntu=1", 0, {}, [](R r) { EXPECT_EQ(r.options.run.ntu, 1); }, {}},
      {"ntu=2", 0, {}, [](R r) { EXPECT_EQ(r.options.run.ntu, 2); }, {}},
      {"nthreads=21",
       3000,
       {"ERROR: Invalid specification for the NTHREAD= option. Valid values must be between 0 and 20"
        " (line 1, column 30)."},
       nullptr,
       {}},
      {"nthreads=0", 0, {}, [](R r) { EXPECT_EQ(r.options.run.nthreads, 3); }, {{"HOST.CPUCOUNT", "3"}}},
      {"nthreads=0", 0, {}, [](R r) { EXPECT_EQ(r.options.run.nthreads, 20); }, {{"HOST.CPUCOUNT", "64"}}},
      {"nthreads=4", 0, {}, [](R r) { EXPECT_EQ(r.options.run.nthreads, 4); }, {}},
      {"mintune=7", 3000, {"ERROR: The MAXTUNE= value must not be less than the MINTUNE= value"
       " (line 1, column 6)."}, nullptr, {}},
      {"maxtune=501", 3000, {"must not be greater than 500"}, nullptr, {}},
      {"mintune=3 maxtune=500 scale=1.5 accepttol=0.1 targaccept=0.3 tunewt=0.5",
       0,
       {},
       [](R r) {
         const ChoiceRunContext& c = r.options.run;
         EXPECT_EQ(c.mintune, 3);
         EXPECT_EQ(c.maxtune, 500);
         EXPECT_EQ(c.initial_scale, 1.5);
         EXPECT_EQ(c.accept_tolerance, 0.1);
         EXPECT_EQ(c.target_accept, 0.3);
         EXPECT_EQ(c.auto_target, 0);
         EXPECT_EQ(c.tune_weight, 0.5);
       },
       {}},
      // One draw in THIN of the sampling iterations is kept: 334 of 1000 with THIN=3.
      {"nmc=1000 thin=3",
       0,
       {},
       [](R r) {
         EXPECT_EQ(r.options.run.kept_draws, 334);
         // A quarter of the kept draws: 334 / 4 is 83. With the default 5000 draws a quarter would
         // be 1250, and the defaults test finds 500 instead.
         EXPECT_EQ(r.options.diagnostics.maxlag, 83);
         EXPECT_EQ(r.options.diagnostics.max_acf_lag, 50);
       },
       {}},
      {"nmc=1000 thin=3 diag=(maxlag=1001)", 0, {"The MAXLAG= value has been reduced to 1000"}, nullptr, {}},
      {"nmc=999 thin=3 diag=(maxlag=1000)", 0, {"The MAXLAG= value has been reduced to 997"}, nullptr, {}},
      {"nmc=1000 thin=1 diag=(maxlag=2000)",
       0,
       {"The MAXLAG= value has been reduced to 1000"},
       [](R r) {
         // The bound in the message agrees with the last kept sampling iteration: with NMC=999 and
         // THIN=3 there are 333 draws, the last at 1 + 332 * 3 = 997. The field ends lower, at a
         // quarter of the 1000 draws.
         EXPECT_EQ(r.options.diagnostics.maxlag, 250);
         // Giving MAXLAG= without naming a diagnostic leaves both ESS and MCSE on; the plain
         // default has ESS alone.
         EXPECT_EQ(r.options.diagnostics.ess, 1);
         EXPECT_EQ(r.options.diagnostics.mcse, 1);
       },
       {}},
      {"nmc=8 diag=(ac(lags=3 20))",
       0,
       {},
       [](R r) {
         // Lags are bounded by the kept draws less one: 7 of the 8 draws.
         EXPECT_EQ(r.options.diagnostics.max_acf_lag, 7);
         EXPECT_EQ(r.options.diagnostics.maxlag, 2);
       },
       {}},
      {"diag=ac(lags=-1 5 0)",
       0,
       {"Invalid lag value in the LAGS= option. The value -1"},
       [](R r) {
         // A bad lag is dropped with a message and the step goes on. The others keep the order
         // they were written in, and 0 is a valid lag.
         EXPECT_EQ(r.options.lags, (std::vector<int32_t>{5, 0}));
       },
       {}},
      {"seed=-5",
       0,
       {"NOTE: Negative seed values are treated as the default, SEED=0."},
       [](R r) {
         // A seed is picked at run time, so only its range can be tested. SYSRANDOM hands it back,
         // which lets a user repeat the run.
         EXPECT_GE(r.options.run.seed, 1);
         EXPECT_LE(r.options.run.seed, 2147483646);
         EXPECT_EQ(std::stoll(r.macros.at("SYSRANDOM")), r.options.run.seed);
       },
       {}},
      {"seed=0",
       0,
       {},
       [](R r) {
         // Unlike -5, a plain 0 gives no note. The rows after this one mark the top end:
         // 2147483647 is refused, and 2147483646.5 is accepted and cut to 2147483646.
         EXPECT_FALSE(r.logged("seed"));
         EXPECT_GE(r.options.run.seed, 1);
       },
       {}},
      {"seed=2147483647", 3000, {"ERROR: Seed values must be less than 2147483647 (line 1, column 6)."}, nullptr, {}},
      {"seed=2147483646.5", 0, {}, [](R r) { EXPECT_EQ(r.options.run.seed, 2147483646); }, {}},
      {"inf=1e9", 3000, {"ERROR: The INF= value 1e+09 is too small. It must not be less than 1e+10"
       " (line 1, column 25)."}, nullptr, {}},
      {"inf=1e28", 3000, {"ERROR: The INF= value 1e+28 is too large. It must not be greater than 1e+27"
       " (line 1, column 25)."}, nullptr, {}},
      {"inf=-1e12", 0, {}, [](R r) { EXPECT_EQ(r.options.run.parameter_bound, 1e12); }, {}},
      {"stats(alpha=0.1 0.05 0.1 1.5)",
       0,
       {"Invalid alpha level (1.5"},
       [](R r) {
         // 1.5 is dropped with one message, the repeated 0.1 is merged and the rest sorted, so 0.1
         // 0.05 0.1 1.5 becomes 0.05, 0.1.
         EXPECT_EQ(r.count_logged("ALPHA= option"), 1);
         EXPECT_EQ(r.options.alphas, (std::vector<double>{0.05, 0.1}));
         EXPECT_EQ(r.options.diagnostics.intervals, 1);  // with PostSumInt on
       },
       {}},
      {"stats(percent=95 5 150 5)",
       0,
       {"Values must be strictly between 0 and 100"},
       [](R r) {
         // Percentages are stored as fractions, sorted and without repeats: 95 5 150 5 becomes
         // 0.05, 0.95. The size is asserted first, since a shorter vector would be indexed out of
         // bounds below.
         ASSERT_EQ(r.options.percents.size(), 2u);
         EXPECT_DOUBLE_EQ(r.options.percents[0], 0.05);
         EXPECT_DOUBLE_EQ(r.options.percents[1], 0.95);
         EXPECT_EQ(r.options.diagnostics.summaries, 1);
       },
       {}},
      {"stats(percent=5)=none",
       0,
       {},
       [](R r) {
         // NONE wins over the list given in the same option: the percentiles are dropped along
         // with the default summary.
         EXPECT_TRUE(r.options.percents.empty());
         EXPECT_EQ(r.options.diagnostics.brief, 0);
       },
       {}},
      {"stats=(summary)",
       0,
       {},
       [](R r) {
         const DiagnosticOptions& d = r.options.diagnostics;
         EXPECT_EQ(d.summaries, 1);
         EXPECT_EQ(d.summaries2, 1);
         EXPECT_EQ(d.brief, 0);
       },
       {}},
      {"stats=all",
       0,
       {},
       [](R r) {
         const DiagnosticOptions& d = r.options.diagnostics;
         EXPECT_EQ(d.summaries + d.intervals + d.intervals2 + d.corr + d.cov, 5);
       },
       {}},
      {"diag=all",
       0,
       {},
       [](R r) {
         const DiagnosticOptions& d = r.options.diagnostics;
         EXPECT_EQ(d.geweke + d.raftery + d.heidelberger + d.autocorr + d.ess + d.mcse, 6);
       },
       {}},
      {"diag=none", 0, {}, [](R r) { EXPECT_EQ(r.options.diagnostics.ess, 0); }, {}},
      {"diag=geweke(frac1=1.2)", 3000, {"ERROR: The Geweke fractions must be strictly between 0 and 1"
       " (line 1, column 6)."}, nullptr, {}},
      {"diag=raftery(quantile=1)", 3000, {"QUANTILE= parameter of the Raftery"}, nullptr, {}},
      {"diag=raftery(accuracy=0)", 3000, {"ACCURACY (R)= parameter of the Raftery"}, nullptr, {}},
      {"diag=raftery(prob=0)", 3000, {"PROBABILITY (S)= parameter of the Raftery"}, nullptr, {}},
      {"diag=raftery(eps=1)", 3000, {"EPS= parameter of the Raftery"}, nullptr, {}},
      {"diag=raftery(quantile=0 accuracy=0)", 3000, {"QUANTILE="}, [](R r) { EXPECT_FALSE(r.logged("ACCURACY")); }, {}},
      {"diag=heidel(salpha=0)", 3000, {"SALPHA= parameter of the Heidelberger"}, nullptr, {}},
      {"diag=heidel(halpha=1)", 3000, {"HALPHA= parameter of the Heidelberger"}, nullptr, {}},
      {"diag=heidel(eps=0)",
       3000,
       {"EPS= parameter of the Heidelberger diagnostics. The specified value must be greater than 0"
        " (line 1, column 6)."},
       nullptr,
       {}},
      {"plots=trace",
       4,
       {"Graphics are not enabled, so no plots are produced."},
       [](R r) {
         // Graphics off is a warning, so the step still ends with 4 and the plot kind is cleared.
         EXPECT_EQ(r.count_logged("Graphics are not enabled"), 1);
         EXPECT_EQ(r.options.run.plot_flags, 0);
       },
       {{"HOST.GRAPHICS", "OFF"}}},
      {"plots(smooth)=(trace density)",
       4,
       {"Graphics are not enabled"},
       [](R r) {
         // Two plot kinds still give one message. Their bits are cleared, while 0x20 from SMOOTH
         // stays.
         EXPECT_EQ(r.count_logged("Graphics are not enabled"), 1);
         EXPECT_EQ(r.options.run.plot_flags, 0x20);
       },
       {{"HOST.GRAPHICS", "OFF"}}},
      {"",
       0,
       {},
       [](R r) {
         EXPECT_EQ(r.options.run.plot_flags, 0);
         EXPECT_FALSE(r.logged("Graphics"));
       },
       {{"HOST.GRAPHICS", "OFF"}}},
      {"plots(fringe)=none", 4, {"PLOTS=NONE is specified"}, [](R r) { EXPECT_EQ(r.options.run.plot_flags, 0); }, {}},
      {"plots=none", 0, {}, [](R r) { EXPECT_EQ(r.options.run.plot_flags, 0); }, {}},
      {"plots(lags=20 unpack groupby=type)=(trace acf)",
       0,
       {},
       [](R r) {
         EXPECT_EQ(r.options.run.plot_flags, 0x04 | 0x08 | 0x01 | 0x02);
         EXPECT_EQ(r.options.run.plot_lags, 20);
       },
       {}},
      {"plots=all", 0, {}, [](R r) { EXPECT_EQ(r.options.run.plot_flags, 0x9C); }, {}},
      {"noclprint", 0, {}, [](R r) { EXPECT_EQ(r.options.run.noclprint_limit, 0); }, {}},
      {"noclprint=5", 0, {}, [](R r) { EXPECT_EQ(r.options.run.noclprint_limit, 5); }, {}},
      {"mchistory=(brief detailed)", 0, {}, [](R r) { EXPECT_EQ(r.options.run.history_level, 1); }, {}},
      {"mchistory=(none brief)", 0, {}, [](R r) { EXPECT_EQ(r.options.run.history_level, 99); }, {}},
      {"mchistory=detailed(maxn=10)", 0, {}, [](R r) { EXPECT_EQ(r.options.run.history_level, 2); }, {}},
      // A logit model takes the Gamerman algorithm in place of LATENT (with a warning).
      {"algorithm=latent",
       0,
       {"ALGORITHM=LATENT is available only"},
       [](R r) {
         // algorithm_given stays 1, which records that the user named an algorithm even though
         // another one is used.
         EXPECT_EQ(r.options.run.algorithm, 1);
         EXPECT_EQ(r.options.run.algorithm_given, 1);
       },
       {}},
      {"algorithm=rwm parmdisp=label logpost dic hitprob outpost=o propcov=quanew(itprint)",
       0,
       {},
       [](R r) {
         const ChoiceRunContext& c = r.options.run;
         EXPECT_EQ(c.algorithm, 2);
         EXPECT_EQ(c.algorithm_given, 1);
         EXPECT_EQ(c.parameter_display, 2);
         EXPECT_EQ(c.store_loglike, 1);
         EXPECT_EQ(c.dic_requested, 1);
         EXPECT_EQ(c.hitprob_requested, 1);
         EXPECT_NE(c.outpost_data_set, nullptr);
       },
       {}},
  };
  for (const OptionCase& c : cases) {
    test::StepCapture r = run(c.options, c.settings);
    EXPECT_EQ(r.code, c.code) << c.options << "\n" << test::joined(r.log);
    for (const auto& m : c.messages)
      EXPECT_TRUE(r.logged(m)) << c.options << ": no \"" << m << "\"\n" << test::joined(r.log);
    if (c.check) {
      if (c.code <= 4) {
        EXPECT_TRUE(r.options_read) << c.options;
      }
      // If a run was expected to work but the options were never read, its check would look at
      // unset fields and is left out. A row that expects an error is still checked, for example to
      // see that only the first of two bad Raftery values is reported.
      if (r.options_read || c.code > 4) c.check(r);
    }
  }
}

TEST_F(ProcOptionsTest, ClassOptions) {
  test::StepCapture r =
      run("", {},
          "class brand size(param=effect order=data ref='m' desc missing cprefix=2 lprefix=3) / order=freq lprefix=7");
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  ASSERT_EQ(r.options.classes.size(), 2u);
  const ClassVariableOptions& brand = r.options.classes[0];
  const ClassVariableOptions& size = r.options.classes[1];
  // Options after the slash apply to a variable only where it has none of its own: LPREFIX=7
  // reaches brand, while size keeps 3, and ORDER=FREQ likewise gives way to DATA.
  EXPECT_EQ(brand.order, 'F');
  EXPECT_EQ(brand.coding, 2);
  // -2 stands for the last level and -3 for a level named by value; -1 as a prefix length means
  // that none was given.
  EXPECT_EQ(brand.ref_kind, -2);
  EXPECT_EQ(brand.descending, 0);
  EXPECT_EQ(brand.missing, 0);
  EXPECT_EQ(brand.cprefix, -1);
  EXPECT_EQ(brand.lprefix, 7);
  EXPECT_EQ(size.order, 'D');
  EXPECT_EQ(size.coding, 0);
  EXPECT_EQ(size.ref_kind, -3);
  EXPECT_EQ(size.descending, 1);
  EXPECT_EQ(size.missing, 1);
  EXPECT_EQ(size.cprefix, 2);
  EXPECT_EQ(size.lprefix, 3);

  // The global GLM keeps per-variable codings (with a note) and makes every reference the last.
  r = run("", {}, "class brand(param=effect) size(ref=first) / param=glm");
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_TRUE(r.logged("PARAM=GLM is specified"));
  EXPECT_TRUE(r.logged("the reference level is the last level"));
  EXPECT_EQ(r.options.classes[0].coding, 0);
  EXPECT_EQ(r.options.classes[1].coding, 0);
  // REF=FIRST was written for size, yet -2, the last level, is what remains.
  EXPECT_EQ(r.options.classes[1].ref_kind, -2);

  // GLM without per-variable codings or references: no notes.
  r = run("", {}, "class brand size / param=glm");
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_FALSE(r.logged("PARAM=GLM"));

  // Out-of-range prefixes are the parser's to refuse.
  r = run("", {}, "class brand(cprefix=255)");
  // 2000 comes from the parser, unlike the 3000 of the procedure's own range checks.
  EXPECT_EQ(r.code, 2000);
}

TEST_F(ProcOptionsTest, ByVariablesReachTheHost) {
  test::StepCapture r =
      test::run_kestran({"proc kestran data=d", "by brand", "class set", "model choice = price / choiceset=(set)"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_EQ(r.options.run.by_count, 1);
  EXPECT_EQ(r.options.run.group_counter, 0);  // read before the loop
}

}  // namespace
}  // namespace zyl
