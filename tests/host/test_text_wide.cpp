// UTF-16 texts, the generated upper-case tables and formatting through the environment.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/abi/types.h"
#include "host/binding.h"
#include "host/text.h"

namespace zyl {
namespace {

// The independent reference: ICU's u_toupper over the plane (see the file's header).
std::vector<char16_t> reference_upper() {
  // Units start out mapped to themselves, so the reference file needs to list only those that
  // change.
  std::vector<char16_t> upper(0x10000);
  for (uint32_t u = 0; u < 0x10000; ++u) upper[u] = static_cast<char16_t>(u);
  std::ifstream in(ZYL_TEST_DATA "/host/upcase_reference.txt");
  EXPECT_TRUE(in) << "upcase_reference.txt missing";
  std::string line;
  int entries = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    unsigned unit = 0, up = 0;
    EXPECT_EQ(std::sscanf(line.c_str(), "%x %x", &unit, &up), 2) << line;
    // at() throws for a unit beyond the table instead of writing past its end.
    upper.at(unit) = static_cast<char16_t>(up);
    ++entries;
  }
  // A missing or cut-short file would leave most units mapped to themselves; the count tells that
  // apart from a fault in the module's tables.
  EXPECT_GT(entries, 1000);
  return upper;
}

TEST(UpcaseTables, MatchTheReferenceForEveryUnit) {
  auto upper = reference_upper();
  int mismatches = 0;
  for (uint32_t u = 0; u < 0x10000; ++u) {
    char16_t got = wstr_upcase_unit(static_cast<char16_t>(u));
    // The counter rises only for a differing unit, since && stops before it otherwise. Output ends
    // after 20 failures, but the count goes on for the check below.
    if (got != upper[u] && ++mismatches <= 20)
      ADD_FAILURE() << std::hex << "U+" << u << ": got " << unsigned(got) << ", want " << unsigned(upper[u]);
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(UpcaseTables, KnownUnits) {
  // The pairs include units whose upper case lies far away (00FF to 0178), a title-case and a
  // lower-case form sharing one upper case (01C5 and 01C6), and units that must come back
  // unchanged, such as the surrogate D800.
  struct Case { char16_t unit, upper; } cases[] = {
      {u'a', u'A'}, {u'z', u'Z'}, {u'A', u'A'}, {u'1', u'1'}, {0x00DF, 0x00DF} /* sharp s has no simple upper */,
      {0x00E9, 0x00C9}, {0x00FF, 0x0178}, {0x00B5, 0x039C}, {0x0131, 0x0049}, {0x01C6, 0x01C4},
      {0x01C5, 0x01C4}, {0x03C2, 0x03A3}, {0x0450, 0x0400}, {0x1E9E, 0x1E9E}, {0x2D00, 0x10A0},
      {0xFF41, 0xFF21}, {0xD800, 0xD800}, {0xFFFF, 0xFFFF}, {0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(wstr_upcase_unit(c.unit), c.upper) << std::hex << unsigned(c.unit);
}

TEST(WideText, LengthsAndComparison) {
  EXPECT_EQ(txt_wcslen(u"abc"), 3);
  EXPECT_EQ(txt_wcslen(u""), 0);
  EXPECT_EQ(txt_wcslen(nullptr), 0);

  EXPECT_EQ(txt_wcs_compare(u"abc", u"abd", 3), -1);
  EXPECT_EQ(txt_wcs_compare(u"abd", u"abc", 3), 1);
  // The texts differ in their third unit only, so a comparison of two units finds them equal.
  EXPECT_EQ(txt_wcs_compare(u"abd", u"abc", 2), 0);
  EXPECT_EQ(txt_wcs_compare(u"\xFFFF", u"a", 1), 1);  // unsigned units
  EXPECT_EQ(txt_wcs_compare(u"a", u"\x8000", 1), -1);
  EXPECT_EQ(txt_wcs_compare(u"", u"", 0), 0);

  EXPECT_EQ(wstr_trimmed_len(u"ab  ", 4), 2);
  EXPECT_EQ(wstr_trimmed_len(u"  ab", 4), 4);
  EXPECT_EQ(wstr_trimmed_len(u"    ", 4), 0);
  EXPECT_EQ(wstr_trimmed_len(u"a\x3000", 2), 2);  // only U+0020 is padding
  // A null text has length 0 even when the caller passes a positive length.
  EXPECT_EQ(wstr_trimmed_len(nullptr, 3), 0);
}

TEST(WideText, EqualNocase) {
  // Blanks are not trimmed, so "pcg" and "PCG " differ. Both small sigmas, 03C3 and 03C2, have the
  // capital 03A3, so they match it after upper-casing.
  struct Case { const char16_t* a; int32_t la; const char16_t* b; int32_t lb; bool equal; } cases[] = {
      {u"mt19937", 7, u"MT19937", 7, true},   {u"Hybrid", 6, u"HYBRID", 6, true},
      {u"pcg", 3, u"PCG ", 4, false},         {u"abc", 3, u"abd", 3, false},
      {u"\x00B5", 1, u"\x039C", 1, true},     {u"\x03C3\x03C2", 2, u"\x03A3\x03A3", 2, true},
      {u"", 0, u"", 0, true},                 {u"x", 1, u"X", 1, true},
  };
  for (const auto& c : cases) EXPECT_EQ(wstr_equal_nocase(c.a, c.la, c.b, c.lb), c.equal);
}

// An environment whose NLS object upper-cases every unit to a marker, recording how it was called.
struct FakeNls {
  // These bytes push upcase to offset kNlsUpcaseSlot, provided that offset is a multiple of a
  // pointer's alignment.
  uint8_t head[kNlsUpcaseSlot];
  NlsUpcaseFn upcase;
};
// The callback is a plain function pointer without state of its own, so it records into globals; a
// test has to clear the list before counting calls.
std::vector<std::pair<uint32_t, int32_t>> g_nls_calls;
void* g_nls_seen = nullptr;
char16_t fake_nls_upcase(void* nls, uint32_t unit, int32_t one) {
  g_nls_seen = nls;
  g_nls_calls.emplace_back(unit, one);
  return u'#';
}

// Puts a fresh environment in place for one test and restores the former one on destruction, also
// when an ASSERT leaves the test early. saved is initialized before the constructor body runs, so
// it holds the old pointer.
struct EnvGuard {
  HostEnvironment* saved = g_module.environment;
  std::unique_ptr<HostEnvironment> env = std::make_unique<HostEnvironment>();
  EnvGuard() { g_module.environment = env.get(); }
  ~EnvGuard() { g_module.environment = saved; }
};

TEST(WideUpcase, ModuleTablesWithoutAnNlsObject) {
  EnvGuard guard;
  // The literal is split after 00DF because a hex escape takes in all hex digits that follow, and
  // the e would become part of it.
  std::u16string text = u"stra\x00DF" u"e \x00E9t\x00E9 \x01C6 \x00FF z9";
  wstr_upcase(text.data(), static_cast<int64_t>(text.size()) - 1);  // the last unit stays
  EXPECT_EQ(text, u"STRA\x00DF" u"E \x00C9T\x00C9 \x01C4 \x0178 Z9");

  // With no environment at all the module's tables still serve.
  g_module.environment = nullptr;
  text = u"abc\x00E0";
  wstr_upcase(text.data(), 4);
  EXPECT_EQ(text, u"ABC\x00C0");
  wstr_upcase(nullptr, 4);
}

TEST(WideUpcase, UnitsAbove127GoThroughTheNlsObject) {
  EnvGuard guard;
  FakeNls nls{};
  nls.upcase = &fake_nls_upcase;
  guard.env->nls = &nls;
  g_nls_calls.clear();
  // 007F and 0080 sit on either side of the boundary: the first stays with the module, the second
  // goes to the NLS object. The letters a and z are upper-cased without it.
  std::u16string text = u"a\x007F\x0080\x00E9z\x4E00";
  wstr_upcase(text.data(), static_cast<int64_t>(text.size()));
  EXPECT_EQ(text, u"A\x007F##Z#");
  ASSERT_EQ(g_nls_calls.size(), 3u);
  EXPECT_EQ(g_nls_calls[0], std::make_pair(0x80u, 1));
  EXPECT_EQ(g_nls_calls[1], std::make_pair(0xE9u, 1));
  EXPECT_EQ(g_nls_calls[2], std::make_pair(0x4E00u, 1));
  EXPECT_EQ(g_nls_seen, &nls);

  // wstr_equal_nocase keeps to the module's tables.
  EXPECT_TRUE(wstr_equal_nocase(u"\x00E9", 1, u"\x00C9", 1));
  // The count is still the three calls of wstr_upcase, although the NLS object was in place during
  // the comparison.
  EXPECT_EQ(g_nls_calls.size(), 3u);
}

// Holds what fake_format saw last. Tests reset it before a call, so values left from an earlier
// one cannot satisfy their checks.
struct FormatCall {
  HostEnvironment* env;
  void* pair[2];
  std::u16string format;
  int64_t capacity;
  int64_t zero;
  int first;
  double second;
} g_format;

// Records its arguments, writes "ok" with length 2 and returns 17, a value by which the caller's
// result can be recognized. It reads an int and then a double whatever the format says, so a test
// that gets here must pass exactly those two.
int32_t fake_format(HostEnvironment* env, void* context_pair, const char16_t* format, int64_t format_length,
                    char16_t* buffer, int64_t capacity, int64_t* out_length, int64_t zero, va_list args) {
  g_format.env = env;
  // The copy reads two pointers, so env_wformat has to hand over a pair even when it was given no
  // context.
  std::memcpy(g_format.pair, context_pair, sizeof g_format.pair);
  g_format.format.assign(format, format_length);
  g_format.capacity = capacity;
  g_format.zero = zero;
  g_format.first = va_arg(args, int);
  g_format.second = va_arg(args, double);
  buffer[0] = u'o';
  buffer[1] = u'k';
  *out_length = 2;
  return 17;
}

TEST(EnvWformat, CurrentEnvironment) {
  EnvGuard guard;
  guard.env->format = &fake_format;
  char16_t buffer[8] = {};
  int64_t length = 0;
  g_format = {};
  EXPECT_EQ(env_wformat(nullptr, u"%d %g", 5, buffer, 8, &length, 12, 2.5), 17);
  EXPECT_EQ(g_format.env, guard.env.get());
  EXPECT_EQ(g_format.pair[0], nullptr);
  EXPECT_EQ(g_format.pair[1], nullptr);
  EXPECT_EQ(g_format.format, u"%d %g");
  EXPECT_EQ(g_format.capacity, 8);
  EXPECT_EQ(g_format.zero, 0);
  EXPECT_EQ(g_format.first, 12);
  EXPECT_EQ(g_format.second, 2.5);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(std::u16string(buffer, 2), u"ok");
}

TEST(EnvWformat, EnvironmentOfTheMessageContext) {
  EnvGuard guard;  // the current environment has no formatter
  HostEnvironment other{};
  other.format = &fake_format;
  // Builds by hand the chain env_wformat follows: the pointer at byte 0x18 of the context (index
  // 3) leads to the owner, and the one at byte 0x28 of the owner (index 5) to the environment.
  // Dividing by 8 relies on 8-byte pointers.
  void* owner[6] = {};
  owner[0x28 / 8] = &other;
  void* context[4] = {};
  context[0x18 / 8] = owner;

  char16_t buffer[4];
  int64_t length = 0;
  g_format = {};
  EXPECT_EQ(env_wformat(context, u"x", 1, buffer, 4, &length, 3, -1.0), 17);
  // The context's environment is used although a current one is set.
  EXPECT_EQ(g_format.env, &other);
  EXPECT_EQ(g_format.pair[0], static_cast<void*>(context));
  EXPECT_EQ(g_format.pair[1], nullptr);
  EXPECT_EQ(g_format.first, 3);

  // No formatter to be found: a status, not a crash.
  EXPECT_EQ(static_cast<uint32_t>(env_wformat(nullptr, u"x", 1, buffer, 4, &length)), kStatusNullPointer);
  // Now the context has no owner, and the current environment still has no formatter.
  context[0x18 / 8] = nullptr;
  EXPECT_EQ(static_cast<uint32_t>(env_wformat(context, u"x", 1, buffer, 4, &length)), kStatusNullPointer);
  g_module.environment = nullptr;
  EXPECT_EQ(static_cast<uint32_t>(env_wformat(nullptr, u"x", 1, buffer, 4, &length)), kStatusNullPointer);
}

}  // namespace
}  // namespace zyl
