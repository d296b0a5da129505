// Appending draws to a sample table's row store (set every column, commit)
// against a plain memcpy of the same bytes into one preallocated block, printed
// as a ratio in the same run. Sizes: 10^4 draws of 10^3 and of 10^4 parameters
// (80 MB and 800 MB).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/abi/output_table.h"
#include "host/abi/table_factory.h"
#include "platform/ext_vxtab.h"
#include "memcpy_rows.h"
#include "platform/extensions.h"

namespace {

// Both benchmarks scale their byte counts by this one value, so a TableAppend run and the
// MemcpyRows run of the same width stand for the same number of bytes.
constexpr int kDraws = 10000;

using namespace zyl;

// The function-local static runs its initialiser on the first call and returns the same pointer
// afterwards, so tables of both widths come from one factory.
TableFactory* factory() {
  static TableFactory* f = [] {
    ExtensionInstance* ext = host::load_extension("vxtab");
    TableFactoryParams p{1, 0, nullptr, 1, 0, nullptr};
    return tab_make_factory(ext, &p, nullptr);
  }();
  return f;
}

void BM_MemcpyRows(benchmark::State& state) {
  const auto cols = static_cast<size_t>(state.range(0));
  zyl_bench::memcpy_rows(state, cols, kDraws);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(cols) * kDraws * 8);
}

// The whole life of a table is timed, from create and add_column to finish and destroy, so the
// ratio to memcpy covers more than the row loop.
void BM_TableAppend(benchmark::State& state) {
  const auto cols = static_cast<size_t>(state.range(0));
  std::vector<double> row(cols, 1.5);
  for (auto _ : state) {
    TableCreateRecord req{};
    req.storage = kTableRowStore;
    req.name = u"ByPostSample";
    // Counts the UTF-16 units of the name without its terminator: "ByPostSample" has 12. Change
    // the two together.
    req.name_length = 12;
    req.sample_table = 1;
    req.name_kind = kTableNamesNarrow;
    TableFactory* f = factory();
    OutputTable* t = f->ops->create(f, &req, nullptr);
    std::vector<OutputColumn*> columns;
    for (size_t c = 0; c < cols; ++c) {
      std::string name = "p" + std::to_string(c);
      ColumnSpec s{};
      s.name = name.c_str();
      s.label = name.c_str();
      s.kind = kColumnDouble;
      s.width = 8;
      columns.push_back(t->ops->add_column(t, &s, nullptr));
    }
    for (int r = 0; r < kDraws; ++r) {
      // Only the first column varies by draw; the others keep 1.5, so draw 3 is 3, 1.5, 1.5 and so
      // on.
      row[0] = r;
      // columns was filled in the order of creation, so index c pairs a column with its value in
      // row.
      for (size_t c = 0; c < cols; ++c) columns[c]->ops->set_value(columns[c], &row[c], 1);
      t->ops->commit_row(t);
    }
    t->ops->finish(t);
    benchmark::DoNotOptimize(host::table_store(t)->rows());
    // Each iteration creates its own table, so this one goes before the next is made, and only
    // after its rows have been read above.
    f->ops->destroy(f, nullptr, nullptr, &t);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(cols) * kDraws * 8);
}

// The argument lists and the iteration count must match the TableAppend line below, because the
// reporter pairs runs by everything after the first slash of their names.
BENCHMARK(BM_MemcpyRows)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TableAppend)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps the time per iteration of plain runs and leaves out aggregates such as means, then
  // passes everything on for the usual console output. Both benchmarks report in milliseconds, so
  // the unit cancels in the ratio.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        times_.emplace_back(r.benchmark_name(), r.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf(
        "\nCores: %u (one thread). Append time as a multiple of memcpy "
        "of the same bytes:\n",
        std::thread::hardware_concurrency());
    for (const auto& [name, t] : times_) {
      if (name.rfind("BM_TableAppend/", 0) != 0) continue;
      // The suffix keeps its slash, e.g. "/1000/iterations:3", and must equal the memcpy run's
      // suffix exactly. If a filter left that run out, no ratio is printed.
      std::string arg = name.substr(name.find('/'));
      for (const auto& [bname, bt] : times_)
        if (bname.rfind("BM_MemcpyRows", 0) == 0 && bname.substr(bname.find('/')) == arg)
          std::printf("  %-36s %8.2f\n", name.c_str(), t / bt);
    }
  }

 private:
  std::vector<std::pair<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
