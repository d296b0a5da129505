// Session set-up and the end of a step: the bridge, the extensions, RDV failures and the releases.
#include <gtest/gtest.h>

#include <new>

#include "host/abi/rdv.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/rdv.h"
#include "platform/extensions.h"
#include "platform/memory.h"
#include "records/zorvel_run_context.h"
#include "shell/session.h"
#include "step_harness.h"

namespace zyl {
namespace {

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    work_.write("d.csv", "y,x\n1,2\n3,4\n");
    host::state().log.clear();
    knobs_ = host::state().knobs;
  }
  static host::StepResult run() { return test::run_zorvel({"proc zorvel data=d", "model y = x"}); }
  test::WorkFolder work_;
  void TearDown() override {
    host::state().knobs = knobs_;
    drv_set_session_hook(nullptr);
  }
  host::Knobs knobs_;
};

TEST_F(SessionTest, AStepWithoutFaultsReleasesEverything) {
  size_t pools = host::live_pool_count();
  host::StepResult r = run();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.leaked_pools, 0u);
  EXPECT_EQ(r.leaked_instances, 0u);
  EXPECT_EQ(host::live_pool_count(), pools);
  EXPECT_EQ(host::live_extension_count(), 0u);
  // The end of the step publishes the advanced seed.
  EXPECT_EQ(host::state().macros.count("SYSRANEND"), 1u);
}

TEST_F(SessionTest, SetUpFailuresEndTheStepWith1012AndReleaseWhatWasMade) {
  struct Case {
    const char* name;
    void (*apply)(host::Knobs&);
    const char* log_text;
  };
  const Case cases[] = {
      {"vxperf missing", [](host::Knobs& k) { k.missing_extensions = {"vxperf"}; }, "vxperf"},
      {"vxpdata missing", [](host::Knobs& k) { k.missing_extensions = {"vxpdata"}; }, "vxpdata"},
      {"vxtab missing", [](host::Knobs& k) { k.missing_extensions = {"vxtab"}; }, "vxtab"},
      {"bridge fails", [](host::Knobs& k) { k.bridge_fails = true; },
       "ERROR: Failed to load supervisor bridge for Quillon tasks."},
      // A bridge image without its entry point once went on to make the pool through nothing.
      {"bridge image without entry point", [](host::Knobs& k) { k.bridge_no_entry = true; },
       "ERROR: Failed to load supervisor bridge for Quillon tasks."},
      {"RDV connection fails", [](host::Knobs& k) { k.rdv_status[-1] = -5; },
       "ERROR: The output delivery system could not be reached (status 0xFFFFFFFB)."},
      // A failed open of the output manager must not end the step with its negative status.
      {"RDV manager open fails", [](host::Knobs& k) { k.rdv_status[RDV_OPEN] = static_cast<int32_t>(0x80001234u); },
       "ERROR: The output manager could not be opened (status 0x80001234)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::state().knobs = knobs_;
    c.apply(host::state().knobs);
    host::state().log.clear();
    host::StepResult r = run();
    EXPECT_EQ(r.code, 1012);
    EXPECT_EQ(r.leaked_pools, 0u);
    EXPECT_EQ(r.leaked_instances, 0u);
    EXPECT_TRUE(host::state().log.contains(c.log_text));
  }
}

// Memory that a library container could not get once left the step as an internal error (1012).
TEST_F(SessionTest, ALibraryOutOfMemoryEndsTheStepWith1016AndAnError) {
  drv_set_session_hook([](RunContext*) { throw std::bad_alloc(); });
  host::StepResult r = run();
  drv_set_session_hook(nullptr);
  EXPECT_EQ(r.code, 1016);
  EXPECT_TRUE(host::state().log.contains("ERROR: The ZORVEL step ran out of memory."));
  EXPECT_FALSE(host::state().log.contains("Internal error"));
  EXPECT_EQ(r.leaked_pools, 0u);
  EXPECT_EQ(r.leaked_instances, 0u);
}

TEST_F(SessionTest, FailedRdvRequestsEndWith120UnlessTolerated) {
  struct Case {
    uint32_t status;
    int32_t code;
  };
  // Bits 11 to 21 equal to 0x3F and low bits 0x35 are tolerated whatever the other bits are.
  const Case cases[] = {
      {0x8001F835u, 0}, {(0xC03FF835u & ~0x3FF800u) | 0x1F800u, 0}, {0x8001F836u, 120}, {0x8002F835u, 120},
      {0x80008001u, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    host::state().knobs = knobs_;
    host::state().knobs.rdv_status[RDV_PROC_INFO] = static_cast<int32_t>(c.status);
    host::StepResult r = run();
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.leaked_pools, 0u);
    EXPECT_EQ(r.leaked_instances, 0u);
  }
}

// RDV dispatch over a hand-made class chain.
int32_t g_called_with = 0;
int32_t method_handler(RdvObject*, void* data, int32_t constant, int32_t, RdvAttribute*) {
  g_called_with = constant;
  return data ? 11 : 22;
}

TEST(RdvInvoke, WalksBucketsThenParents) {
  RdvHandlerRecord handler{&method_handler, nullptr, 7, 0};
  RdvMethodNode in_parent{nullptr, nullptr, &handler, 300, 0};
  RdvMethodNode collide{nullptr, nullptr, &handler, 147 + 16, 0};  // same bucket, other code
  RdvMethodNode in_child{&collide, &handler, &handler, 147, 0};
  RdvMethodNode* parent_buckets[16] = {};
  RdvMethodNode* child_buckets[16] = {};
  parent_buckets[300 & 15] = &in_parent;
  child_buckets[147 & 15] = &collide;
  collide.next = &in_child;
  RdvClass parent{};
  parent.buckets = parent_buckets;
  parent.mask = 15;
  RdvClass child{};
  child.buckets = child_buckets;
  child.mask = 15;
  child.parent = &parent;
  RdvObject object{&child};

  EXPECT_EQ(rdv_invoke(&object, nullptr, 147, 0, nullptr), 11);
  EXPECT_EQ(g_called_with, 7);
  EXPECT_EQ(rdv_invoke(&object, nullptr, 300, 0, nullptr), 22);
  g_called_with = 0;
  EXPECT_EQ(rdv_invoke(&object, nullptr, 999, 0, nullptr), static_cast<int32_t>(0x80008001u));
  EXPECT_EQ(g_called_with, 0);
  // An explicit class starts the search there.
  EXPECT_EQ(rdv_invoke(&object, &parent, 147, 0, nullptr), static_cast<int32_t>(0x80008001u));
}

}  // namespace
}  // namespace zyl
