#include "platform/data_spool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "data_set_files.h"
#include "host/abi/types.h"
#include "platform/dataset.h"

namespace zyl::host {
namespace {

using test::bits;
using test::TempDir;
using test::work_at;

// What row r, column c of a spool of width `w` holds in these tests: every value distinct, some
// special missing values among them.
double cell(int64_t r, int c) {
  if ((r + c) % 97 == 0) {
    double m = missing_value();
    uint64_t b = bits(m) + static_cast<uint64_t>(c % 3);  // other payloads: .A, .B
    std::memcpy(&m, &b, sizeof m);
    return m;
  }
  return static_cast<double>(r) * 1000.0 + c + 0.25;
}

// Written in uneven pieces, read in order, backwards, by stride, from several threads at once and
// alternating with a second spool: every row comes back bit for bit.
TEST(DataSpool, RowsComeBackBitForBitWhateverTheOrderOrThread) {
  constexpr int kWidth = 5;
  auto spool = DataSpool::create(kWidth);
  ASSERT_NE(spool, nullptr);
  const int64_t block = spool->block_rows();
  const int64_t rows = 3 * block + 17;
  std::vector<double> all(static_cast<size_t>(rows * kWidth));
  for (int64_t r = 0; r < rows; ++r)
    for (int c = 0; c < kWidth; ++c) all[static_cast<size_t>(r * kWidth + c)] = cell(r, c);
  int64_t done = 0;
  for (int64_t piece : {int64_t{1}, block - 1, int64_t{2}, 2 * block, int64_t{0}}) {
    ASSERT_TRUE(spool->append(all.data() + done * kWidth, piece));
    done += piece;
  }
  ASSERT_TRUE(spool->append(all.data() + done * kWidth, rows - done));
  ASSERT_EQ(spool->rows(), rows);

  auto other = DataSpool::create(1);
  ASSERT_NE(other, nullptr);
  std::vector<double> column(static_cast<size_t>(rows));
  for (int64_t r = 0; r < rows; ++r) column[static_cast<size_t>(r)] = -static_cast<double>(r);
  ASSERT_TRUE(other->append(column.data(), rows));

  auto check = [&](int64_t r) {
    const double* got = spool->row(r);
    for (int c = 0; c < kWidth; ++c)
      if (bits(got[c]) != bits(cell(r, c))) return false;
    return other->row(rows - 1 - r)[0] == -static_cast<double>(rows - 1 - r);
  };
  const uint64_t failures = spool_read_failures();
  for (int64_t r = 0; r < rows; ++r) ASSERT_TRUE(check(r)) << "row " << r;
  for (int64_t r = rows; r-- > 0;) ASSERT_TRUE(check(r)) << "row " << r;
  for (int64_t r = 0; r < rows; r += block / 3 + 1) ASSERT_TRUE(check(r)) << "row " << r;

  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int64_t k = 0; k < rows; ++k) {
        const int64_t r = (k * (2 * t + 1) + t) % rows;
        if (!check(r)) ++wrong[static_cast<size_t>(t)];
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
  EXPECT_EQ(spool_read_failures(), failures);
}

// A read that fails gives missing values, is counted, and is not kept: the next read tries again.
TEST(DataSpool, AFailedReadGivesMissingValuesAndIsCounted) {
  auto spool = DataSpool::create(2);
  ASSERT_NE(spool, nullptr);
  const double values[] = {1.5, 2.5, 3.5, 4.5};
  ASSERT_TRUE(spool->append(values, 2));
  const uint64_t before = spool_read_failures();
  set_spool_reads_fail(true);
  const double* got = spool->row(1);
  set_spool_reads_fail(false);
  EXPECT_TRUE(is_missing(got[0]) && is_missing(got[1]));
  EXPECT_EQ(spool_read_failures(), before + 1);
  EXPECT_EQ(spool_last_read_errno(), EIO);
  got = spool->row(1);
  EXPECT_EQ(got[0], 3.5);
  EXPECT_EQ(got[1], 4.5);
  EXPECT_EQ(spool_read_failures(), before + 1);
}

struct Threshold {
  explicit Threshold(size_t bytes) : old(spool_threshold_bytes()) { set_spool_threshold_bytes(bytes); }
  ~Threshold() { set_spool_threshold_bytes(old); }
  size_t old;
};

// A file read into a spool is the data set the same text gives in memory: types, lengths, notes,
// every value's bits, BY groups and the CSV written from it. Character columns stay in memory.
TEST(DataSetRead, ASpooledFileIsTheDataSetItsTextGives) {
  std::string big = "g,x,y\n";
  for (int i = 0; i < 5000; ++i)
    big += std::to_string(i / 700) + "," + std::to_string(i * 0.5) + "," + (i % 11 ? std::to_string(-i) : ".B") + "\n";
  struct Case {
    const char* what;
    std::string text;
    bool spooled;
  };
  const Case cases[] = {
      {"numbers over several blocks", big, true},
      {"numbers and text", "id,name,v\n1,a,.\n1,bb,2.5\n2,c,NA\n2,d,-0\n", true},
      {"a column that turns to text late", "a,b\n1,2\n3,x\n5,6\n", true},
      {"text only", "a,b\nx,y\nz,w\n", false},
      {"the header alone", "a,b\n", true},
  };
  TempDir dir;
  Libraries libs = work_at(dir.path);
  Threshold every_file(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("t.csv", c.text);
    DataSet memory, spooled;
    const DsResult want = DataSet::parse_csv(c.text, "data set WORK.T ('" + (dir.path / "t.csv").string() + "')", memory);
    const DsResult got = read_data_set(libs, "WORK", "T", spooled);
    ASSERT_TRUE(got.ok()) << got.message;
    EXPECT_EQ(got.notes, want.notes);
    EXPECT_FALSE(memory.spooled());
    EXPECT_EQ(spooled.spooled(), c.spooled);
    ASSERT_EQ(spooled.var_count(), memory.var_count());
    ASSERT_EQ(spooled.obs_count(), memory.obs_count());
    for (int j = 0; j < memory.var_count(); ++j) {
      EXPECT_EQ(spooled.var(j).type, memory.var(j).type);
      EXPECT_EQ(spooled.var(j).length, memory.var(j).length);
      for (int64_t i = 0; i < memory.obs_count(); ++i) {
        if (memory.var(j).type == VarType::numeric)
          ASSERT_EQ(bits(spooled.num(i, j)), bits(memory.num(i, j))) << "row " << i << " column " << j;
        else
          ASSERT_EQ(spooled.chr(i, j), memory.chr(i, j));
      }
    }
    EXPECT_EQ(to_csv(spooled), to_csv(memory));
    if (memory.var_count() > 0 && memory.var(0).type == VarType::numeric && memory.obs_count() > 0) {
      ASSERT_TRUE(memory.set_by({0}).ok());
      ASSERT_TRUE(spooled.set_by({0}).ok());
      while (memory.next_by_group()) {
        ASSERT_TRUE(spooled.next_by_group());
        EXPECT_EQ(spooled.group_first(), memory.group_first());
        EXPECT_EQ(spooled.group_end(), memory.group_end());
        EXPECT_EQ(spooled.by_line(), memory.by_line());
      }
      EXPECT_FALSE(spooled.next_by_group());
    }
  }
  // Below the threshold nothing is spooled.
  Threshold large(size_t{1} << 40);
  dir.write("t.csv", big);
  DataSet ds;
  ASSERT_TRUE(read_data_set(libs, "WORK", "T", ds).ok());
  EXPECT_FALSE(ds.spooled());
}

// A spool the file system refuses (here a file size limit) leaves the numbers in memory: the data
// set is read all the same.
TEST(DataSetRead, ASpoolThatCannotBeWrittenLeavesTheNumbersInMemory) {
  std::string text = "a,b\n";
  for (int i = 0; i < 20000; ++i) text += std::to_string(i) + "," + std::to_string(i * 0.25) + "\n";
  TempDir dir;
  dir.write("t.csv", text);
  Libraries libs = work_at(dir.path);
  Threshold every_file(1);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  DataSet ds;
  const DsResult r = read_data_set(libs, "WORK", "T", ds);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_FALSE(ds.spooled());
  ASSERT_EQ(ds.obs_count(), 20000);
  EXPECT_EQ(ds.num(19999, 0), 19999);
  EXPECT_EQ(ds.num(12345, 1), 12345 * 0.25);
}

}  // namespace
}  // namespace zyl::host
