// Statements that parse but make little sense never crash the readers: random combinations of
// responses, CLASS lists, effects, RANDOM and REPEATED options over one data set each end the step
// with one of the step codes, leave no pool or instance behind, and every error code comes with an
// error message.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "read_harness.h"

namespace zyl {
namespace {

// Four rows with a column for each role: e never exceeds n, so e/n is a valid events/trials pair,
// while w holds text, so e/w, w/n and offset=w are misfits.
constexpr const char* kDataReadFuzz =
    "y,e,n,c,a,b,s,g,h,t,x,o,w\n"
    "1.5,1,4,u,1,p,1,k,1,1,0.5,0.1,q\n"
    "2.5,2,5,v,2,q,1,k,2,2,1.5,0.2,r\n"
    "0.5,0,3,u,1,p,2,m,1,1,2.5,0.3,q\n"
    "3.5,3,6,v,2,r,2,m,2,2,3.5,0.4,r\n";

// An empty entry, here and in the lists below, leaves that piece out. Other entries name a
// variable twice or make the numeric n or x a CLASS variable.
const char* kClass[] = {"", "class a", "class a b", "class a b s g h t", "class c a", "class n a", "class a a",
                        "class x", "class b(ref='q') a(order=freq) / truncate=1"};
// Valid responses mixed with an event value that y never takes, two responses at once and none at
// all.
const char* kResponse[] = {"y", "e/n", "c", "e/w", "w/n", "y(event='2.5')", "y(desc order=data)", "c(ref='u')",
                           "y(event='9')", "a", "y e", ""};
const char* kEffects[] = {"", "a", "a b a*b", "x", "x*a", "b(a)", "a|b|s", "intercept", "s*g*h", "x o"};
const char* kModelOptions[] = {"",        "noint",          "dist=poisson",  "dist=binary link=log", "offset=o",
                               "offset=w", "dist=binomial", "link=identity", "sprior=gamma(shape=0)",
                               "coeffprior=normal(relvar=0)", "init=(priormode postmode)", "offset=x"};
// The first entry is the plain, well-formed one and has to stay first, because the test picks it
// by index. Later ones include a uniform prior whose lower bound 3 lies above its upper bound 1.
const char* kRandom[] = {"random intercept / subject=s",
                         "random a / subject=s type=un",
                         "random a x / subject=s*g group=h",
                         "random intercept / subject=x",
                         "random a / group=g",
                         "random a / subject=s h",
                         "random t / residual subject=s",
                         "random t / residual covprior=halfcauchy",
                         "random a / type=ar(2)",
                         "random a / type=fa(2) subject=s",
                         "random a / covprior=uniform(lower=3 upper=1)",
                         "random a b / subject=s monitor=(1 2) nuts(ntu=3)",
                         "random a / subject=a*b*s*g*h*t"};
const char* kRepeated[] = {"", "repeated t / subject=s", "repeated t a / subject=s", "repeated x",
                           "repeated / subject=s", "repeated t / subject=s group=g type=un"};

TEST(ReadFuzz, AnyMixOfStatementsEndsWithAStepCodeAndLeavesNothingBehind) {
  test::linked_zorvproc();
  test::WorkFolder work;
  work.write("d.csv", kDataReadFuzz);
  const std::set<int32_t> codes = {0, 4, 1008, 1012, 2000, 3000};
  // A fixed seed repeats the same 300 steps on each run of a build. Adding an entry to a list
  // changes the remainder taken in pick and so the mix.
  std::mt19937 rng(20240607);
  // Takes the list by reference so that it stays an array and std::size can count it.
  auto pick = [&](const auto& list) { return std::string(list[rng() % std::size(list)]); };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> statements = {"proc zorvel data=d"};
    // Most steps name every variable that can be a CLASS variable, so that they get past the effects.
    std::string cls = rng() % 3 ? std::string("class a b c s g h t") : pick(kClass);
    if (!cls.empty()) statements.push_back(cls);
    std::string model = "model " + pick(kResponse) + " = " + pick(kEffects);
    std::string options = pick(kModelOptions);
    if (!options.empty()) model += " / " + options;
    statements.push_back(model);
    // Zero to two RANDOM statements. At least half of them are the plain one, so that more steps
    // get past this statement.
    for (int k = static_cast<int>(rng() % 3); k > 0; --k) statements.push_back(rng() % 2 ? kRandom[0] : pick(kRandom));
    std::string repeated = pick(kRepeated);
    if (!repeated.empty()) statements.push_back(repeated);
    if (rng() % 4 == 0) statements.push_back("estimate 'e' intercept 1");
    std::string text;
    // The joined text only labels a failure with the statements that caused it; the step gets the
    // vector.
    for (const auto& s : statements) text += s + "; ";
    SCOPED_TRACE(text);

    // Otherwise an error line from an earlier round could satisfy the check below.
    host::state().log.clear();
    host::StepResult r = test::run_zorvel(statements);
    EXPECT_TRUE(codes.count(r.code)) << r.code;
    EXPECT_EQ(r.leaked_pools, 0u);
    EXPECT_EQ(r.leaked_instances, 0u);
    // Codes 0 and 4 need no error line. Above that, one line must begin with ERROR; the word
    // further along a line does not count.
    if (r.code > 4) {
      bool error = false;
      for (const auto& l : host::state().log.lines()) error = error || l.rfind("ERROR", 0) == 0;
      EXPECT_TRUE(error);
    }
  }
}

}  // namespace
}  // namespace zyl
