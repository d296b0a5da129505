// Kept RANDOM columns, present subjects and groups, and columns that repeat an earlier statement.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "design/random_design.h"
#include "numerics/packed_kernels.h"
#include "test_pool.h"

namespace zyl {
namespace {

// A statement over the given design rows (d columns), with its masks from the pool.
struct Statement {
  // The mask and the cross products come from this pool and are freed by its destructor, so the
  // pool has to outlive the statement. The tests declare it first for that reason.
  test::HeapPool& pool;
  RandomEffectSpec r{};
  std::vector<int32_t> vc;
  Statement(test::HeapPool& p, int32_t d, const std::vector<std::vector<double>>& rows) : pool(p) {
    r.design_column_count = r.column_count = d;
    // A packed triangle of d * (d + 1) / 2 values. HeapPool allocates with calloc, so the
    // accumulation below starts from zero.
    r.random_cross_products = static_cast<double*>(pool.allocate(&pool, sizeof(double) * pk_length(d), 0));
    // One character per column with no room for a terminator, which is why the tests build their
    // strings with an explicit length.
    r.column_mask = static_cast<char*>(pool.allocate(&pool, d, 0));
    std::vector<int32_t> nz(static_cast<size_t>(d));
    // Each row z adds z z' to the triangle, so a column that is zero in every row keeps a zero
    // diagonal.
    for (const auto& z : rows) dsg_sparse_rank1(z.data(), d, r.random_cross_products, nz.data());
  }
  void vc_effects(const std::vector<int32_t>& columns) {
    const auto n = columns.size();
    // One vector holds four arrays of n entries, and the spec points into it. Resizing vc later,
    // or copying the Statement, would leave those pointers aimed at the wrong storage.
    vc.assign(4 * n, 0);
    r.cov_type = kCovVc;
    r.effect_count = static_cast<int32_t>(n);
    r.effect_columns = vc.data();
    r.effect_ends = vc.data() + n;
    r.effect_ends_initial = vc.data() + 2 * n;
    r.vc_effect_ids = vc.data() + 3 * n;
    int32_t end = 0;
    for (size_t k = 0; k < n; ++k) {
      // Running ends, exclusive: columns {1, 1, 2, 1} give 1, 2, 4, 5.
      end += columns[k];
      r.effect_columns[k] = columns[k];
      r.effect_ends[k] = r.effect_ends_initial[k] = end;
    }
    r.vc_effect_count = static_cast<int32_t>(n);
  }
};

TEST(RandomDesign, SparseRankOneMatchesTheDenseUpdate) {
  const double v[] = {0, 2, 0, -1, 0.5};
  // 15 = 5 * 6 / 2 packed entries. Starting at 1 instead of 0 shows that both kernels add to what
  // is there rather than overwrite it.
  std::vector<double> a(15, 1.0), b(15, 1.0);
  int32_t nz[5];
  dsg_sparse_rank1(v, 5, a.data(), nz);
  pk_rank1_update(v, 5, 1.0, b.data());
  EXPECT_EQ(a, b);
}

TEST(RandomDesign, VcEffectsWithoutColumnsAreRemoved) {
  // Four effects of one column each over five columns (the third effect has two); rows never touch
  // columns 1, 2 and 3, so the second and third effects lose all their columns.
  test::HeapPool pool;
  Statement s(pool, 5, {{1, 0, 0, 0, 0}, {1, 0, 0, 0, 1}, {1, 0, 0, 0, 2}});
  s.vc_effects({1, 1, 2, 1});
  ASSERT_EQ(dsg_reduce_random(&s.r, &pool, false), 0);
  EXPECT_EQ(std::string(s.r.column_mask, 5), "10001");
  EXPECT_EQ(s.r.column_count, 2);
  EXPECT_EQ(s.r.design_full_rank, 0);
  // The surviving effects move to the front and keep their original positions as ids, 0 and 3.
  // Their ends are recounted over the kept columns, giving 1 and 2.
  ASSERT_EQ(s.r.vc_effect_count, 2);
  EXPECT_EQ(s.r.vc_effect_ids[0], 0);
  EXPECT_EQ(s.r.vc_effect_ids[1], 3);
  EXPECT_EQ(s.r.effect_columns[1], 1);
  EXPECT_EQ(s.r.effect_ends[1], 2);
  EXPECT_EQ(s.r.effect_ends_initial[3], 5) << "the initial ends stay";
  // Called after the reduction, so it counts the two effects that are left and not the four given.
  dsg_random_cov_params(&s.r);
  EXPECT_EQ(s.r.cov_param_count, 2);
  EXPECT_EQ(s.r.block_count, 2);
}

TEST(RandomDesign, AbsentSubjectsAndGroupsAreRenumbered) {
  test::HeapPool pool;
  Statement s(pool, 1, {{1}, {1}});
  LevModelRecord sub{}, grp{};
  s.r.sub_model = &sub;
  s.r.grp_model = &grp;
  s.r.subject_count = s.r.lev_subject_count = 5;
  s.r.group_count = s.r.lev_group_count = 3;
  // '1' marks a level that is present: three of five subjects and two of three groups.
  char subjects[] = "01011", groups[] = "101";
  s.r.subject_mask = subjects;
  s.r.group_mask = groups;
  // Without dropped observations nothing is renumbered.
  ASSERT_EQ(dsg_reduce_random(&s.r, &pool, false), 0);
  EXPECT_EQ(s.r.subject_map, nullptr);
  EXPECT_EQ(s.r.subject_count, 5);
  EXPECT_EQ(s.r.all_subjects_present, 1);
  // The same spec is reduced again, now with the flag for dropped observations set, and this time
  // the maps are built.
  ASSERT_EQ(dsg_reduce_random(&s.r, &pool, true), 0);
  EXPECT_EQ(s.r.subject_count, 3);
  EXPECT_EQ(s.r.all_subjects_present, 0);
  ASSERT_NE(s.r.subject_map, nullptr);
  // Absent levels map to -1 and present ones are numbered from 0 without gaps, so subject 3
  // becomes 1.
  EXPECT_EQ(std::vector<int32_t>(s.r.subject_map, s.r.subject_map + 5), (std::vector<int32_t>{-1, 0, -1, 1, 2}));
  EXPECT_EQ(s.r.group_count, 2);
  ASSERT_NE(s.r.group_map, nullptr) << "group indices are kept below group_count";
  EXPECT_EQ(std::vector<int32_t>(s.r.group_map, s.r.group_map + 3), (std::vector<int32_t>{0, -1, 1}));
}

TEST(RandomDesign, MapWithoutMemory) {
  test::HeapPool pool;
  // Makes the very first allocation return null. The map pointer then has to stay null next to the
  // -1 result.
  pool.fail_after = 0;
  int32_t* map = nullptr;
  EXPECT_EQ(dsg_map_levels("11", 2, &map, &pool), -1);
  EXPECT_EQ(map, nullptr);
}

TEST(RandomDesign, RepeatedLevelsAndSubjects) {
  test::HeapPool pool;
  RepeatedSpec r{};
  r.lev_column_count = r.column_count = r.block_dimension = 3;
  r.repeated_cross_products = static_cast<double*>(pool.allocate(&pool, sizeof(double) * 6, 0));
  r.column_mask = static_cast<char*>(pool.allocate(&pool, 3, 0));
  // No row touches the middle column, so it is dropped and the block shrinks from 3 to 2.
  const double rows[][3] = {{1, 0, 0}, {0, 0, 1}};
  int32_t nz[3];
  for (const auto& z : rows) dsg_sparse_rank1(z, 3, r.repeated_cross_products, nz);
  LevModelRecord sub{};
  char subjects[] = "110";
  r.sub_repeat_model = &sub;
  r.subject_mask = subjects;
  r.subject_count = r.lev_subject_count = 3;
  r.cov_type = kCovUn;
  // The largest int32 value stands for an order without a practical limit. The band is then held
  // to the reduced dimension, 2, and the parameter count is 2 * 3 / 2 = 3.
  r.cov_order = 2147483647;
  ASSERT_EQ(dsg_reduce_repeated(&r, &pool, true), 0);
  EXPECT_EQ(r.column_count, 2);
  EXPECT_EQ(r.block_dimension, 2);
  EXPECT_EQ(r.design_full_rank, 0);
  ASSERT_NE(r.column_map, nullptr);
  EXPECT_EQ(std::vector<int32_t>(r.column_map, r.column_map + 3), (std::vector<int32_t>{0, -1, 1}));
  EXPECT_EQ(r.subject_count, 2);
  dsg_repeated_cov_params(&r);
  EXPECT_EQ(r.cov_param_count, 3);
  EXPECT_EQ(r.band, 2);
}

TEST(RandomDesign, SecondStatementRepeatingTheFirstLosesItsColumns) {
  // Two statements of one column each over two subjects; the all-statements mask shows the second
  // statement's block all '0'.
  test::HeapPool pool;
  Statement a(pool, 1, {{1}}), b(pool, 2, {{1, 0}, {0, 1}});
  for (Statement* s : {&a, &b}) s->r.lev_subject_count = s->r.subject_count = 2;
  // Both statements are reduced first, because the drop below works on the column masks and counts
  // that this sets.
  ASSERT_EQ(dsg_reduce_random(&a.r, &pool, false), 0);
  ASSERT_EQ(dsg_reduce_random(&b.r, &pool, false), 0);
  RandomEffectSpec* specs[] = {&a.r, &b.r};
  // The length is (1 + 2) columns times 2 subjects = 6. After the first statement's "11" come "00"
  // for the first column of b and "11" for its second, so the mask of b becomes "01".
  const char keeps_one[] = "110011";  // statement 1, then statement 2: column 1 per subject
  EXPECT_EQ(dsg_drop_repeated_columns(specs, 2, keeps_one, 6), -1);
  EXPECT_EQ(std::string(b.r.column_mask, 2), "01");
  EXPECT_EQ(b.r.column_count, 1);
  const char keeps_none[] = "110000";
  // The result is the zero-based index of the statement left without columns. It is -1 when there
  // is none, as in the call above.
  EXPECT_EQ(dsg_drop_repeated_columns(specs, 2, keeps_none, 6), 1) << "message 40 follows";
  EXPECT_EQ(b.r.column_count, 0);
  // A layout the levelization did not make is left alone.
  EXPECT_EQ(dsg_drop_repeated_columns(specs, 2, keeps_none, 5), -1);
}

}  // namespace
}  // namespace zyl
