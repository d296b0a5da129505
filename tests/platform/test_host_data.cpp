// Data sets as the host hands them to modules: names that are not identifiers never become paths,
// and broken files give a message and a code instead of a handle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/data_sets.h"

namespace zyl::host {
namespace {

TEST(HostDataSets, BadNamesAndBrokenFilesAreRefusedWithAMessage) {
  auto dir = std::filesystem::temp_directory_path() / ("zyl-hostdata-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "empty.csv");
  std::ofstream(dir / "ragged.csv") << "a,b\n1,2\n3\n";
  std::ofstream(dir / "good.csv") << "a,b\n1,x\n";
  ASSERT_TRUE(libraries().assign("WORK", dir.string()).ok());

  struct Case {
    const char* name;
    const char* message_part;
  };
  const Case cases[] = {
      {"../x", "not a valid"}, {"a/b", "not a valid"},  {"x.csv", "Library X"},
      {"", "not a valid"},     {"missing", "missing"}, {"empty", "empty"},
      {"ragged", "Line 3"},    {"nolib.good", "NOLIB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DsResult r;
    HostDataSet* h = open_data_set(c.name, r);
    EXPECT_EQ(h, nullptr);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.code(), 0);
    EXPECT_EQ(r.message.rfind("ERROR: ", 0), 0u) << r.message;
    EXPECT_NE(r.message.find(c.message_part), std::string::npos) << r.message;
  }
  DsResult r;
  HostDataSet* good = open_data_set("work.GOOD", r);
  ASSERT_NE(good, nullptr) << r.message;
  EXPECT_EQ(as_data_set(good), good);
  EXPECT_EQ(good->data.var_count(), 2);
  close_data_set(good);
  EXPECT_EQ(as_data_set(good), nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zyl::host
