/*
 * Checks which messages reach the log and at what level. A message passes the threshold setting
 * first, and what is let through is counted down on a limit setting, which can silence it later.
 * Errors and notes are counted separately. The tests send one harmless message code at different
 * levels and read the records of the FakeHost, along with the settings that the calls leave
 * behind.
 */
#include <gtest/gtest.h>

#include "fake_host.h"
#include "rng/name_values.h"
#include "rng/rng_messages.h"

using namespace zyl;
using zyl::test::FakeHost;

namespace {

constexpr uint32_t kCode = kRngMsgMethodDescription;  // takes one 8-bit text

// Counts the logged test messages alone, so that limit notes and keyword complaints do not disturb
// the totals.
size_t shown(const FakeHost& h) { return h.reports(kCode).size(); }

}  // namespace

TEST(RngMessages, DefaultShowsOnlyErrors) {
  FakeHost h;
  EXPECT_EQ(rng_msg_issue(kRngInfo, kCode, "a"), 0);
  EXPECT_EQ(rng_msg_issue(kRngNote, kCode, "b"), 0);
  EXPECT_EQ(rng_msg_issue(kRngWarning, kCode, "c"), 0);
  EXPECT_EQ(shown(h), 0u);
  rng_msg_issue(kRngError, kCode, "d");
  auto r = h.reports(kCode);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].level, 4);
  EXPECT_EQ(r[0].args, std::vector<std::string>{"d"});
}

// A keyword for the threshold setting and, indexed by the level sent, the level at which the
// message should appear, with -1 for hidden.
struct ThresholdCase {
  const char* messages;
  int shown_levels[5];  // for levels 0..4: shown at which level, or -1
};

// Levels 0 and 1 come out as level 2 when they are let through: INFO admits level 1 but not 0, and
// ALL admits both. The keywords also match in shorter or plural forms and with a trailing blank.
TEST(RngMessages, Threshold) {
  const ThresholdCase cases[] = {
      {"NOTE", {-1, -1, 2, 3, 4}},
      {"notes ", {-1, -1, 2, 3, 4}},
      {"WARN", {-1, -1, -1, 3, 4}},
      {"ALL", {2, 2, 2, 3, 4}},
      {"INFO", {-1, 2, 2, 3, 4}},
      {"NONE", {-1, -1, -1, -1, -1}},
      {"NO", {-1, -1, -1, -1, -1}},
  };
  for (const ThresholdCase& c : cases) {
    for (int level = 0; level <= 4; ++level) {
      // A new host gives each combination its own fresh countdown and an empty log.
      FakeHost h;
      h.set_text("OSENV.ZYL_RNG_MESSAGES", c.messages);
      rng_msg_issue(level, kCode, "x");
      auto r = h.reports(kCode);
      if (c.shown_levels[level] < 0) {
        EXPECT_TRUE(r.empty()) << c.messages << " level " << level;
      } else {
        ASSERT_EQ(r.size(), 1u) << c.messages << " level " << level;
        EXPECT_EQ(r[0].level, c.shown_levels[level]) << c.messages << " level " << level;
      }
    }
  }
}

TEST(RngMessages, SeverityLiftsOnlyInformationLines) {
  FakeHost h;
  // The information line is raised to level 4 and so passes the default threshold, while the note
  // keeps its level and is hidden. Hidden messages are not counted, which is why no note limit
  // appears.
  h.set_text("OSENV.ZYL_RNG_SEVERITY", "ERROR");
  rng_msg_issue(kRngInfo, kCode, "info");
  rng_msg_issue(kRngNote, kCode, "note");
  auto r = h.reports(kCode);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].level, 4);
  EXPECT_EQ(r[0].args, std::vector<std::string>{"info"});
  EXPECT_EQ(h.text("OSENV.ZYL_RNG_ERROR_LIMIT").value_or("?"), "100") << "counted as an error";
  EXPECT_FALSE(h.find("OSENV.ZYL_RNG_NOTE_LIMIT"));
}

TEST(RngMessages, ErrorLimit) {
  FakeHost h;
  // A message is shown while the count after it is 0 or more. From 2 the calls give 1, 0 and -1,
  // so two are shown and the third is not.
  h.set_text("OSENV.ZYL_RNG_ERROR_LIMIT", "2");
  rng_msg_issue(kRngError, kCode, "1");
  EXPECT_EQ(shown(h), 1u);
  EXPECT_TRUE(h.reports(kRngMsgLimitReached).empty());
  rng_msg_issue(kRngError, kCode, "2");
  EXPECT_EQ(shown(h), 2u);
  ASSERT_EQ(h.reports(kRngMsgLimitReached).size(), 1u);
  // The limit note precedes the message that used the last count.
  EXPECT_EQ(h.records[h.records.size() - 2].code, static_cast<int64_t>(kRngMsgLimitReached));
  rng_msg_issue(kRngError, kCode, "3");
  EXPECT_EQ(shown(h), 2u);
  EXPECT_EQ(h.text("OSENV.ZYL_RNG_ERROR_LIMIT").value_or("?"), "-1");
}

TEST(RngMessages, AtMost101NotesFromAFreshCountdown) {
  FakeHost h;
  h.set_text("OSENV.ZYL_RNG_MESSAGES", "ALL");
  for (int i = 0; i < 150; ++i) rng_msg_issue(kRngNote, kCode, "n");
  // The first note creates the count at 100 without using any of it, and the next hundred bring it
  // down to 0, which makes 101.
  EXPECT_EQ(shown(h), 101u);
  for (int i = 0; i < 3; ++i) rng_msg_issue(kRngError, kCode, "e");
  EXPECT_EQ(shown(h), 104u) << "errors count on their own limit";
}

TEST(RngMessages, BadKeywordReportedOnceThenDefault) {
  FakeHost h;
  // The unknown word is replaced by an empty text on first use, so the later calls find nothing to
  // complain about and the default lets only the error through.
  h.set_text("OSENV.ZYL_RNG_MESSAGES", "LOUD");
  rng_msg_issue(kRngNote, kCode, "a");
  rng_msg_issue(kRngNote, kCode, "b");
  rng_msg_issue(kRngError, kCode, "c");
  EXPECT_EQ(h.reports(kRngMsgSettingBadKeyword).size(), 1u);
  EXPECT_EQ(shown(h), 1u);
  EXPECT_EQ(h.text("OSENV.ZYL_RNG_MESSAGES").value_or("?"), "");
}

TEST(RngMessages, NoLogNoMessage) {
  // This call runs before a host exists. The second one has a host but no log, and must return
  // before it touches the limit.
  EXPECT_EQ(rng_msg_issue(kRngError, kCode, "x"), 0);
  FakeHost h;
  h.drop_log();
  EXPECT_EQ(rng_msg_issue(kRngError, kCode, "x"), 0);
  EXPECT_FALSE(h.find("OSENV.ZYL_RNG_ERROR_LIMIT")) << "nothing is counted without a log";
}
