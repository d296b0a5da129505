// The vxpdata extension: rows kept by key in partitions, whole-data and per-partition reads, rewritten
// rows, and passes whose results and reduce order do not depend on timing; worker failures and
// exceptions come back to the caller with no worker left running; the knobs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/abi/pdata.h"
#include "host/abi/types.h"
#include "host/pdata.h"
#include "platform/environment.h"
#include "platform/extensions.h"
#include "platform/host_state.h"
#include "platform/memory.h"
#include "platform/pass_pool.h"
#include "platform/step.h"
#include "platform/thread_threshold.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZYL_TEST_HAS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZYL_TEST_HAS_ASAN 1
#endif
#endif
#ifdef ZYL_TEST_HAS_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace zyl::host {

size_t pdata_pool_threads(ExtensionInstance* instance);

namespace {

constexpr int kCols = 8;

struct Row {
  int64_t key;
  double values[kCols];
};

// Values of very different magnitudes, so that a sum done in another order comes out different.
std::vector<Row> make_rows(size_t n, int64_t keys, uint32_t seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int> e(-30, 30);
  std::uniform_int_distribution<int64_t> k(0, keys - 1);
  std::vector<Row> rows(n);
  for (Row& r : rows) {
    r.key = k(gen);
    for (double& v : r.values) v = std::ldexp(u(gen), e(gen));
  }
  return rows;
}

class PdataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_init();
    knobs_ = state().knobs;
    // The passes here are small: without this most would run on the caller's thread.
    state().knobs.pdata_parallel = true;
    state().log.set_echo(false);
    state().log.clear();
    reset_memory_requests();
    instance_ = load_extension("vxpdata");
    ASSERT_NE(instance_, nullptr);
  }
  void TearDown() override {
    state().knobs = knobs_;
    if (instance_) instance_->release(instance_);
  }

  PartitionedData* load(const std::vector<Row>& rows, int32_t partitions, uint8_t keyed = 0) {
    PartitionedData* d = pdata_create(instance_, kCols * 8, keyed, partitions);
    if (!d) return nullptr;
    for (const Row& r : rows) {
      std::memcpy(d->row_buffer, r.values, sizeof r.values);
      EXPECT_EQ(pdata_add_row(d, r.key), 0);
    }
    EXPECT_EQ(pdata_finish_loading(d), 0);
    return d;
  }

  Knobs knobs_;
  ExtensionInstance* instance_ = nullptr;
};

TEST_F(PdataTest, RowsOfOneKeyShareAPartitionInInputOrder) {
  const std::vector<Row> rows = make_rows(5000, 37, 1);
  for (int32_t t : {1, 2, 3, 8}) {
    PartitionedData* d = load(rows, t);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->partition_count, t);
    EXPECT_EQ(pdata_total_rows(d), 5000);
    // Where each row went, found by walking the partitions in order.
    std::vector<int32_t> home(37, -1);
    std::vector<size_t> next_of_key(37, 0);
    std::vector<std::vector<size_t>> rows_of_key(37);
    for (size_t i = 0; i < rows.size(); ++i) rows_of_key[rows[i].key].push_back(i);
    int64_t seen = 0;
    for (int32_t p = 0; p < t; ++p) {
      DataPartition* part = pdata_partition(d, p);
      ASSERT_NE(part, nullptr);
      EXPECT_EQ(part->index, p);
      ASSERT_EQ(part_rewind(part, kPdataRead), 0);
      // Rows of a partition come in input order; each key's rows all land here, in order.
      size_t last_input = 0;
      int64_t j = 0;
      for (double* row = part_next_row(part); row; row = part_next_row(part), ++j) {
        EXPECT_EQ(row, part_row(part, j));
        size_t input = rows.size();
        for (int64_t key = 0; key < 37 && input == rows.size(); ++key) {
          size_t n = next_of_key[key];
          if (n < rows_of_key[key].size() &&
              std::memcmp(rows[rows_of_key[key][n]].values, row, sizeof(double) * kCols) == 0) {
            input = rows_of_key[key][n];
            ++next_of_key[key];
            if (home[key] < 0) home[key] = p;
            EXPECT_EQ(home[key], p) << "key " << key << " spans partitions";
          }
        }
        ASSERT_LT(input, rows.size())
            << "row " << j << " of partition " << p << " is not the next of its key";
        if (j > 0) {
          EXPECT_GT(input, last_input);
        }
        last_input = input;
      }
      EXPECT_EQ(j, part_row_count(part));
      EXPECT_EQ(part->ops->row(part, j, 0), nullptr);
      EXPECT_EQ(part_close(part, 0), 0);
      seen += j;
    }
    EXPECT_EQ(seen, 5000);
    // With as many keys as partitions or more, every partition holds some key.
    for (int32_t p = 0; p < t; ++p) EXPECT_GT(pdata_partition(d, p)->row_count, 0);
    pdata_release(&d);
    EXPECT_EQ(d, nullptr);
  }
}

TEST_F(PdataTest, TheSameRowsKeysAndCountGiveTheSamePartitions) {
  const std::vector<Row> rows = make_rows(3000, 101, 2);
  PartitionedData* a = load(rows, 5);
  PartitionedData* b = load(rows, 5);
  ASSERT_TRUE(a && b);
  for (int32_t p = 0; p < 5; ++p) {
    DataPartition* pa = pdata_partition(a, p);
    DataPartition* pb = pdata_partition(b, p);
    ASSERT_EQ(pa->row_count, pb->row_count);
    EXPECT_EQ(std::memcmp(pa->rows, pb->rows, sizeof(double) * kCols * pa->row_count), 0);
  }
  pdata_release(&a);
  pdata_release(&b);
}

TEST_F(PdataTest, WholeDataReadsGoPartitionByPartition) {
  const std::vector<Row> rows = make_rows(777, 13, 3);
  PartitionedData* d = load(rows, 4);
  ASSERT_NE(d, nullptr);
  std::vector<const double*> expected;
  for (int32_t p = 0; p < 4; ++p) {
    DataPartition* part = pdata_partition(d, p);
    for (int64_t j = 0; j < part->row_count; ++j) expected.push_back(part_row(part, j));
  }
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(pdata_rewind(d, kPdataRead), 0);
    std::vector<const double*> got;
    for (double* row = pdata_next_row(d); row; row = pdata_next_row(d)) got.push_back(row);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(pdata_next_row(d), nullptr);
    EXPECT_EQ(pdata_close(d, 0), 0);
  }
  pdata_release(&d);
}

TEST_F(PdataTest, RewrittenRowsPersist) {
  const std::vector<Row> rows = make_rows(100, 7, 4);
  PartitionedData* d = load(rows, 3);
  ASSERT_NE(d, nullptr);
  DataPartition* part = pdata_partition(d, 1);
  ASSERT_EQ(part_rewind(part, kPdataRewrite), 0);
  int64_t j = 0;
  for (double* row = part_next_row(part); row; row = part_next_row(part))
    row[kCols - 1] = static_cast<double>(j++);
  EXPECT_EQ(part_close(part, 1), 0);
  ASSERT_GT(j, 0);
  // Later reads, by index, in order and over the whole data, see the rewritten values.
  for (int64_t k = 0; k < j; ++k) EXPECT_EQ(part_row(part, k)[kCols - 1], static_cast<double>(k));
  ASSERT_EQ(part->ops->seek(part, j - 1, 0), 0);
  EXPECT_EQ(part_next_row(part)[kCols - 1], static_cast<double>(j - 1));
  EXPECT_EQ(part_next_row(part), nullptr);
  pdata_rewind(d, kPdataRead);
  int64_t skip = pdata_partition(d, 0)->row_count;
  for (int64_t k = 0; k < skip; ++k) pdata_next_row(d);
  EXPECT_EQ(pdata_next_row(d)[kCols - 1], 0.0);
  pdata_close(d, 0);
  pdata_release(&d);
}

TEST_F(PdataTest, LoadingRulesAndRefusals) {
  // Bad shapes, and the memory knob, give no object.
  EXPECT_EQ(pdata_create(instance_, 0, 0, 2), nullptr);
  EXPECT_EQ(pdata_create(instance_, 64, 0, 0), nullptr);
  EXPECT_EQ(pdata_create(instance_, 64, 0, 1 << 20), nullptr);
  reset_memory_requests();
  state().knobs.fail_alloc = 1;
  EXPECT_EQ(pdata_create(instance_, 64, 0, 2), nullptr);
  state().knobs.fail_alloc = 0;

  PartitionedData* d = pdata_create(instance_, 20, 1, 3);  // not a whole number of doubles
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->row_bytes, 20);
  EXPECT_EQ(d->keyed_blocks, 1);
  EXPECT_EQ(pdata_partition(d, 0),
            nullptr);  // nothing to read before loading ends
  EXPECT_NE(pdata_rewind(d, kPdataRead), 0);
  ParallelPassControl c;
  pdata_prepare_pass(&c, 4, nullptr, &d, [](void*, void*) {});
  EXPECT_NE(pdata_run_pass(&c), 0);
  EXPECT_NE(d->ops->add_row(d, 0, 21, 21), 0);  // longer than a row
  std::memset(d->row_buffer, 0xAB,
              24);  // the bytes past the row length are not stored
  for (int64_t key : {-1, 0, 1, 2, 3, -4}) EXPECT_EQ(pdata_add_row(d, key), 0);
  EXPECT_EQ(pdata_finish_loading(d), 0);
  EXPECT_NE(pdata_add_row(d, 0), 0);  // loading has ended
  EXPECT_EQ(pdata_total_rows(d), 6);
  int64_t total = 0;
  for (int32_t p = 0; p < 3; ++p) {
    DataPartition* part = pdata_partition(d, p);
    EXPECT_EQ(part->row_stride, 3);
    for (int64_t j = 0; j < part->row_count; ++j) {
      const unsigned char* b = reinterpret_cast<const unsigned char*>(part_row(part, j));
      for (int k = 0; k < 20; ++k) EXPECT_EQ(b[k], 0xAB);
      for (int k = 20; k < 24; ++k) EXPECT_EQ(b[k], 0);
    }
    total += part->row_count;
  }
  EXPECT_EQ(total, 6);
  EXPECT_EQ(pdata_partition(d, 3), nullptr);
  EXPECT_EQ(pdata_partition(d, -1), nullptr);
  pdata_release(&d);
  // A partitioned data the step did not release goes with the instance.
  PartitionedData* left = load(make_rows(10, 3, 5), 2);
  ASSERT_NE(left, nullptr);
}

// ---- passes

struct SumBlock {
  int32_t partition;
  int32_t pad;
  double sum;
  int64_t rows;
};

struct PassFixture {
  const std::vector<int>* delays_us = nullptr;  // per partition, or NULL
  std::vector<int32_t> reduce_sources;
  std::atomic<int> workers_done{0};
  int throw_partition = -1;  // -2: every partition throws
  int exit_partition = -1;
  bool end_step_partition = false;
  bool saw_dirty_block = false;
  std::atomic<int> bad_control{0};
  ParallelPassControl* control = nullptr;
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> off_caller{0};  // partitions run on another thread than the one that made the fixture
};

PassFixture* g_fixture = nullptr;

// Reads the worker's partition in order and sums all values of every row.
void sum_worker(void* block, void* context) {
  auto* f = static_cast<PassFixture*>(context);
  const int32_t i = pdata_thread_partition(block);
  if (pdata_thread_control(block) != f->control) f->bad_control.fetch_add(1);
  auto* b = static_cast<SumBlock*>(block);
  if (b->partition != 0 || b->sum != 0.0 || b->rows != 0) f->saw_dirty_block = true;
  if (f->delays_us && (*f->delays_us)[i] > 0)
    std::this_thread::sleep_for(std::chrono::microseconds((*f->delays_us)[i]));
  b->partition = i;
  if (std::this_thread::get_id() != f->caller) f->off_caller.fetch_add(1);
  ParallelPassControl* c = pdata_thread_control(block);
  DataPartition* part = pdata_partition(*c->data, i);
  part_rewind(part, kPdataRead);
  double s = 0.0;
  for (double* row = part_next_row(part); row; row = part_next_row(part)) {
    for (int k = 0; k < kCols; ++k) s += row[k];
    ++b->rows;
  }
  part_close(part, 0);
  b->sum = s;
  if (i == f->exit_partition) pdata_thread_exit(block);
  f->workers_done.fetch_add(1);
  if (i == f->throw_partition || f->throw_partition == -2)
    throw std::runtime_error("partition " + std::to_string(i));
  if (f->end_step_partition && i == 1) end_step(1012);
}

void sum_reduce(void* dst, void* src) {
  auto* d = static_cast<SumBlock*>(dst);
  auto* s = static_cast<SumBlock*>(src);
  if (pdata_thread_control(dst) != g_fixture->control) g_fixture->bad_control.fetch_add(1);
  g_fixture->reduce_sources.push_back(s->partition);
  d->sum += s->sum;
  d->rows += s->rows;
}

// The same sums done in one thread: each partition's rows in order, then partitions 0, 1, ...
double reference_sum(PartitionedData* d) {
  double total = 0.0;
  for (int32_t p = 0; p < d->partition_count; ++p) {
    DataPartition* part = pdata_partition(d, p);
    double s = 0.0;
    for (int64_t j = 0; j < part->row_count; ++j) {
      for (int k = 0; k < kCols; ++k) s += part_row(part, j)[k];
    }
    total = p == 0 ? s : total + s;
  }
  return total;
}

// Ending a pass releases its merged block: the control no longer points at it and a read of it
// fails (ASan reports it; elsewhere every byte is 0xFF, so a double is a NaN and a flag is set).
void expect_released(const ParallelPassControl& c, void* merged) {
  EXPECT_EQ(c.result_scratch, nullptr);
#ifdef ZYL_TEST_HAS_ASAN
  EXPECT_TRUE(__asan_address_is_poisoned(merged));
#else
  const auto* bytes = static_cast<const unsigned char*>(merged);
  for (size_t i = 0; i < sizeof(SumBlock); ++i) ASSERT_EQ(bytes[i], 0xFF) << i;
  double sum;
  std::memcpy(&sum, bytes + offsetof(SumBlock, sum), sizeof sum);
  EXPECT_TRUE(std::isnan(sum));
#endif
}

class PassTest : public PdataTest {
 protected:
  int32_t run(PartitionedData** holder, PassFixture& f, bool with_reduce = true) {
    ParallelPassControl c;
    pdata_prepare_pass(&c, sizeof(SumBlock), &f, holder, &sum_worker);
    if (with_reduce) {
      c.reduce = &sum_reduce;
      c.merge = 1;
    }
    f.control = &c;
    g_fixture = &f;
    int32_t rc = pdata_run_pass(&c);
    if (rc == 0) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(c.result_scratch) % 16, 0u);
      last_ = *static_cast<SumBlock*>(c.result_scratch);
      void* merged = c.result_scratch;
      pdata_end_pass(&c);
      expect_released(c, merged);
    }
    return rc;
  }
  SumBlock last_{};
};

TEST_F(PassTest, ResultsAndReduceOrderAreTheSameUnderAnyTiming) {
  const std::vector<Row> rows = make_rows(20000, 500, 6);
  std::mt19937 gen(7);
  for (int32_t t : {1, 2, 3, 8}) {
    PartitionedData* d = load(rows, t);
    ASSERT_NE(d, nullptr);
    const double expected = reference_sum(d);
    std::vector<int32_t> order;
    for (int32_t i = 1; i < t; ++i) order.push_back(i);
    std::uniform_int_distribution<int> delay(0, 300);
    for (int run_no = 0; run_no < 60; ++run_no) {
      std::vector<int> delays(t);
      for (int& x : delays) x = run_no % 3 == 0 ? 0 : delay(gen);
      state().knobs.pdata_serial = run_no % 5 == 4;
      PassFixture f;
      f.delays_us = &delays;
      ASSERT_EQ(run(&d, f), 0);
      EXPECT_EQ(f.workers_done.load(), t);
      EXPECT_EQ(f.reduce_sources, order);
      EXPECT_FALSE(f.saw_dirty_block);
      EXPECT_EQ(f.bad_control.load(), 0);
      EXPECT_EQ(last_.partition, 0);
      EXPECT_EQ(last_.rows, 20000);
      uint64_t a, b;
      std::memcpy(&a, &last_.sum, 8);
      std::memcpy(&b, &expected, 8);
      ASSERT_EQ(a, b) << "T=" << t << " run " << run_no;
    }
    state().knobs.pdata_serial = false;
    pdata_release(&d);
  }
}

TEST_F(PassTest, EveryPartitionGetsItsWorkerEvenWhenEmptyAndBeyondTheLaneCount) {
  // 100 partitions, 3 keys: most partitions are empty; more partitions than pool lanes.
  PartitionedData* d = load(make_rows(50, 3, 8), 100);
  ASSERT_NE(d, nullptr);
  PassFixture f;
  ASSERT_EQ(run(&d, f), 0);
  EXPECT_EQ(f.workers_done.load(), 100);
  ASSERT_EQ(f.reduce_sources.size(), 99u);
  for (int32_t i = 1; i < 100; ++i) EXPECT_EQ(f.reduce_sources[i - 1], i);
  EXPECT_EQ(last_.rows, 50);
  EXPECT_LE(pdata_pool_threads(instance_), static_cast<size_t>(PassPool::kMaxLanes - 1));
  // Without a reduce, block 0 holds partition 0's own results.
  PassFixture g;
  ASSERT_EQ(run(&d, g, false), 0);
  EXPECT_TRUE(g.reduce_sources.empty());
  EXPECT_EQ(last_.rows, pdata_partition(d, 0)->row_count);
  pdata_release(&d);
}

TEST_F(PassTest, AWorkerThatGivesUpFailsThePassWithoutReducing) {
  PartitionedData* d = load(make_rows(1000, 40, 9), 4);
  ASSERT_NE(d, nullptr);
  PassFixture f;
  f.exit_partition = 3;
  EXPECT_EQ(static_cast<uint32_t>(run(&d, f)), kStatusPassExited);
  EXPECT_EQ(f.workers_done.load(), 4);
  EXPECT_TRUE(f.reduce_sources.empty());
  PassFixture g;
  EXPECT_EQ(run(&d, g), 0);  // the next pass is clean
  pdata_release(&d);
}

// A scratch size is computed in 64 bits; one that does not fit the control's field must not wrap
// to a small or negative size: the conversion gives -1 and the host refuses the pass without
// running a worker on a block smaller than it writes.
TEST_F(PassTest, AScratchSizeThatDoesNotFitIsRefusedNotWrapped) {
  EXPECT_EQ(pdata_scratch_size(0), 0);
  EXPECT_EQ(pdata_scratch_size(INT32_MAX), INT32_MAX);
  EXPECT_EQ(pdata_scratch_size(int64_t{INT32_MAX} + 1), -1);
  EXPECT_EQ(pdata_scratch_size(int64_t{1} << 32), -1);  // would narrow to 0
  EXPECT_EQ(pdata_scratch_size(-8), -1);
  PartitionedData* d = load(make_rows(100, 5, 3), 2);
  ASSERT_NE(d, nullptr);
  for (int64_t bytes : {int64_t{3} << 30, (int64_t{1} << 32) + 64}) {
    PassFixture f;
    ParallelPassControl c;
    pdata_prepare_pass(&c, bytes, &f, &d, &sum_worker);
    EXPECT_EQ(c.scratch_size, -1) << bytes;
    f.control = &c;
    EXPECT_EQ(static_cast<uint32_t>(pdata_run_pass(&c)), kStatusPdataNoMemory) << bytes;
    EXPECT_EQ(f.workers_done.load(), 0) << bytes;
  }
  // The host refuses a negative size however it was made.
  PassFixture f;
  ParallelPassControl c;
  pdata_prepare_pass(&c, sizeof(SumBlock), &f, &d, &sum_worker);
  c.scratch_size = -2147483000;
  f.control = &c;
  EXPECT_NE(pdata_run_pass(&c), 0);
  EXPECT_EQ(f.workers_done.load(), 0);
  PassFixture g;
  EXPECT_EQ(run(&d, g), 0);  // the next pass is clean
  pdata_release(&d);
}

// A pass scope ends its pass on every way out: after reading the results, on a return before it
// reads them, and on a failed run; ending it by hand first leaves nothing for the scope to do.
TEST_F(PassTest, APassScopeEndsThePassOnEveryPath) {
  PartitionedData* d = load(make_rows(200, 10, 5), 3);
  ASSERT_NE(d, nullptr);
  void* merged = nullptr;
  for (int path = 0; path < 3; ++path) {
    PassFixture f;
    f.exit_partition = path == 2 ? 1 : -1;
    {
      PdataPass pass(sizeof(SumBlock), &f, &d, &sum_worker);
      pass.set_reduce(&sum_reduce);
      f.control = &pass.control();
      g_fixture = &f;
      const int32_t rc = pass.run();
      merged = pass.control().result_scratch;
      ASSERT_NE(merged, nullptr);
      if (path == 0) {
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(static_cast<SumBlock*>(pass.result())->rows, 200);
        pass.end();
        expect_released(pass.control(), merged);
        continue;
      }
      EXPECT_EQ(rc != 0, path == 2);
      // the scope is left with the pass running
    }
    expect_released(ParallelPassControl{}, merged);  // the block, whatever became of the control
  }
  PdataPass without;  // never prepared: nothing to end
  EXPECT_EQ(without.run(), -1);
  pdata_release(&d);
}

TEST_F(PassTest, WorkerExceptionsReachTheCallerAfterEveryWorkerFinished) {
  PartitionedData* d = load(make_rows(4000, 40, 10), 6);
  ASSERT_NE(d, nullptr);
  const double expected = reference_sum(d);
  std::vector<int> delays = {0, 20000, 0, 0, 30000, 10000};
  for (int throwing : {0, 2, 5, -2}) {
    PassFixture f;
    f.delays_us = &delays;
    f.throw_partition = throwing;
    try {
      run(&d, f);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      // The slow workers had finished; with several failures the lowest partition's is the one.
      EXPECT_EQ(f.workers_done.load(), 6);
      EXPECT_EQ(std::string(e.what()), "partition " + std::to_string(throwing < 0 ? 0 : throwing));
    }
    EXPECT_TRUE(f.reduce_sources.empty());
    EXPECT_FALSE(in_pass_worker());
    // The pool is free again and gives the same result.
    PassFixture g;
    ASSERT_EQ(run(&d, g), 0);
    EXPECT_EQ(last_.sum, expected);
  }
  pdata_release(&d);
}

struct CallbackSeen {
  int runs = 0;
  int workers_done_then = -1;
  std::thread::id thread;
  PassFixture* fixture = nullptr;
};

void record_callback(void* p) {
  auto* seen = static_cast<CallbackSeen*>(p);
  ++seen->runs;
  seen->thread = std::this_thread::get_id();
  seen->workers_done_then = seen->fixture->workers_done.load();
}

// The end-of-step callbacks release what the workers use, so they run on the step's thread once every
// worker has finished.
TEST_F(PassTest, AnEndedStepOnAWorkerEndsItOnTheCallersThread) {
  PartitionedData* d = load(make_rows(400, 40, 11), 3);
  ASSERT_NE(d, nullptr);
  std::vector<int> delays = {0, 0, 20000};
  for (bool serial : {false, true}) {
    state().knobs.pdata_serial = serial;
    PassFixture f;
    f.delays_us = &delays;
    f.end_step_partition = true;
    CallbackSeen seen;
    seen.fixture = &f;
    StepState step;
    step.callbacks.emplace_back(&record_callback, &seen);
    state().step = &step;
    try {
      run(&d, f);
      ADD_FAILURE() << "the step did not end";
    } catch (const StepEnded& e) {
      EXPECT_EQ(e.code, 1012);
      EXPECT_EQ(f.workers_done.load(), 3);
    }
    state().step = nullptr;
    EXPECT_TRUE(step.ended);
    EXPECT_EQ(step.code, 1012);
    EXPECT_EQ(seen.runs, 1);
    EXPECT_EQ(seen.thread, std::this_thread::get_id());
    EXPECT_EQ(seen.workers_done_then, 3);
  }
  state().knobs.pdata_serial = false;
  pdata_release(&d);
}

TEST_F(PassTest, KnobsFailAPartitionOrRefuseTheThreads) {
  PartitionedData* d = load(make_rows(1000, 40, 12), 4);
  ASSERT_NE(d, nullptr);
  state().knobs.pdata_fail_partition = 2;
  PassFixture f;
  EXPECT_EQ(static_cast<uint32_t>(run(&d, f)), kStatusPassExited);
  EXPECT_EQ(f.workers_done.load(), 4);
  state().knobs.pdata_fail_partition = -1;

  // A fresh instance has no threads yet; refused starts fail the pass before any worker runs.
  instance_->release(instance_);
  instance_ = load_extension("vxpdata");
  d = nullptr;
  d = load(make_rows(1000, 40, 12), 4);
  state().knobs.pdata_refuse_threads = true;
  PassFixture g;
  EXPECT_EQ(static_cast<uint32_t>(run(&d, g)), kStatusPassNoThreads);
  EXPECT_EQ(g.workers_done.load(), 0);
  EXPECT_TRUE(state().log.contains("could not start the threads of a parallel pass"));
  // One partition needs no thread; serial passes need none either.
  PartitionedData* one = load(make_rows(10, 2, 13), 1);
  PassFixture h;
  EXPECT_EQ(run(&one, h), 0);
  state().knobs.pdata_serial = true;
  PassFixture k;
  EXPECT_EQ(run(&d, k), 0);
  EXPECT_EQ(k.workers_done.load(), 4);
  state().knobs.pdata_serial = false;
  state().knobs.pdata_refuse_threads = false;
  PassFixture m;
  EXPECT_EQ(run(&d, m), 0);
  EXPECT_EQ(pdata_pool_threads(instance_), 3u);
  pdata_release(&one);
  pdata_release(&d);
}

// The passes' clock in the tests: each reading is a fixed step later than the last, so that a pass
// measures one step whatever the machine's load or instrumentation.
std::atomic<double> g_clock_now{0}, g_clock_step{0};
double stepping_clock() { return g_clock_now.fetch_add(g_clock_step.load()) + g_clock_step.load(); }
// The items' CPU clock likewise: each reading on a thread is a fixed step later than that thread's last,
// so that every item of a pass on the threads costs one step of CPU time.
std::atomic<double> g_item_step{0};
thread_local double t_item_now = 0;
double stepping_item_clock() { return t_item_now += g_item_step.load(); }

struct SteppingClock {
  explicit SteppingClock(double step_ns, double item_step_ns = 0) {
    g_clock_step = step_ns;
    g_item_step = item_step_ns;
    set_pass_clock(&stepping_clock);
    set_item_clock(&stepping_item_clock);
  }
  ~SteppingClock() {
    set_pass_clock(nullptr);
    set_item_clock(nullptr);
    set_thread_threshold_ns(-1);
  }
};

// By default the passes are timed: little work stays on the caller's thread and starts no thread,
// work that pays for the threads goes to them once measured; the sums are the same bits either way.
TEST_F(PassTest, SmallPassesStayOnTheCallersThreadAndLargeOnesGoToTheThreads) {
  state().knobs.pdata_parallel = false;
  instance_->release(instance_);
  instance_ = load_extension("vxpdata");
  PartitionedData* d = load(make_rows(40, 8, 16), 4);
  ASSERT_NE(d, nullptr);
  const double expected = reference_sum(d);
  const auto same_bits = [&](double x) { return std::memcmp(&x, &expected, sizeof x) == 0; };
  {
    SteppingClock clock(1000);  // 1 microsecond a pass
    for (int k = 0; k < 50; ++k) {
      PassFixture f;
      ASSERT_EQ(run(&d, f), 0);
      EXPECT_EQ(f.workers_done.load(), 4);
      EXPECT_TRUE(same_bits(last_.sum));
    }
    EXPECT_EQ(pdata_pool_threads(instance_), 0u);
    // A lower threshold makes the same passes worth the threads.
    set_thread_threshold_ns(500);
    PassFixture f;
    ASSERT_EQ(run(&d, f), 0);
    EXPECT_TRUE(same_bits(last_.sum));
    EXPECT_EQ(pdata_pool_threads(instance_), 3u);
  }
  pdata_release(&d);
  instance_->release(instance_);
  instance_ = load_extension("vxpdata");
  d = load(make_rows(40, 8, 16), 4);
  ASSERT_NE(d, nullptr);
  {
    SteppingClock clock(1000);
    for (int k = 0; k < 8; ++k) {
      PassFixture f;
      ASSERT_EQ(run(&d, f), 0);
    }
    EXPECT_EQ(pdata_pool_threads(instance_), 0u);
    // 1.2 milliseconds a pass: the small passes leave the window of measured times after 8 passes.
    g_clock_step = 1.2e6;
    const std::vector<int> delays(4, 300);
    for (int k = 0; k < 12; ++k) {
      PassFixture f;
      f.delays_us = &delays;
      ASSERT_EQ(run(&d, f), 0);
      EXPECT_EQ(f.reduce_sources, (std::vector<int32_t>{1, 2, 3}));
      EXPECT_TRUE(same_bits(last_.sum));
      EXPECT_EQ(pdata_pool_threads(instance_), k < 8 ? 0u : 3u) << k;
    }
  }
  pdata_release(&d);
}

// A pass on the threads loses when its wall time is not at most 0.8 of its cost on the caller's thread:
// the larger of its items' CPU time added up and the least wall time of the passes on the caller's
// thread (threads that shared a core, waited for one or woke late lose on a free machine; on a machine
// so busy that one thread is slower than its CPU time, the threads win when they beat it). Up to 7
// losses in a row keep the threads; the eighth sends the next 8 passes to the caller's thread, and a
// pass on the threads that wins keeps them again. Passes that keep winning are never sent back to the
// caller's thread to be measured again (with 8 threads one such pass in 64 cost an eighth of the time).
TEST_F(PassTest, ThreadsAreJudgedByTheirItemsAndGivenUpAfterEightLosingPassesInARow) {
  state().knobs.pdata_parallel = false;
  struct Case {
    const char* name;
    double first_ns;  // the first pass's wall time, on the caller's thread
    double wall_ns;   // every later pass's
    double item_ns;   // each item's CPU time on the threads (4 items)
    bool wins;
  };
  const Case cases[] = {
      {"saves nothing", 1.2e6, 1.2e6, 0.3e6, false},
      {"saves nothing against its items after a fast first pass", 0.5e6, 1.2e6, 0.3e6, false},
      {"saves a quarter of its items' time", 1.2e6, 0.9e6, 0.3e6, true},
      {"saves three quarters", 1.2e6, 1e6, 1e6, true},
      {"halves a busy machine's time on the caller's thread", 2.4e6, 1.2e6, 0.3e6, true},
  };
  // The caller's own partition sleeps long enough that the pool's threads surely run theirs.
  const std::vector<int> delays{20000, 0, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    instance_->release(instance_);
    instance_ = load_extension("vxpdata");
    PartitionedData* d = load(make_rows(40, 8, 16), 4);
    ASSERT_NE(d, nullptr);
    const auto threaded = [&] {
      PassFixture f;
      f.delays_us = &delays;
      EXPECT_EQ(run(&d, f), 0);
      return f.off_caller.load() > 0;
    };
    {
      SteppingClock clock(c.first_ns, c.item_ns);
      EXPECT_FALSE(threaded());  // the cost is measured first
      g_clock_step = c.wall_ns;
      if (c.wins) {
        // With a pass on the caller's thread every 64 to measure again, one of these would not be threaded.
        for (int k = 0; k < 70; ++k) EXPECT_TRUE(threaded()) << k;
      } else {
        for (int k = 0; k < 8; ++k) EXPECT_TRUE(threaded()) << k;
        for (int k = 0; k < 8; ++k) EXPECT_FALSE(threaded()) << k;
        EXPECT_TRUE(threaded());
        // Now the items cost more CPU time than the pass's wall time: the threads win and stay.
        g_item_step = 1e6;
        for (int k = 0; k < 20; ++k) EXPECT_TRUE(threaded()) << k;
      }
    }
    pdata_release(&d);
  }
}

// The statistics' size rule follows the same threshold: 2^16 values stand for it.
TEST(ThreadThreshold, ValuesFollowTheThreshold) {
  EXPECT_TRUE(too_few_values_for_threads(65535));
  EXPECT_FALSE(too_few_values_for_threads(65536));
  EXPECT_TRUE(too_small_for_threads(-1.0));
  EXPECT_TRUE(too_small_for_threads(24999.0));
  EXPECT_FALSE(too_small_for_threads(25000.0));
  set_thread_threshold_ns(2 * kDefaultThreadThresholdNs);
  EXPECT_TRUE(too_few_values_for_threads(131071));
  EXPECT_FALSE(too_few_values_for_threads(131072));
  set_thread_threshold_ns(0);
  EXPECT_FALSE(too_few_values_for_threads(1));
  set_thread_threshold_ns(-1);
  EXPECT_TRUE(too_few_values_for_threads(65535));
}

// A pass started from inside a worker cannot take the pool: it runs serially on that thread.
struct NestedContext {
  PartitionedData* inner = nullptr;
  std::atomic<int> inner_ok{0};
  std::atomic<int> same_refused{0};
};

void count_worker(void* block, void*) { static_cast<SumBlock*>(block)->rows = 1; }

void nesting_worker(void* block, void* context) {
  auto* n = static_cast<NestedContext*>(context);
  if (pdata_thread_partition(block) != 1) return;
  ParallelPassControl c;
  pdata_prepare_pass(&c, sizeof(SumBlock), nullptr, &n->inner, &count_worker);
  if (pdata_run_pass(&c) == 0 && static_cast<SumBlock*>(c.result_scratch)->rows == 1)
    n->inner_ok.fetch_add(1);
  pdata_end_pass(&c);
  // The data of the running pass itself is refused: its blocks are in use.
  ParallelPassControl* outer = pdata_thread_control(block);
  pdata_prepare_pass(&c, sizeof(SumBlock), nullptr, outer->data, &count_worker);
  if (pdata_run_pass(&c) != 0) n->same_refused.fetch_add(1);
}

TEST_F(PassTest, APassInsideAWorkerRunsSerially) {
  PartitionedData* outer = load(make_rows(100, 10, 14), 3);
  NestedContext n;
  n.inner = load(make_rows(100, 10, 15), 4);
  ParallelPassControl c;
  pdata_prepare_pass(&c, 4, &n, &outer, &nesting_worker);
  EXPECT_EQ(pdata_run_pass(&c), 0);
  EXPECT_EQ(n.inner_ok.load(), 1);
  EXPECT_EQ(n.same_refused.load(), 1);
  pdata_release(&n.inner);
  pdata_release(&outer);
}

}  // namespace
}  // namespace zyl::host
