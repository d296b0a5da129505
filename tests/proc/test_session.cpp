// What the shared session does outside a procedure's order of calls: the blocks it takes, the
// bridge's tag check, the pool and bridge given back through the bridge, and the end of the step
// releasing the extensions, the factory, the statistics object and the feed in their order, each
// field cleared before its object goes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/abi/bridge.h"
#include "host/abi/levelization.h"
#include "host/abi/output_table.h"
#include "host/abi/posterior_stats.h"
#include "host/abi/task.h"
#include "host/abi/types.h"
#include "proc/session.h"
#include "proc_fixture.h"

namespace zyl {
namespace {

std::vector<std::string> g_released;

// Each fake object starts with the record its kind's release is given, then its name and the field
// that held it.
template <typename Abi>
struct Fake {
  Abi abi{};
  const char* name;
  Abi** field = nullptr;
};

template <typename Abi>
void note_release(Abi* object) {
  auto* fake = reinterpret_cast<Fake<Abi>*>(object);
  // The field is cleared before the object goes, so nothing reaches it through the field later.
  const bool cleared = !fake->field || *fake->field == nullptr;
  g_released.push_back(std::string(fake->name) + (cleared ? "" : " (field still set)"));
}

void release_instance(ExtensionInstance* e) { note_release(e); }
void release_factory(TableFactory** f) { note_release(*f); }
int32_t release_stats(PosteriorStatsObject** s) {
  note_release(*s);
  return 0;
}

class SessionReleaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::bind_proc_test_task(); }
  void SetUp() override {
    host::state().log.set_echo(false);
    host::state().log.clear();
    g_released.clear();
  }
};

TEST_F(SessionReleaseTest, TheEndOfTheStepReleasesInItsOrder) {
  Fake<ExtensionInstance> pdata{{}, "vxpdata"}, eavl{{}, "vxeavl"}, tab{{}, "vxtab"}, bstat{{}, "vxbstat"},
      perf{{}, "vxperf"};
  ExtensionInstance *f_pdata = &pdata.abi, *f_eavl = &eavl.abi, *f_tab = &tab.abi, *f_bstat = &bstat.abi,
                    *f_perf = &perf.abi;
  const std::pair<Fake<ExtensionInstance>*, ExtensionInstance**> instances[] = {
      {&pdata, &f_pdata}, {&eavl, &f_eavl}, {&tab, &f_tab}, {&bstat, &f_bstat}, {&perf, &f_perf}};
  for (auto [fake, field] : instances) {
    fake->abi.release = &release_instance;
    fake->field = field;
  }
  TableFactoryOps factory_ops{};
  factory_ops.release = &release_factory;
  Fake<TableFactory> factory{{}, "factory"};
  factory.abi.ops = &factory_ops;
  TableFactory* f_factory = &factory.abi;
  factory.field = &f_factory;
  PosteriorStatsOps stats_ops{};
  stats_ops.release = &release_stats;
  Fake<PosteriorStatsObject> stats{{}, "statistics"};
  stats.abi.ops = &stats_ops;
  PosteriorStatsObject* f_stats = &stats.abi;
  stats.field = &f_stats;
  void* feed = nullptr;  // no feed object was made
  LevInstance lev{};
  lev.feed_cell = &feed;

  const SessionExtensions x{f_pdata, f_eavl, f_tab, f_bstat, f_perf, f_factory};
  session_release_extensions(x, f_stats, &lev);
  EXPECT_EQ(g_released, (std::vector<std::string>{"vxpdata", "vxeavl", "factory", "vxtab", "statistics", "vxbstat",
                                                  "vxperf"}));
  for (void* field : {static_cast<void*>(f_pdata), static_cast<void*>(f_eavl), static_cast<void*>(f_tab),
                      static_cast<void*>(f_bstat), static_cast<void*>(f_perf), static_cast<void*>(f_factory),
                      static_cast<void*>(f_stats)})
    EXPECT_EQ(field, nullptr);

  // A second end of the step finds nothing left to release; so does one that never loaded anything
  // or has no levelization.
  g_released.clear();
  session_release_extensions(x, f_stats, &lev);
  session_release_extensions(x, f_stats, nullptr);
  EXPECT_TRUE(g_released.empty());

  // Objects without a release operation are only forgotten.
  TableFactoryOps no_ops{};
  Fake<TableFactory> bare{{}, "bare"};
  bare.abi.ops = &no_ops;
  TableFactory* f_bare = &bare.abi;
  session_release_table_factory(f_bare);
  EXPECT_EQ(f_bare, nullptr);
  EXPECT_TRUE(g_released.empty());
}

// The bridge record of a stand-in step: its release is what gives the pool and the record back.
std::vector<void*> g_bridge_released;
int32_t bridge_release(void** object) {
  g_bridge_released.push_back(*object);
  return 0;
}

TEST_F(SessionReleaseTest, PoolAndBridgeGoBackThroughTheBridge) {
  BridgeOps ops{};
  ops.release = &bridge_release;
  SupervisorBridgeRecord bridge{};
  bridge.tag = kBridgeTag;
  bridge.ops = &ops;
  StepRecord step{};
  step.bridge_record = &bridge;
  int pool_object = 0;
  auto* pool = reinterpret_cast<MemoryPool*>(&pool_object);

  g_bridge_released.clear();
  session_give_back_pool(&step, pool);
  EXPECT_EQ(pool, nullptr);
  EXPECT_EQ(g_bridge_released, std::vector<void*>{&pool_object});
  session_give_back_pool(&step, pool);  // nothing left to give
  EXPECT_EQ(g_bridge_released.size(), 1u);

  // Without a bridge (or its release) the pool stays where it is.
  pool = reinterpret_cast<MemoryPool*>(&pool_object);
  StepRecord bare{};
  session_give_back_pool(&bare, pool);
  EXPECT_EQ(pool, reinterpret_cast<MemoryPool*>(&pool_object));

  g_bridge_released.clear();
  session_release_bridge(&step, &pool);
  EXPECT_EQ(pool, nullptr);
  EXPECT_EQ(g_bridge_released, std::vector<void*>{&bridge});
  session_release_bridge(&bare, nullptr);
  EXPECT_EQ(g_bridge_released.size(), 1u);
}

TEST_F(SessionReleaseTest, ABridgeRecordWithAnotherTagEndsTheStep) {
  SupervisorBridgeRecord bridge{};
  StepRecord step{};
  step.bridge_record = &bridge;
  bridge.tag = kBridgeTag;
  session_check_bridge_tag(&step);  // the bridge's own tag
  session_check_bridge_tag(nullptr);
  StepRecord empty{};
  session_check_bridge_tag(&empty);
  EXPECT_EQ(test::log_text(), "");

  bridge.tag = static_cast<int16_t>(kBridgeTag + 1);
  try {
    session_check_bridge_tag(&step);
    ADD_FAILURE() << "the step went on";
  } catch (const host::StepEnded& e) {
    EXPECT_EQ(e.code, STEP_SETUP_FAILED);
  }
  EXPECT_EQ(test::logged("ERROR: Failed to load supervisor bridge for Quillon tasks."), 1) << test::log_text();
}

TEST_F(SessionReleaseTest, BlocksAreZeroFilledAndReplaceTheEarlierOne) {
  MemoryPool* pool = host::create_pool(0, "proc-session");
  auto* first = static_cast<unsigned char*>(session_take_block(pool, nullptr, 64));
  ASSERT_NE(first, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(first[i], 0) << i;
  std::memset(first, 0xAB, 64);
  // The earlier block goes back before the new one is taken.
  int64_t* field = reinterpret_cast<int64_t*>(first);
  session_take(pool, field, 128);
  ASSERT_NE(field, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(field[i], 0) << i;
  pool->destroy(pool);
}

}  // namespace
}  // namespace zyl
