/*
 * Checks the functions that read named settings as text, number, countdown or keyword, and the
 * rule they share: a value that cannot be used gives the caller's default. Each test puts settings
 * into a FakeHost, calls a getter and then looks at the result, at the log and, where the call
 * writes back, at the stored value. The countdown and the keyword lookup change the setting they
 * read, so the order of calls within a test matters. The last two tests run without a host and
 * without a log.
 */
#include <gtest/gtest.h>

#include "fake_host.h"
#include "host/abi/types.h"
#include "rng/name_values.h"

using namespace zyl;
using zyl::test::FakeHost;

namespace {

// Starts the buffer with x so that leftover text would show in the result. Below a capacity of 1
// the buffer is not decoded and a fixed marker comes back. The capacity passed in must not exceed
// the 128 units of the buffer.
std::string read_text(const char16_t* name, int64_t capacity, int64_t* length) {
  char16_t buf[128] = {u'x', u'x'};
  *length = vxnrtget(name, 0, buf, capacity);
  return capacity >= 1 ? zyl::test::u8(buf) : std::string("<untouched>");
}

}  // namespace

TEST(NameValues, TextGetter) {
  FakeHost h;
  h.set_text("OSENV.X", "ABCDEF");
  int64_t n = 0;
  EXPECT_EQ(read_text(u"OSENV.X", 20, &n), "ABCDEF");
  EXPECT_EQ(n, 6);
  EXPECT_EQ(read_text(u"OSENV.X", 4, &n), "ABC");  // three units and the terminator
  EXPECT_EQ(n, 3);
  EXPECT_EQ(read_text(u"OSENV.X", 1, &n), "");  // no lookup, the capacity comes back
  EXPECT_EQ(n, 1);
  EXPECT_EQ(read_text(u"OSENV.X", 0, &n), "<untouched>");
  EXPECT_EQ(n, 0);
  EXPECT_EQ(read_text(u"OSENV.ABSENT", 20, &n), "");
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(h.records.empty()) << "an absent setting is never logged";
}

// The fake host answers this name with a status of its own. The caller still gets its default 7.5,
// and the log gets one line with the setting and the getter, plus one report under the host's
// status.
TEST(NameValues, HostFailureIsLoggedWithNamesAndStatus) {
  FakeHost h;
  h.fail_name("vxbug.BROKEN", 0x803FC123);
  EXPECT_EQ(vxnrdget(u"vxbug.BROKEN", 0, 7.5), 7.5);
  ASSERT_EQ(h.prints().size(), 1u);
  EXPECT_EQ(h.prints()[0], "vxNameValueGet failed for vxbug.BROKEN in vxnrdget");
  EXPECT_EQ(h.reports(0x803FC123).size(), 1u);
}

TEST(NameValues, DoubleGetter) {
  FakeHost h;
  h.set_double("vxbug.RNGSEED", 12345.0);
  EXPECT_EQ(vxnrdget(u"vxbug.RNGSEED", 0, 0.0), 12345.0);
  EXPECT_EQ(vxnrdget(u"vxbug.NONE", 0, 3.0), 3.0);
  h.set_text("vxbug.TEXT", "12");  // another type: the default, and the mismatch is a host failure
  EXPECT_EQ(vxnrdget(u"vxbug.TEXT", 0, 3.0), 3.0);
  EXPECT_EQ(h.reports(kStatusWrongType).size(), 1u);
}

// One countdown call: the text before it, the number returned and the text left in the setting.
struct CountdownCase {
  const char* text;   // nullptr: absent
  int32_t result;
  const char* written;
};

// A call takes one off the stored count, writes it back and returns it. An absent setting starts
// at 100 and is not reduced, while unreadable text counts as 100 and is, giving 99. Counts of 0 or
// less settle at -1. Values beyond 2^53 are cut to that bound first, so the long row of nines
// leaves 9007199254740991.
TEST(NameValues, CountdownFromText) {
  const CountdownCase cases[] = {
      {nullptr, 100, "100"},
      {" 12.000 ", 11, "11"},
      {"12.", 11, "11"},
      {"+7", 6, "6"},
      {"12.5", 99, "99"},
      {"abc", 99, "99"},
      {"-", 99, "99"},
      {"", 100, "100"},  // the host counts an empty text as absent
      {"99999999999999999999", -1, "9007199254740991"},
      {"-99999999999999999999", 99, "99"},
      {"-9007199254740992", 99, "99"},
      {"1", 0, "0"},
      {"0", -1, "-1"},
      {"-5", -1, "-1"},
  };
  for (const CountdownCase& c : cases) {
    // A new host for each case, since the call writes its count back and would otherwise feed the
    // next case.
    FakeHost h;
    if (c.text) h.set_text("OSENV.ZYL_RNG_NOTE_LIMIT", c.text);
    int32_t r = vxnrlimit(u"OSENV.ZYL_RNG_NOTE_LIMIT", 0, 100);
    std::string label = c.text ? c.text : "(absent)";
    if (std::string(c.written) == "9007199254740991") {
      // The count is wider than the return type. 2^53 - 1 has all of its low 32 bits set, which
      // reads as -1.
      EXPECT_EQ(r, static_cast<int32_t>(9007199254740991ll)) << label;  // low 32 bits
    } else {
      EXPECT_EQ(r, c.result) << label;
    }
    EXPECT_EQ(h.text("OSENV.ZYL_RNG_NOTE_LIMIT").value_or("?"), c.written) << label;
  }
}

TEST(NameValues, CountdownReportsInvalidTextAndTheLimit) {
  {
    FakeHost h;
    h.set_text("OSENV.LIM", "abc");
    (void)vxnrlimit(u"OSENV.LIM", 0, 100);  // only its message counts here
    auto r = h.reports(kRngMsgSettingNotInteger);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].level, 4);
    // The message carries the rejected text, the setting, and the lowest and highest integer that
    // are accepted.
    EXPECT_EQ(r[0].args, (std::vector<std::string>{"abc", "OSENV.LIM", "-9007199254740992", "9007199254740992"}));
  }
  {
    FakeHost h;
    h.set_text("OSENV.LIM", "");  // an empty text logs the failure line instead
    EXPECT_EQ(vxnrlget(u"OSENV.LIM", 0), kNvUnread);
    EXPECT_TRUE(h.reports(kRngMsgSettingNotInteger).empty());
    ASSERT_EQ(h.prints().size(), 1u);
    EXPECT_EQ(h.prints()[0], "vxNameValueGet failed for OSENV.LIM in vxnrlget");
  }
  {
    FakeHost h;
    h.set_text("OSENV.LIM", "1");
    // The step from 1 to 0 is the one that reports the limit. The next call moves on to -1, and
    // nothing more is reported.
    EXPECT_EQ(vxnrlimit(u"OSENV.LIM", 0, 100), 0);
    auto r = h.reports(kRngMsgLimitReached);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].level, 2);
    EXPECT_EQ(r[0].args, std::vector<std::string>{"OSENV.LIM"});
    EXPECT_EQ(vxnrlimit(u"OSENV.LIM", 0, 100), -1);
    EXPECT_EQ(h.reports(kRngMsgLimitReached).size(), 1u) << "the note comes once";
  }
}

TEST(NameValues, CountdownAsInteger) {
  FakeHost h;
  h.set_int("vxbug.LIM", 5);
  EXPECT_EQ(vxnrlimit(u"vxbug.LIM", 0, 100), 4);
  // A setting stored as an integer is written back as an integer, not turned into text.
  EXPECT_EQ(h.find("vxbug.LIM")->type, kNvInt64);
  EXPECT_EQ(h.find("vxbug.LIM")->i, 4);
  h.set_int("vxbug.LIM", kNvUnread);  // the unread mark reads as unreadable
  EXPECT_EQ(vxnrlimit(u"vxbug.LIM", 0, 100), 99);
  // Without a name there is nothing to count, so the start value comes back unreduced.
  EXPECT_EQ(vxnrlimit(nullptr, 0, 42), 42);
}

TEST(NameValues, KeywordLookup) {
  // The arguments after the default -7 are pairs of keyword and value, closed by a null keyword,
  // which is cast to give it the keywords' pointer type. As -7 belongs to no keyword, that result
  // means the default was used.
  auto look = [] {
    return vxnrlook(u"OSENV.LEVEL", 0, -7, u"ERROR", 4, u"WARNING", 3, u"NOTE", 2,
                    static_cast<const char16_t*>(nullptr));
  };
  FakeHost h;
  EXPECT_EQ(look(), -7);
  // Case is ignored and trailing blanks are dropped before the comparison. Text of blanks alone
  // therefore counts as empty and gives the default without a message.
  h.set_text("OSENV.LEVEL", "warning ");
  EXPECT_EQ(look(), 3);
  h.set_text("OSENV.LEVEL", "   ");
  EXPECT_EQ(look(), -7);
  EXPECT_TRUE(h.records.empty());
  h.set_text("OSENV.LEVEL", " warning");  // a leading blank stays part of the text
  EXPECT_EQ(look(), -7);
  auto r = h.reports(kRngMsgSettingBadKeyword);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].args, (std::vector<std::string>{" WARNING", "OSENV.LEVEL"}));
  EXPECT_EQ(h.text("OSENV.LEVEL").value_or("?"), "") << "the bad value is replaced by an empty text";
  EXPECT_EQ(look(), -7);
  EXPECT_EQ(h.reports(kRngMsgSettingBadKeyword).size(), 1u) << "reported once";
}

TEST(NameValues, DebugTrace) {
  FakeHost h;
  h.set_text("OSENV.ZYL_VXNR_DEBUG", "1");
  h.set_text("OSENV.A", "abc");
  char16_t buf[16];
  vxnrtget(u"OSENV.A", 0, buf, 16);
  h.set_double("vxbug.D", 2.5);
  vxnrdget(u"vxbug.D", 0, 0.0);
  h.set_text("OSENV.K", "note");
  // The keywords are tried in the order given and the search stops at the first match, so the
  // trace has one line for the failed ERROR, one for NOTE and one for the result.
  EXPECT_EQ(vxnrlook(u"OSENV.K", 0, 9, u"ERROR", 4, u"NOTE", 2, static_cast<const char16_t*>(nullptr)), 2);
  auto p = h.prints();
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[0], "vxnrtget(OSENV.A)='abc'");
  EXPECT_EQ(p[1], "vxnrdget(vxbug.D)=                 2.5");
  EXPECT_EQ(p[2], "vxnrlook(OSENV.K) 'NOTE' != 'ERROR' 4");
  EXPECT_EQ(p[3], "vxnrlook(OSENV.K) 'NOTE' == 'NOTE' 2");
  EXPECT_EQ(p[4], "vxnrlook(OSENV.K)=2 'NOTE'");
  h.clear_log();
  h.set_text("OSENV.C", "3");
  EXPECT_EQ(vxnrlimit(u"OSENV.C", 0, 100), 2);
  p = h.prints();
  // Other lines may come between the write and the result, so only a lower bound on the length is
  // set, and the result is looked for at the end.
  ASSERT_GE(p.size(), 3u);
  EXPECT_EQ(p[0], "vxnrlget(OSENV.C)=3");
  EXPECT_EQ(p[1], "vxnrlset(OSENV.C)='2'");
  EXPECT_EQ(p.back(), "vxnrlimit(OSENV.C)=2");
  // Under the debug switch the mismatch of the first (integer) read is reported too.
  EXPECT_EQ(h.reports(kStatusWrongType).size(), 1u);
}

// No FakeHost is built here. The text getter must still terminate the buffer, and the countdown
// returns its start value 100 without taking one off.
TEST(NameValues, WithoutEnvironmentDefaultsComeBack) {
  char16_t buf[8] = {u'x'};
  EXPECT_EQ(vxnrtget(u"OSENV.A", 0, buf, 8), 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(vxnrdget(u"vxbug.RNGSEED", 0, 1.5), 1.5);
  EXPECT_EQ(vxnrlimit(u"OSENV.L", 0, 100), 100);
  EXPECT_EQ(vxnrlook(u"OSENV.K", 0, 4, u"NOTE", 2, static_cast<const char16_t*>(nullptr)), 4);
}

TEST(NameValues, WithoutLogValuesStillWork) {
  FakeHost h;
  // Dropping the log affects the message about abc, but not the count, which is still written
  // back.
  h.drop_log();
  h.set_text("OSENV.L", "abc");
  EXPECT_EQ(vxnrlimit(u"OSENV.L", 0, 100), 99);
  EXPECT_EQ(h.text("OSENV.L").value_or("?"), "99");
}
