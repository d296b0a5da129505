// Fault knobs are read strictly: whole numbers in range, flags by their words, stage lists to the
// end; the log keeps no lines unless asked to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "platform/host_state.h"
#include "platform/knobs.h"
#include "platform/log.h"
#include "platform/memory.h"

namespace zyl::host {
namespace {

// The upper edge is checked from both sides: 9223372036854775807 is accepted and the next whole
// number, which no int64_t can hold, is refused instead of being clamped or wrapped. Blanks,
// trailing letters and empty text are refused too.
TEST(Knobs, IntegersAreWholeAndInRange) {
  const int64_t max64 = std::numeric_limits<int64_t>::max();
  const struct {
    const char* text;
    int64_t min, max;
    // Allows 0x text, read as a 32-bit pattern: 0xFFFFFFFF gives -1 and 0x80001234 gives
    // -2147478988, both inside the int32 range, while 0x100000000 needs a 33rd bit and is refused.
    // Plain decimals such as -5 still work with it set.
    bool hex;
    bool ok;
    int64_t value;
  } cases[] = {
      {"12", 0, max64, false, true, 12},
      {"0", 0, max64, false, true, 0},
      {"9223372036854775807", 0, max64, false, true, max64},
      {"9223372036854775808", 0, max64, false, false, 0},
      {"-1", 0, max64, false, false, 0},
      {"12x", 0, max64, false, false, 0},
      {" 12", 0, max64, false, false, 0},
      {"", 0, max64, false, false, 0},
      {"0x10", 0, max64, false, false, 0},
      {"2147483648", 0, 2147483647, false, false, 0},
      {"0x80001234", INT32_MIN, INT32_MAX, true, true, static_cast<int32_t>(0x80001234u)},
      {"0xFFFFFFFF", INT32_MIN, INT32_MAX, true, true, -1},
      {"0x100000000", INT32_MIN, INT32_MAX, true, false, 0},
      {"-5", INT32_MIN, INT32_MAX, true, true, -5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t v = 0;
    EXPECT_EQ(parse_knob_integer(c.text, c.min, c.max, v, c.hex), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

// ZYL_FAIL_ALLOC=N+S refuses request N in the first step of the run, N + S in the next, and so on.
TEST(Knobs, MemoryRefusalMovesOnByItsStrideFromStepToStep) {
  // The stride is optional and defaults to 0, but once a '+' follows the number it must be a
  // positive whole number: "3+0" and "3+" are refused. In "+2" the plus is just the sign of N.
  const struct {
    const char* text;
    bool ok;
    int64_t fail, stride;
  } cases[] = {{"7", true, 7, 0},   {"3+2", true, 3, 2},  {"3+0", false, 0, 0}, {"3+", false, 0, 0},
               {"+2", true, 2, 0}, {"3+2+1", false, 0, 0}, {"3+x", false, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    setenv("ZYL_FAIL_ALLOC", c.text, 1);
    Knobs k;
    EXPECT_EQ(k.read_environment().empty(), c.ok);
    if (c.ok) {
      EXPECT_EQ(k.fail_alloc, c.fail);
      EXPECT_EQ(k.fail_alloc_stride, c.stride);
    }
  }
  // The variable belongs to the whole process, so the last case's bad text must not stay for
  // whatever reads the environment next.
  unsetenv("ZYL_FAIL_ALLOC");

  // The offset counts the steps started before: find it from the first step, then step on.
  Knobs& knobs = state().knobs;
  const Knobs saved = knobs;
  knobs.fail_alloc = 3;
  knobs.fail_alloc_stride = 2;
  // Plays one step: restarts the request count, asks until the first refusal and returns that
  // request's number, or 0 if 1000 requests all pass.
  auto refused = [] {
    reset_memory_requests();
    int64_t at = 0;
    for (int64_t n = 1; n <= 1000 && !at; ++n)
      if (!memory_request_allowed()) at = n;
    stop_memory_requests();
    return at;
  };
  // Steps started earlier in this process have already moved the refusal on, so the first result
  // is 3 + 2k for an unknown k. With k = 4 it is 11, and the next two steps must give 13 and 15.
  const int64_t first = refused();
  ASSERT_GE(first, 3);
  EXPECT_EQ((first - 3) % 2, 0);
  EXPECT_EQ(refused(), first + 2);
  EXPECT_EQ(refused(), first + 4);
  // Without a stride the number of earlier steps no longer matters.
  knobs.fail_alloc_stride = 0;
  EXPECT_EQ(refused(), 3);
  knobs = saved;
}

// Three outcomes are kept apart: true, false and not a flag. Case is ignored, empty text means
// false, and "y" is not short for "yes".
TEST(Knobs, FlagsByTheirWords) {
  for (const char* on : {"1", "yes", "TRUE", "On"}) EXPECT_EQ(parse_knob_flag(on), std::optional<bool>(true)) << on;
  for (const char* off : {"", "0", "no", "false", "OFF"}) {
    EXPECT_EQ(parse_knob_flag(off), std::optional<bool>(false)) << off;
  }
  for (const char* bad : {"2", "maybe", "y"}) EXPECT_EQ(parse_knob_flag(bad), std::nullopt) << bad;
}

TEST(Knobs, StageFailureLists) {
  std::vector<StageFailure> f;
  std::string error;
  std::string long_list;
  // A hundred entries and one more make about 2200 characters, so a fixed buffer or a cap on
  // entries would show up as a wrong count or a wrong last entry.
  for (int i = 0; i < 100; ++i) long_list += "out_print_dic:" + std::to_string(i) + ":3000,";
  long_list += "par_setup_group:2:1016";
  ASSERT_TRUE(parse_stage_failures(long_list, f, error)) << error;
  ASSERT_EQ(f.size(), 101u);
  EXPECT_EQ(f.back().stage, "par_setup_group");
  EXPECT_EQ(f.back().group, 2);
  EXPECT_EQ(f.back().code, 1016);
  // An empty list is valid and also empties the vector, which still holds 101 entries here.
  EXPECT_TRUE(parse_stage_failures("", f, error));
  EXPECT_TRUE(f.empty());
  for (const char* bad : {"par_setup_group:1", "par_setup_group:1:2:3", ":1:3000", "par_setup_group:-1:3000",
                          "par_setup_group:1:0", "par_setup_group:2147483648:3000", "par_setup_group:1:99999999999",
                          "Par:1:3000", "par_setup_group:1:3000,"}) {
    EXPECT_FALSE(parse_stage_failures(bad, f, error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

// Names are checked against the list passed in, so "nothing:1" is refused although its form is
// right. A count starts at 1, and a trailing comma counts as an unfinished entry.
TEST(Knobs, LevelizationFailureCounts) {
  std::map<std::string, int64_t> counts;
  std::string error;
  ASSERT_TRUE(parse_name_counts("prepare:2,add_effect:9", lev_fail_operations(), counts, error));
  EXPECT_EQ(counts["prepare"], 2);
  EXPECT_EQ(counts["add_effect"], 9);
  for (const char* bad : {"prepare:0", "prepare", "prepare:x", "nothing:1", "prepare:1,"}) {
    EXPECT_FALSE(parse_name_counts(bad, lev_fail_operations(), counts, error)) << bad;
  }
}

TEST(LogLines, KeptOnlyWhenAsked) {
  Log log;
  log.set_echo(false);
  log.set_keep(false);
  log.line("NOTE: one");
  EXPECT_TRUE(log.lines().empty());
  log.set_keep(true);
  log.line("NOTE: two");
  // One line, not two: the line logged while keeping was off is gone for good.
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.close());
}

}  // namespace
}  // namespace zyl::host
