// The OUTPOST= merge: one group's sample of 10^4 draws copied by parameter name into the combined
// table (its row store read back row by row, each value set in its column, each row committed),
// against a plain memcpy of the same bytes into one block, as a ratio in the same run. Sizes: 100
// and 1,000 parameters (8 MB and 80 MB).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/abi/output_table.h"
#include "host/abi/table_factory.h"
#include "host/binding.h"
#include "host/sample_table.h"
#include "memcpy_rows.h"
#include "output/outpost.h"
#include "platform/extensions.h"
#include "platform/host_state.h"
#include "platform/modules.h"
#include "ratio_report.h"
#include "bench_check.h"

namespace {

using namespace zyl;

constexpr int kDraws = 10000;

TableFactory* factory() {
  static TableFactory* f = [] {
    host::state().log.set_echo(false);
    bind_module(host::new_test_task(), nullptr);
    ExtensionInstance* ext = host::load_extension("vxtab");
    TableFactoryParams p{1, 0, nullptr, 1, 0, nullptr};
    return tab_make_factory(ext, &p, nullptr);
  }();
  return f;
}

// A pool over calloc whose blocks go with it.
struct Pool {
  MemoryPool abi{};
  std::vector<void*> blocks;
  Pool() {
    abi.allocate = [](MemoryPool* p, size_t size, uint32_t) -> void* {
      void* b = std::calloc(1, size ? size : 1);
      reinterpret_cast<Pool*>(p)->blocks.push_back(b);
      return b;
    };
    abi.free = [](MemoryPool*, void*) {};
  }
  ~Pool() {
    for (void* b : blocks) std::free(b);
  }
};

// The names p0, p1, ... and a sample of kDraws rows of Iteration and the parameters.
struct Sample {
  std::vector<std::string> texts;
  std::vector<ParamNameEntry> entries;
  ParamNameTable names;
  OutputTable* table;
  explicit Sample(int64_t params) {
    for (int64_t k = 0; k < params; ++k) texts.push_back("p" + std::to_string(k));
    for (std::string& t : texts) entries.push_back({static_cast<int64_t>(t.size()), t.data()});
    names = ParamNameTable{entries.data(), nullptr, params, 16};
    table = sample_table_create(factory(), u"ByPostSample", 12, nullptr);
    std::vector<OutputColumn*> columns;
    columns.push_back(sample_table_add_double(table, "Iteration", nullptr));
    for (const std::string& t : texts) columns.push_back(sample_table_add_double(table, t.c_str(), nullptr));
    for (int r = 0; r < kDraws; ++r)
      for (size_t c = 0; c < columns.size(); ++c) {
        const double v = r + 0.001 * static_cast<double>(c);
        columns[c]->ops->set_value(columns[c], &v, 1);
        if (c + 1 == columns.size()) table->ops->commit_row(table);
      }
    table->ops->finish(table);
  }
};

void BM_MemcpyRows(benchmark::State& state) {
  zyl_bench::memcpy_rows(state, static_cast<size_t>(state.range(0)) + 1, kDraws);
  state.SetItemsProcessed(state.iterations() * kDraws);
}

void BM_OutpostMerge(benchmark::State& state) {
  const int64_t params = state.range(0);
  Sample sample(params);
  for (auto _ : state) {
    Pool pool;
    OutpostGroup group{};
    group.sample = sample.table;
    group.total_params = static_cast<int32_t>(params);
    group.all_names = sample.names;
    group.output_names = sample.names;
    OutpostGroup* list[] = {&group};
    OutpostDescription d{};
    d.total_params = static_cast<int32_t>(params);
    d.names = &sample.names;
    ZYL_BENCH_CHECK(outpost_build_table(&pool.abi, factory(), nullptr, &d, {list, 1}));
    ZYL_BENCH_CHECK(outpost_merge(&pool.abi, &d, {list, 1}));
    benchmark::DoNotOptimize(d.combined);
    factory()->ops->destroy(factory(), nullptr, nullptr, &d.combined);
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}

BENCHMARK(BM_MemcpyRows)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OutpostMerge)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zyl_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_table("OUTPOST= merge of 10^4 draws by name, per draw",
                       {{"BM_OutpostMerge/100/iterations:3", {"BM_MemcpyRows/100/iterations:3"}},
                        {"BM_OutpostMerge/1000/iterations:3", {"BM_MemcpyRows/1000/iterations:3"}}});
  benchmark::Shutdown();
  return 0;
}
