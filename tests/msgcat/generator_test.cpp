// The catalogue generator refuses rows that would break the catalogue format, naming the line, and
// then leaves its output alone.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs the catalogue generator as a child process on small catalogues and checks its exit status,
// its messages and the file it writes. The Generator fixture gives each test a temporary folder;
// its run() stores the content there, starts the generator through the shell and returns a GenRun
// with the exit status and the text of both output streams. Content too long to spell out is built
// by repeat and rows_of. Accepted content gives status 0, refused content status 1.
struct GenRun {
  int status;
  std::string output;
};

class Generator : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable string, which holds the folder's
    // real name afterwards.
    std::string pattern = (fs::temp_directory_path() / "gen_catalog.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  GenRun run(const std::string& content) {
    const fs::path in = dir_ / "catalog.txt";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the generator opens it.
    std::ofstream(in, std::ios::binary) << content;
    // The single quotes keep paths with blanks in one piece, so no path may itself contain a
    // single quote. 2>&1 sends error messages down the same pipe.
    const std::string cmd = std::string("'") + ZYL_PYTHON + "' '" + ZYL_CATALOG_GENERATOR + "' '" + in.string() +
                            "' '" + out().string() + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return {-1, "popen failed"};
    std::string output;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) output.append(buf, n);
    // pclose waits for the child and gives a wait status. An end by signal becomes -1, which no
    // test expects.
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
  }

  fs::path out() const { return dir_ / "catalog_data.cpp"; }

  fs::path dir_;
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Both bounds are included, so 1 to 37 makes 37 rows. The text goes in as it is; a quote or
// backslash must arrive already escaped.
std::string rows_of(int group, int from, int to, const std::string& text) {
  std::ostringstream s;
  for (int n = from; n <= to; ++n) s << group << ' ' << n << " \"" << text << "\"\n";
  return s.str();
}

TEST_F(Generator, AcceptsWellFormedRows) {
  // The last row's text has 473 bytes, the longest allowed; the refusal table tries 474.
  const std::string good =
      "# comment\n"
      "\n"
      "172 236 \"%2zMore coefficients than levels specified for effect %s.  Some coefficients will be ignored.\"\n"
      "180 56 \"\"\n"
      "1077 1 \"ZORVEL 过程\"\n"
      "1077 2 \"%1zA \\\"quoted\\\" \\\\ text\"\n"
      "1085 1098 \"" + std::string(473, 'x') + "\"\n";
  GenRun r = run(good);
  ASSERT_EQ(r.status, 0) << r.output;
  std::ifstream in(out());
  std::stringstream src;
  src << in.rdbuf();
  // The escaped quote and backslash reach the text area as themselves.
  EXPECT_NE(src.str().find("%1zA \\042quoted\\042 \\134 text"), std::string::npos);
  // The match stops before the offset, so the check does not depend on where the text lands.
  EXPECT_NE(src.str().find("{1085, 1098, 0, kTexts + "), std::string::npos);
}

TEST_F(Generator, AcceptsAsManyEmptyTextsAsTheCatalogueHas) {
  // 37 is the limit itself; 38 empty texts are refused below.
  GenRun r = run(rows_of(180, 1, 37, ""));
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(Generator, RefusesRowsThatBreakTheFormat) {
  const std::string base = "1077 1 \"ZORVEL 过程\"\n";
  // Each message is a fragment to be found in the output. The length limit counts bytes: 158
  // characters of three bytes make 474. The case with too many notes leaves out number 30, which
  // group 1077 lacks, so its 28 + 2 rows fail on their count.
  struct Case {
    const char* what;
    std::string content;
    const char* message;
  } cases[] = {
      {"groups out of order", "1077 2 \"%1zx\"\n172 236 \"%2zy\"\n", "out of order"},
      {"numbers out of order", "1077 3 \"%1zx\"\n1077 2 \"%1zy\"\n", "out of order"},
      {"duplicate", base + base, "duplicate entry 1077/1"},
      {"group above the tables", "1086 1 \"x\"\n", "outside 0-1085"},
      {"negative group", "-1 1 \"x\"\n", "outside 0-1085"},
      {"group not in the catalogue", "932 1 \"%1zx\"\n", "not one of the catalogue's groups"},
      {"number 0", "172 0 \"x\"\n", "outside 1-8126"},
      {"number above 8126", "718 8127 \"x\"\n", "outside 1-8126"},
      {"number outside the group's range", "1085 1000 \"x\"\n", "outside group 1085's numbers 1001-1098"},
      {"number in a gap of 1077", "1077 30 \"%1zx\"\n", "group 1077 has no message 30"},
      {"too long", "172 1 \"" + std::string(474, 'x') + "\"\n", "longer than 473"},
      {"long in UTF-8 bytes", "172 1 \"" + repeat("过", 158) + "\"\n", "474 bytes is longer than 473"},
      {"invalid UTF-8", "172 1 \"\xff\xfe\"\n", "not valid UTF-8"},
      {"control character", "172 1 \"a\tb\"\n", "control character"},
      {"empty text in a group without any", "1077 2 \"\"\n", "no entries with an empty text"},
      {"too many empty texts", rows_of(180, 1, 38, ""), "more than 37"},
      {"more entries than the group has", rows_of(406, 1, 6, "x") + "406 7 \"x\"\n", "outside group 406's numbers"},
      {"label with a kind prefix", "1077 1 \"%1zZORVEL\"\n", "is a label"},
      {"log message without prefix", "1077 2 \"No input data set was specified.\"\n", "needs a kind prefix"},
      {"unknown kind prefix", "172 1 \"%4zx\"\n", "unknown kind prefix %4z"},
      {"too many notes in 1077", rows_of(1077, 2, 29, "%3zx") + rows_of(1077, 32, 33, "%3zx"), "more than 28 %3z"},
      {"unquoted text", "172 1 text\n", "expected: group number"},
      {"trailing garbage", "172 1 \"x\" y\n", "expected: group number"},
      {"unknown escape", "172 1 \"a\\nb\"\n", "unknown escape"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The output gets known content before every case, so a refused run that truncates or rewrites
    // it is noticed below.
    std::ofstream(out()) << "previous";
    GenRun r = run(k.content);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(k.message), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("catalog.txt:"), std::string::npos) << r.output;
    std::ifstream in(out());
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "previous");
  }
}

TEST_F(Generator, RefusesMoreMessagesThanTheGroupHas) {
  // Group 172 has 484 messages among the numbers 1-612.
  GenRun r = run(rows_of(172, 1, 485, "x"));
  // Number 485 lies inside the group's range, so only the count of rows can refuse this content.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("more than its 484 messages"), std::string::npos) << r.output;
}

}  // namespace
