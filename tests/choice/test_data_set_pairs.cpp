// The host routines that only the choice procedure calls: how a prediction data set relates to
// the input data set, and whether it can be read along the input's current BY group.
#include <gtest/gtest.h>

#include <vector>

#include "choice/stages.h"
#include "choice_harness.h"

namespace zyl {
namespace {

struct Seen {
  int32_t group;
  int32_t relation_with, relation_without, relation_null;
  int32_t pair_with, pair_without;
};
std::vector<Seen> g_seen_data_set_pairs;

int32_t look(const char* stage, ChoiceRunContext* ctx, int32_t group) {
  if (std::string(stage) != "mdl_setup_group") return 0;
  host::DsResult r;
  void* with = host::open_data_set("pwith", r);
  void* without = host::open_data_set("pwithout", r);
  EXPECT_TRUE(with && without);
  void* input = ctx->input_data_set;
  g_seen_data_set_pairs.push_back({group, host_ds_relation(input, with), host_ds_relation(input, without),
                    host_ds_relation(input, nullptr), host_ds_check_pair(input, with),
                    host_ds_check_pair(input, without)});
  return 0;
}

TEST(ChoiceDataSetPairs, RelationAndBYGroupPairs) {
  test::linked_kestproc();
  test::WorkFolder work;
  work.write("grp.csv", "g,set,choice,price\n1,1,1,2\n1,1,0,3\n2,2,1,1\n2,2,0,4\n3,3,1,2\n3,3,0,5\n");
  work.write("pwith.csv", "price,g\n1,1\n2,3\n");
  work.write("pwithout.csv", "price\n1\n");
  ch_set_stage_hook(&look);
  g_seen_data_set_pairs.clear();
  test::StepCapture r =
      test::run_kestran({"proc kestran data=grp", "by g", "class set", "model choice = price / choiceset=(set)"});
  EXPECT_EQ(r.code, 0) << test::joined(r.log);
  if (g_seen_data_set_pairs.size() != 3u) ch_set_stage_hook(nullptr);
  ASSERT_EQ(g_seen_data_set_pairs.size(), 3u);
  for (const Seen& s : g_seen_data_set_pairs) {
    EXPECT_EQ(s.relation_with, 3);
    EXPECT_EQ(s.relation_without, 2);
    EXPECT_EQ(s.relation_null, 1);
    EXPECT_EQ(s.pair_without, 1);
  }
  EXPECT_EQ(g_seen_data_set_pairs[0].pair_with, 0);
  EXPECT_NE(g_seen_data_set_pairs[1].pair_with, 0);  // no rows with g=2
  EXPECT_EQ(g_seen_data_set_pairs[2].pair_with, 0);

  // Without BY variables every data set relates alike and any pair can be read.
  g_seen_data_set_pairs.clear();
  r = test::run_kestran({"proc kestran data=grp", "class set", "model choice = price / choiceset=(set)"});
  ch_set_stage_hook(nullptr);
  ASSERT_EQ(g_seen_data_set_pairs.size(), 1u);
  EXPECT_EQ(g_seen_data_set_pairs[0].relation_with, 0);
  EXPECT_EQ(g_seen_data_set_pairs[0].relation_without, 0);
  EXPECT_EQ(g_seen_data_set_pairs[0].pair_with, 0);
  EXPECT_EQ(g_seen_data_set_pairs[0].pair_without, 0);
}

}  // namespace
}  // namespace zyl
