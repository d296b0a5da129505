// The partitioned-data extension vxpdata: rows kept in partitions by key, whole-data and per-partition
// reads, and passes that run a worker per partition on a persistent pool of threads.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "host/abi/pdata.h"
#include "host/abi/types.h"
#include "platform/extensions.h"
#include "platform/host_state.h"
#include "platform/memory.h"
#include "platform/pass_pool.h"
#include "platform/row_store.h"
#include "platform/step.h"
#include "platform/thread_threshold.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZYL_PDATA_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZYL_PDATA_POISON 1
#endif
#endif
#ifdef ZYL_PDATA_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace zyl::host {

namespace {

constexpr uint32_t kRunnerTag = 0x50415353;  // "PASS"
constexpr uint32_t kThreadTag = 0x54485244;  // "THRD"
// Far more partitions than any machine has threads; beyond it creation fails.
constexpr int32_t kMaxPartitions = 1 << 16;
constexpr size_t kBlockAlign = 64;

std::atomic<uint64_t> g_passes{0};
std::atomic<uint64_t> g_threaded_passes{0};

struct Pdata;

struct Instance {
  PassPool pool;
  std::mutex mu;
  std::set<Pdata*> live;
};

struct Partition {
  DataPartition abi;  // first: the module sees only this
  RowStore store;
  int64_t cursor = 0;
};

struct Runner;

// What the passes of one worker callback cost, for deciding whether the threads pay for themselves.
// Results never depend on the decision: the partitions and the reduce order are the same either way.
constexpr int kSamples = 8;
constexpr int kLossesToBackOff = 8;
struct PassSite {
  PassWorkerFn worker = nullptr;
  // The last passes run whole on the caller's thread; their least is the cost, as being descheduled
  // only ever adds to a time.
  double samples[kSamples] = {};
  int32_t sampled = 0;  // up to kSamples
  int32_t next_sample = 0;
  // Passes on the threads in a row that lost: whose wall time was not well below what the pass costs
  // on the caller's thread. That cost is the larger of the items' CPU time added up (the pass on one
  // thread that is never descheduled, measured afresh with every pass) and the least wall time of the
  // last passes on the caller's thread (on a machine so busy that a thread gets part of a core, one
  // thread would be slower than its CPU time says). So no pass has to run on the caller's thread to
  // keep the cost current (one pass in 64 did: an eighth of the time with 8 threads), and on a free
  // machine a pass whose threads shared a core or woke late loses, however fast an earlier pass on
  // the caller's thread was. The threads are given up only after several losses: threads woken after
  // a run of passes on the caller's thread can take some passes to be spread over free cores again,
  // and one pass slowed by a moment's stall elsewhere must not send the next hundreds back.
  int32_t losses = 0;
  uint32_t skip = 0;     // passes still to run on the caller's thread before the threads are tried again
  uint32_t backoff = 0;  // the last skip; doubles while the threads keep losing
  double serial_ns() const {
    if (sampled == 0) return -1.0;
    double least = samples[0];
    for (int32_t k = 1; k < sampled; ++k) least = samples[k] < least ? samples[k] : least;
    return least;
  }
};

// The threads must save at least this share of the pass's cost to stay in use.
constexpr double kParallelGain = 0.8;
constexpr uint32_t kFirstBackoff = 8;
// Long enough that trying the threads again on a busy machine costs little, short enough that a chain
// of a few hundred iterations gets them back once the machine is free.
constexpr uint32_t kMaxBackoff = 256;
constexpr int kSites = 8;

struct Thread {
  PassThread abi;  // first
  Runner* runner = nullptr;
  int32_t index = 0;
  bool exited = false;
  double cpu_ns = 0.0;  // the item's CPU time, in a pass on the threads
  std::exception_ptr error;
};

struct Runner {
  PassRunner abi;  // first
  Pdata* owner = nullptr;
  std::unique_ptr<Thread[]> threads;
  // One block per partition, each after a header whose last word points to its Thread.
  char* scratch = nullptr;
  size_t block_stride = 0;
  size_t scratch_capacity = 0;
  // The running pass.
  ParallelPassControl* control = nullptr;
  size_t block_size = 0;
  int32_t fail_partition = -1;
  bool time_items = false;  // the pass runs on the threads: each item's CPU time is taken
  bool running = false;  // a pass of this runner is under way (its blocks are in use)
  PassSite sites[kSites];
  int32_t next_site = 0;

  ~Runner() {
    open_scratch();
    std::free(scratch);
  }
  char* block(int32_t i) const { return scratch + static_cast<size_t>(i) * block_stride + kBlockAlign; }
  // Under ASan the blocks of an ended pass are unaddressable until the next pass prepares them.
  void open_scratch() {
#ifdef ZYL_PDATA_POISON
    if (scratch) ASAN_UNPOISON_MEMORY_REGION(scratch, scratch_capacity);
#endif
  }
};

struct Pdata {
  PartitionedData abi;  // first
  Instance* instance = nullptr;
  double* staging = nullptr;
  int32_t stride = 0;  // doubles per stored row
  std::unique_ptr<Partition[]> parts;
  Runner runner;
  int32_t read_part = 0;
  int64_t read_row = 0;

  ~Pdata() { std::free(staging); }
};

Pdata* impl(PartitionedData* d) { return reinterpret_cast<Pdata*>(d); }
Partition* impl(DataPartition* p) { return reinterpret_cast<Partition*>(p); }

// Partition of a key: its remainder by the partition count, so a key's rows stay together and the
// mapping is the same on every run.
int32_t partition_of(int64_t key, int32_t count) {
  uint64_t k = key < 0 ? ~static_cast<uint64_t>(key) : static_cast<uint64_t>(key);
  return static_cast<int32_t>(k % static_cast<uint64_t>(count));
}

// ---- partitions

int32_t part_rewind(DataPartition* p, int32_t) {
  impl(p)->cursor = 0;
  return 0;
}

double* part_next_row(DataPartition* p, int32_t) {
  Partition* q = impl(p);
  if (q->cursor >= p->row_count) return nullptr;
  return p->rows + q->cursor++ * p->row_stride;
}

int32_t part_close(DataPartition* p, int32_t) {
  impl(p)->cursor = 0;
  return 0;
}

double* part_row(DataPartition* p, int64_t index, int32_t) {
  if (index < 0 || index >= p->row_count) return nullptr;
  return p->rows + index * p->row_stride;
}

int32_t part_seek(DataPartition* p, int64_t index, int32_t) {
  if (index < 0 || index > p->row_count) return static_cast<int32_t>(kStatusPdataState);
  impl(p)->cursor = index;
  return 0;
}

int64_t part_row_count(DataPartition* p) { return p->row_count; }

const DataPartitionOps kPartitionOps{nullptr,   &part_rewind, &part_next_row, &part_close,
                                     &part_row, &part_seek,   &part_row_count};

// ---- loading and whole-data reads

int32_t add_row(PartitionedData* d, int64_t key, int32_t length, int32_t) {
  Pdata* p = impl(d);
  if (d->loaded) return static_cast<int32_t>(kStatusPdataState);
  if (length < 0 || length > d->row_bytes) return static_cast<int32_t>(kStatusWrongType);
  if (d->row_count == INT32_MAX) return static_cast<int32_t>(kStatusPdataNoMemory);
  Partition& part = p->parts[partition_of(key, d->partition_count)];
  if (!part.store.append(p->staging, static_cast<size_t>(length), static_cast<size_t>(p->stride) * 8)) {
    return static_cast<int32_t>(kStatusPdataNoMemory);
  }
  ++part.abi.row_count;
  ++d->row_count;
  return 0;
}

int32_t finish_loading(PartitionedData* d) {
  Pdata* p = impl(d);
  if (d->loaded) return 0;
  for (int32_t i = 0; i < d->partition_count; ++i) {
    Partition& part = p->parts[i];
    part.store.shrink_to_fit();
    part.abi.rows = part.store.data();
  }
  d->loaded = 1;
  return 0;
}

DataPartition* get_partition(PartitionedData* d, int32_t index) {
  if (!d->loaded || index < 0 || index >= d->partition_count) return nullptr;
  return &impl(d)->parts[index].abi;
}

int32_t data_rewind(PartitionedData* d, int32_t) {
  if (!d->loaded) return static_cast<int32_t>(kStatusPdataState);
  impl(d)->read_part = 0;
  impl(d)->read_row = 0;
  return 0;
}

double* data_next_row(PartitionedData* d, int32_t) {
  Pdata* p = impl(d);
  if (!d->loaded) return nullptr;
  while (p->read_part < d->partition_count) {
    DataPartition& part = p->parts[p->read_part].abi;
    if (p->read_row < part.row_count) return part.rows + p->read_row++ * part.row_stride;
    ++p->read_part;
    p->read_row = 0;
  }
  return nullptr;
}

int32_t data_close(PartitionedData* d, int32_t) {
  impl(d)->read_part = 0;
  impl(d)->read_row = 0;
  return 0;
}

int64_t data_total_rows(PartitionedData* d) { return d->row_count; }

void destroy(Pdata* p) { delete p; }

void data_release(PartitionedData** holder) {
  if (!holder || !*holder) return;
  Pdata* p = impl(*holder);
  *holder = nullptr;
  {
    std::lock_guard<std::mutex> lock(p->instance->mu);
    if (!p->instance->live.erase(p)) {
      state().log.line(
          "WARNING: A partitioned data was released twice or was "
          "not made by the host.");
      return;
    }
  }
  destroy(p);
}

const PartitionedDataOps kDataOps{nullptr,      &add_row,       &finish_loading, &get_partition,
                                  &data_rewind, &data_next_row, &data_close,     &data_total_rows,
                                  {},           &data_release};

// ---- passes

Thread* impl(PassThread* t) { return reinterpret_cast<Thread*>(t); }

int32_t thread_partition(PassThread* t) { return impl(t)->index; }
ParallelPassControl* thread_control(PassThread* t) { return impl(t)->runner->control; }
void thread_exit(PassThread* t) { impl(t)->exited = true; }

// Makes room for one block of `size` bytes per partition and points each header at its thread.
bool prepare_scratch(Runner* r, int32_t partitions, size_t size) {
  r->open_scratch();
  const size_t body = (size + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
  const size_t stride = kBlockAlign + (body ? body : kBlockAlign);
  const size_t need = stride * static_cast<size_t>(partitions);
  if (need > r->scratch_capacity) {
    void* p = std::aligned_alloc(kBlockAlign, need);
    if (!p) return false;
    std::free(r->scratch);
    r->scratch = static_cast<char*>(p);
    r->scratch_capacity = need;
  }
  r->block_stride = stride;
  r->block_size = size;
  for (int32_t i = 0; i < partitions; ++i) {
    std::memset(r->block(i) - kBlockAlign, 0, kBlockAlign);
    PassThread* header = &r->threads[i].abi;
    std::memcpy(r->block(i) - sizeof header, &header, sizeof header);
  }
  return true;
}

// One partition's work; runs on a pool lane. Nothing escapes it: a failure is kept for the caller.
void run_partition(void* context, int32_t i) {
  auto* r = static_cast<Runner*>(context);
  Thread& t = r->threads[i];
  char* block = r->block(i);
  // Each lane clears its own blocks, so the pages are first touched where they are used.
  std::memset(block, 0, r->block_size);
  t.exited = false;
  t.error = nullptr;
  ParallelPassControl* c = r->control;
  const double cpu_start = r->time_items ? item_clock_ns() : 0.0;
  try {
    c->worker(block, c->context);
    if (c->hook) c->hook(block, nullptr);
  } catch (...) {
    t.error = std::current_exception();
  }
  if (r->time_items) t.cpu_ns = item_clock_ns() - cpu_start;
  if (i == r->fail_partition) t.exited = true;
}

PassSite& site_of(Runner* r, PassWorkerFn worker) {
  for (PassSite& s : r->sites)
    if (s.worker == worker) return s;
  PassSite& s = r->sites[r->next_site];
  r->next_site = (r->next_site + 1) % kSites;
  s = PassSite{};
  s.worker = worker;
  return s;
}

// Whether a pass of the site goes to the threads: only once its cost on the caller's thread is known
// and large enough, and not while the threads are losing to the caller (a busy machine).
bool use_threads(PassSite& s) {
  if (too_small_for_threads(s.serial_ns())) return false;
  if (s.skip > 0) {
    --s.skip;
    return false;
  }
  return true;
}

// `ns` is the pass's wall time, `work_ns` (threaded passes) its items' CPU time added up.
void record_pass(PassSite& s, bool threaded, double ns, double work_ns) {
  if (!threaded) {
    s.samples[s.next_sample] = ns;
    s.next_sample = (s.next_sample + 1) % kSamples;
    s.sampled = std::min(s.sampled + 1, kSamples);
    return;
  }
  if (ns <= kParallelGain * std::max(work_ns, s.serial_ns())) {
    s.backoff = 0;
    s.losses = 0;
    return;
  }
  if (++s.losses < kLossesToBackOff) return;
  s.losses = 0;
  s.backoff = s.backoff == 0 ? kFirstBackoff : std::min(2 * s.backoff, kMaxBackoff);
  s.skip = s.backoff;
}

// Hands a worker's exception to this thread: an ended step is ended here, where its callbacks may run.
[[noreturn]] void rethrow_on_caller(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const StepEnded& e) {
    end_step(e.code);
  }
  std::terminate();  // not reached: a matching catch ended the step, any other exception went on
}

int32_t run_pass(PassRunner* runner, ParallelPassControl* control) {
  auto* r = reinterpret_cast<Runner*>(runner);
  if (!control || !control->worker || !control->data || !*control->data) {
    return static_cast<int32_t>(kStatusNullPointer);
  }
  Pdata* p = r->owner;
  if (&p->abi != *control->data) return static_cast<int32_t>(kStatusWrongType);
  if (!p->abi.loaded) return static_cast<int32_t>(kStatusPdataState);
  // A pass of the same data from inside one of its own workers or reduces would overwrite the
  // blocks the running pass uses.
  if (r->running) return static_cast<int32_t>(kStatusPdataState);
  struct Running {
    bool& flag;
    explicit Running(bool& f) : flag(f) { flag = true; }
    ~Running() { flag = false; }
  } running(r->running);
  g_passes.fetch_add(1, std::memory_order_relaxed);
  const int32_t n = p->abi.partition_count;
  const Knobs& knobs = state().knobs;
  Instance* inst = p->instance;
  // A pass started while another runs (a pass inside a worker) runs serially on its own thread.
  std::unique_lock<std::mutex> busy(inst->pool.busy, std::try_to_lock);
  const bool serial = !busy.owns_lock() || knobs.pdata_serial;
  // A negative size is one that did not fit the field: no block is small enough to be safe.
  if (control->scratch_size < 0) {
    state().log.line(
        "ERROR: A parallel pass asked for a scratch block larger than the host can give (over 2 GiB per partition).");
    return static_cast<int32_t>(kStatusPdataNoMemory);
  }
  const size_t size = static_cast<size_t>(control->scratch_size);
  if (!prepare_scratch(r, n, size)) return static_cast<int32_t>(kStatusPdataNoMemory);
  r->control = control;
  r->fail_partition = knobs.pdata_fail_partition;
  control->result_scratch = r->block(0);
  PassSite& site = site_of(r, control->worker);
  const bool forced = knobs.pdata_parallel || knobs.pdata_refuse_threads;
  const bool threaded = !serial && n > 1 && (forced || use_threads(site));
  r->time_items = threaded;
  if (threaded) g_threaded_passes.fetch_add(1, std::memory_order_relaxed);
  const double start = pass_clock_ns();
  if (!threaded) {
    PassPool::run_serial(n, &run_partition, r);
  } else if (!inst->pool.run(n, &run_partition, r, knobs.pdata_refuse_threads)) {
    state().log.line("ERROR: The host could not start the threads of a parallel pass.");
    return static_cast<int32_t>(kStatusPassNoThreads);
  }
  const double wall = pass_clock_ns() - start;
  double work = 0.0;
  for (int32_t i = 0; threaded && i < n; ++i) work += r->threads[i].cpu_ns;
  record_pass(site, threaded, wall, work);
  busy = {};
  bool exited = false;
  std::exception_ptr error;  // the lowest partition's, so the same failure wins on every run
  for (int32_t i = 0; i < n; ++i) {
    if (r->threads[i].error && !error) error = r->threads[i].error;
    r->threads[i].error = nullptr;
    exited = exited || r->threads[i].exited;
  }
  if (error) rethrow_on_caller(error);
  if (exited) return static_cast<int32_t>(kStatusPassExited);
  // A fixed fold into block 0 on this thread: the merged results never depend on timing.
  if (control->reduce) {
    for (int32_t i = 1; i < n; ++i) control->reduce(r->block(0), r->block(i));
  }
  return 0;
}

// Ending a pass releases its blocks: the merged block is overwritten (every double a NaN, every
// flag set) and, under ASan, every block is poisoned, so a caller that reads the results after the
// end fails at once instead of reading what the next pass may have written.
void end_pass(PassRunner* runner, ParallelPassControl* control) {
  auto* r = reinterpret_cast<Runner*>(runner);
  if (!r || !control || r->running || !r->scratch || control->result_scratch != r->block(0)) return;
  control->result_scratch = nullptr;
  std::memset(r->block(0), 0xFF, r->block_size);
#ifdef ZYL_PDATA_POISON
  const int32_t n = r->owner->abi.partition_count;
  for (int32_t i = 0; i < n; ++i) ASAN_POISON_MEMORY_REGION(r->block(i), r->block_size);
#endif
}

PartitionedData* create(ExtensionInstance* instance, const PdataCreateRequest* request) {
  if (!request) return nullptr;
  int32_t row_bytes = request->row_bytes;
  int32_t partitions = request->partitions;
  uint8_t keyed = request->keyed_blocks;
  if (request->source) {
    row_bytes = request->source->row_bytes;
    partitions = request->source->partition_count;
    keyed = request->source->keyed_blocks;
  }
  if (row_bytes <= 0 || partitions <= 0 || partitions > kMaxPartitions) return nullptr;
  if (!memory_request_allowed()) return nullptr;
  auto* inst = static_cast<Instance*>(reinterpret_cast<ExtensionImpl*>(instance)->state);
  auto* p = new Pdata();
  p->instance = inst;
  p->stride = (row_bytes + 7) / 8;
  p->staging = static_cast<double*>(std::calloc(static_cast<size_t>(p->stride), 8));
  p->parts = std::make_unique<Partition[]>(static_cast<size_t>(partitions));
  p->runner.threads = std::make_unique<Thread[]>(static_cast<size_t>(partitions));
  if (!p->staging) {
    delete p;
    return nullptr;
  }
  for (int32_t i = 0; i < partitions; ++i) {
    Partition& part = p->parts[i];
    part.abi = DataPartition{&kPartitionOps, nullptr, 0, p->stride, i, 0, &part};
    Thread& t = p->runner.threads[i];
    t.abi = PassThread{kThreadTag, 0, &t, &thread_partition, &thread_control, &thread_exit};
    t.runner = &p->runner;
    t.index = i;
  }
  p->runner.abi = PassRunner{kRunnerTag, 0, &p->runner, &run_pass, &end_pass};
  p->runner.owner = p;
  p->abi = PartitionedData{&kDataOps, p->staging, row_bytes, partitions, 0, keyed, 0, {}, &p->runner.abi, p};
  if (StepState* step = state().step) step->pass_partitions = std::max(step->pass_partitions, partitions);
  std::lock_guard<std::mutex> lock(inst->mu);
  inst->live.insert(p);
  return &p->abi;
}

// Releasing the instance releases what it made that is still alive, then stops its threads.
void release_instance_data(ExtensionImpl* e) {
  auto* inst = static_cast<Instance*>(e->state);
  std::set<Pdata*> left;
  {
    std::lock_guard<std::mutex> lock(inst->mu);
    left.swap(inst->live);
  }
  for (Pdata* p : left) destroy(p);
  delete inst;
  e->state = nullptr;
}

}  // namespace

void setup_vxpdata(ExtensionImpl* e) {
  e->state = new Instance();
  set_slot(e, kPdataCreateSlot, &create);
  e->on_release = &release_instance_data;
}

// Passes started since the process began (tests).
uint64_t pdata_pass_count() { return g_passes.load(std::memory_order_relaxed); }

// Of them, those that ran on the pool's threads (benchmarks: whether the timing rule kept the threads).
uint64_t pdata_threaded_pass_count() { return g_threaded_passes.load(std::memory_order_relaxed); }

// The number of threads the instance's pool runs (tests).
size_t pdata_pool_threads(ExtensionInstance* instance) {
  auto* inst = static_cast<Instance*>(reinterpret_cast<ExtensionImpl*>(instance)->state);
  return inst ? inst->pool.thread_count() : 0;
}

}  // namespace zyl::host
