// Parallel passes of vxpdata over 10^6 rows of 8 doubles: a pass that sums every row, against a plain
// read of the same bytes and against one partition, in one run; an empty pass (the cost of the pass
// itself); loading the rows, with rows per second and peak memory over the rows' bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/pdata.h"
#include "read_pass.h"
#include "platform/environment.h"
#include "platform/extensions.h"
#include "platform/host_state.h"
#include "bench_check.h"

namespace {

// 1,000,000 rows of 8 doubles are 64,000,000 bytes, the figure behind the bytes per second and the
// peak-memory ratio below.
constexpr int64_t kRows = 1000000;
constexpr int kCols = 8;

zyl::ExtensionInstance* instance() { return zyl_bench::vxpdata_instance(); }

// Depends on row and column alone, so the plain read and any number of partitions sum the same
// numbers. Row 3, column 2 gives (21 + 26) % 1000 = 47, stored as 0.047.
double value_of(int64_t row, int col) { return static_cast<double>((row * 7 + col * 13) % 1000) * 0.001; }

void fill_row(double* row, int64_t i) {
  for (int k = 0; k < kCols; ++k) row[k] = value_of(i, k);
}

// Subjects of 10 rows each are the keys.
zyl::PartitionedData* load(int32_t partitions) {
  zyl::PartitionedData* d = zyl::pdata_create(instance(), kCols * 8, 0, partitions);
  if (!d) return nullptr;
  for (int64_t i = 0; i < kRows; ++i) {
    // The row is built in place in the object's own row_buffer, which must be full before
    // pdata_add_row is called.
    fill_row(d->row_buffer, i);
    // Integer division makes the key: rows 0 to 9 get key 0, and the last row gets 99,999. When a
    // row is refused, the half-loaded data is released and the caller gets null.
    if (zyl::pdata_add_row(d, i / 10) != 0) {
      zyl::pdata_release(&d);
      return nullptr;
    }
  }
  ZYL_BENCH_CHECK(zyl::pdata_finish_loading(d));
  return d;
}

// The same kernel serves the pass and the plain read: one running sum per column.
inline void sum_rows(const double* rows, int64_t n, double* acc) {
  // The sums run in a local array, since acc and rows are both double pointers and could overlap
  // as far as the compiler knows. The last loop adds to acc instead of overwriting it, so what the
  // caller left there counts.
  double a[kCols] = {};
  for (int64_t j = 0; j < n; ++j) {
    const double* r = rows + j * kCols;
    for (int k = 0; k < kCols; ++k) a[k] += r[k];
  }
  for (int k = 0; k < kCols; ++k) acc[k] += a[k];
}

// The block of one worker; its size goes to pdata_prepare_pass, and the worker and reducer get it
// back as an untyped pointer.
struct SumBlock {
  int32_t partition;
  int32_t pad;
  double acc[kCols];
};

void sum_worker(void* block, void*) {
  auto* b = static_cast<SumBlock*>(block);
  b->partition = zyl::pdata_thread_partition(block);
  zyl::ParallelPassControl* c = zyl::pdata_thread_control(block);
  // c->data is the address of the caller's handle (the &d given to pdata_prepare_pass), hence the
  // dereference.
  zyl::DataPartition* part = zyl::pdata_partition(*c->data, b->partition);
  sum_rows(part->rows, part->row_count, b->acc);
}

// Folds src into dst column by column; dst keeps its own partition number, which has no meaning in
// a total.
void sum_reduce(void* dst, void* src) {
  auto* d = static_cast<SumBlock*>(dst);
  auto* s = static_cast<SumBlock*>(src);
  for (int k = 0; k < kCols; ++k) d->acc[k] += s->acc[k];
}

void empty_worker(void* block, void*) {
  static_cast<SumBlock*>(block)->partition = zyl::pdata_thread_partition(block);
}

void BM_PlainRead(benchmark::State& state) {
  // Allocated and filled before the timed loop, so only the reading is measured.
  std::vector<double> rows(static_cast<size_t>(kRows) * kCols);
  for (int64_t i = 0; i < kRows; ++i) fill_row(&rows[static_cast<size_t>(i) * kCols], i);
  for (auto _ : state) {
    double acc[kCols] = {};
    sum_rows(rows.data(), kRows, acc);
    // Without this the compiler could drop the whole sum, as nothing else uses it.
    benchmark::DoNotOptimize(acc);
  }
  state.SetBytesProcessed(state.iterations() * kRows * kCols * 8);
}
BENCHMARK(BM_PlainRead)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Argument: partitions (NTHREADS).
void BM_PassSum(benchmark::State& state) {
  // Loading stays outside the timed loop; each iteration then runs a complete pass over the same
  // data.
  zyl::PartitionedData* d = load(static_cast<int32_t>(state.range(0)));
  if (!d) {
    state.SkipWithError("no partitioned data");
    return;
  }
  for (auto _ : state) {
    zyl::ParallelPassControl c;
    zyl::pdata_prepare_pass(&c, sizeof(SumBlock), nullptr, &d, &sum_worker);
    c.reduce = &sum_reduce;
    c.merge = 1;
    if (zyl::pdata_run_pass(&c) != 0) state.SkipWithError("pass failed");
    // The total is read from result_scratch before pdata_end_pass closes the pass.
    benchmark::DoNotOptimize(static_cast<SumBlock*>(c.result_scratch)->acc[0]);
    zyl::pdata_end_pass(&c);
  }
  state.SetBytesProcessed(state.iterations() * kRows * kCols * 8);
  zyl::pdata_release(&d);
}
BENCHMARK(BM_PassSum)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The pass alone: workers that only ask for their partition.
void BM_EmptyPass(benchmark::State& state) {
  // No row is ever added, but loading is still finished before the first pass. The block size and
  // the reducer match those of BM_PassSum, so the two differ in the work on rows.
  zyl::PartitionedData* d = zyl::pdata_create(instance(), kCols * 8, 0, static_cast<int32_t>(state.range(0)));
  ZYL_BENCH_CHECK(zyl::pdata_finish_loading(d));
  for (auto _ : state) {
    zyl::ParallelPassControl c;
    zyl::pdata_prepare_pass(&c, sizeof(SumBlock), nullptr, &d, &empty_worker);
    c.reduce = &sum_reduce;
    if (zyl::pdata_run_pass(&c) != 0) state.SkipWithError("pass failed");
    zyl::pdata_end_pass(&c);
  }
  zyl::pdata_release(&d);
}
BENCHMARK(BM_EmptyPass)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The field is given with its colon, so a longer name with the same beginning can't match. For
// "VmRSS:" the number is parsed from position 7, past the tab; stol skips the leading blanks and
// stops before "kB". Returns -1 if the field is absent.
long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0) return std::stol(line.substr(n + 1));
  }
  return -1;
}

// Peak memory of loading: the high-water mark is reset first, so it counts the load alone.
void BM_Load(benchmark::State& state) {
  double peak_ratio = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    // The stream in the braces above is closed by now, so its write has reached the kernel. The
    // base is what the process already holds, to be subtracted from the peak.
    const long base = status_kb("VmRSS:");
    state.ResumeTiming();
    zyl::PartitionedData* d = load(static_cast<int32_t>(state.range(0)));
    state.PauseTiming();
    const long peak = status_kb("VmHWM:");
    // The status values are in kB, hence the 1024. A growth of 125,000 kB is 128,000,000 bytes,
    // and over 64,000,000 bytes of rows that gives 2.0.
    peak_ratio = static_cast<double>(peak - base) * 1024.0 / (static_cast<double>(kRows) * kCols * 8);
    zyl::pdata_release(&d);
    state.ResumeTiming();
  }
  // The rate form multiplies by the iteration count and divides by the time, so the rows of one
  // iteration are passed here.
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_over_rows"] = peak_ratio;
}
BENCHMARK(BM_Load)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps each benchmark's real time per iteration for the ratios printed at the end.
class Collector : public benchmark::ConsoleReporter {
 public:
  // Aggregates such as the mean of repetitions are left out, and a repeated name keeps its last
  // time. The times are in each benchmark's own unit, so a ratio holds only between benchmarks of
  // the same unit, as the plain read and the passes are (microseconds). The base class still
  // prints the usual lines.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  auto& t = collector.times;
  std::printf("\ncores: %u\n", std::thread::hardware_concurrency());
  std::ifstream load("/proc/loadavg");
  std::string avg;
  std::getline(load, avg);
  std::printf("load average: %s\n", avg.c_str());
  // Prints nothing when either benchmark did not run, for example under a filter. The count checks
  // come first because t[a] on an absent name would insert a zero.
  auto ratio = [&](const char* what, const std::string& a, const std::string& b) {
    if (t.count(a) && t.count(b) && t[b] > 0) std::printf("%s: %.2f\n", what, t[a] / t[b]);
  };
  ratio("pass over 1 partition / plain read (aim <= 1.5)", "BM_PassSum/1/real_time",
        "BM_PlainRead/real_time");
  ratio("pass over 8 partitions / plain read", "BM_PassSum/8/real_time", "BM_PlainRead/real_time");
  // A speed-up has the slower run on top: 8,000 us on one partition and 1,600 us on eight print
  // 5.00.
  ratio("speed-up of 8 partitions over 1 (aim >= 5 with 8 free cores)", "BM_PassSum/1/real_time",
        "BM_PassSum/8/real_time");
  ratio("speed-up of 4 partitions over 1", "BM_PassSum/1/real_time", "BM_PassSum/4/real_time");
  return 0;
}
