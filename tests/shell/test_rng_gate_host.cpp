// The RNG message gate over the stand-in host's settings: which messages reach the log, and the
// countdowns that the gate writes back.
#include <gtest/gtest.h>

#include "host/binding.h"
#include "rng/rng_messages.h"
#include "step_harness.h"

namespace zyl {
namespace {

const char* kSettings[] = {"OSENV.ZYL_RNG_MESSAGES", "OSENV.ZYL_RNG_SEVERITY", "OSENV.ZYL_RNG_NOTE_LIMIT",
                           "OSENV.ZYL_RNG_ERROR_LIMIT"};

class RngGateHost : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    zyl_current_task = test::linked_zorvproc().task;
    g_module.environment = host::environment();
    clear();
  }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* s : kSettings) host::clear_name_value(s);
    host::state().log.clear();
  }
  // Issues one message of the level and says whether it reached the log.
  static bool shown(int32_t level) {
    host::state().log.clear();
    rng_msg_issue(level, kRngMsgUsing, "MTHYBRID");
    return host::state().log.contains("Using the MTHYBRID random number generator.");
  }
};

TEST_F(RngGateHost, SettingsChooseWhichLevelsReachTheLog) {
  struct Case {
    const char* messages;
    const char* severity;
    bool level1, level2, level3, level4;
  };
  const Case cases[] = {
      {nullptr, nullptr, false, false, false, true},  // by default only errors
      {"NOTE", nullptr, false, true, true, true},
      {"warnings", nullptr, false, false, true, true},
      {"ALL", nullptr, true, true, true, true},
      {"NONE", nullptr, false, false, false, false},
      {"WARN", "ERROR", true, false, true, true},  // severity lifts only information lines
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.messages ? c.messages : "-") + "/" + (c.severity ? c.severity : "-"));
    clear();
    if (c.messages) host::set_name_value("OSENV.ZYL_RNG_MESSAGES", c.messages);
    if (c.severity) host::set_name_value("OSENV.ZYL_RNG_SEVERITY", c.severity);
    EXPECT_EQ(shown(1), c.level1);
    EXPECT_EQ(shown(2), c.level2);
    EXPECT_EQ(shown(3), c.level3);
    EXPECT_EQ(shown(4), c.level4);
  }
}

TEST_F(RngGateHost, CountdownsStopMessagesAndAreWrittenBack) {
  host::set_name_value("OSENV.ZYL_RNG_MESSAGES", "NOTE");
  host::set_name_value("OSENV.ZYL_RNG_NOTE_LIMIT", "2");
  EXPECT_TRUE(shown(2));
  EXPECT_EQ(host::name_value("OSENV.ZYL_RNG_NOTE_LIMIT").value_or(""), "1");
  EXPECT_TRUE(shown(2));
  EXPECT_TRUE(host::state().log.contains("has been reached"));
  EXPECT_FALSE(shown(2));
  EXPECT_FALSE(shown(2));
  // Errors have their own countdown; one at 0 is present and stops them at once.
  EXPECT_TRUE(shown(4));
  host::set_name_value("OSENV.ZYL_RNG_ERROR_LIMIT", "0");
  EXPECT_FALSE(shown(4));
  EXPECT_FALSE(shown(3));
}

}  // namespace
}  // namespace zyl
