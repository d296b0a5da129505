// The worker-team extension vxepdl: teams of real threads that run a callback once for every
// submitted item, signal events when a batch is done and close batches.
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "host/abi/types.h"
#include "host/abi/worker_team.h"
#include "platform/events.h"
#include "platform/extensions.h"
#include "platform/host_state.h"
#include "platform/memory.h"

namespace zyl::host {

namespace {

constexpr uint32_t kTeamTag = 0x5445414D;  // "TEAM"
// More items than threads simply queue; this bounds what a large requested count costs.
constexpr int64_t kMaxThreads = 64;

struct Team {
  WorkerTeam abi;  // first: the module sees only this
  ExtensionImpl* owner = nullptr;
  TeamWorkerFn callback = nullptr;
  std::mutex mu;
  std::condition_variable work_cv;
  std::condition_variable done_cv;
  std::deque<void*> queue;
  int64_t outstanding = 0;        // submitted and not yet finished
  int64_t batch_submissions = 0;  // submissions tried since the batch was last closed
  std::vector<void*> events;      // signalled when outstanding drops to 0
  std::exception_ptr failure;     // first exception a callback let out, handed to close_batch
  bool stopping = false;
  std::vector<std::thread> threads;
};

std::mutex g_mu;
std::set<Team*> g_teams;

Team* impl(WorkerTeam* team) { return reinterpret_cast<Team*>(team); }

// Called with the team's lock held.
void item_done(Team* t) {
  if (--t->outstanding > 0) return;
  for (void* e : t->events) signal_event(e);
  t->events.clear();
  t->done_cv.notify_all();
}

void worker_loop(Team* t) {
  std::unique_lock<std::mutex> lock(t->mu);
  for (;;) {
    t->work_cv.wait(lock, [t] { return t->stopping || !t->queue.empty(); });
    if (t->queue.empty()) return;  // stopping, and nothing is left to run
    void* item = t->queue.front();
    t->queue.pop_front();
    lock.unlock();
    std::exception_ptr failure;
    try {
      t->callback(&t->abi, item);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure && !t->failure) t->failure = failure;
    item_done(t);
  }
}

int32_t team_submit(WorkerTeam* team, void* item, int64_t, int64_t, int64_t) {
  Team* t = impl(team);
  const Knobs& knobs = state().knobs;
  {
    std::lock_guard<std::mutex> lock(t->mu);
    const int64_t n = ++t->batch_submissions;
    if (t->stopping || knobs.team_refuses || (knobs.team_refuse_from > 0 && n >= knobs.team_refuse_from)) {
      return static_cast<int32_t>(kStatusTeamRefused);
    }
    t->queue.push_back(item);
    ++t->outstanding;
  }
  t->work_cv.notify_one();
  return 0;
}

int32_t team_signal_when_done(WorkerTeam* team, HostEvent* event) {
  if (!event) return static_cast<int32_t>(kStatusNullPointer);
  if (state().knobs.team_signal_fails) return static_cast<int32_t>(kStatusTeamRefused);
  Team* t = impl(team);
  std::lock_guard<std::mutex> lock(t->mu);
  if (t->outstanding == 0) signal_event(event);
  else t->events.push_back(event);
  return 0;
}

int32_t team_close_batch(WorkerTeam* team) {
  Team* t = impl(team);
  std::exception_ptr failure;
  {
    std::unique_lock<std::mutex> lock(t->mu);
    t->done_cv.wait(lock, [t] { return t->outstanding == 0; });
    t->batch_submissions = 0;
    t->events.clear();
    failure = t->failure;
    t->failure = nullptr;
  }
  if (failure) std::rethrow_exception(failure);
  return 0;
}

// Lets queued items finish, stops the threads and frees the team.
void stop_and_free(Team* t) {
  {
    std::lock_guard<std::mutex> lock(t->mu);
    t->stopping = true;
  }
  t->work_cv.notify_all();
  for (std::thread& th : t->threads) th.join();
  delete t;
}

void team_release(WorkerTeam* team) {
  Team* t = impl(team);
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_teams.erase(t)) {
      state().log.line("WARNING: A worker team was released twice or was not made by the host.");
      return;
    }
  }
  stop_and_free(t);
}

WorkerTeam* team_create(ExtensionInstance* instance, const WorkerTeamParams* params, int64_t, int64_t) {
  if (!params || params->workers <= 0 || !params->callback) return nullptr;
  if (!memory_request_allowed("a new worker team")) return nullptr;
  auto* t = new Team();
  t->abi = WorkerTeam{kTeamTag, 0, t, &team_release, &team_submit, nullptr, &team_close_batch, nullptr,
                      &team_signal_when_done};
  t->owner = reinterpret_cast<ExtensionImpl*>(instance);
  t->callback = params->callback;
  const int64_t count = params->workers < kMaxThreads ? params->workers : kMaxThreads;
  try {
    for (int64_t i = 0; i < count; ++i) t->threads.emplace_back(worker_loop, t);
  } catch (const std::system_error&) {
    state().log.line("ERROR: The host could not start the threads of a worker team.");
    stop_and_free(t);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_mu);
  g_teams.insert(t);
  return &t->abi;
}

// Releasing an instance releases the teams it made that are still alive.
void release_teams_of(ExtensionImpl* owner) {
  std::vector<Team*> mine;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    for (auto it = g_teams.begin(); it != g_teams.end();) {
      if ((*it)->owner == owner) {
        mine.push_back(*it);
        it = g_teams.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Team* t : mine) stop_and_free(t);
}

void setup(ExtensionImpl* e) {
  set_slot(e, kTeamCreateSlot, &team_create);
  e->on_release = &release_teams_of;
}

struct Register {
  Register() { register_extension("vxepdl", &setup); }
} g_register;

}  // namespace

size_t live_team_count() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_teams.size();
}

size_t release_worker_teams() {
  std::set<Team*> left;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    left.swap(g_teams);
  }
  for (Team* t : left) stop_and_free(t);
  return left.size();
}

}  // namespace zyl::host
