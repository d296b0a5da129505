// What the levelization relies on in the rest of the stand-in host: the supervisor bridge's CLASS
// registration and vxlev instances, the variable readers that copy a row into a module's buffer, and
// the data set object that a module's input cursor reads.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/abi/bridge.h"
#include "host/abi/levelization.h"
#include "host/abi/routines.h"
#include "host/abi/row_feed.h"
#include "host/abi/types.h"
#include "platform/data_sets.h"
#include "platform/directory.h"
#include "platform/ext_vxlev.h"
#include "platform/ext_vxlev_impl.h"
#include "platform/host_state.h"

namespace zyl::host {

void release_bridge_leftovers();

namespace {

class LevHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_init();
    state().log.set_echo(false);
    state().log.clear();
    dir_ = std::filesystem::temp_directory_path() / ("zyl-levhost-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "d.csv") << "id,name,x\n1,ann,2.5\n2,bo,.\n2,cy,7\n";
    ASSERT_TRUE(libraries().assign("WORK", dir_.string()).ok());
    DsResult r;
    ds_ = open_data_set("d", r);
    ASSERT_NE(ds_, nullptr) << r.message;
    ASSERT_TRUE(ds_->data.set_by({0}).ok());
  }
  void TearDown() override {
    close_step_data_sets();
    std::filesystem::remove_all(dir_);
  }
  template <typename F>
  F* routine(int vector, int number) {
    return reinterpret_cast<F*>(directory()[vector][number]);
  }
  std::filesystem::path dir_;
  HostDataSet* ds_ = nullptr;
};

// The module's way through a BY group: its cursor leads to the data set object, whose next-row
// operation steps through the group's rows, and the reader copies each row into the buffer.
TEST_F(LevHostTest, ACursorAndAReaderWalkTheRowsOfTheCurrentByGroup) {
  using Create = int64_t(void*, int32_t, void**);
  using Add = int64_t(void*, int32_t, int32_t, void*, int32_t, int32_t);
  using Simple = int64_t(void*);
  using Read = int64_t(void*, void*);
  void* reader = nullptr;
  ASSERT_EQ(routine<Create>(212, 63)(ds_, 3, &reader), 0);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(static_cast<VariableReader*>(reader)->flags, 0u);  // no own copy routine: values come by 212.27
  auto* add = routine<Add>(212, 61);
  EXPECT_EQ(add(reader, 3, 0, nullptr, 8, 8), 0);
  EXPECT_EQ(add(reader, 2, 8, nullptr, 4, 8), 0);
  double fixed = 0;
  EXPECT_EQ(add(reader, 1, 0, &fixed, 8, 8), 0);
  EXPECT_NE(add(reader, 1, 0, nullptr, 8, 8), 0);  // more than it was made for
  EXPECT_NE(add(reader, 9, 0, nullptr, 8, 8), 0);  // no such variable
  EXPECT_EQ(routine<Simple>(212, 62)(reader), 0);

  InputCursor cursor{};
  cursor.data_set = &ds_->object;
  auto next = reinterpret_cast<DataSetNextRowFn>(ds_->object.ops[0]);
  auto* read = routine<Read>(212, 27);
  ds_->data.rewind();
  std::vector<std::pair<double, std::string>> seen;
  for (int group = 0; ds_->data.next_by_group(); ++group) {
    cursor.flags = kCursorReading;
    while (next(&cursor) == 0 && cursor.row) {
      char buffer[16];
      std::memset(buffer, 0, sizeof buffer);
      ASSERT_EQ(read(reader, buffer), 0);
      double x;
      std::memcpy(&x, buffer, 8);
      seen.emplace_back(is_missing(x) ? -1 : x,
                        std::string(buffer + 8, 4) + std::to_string(group) + std::to_string(static_cast<int>(fixed)));
    }
    EXPECT_EQ(cursor.flags & kCursorReading, 0u);  // the end of the group stops the reading
  }
  EXPECT_EQ(seen, (std::vector<std::pair<double, std::string>>{{2.5, "ann 01"}, {-1, "bo  12"}, {7, "cy  12"}}));
  // Outside a group there is no current row to read.
  EXPECT_NE(read(reader, nullptr), 0);
  EXPECT_EQ(routine<Simple>(212, 23)(reader), 0);
  EXPECT_EQ(as_reader(reader), nullptr);
}

TEST_F(LevHostTest, TheBridgeRegistersClassVariablesAndMakesLevelizationInstances) {
  SupervisorBridgeRecord record{};
  void* image = nullptr;
  ASSERT_EQ(routine<rt::load_image>(0, 85)(&image, "quilbrdg", 3, 1, 0, 1), 0);
  void* entry = nullptr;
  ASSERT_EQ(routine<rt::image_entry>(0, 81)(image, &entry), 0);
  BridgeRequest request{"ZORVM", 5, 0, 0, nullptr, entry};
  ASSERT_EQ(reinterpret_cast<BridgeEntryFn>(entry)(&record, &request), 0);
  ASSERT_EQ(record.tag, kBridgeTag);

  int32_t vars[] = {1, 2};
  ClassRegistrationArgs args{ds_, vars, 2, 1, -1, 0};
  BridgeCreateParams params{};
  params.what = kBridgeCreateClassRegistration;
  params.arguments = &args;
  void* registration = nullptr;
  EXPECT_EQ(record.ops->create(&params, nullptr, 0, &registration), 0);
  EXPECT_NE(registration, nullptr);
  int32_t bad[] = {7};
  ClassRegistrationArgs bad_args{ds_, bad, 1, 1, -1, 0};
  params.arguments = &bad_args;
  void* none = nullptr;
  EXPECT_NE(record.ops->create(&params, nullptr, 0, &none), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(state().log.contains("The CLASS variable number 7 is not a variable of WORK.D."));

  LevCreateParams lp{};
  lp.row_size = 40;
  params.what = kBridgeCreateExtension;
  params.arguments = &lp;
  params.label = const_cast<char16_t*>(u"vxlev Instance");
  void* lev = nullptr;
  ASSERT_EQ(record.ops->create(&params, u"vxlev", 5, &lev), 0);
  LevImpl* impl = lev_impl(static_cast<LevInstance*>(lev));
  ASSERT_NE(impl, nullptr);
  EXPECT_EQ(impl->label, "vxlev Instance");
  EXPECT_EQ(impl->params.row_size, 40);
  EXPECT_EQ(impl->stride, 40);
  // Releasing the record releases what the bridge made.
  void* r = &record;
  EXPECT_EQ(record.ops->release(&r), 0);
  EXPECT_EQ(lev_impl(static_cast<LevInstance*>(lev)), nullptr);

  state().knobs.missing_extensions.insert("vxlev");
  ASSERT_EQ(reinterpret_cast<BridgeEntryFn>(entry)(&record, &request), 0);
  void* missing = nullptr;
  EXPECT_NE(record.ops->create(&params, u"vxlev", 5, &missing), 0);
  EXPECT_EQ(missing, nullptr);
  state().knobs.missing_extensions.erase("vxlev");
  release_bridge_leftovers();
}

}  // namespace
}  // namespace zyl::host
