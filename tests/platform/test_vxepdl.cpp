// The vxepdl worker team: items run on team threads, events are signalled when a batch is done,
// closing waits for the batch, and the knobs make the team refuse work or events fail.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/abi/types.h"
#include "host/abi/worker_team.h"
#include "platform/environment.h"
#include "platform/events.h"
#include "platform/extensions.h"
#include "platform/host_state.h"
#include "platform/memory.h"

namespace zyl::host {

size_t live_team_count();
size_t release_worker_teams();

namespace {

// The atomic makes an item neither copyable nor movable, so the tests size their vectors once and
// the submitted addresses stay valid. The vector must outlive the batch. The plain fields are set
// before submission, and the thread id is read only after the batch is done.
struct Item {
  std::atomic<int> runs{0};
  std::thread::id thread;
  int delay_ms = 0;
  bool fail = false;
};

// The order matters: a failing item throws before it is counted, so its run count stays 0, and the
// thread id is stored before the count goes up.
int32_t run_item(void*, void* p) {
  auto* item = static_cast<Item*>(p);
  if (item->delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(item->delay_ms));
  if (item->fail) throw std::runtime_error("item failed");
  item->thread = std::this_thread::get_id();
  item->runs.fetch_add(1);
  return 0;
}

class TeamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_init();
    // Saved here and put back in TearDown, so a knob stays confined to its test even when an
    // ASSERT leaves that test early.
    knobs_ = state().knobs;
    state().log.set_echo(false);
    state().log.clear();
    reset_memory_requests();
    instance_ = load_extension("vxepdl");
    ASSERT_NE(instance_, nullptr);
  }
  void TearDown() override {
    state().knobs = knobs_;
    // A test that has released the instance itself sets the pointer to null. Releasing the
    // instance also releases teams still alive, so the count is checked afterwards.
    if (instance_) instance_->release(instance_);
    EXPECT_EQ(live_team_count(), 0u);
  }

  WorkerTeam* make_team(int64_t workers, TeamWorkerFn fn = &run_item) {
    WorkerTeamParams params{};
    params.workers = workers;
    params.max_workers = workers;
    params.items_per_call = 1;
    params.callback = fn;
    params.flags = kTeamFlagsDefault;
    auto create = reinterpret_cast<TeamCreateFn>(reinterpret_cast<void**>(instance_)[kTeamCreateSlot / 8]);
    return create(instance_, &params, 0, 0);
  }
  HostEvent* make_event() {
    HostEnvironment* env = environment();
    EventParams params{};
    return static_cast<HostEvent*>(env->create_event(env, &params, 0, 0));
  }

  Knobs knobs_;
  ExtensionInstance* instance_ = nullptr;
};

TEST_F(TeamTest, RunsEveryItemOnceOnTeamThreadsAndSignalsWhenDone) {
  WorkerTeam* team = make_team(4);
  ASSERT_NE(team, nullptr);
  EXPECT_EQ(live_team_count(), 1u);
  const size_t events_before = live_event_count();
  // The same team serves three batches, so closing a batch must leave it ready for new work.
  for (int batch = 0; batch < 3; ++batch) {
    std::vector<Item> items(16);
    for (Item& it : items) {
      it.delay_ms = 1;
      ASSERT_EQ(team->submit(team, &it, 0, 0, 0), 0);
    }
    HostEvent* event = make_event();
    ASSERT_NE(event, nullptr);
    ASSERT_EQ(team->signal_when_done(team, event), 0);
    void* events[1] = {event};
    int32_t result = -1;
    // The timeout of -1 waits without limit; the check of the event count after the loop then
    // shows that no event is left over.
    ASSERT_EQ(wait_events(1, events, &result, 1, -1), 0);
    // The event is only signalled after the last item finished.
    std::set<std::thread::id> threads;
    for (Item& it : items) {
      EXPECT_EQ(it.runs.load(), 1);
      threads.insert(it.thread);
    }
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    // An upper bound only, because a fast thread may take several items and another none.
    EXPECT_LE(threads.size(), 4u);
    EXPECT_EQ(team->close_batch(team), 0);
    event->release(event);
  }
  EXPECT_EQ(live_event_count(), events_before);
  team->release(team);
  EXPECT_EQ(live_team_count(), 0u);
}

TEST_F(TeamTest, ClosingWaitsForEverySubmittedItem) {
  WorkerTeam* team = make_team(2);
  ASSERT_NE(team, nullptr);
  std::vector<Item> items(6);
  for (Item& it : items) {
    // The delay makes it likely that items are still running when the batch is closed: six items
    // of 5 ms on two workers take about 15 ms.
    it.delay_ms = 5;
    ASSERT_EQ(team->submit(team, &it, 0, 0, 0), 0);
  }
  EXPECT_EQ(team->close_batch(team), 0);
  for (Item& it : items) EXPECT_EQ(it.runs.load(), 1);
  // With nothing outstanding an event is signalled at once.
  HostEvent* event = make_event();
  ASSERT_EQ(team->signal_when_done(team, event), 0);
  void* events[1] = {event};
  int32_t result = -1;
  // A timeout of 0 does not wait, so this succeeds only if the event was signalled before the
  // call.
  EXPECT_EQ(wait_events(1, events, &result, 1, 0), 0);
  event->release(event);
  team->release(team);
}

TEST_F(TeamTest, KnobsRefuseSubmissionsAndSignals) {
  WorkerTeam* team = make_team(2);
  ASSERT_NE(team, nullptr);
  std::vector<Item> items(4);

  state().knobs.team_refuses = true;
  EXPECT_EQ(static_cast<uint32_t>(team->submit(team, &items[0], 0, 0, 0)), kStatusTeamRefused);
  // Ends the batch that saw the refusal, so that the counting below starts with a new one.
  team->close_batch(team);
  state().knobs.team_refuses = false;

  // From the third submission of a batch on; a new batch starts counting again.
  state().knobs.team_refuse_from = 3;
  for (int batch = 0; batch < 2; ++batch) {
    EXPECT_EQ(team->submit(team, &items[0], 0, 0, 0), 0);
    EXPECT_EQ(team->submit(team, &items[1], 0, 0, 0), 0);
    EXPECT_EQ(static_cast<uint32_t>(team->submit(team, &items[2], 0, 0, 0)), kStatusTeamRefused);
    EXPECT_EQ(static_cast<uint32_t>(team->submit(team, &items[3], 0, 0, 0)), kStatusTeamRefused);
    EXPECT_EQ(team->close_batch(team), 0);
  }
  // Two accepted submissions in each of two batches: items 0 and 1 ran twice, and the refused
  // items never ran.
  EXPECT_EQ(items[0].runs.load(), 2);
  EXPECT_EQ(items[1].runs.load(), 2);
  EXPECT_EQ(items[2].runs.load(), 0);
  EXPECT_EQ(items[3].runs.load(), 0);
  state().knobs.team_refuse_from = 0;

  HostEvent* event = make_event();
  state().knobs.team_signal_fails = true;
  EXPECT_NE(team->signal_when_done(team, event), 0);
  state().knobs.team_signal_fails = false;
  EXPECT_NE(team->signal_when_done(team, nullptr), 0);
  event->release(event);

  // Event creation fails under its knob.
  state().knobs.event_fails = true;
  EXPECT_EQ(make_event(), nullptr);
  state().knobs.event_fails = false;
  team->release(team);
}

TEST_F(TeamTest, ACallbackFailureReachesTheCloser) {
  WorkerTeam* team = make_team(2);
  ASSERT_NE(team, nullptr);
  std::vector<Item> items(3);
  items[1].fail = true;
  for (Item& it : items) ASSERT_EQ(team->submit(team, &it, 0, 0, 0), 0);
  // The exception thrown on a team thread is kept and thrown again to the caller of close_batch.
  // The other two items still run.
  EXPECT_THROW(team->close_batch(team), std::runtime_error);
  EXPECT_EQ(items[0].runs.load() + items[2].runs.load(), 2);
  EXPECT_EQ(team->close_batch(team), 0);  // handed over once
  team->release(team);
}

TEST_F(TeamTest, CreationRefusesBadParametersAndFailedMemory) {
  EXPECT_EQ(make_team(0), nullptr);
  EXPECT_EQ(make_team(-1), nullptr);
  EXPECT_EQ(make_team(2, nullptr), nullptr);
  auto create = reinterpret_cast<TeamCreateFn>(reinterpret_cast<void**>(instance_)[kTeamCreateSlot / 8]);
  EXPECT_EQ(create(instance_, nullptr, 0, 0), nullptr);
  // Counting starts again here, so that the first request is one made while creating the team and
  // not an earlier one. TearDown restores the knob.
  reset_memory_requests();
  state().knobs.fail_alloc = 1;
  EXPECT_EQ(make_team(2), nullptr);
  EXPECT_EQ(live_team_count(), 0u);
}

TEST_F(TeamTest, TeamsLeftAliveAreReleasedWithTheirInstanceOrAtTheEnd) {
  // A requested count far above the thread cap still runs everything.
  WorkerTeam* big = make_team(1000);
  ASSERT_NE(big, nullptr);
  std::vector<Item> items(100);
  for (Item& it : items) ASSERT_EQ(big->submit(big, &it, 0, 0, 0), 0);
  big->close_batch(big);
  for (Item& it : items) EXPECT_EQ(it.runs.load(), 1);

  // The pointer is not kept on purpose of the count below: with the big team still alive there are
  // two, and releasing the instance must free both.
  ASSERT_NE(make_team(2), nullptr);
  EXPECT_EQ(live_team_count(), 2u);
  instance_->release(instance_);
  // Keeps TearDown from releasing the instance a second time.
  instance_ = nullptr;
  EXPECT_EQ(live_team_count(), 0u);

  ExtensionInstance* other = load_extension("vxepdl");
  // Assigned before make_team, which reads the create function from this member, and so that
  // TearDown releases the new instance.
  instance_ = other;
  WorkerTeam* team = make_team(3);
  ASSERT_NE(team, nullptr);
  // Returns the number of teams it released. The team pointer must not be used after this.
  EXPECT_EQ(release_worker_teams(), 1u);
  EXPECT_EQ(live_team_count(), 0u);
}

TEST_F(TeamTest, ReleasingATeamTwiceIsReportedNotFatal) {
  WorkerTeam* team = make_team(1);
  ASSERT_NE(team, nullptr);
  // The slot is read once: the second call must not touch the freed team.
  TeamReleaseFn release = team->release;
  release(team);
  release(team);
  // SetUp cleared the log, so the message comes from this test.
  EXPECT_TRUE(state().log.contains("worker team was released twice"));
}

}  // namespace
}  // namespace zyl::host
