// One pass of the levelization over 100000 observations: walk, load and design row of a model
// with an intercept, A (10 levels), B (5 levels), A*B, x and A*x, under GLM and under REF coding,
// against a baseline loop that reads the same values and writes the same indicator columns by
// hand. Prints the passes' times as ratios to the baseline and the core count.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/abi/levelization.h"
#include "host/abi/types.h"
#include "platform/directory.h"
#include "platform/ext_vxlev.h"
#include "platform/host_state.h"
#include "bench_check.h"

namespace {

using namespace zyl;

// Times full passes over the same 100000 generated rows, once through the levelization's operation
// table and once with a plain loop. Pass registers three variables, builds a model of six effects
// and attaches the row callback; run_pass then rewinds and repeats next, load and build_row until
// the rows run out. The callback's position is a file-wide variable, so two passes cannot be
// interleaved. The reporter collects the times as the benchmarks run and divides them by the
// baseline's at the end.
constexpr int64_t kRows = 100000;
constexpr int kLevelsA = 10, kLevelsB = 5;

// Each row is three doubles, 24 bytes, which the row size in Pass and the copy in feed both rely
// on. The fixed seed gives the same values in each run.
struct Data {
  std::vector<double> rows;  // a, b, x per row
  Data() {
    std::mt19937_64 rng(7);
    rows.resize(static_cast<size_t>(kRows) * 3);
    for (int64_t r = 0; r < kRows; ++r) {
      // Levels are whole numbers from 0 (A to 9, B to 4), so the baseline can use them directly as
      // column offsets.
      rows[r * 3] = static_cast<double>(rng() % kLevelsA);
      rows[r * 3 + 1] = static_cast<double>(rng() % kLevelsB);
      rows[r * 3 + 2] = static_cast<double>(rng() % 1000) / 100.0;
    }
  }
};
const Data& data() {
  static Data d;
  return d;
}

int64_t g_next = 0;
// A negative count on entry restarts from the first row. On return the count holds the rows
// delivered, and the result is 1 once the data is used up. With a capacity of 30000 the calls
// deliver 30000 three times with result 0, then 10000 with result 1; the last rows and the end
// signal arrive together.
int32_t feed(void*, void* buffer, int64_t* count, int64_t capacity, int64_t stride) {
  // The sign has to be tested before the count is cleared on the next line, or a restart would go
  // unnoticed.
  if (*count < 0) g_next = 0;
  *count = 0;
  while (g_next < kRows && *count < capacity) {
    std::memcpy(static_cast<char*>(buffer) + *count * stride, data().rows.data() + g_next * 3, 24);
    ++g_next;
    ++*count;
  }
  return g_next >= kRows ? 1 : 0;
}

VariableDescriptor describe(const char* name, int32_t role, int32_t number, int32_t offset) {
  VariableDescriptor d;
  // Clearing first leaves the fields not set below at zero, and supplies the terminator that the
  // name copy at the end leaves out.
  std::memset(static_cast<void*>(&d), 0, sizeof d);
  d.role = role;
  d.coding = kCodingReference;
  d.ref_kind = kLevelLast;
  d.order = kOrderFormatted;
  d.type = kVarNumeric;
  d.number = number;
  d.display_width = 12;
  d.length = 8;
  d.one = 1;
  d.name_length = static_cast<int32_t>(std::strlen(name));
  d.cprefix = d.lprefix = -1;
  d.row_offset = offset;
  d.minus_one[0] = d.minus_one[1] = -1;
  d.levelized = role == kLevRoleClass;
  std::memcpy(d.name, name, std::strlen(name));
  return d;
}

struct Pass {
  LevInstance* lev = nullptr;
  LevModelRecord* model = nullptr;
  explicit Pass(bool own_coding) {
    // Runs once per process, although the benchmark library may call a benchmark function several
    // times and so build several Pass objects.
    static bool ready = [] {
      host::directory_init();
      host::state().log.set_echo(false);
      return true;
    }();
    (void)ready;
    LevCreateParams p{};
    p.one = 1;
    p.row_size = 24;
    lev = host::lev_create(&p, u"bench");
    const char* names[] = {"A", "B", "x"};
    const int32_t roles[] = {kLevRoleClass, kLevRoleClass, kLevRoleContinuous};
    for (int i = 0; i < 3; ++i) {
      VariableDescriptor d = describe(names[i], roles[i], i + 1, i * 8);
      lev->ops->add_variable(lev, &d);
    }
    LevModelRequest m{};
    m.name = u"AnaModel1";
    m.name_length = 9;
    // The model's own intercept is switched off because the first entry of the effects list, which
    // has no variables, takes its place.
    m.options[0] = kLevOptStatement | kLevOptNoIntercept | (own_coding ? kLevOptOwnCoding : 0);
    m.one = 1;
    model = lev->ops->create_model(lev, &m);
    auto* a = lev->ops->variable_by_number(lev, nullptr, 0, 1);
    auto* b = lev->ops->variable_by_number(lev, nullptr, 0, 2);
    auto* x = lev->ops->variable_by_number(lev, nullptr, 0, 3);
    struct E {
      std::vector<void*> h;
      int32_t crossed;
    } effects[] = {{{}, 0}, {{a}, 1}, {{b}, 1}, {{a, b}, 2}, {{x}, 0}, {{a, x}, 1}};
    for (const E& e : effects) {
      LevEffectRequest r;
      std::memset(static_cast<void*>(&r), 0, sizeof r);
      r.name = "e";
      r.name_length = 1;
      r.handle_count = static_cast<int32_t>(e.h.size());
      r.crossed_count = e.crossed;
      for (size_t i = 0; i < e.h.size(); ++i) r.handles[i] = e.h[i];
      lev->ops->add_effect(lev, model, &r);
    }
    lev->ops->end_model(lev, model);
    lev->ops->prepare(lev);
    *lev->feed_cell = reinterpret_cast<void*>(&feed);
    // The reset and the second preparation come after the callback is stored, so they run with it
    // in place.
    lev->ops->reset(lev);
    lev->ops->prepare(lev);
  }
  ~Pass() { ZYL_BENCH_CHECK(host::lev_destroy(lev)); }
};

void run_pass(benchmark::State& state, bool own_coding) {
  Pass p(own_coding);
  int32_t columns = 0;
  double* row = nullptr;
  p.lev->ops->property(p.lev, p.model, kLevPropColumns, &columns);
  p.lev->ops->property(p.lev, p.model, kLevPropDesignRow, &row);
  // Without this check, the read of the last column below could use a null row or a negative
  // index.
  if (columns <= 0 || !row) {
    state.SkipWithError("no design");
    return;
  }
  for (auto _ : state) {
    double sum = 0;
    // Each timed iteration starts again from the first row; otherwise later iterations would find
    // nothing left to read.
    p.lev->ops->rewind(p.lev);
    while (p.lev->ops->next(p.lev)) {
      if (p.lev->ops->load(p.lev, p.model) != 0) continue;
      p.lev->ops->build_row(p.lev, p.model, 1, 0);
      sum += row[columns - 1];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["columns"] = columns;
  // The library multiplies this by the iterations and divides by the time: 100000 rows in 5 ms
  // show as 20 million per second.
  state.counters["rows"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LevPassGlm(benchmark::State& state) { run_pass(state, false); }
void BM_LevPassRef(benchmark::State& state) { run_pass(state, true); }

// The least a pass must do: read each row and write its indicator columns.
void BM_Baseline(benchmark::State& state) {
  // 77 columns: intercept 0, A 1 to 10, B 11 to 15, A*B 16 to 65, x 66 and A*x 67 to 76.
  const int columns = 1 + kLevelsA + kLevelsB + kLevelsA * kLevelsB + 1 + kLevelsA;
  std::vector<double> row(static_cast<size_t>(columns));
  const double* rows = data().rows.data();
  for (auto _ : state) {
    double sum = 0;
    for (int64_t r = 0; r < kRows; ++r) {
      const int a = static_cast<int>(rows[r * 3]), b = static_cast<int>(rows[r * 3 + 1]);
      const double x = rows[r * 3 + 2];
      // At most six cells are written per row, so the previous row's indicators would remain
      // without this.
      std::memset(row.data(), 0, sizeof(double) * row.size());
      row[0] = 1;
      row[1 + a] = 1;
      row[1 + kLevelsA + b] = 1;
      // B varies fastest within A: a=3 and b=2 give 16 + 3 * 5 + 2 = column 33.
      row[1 + kLevelsA + kLevelsB + a * kLevelsB + b] = 1;
      row[1 + kLevelsA + kLevelsB + kLevelsA * kLevelsB] = x;
      row[2 + kLevelsA + kLevelsB + kLevelsA * kLevelsB + a] = x;
      sum += row[static_cast<size_t>(columns) - 1];
      // Makes the compiler carry out all the writes; the sum needs just the last column, so the
      // others could otherwise be dropped.
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["columns"] = columns;
}

BENCHMARK(BM_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LevPassGlm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LevPassRef)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's real time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The three benchmarks share one time unit, so these times can be divided directly.
    for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto base = times_.find("BM_Baseline");
    // If a filter left the baseline out, there is nothing to divide by and no ratios are printed.
    if (base == times_.end() || base->second <= 0) return;
    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    for (const auto& [name, t] : times_)
      if (name != "BM_Baseline") std::printf("%s / BM_Baseline: %.2f\n", name.c_str(), t / base->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
