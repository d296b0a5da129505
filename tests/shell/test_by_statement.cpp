// The BY statement's DESCENDING and NOTSORTED reach the host's BY groups.
#include <gtest/gtest.h>

#include "host/binding.h"
#include "host/host_api.h"
#include "records/zorvel_run_context.h"
#include "shell/session.h"
#include "step_harness.h"

namespace zyl {
namespace {

// Compares the number of BY groups a step reads with the expected count. A session hook registers
// a step-end callback, which copies the run's group counter into this global, so failing steps
// give a count as well.
int32_t g_groups = -1;

void count_groups(void*) {
  auto* ctx = static_cast<RunContext*>(current_step_record()->run_context);
  g_groups = ctx->group_counter;
}

void register_count(RunContext*) { host_on_step_end(&count_groups, current_step_record()); }

TEST(ByStatement, DescendingAndNotsorted) {
  test::linked_zorvproc();
  test::WorkFolder work;
  work.write("down.csv", "g,x\n3,1\n3,2\n2,3\n1,4\n");
  work.write("mixed.csv", "g,x\n1,1\n2,2\n1,3\n");
  drv_set_session_hook(&register_count);
  struct Case {
    const char* data;
    const char* by;
    int32_t code, groups;
  };
  // In mixed, g runs 1, 2, 1: NOTSORTED starts a group at each change, giving 3, while plain BY
  // counts 2 groups before the second 1 ends it with 1008.
  const Case cases[] = {
      {"down", "by descending g", 0, 3},
      {"down", "by g", 1008, 1},  // the first group is read, then the order breaks
      {"mixed", "by g notsorted", 0, 3},
      {"mixed", "by g", 1008, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.data) + ": " + c.by);
    // Reset so that a callback that never ran shows as -1, not as the previous case's count.
    g_groups = -1;
    host::state().log.clear();
    host::StepResult r = test::run_zorvel({std::string("proc zorvel data=") + c.data, c.by, "model x ="});
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(g_groups, c.groups);
    if (c.code == 1008) {
      EXPECT_TRUE(host::state().log.contains("not sorted"));
    }
  }
  drv_set_session_hook(nullptr);
}

}  // namespace
}  // namespace zyl
