/*
 * Exercises data sets from end to end: names resolve through a Libraries table to CSV files, the
 * text becomes typed columns, a cursor walks BY groups and their rows, and the columns are written
 * back as CSV. Tests that need files work in a temporary folder assigned as WORK, or read fixtures
 * under kData, while parser tests pass text straight to DataSet::parse_csv. Failures come back as
 * a DsResult with a status and a message, and many checks pin both along with the state left
 * behind. In the BY tests set_by comes first, then next_by_group, then next_row, since each step
 * depends on the one before. Two generators with fixed seeds feed the parser random text, so a
 * failing run can be repeated.
 */
#include "platform/dataset.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "host/abi/types.h"
#include "data_set_files.h"

namespace zyl::host {
namespace {
namespace fs = std::filesystem;

// Folder of the fixtures quoted.csv and by_sorted; ZYL_TEST_DATA has to be defined by the build as
// a string literal.
const std::string kData = std::string(ZYL_TEST_DATA) + "/platform/data";


using test::bits;
using test::TempDir;
using test::work_at;

// Makes a test text fit for a one-line trace. It keeps the first 80 bytes and replaces line
// breaks, control bytes and bytes from 0x7f up with escapes, so two failing inputs can be told
// apart in the log.
std::string printable_for_trace(const std::string& text) {
  std::string out;
  // The loop variable is unsigned so that a byte such as 0xEF compares as 239. As a signed char it
  // would be negative and would fall into the test for control bytes.
  for (unsigned char c : text.substr(0, 80)) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c < 0x20 || c >= 0x7f) out += "\\x" + std::to_string(c);
    else out += static_cast<char>(c);
  }
  return out;
}

// ------------------------------------------------------------------ names

TEST(DataSetNames, MemberNamesAreIdentifiersAndNeverPaths) {
  struct Case {
    std::string name;
    bool valid;
  };
  // The table sits on the rule's edges: 32 characters pass and 33 fail, a letter or underscore may
  // come first but a digit may not, and dots, slashes, blanks and a trailing newline are refused
  // wherever they stand.
  const Case cases[] = {
      {"x", true},         {"_a", true},         {"A1_b", true},        {std::string(32, 'n'), true},
      {"", false},         {"../x", false},      {"a/b", false},        {"x.csv", false},
      {std::string(33, 'n'), false}, {"1abc", false}, {"a b", false},   {"a-b", false},
      {"/etc/passwd", false}, {"..", false},     {"x\n", false},
  };
  // The folder stays empty for the whole test, so a valid name has nothing to find and any entry
  // at the end would have been made by a refused write.
  TempDir dir;
  Libraries libs = work_at(dir.path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_name(c.name), c.valid);
    DataSet ds;
    DsResult r = read_data_set(libs, "work", c.name, ds);
    // The status tells how far the call got: not_found means the name passed the check and a file
    // was looked for, bad_name means it was stopped before that.
    if (c.valid) {
      EXPECT_EQ(r.status, DsStatus::not_found);
    } else {
      EXPECT_EQ(r.status, DsStatus::bad_name);
      EXPECT_NE(r.code(), 0);
      EXPECT_EQ(r.message, "ERROR: Data set name " + c.name + " is not a valid name.");
      // Nothing is written under a refused name either.
      DataSet out;
      // The data set needs a column here, because a data set without columns is refused for that
      // reason alone and the name check would not be what is tested.
      ASSERT_TRUE(out.add_numeric("a", {1}).ok());
      EXPECT_EQ(write_data_set(libs, "work", c.name, out).status, DsStatus::bad_name);
    }
  }
  EXPECT_TRUE(dir.entries().empty());
}

TEST(DataSetNames, TwoLevelNames) {
  struct Case {
    std::string text, lib, mem;
    bool ok;
  };
  // A one-level name gets the library WORK, outer blanks are dropped and both parts are
  // upper-cased: " Lib1.Class " gives LIB1 and CLASS. An empty part, a third part or a blank
  // inside a part is refused.
  const Case cases[] = {
      {"work.x", "WORK", "X", true}, {" Lib1.Class ", "LIB1", "CLASS", true}, {"x", "WORK", "X", true},
      {"a.b.c", "", "", false},      {".x", "", "", false},                   {"x.", "", "", false},
      {"../x", "", "", false},       {"", "", "", false},                     {"lib.x y", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DataSetName n;
    DsResult r = parse_data_set_name(c.text, n);
    EXPECT_EQ(r.ok(), c.ok) << r.message;
    // The parts are compared on success alone; what n holds after a refusal is not pinned by this
    // test.
    if (c.ok) {
      EXPECT_EQ(n.library, c.lib);
      EXPECT_EQ(n.member, c.mem);
    }
  }
}

TEST(DataSetNames, LibrariesAreCaseInsensitiveAndNeedAFolder) {
  TempDir dir;
  dir.write("class.csv", "a\n1\n");
  Libraries libs;
  // A new Libraries object already knows WORK, set to the current folder, before anything is
  // assigned. The pointer is asserted first because the next line dereferences it.
  ASSERT_NE(libs.folder("work"), nullptr);
  EXPECT_EQ(*libs.folder("Work"), ".");
  EXPECT_TRUE(libs.assign("MyLib", dir.path.string()).ok());
  ASSERT_NE(libs.folder("MYLIB"), nullptr);
  DataSet ds;
  // Three spellings meet here: the library was assigned as MyLib, is asked for as mylib, and the
  // member CLASS is stored as class.csv. The data set reports both names in upper case.
  ASSERT_TRUE(read_data_set(libs, "mylib", "CLASS", ds).ok());
  EXPECT_EQ(ds.library(), "MYLIB");
  EXPECT_EQ(ds.member(), "CLASS");

  // The library name is checked as well as the folder. A missing folder and an empty path both
  // give no_library, so a bad assignment shows up at once and not at the first read.
  EXPECT_EQ(libs.assign("bad name", dir.path.string()).status, DsStatus::bad_name);
  EXPECT_EQ(libs.assign("nolib", (dir.path / "missing").string()).status, DsStatus::no_library);
  EXPECT_EQ(libs.assign("nolib", "").status, DsStatus::no_library);
  DsResult r = read_data_set(libs, "other", "class", ds);
  EXPECT_EQ(r.status, DsStatus::no_library);
  // The message shows the library in upper case although the caller wrote it in lower case.
  EXPECT_NE(r.message.find("OTHER"), std::string::npos);
}

TEST(DataSetNames, MemberResolvesCaseInsensitively) {
  TempDir dir;
  dir.write("Class.CSV", "a\n1\n");
  // The three spellings can stand side by side only on a case-sensitive file system. Each holds a
  // different number, so the value read tells which file was opened.
  dir.write("both.csv", "a\n2\n");
  dir.write("BOTH.csv", "a\n3\n");
  dir.write("Both.csv", "a\n4\n");
  // The extension has to end the file name: other.csv.bak must not be taken for the member OTHER.
  dir.write("other.csv.bak", "a\n5\n");
  fs::create_directory(dir.path / "sub.csv");
  Libraries libs = work_at(dir.path);

  for (const char* name : {"class", "CLASS", "cLaSs"}) {
    DataSet ds;
    ASSERT_TRUE(read_data_set(libs, "WORK", name, ds).ok()) << name;
    // path() gives the spelling found on disk, not the one asked for.
    EXPECT_EQ(ds.path(), (dir.path / "Class.CSV").string());
  }
  DataSet ds;
  ASSERT_TRUE(read_data_set(libs, "WORK", "Both", ds).ok());  // lower-case spelling wins
  EXPECT_EQ(ds.num(0, 0), 2);
  EXPECT_EQ(read_data_set(libs, "WORK", "other", ds).status, DsStatus::not_found);
  DsResult r = read_data_set(libs, "WORK", "sub", ds);  // a folder is not a data set
  EXPECT_EQ(r.status, DsStatus::not_found);
  EXPECT_NE(r.message.find("WORK.SUB"), std::string::npos);
  EXPECT_NE(r.message.find("sub.csv"), std::string::npos);
  EXPECT_NE(r.message.find(dir.path.string()), std::string::npos);
  // ds held the data of both.csv before this failed read. It has to come back empty, so a caller
  // that overlooks the status cannot go on with the previous data set.
  EXPECT_EQ(ds.var_count(), 0);
}

// ------------------------------------------------------------------ reading

TEST(DataSetRead, TypeInference) {
  struct Case {
    const char* label;
    std::vector<std::string> cells;
    bool numeric;
    std::vector<double> values;  // NaN marks the plain missing value; special missing values by their bits
  };
  // M is a placeholder in the table for the plain missing value. Its own bits need not equal
  // kMissingBits, so the comparison below treats it separately.
  const double M = std::numeric_limits<double>::quiet_NaN();
  // One cell that is neither a number nor a missing marker turns the whole column to character.
  // Too large a number (1e400) counts as not a number, while too small a one (1e-400) is accepted
  // as zero and keeps its sign. A column with nothing but empty cells is numeric.
  const Case cases[] = {
      {"plain numbers", {"1", "2.5", "-0.5", "1e3", " 7 ", "+3", ".5", "5.", "1.5E-2"}, true,
       {1, 2.5, -0.5, 1000, 7, 3, 0.5, 5, 0.015}},
      {"missing markers", {"1", ".", ".A", ".z", "._", "", "  ", "\"\""}, true,
       {1, M, special_missing('A'), special_missing('Z'), special_missing('_'), M, M, M}},
      {"all empty", {"", ""}, true, {M, M}},
      {"underflow reads as zero", {"1e-400", "-1e-400", "4.9e-324"}, true, {0, -0.0, 4.9e-324}},
      {"mixed", {"1", "x"}, false, {}},
      {"nan", {"1", "nan"}, false, {}},
      {"inf", {"inf"}, false, {}},
      {"infinity", {"-Infinity"}, false, {}},
      {"overflow", {"1e400"}, false, {}},
      {"hex", {"0x10"}, false, {}},
      {"dangling exponent", {"1e"}, false, {}},
      {"two signs", {"--1"}, false, {}},
      {"long missing marker", {".AB"}, false, {}},
      {"inner blank", {"1 2"}, false, {}},
      {"lone sign", {"-"}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The id column keeps each record from being blank. With v alone, an empty cell would make a
    // blank line, which the reader skips, and the observation count would not match the cells.
    std::string text = "id,v\n";
    for (size_t i = 0; i < c.cells.size(); ++i) text += std::to_string(i) + "," + c.cells[i] + "\n";
    DataSet ds;
    DsResult r = DataSet::parse_csv(text, "test", ds);
    ASSERT_TRUE(r.ok()) << r.message;
    ASSERT_EQ(ds.obs_count(), static_cast<int64_t>(c.cells.size()));
    EXPECT_EQ(ds.var(0).type, VarType::numeric);
    const Variable& v = ds.var(1);
    EXPECT_EQ(v.type, c.numeric ? VarType::numeric : VarType::character);
    if (!c.numeric) {
      // A character column keeps its cells as text, so the first cell is checked against its
      // source even when, as in the mixed case, it looks like a number.
      EXPECT_EQ(ds.chr(0, 1), c.cells[0]);
      continue;
    }
    EXPECT_EQ(v.format, "BEST");
    EXPECT_EQ(v.format_width, 12);
    EXPECT_EQ(v.length, 8);
    for (size_t i = 0; i < c.values.size(); ++i) {
      double got = ds.num(static_cast<int64_t>(i), 1);
      // Values are compared by bits because a NaN is unequal to itself, special missing values
      // differ from one another by their bits, and == would take -0.0 for 0.
      if (bits(c.values[i]) == bits(M)) {
        EXPECT_EQ(bits(got), kMissingBits) << "row " << i;
      } else {
        EXPECT_EQ(bits(got), bits(c.values[i])) << "row " << i;
      }
    }
  }
}

TEST(DataSetRead, QuotedFieldsBomAndCrlf) {
  // Binary mode keeps the CR bytes, which some platforms would otherwise drop before the parser
  // sees them.
  std::ifstream f(kData + "/quoted.csv", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  DataSet ds;
  DsResult r = DataSet::parse_csv(ss.str(), "quoted.csv", ds);
  ASSERT_TRUE(r.ok()) << r.message;
  ASSERT_EQ(ds.var_count(), 3);
  EXPECT_EQ(ds.var(0).name, "name");  // the BOM is not part of the first name
  ASSERT_EQ(ds.obs_count(), 4);
  // find_var ignores case, and gives -1 for a name the data set does not have.
  EXPECT_EQ(ds.find_var("NOTE"), 1);
  EXPECT_EQ(ds.find_var("n"), 2);
  EXPECT_EQ(ds.find_var("missing"), -1);
  EXPECT_EQ(ds.var(0).type, VarType::character);
  EXPECT_EQ(ds.chr(0, 0), "plain");
  EXPECT_EQ(ds.chr(0, 1), "with, comma");
  EXPECT_EQ(ds.chr(1, 0), "say \"hi\"");
  EXPECT_EQ(ds.chr(1, 1), "two\r\nlines");
  // chr returns the trailing blanks of a quoted cell, although the column length further down
  // leaves them out.
  EXPECT_EQ(ds.chr(2, 0), "  spaced  ");
  EXPECT_EQ(ds.chr(2, 1), "");  // a quoted empty field, blanks after the quote ignored
  EXPECT_EQ(ds.chr(3, 0), "last");
  EXPECT_EQ(ds.var(0).length, 8);  // "  spaced" and 'say "hi"'; trailing blanks not counted
  EXPECT_EQ(ds.var(0).format, "");
  // A character column has no format name, and its width equals its length.
  EXPECT_EQ(ds.var(0).format_width, 8);
  // The longest note is "with, comma" with 4 + 1 + 1 + 5 = 11 bytes; "two\r\nlines" has 10, its
  // line break counting as two.
  EXPECT_EQ(ds.var(1).length, 11);
  EXPECT_EQ(ds.var(2).type, VarType::numeric);  // the file ends without a newline after ".B"
  EXPECT_EQ(bits(ds.num(3, 2)), bits(special_missing('B')));
  EXPECT_EQ(ds.num(1, 2), 2);
}

TEST(DataSetRead, BadFilesGiveClearErrors) {
  struct Case {
    const char* label;
    std::string text;
    DsStatus status;
    std::string message;
  };
  const Case cases[] = {
      {"empty", "", DsStatus::empty_file, "has no header row"},
      {"only a BOM", "\xEF\xBB\xBF", DsStatus::empty_file, "has no header row"},
      {"only blank lines", "\n  \r\n", DsStatus::empty_file, "has no header row"},
      {"empty name", "a,,b\n", DsStatus::bad_header, "Column 2 in the header of SRC has no name."},
      {"duplicate name", "a,b,A\n", DsStatus::bad_header, "The variable A appears twice in the header of SRC."},
      {"invalid name", "a,1x\n", DsStatus::bad_header, "is named '1x', which is not a valid variable name."},
      {"short row", "a,b\n1,2\n3\n", DsStatus::ragged_row, "Line 3 of SRC has 1 field; the header has 2."},
      {"long row", "a,b\n1,2,\n", DsStatus::ragged_row, "Line 2 of SRC has 3 fields; the header has 2."},
      {"row after a quoted line break", "a,b\n\"x\ny\",1\n\n1\n", DsStatus::ragged_row,
       "Line 5 of SRC has 1 field;"},
      {"unterminated quote", "a,b\n1,2\n3,\"x\n4,5\n", DsStatus::unterminated_quote,
       "The quoted field that starts on line 3 of SRC is not closed."},
      {"unterminated in header", "\"a,b\n", DsStatus::unterminated_quote, "starts on line 1"},
      {"text after a quote", "a\n\"x\"y\n", DsStatus::bad_quote, "Line 2 of SRC has text after the closing quote"},
      {"a cell over the length limit", "a,b\n1,2\n3," + std::string(32768, 'x') + "\n", DsStatus::bad_cell,
       "Line 3, column 2 (variable b) of SRC holds a value of 32768 bytes; values are limited to 32767 bytes."},
      {"a NUL byte", std::string("a,b\n1,2\n3,x\0y\n", 14), DsStatus::bad_cell,
       "Line 3, column 2 (variable b) of SRC holds a NUL byte"},
      {"a NUL byte in a quoted cell", std::string("a\n\"\0\"\n", 6), DsStatus::bad_cell, "Line 2, column 1"},
      {"bytes that are not UTF-8", "a,b\n1,caf\xE9\n", DsStatus::bad_cell,
       "Line 2, column 2 (variable b) of SRC holds bytes that are not valid UTF-8 (caf\\xE9)"},
      {"a header name that is not UTF-8", "a,\xFF\n", DsStatus::bad_header, "is named '\\xFF'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DataSet ds;
    DsResult r = DataSet::parse_csv(c.text, "SRC", ds);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.code(), 0);
    // rfind with position 0 can match only at the start, so this tests for the prefix without
    // searching the rest of the message.
    EXPECT_EQ(r.message.rfind("ERROR: ", 0), 0u) << r.message;
    EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
    // A refused text leaves no partial data set, even when the bad line comes after good rows.
    EXPECT_EQ(ds.var_count(), 0);
    EXPECT_EQ(ds.obs_count(), 0);
  }
}

TEST(DataSetRead, LongestCellAndUtf8AreAccepted) {
  DataSet ds;
  // The counterpart of the refused cell of 32768 bytes: 32767 is the longest that passes. Lengths
  // count bytes, so the accented word in the second column takes 5 bytes for 3 characters.
  DsResult r = DataSet::parse_csv("a,b\n" + std::string(32767, 'x') + ",\xC3\xA9t\xC3\xA9\n", "SRC", ds);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(ds.var(0).length, 32767);
  EXPECT_EQ(ds.chr(0, 1), "\xC3\xA9t\xC3\xA9");
  // Both columns are character, but neither held a number, so there is nothing to note.
  EXPECT_TRUE(r.notes.empty());
}

// A column of numbers with one cell that is not a number turns character; a NOTE names the column and
// that cell. A column that never held a number gets no note.
TEST(DataSetRead, InferenceNoteNamesTheCellThatMadeAColumnCharacter) {
  DataSet ds;
  DsResult r = DataSet::parse_csv("id,x,name,y\n1,2,ann,.\n2,1e400,bob,\n3,inf,cy,1,5\n", "SRC", ds);
  EXPECT_FALSE(r.ok());  // "1,5" makes the row ragged
  // The quotes keep 1,5 as one cell, so the row has four fields again. The same ds is used after a
  // failed parse, which must not leave anything behind.
  r = DataSet::parse_csv("id,x,name,y\n1,2,ann,.\n2,1e400,bob,\"1,5\"\n3,inf,cy,4\n", "SRC", ds);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(ds.var(1).type, VarType::character);
  EXPECT_EQ(ds.var(2).type, VarType::character);
  EXPECT_EQ(ds.var(3).type, VarType::character);
  EXPECT_EQ(r.notes, (std::vector<std::string>{
                         "NOTE: Variable x of SRC is character: the value '1e400' on line 3 is not a number.",
                         "NOTE: Variable y of SRC is character: the value '1,5' on line 3 is not a number."}));
  r = DataSet::parse_csv("a,b\n", "SRC", ds);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.notes, (std::vector<std::string>{"NOTE: The SRC has no observations: its file holds only the header row."}));
}

// A wide header and its duplicate check (kept linear in the column count; bench/ measures it).
TEST(DataSetRead, WideHeader) {
  std::string header, row;
  for (int i = 0; i < 20000; ++i) {
    // The separator is left out for i = 0, since a leading comma would make an empty first name
    // and an additional field.
    header += (i ? ",v" : "v") + std::to_string(i);
    row += (i ? "," : "") + std::to_string(i);
  }
  DataSet ds;
  DsResult r = DataSet::parse_csv(header + "\n" + row + "\n", "SRC", ds);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(ds.var_count(), 20000);
  EXPECT_EQ(ds.num(0, 19999), 19999);
  // V17 clashes with v17 because names are compared without regard to case. It comes after 20000
  // other columns, so the check has to remember the whole header and not just neighbouring names.
  r = DataSet::parse_csv(header + ",V17\n", "SRC", ds);
  EXPECT_EQ(r.message, "ERROR: The variable V17 appears twice in the header of SRC.");
}

TEST(DataSetRead, FileErrorsNameTheDataSetAndPath) {
  TempDir dir;
  dir.write("ragged.csv", "a,b\n1,2\n3\n");
  dir.write("empty.csv", "");
  Libraries libs = work_at(dir.path);
  DataSet ds;
  DsResult r = read_data_set(libs, "work", "ragged", ds);
  EXPECT_EQ(r.status, DsStatus::ragged_row);
  // Through read_data_set the message names the data set and its file, where a direct parse_csv
  // call names the source label passed in.
  EXPECT_NE(r.message.find("WORK.RAGGED"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find((dir.path / "ragged.csv").string()), std::string::npos) << r.message;
  r = read_data_set(libs, "work", "empty", ds);
  EXPECT_EQ(r.status, DsStatus::empty_file);
  EXPECT_NE(r.message.find("WORK.EMPTY"), std::string::npos) << r.message;
  r = read_data_set(libs, "work", "nope", ds);
  EXPECT_EQ(r.status, DsStatus::not_found);
  // The whole message is pinned: the data set in upper case, the file name sought in lower case
  // and the folder as assigned.
  EXPECT_EQ(r.message, "ERROR: Data set WORK.NOPE does not exist (no file nope.csv in folder '" +
                           dir.path.string() + "').");
}

TEST(DataSetRead, HeaderOnlyHasNoObservations) {
  DataSet ds;
  // The text has no line end, so the header record has to be closed by the end of the input.
  // Columns without cells become numeric, just as columns of empty cells do.
  ASSERT_TRUE(DataSet::parse_csv("a,b", "t", ds).ok());
  EXPECT_EQ(ds.var_count(), 2);
  EXPECT_EQ(ds.obs_count(), 0);
  EXPECT_EQ(ds.var(0).type, VarType::numeric);
}

// ------------------------------------------------------------------ BY groups

DataSet load_by_fixture() {
  Libraries libs = work_at(kData);
  DataSet ds;
  DsResult r = read_data_set(libs, "WORK", "by_sorted", ds);
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and do not compile
  // in a function that returns one. If the read fails, the callers go on with an empty data set.
  EXPECT_TRUE(r.ok()) << r.message;
  return ds;
}

std::vector<std::pair<int64_t, int64_t>> all_groups(DataSet& ds) {
  // Collects the remaining groups as half-open row ranges, so {2, 5} means rows 2, 3 and 4. It
  // uses up the group cursor: a second walk needs rewind() or set_by() first, or it finds nothing.
  std::vector<std::pair<int64_t, int64_t>> g;
  while (ds.next_by_group()) g.emplace_back(ds.group_first(), ds.group_end());
  return g;
}

using Groups = std::vector<std::pair<int64_t, int64_t>>;

TEST(DataSetBy, GroupsOfASortedDataSet) {
  DataSet ds = load_by_fixture();
  ASSERT_EQ(ds.obs_count(), 6);
  const int grp = ds.find_var("GRP"), x = ds.find_var("x");
  struct Case {
    const char* label;
    std::vector<int> vars;
    Groups groups;
  };
  // In row order x is 1 1 . 2 2 0. It falls from 1 to missing at row 2 and from 2 to 0 at row 5,
  // but grp changes at both places, so the pair (grp, x) is still ascending. With no BY variables
  // the whole data set is one group.
  const Case cases[] = {
      {"by grp (\"b \" equals \"b\")", {grp}, {{0, 2}, {2, 5}, {5, 6}}},
      {"by grp x (missing lowest)", {grp, x}, {{0, 2}, {2, 3}, {3, 5}, {5, 6}}},
      {"no BY variables", {}, {{0, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The previous round left the cursor at the end; set_by has to put it back before the first
    // row, or the walk below would find no groups.
    ASSERT_TRUE(ds.set_by(c.vars).ok());
    EXPECT_TRUE(ds.check_sorted().ok());
    EXPECT_EQ(all_groups(ds), c.groups);
    // next_by_group returns false both at the end of the data and on an order error, so by_status
    // is needed to tell the two apart.
    EXPECT_TRUE(ds.by_status().ok());
    EXPECT_FALSE(ds.next_by_group());  // stays at the end
    ds.rewind();
    EXPECT_EQ(all_groups(ds), c.groups);
  }
}

TEST(DataSetBy, RowCursorStepsThroughTheGroup) {
  DataSet ds = load_by_fixture();
  ASSERT_TRUE(ds.set_by({ds.find_var("grp")}).ok());
  EXPECT_FALSE(ds.next_row());  // no group yet
  ASSERT_TRUE(ds.next_by_group());
  // The second call moves on to the rows 2 to 4 without having read a row of the first group;
  // skipping a group's rows is allowed.
  ASSERT_TRUE(ds.next_by_group());
  std::vector<double> ys;
  const int y = ds.find_var("y");
  while (ds.next_row()) ys.push_back(ds.num(ds.current_row(), y));
  EXPECT_EQ(ys, (std::vector<double>{3.5, 4.5, 5.5}));
  EXPECT_FALSE(ds.next_row());
  // rewind_group goes back to the start of the current group, so the next row is 2 and not 0,
  // where rewind would lead.
  ds.rewind_group();
  ASSERT_TRUE(ds.next_row());
  EXPECT_EQ(ds.current_row(), 2);
  ASSERT_TRUE(ds.next_by_group());  // a new group starts its cursor afresh
  EXPECT_EQ(ds.current_row(), -1);
  ASSERT_TRUE(ds.next_row());
  EXPECT_EQ(ds.current_row(), 5);
  EXPECT_FALSE(ds.next_row());
  // rewind works from the middle of a walk too, and needs a new next_by_group before rows can be
  // read.
  ds.rewind();
  ASSERT_TRUE(ds.next_by_group());
  EXPECT_EQ(ds.group_first(), 0);
  EXPECT_EQ(ds.group_end(), 2);
}

TEST(DataSetBy, EmptyDataSetHasNoGroup) {
  DataSet ds;
  ASSERT_TRUE(DataSet::parse_csv("a,b\n", "t", ds).ok());
  // Without BY variables a data set with rows forms one group, but one without rows forms none, so
  // callers see no empty group. This is an ordinary end, not an error.
  ASSERT_TRUE(ds.set_by({}).ok());
  EXPECT_FALSE(ds.next_by_group());
  ASSERT_TRUE(ds.set_by({0}).ok());
  EXPECT_FALSE(ds.next_by_group());
  EXPECT_TRUE(ds.by_status().ok());
}

TEST(DataSetBy, UnsortedDataIsAnErrorAtItsBoundary) {
  DataSet ds = load_by_fixture();
  const int x = ds.find_var("x");
  ASSERT_TRUE(ds.set_by({x}).ok());  // x: 1 1 . 2 2 0
  // Observations in messages count from 1: the drop from 1 to missing is at row 2, which is
  // observation 3. The later drop from 2 to 0 is not mentioned, as the first break is the one
  // reported.
  const std::string msg =
      "ERROR: Data set WORK.BY_SORTED is not sorted in ascending sequence. The current BY group has x = 1 "
      "and the next BY group has x = . (observation 3).";
  DsResult whole = ds.check_sorted();
  EXPECT_EQ(whole.status, DsStatus::not_sorted);
  EXPECT_EQ(whole.message, msg);
  // The walk hands out the first group before it meets the break, while check_sorted reports it in
  // advance. Code that must not act on part of the data should call check_sorted first.
  ASSERT_TRUE(ds.next_by_group());
  EXPECT_EQ(ds.group_end(), 2);
  EXPECT_FALSE(ds.next_by_group());
  EXPECT_EQ(ds.by_status().status, DsStatus::not_sorted);
  EXPECT_EQ(ds.by_status().message, msg);
  // The error stays: a further call does not step over the break, and no rows can be read after
  // it.
  EXPECT_FALSE(ds.next_by_group());
  EXPECT_FALSE(ds.next_row());

  // NOTSORTED takes the consecutive runs as they come.
  ASSERT_TRUE(ds.set_by({x}, {}, true).ok());
  // With the third argument true a falling value just starts a new group, so the same data passes
  // the check, and equal values that are apart would form separate groups.
  EXPECT_TRUE(ds.check_sorted().ok());
  EXPECT_EQ(all_groups(ds), (Groups{{0, 2}, {2, 3}, {3, 5}, {5, 6}}));
  EXPECT_TRUE(ds.by_status().ok());
}

TEST(DataSetBy, DescendingVariables) {
  DataSet ds;
  ASSERT_TRUE(ds.add_character("g", {"c", "b", "b", "a"}).ok());
  ASSERT_TRUE(ds.add_numeric("v", {1, 2, 1, missing_value()}).ok());
  // Both names are given in lower case and appear as WORK.D in the message checked below.
  ds.set_name("work", "d");
  ASSERT_TRUE(ds.set_by({0}, {true}).ok());
  EXPECT_EQ(all_groups(ds), (Groups{{0, 1}, {1, 3}, {3, 4}}));
  // The flags belong to the BY variables by position. Within g = b the values of v are 2 then 1,
  // which is descending, and so each row forms its own group.
  ASSERT_TRUE(ds.set_by({0, 1}, {true, true}).ok());
  EXPECT_EQ(all_groups(ds), (Groups{{0, 1}, {1, 2}, {2, 3}, {3, 4}}));
  // Leaving out the flags means ascending for each BY variable, and the flags of the previous
  // set_by call do not carry over.
  ASSERT_TRUE(ds.set_by({0}).ok());
  ASSERT_TRUE(ds.next_by_group());  // the first group is fine; c then b is out of order
  EXPECT_FALSE(ds.next_by_group());
  EXPECT_NE(ds.by_status().message.find("WORK.D is not sorted in ascending sequence"), std::string::npos);
  ASSERT_TRUE(ds.set_by({1}, {true}).ok());  // v: 1 2 1 . is not descending
  EXPECT_NE(ds.check_sorted().message.find("descending sequence"), std::string::npos);
  EXPECT_NE(ds.check_sorted().message.find("v = 1 and the next BY group has v = 2"), std::string::npos);
}

TEST(DataSetBy, BadArguments) {
  DataSet ds = load_by_fixture();
  // The fixture has three columns, so 3 is the first index past the end.
  EXPECT_EQ(ds.set_by({3}).status, DsStatus::bad_argument);
  EXPECT_EQ(ds.set_by({-1}).status, DsStatus::bad_argument);
  // A non-empty list of flags must have one entry for each BY variable; here there are two
  // variables and one flag.
  EXPECT_EQ(ds.set_by({0, 1}, {true}).status, DsStatus::bad_argument);
}

// ------------------------------------------------------------------ writing

TEST(DataSetWrite, RoundTripKeepsValuesBitForBit) {
  // Chosen for what a careless number format would lose: the sign of zero, subnormals such as
  // 5e-324, the largest double, and an integer with more digits than a double holds exactly. Both
  // lists need the same length, since add_character refuses a column of another length and the
  // loop below indexes them together.
  const std::vector<double> nums = {0.1,     1.0 / 3,  -0.0, 1e-310, std::numeric_limits<double>::max(),
                                    missing_value(), 5e-324, 123456789012345678.0, -2.5e-8, 1e21};
  const std::vector<std::string> chars = {"plain",      "with,comma", "with \"quote\"", "line\nbreak", "trail   ",
                                          "",           "  lead",     "\"",             "CR\r\nLF",     "."};
  DataSet out;
  ASSERT_TRUE(out.add_numeric("Num", nums).ok());
  ASSERT_TRUE(out.add_character("Chr", chars).ok());
  TempDir dir;
  Libraries libs = work_at(dir.path);
  DsResult r = write_data_set(libs, "work", "Out", out);
  ASSERT_TRUE(r.ok()) << r.message;
  // The member asked for as Out is created as out.csv: a new file gets the lower-case spelling,
  // while variable names keep their case.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.csv"});

  DataSet back;
  r = read_data_set(libs, "WORK", "OUT", back);
  ASSERT_TRUE(r.ok()) << r.message;
  ASSERT_EQ(back.var_count(), 2);
  ASSERT_EQ(back.obs_count(), static_cast<int64_t>(nums.size()));
  EXPECT_EQ(back.var(0).name, "Num");
  EXPECT_EQ(back.var(1).type, VarType::character);
  for (size_t i = 0; i < nums.size(); ++i) {
    EXPECT_EQ(bits(back.num(static_cast<int64_t>(i), 0)), bits(nums[i])) << i;
    // Trailing blanks do not survive the trip, so they are removed from the expected text: "trail
    // " comes back as "trail". Leading blanks, quotes and line breaks have to come back unchanged.
    std::string want = chars[i];
    while (!want.empty() && want.back() == ' ') want.pop_back();
    EXPECT_EQ(back.chr(static_cast<int64_t>(i), 1), want) << i;
  }
}

TEST(DataSetWrite, NumbersInShortestForm) {
  struct Case {
    double v;
    const char* text;
  };
  // The expected text is the shortest that reads back as the same double, so 1/3 takes sixteen
  // digits and 0.1 just one. Zero keeps its minus sign and the missing value is written as a dot.
  const Case cases[] = {{0.1, "0.1"},   {1.0 / 3, "0.3333333333333333"}, {100, "100"}, {-0.0, "-0"},
                        {1e21, "1e+21"}, {5e-324, "5e-324"},            {2.5, "2.5"}, {missing_value(), "."}};
  for (const Case& c : cases) EXPECT_EQ(format_number(c.v), c.text);
  DataSet ds;
  ASSERT_TRUE(ds.add_numeric("a", {0.1, missing_value()}).ok());
  ASSERT_TRUE(ds.add_character("b", {"x,y", "z  "}).ok());
  // Quotes appear only where the text needs them: x,y is quoted for its comma, and z is written
  // bare after losing its blanks.
  EXPECT_EQ(to_csv(ds), "a,b\n0.1,\"x,y\"\n.,z\n");
}

TEST(DataSetWrite, OneCharacterColumnKeepsEmptyRows) {
  DataSet out;
  // With one column an empty value could come out as a blank line, which the reader skips, so the
  // writer has to mark it. Losing the two empty rows would leave 2 observations, not 4.
  ASSERT_TRUE(out.add_character("c", {"a", "", "  ", "b"}).ok());
  TempDir dir;
  Libraries libs = work_at(dir.path);
  ASSERT_TRUE(write_data_set(libs, "work", "one", out).ok());
  DataSet back;
  ASSERT_TRUE(read_data_set(libs, "work", "one", back).ok());
  ASSERT_EQ(back.obs_count(), 4);
  EXPECT_EQ(back.chr(1, 0), "");
  EXPECT_EQ(back.chr(3, 0), "b");
}

TEST(DataSetWrite, ReplacesTheExistingSpelling) {
  TempDir dir;
  dir.write("Result.CSV", "old\n1\n");
  Libraries libs = work_at(dir.path);
  DataSet out;
  ASSERT_TRUE(out.add_numeric("new", {2}).ok());
  ASSERT_TRUE(write_data_set(libs, "work", "RESULT", out).ok());
  // Writing goes to the spelling that exists. A new result.csv beside Result.CSV would leave two
  // files for one member, and a later read would have to choose between them.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"Result.CSV"});
  EXPECT_EQ(dir.read("Result.CSV"), "new\n2\n");
}

TEST(DataSetWrite, FailedWriteLeavesTheOldFile) {
  TempDir dir;
  dir.write("keep.csv", "a\n1\n");
  Libraries libs = work_at(dir.path);
  // 100000 values of 1.25 take 5 bytes each with their line end, about 500000 bytes in all, so
  // that the writer needs more than one chunk.
  std::vector<double> many(100000, 1.25);
  DataSet out;
  ASSERT_TRUE(out.add_numeric("a", many).ok());
  int calls = 0;
  // The first chunk goes out, then the disk "fills".
  WriteChunkFn failing = [&](std::FILE* f, std::string_view bytes) {
    if (calls++ > 0) {
      // errno is set by hand because the message is expected to carry the system's text for it;
      // the check on strerror below relies on this.
      errno = ENOSPC;
      return false;
    }
    return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  };
  DsResult r = write_data_set(libs, "work", "keep", out, failing);
  EXPECT_EQ(r.status, DsStatus::write_failed);
  EXPECT_NE(r.message.find("WORK.KEEP was not written"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find(std::strerror(ENOSPC)), std::string::npos) << r.message;
  // Shows that the failure came after a chunk had been written. If the whole text fitted into one
  // chunk, the write would succeed and the test would miss its case.
  EXPECT_GT(calls, 1);
  EXPECT_EQ(dir.read("keep.csv"), "a\n1\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"keep.csv"});  // no temporary file left

  // A new member that fails leaves nothing behind at all.
  r = write_data_set(libs, "work", "fresh", out, [](std::FILE*, std::string_view) { return false; });
  EXPECT_EQ(r.status, DsStatus::write_failed);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"keep.csv"});
}

TEST(DataSetWrite, RefusedWrites) {
  TempDir dir;
  Libraries libs = work_at(dir.path);
  DataSet empty;
  // A data set without columns has no header to write and is refused before a file is made.
  EXPECT_EQ(write_data_set(libs, "work", "e", empty).status, DsStatus::write_failed);
  DataSet out;
  ASSERT_TRUE(out.add_numeric("a", {1}).ok());
  EXPECT_EQ(write_data_set(libs, "nolib", "x", out).status, DsStatus::no_library);
  // The folder went away after the library was assigned.
  ASSERT_TRUE(libs.assign("gone", (dir.path).string()).ok());
  fs::create_directory(dir.path / "sub");
  // Assigning a library again replaces its folder, so gone now points at sub. The folder has to
  // exist at this moment and is removed afterwards.
  ASSERT_TRUE(libs.assign("gone", (dir.path / "sub").string()).ok());
  fs::remove(dir.path / "sub");
  DsResult r = write_data_set(libs, "gone", "x", out);
  // The kind of error is left open here; the test asks for a failure with a message, and that
  // neither the folder nor a file is created.
  EXPECT_NE(r.code(), 0);
  EXPECT_EQ(r.message.rfind("ERROR: ", 0), 0u) << r.message;
  EXPECT_TRUE(dir.entries().empty());
}

TEST(DataSetBuild, ColumnsMustAgree) {
  DataSet ds;
  ASSERT_TRUE(ds.add_numeric("a", {1, 2}).ok());
  // A column is refused if its name matches an existing one without regard to case, if its row
  // count differs from the first column's, or if its name is not valid.
  EXPECT_EQ(ds.add_numeric("A", {1, 2}).status, DsStatus::bad_argument);
  EXPECT_EQ(ds.add_numeric("b", {1}).status, DsStatus::bad_argument);
  EXPECT_EQ(ds.add_character("c d", {"x", "y"}).status, DsStatus::bad_argument);
  ASSERT_TRUE(ds.add_character("c", {"x", "long value  "}).ok());
  // The three refused columns left nothing behind, so a caller can go on adding after a refusal.
  EXPECT_EQ(ds.var_count(), 2);
  EXPECT_EQ(ds.obs_count(), 2);
  // "long value  " counts 10 bytes, since its two trailing blanks are not part of the length.
  EXPECT_EQ(ds.var(1).length, 10);
}

}  // namespace
}  // namespace zyl::host

namespace zyl::host {
namespace {

// Random text made of the characters that matter to the reader: it must answer every one
// with a data set or an error, and a data set must hold a value for every row and column.

// A file read a few bytes a block gives what the whole text gives: the same values, notes and
// errors with their lines, whatever block boundary falls inside a record, a quoted line break, a
// CRLF, a BOM or a run of blank lines.
void expect_same_as_whole_text(const std::string& text) {
  DataSet whole;
  const DsResult want = DataSet::parse_csv(text, "SRC", whole);
  // Blocks of one byte put a boundary between every two bytes, and so inside each CRLF, doubled
  // quote and BOM. The other sizes shift the boundaries to different places.
  for (size_t block : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, kCsvBlockBytes}) {
    SCOPED_TRACE("block of " + std::to_string(block) + " bytes");
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    // Besides going back to the start, the C library requires a repositioning call between writing
    // to a stream and reading from it.
    std::rewind(f);
    DataSet ds;
    // Starts at a value that is not success, so the check for 0 proves that the reader set it.
    int err = -1;
    const DsResult got = DataSet::parse_csv_file(f, "SRC", ds, block, &err);
    std::fclose(f);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.message, want.message);
    EXPECT_EQ(got.notes, want.notes);
    // Asserted, because the loops below index both data sets with the counts of one of them.
    ASSERT_EQ(ds.var_count(), whole.var_count());
    ASSERT_EQ(ds.obs_count(), whole.obs_count());
    for (int j = 0; j < ds.var_count(); ++j) {
      EXPECT_EQ(ds.var(j).name, whole.var(j).name);
      EXPECT_EQ(ds.var(j).type, whole.var(j).type);
      EXPECT_EQ(ds.var(j).length, whole.var(j).length);
      for (int64_t i = 0; i < ds.obs_count(); ++i) {
        if (ds.var(j).type == VarType::numeric)
          EXPECT_EQ(bits(ds.num(i, j)), bits(whole.num(i, j)));
        else
          EXPECT_EQ(ds.chr(i, j), whole.chr(i, j));
      }
    }
  }
}

TEST(DataSetRead, FileReadInBlocksMatchesTheWholeText) {
  std::ifstream q(kData + "/quoted.csv", std::ios::binary);
  std::stringstream quoted;
  quoted << q.rdbuf();
  // Each text has a trap for a reader that works in blocks: a BOM, doubled quotes, lone CR line
  // ends, runs of blank lines, and errors whose line or column must be carried across blocks. The
  // 14 is the full length of the text with the NUL byte.
  const std::string texts[] = {
      quoted.str(),
      "\xEF\xBB\xBFx,name\r\n1,\"a\r\nb\"\r\n\r\n  \r\n2,  c  \r\n.A,\"\"\"q\"\"\"\r\n",
      "a,b\r1,2\r\r3,x\r",
      "  a , b\n\n\n   \n 1.5e3 , NA\n2,3\n",
      "a,b\n1,2\n3,\"x\n4,5\n",
      "a\n\"x\"y\n",
      "a,b\n1,2\n3\n",
      std::string("a,b\n1,2\n3,x\0y\n", 14),
      "a,b\n1,caf\xE9\n",
      "a,b\n1,2\n3," + std::string(32768, 'x') + "\n",
      "a,b\n",
      "",
      "\n  \r\n",
  };
  for (const std::string& t : texts) {
    SCOPED_TRACE(printable_for_trace(t));
    expect_same_as_whole_text(t);
  }
  // Random texts of the reader's special characters.
  const char alphabet[] = {'a', '1', '.', ',', ',', '"', '"', '\n', '\r', ' '};
  uint64_t state = 0x2545F4914F6CDD1Dull;
  for (int n = 0; n < 200; ++n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::string text = "a,b\n";
    // len is fixed from state when the loop starts, giving 0 to 29 characters; the body then
    // changes state without affecting the length.
    for (uint64_t i = 0, len = state % 30; i < len; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      // Takes high bits of the state, because the low bits of a multiply-and-add generator modulo
      // a power of two repeat after short periods.
      text += alphabet[(state >> 33) % sizeof alphabet];
    }
    SCOPED_TRACE(printable_for_trace(text));
    expect_same_as_whole_text(text);
  }
}

// A read error ends the input: the caller gets it, and no data set.
TEST(DataSetRead, FileReadErrorLeavesNoDataSet) {
  TempDir dir;
  // On systems such as Linux a folder opens for reading but fails at the first read with EISDIR,
  // which gives a real read error without special devices.
  std::FILE* f = std::fopen(dir.path.c_str(), "rb");
  if (!f) GTEST_SKIP() << "this system does not open folders as files";
  DataSet ds;
  int err = 0;
  // The result is not looked at: a read error is reported through err, which the caller has to
  // check as well as the status.
  DataSet::parse_csv_file(f, "SRC", ds, 16, &err);
  std::fclose(f);
  EXPECT_EQ(err, EISDIR);
  EXPECT_EQ(ds.var_count(), 0);
}

TEST(DataSetRead, RandomTextNeverBreaksTheReader) {
  const char alphabet[] = {'a', 'B', '1', '.', '-', 'e', ',', ',', '"', '"', '\n', '\r', ' ', '_'};
  // The seed is fixed so that runs repeat, and must not be zero, since shifts and exclusive-ors
  // alone would keep a zero state at zero.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int ok = 0;
  for (int n = 0; n < 5000; ++n) {
    // Half of the texts get a valid header, so the random part reaches the code for data rows. The
    // other half have to form a header by chance and mostly test that code.
    std::string text = (n % 2) ? "a,b\n" : "";
    size_t len = next() % 40;
    for (size_t i = 0; i < len; ++i) text += alphabet[next() % sizeof alphabet];
    DataSet ds;
    DsResult r = DataSet::parse_csv(text, "random", ds);
    if (!r.ok()) {
      EXPECT_FALSE(r.message.empty());
      EXPECT_EQ(ds.var_count(), 0);
      continue;
    }
    ++ok;
    ASSERT_GT(ds.var_count(), 0) << text;
    // The values are not compared with anything; each cell is read so that a column shorter than
    // the row count would show up, above all under a memory checker.
    for (int64_t i = 0; i < ds.obs_count(); ++i)
      for (int j = 0; j < ds.var_count(); ++j)
        if (ds.var(j).type == VarType::numeric)
          (void)ds.num(i, j);
        else
          (void)ds.chr(i, j).size();
    // Every third text is walked as NOTSORTED. In the others an order error may end the walk
    // early, which is accepted, as random data is rarely sorted.
    ASSERT_TRUE(ds.set_by({0}, {}, n % 3 == 0).ok());
    while (ds.next_by_group())
      while (ds.next_row()) ASSERT_LT(ds.current_row(), ds.obs_count());
  }
  // Keeps the test from passing emptily: if nearly all texts were refused, the checks on good data
  // sets would hardly run.
  EXPECT_GT(ok, 100);  // the generator reaches the success path too
}

}  // namespace
}  // namespace zyl::host
