/*
 * Takes output writers through their whole life and checks the CSV files they leave in a temporary
 * directory. A column is defined with a descriptor and the address of a cell; write_row takes
 * whatever the cells hold at that moment, so the tests change the cells between calls. The order
 * is define, begin, write_row, close, and the file appears only at close. Results are checked by
 * reading the file back, by comparing it with the text to_csv makes of the same values, and
 * against literal text. Refused calls must leave the directory as it was.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/abi/types.h"
#include "data_set_files.h"
#include "platform/host_state.h"
#include "platform/memory.h"
#include "platform/output_writer.h"

namespace zyl::host {
namespace {
namespace fs = std::filesystem;

// Copies the bytes instead of casting a pointer, which the aliasing rules forbid. It gives exact
// control over bit patterns that no literal can name, such as a NaN with a chosen payload.
double from_bits(uint64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

using test::bits;
using test::TempDir;
using test::work_at;

// A numeric column as the modules describe it: zero-filled, the length 8 at 0x24.
HostVariableDescriptor numeric_column(const char* name, const char* label = nullptr) {
  HostVariableDescriptor d;
  // Clears the whole object, padding included, so that a field not set below reads as zero. The
  // cast to void* tells the compiler that clearing a class object bytewise is intended.
  std::memset(static_cast<void*>(&d), 0, sizeof d);
  d.display_length = 8;
  d.name_length = static_cast<int16_t>(std::strlen(name));
  // A column without a label gets length 0, and strlen is not called on a null pointer.
  d.column_label_length = static_cast<int16_t>(label ? std::strlen(label) : 0);
  d.type = kVarNumeric;
  d.name = name;
  d.column_label = label;
  return d;
}

// A character column as host_var_info describes an input variable: the length at 0x28.
HostVariableDescriptor character_column(const char* name, int32_t length) {
  HostVariableDescriptor d;
  std::memset(static_cast<void*>(&d), 0, sizeof d);
  // Both lengths are set to the same value. For a character column column_storage_length takes
  // this one first and falls back on display_length only when it is 0.
  d.length = length;
  d.display_length = length;
  d.name_length = static_cast<int16_t>(std::strlen(name));
  d.type = kVarCharacter;
  d.name = name;
  return d;
}

// Doubles that are easy to get wrong in text: subnormals, the extremes, halfway-looking decimals,
// integers past 2^53, negative zero (written "-0", read back as negative zero) and the missing values.
std::vector<double> hard_doubles() {
  // The hand-picked values come first, so a test that shortens the list to a few hundred entries
  // keeps them all.
  std::vector<double> v = {0.0,
                           -0.0,
                           5e-324,
                           -5e-324,
                           from_bits(0x000FFFFFFFFFFFFFull),  // largest subnormal
                           DBL_MIN,
                           std::nextafter(DBL_MIN, 0.0),
                           DBL_MAX,
                           -DBL_MAX,
                           std::nextafter(DBL_MAX, 0.0),
                           1e-300,
                           1e300,
                           1e21,
                           1e22,
                           1e23,
                           0.1,
                           0.2,
                           0.3,
                           1.0 / 3,
                           2.0 / 3,
                           M_PI,
                           std::nextafter(1.0, 2.0),
                           std::nextafter(1.0, 0.0),
                           9007199254740993.0,
                           123456789012345678.0,
                           -2.5e-8,
                           5e-7,
                           1e-5,
                           1e-4,
                           123456.789,
                           missing_value(),
                           special_missing('A'),
                           special_missing('z'),
                           special_missing('_')};
  // Random finite bit patterns, reproducible.
  std::mt19937_64 gen(20261217);
  // A random pattern is an infinity or a NaN about once in 2048 draws; those are skipped, since
  // only the missing values above have a text form to come back from. The seed is fixed and the
  // generator's sequence is set by the C++ standard, so a failing index can be found again.
  while (v.size() < 3000) {
    double d = from_bits(gen());
    if (std::isfinite(d) && !is_missing(d)) v.push_back(d);
  }
  return v;
}

TEST(OutputWriter, RoundTripIsBitExact) {
  const std::vector<double> values = hard_doubles();
  // Each text strains the format in its own way: a separator, quotes, a line break inside a cell,
  // nothing at all, leading blanks, and a lone dot that must stay text in a character column
  // although it means missing in a numeric one.
  const std::vector<std::string> texts = {"plain", "with,comma", "say \"hi\"", "line\nbreak", "", "  lead", "."};
  TempDir dir;
  Libraries libs = work_at(dir.path);
  // The cells the columns are bound to. This object has to stay in place for as long as rows are
  // written.
  struct Row {
    double iteration;
    double value;
    char text[16];
  } row{};
  // Four columns are announced and three defined: the announced number is an upper limit, not a
  // promise.
  OutputWriter w("work", "Post", 4);
  HostVariableDescriptor it = numeric_column("Iteration", "Iteration");
  HostVariableDescriptor x = numeric_column("x");
  HostVariableDescriptor c = character_column("Label", 16);
  ASSERT_TRUE(w.define(it, &row.iteration).ok());
  ASSERT_TRUE(w.define(x, &row.value).ok());
  ASSERT_TRUE(w.define(c, row.text).ok());
  ASSERT_TRUE(w.begin().ok());
  for (size_t i = 0; i < values.size(); ++i) {
    row.iteration = static_cast<double>(i + 1);
    row.value = values[i];
    const std::string& t = texts[i % texts.size()];
    // Character cells have a fixed width and no terminator. Without the blanks, a short text would
    // keep the tail of the row before: "." after "  lead" would leave " lead" behind it.
    std::memset(row.text, ' ', sizeof row.text);
    std::memcpy(row.text, t.data(), t.size());
    ASSERT_TRUE(w.write_row().ok());
  }
  DsResult r = w.close(libs);
  ASSERT_TRUE(r.ok()) << r.message;
  // Exactly one file, named in lower case although the member was given as "Post", and no
  // temporary file beside it.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"post.csv"});

  DataSet back;
  // Library and member are given in another case than the writer got, and must still be found.
  r = read_data_set(libs, "WORK", "POST", back);
  ASSERT_TRUE(r.ok()) << r.message;
  ASSERT_EQ(back.var_count(), 3);
  EXPECT_EQ(back.var(0).name, "Iteration");
  EXPECT_EQ(back.var(1).type, VarType::numeric);
  EXPECT_EQ(back.var(2).type, VarType::character);
  ASSERT_EQ(back.obs_count(), static_cast<int64_t>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    auto n = static_cast<int64_t>(i);
    EXPECT_EQ(back.num(n, 0), static_cast<double>(i + 1));
    // Bits are compared because == would accept 0.0 for -0.0 and would fail for each missing
    // value, which is a NaN.
    EXPECT_EQ(bits(back.num(n, 1)), bits(values[i])) << i << ": " << format_number(values[i]);
    // The padding must be gone after reading: the all-blank cell comes back as an empty string,
    // while the leading blanks of "  lead" stay.
    EXPECT_EQ(back.chr(n, 2), texts[i % texts.size()]) << i;
  }
}

// The writer makes its text from its own rows; it must be the text the data set writer makes of the
// same values: all-numeric rows (with every kind of missing value and the hardest doubles), a lone
// character column (whose blank value is quoted), mixed rows and no rows at all.
// A name already defined, in any case, is refused and fails the writer; others, however alike, are not.
TEST(OutputWriter, NamesDefinedTwiceInAnyCaseAreRefused) {
  struct Case {
    std::vector<const char*> names;
    int refused;  // the index of the refused definition, or -1
  };
  // Only case is ignored. "u1", "u_1", "u10", "u1_0" and "U01" differ in a digit or an underscore
  // and are five separate names.
  const Case cases[] = {{{"a", "b", "c"}, -1},
                        {{"Beta_1", "beta_1"}, 1},
                        {{"x", "y", "X"}, 2},
                        {{"_a", "_A"}, 1},
                        {{"u1", "u_1", "u10", "u1_0", "U01"}, -1},
                        {{"sigma", "SIGMA"}, 1},
                        {{"mu", "nu", "Mu"}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names[0]);
    double cell = 0.0;
    // Announces exactly as many columns as there are names, so a refusal cannot come from the
    // limit.
    OutputWriter w("work", "out", static_cast<int32_t>(c.names.size()));
    int refused = -1;
    for (size_t j = 0; j < c.names.size(); ++j) {
      DsResult r = w.define(numeric_column(c.names[j]), &cell);
      if (!r.ok()) {
        refused = static_cast<int>(j);
        EXPECT_NE(r.message.find("is defined twice"), std::string::npos) << r.message;
        // The loop stops at the first refusal, because a failed writer refuses the later names too
        // and the index would move on to the last one.
        break;
      }
    }
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(w.failed(), c.refused >= 0);
  }
}

// The same values go two ways, row by row through the writer and column by column into a DataSet,
// and both must give the same bytes, header included.
TEST(OutputWriter, TextIsTheDataSetText) {
  std::vector<double> numbers = hard_doubles();
  // Keeps the hand-picked values and enough random ones; the loop below adds 12 more, which makes
  // 412.
  numbers.resize(400);
  for (double v : {missing_value(), special_missing('_'), special_missing('A'), special_missing('Z'), -0.0, 0.0,
                   DBL_MAX, -DBL_MIN, DBL_TRUE_MIN, 1e21, 1e-7, 123456789012345680.0})
    numbers.push_back(v);
  // "trail  " goes into the data set with its two blanks, while the writer's 12-byte cell holds
  // seven after the word. Both must come out as the same text.
  const std::vector<std::string> texts = {"plain", "", "with,comma", "say \"hi\"", "  lead", "trail  "};
  struct Case {
    const char* what;
    int numeric_columns;
    bool text_column;
    size_t rows;
  };
  const Case cases[] = {{"numeric", 3, false, numbers.size()},
                        {"lone text", 0, true, 12},
                        {"mixed", 2, true, 40},
                        {"no rows", 2, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Libraries libs = work_at(dir.path);
    double cells[3] = {};
    char text[12];
    const int columns = c.numeric_columns + (c.text_column ? 1 : 0);
    OutputWriter w("work", "out", columns);
    DataSet ds;
    std::vector<std::vector<double>> num(static_cast<size_t>(c.numeric_columns));
    std::vector<std::string> chr;
    const char* names[] = {"a", "b", "c"};
    for (int j = 0; j < c.numeric_columns; ++j) ASSERT_TRUE(w.define(numeric_column(names[j]), &cells[j]).ok());
    if (c.text_column) {
      ASSERT_TRUE(w.define(character_column("t", sizeof text), text).ok());
    }
    ASSERT_TRUE(w.begin().ok());
    for (size_t i = 0; i < c.rows; ++i) {
      for (int j = 0; j < c.numeric_columns; ++j) {
        // Each column starts 7 values further on, so a row mixes different kinds of number: row 0
        // takes values 0, 7 and 14. The remainder wraps the end round, so row 405 takes value 0 in
        // its second column.
        cells[j] = numbers[(i + 7 * static_cast<size_t>(j)) % numbers.size()];
        num[static_cast<size_t>(j)].push_back(cells[j]);
      }
      const std::string& t = texts[i % texts.size()];
      std::memset(text, ' ', sizeof text);
      std::memcpy(text, t.data(), t.size());
      chr.push_back(t);
      ASSERT_TRUE(w.write_row().ok());
    }
    DsResult r = w.close(libs);
    ASSERT_TRUE(r.ok()) << r.message;
    for (int j = 0; j < c.numeric_columns; ++j)
      ASSERT_TRUE(ds.add_numeric(names[j], std::move(num[static_cast<size_t>(j)])).ok());
    if (c.text_column) {
      ASSERT_TRUE(ds.add_character("t", std::move(chr)).ok());
    }
    // Binary mode, so that line ends are compared as they were written.
    std::ifstream in(dir.path / "out.csv", std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_EQ(file.str(), to_csv(ds));
  }
}

// Letters are written in upper case and either case gives the same value: 'b' is written as ".B"
// and reads back with the bits of special_missing('b').
TEST(OutputWriter, MissingValuesAreWrittenByTheirLetters) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {{missing_value(), "."},       {special_missing('_'), "._"},
                        {special_missing('A'), ".A"}, {special_missing('b'), ".B"},
                        {special_missing('Z'), ".Z"}, {from_bits(0xFFFF000000000001ull), "."}};
  for (const Case& c : cases) {
    EXPECT_EQ(format_number(c.value), c.text);
    double back = 0;
    ASSERT_TRUE(parse_number_cell(c.text, back));
    EXPECT_TRUE(is_missing(back));
    // A plain dot cannot say which NaN it came from. The last case is a NaN with a stray payload,
    // which is written as "." and need not return with its own bits, so only the lettered values
    // are compared.
    if (std::string(c.text) != ".") {
      EXPECT_EQ(bits(back), bits(c.value)) << c.text;
    }
  }
  // The third byte is the complement of the character's code: 'A' is 0x41 and gives 0xBE, 'Z' is
  // 0x5A and gives 0xA5, '-' is 0x2D and gives 0xD2.
  EXPECT_EQ(bits(special_missing('A')), 0xFFFFBE0000000000ull);
  EXPECT_EQ(bits(special_missing('Z')), 0xFFFFA50000000000ull);
  EXPECT_EQ(bits(special_missing('-')), 0xFFFFD20000000000ull);
  // A character that names no special value falls back to the ordinary missing value.
  EXPECT_EQ(bits(special_missing('?')), kMissingBits);
}

// A numeric column takes 8 bytes whichever field says so, even when both are 0. A character column
// takes length if it is set, else display_length, as in 5 and 12 giving 12, and 7 and 0 giving 7.
// With both 0 the result is 0.
TEST(OutputWriter, ColumnStorageLength) {
  struct Case {
    uint8_t type;
    int32_t at24, at28, want;
  };
  const Case cases[] = {{kVarNumeric, 8, 0, 8},     {kVarNumeric, 0, 8, 8},   {kVarNumeric, 0, 0, 8},
                        {kVarCharacter, 5, 12, 12}, {kVarCharacter, 7, 0, 7}, {kVarCharacter, 0, 0, 0}};
  for (const Case& c : cases) {
    HostVariableDescriptor d{};
    d.type = c.type;
    d.display_length = c.at24;
    d.length = c.at28;
    EXPECT_EQ(column_storage_length(d), c.want);
  }
}

TEST(OutputWriter, BadDefinitionsAreRefused) {
  double cell = 0;
  // A leading digit, a blank, a path, a dot, no name at all, and a name of 33 characters.
  const char* bad_names[] = {"1abc", "a b", "../x", "x.csv", "", "abcdefghijabcdefghijabcdefghijabc"};
  for (const char* name : bad_names) {
    OutputWriter w("work", "o", 2);
    DsResult r = w.define(numeric_column(name), &cell);
    EXPECT_FALSE(r.ok()) << name;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // message begins with "ERROR: ".
    EXPECT_EQ(r.message.rfind("ERROR: ", 0), 0u) << r.message;
    EXPECT_TRUE(w.failed());
    EXPECT_FALSE(w.define(numeric_column("ok"), &cell).ok());  // a refused writer stays refused
  }
  {
    // Two columns are announced, so the second definition is refused for its name and not for the
    // number of columns.
    OutputWriter w("work", "o", 2);
    ASSERT_TRUE(w.define(numeric_column("a"), &cell).ok());
    EXPECT_FALSE(w.define(numeric_column("A"), &cell).ok());  // names are case-insensitive
  }
  {
    OutputWriter w("work", "o", 1);
    ASSERT_TRUE(w.define(numeric_column("a"), &cell).ok());
    EXPECT_FALSE(w.define(numeric_column("b"), &cell).ok());  // more than announced
  }
  {
    OutputWriter w("work", "o", 2);
    // A column without a cell address is refused when it is defined, before any row could read
    // through it.
    EXPECT_FALSE(w.define(numeric_column("a"), nullptr).ok());
    EXPECT_FALSE(w.define(character_column("c", 0), &cell).ok());
  }
  {
    OutputWriter w("work", "o", 2);
    EXPECT_FALSE(w.begin().ok());  // no columns
  }
  {
    OutputWriter w("work", "o", 2);
    ASSERT_TRUE(w.define(numeric_column("a"), &cell).ok());
    EXPECT_FALSE(w.write_row().ok());  // before begin
  }
}

// The member name is first judged at close: defining, beginning and writing a row all succeed with
// a bad name, so a caller learns of it only from close's result.
TEST(OutputWriter, MemberNamesThatAreNotIdentifiersWriteNothing) {
  TempDir dir;
  // The library is one level down, so that a file written through "../up" would land in a
  // directory this test can list.
  fs::create_directory(dir.path / "sub");
  Libraries libs = work_at(dir.path / "sub");
  double cell = 1;
  for (const char* member : {"../up", "a/b", "x.csv", "9lives", ""}) {
    OutputWriter w("work", member, 1);
    ASSERT_TRUE(w.define(numeric_column("a"), &cell).ok());
    ASSERT_TRUE(w.begin().ok());
    ASSERT_TRUE(w.write_row().ok());
    DsResult r = w.close(libs);
    EXPECT_FALSE(r.ok()) << member;
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"sub"});
  EXPECT_TRUE(fs::is_empty(dir.path / "sub"));
}

// Every failure leaves the earlier file as it was and no temporary file behind.
TEST(OutputWriter, FailuresKeepTheEarlierFile) {
  TempDir dir;
  Libraries libs = work_at(dir.path);
  const std::string old = "Iteration\n1\n";
  // Writes 50000 rows over an existing post.csv, then closes the writer or just lets it go out of
  // scope. The row count makes the text longer than one chunk, which the disk-full case needs. An
  // empty chunk function leaves the writing to the writer's own default.
  auto run = [&](bool close, const WriteChunkFn& chunk) {
    double cell = 0;
    OutputWriter w("work", "post", 1);
    EXPECT_TRUE(w.define(numeric_column("Iteration"), &cell).ok());
    EXPECT_TRUE(w.begin().ok());
    for (int i = 0; i < 50000; ++i) {
      cell = i * 0.1;
      EXPECT_TRUE(w.write_row().ok());
    }
    return close ? w.close(libs, chunk) : DsResult{};
  };
  dir.write("post.csv", old);

  // The disk fills after the first chunk.
  int calls = 0;
  // The first chunk really reaches the file and the second fails as a full disk would, with errno
  // set, so there is a partly written file to clean up.
  DsResult r = run(true, [&](std::FILE* f, std::string_view bytes) {
    if (calls++ > 0) {
      errno = ENOSPC;
      return false;
    }
    return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  });
  EXPECT_EQ(r.status, DsStatus::write_failed);
  // Shows that the failure came after some bytes were out; with a single chunk this case would
  // test nothing.
  EXPECT_GT(calls, 1);
  EXPECT_EQ(dir.read("post.csv"), old);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"post.csv"});

  // The memory for the file's text is refused.
  reset_memory_requests();
  // The request count was just restarted, so the very next counted request is refused. The helper
  // still expects define, begin and write_row to succeed, so the refusal has to surface at close.
  state().knobs.fail_alloc = 1;
  r = run(true, {});
  // Switched off before the next run, and before any check, since the knob is shared by the whole
  // process.
  state().knobs.fail_alloc = 0;
  EXPECT_EQ(r.status, DsStatus::write_failed);
  EXPECT_NE(r.message.find("WORK.POST was not written: out of memory"), std::string::npos) << r.message;
  EXPECT_EQ(dir.read("post.csv"), old);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"post.csv"});

  // A writer that is never closed (the step ended first) writes nothing.
  run(false, {});
  EXPECT_EQ(dir.read("post.csv"), old);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"post.csv"});

  // A writer takes nothing after it failed or closed.
  double cell = 2;
  OutputWriter w("work", "post", 1);
  ASSERT_TRUE(w.define(numeric_column("Iteration"), &cell).ok());
  ASSERT_TRUE(w.begin().ok());
  ASSERT_TRUE(w.write_row().ok());
  ASSERT_TRUE(w.close(libs).ok());
  // A successful close replaces the old file as a whole: the row with 1 is gone, not added to.
  EXPECT_EQ(dir.read("post.csv"), "Iteration\n2\n");
  // Closed is not the same as failed: the writer reports no failure, yet it refuses a further row
  // and a second close.
  EXPECT_FALSE(w.failed());
  EXPECT_FALSE(w.write_row().ok());
  EXPECT_FALSE(w.close(libs).ok());
}

TEST(OutputWriter, NoRowsGivesAHeaderOnly) {
  TempDir dir;
  Libraries libs = work_at(dir.path);
  double a = 0;
  char t[4];
  OutputWriter w("work", "empty", 2);
  ASSERT_TRUE(w.define(numeric_column("a"), &a).ok());
  ASSERT_TRUE(w.define(character_column("t", 4), t).ok());
  ASSERT_TRUE(w.begin().ok());
  ASSERT_TRUE(w.close(libs).ok());
  // The header and its line end are still written, so the columns' names are kept. The
  // uninitialised text cell does not matter, as no row takes its contents.
  EXPECT_EQ(dir.read("empty.csv"), "a,t\n");
}

}  // namespace
}  // namespace zyl::host
