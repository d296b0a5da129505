// Byte texts: fields, comparison, search and conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "host/abi/types.h"
#include "host/binding.h"
#include "host/text.h"

namespace zyl {
namespace {

// Takes exactly width bytes, NULs included, so tests can see padding and the byte just past a
// field.
std::string field(const char* buffer, size_t width) { return std::string(buffer, width); }

// Only the blank counts: a trailing tab stays. A null text has length 0 whatever length is passed.
TEST(TextTrimmedLen, DropsOnlyTrailingBlanks) {
  struct Case { const char* text; int64_t length; int64_t expected; } cases[] = {
      {"abc  ", 5, 3}, {"  abc", 5, 5}, {"     ", 5, 0}, {"a b ", 4, 3}, {"abc", 0, 0}, {nullptr, 7, 0},
      {"a\t", 2, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(txt_trimmed_len(c.text, c.length), c.expected) << c.text;
}

TEST(TextJoin, CutsAtTheFieldAndSeparates) {
  char buf[16];
  // The fill byte shows how far a call wrote; a '#' left right after the field proves it stopped
  // there.
  std::memset(buf, '#', sizeof buf);
  // After the separator comes the number of pieces, then a text and a length for each. "abc" and
  // '.' take four of the five bytes, so one byte of "def" fits.
  EXPECT_EQ(txt_join(buf, 5, '.', 2, "abc", 3, "def", 3), 5);
  EXPECT_EQ(field(buf, 6), "abc.d#");

  std::memset(buf, '#', sizeof buf);
  // A negative width means a field of that many bytes ending in a NUL: -6 leaves five for text. A
  // positive width pads with blanks and writes no NUL.
  EXPECT_EQ(txt_join(buf, -6, '.', 2, "abc", 3, "def", 3), 5);
  EXPECT_EQ(field(buf, 7), std::string("abc.d\0#", 7));

  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(txt_join(buf, 10, ',', 3, "ab", 2, "c", 1, "de", 2), 7);
  EXPECT_EQ(field(buf, 11), "ab,c,de   #");

  // No separator; a NULL piece is empty.
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(txt_join(buf, 8, -1, 3, "ab", 2, nullptr, 4, "cd", 2), 4);
  EXPECT_EQ(field(buf, 9), "abcd    #");

  // The separator is dropped when the first piece fills the field exactly.
  std::memset(buf, '#', sizeof buf);
  // Four bytes less the NUL leave three, all taken by "abc".
  EXPECT_EQ(txt_join(buf, -4, '-', 2, "abc", 3, "x", 1), 3);
  EXPECT_EQ(field(buf, 5), std::string("abc\0#", 5));

  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(txt_join(buf, 3, '.', 0), 0);
  EXPECT_EQ(field(buf, 4), "   #");
  // A field of width 0 is not written: the blank is left from the call above.
  EXPECT_EQ(txt_join(buf, 0, '.', 1, "abc", 3), 0);
  EXPECT_EQ(buf[0], ' ');
}

TEST(TextJustify, MovesTheTextInsideItsField) {
  // Centring halves the free space and rounds down: two letters in five bytes start at (5 - 2) / 2
  // = 1. An unknown mode such as 'X' moves nothing but still reports length and offset. Inner
  // blanks belong to the text, so "a b" has length 3.
  struct Case { const char* before; int32_t mode; const char* after; int32_t length, offset; } cases[] = {
      {"ab   ", 'C', " ab  ", 2, 1},  {"ab   ", 'c', " ab  ", 2, 1},  {"  abc   ", 'L', "abc     ", 3, 0},
      {"  abc   ", 'l', "abc     ", 3, 0}, {"a b   ", 'R', "   a b", 3, 3}, {"a b   ", 'r', "   a b", 3, 3},
      {"  ab  ", 'X', "  ab  ", 2, 2}, {"     ", 'L', "     ", 0, 0},  {"abcde", 'C', "abcde", 5, 0},
      {"   xy", 'C', " xy  ", 2, 1},   {"a    ", 'C', "  a  ", 1, 2},
  };
  for (const auto& c : cases) {
    std::string text = c.before;
    // Starting at -1 shows a result that was not written, since 0 is a valid answer.
    int32_t length = -1, offset = -1;
    txt_justify(text.data(), static_cast<int32_t>(text.size()), c.mode, &length, &offset);
    EXPECT_EQ(text, c.after) << c.before << " " << char(c.mode);
    EXPECT_EQ(length, c.length) << c.before;
    EXPECT_EQ(offset, c.offset) << c.before;
  }
  // Callers that only want the length pass no offset.
  std::string text = "  ab";
  int32_t length = 0;
  txt_justify(text.data(), 4, 'l', &length, nullptr);
  EXPECT_EQ(text, "ab  ");
  EXPECT_EQ(length, 2);
}

TEST(TextPadCopy, FillsTheFieldAfterTheText) {
  char buf[12];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(txt_pad_copy("abc", 3, buf, 6), 3);
  EXPECT_EQ(field(buf, 7), "abc   #");

  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(txt_pad_copy("abcdef", 6, buf, 4), 4);
  EXPECT_EQ(field(buf, 5), "abcd#");

  std::memset(buf, '#', sizeof buf);
  // One of the four bytes goes to the NUL, so three letters are copied.
  EXPECT_EQ(txt_pad_copy("abcdef", 6, buf, -4), 3);
  EXPECT_EQ(field(buf, 5), std::string("abc\0#", 5));

  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(txt_pad_copy(nullptr, 5, buf, 4), 0);
  EXPECT_EQ(field(buf, 5), "    #");
  EXPECT_EQ(txt_pad_copy(nullptr, 5, buf, -4), 0);
  EXPECT_EQ(buf[0], '\0');

  // Overlapping source and field.
  std::memcpy(buf, "xxabcd", 6);
  // The field starts two bytes before the source and overlaps it, so the copy must behave like
  // memmove and pad after it has read the text.
  EXPECT_EQ(txt_pad_copy(buf + 2, 4, buf, 6), 4);
  EXPECT_EQ(field(buf, 6), "abcd  ");
}

// A task with an upper-case table and a vector directory whose collating routine is a recorder.
struct FakeTask {
  HostTask task{};
  uint8_t upcase[256];
  NlsHandle nls{};
  uint8_t used[kHostVectorCount] = {};
  std::vector<HostRoutine> vector4 = std::vector<HostRoutine>(kHostRoutinesPerVector, nullptr);
  std::vector<HostRoutine*> directory = std::vector<HostRoutine*>(kHostVectorCount, nullptr);
  // Initialised before the constructor body runs, hence it holds the earlier task and not this
  // one.
  HostTask* saved = zyl_current_task;

  FakeTask() {
    // Only a to z are changed; other bytes, those above 127 included, map to themselves until a
    // test edits the table.
    for (int c = 0; c < 256; ++c) upcase[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
    task.upcase_table = upcase;
    task.nls = &nls;
    task.vector_used = used;
    directory[4] = vector4.data();
    task.vector_directory = directory.data();
    zyl_current_task = &task;
  }
  ~FakeTask() { zyl_current_task = saved; }
};

struct CollateCall {
  std::string text, other;
  int64_t length, other_length, extra;
} g_collate;

int32_t fake_collate(const char* text, int64_t length, const char* other, int64_t other_length, int64_t extra) {
  g_collate = {std::string(text, length), std::string(other, other_length), length, other_length, extra};
  return 42;
}

TEST(TextCompareNocase, UsesTheSessionUpperCaseTable) {
  FakeTask fake;
  // The result is the position, from 1, of the first difference, negative when the first text is
  // lower. The shorter text counts as padded with blanks: "abc x" against "ABC" differs at 5, and
  // a tab, being below a blank, gives -4.
  struct Case { const char* a; int32_t la; const char* b; int32_t lb; int32_t expected; } cases[] = {
      {"abc", 3, "ABC  ", 5, 0},   {"abc", 3, "ABD", 3, -3},     {"abd", 3, "ABC", 3, 3},
      {"ABC  ", 5, "abc", 3, 0},   {"abc x", 5, "ABC", 3, 5},     {"abc\t", 4, "abc", 3, -4},
      {"abc", 3, "abc x", 5, -5},  {"abc", 3, "abc\t", 4, 4},     {"", 0, "   ", 3, 0},
      {nullptr, 4, "  ", 2, 0},    {"a", 1, nullptr, 0, 1},       {"\xE9", 1, "a", 1, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(txt_compare_nocase(c.a, c.la, c.b, c.lb, 0), c.expected) << (c.a ? c.a : "NULL") << " | " << c.b;

  // The session's table decides what is equal, not ASCII rules.
  fake.upcase[static_cast<unsigned char>('\xE9')] = 'E';
  EXPECT_EQ(txt_compare_nocase("\xE9t\xE9", 3, "ETE", 3, 0), 0);
  // The table path calls no host routine, so the flag of vector 4 stays clear.
  EXPECT_EQ(fake.used[4], 0);
}

TEST(TextCompareNocase, PassesTheCallToTheCollatingService) {
  FakeTask fake;
  fake.vector4[65] = reinterpret_cast<HostRoutine>(&fake_collate);
  // Only its address is used, as a services pointer that is not null.
  int services = 0;
  fake.nls.services = &services;
  fake.nls.collating = 0;
  EXPECT_EQ(txt_compare_nocase("abc", 3, "ABD", 3, 0), -3);  // a service without collating: the table

  fake.nls.collating = 1;
  // The service gets the texts as they are, with trailing blanks, full lengths and the extra
  // argument, and its result comes back unchanged.
  EXPECT_EQ(txt_compare_nocase("abc", 3, "ABD  ", 5, 7), 42);
  EXPECT_EQ(g_collate.text, "abc");
  EXPECT_EQ(g_collate.other, "ABD  ");
  EXPECT_EQ(g_collate.length, 3);
  EXPECT_EQ(g_collate.other_length, 5);
  EXPECT_EQ(g_collate.extra, 7);
  EXPECT_EQ(fake.used[4], 1);

  // Collating is still 1 here, so this shows that both a services pointer and the collating flag
  // are needed.
  fake.nls.services = nullptr;
  EXPECT_EQ(txt_compare_nocase("abc", 3, "ABD", 3, 0), -3);
}

TEST(TextCompareNocase, WithoutATaskFoldsAscii) {
  HostTask* saved = zyl_current_task;
  // Without a task there is no table to look in, and a plain a to z fold is used. The blank after
  // "Mt19937" is still ignored.
  zyl_current_task = nullptr;
  EXPECT_EQ(txt_compare_nocase("Mt19937 ", 8, "MT19937", 7, 0), 0);
  EXPECT_EQ(txt_compare_nocase("ab", 2, "AC", 2, 0), -2);
  zyl_current_task = saved;
}

// Reference: both texts padded with blanks to the longer length, then memcmp-style comparison.
int64_t padded_reference(const std::string& a, const std::string& b) {
  size_t n = std::max(a.size(), b.size());
  std::string pa = a + std::string(n - a.size(), ' '), pb = b + std::string(n - b.size(), ' ');
  auto mismatch = std::mismatch(pa.begin(), pa.end(), pb.begin());
  if (mismatch.first == pa.end()) return 0;
  int64_t position = (mismatch.first - pa.begin()) + 1;
  // memcmp compares as unsigned char, so '\x80' ranks above a blank even where char is signed. For
  // "a" and "ab" the blank at position 2 is below 'b', which gives -2.
  return std::memcmp(&*mismatch.first, &*mismatch.second, 1) < 0 ? -position : position;
}

TEST(TextComparePadded, AgreesWithBlankPaddedMemcmp) {
  std::mt19937 gen(7);
  // Three blanks in ten make trailing blanks and equal pairs frequent. The rest lie on both sides
  // of the blank and of 127, where signed and unsigned comparison part ways.
  const char alphabet[] = {' ', ' ', ' ', 'a', 'b', '\t', '\x01', '\x7F', '\x80', '\xFF'};
  std::uniform_int_distribution<int> pick(0, sizeof alphabet - 1), len(0, 6);
  for (int trial = 0; trial < 20000; ++trial) {
    std::string a, b;
    for (int n = len(gen); n > 0; --n) a += alphabet[pick(gen)];
    for (int n = len(gen); n > 0; --n) b += alphabet[pick(gen)];
    ASSERT_EQ(txt_compare_padded(a.data(), a.size(), b.data(), b.size()), padded_reference(a, b))
        << "'" << a << "' vs '" << b << "'";
  }
  EXPECT_EQ(txt_compare_padded(nullptr, 5, "  ", 2), 0);
  EXPECT_EQ(txt_compare_padded(nullptr, 5, " x", 2), -2);
}

TEST(TextIntToText, AgreesWithToChars) {
  // INT32_MIN is listed because its negation does not fit an int32_t; the other values sit where
  // the number of digits or the sign changes.
  std::vector<int32_t> values = {0, 1, -1, 9, 10, -10, 99, 100, 123456789, INT32_MAX, INT32_MIN, INT32_MIN + 1};
  std::mt19937 gen(3);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  for (int i = 0; i < 1000; ++i) values.push_back(any(gen));
  for (int32_t v : values) {
    char expected[16], buf[16];
    auto end = std::to_chars(expected, expected + sizeof expected, v).ptr;
    std::memset(buf, '#', sizeof buf);
    int32_t n = txt_int_to_text(v, buf);
    ASSERT_EQ(std::string(buf, n), std::string(expected, end)) << v;
    EXPECT_EQ(buf[n], '#');  // no NUL
  }
}

TEST(TextFindByte, FirstPosition) {
  EXPECT_EQ(txt_find_byte("a.b.c", 5, '.'), 1);
  EXPECT_EQ(txt_find_byte("abc", 3, 'c'), 2);
  EXPECT_EQ(txt_find_byte("abc", 2, 'c'), -1);
  // A byte above 127 must match whether char is signed or not.
  EXPECT_EQ(txt_find_byte("ab\xFF", 3, '\xFF'), 2);
  EXPECT_EQ(txt_find_byte(nullptr, 3, 'a'), -1);
  EXPECT_EQ(txt_find_byte("a", 0, 'a'), -1);
}

int64_t span_reference(const std::string& text, const std::string& set) {
  if (text.empty()) return -1;
  if (set.empty()) return 0;
  // strspn stops at a NUL, so this reference holds only for texts without one; the random texts
  // use the letters a to f.
  size_t n = std::strspn(text.c_str(), set.c_str());
  // A text made up wholly of set bytes gives -1, the same as an empty text.
  return n == text.size() ? -1 : static_cast<int64_t>(n);
}

TEST(TextSpan, AgreesWithStrspn) {
  EXPECT_EQ(txt_span("", 0, "", 0), -1);
  EXPECT_EQ(txt_span("abc", 0, "", 0), -1);
  EXPECT_EQ(txt_span("abc", 3, "", 0), 0);
  EXPECT_EQ(txt_span("  x", 3, " ", 1), 2);
  EXPECT_EQ(txt_span("   ", 3, " ", 1), -1);
  EXPECT_EQ(txt_span("\xFF\xFE", 2, "\xFF", 1), 1);

  std::mt19937 gen(11);
  std::uniform_int_distribution<int> letter('a', 'f'), len(0, 8);
  for (int trial = 0; trial < 20000; ++trial) {
    std::string text, set;
    for (int n = len(gen); n > 0; --n) text += static_cast<char>(letter(gen));
    for (int n = len(gen) / 2; n > 0; --n) set += static_cast<char>(letter(gen));
    ASSERT_EQ(txt_span(text.data(), text.size(), set.data(), set.size()), span_reference(text, set))
        << text << " / " << set;
  }
}

TEST(TextAllEqual, EveryByte) {
  EXPECT_EQ(txt_all_equal(' ', "    ", 4), 1);
  EXPECT_EQ(txt_all_equal(' ', "   x", 4), 0);
  EXPECT_EQ(txt_all_equal(' ', "   x", 3), 1);
  // No byte differs in an empty text, so the answer is yes.
  EXPECT_EQ(txt_all_equal('x', "", 0), 1);
  EXPECT_EQ(txt_all_equal('\xFF', "\xFF\xFF", 2), 1);
}

TEST(TextFind, AgreesWithStringViewFind) {
  EXPECT_EQ(txt_find("abc", 3, "", 0), 0);
  EXPECT_EQ(txt_find("abc", 3, nullptr, 2), 0);
  EXPECT_EQ(txt_find("", 0, "", 0), 0);
  EXPECT_EQ(txt_find("", 0, "a", 1), -1);
  // A pattern length of -1 means the pattern runs to its NUL. A given length cuts it, so "cab"
  // with length 2 below searches for "ca".
  EXPECT_EQ(txt_find("abcabc", 6, "ca", -1), 2);
  EXPECT_EQ(txt_find("abcabc", 6, "cab", 2), 2);
  EXPECT_EQ(txt_find("abcabc", 5, "bc", -1), 1);
  EXPECT_EQ(txt_find("ab", 2, "abc", 3), -1);
  EXPECT_EQ(txt_find(nullptr, 4, "a", 1), -1);

  std::mt19937 gen(5);
  // Three letters and short patterns make matches and broken-off partial matches common.
  std::uniform_int_distribution<int> letter('a', 'c'), len(1, 12), plen(1, 4);
  for (int trial = 0; trial < 20000; ++trial) {
    std::string text, pattern;
    for (int n = len(gen); n > 0; --n) text += static_cast<char>(letter(gen));
    for (int n = plen(gen); n > 0; --n) pattern += static_cast<char>(letter(gen));
    size_t expected = std::string_view(text).find(pattern);
    int32_t want = expected == std::string_view::npos ? -1 : static_cast<int32_t>(expected);
    ASSERT_EQ(txt_find(text.data(), text.size(), pattern.data(), pattern.size()), want) << text << " / " << pattern;
  }
}

TEST(TextStrlen, NullIsEmpty) {
  EXPECT_EQ(txt_strlen("hello"), 5);
  EXPECT_EQ(txt_strlen(""), 0);
  EXPECT_EQ(txt_strlen(nullptr), 0);
}

// Restores the module-wide feature word after a test toggles it.
struct FeatureGuard {
  uint32_t saved = g_module.cpu_features;
  ~FeatureGuard() { g_module.cpu_features = saved; }
};

// Runs the same checks on whichever build the caller has selected through the feature word.
void check_replace_lengths() {
  std::mt19937 gen(9);
  std::uniform_int_distribution<int> byte(0, 3);
  const char bytes[] = {'.', 'x', '\xFF', '\0'};
  // Lengths up to 100 cover texts shorter than a 32-byte vector, several whole vectors and many
  // remainders; the shift moves the start off its alignment.
  for (int length = 0; length <= 100; ++length) {
    for (int shift = 0; shift < 3; ++shift) {
      // The surrounding bytes are '.', the very byte being replaced, so a write outside the range
      // turns one into '_' and the comparison fails.
      std::vector<char> got(length + 8, '.');
      for (int i = 0; i < length; ++i) got[shift + i] = bytes[byte(gen)];
      std::vector<char> want = got;
      for (int i = 0; i < length; ++i)
        if (want[shift + i] == '.') want[shift + i] = '_';
      txt_replace_byte(got.data() + shift, length, '_', '.');
      ASSERT_EQ(got, want) << "length " << length << " shift " << shift;  // bytes around untouched
    }
  }
  std::vector<char> buf(40, '\xFF');
  // Forty bytes are one 32-byte vector and eight more, with the top bit set in both the old and
  // the new byte.
  txt_replace_byte(buf.data(), 40, '\x80', '\xFF');
  EXPECT_EQ(std::count(buf.begin(), buf.end(), '\x80'), 40);
  txt_replace_byte(nullptr, 5, 'a', 'b');
  buf.assign(4, 'b');
  // A negative length changes nothing, just as the null text above is accepted.
  txt_replace_byte(buf.data(), -1, 'a', 'b');
  EXPECT_EQ(buf, std::vector<char>(4, 'b'));
}

TEST(TextReplaceByte, GenericBuild) {
  FeatureGuard guard;
  g_module.cpu_features = 0;
  ASSERT_FALSE(txt_replace_byte_is_wide());
  check_replace_lengths();
}

TEST(TextReplaceByte, WideBuild) {
  FeatureGuard guard;
  g_module.cpu_features = kCpuWideVectors;
  // Setting the feature word is not enough: without AVX2 in the processor the generic build must
  // stay selected, and the wide checks are skipped.
  if (!__builtin_cpu_supports("avx2")) {
    EXPECT_FALSE(txt_replace_byte_is_wide());
    GTEST_SKIP() << "the processor has no AVX2";
  }
  ASSERT_TRUE(txt_replace_byte_is_wide());
  check_replace_lengths();
}

TEST(TextUtil, MaxNanMissing) {
  EXPECT_EQ(util_max(3, -4), 3);
  EXPECT_EQ(util_max(INT32_MIN, -1), -1);
  EXPECT_EQ(util_max(7, 7), 7);

  // Infinity, negative zero and a huge value are ordinary numbers to both checks.
  double values[] = {1.0, -0.0, 1e308, std::numeric_limits<double>::infinity(), 5.0};
  EXPECT_EQ(util_any_nan(values, 5), 0);
  EXPECT_EQ(util_any_missing(values, 5), 0);
  values[4] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(util_any_nan(values, 5), 1);
  // The NaN sits at index 4, so a count of 4 stops just before it.
  EXPECT_EQ(util_any_nan(values, 4), 0);
  EXPECT_EQ(util_any_missing(values, 5), 0);  // an ordinary NaN is not MissingValue
  values[2] = missing_value();
  EXPECT_EQ(util_any_missing(values, 5), 1);
  // The missing value is at index 2 and the count of 2 leaves it out.
  EXPECT_EQ(util_any_missing(values, 2), 0);
  EXPECT_EQ(util_any_nan(values, 0), 0);
  EXPECT_EQ(util_any_missing(values, 0), 0);
}

}  // namespace
}  // namespace zyl
