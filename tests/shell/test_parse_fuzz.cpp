// Bad statement text never crashes the parse: random, cut and mangled statements (unclosed quotes,
// very long names, binary bytes, stray punctuation) each end the step with a code, and every code
// above a warning comes with an error message.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "parse_capture.h"

namespace zyl {
namespace {

const std::vector<std::string> kGood = {
    "proc zorvel data=d nmc=100 seed=3 stats(alpha=0.05)=(summary interval) diag=(geweke ess) plots=trace",
    "class a b(ref='first' param=ref) x1-x3 / truncate=5",
    "by descending g",
    "model y(event='1') = a b*c a(b) x1-x3 abc: _numeric_ intercept / dist=binary link=logit "
    "init=(list=(1 2) pinit) coeffprior=normal(var=10)",
    "random intercept a / subject=s type=un(2) covprior=iwishart(df=3 scale=1) monitor=(random(2)) nuts(ntu=5)",
    "repeated t / subject=s type=ar(1) r=1 2",
    "estimate 'lbl' intercept 1 a 1 -1 | a 1 / e divisor=2",
};

const char* kVocabulary[] = {
    "proc", "zorvel", "data", "=", "d", "class", "model", "random", "repeated", "estimate", "by", "(", ")", "*",
    "|", "@", "-", "--", ":", "/", ",", "'q'", "\"q\"", "1", "-2", "3.5", "1e5", ".", ".A", "a", "b", "x1",
    "intercept", "subject", "type", "un", "ar(1)", "dist", "normal", "_numeric_", "_char_", "to", "by", "noint",
    "'x'n", "work.d", "best12.", "$8.", "'01jan2020'd", "nmc", "stats", "diag", "plots", "covprior", "iwishart",
};

std::string mutate(std::mt19937& rng, std::string s) {
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % (n ? n : 1)); };
  switch (rng() % 9) {
    case 0:  // cut short
      return s.substr(0, pick(s.size() + 1));
    case 1: {  // random bytes, NUL and high bytes included
      size_t n = 1 + pick(4);
      for (size_t i = 0; i < n; ++i) s.insert(pick(s.size() + 1), 1, static_cast<char>(rng() & 0xFF));
      return s;
    }
    case 2:  // an unclosed quote
      s.insert(pick(s.size() + 1), 1, rng() % 2 ? '\'' : '"');
      return s;
    case 3:  // a very long name
      s.insert(pick(s.size() + 1), " " + std::string(10000, 'x') + " ");
      return s;
    case 4:  // a very long quoted string
      s.insert(pick(s.size() + 1), " '" + std::string(40000, 'q') + "' ");
      return s;
    case 5: {  // a word of the vocabulary put somewhere
      s.insert(pick(s.size() + 1), std::string(" ") + kVocabulary[pick(std::size(kVocabulary))] + " ");
      return s;
    }
    case 6: {  // a piece deleted
      size_t at = pick(s.size() + 1);
      return s.erase(at, pick(12));
    }
    case 7:  // deep parentheses
      s.insert(pick(s.size() + 1), std::string(pick(300), '('));
      return s;
    default: {  // a huge number
      s.insert(pick(s.size() + 1), rng() % 2 ? " 1e999 " : " 123456789012345678901234567890 ");
      return s;
    }
  }
}

TEST(ParseFuzz, EveryMangledStepEndsWithAMessageAndACode) {
  test::linked_zorvproc();
  test::WorkFolder work;
  work.write("d.csv", "y,x1,x2,x3,a,b,c,s,g,t,abc1\n1,2,3,4,5,6,7,8,9,10,11\n");
  std::mt19937 rng(20240611);
  int failed_steps = 0;
  std::map<int32_t, int> codes;
  for (int round = 0; round < 600; ++round) {
    std::vector<std::string> statements = kGood;
    int mutations = round % 5 == 1 ? 0 : 1 + static_cast<int>(rng() % 3);
    for (int m = 0; m < mutations; ++m) {
      size_t which = rng() % statements.size();
      statements[which] = mutate(rng, statements[which]);
    }
    if (round % 5 == 1) {
      // Statements dropped, repeated or moved: the statement checks' paths.
      size_t which = rng() % statements.size();
      switch (rng() % 3) {
        case 0: statements.erase(statements.begin() + static_cast<long>(which)); break;
        case 1: statements.push_back(statements[which]); break;
        default: std::swap(statements[which], statements[rng() % statements.size()]); break;
      }
      if (which == 0 && rng() % 2) statements.insert(statements.begin(), "proc zorvel");
    }
    if (round % 10 == 0) {
      // Token soup as whole statements.
      for (auto& s : statements) {
        s.clear();
        for (int w = static_cast<int>(rng() % 12); w > 0; --w) s += std::string(kVocabulary[rng() % std::size(kVocabulary)]) + " ";
      }
    }
    SCOPED_TRACE(round);
    test::ParseResult r = test::parse_step(statements, round % 7 == 0 ? "SYN SEM" : "");
    ASSERT_TRUE(r.code == 0 || r.code == 4 || r.code == 1008 || r.code == 1016 || r.code == 2000 ||
                r.code == 3000)
        << r.code;
    ASSERT_TRUE(r.logged("NOTE: The ZORVEL step ended with return code " + std::to_string(r.code) + "."));
    codes[r.code] += 1;
    if (r.code > 4) {
      ++failed_steps;
      ASSERT_TRUE(r.logged("ERROR: ")) << "no message for code " << r.code;
    }
  }
  // The mangling reaches the error paths most of the time, and the checks after a sound parse too.
  EXPECT_GT(failed_steps, 300);
  for (int32_t code : {0, 1008, 2000, 3000}) EXPECT_GT(codes[code], 0) << code;
}

}  // namespace
}  // namespace zyl
