// The combined table of the output pass over hand-made group samples in the stand-in's vxtab: names
// matched ignoring case and trailing blanks, the output names of RANDOM statements with the output
// option, the imputed-response union across groups, ESTIMATE columns without their ExpMean
// companions, MissingValue where a group lacks a column, and every allocation failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "design/sample_table.h"
#include "host/abi/table_factory.h"
#include "host/abi/types.h"
#include "host/binding.h"
#include "host/sample_table.h"
#include "output/outpost.h"
#include "platform/extensions.h"
#include "platform/host_state.h"
#include "platform/modules.h"

namespace zyl {
namespace {

// A pool whose n-th request fails; what it hands out is freed with it.
struct CountingPool {
  MemoryPool abi{};
  // Counted from 1, because requests is incremented before the comparison. The default 0 therefore
  // never matches and the pool does not fail on purpose.
  int64_t fail_at = 0;
  int64_t requests = 0;
  std::set<void*> live;
  CountingPool() {
    abi.allocate = [](MemoryPool* p, size_t size, uint32_t) -> void* {
      // The callback gets only the MemoryPool pointer, so the cast back to CountingPool needs abi
      // to stay the first member.
      auto* self = reinterpret_cast<CountingPool*>(p);
      if (++self->requests == self->fail_at) return nullptr;
      // A zero-byte request still gets one byte, so that it cannot return null and pass for an
      // allocation failure.
      void* b = std::calloc(1, size ? size : 1);
      self->live.insert(b);
      return b;
    };
    abi.free = [](MemoryPool* p, void* b) {
      auto* self = reinterpret_cast<CountingPool*>(p);
      // Only a block that is still in the live set is freed, so a repeated free or a foreign
      // pointer has no effect here, and the destructor frees just what remains.
      if (self->live.erase(b)) std::free(b);
    };
  }
  ~CountingPool() {
    for (void* b : live) std::free(b);
  }
  MemoryPool* pool() { return &abi; }
};

// Owns a vxtab extension instance and one table factory made by it. A test builds its group
// samples through sample() and also hands the factory to outpost_build_table.
struct Factory {
  ExtensionInstance* ext = nullptr;
  TableFactory* factory = nullptr;
  Factory() {
    ext = host::load_extension("vxtab");
    // The slot constant is a byte offset. Dividing by 8 turns it into an index into the instance
    // read as an array of 8-byte pointers.
    auto make = reinterpret_cast<MakeTableFactoryFn>(reinterpret_cast<void**>(ext)[kTabFactorySlot / 8]);
    TableFactoryParams p{1, 0, nullptr, 1, 0, nullptr};
    factory = make(ext, &p, nullptr);
  }
  ~Factory() {
    // The factory came from the extension, so it is released first, while the instance that made
    // it still exists.
    if (factory) factory->ops->release(&factory);
    if (ext) ext->release(ext);
  }
  // A sample table with these double columns and rows.
  OutputTable* sample(const std::vector<std::string>& columns, const std::vector<std::vector<double>>& rows) {
    // 12 is the number of characters in ByPostSample.
    OutputTable* t = sample_table_create(factory, u"ByPostSample", 12, nullptr);
    for (const std::string& c : columns) sample_table_add_double(t, c.c_str(), c.c_str());
    for (const auto& row : rows) {
      // Values go to the columns in the order the names were added. A row must not hold more
      // values than there are columns, since the walk would then step onto a null column.
      OutputColumn* c = t->first_column;
      for (double v : row) {
        c->ops->set_value(c, &v, 1);
        c = c->next;
      }
      t->ops->commit_row(t);
    }
    // Rows are committed one at a time and the table is finished after the last one, before any
    // outpost step reads it.
    t->ops->finish(t);
    return t;
  }
};

// Names as a table whose texts the test keeps.
struct Names {
  // entries points into these strings and table points into entries. Moving a Names keeps both
  // vectors' buffers and so the pointers, which Group relies on; a copy would still point into the
  // object it came from.
  std::vector<std::string> texts;
  std::vector<ParamNameEntry> entries;
  ParamNameTable table;
  explicit Names(std::vector<std::string> t) : texts(std::move(t)) {
    // The loop runs only once texts has its final content, so the stored addresses stay good. The
    // lengths leave out the terminating zero, while trailing blanks in a name are counted.
    for (std::string& s : texts) entries.push_back({static_cast<int64_t>(s.size()), s.data()});
    table = ParamNameTable{entries.data(), nullptr, static_cast<int64_t>(entries.size()), 40};
  }
};

std::vector<std::string> column_names(const OutputTable* t) {
  std::vector<std::string> out;
  for (const OutputColumn* c = t->first_column; c; c = c->next) out.emplace_back(c->name);
  return out;
}

// Returns every stored row with its cells in column order. A last argument of 1 starts the walk
// and 0 continues it until null comes back. All cells are read as doubles, which fits because
// sample() adds double columns only, Iteration included.
std::vector<std::vector<double>> rows_of(OutputTable* t) {
  std::vector<std::vector<double>> out;
  for (const void* r = t->ops->stored_row(t, -1, 1); r; r = t->ops->stored_row(t, -1, 0)) {
    std::vector<double> row;
    for (const OutputColumn* c = t->first_column; c; c = c->next) {
      double v;
      // cell_offset is the byte position of the cell within the row. Copying the bytes avoids
      // relying on the alignment of the row and keeps the exact bits of a missing value.
      std::memcpy(&v, static_cast<const char*>(r) + c->cell_offset, sizeof v);
      row.push_back(v);
    }
    out.push_back(row);
  }
  return out;
}

// The saved state of one group: its names, table and imputed responses.
struct Group {
  Names names;
  OutputTable* table;
  std::vector<int64_t> imputed;
  OutpostGroup saved{};
  // The names are moved, not copied, because their table points into their own vectors.
  Group(Names n, OutputTable* t, std::vector<int64_t> i = {}) : names(std::move(n)), table(t), imputed(std::move(i)) {}
  // Fills the save input from this group and stores the result in saved, which the later steps
  // read through a list of pointers. The group must therefore outlive the union, the table and the
  // merge. The statements and estimates need to last only as long as the caller keeps them.
  int32_t save(MemoryPool* pool, const std::vector<OutpostStatement>& statements = {}, int64_t nonrandom = -1,
               const std::vector<OutpostEstimate>& estimates = {}) {
    OutpostSaveInput in{};
    in.sample = table;
    in.total_params = static_cast<int32_t>(names.texts.size());
    // The default of -1 means that every name counts as a parameter outside the RANDOM statements.
    in.nonrandom_count = nonrandom < 0 ? in.total_params : nonrandom;
    in.with_outpost = true;
    in.imputed_count = static_cast<int32_t>(imputed.size());
    in.imputed_indices = imputed.data();
    in.names = &names.table;
    in.statements = statements.data();
    in.statement_count = static_cast<int32_t>(statements.size());
    in.estimates = estimates.data();
    in.estimate_count = static_cast<int32_t>(estimates.size());
    bool random_to_output = false;
    return outpost_save_group(pool, in, &saved, &random_to_output);
  }
};

class OutpostCore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Echo is switched off, but the log still collects its lines, which the test of unmoved blocks
    // reads back.
    host::state().log.set_echo(false);
    // One task for the program, kept: another suite may bind its own meanwhile.
    static HostTask* task = host::new_test_task();
    bind_module(task, nullptr);
  }
  // Each test gets its own factory. As a fixture member it is released after the test body, so
  // after the groups and descriptions local to the test are gone.
  Factory f;
};

bool missing_bits(double v) { return is_missing(v); }

TEST(OutpostNames, MatchIgnoringCaseAndTrailingBlanks) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  };
  // Only case and blanks at the end are forgiven. A leading blank or a doubled inner one makes the
  // names differ, and so does a longer name with the same start, such as Scale2 against Scale.
  const Case cases[] = {
      {"Intercept", "INTERCEPT", true}, {"days ", "DAYS", true},    {"x  ", "X", true}, {"days", "day", false},
      {"a b", "a  b", false},           {"Scale", "Scale2", false}, {" x", "x", false}, {"u, s 1", "U, S 1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(
        outpost_names_match(c.a, static_cast<int64_t>(std::strlen(c.a)), c.b, static_cast<int64_t>(std::strlen(c.b))),
        c.match);
  }
}

TEST_F(OutpostCore, OutputNamesOfStatementsWithTheOutputOption) {
  CountingPool p;
  // Two fixed parameters, then one statement of 3 subjects x 3 coefficients.
  std::vector<std::string> names = {"Intercept", "Scale"};
  for (int s = 1; s <= 3; ++s)
    for (const char* k : {"a", "b", "c"}) names.push_back(std::string(k) + ", s " + std::to_string(s));
  Group g(Names(names), nullptr);
  // Subjects are numbered from 0, so 0 and 2 select s 1 and s 3, and the three names of s 2 must
  // be absent from the output names.
  const int32_t monitored[] = {0, 2};
  // The group has no sample table here: the save has to work out its output names from the names
  // and statements alone.
  ASSERT_EQ(g.save(p.pool(), {{true, 3, 0, 2, monitored}}, 2), kOutpostOk);
  // Two monitored subjects of three coefficients each add six names.
  ASSERT_EQ(g.saved.output_names.count, 8);
  std::vector<std::string> got;
  for (int64_t k = 0; k < g.saved.output_names.count; ++k)
    got.emplace_back(g.saved.output_names.entries[k].text, static_cast<size_t>(g.saved.output_names.entries[k].length));
  EXPECT_EQ(got, (std::vector<std::string>{"Intercept", "Scale", "a, s 1", "b, s 1", "c, s 1", "a, s 3", "b, s 3",
                                           "c, s 3"}));
  // Without the option every name may go.
  Group all(Names(names), nullptr);
  // With the option off the monitored list is ignored, and all 2 + 3 x 3 = 11 names remain.
  ASSERT_EQ(all.save(p.pool(), {{false, 3, 0, 2, monitored}}, 2), kOutpostOk);
  EXPECT_EQ(all.saved.output_names.count, 11);
}

// The layout names all five parameters, while each group knows only some, spelled in its own way.
// A parameter is marked when at least one group lists it among its output names.
TEST_F(OutpostCore, MarksKeepTheParametersSomeGroupOutputs) {
  CountingPool p;
  Names layout({"Intercept", "x", "u, s 1", "u, s 2", "u, s 3"});
  Group g1(Names({"INTERCEPT", "X", "u, s 1", "u, s 2"}),
           f.sample({"Iteration", "I", "X", "u1", "u2"}, {{1, 2, 3, 4, 5}}));
  Group g2(Names({"intercept", "x", "u, S 3  "}), f.sample({"Iteration", "I", "X", "u3"}, {{1, 6, 7, 8}}));
  // The index counts the group's own subjects. Index 1 in g1 is u, s 2, while index 0 in g2 is u,
  // S 3, which matches the layout's u, s 3 despite its case and blanks. No group selects u, s 1,
  // so its mark stays 0.
  const int32_t second[] = {1};
  const int32_t first[] = {0};
  ASSERT_EQ(g1.save(p.pool(), {{true, 1, 0, 1, second}}, 2), kOutpostOk);
  ASSERT_EQ(g2.save(p.pool(), {{true, 1, 0, 1, first}}, 2), kOutpostOk);
  OutpostDescription d{};
  d.total_params = 5;
  d.names = &layout.table;
  // The order of this list is the order in which the groups' rows appear in the combined table.
  OutpostGroup* list[] = {&g1.saved, &g2.saved};
  ASSERT_TRUE(outpost_mark_parameters(p.pool(), &d, {list, 2}));
  EXPECT_EQ(std::vector<int>(d.marks, d.marks + 5), (std::vector<int>{1, 1, 0, 1, 1}));
  EXPECT_EQ(d.selected, 4);
  // imputed_count is zero here, so no imputed column follows, but the step is still run between
  // marking and building, as in the other tests.
  ASSERT_EQ(outpost_imputed_union(p.pool(), &d, {list, 2}, "y", 1), kOutpostOk);
  ASSERT_EQ(outpost_build_table(p.pool(), f.factory, nullptr, &d, {list, 2}), kOutpostOk);
  EXPECT_EQ(column_names(d.combined), (std::vector<std::string>{"Iteration", "Intercept", "x", "u, s 2", "u, s 3"}));
  // The merge finds a value by the position of its parameter in the group, not by the column's
  // name: u, s 2 is the fourth name of g1, so it takes the fourth column after Iteration, u2, with
  // the value 5. The 4 in u1 is dropped because its parameter has no mark.
  ASSERT_EQ(outpost_merge(p.pool(), &d, {list, 2}), kOutpostOk);
  const auto rows = rows_of(d.combined);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1], 2);
  EXPECT_EQ(rows[0][2], 3);
  EXPECT_EQ(rows[0][3], 5);
  // u, s 3 exists only in g2 and u, s 2 only in g1, so each row has one missing cell, on opposite
  // sides.
  EXPECT_TRUE(missing_bits(rows[0][4]));
  EXPECT_EQ(rows[1][1], 6);
  EXPECT_TRUE(missing_bits(rows[1][3]));
  EXPECT_EQ(rows[1][4], 8);
}

TEST_F(OutpostCore, ImputedResponsesUniteAcrossGroups) {
  CountingPool p;
  Names layout({"Intercept", "Scale"});
  // Missing responses at 3 and 7 in one group, 7 and 9 in the other; the second lacks Scale.
  Group g1(Names({"Intercept", "Scale"}),
           f.sample({"Iteration", "Intercept", "Scale", "y_3", "y_7"}, {{1, 10, 11, 13, 17}, {2, 20, 21, 23, 27}}),
           {3, 7});
  Group g2(Names({"Intercept"}), f.sample({"Iteration", "Intercept", "y_7", "y_9"}, {{1, 30, 37, 39}}), {7, 9});
  for (Group* g : {&g1, &g2}) ASSERT_EQ(g->save(p.pool()), kOutpostOk);
  OutpostGroup* list[] = {&g1.saved, &g2.saved};
  OutpostDescription d{};
  d.total_params = 2;
  d.names = &layout.table;
  // Before the union this is the total over the groups, 2 + 2 = 4. The union step replaces it with
  // the number of distinct responses, 3, because 7 occurs in both groups.
  d.imputed_count = 4;
  ASSERT_EQ(outpost_imputed_union(p.pool(), &d, {list, 2}, "y", 1), kOutpostOk);
  ASSERT_EQ(d.imputed_count, 3);
  EXPECT_EQ(std::vector<int64_t>(d.imputed_union, d.imputed_union + 3), (std::vector<int64_t>{3, 7, 9}));
  // The map has one entry per union member and gives its place in the group's own list, or -1 if
  // the group lacks it. For the union 3, 7, 9 the first group with 3, 7 gets 0, 1, -1 and the
  // second with 7, 9 gets -1, 0, 1.
  EXPECT_EQ(std::vector<int32_t>(g1.saved.imputed_map, g1.saved.imputed_map + 3), (std::vector<int32_t>{0, 1, -1}));
  EXPECT_EQ(std::vector<int32_t>(g2.saved.imputed_map, g2.saved.imputed_map + 3), (std::vector<int32_t>{-1, 0, 1}));
  ASSERT_EQ(outpost_build_table(p.pool(), f.factory, nullptr, &d, {list, 2}), kOutpostOk);
  EXPECT_EQ(column_names(d.combined),
            (std::vector<std::string>{"Iteration", "Intercept", "Scale", "y_3", "y_7", "y_9"}));
  ASSERT_EQ(outpost_merge(p.pool(), &d, {list, 2}), kOutpostOk);
  const auto rows = rows_of(d.combined);
  ASSERT_EQ(rows.size(), 3u);
  // Only the first five cells are compared as numbers; the sixth, y_9, is missing for the first
  // group and gets a check of its own.
  EXPECT_EQ(std::vector<double>(rows[1].begin(), rows[1].begin() + 5), (std::vector<double>{2, 20, 21, 23, 27}));
  EXPECT_TRUE(missing_bits(rows[1][5]));
  // Row 2 is the second group's only row, since the first group's two rows come before it.
  EXPECT_EQ(rows[2][1], 30);
  EXPECT_TRUE(missing_bits(rows[2][2]));  // Scale
  EXPECT_TRUE(missing_bits(rows[2][3]));  // y_3
  EXPECT_EQ(rows[2][4], 37);
  EXPECT_EQ(rows[2][5], 39);
  // Each group counts the rows it contributed itself, so the counts add up to the three rows of
  // the combined table.
  EXPECT_EQ(g1.saved.merged_rows, 2);
  EXPECT_EQ(g2.saved.merged_rows, 1);

  // Suppressed imputed columns, or a layout without missing responses: no union.
  for (bool suppressed : {true, false}) {
    OutpostDescription e{};
    e.total_params = 2;
    e.names = &layout.table;
    // The first pass has a count of 4 that the flag must override, the second a count of 0 without
    // the flag. Both must end with a zero count and a null union.
    e.no_imputed_columns = suppressed;
    e.imputed_count = suppressed ? 4 : 0;
    ASSERT_EQ(outpost_imputed_union(p.pool(), &e, {list, 2}, "y", 1), kOutpostOk);
    EXPECT_EQ(e.imputed_count, 0);
    EXPECT_EQ(e.imputed_union, nullptr);
  }
}

TEST_F(OutpostCore, EstimateColumnsLeaveTheirExpMeanOut) {
  CountingPool p;
  Names layout({"a"});
  // The numbers are the lengths of the labels, 5 for First and 6 for Second. The flag says that an
  // ExpMean column follows the estimate in the sample.
  const std::vector<OutpostEstimate> estimates = {{"First", 5, true}, {"Second", 6, false}};
  // The failed oldest group saved nothing; the labels come from the next one.
  Group failed(Names({"a"}), nullptr);
  failed.saved.failed = 1;
  // ExpMean holds exp(0.25) = 1.2840254. The merge has to step over it, or Second would receive
  // that value instead of -3.
  Group g(Names({"a"}), f.sample({"Iteration", "a", "LogLike", "LogPost", "First", "ExpMean", "Second"},
                                 {{5, 1.5, -10, -12, 0.25, 1.2840254166877414, -3}}));
  ASSERT_EQ(g.save(p.pool(), {}, -1, estimates), kOutpostOk);
  OutpostGroup* list[] = {&failed.saved, &g.saved};
  OutpostDescription d{};
  d.total_params = 1;
  d.names = &layout.table;
  d.log_densities = true;
  d.estimate_count = 2;
  d.estimates = estimates.data();
  ASSERT_EQ(outpost_imputed_union(p.pool(), &d, {list, 2}, "y", 1), kOutpostOk);
  ASSERT_EQ(outpost_build_table(p.pool(), f.factory, nullptr, &d, {list, 2}), kOutpostOk);
  EXPECT_EQ(column_names(d.combined),
            (std::vector<std::string>{"Iteration", "a", "LogLike", "LogPost", "First", "Second"}));
  ASSERT_EQ(outpost_merge(p.pool(), &d, {list, 2}), kOutpostOk);
  EXPECT_EQ(rows_of(d.combined), (std::vector<std::vector<double>>{{5, 1.5, -10, -12, 0.25, -3}}));
  // The failed group stays in the list but has no table and adds no rows, so the one combined row
  // comes from g.
  EXPECT_EQ(failed.saved.merged_rows, 0);
}

TEST_F(OutpostCore, NoCombinedTableStopsTheMergeAndTheWrite) {
  CountingPool p;
  Names layout({"a"});
  Group g(Names({"a"}), f.sample({"Iteration", "a"}, {{1, 2}}));
  ASSERT_EQ(g.save(p.pool()), kOutpostOk);
  OutpostGroup* list[] = {&g.saved};
  OutpostDescription d{};
  d.total_params = 1;
  d.names = &layout.table;
  // A factory that makes no table.
  TableFactoryOps ops = *f.factory->ops;
  ops.create = [](TableFactory*, const TableCreateRecord*, void*) -> OutputTable* { return nullptr; };
  TableFactory none = *f.factory;
  none.ops = &ops;
  EXPECT_EQ(outpost_build_table(p.pool(), &none, nullptr, &d, {list, 1}), kOutpostFailed);
  EXPECT_EQ(d.combined, nullptr);
  EXPECT_EQ(outpost_build_table(p.pool(), nullptr, nullptr, &d, {list, 1}), kOutpostFailed);
  // d.combined is still null after the failed builds. The merge and the write must both report
  // failure on it, with a code distinct from the one for lack of memory.
  EXPECT_EQ(outpost_merge(p.pool(), &d, {list, 1}), kOutpostFailed);
  EXPECT_EQ(outpost_write(p.pool(), d, {list, 1}, OutpostWriteInput{}), kOutpostFailed);
}

TEST_F(OutpostCore, EveryAllocationFailureIsReported) {
  // Save, union, table and merge with the n-th request failing: each n gives out of memory at
  // the step that asked, until none fails and the combined rows are complete.
  Names layout({"Intercept", "x"});
  std::vector<std::vector<double>> reference;
  int64_t n = 1;
  // Every round starts with a new pool, new groups and a new description, so nothing a failed
  // round left behind can affect the next. The bound stops the loop if success never comes;
  // reference then stays empty and its size check fails.
  for (; n < 200; ++n) {
    SCOPED_TRACE(n);
    CountingPool p;
    p.fail_at = n;
    Group g1(Names({"Intercept", "x"}), f.sample({"Iteration", "Intercept", "x", "y_3"}, {{1, 2, 3, 4}}), {3});
    Group g2(Names({"Intercept"}), f.sample({"Iteration", "Intercept", "y_4"}, {{1, 5, 6}, {2, 7, 8}}), {4});
    OutpostGroup* list[] = {&g1.saved, &g2.saved};
    OutpostDescription d{};
    d.total_params = 2;
    d.names = &layout.table;
    d.imputed_count = 2;
    // Each step runs only if the one before it succeeded, so rc holds the code of the first step
    // that failed.
    int32_t rc = g1.save(p.pool());
    if (rc == kOutpostOk) rc = g2.save(p.pool());
    // The marking step returns a bool, and false is turned into the out-of-memory code so that one
    // comparison serves all steps.
    if (rc == kOutpostOk) rc = outpost_mark_parameters(p.pool(), &d, {list, 2}) ? kOutpostOk : kOutpostNoMemory;
    if (rc == kOutpostOk) rc = outpost_imputed_union(p.pool(), &d, {list, 2}, "y", 1);
    if (rc == kOutpostOk) rc = outpost_build_table(p.pool(), f.factory, nullptr, &d, {list, 2});
    if (rc == kOutpostOk) rc = outpost_merge(p.pool(), &d, {list, 2});
    // Fewer requests than n means that the failing request was never reached, so this round had
    // all its memory. The rows are read here, while the pool and the groups still exist.
    if (p.requests < n) {
      ASSERT_EQ(rc, kOutpostOk);
      reference = rows_of(d.combined);
      break;
    }
    EXPECT_EQ(rc, kOutpostNoMemory);
  }
  // Guards against a loop that proves nothing: n above 10 means that at least ten different
  // requests were made to fail.
  EXPECT_GT(n, 10);
  ASSERT_EQ(reference.size(), 3u);
  EXPECT_EQ(std::vector<double>(reference[0].begin(), reference[0].begin() + 4), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_TRUE(missing_bits(reference[0][4]));
  // The third row is g2's second, {2, 7, 8}. Its 8 lands under y_4, the last column, while x,
  // which g2 does not have, is missing.
  EXPECT_EQ(reference[2][1], 7);
  EXPECT_TRUE(missing_bits(reference[2][2]));
  EXPECT_EQ(reference[2][4], 8);
}

}  // namespace
}  // namespace zyl

namespace zyl {
namespace {

// A sampler block is warned about when none of its columns moved over the kept rows; a block with
// one moving column, a block past the table and a table of one row are not.
TEST_F(OutpostCore, UnmovedSamplerBlocksAreNamedInAWarning) {
  // A block gives a first parameter and a count, and parameter 0 is the column after Iteration. So
  // {0, 2} is a and b, {4, 12} is r0 to r11, and {16, 2} starts past the 16 parameters.
  std::vector<std::string> columns = {"Iteration", "a", "b", "c", "d"};
  for (int k = 0; k < 12; ++k) columns.push_back("r" + std::to_string(k));
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 3; ++i) {
    // c changes only in the last of the three rows, so a check that stopped after two rows would
    // wrongly call it unmoved. It also keeps block {1, 2} from a warning, although b stands still.
    std::vector<double> row = {1.0 + i, 2.5, -1.0, i == 2 ? 0.5 : 0.25, 7.0};
    for (int k = 0; k < 12; ++k) row.push_back(k);
    rows.push_back(row);
  }
  struct Case {
    std::vector<SampleBlock> blocks;
    size_t rows;
    int32_t frozen;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {{{0, 2}, {2, 1}, {1, 2}, {3, 1}, {16, 2}}, 3, 2,
       {"WARNING: The sampler did not move a, b over the 3 kept draws; their summaries do not describe the posterior.",
        "WARNING: The sampler did not move d over the 3 kept draws; their summaries do not describe the posterior."}},
      {{{4, 12}}, 3, 1,
       {"WARNING: The sampler did not move r0, r1, r2, r3, r4, r5, r6, r7, r8, r9 and 2 more over the 3 kept draws; "
        "their summaries do not describe the posterior."}},
      {{{0, 2}}, 1, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocks.size());
    // The one-row case keeps just the first row. A single draw cannot show movement either way, so
    // the expected count is 0.
    OutputTable* t = f.sample(columns, {rows.begin(), rows.begin() + static_cast<long>(c.rows)});
    // The log is shared by the whole program and has to be emptied, or warnings from earlier cases
    // would be counted again.
    host::state().log.clear();
    EXPECT_EQ(warn_unmoved_blocks(t, c.blocks.data(), static_cast<int32_t>(c.blocks.size())), c.frozen);
    std::vector<std::string> warnings;
    // Lines that do not start with WARNING are skipped, so other messages in the log do not
    // disturb the comparison.
    for (const auto& l : host::state().log.lines())
      if (l.rfind("WARNING", 0) == 0) warnings.push_back(l);
    EXPECT_EQ(warnings, c.warnings);
  }
}

}  // namespace
}  // namespace zyl
