/*
 * Checks the warnings given for a map of settings: names that are not known, and words in
 * OPTION.DEBUG that hold no known level. Each case compares the whole list, so the wording, the
 * number and the order of the warnings all count.
 */
#include "platform/settings_check.h"

#include <gtest/gtest.h>

namespace zyl::host {
namespace {

TEST(SettingsCheck, UnknownNamesAndDebugLevelsAreNamed) {
  struct Case {
    const char* label;
    std::map<std::string, std::string> settings;
    std::vector<std::string> expected;
  };
  const std::string known = " The known settings are HOST.CPUCOUNT, HOST.GRAPHICS, OPTION.DEBUG, VXBUG.RNGSEED and "
                            "VXNLS.KJT_SESSION_CEI.";
  const std::string levels = " The known levels are DSG, LEV, PAR, POST, SEM and SYN.";
  // Level names match in either case, and a comma, a blank or a semicolon separates words. So
  // "sem, trace;x" accepts sem and gives two warnings, TRACE before X, as they stand in the value.
  const Case cases[] = {
      {"nothing set", {}, {}},
      {"known names and levels", {{"VXBUG.RNGSEED", "1"}, {"OPTION.DEBUG", "sem,SYN lev"}}, {}},
      // Levels are found inside words, as the readers of DEBUG find them.
      {"levels inside words", {{"OPTION.DEBUG", "semsyn xLEVx"}}, {}},
      {"a misspelt name",
       {{"VXBUG.RNGSED", "1"}},
       {"WARNING: The setting VXBUG.RNGSED is not read by this host or its modules; it is ignored." + known}},
      {"an environment name",
       {{"OSENV.ZYL_RNG_METHOD", "PCG"}},
       {"WARNING: The setting OSENV.ZYL_RNG_METHOD is ignored: OSENV names are read from the environment; set "
        "ZYL_RNG_METHOD there instead."}},
      {"unknown levels",
       {{"OPTION.DEBUG", "sem, trace;x"}},
       {"WARNING: The DEBUG level TRACE is not known; it is ignored." + levels,
        "WARNING: The DEBUG level X is not known; it is ignored." + levels}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(setting_warnings(c.settings), c.expected);
  }
}

}  // namespace
}  // namespace zyl::host
