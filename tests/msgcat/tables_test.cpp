// The generated tables checked against the catalogue format, walked entry by entry, and against the
// data file they were made from.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "catalog_file.h"
#include "msgcat/catalog_data.h"

namespace zyl::msgcat {
namespace {

// Strict order by group and then by number also rules out duplicates: (1, 5) may be followed by
// (1, 6) or (2, 1), but not by a second (1, 5).
TEST(CatalogTables, EntryTableIsSortedAndEndsWithZeroRecord) {
  ASSERT_GT(kEntryCount, 0u);
  for (size_t i = 0; i < kEntryCount; ++i) {
    const CatalogEntry& e = kEntries[i];
    EXPECT_EQ(e.reserved, 0u) << i;
    EXPECT_GE(e.number, 1) << i;
    EXPECT_LE(e.number, kCatalogMaxNumber) << i;
    if (i > 0) {
      const CatalogEntry& p = kEntries[i - 1];
      EXPECT_TRUE(p.group < e.group || (p.group == e.group && p.number < e.number)) << i;
    }
  }
  // The table holds one record past kEntryCount, and all its bytes, the text pointer included, are
  // compared with zero.
  const unsigned char zero[sizeof(CatalogEntry)] = {};
  EXPECT_EQ(std::memcmp(&kEntries[kEntryCount], zero, sizeof zero), 0);
}

TEST(CatalogTables, GroupTablesDescribeContiguousRuns) {
  int32_t expected_start = 0;
  for (int32_t g = 0; g < kCatalogGroupLimit; ++g) {
    const int32_t start = kGroupStart[g], count = kGroupCount[g];
    // An empty group is marked by start -1 and leaves the running start as it is, so the next
    // filled group must still begin at expected_start.
    if (count == 0) {
      EXPECT_EQ(start, -1) << g;
      continue;
    }
    // Groups follow one another in order, each starting where the previous one ended.
    ASSERT_EQ(start, expected_start) << g;
    for (int32_t i = start; i < start + count; ++i) EXPECT_EQ(kEntries[i].group, g) << i;
    expected_start += count;
  }
  // Equal totals show that no entry lies outside the runs.
  EXPECT_EQ(static_cast<size_t>(expected_start), kEntryCount);
}

TEST(CatalogTables, TextsAreAlignedOwnAndInsideTheArea) {
  std::set<const char*> seen;
  for (size_t i = 0; i < kEntryCount; ++i) {
    const char* t = kEntries[i].text;
    ASSERT_GE(t, kTextArea) << i;
    ASSERT_LT(t, kTextArea + kTextAreaSize) << i;
    EXPECT_EQ((t - kTextArea) % 4, 0) << i;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t) % 4, 0u) << i;
    const size_t room = static_cast<size_t>(kTextArea + kTextAreaSize - t);
    // The bounded scan cannot leave the area; a result equal to room means that no terminator was
    // found.
    const size_t len = strnlen(t, room);
    ASSERT_LT(len, room) << "text " << i << " runs past the area";
    EXPECT_LE(len, kCatalogMaxTextBytes) << i;
    // The set compares addresses, not contents, so equal texts pass as long as they are stored
    // separately.
    EXPECT_TRUE(seen.insert(t).second) << "entry " << i << " shares its text";
  }
}

TEST(CatalogTables, MatchTheDataFile) {
  const auto rows = testing::read_catalog_file(ZYL_CATALOG_DATA);
  ASSERT_EQ(rows.size(), kEntryCount);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(kEntries[i].group, rows[i].group) << i;
    EXPECT_EQ(kEntries[i].number, rows[i].number) << i;
    EXPECT_EQ(std::string(kEntries[i].text), rows[i].text) << i;
  }
}

}  // namespace
}  // namespace zyl::msgcat
