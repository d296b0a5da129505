// The MODEL readers' shared layout of the input row: widths, the descriptor part every role
// shares, the CLASS options, the request for the levelization, and LevelRow adding each variable
// to an instance and to the host's reader at its place (or raising the code that says why not).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/abi/levelization.h"
#include "host/abi/types.h"
#include "host/abi/variables.h"
#include "host/host_api.h"
#include "platform/data_sets.h"
#include "platform/dataset.h"
#include "proc/level_reading.h"
#include "proc_fixture.h"

namespace zyl {
namespace {

// Zeroes the whole record first, so each field not set here reads as zero. Only the pointer to the
// name is stored, so the string must outlive the descriptor.
HostVariableDescriptor described(const char* name, uint8_t type, int32_t length, int16_t format_width = 0) {
  HostVariableDescriptor d;
  std::memset(static_cast<void*>(&d), 0, sizeof d);
  d.name = name;
  d.name_length = static_cast<int16_t>(std::strlen(name));
  d.type = type;
  d.length = length;
  d.format_width = format_width;
  return d;
}

TEST(LevelReading, RowWidthsAndTypes) {
  // A numeric variable takes 8 bytes whatever its stored length, as the length 3 case shows.
  // Character lengths round up to a multiple of 8: 1 becomes 8, 9 becomes 16, and 200 is already a
  // multiple and stays.
  const struct {
    uint8_t type;
    int32_t length, width;
  } cases[] = {{kVarNumeric, 8, 8}, {kVarNumeric, 3, 8}, {kVarCharacter, 1, 8}, {kVarCharacter, 8, 8},
               {kVarCharacter, 9, 16}, {kVarCharacter, 200, 200}};
  for (const auto& c : cases) {
    const HostVariableDescriptor d = described("v", c.type, c.length);
    EXPECT_EQ(proc_row_width(&d), c.width) << c.length;
    EXPECT_EQ(proc_numeric(&d), c.type == kVarNumeric);
  }
  // A null descriptor is accepted: it takes no room in the row and does not count as numeric.
  EXPECT_EQ(proc_row_width(nullptr), 0);
  EXPECT_FALSE(proc_numeric(nullptr));
}

TEST(LevelReading, DescriptorsOfEveryRole) {
  // Ten characters more than the descriptor's name field has bytes, so the name must be cut. It is
  // a named string because the case below keeps a pointer into it.
  const std::string long_name(kDescriptorNameBytes + 10, 'n');
  struct Case {
    const char* what;
    HostVariableDescriptor info;
    int32_t role;
    int32_t type, length;
    size_t name_length;
    bool has_format;
  };
  // The expected type follows the role as well as the variable: the same numeric descriptor stays
  // numeric as a CLASS variable but turns into text as a BY variable. Only the second case passes
  // a format width, and only there is has_format expected to be 1.
  const Case cases[] = {
      {"numeric", described("x", kVarNumeric, 8), kLevRoleClass, kVarNumeric, 8, 1, false},
      {"text with a format", described("brand", kVarCharacter, 12, 5), kLevRoleClass, kVarCharacter, 12, 5, true},
      {"numeric BY variable goes as text", described("g", kVarNumeric, 8), kLevRoleBy, kVarCharacter, 8, 1, false},
      {"a name longer than the descriptor holds", described(long_name.c_str(), kVarNumeric, 8), kLevRoleClass,
       kVarNumeric, 8, kDescriptorNameBytes - 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VariableDescriptor d;
    // Filling with a nonzero byte makes the zero checks below meaningful: a field that
    // proc_describe_variable left alone would still hold 0x5A.
    std::memset(static_cast<void*>(&d), 0x5A, sizeof d);
    proc_describe_variable(&d, &c.info, 7, c.role, 24);
    EXPECT_EQ(d.role, c.role);
    EXPECT_EQ(d.type, c.type);
    EXPECT_EQ(d.length, c.length);
    EXPECT_EQ(d.number, 7);
    EXPECT_EQ(d.row_offset, 24);
    EXPECT_EQ(static_cast<size_t>(d.name_length), c.name_length);
    EXPECT_EQ(std::string(d.name, c.name_length), std::string(c.info.name, c.name_length));
    // For the cut name this is the last byte of the field, which is why at most
    // kDescriptorNameBytes - 1 characters are kept.
    EXPECT_EQ(d.name[c.name_length], '\0');
    EXPECT_EQ(d.has_format, c.has_format ? 1 : 0);
    EXPECT_EQ(d.one, 1);
    EXPECT_EQ(d.minus_one[0], -1);
    EXPECT_EQ(d.minus_one[1], -1);
    EXPECT_EQ(d.cprefix, -1);
    EXPECT_EQ(d.lprefix, -1);
    EXPECT_EQ(d.coding, 0);  // the rest starts at zero
    EXPECT_EQ(d.missing_level, 0);
  }

  // The CLASS options go on top, but the REF= text.
  VariableDescriptor d;
  const HostVariableDescriptor info = described("c", kVarCharacter, 4);
  // Describing has to come before the options are applied, because it fills the whole record and
  // sets cprefix and lprefix to -1, which would undo them.
  proc_describe_variable(&d, &info, 1, kLevRoleClass, 0);
  char text[] = "lvl";
  const ClassVariableOptions o{'F', 2, 1, text, -3, 1, 3, 4};
  proc_apply_class_options(&d, o);
  EXPECT_EQ(d.order, 'F');
  EXPECT_EQ(d.coding, 2);
  EXPECT_EQ(d.missing_level, 1);
  EXPECT_EQ(d.ref_kind, -3);
  EXPECT_EQ(d.descending, 1);
  EXPECT_EQ(d.cprefix, 3);
  EXPECT_EQ(d.lprefix, 4);
  // The options point to "lvl", yet the descriptor's own text stays empty; only ref_kind carries
  // over.
  EXPECT_EQ(d.ref_text[0], '\0');
}

TEST(LevelReading, RequestForTheLevelization) {
  NumericLimits limits{};
  limits.singular = 1e-9;
  const struct {
    int32_t by_count;
    int64_t observations;
    // Without BY variables the hint is the observation count plus one, held to 100: 10 gives 11,
    // 99 gives 100 and 5000 still gives 100. With a BY variable it is 100 even for 10
    // observations.
    int64_t hint;
  } cases[] = {{0, 10, 11}, {0, 99, 100}, {0, 100, 100}, {0, 5000, 100}, {1, 10, 100}};
  // Only the address matters; it shows that the run context is passed through unchanged.
  int marker = 0;
  for (const auto& c : cases) {
    const LevCreateParams p = proc_level_request(2, c.by_count, c.observations, &limits, 48, &marker);
    EXPECT_EQ(p.level_hint, c.hint) << c.by_count << " " << c.observations;
    EXPECT_EQ(p.response_order, 2);
    EXPECT_EQ(p.singular, 1e-9);
    EXPECT_EQ(p.row_size, 48);
    EXPECT_EQ(p.run_context, &marker);
  }
  // Null limits are allowed and leave the singularity bound at 0.
  EXPECT_EQ(proc_level_request(0, 0, 1, nullptr, 8, nullptr).singular, 0);
}

// A stand-in instance whose add_variable answers what the case says.
uint32_t g_add_status = 0;
int g_added = 0;
int32_t add_variable(LevInstance*, const VariableDescriptor*) {
  ++g_added;
  return static_cast<int32_t>(g_add_status);
}

// Joins a real reader over a small data set to a fake instance whose only operation is
// add_variable, so each test controls the instance's answer while the reader does its normal work.
class LevelRowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::bind_proc_test_task(); }
  void SetUp() override {
    host::state().log.set_echo(false);
    host::DataSet data;
    data.add_numeric("x", {1, 2});
    // The longest value has ten characters, which gives the variable the length 10 that the row
    // arithmetic depends on.
    data.add_character("name", {"abcdefghij", "k"});
    data_set_ = host::adopt_data_set(std::move(data));
    ops_.add_variable = &add_variable;
    lev_.ops = &ops_;
    ASSERT_EQ(host_ds_reader_create(data_set_, 4, &reader_), 0);
    // Only the call count is reset here; each test sets g_add_status itself before adding.
    g_added = 0;
  }
  void TearDown() override {
    // The reader goes before the data sets it reads are closed. It is still null if SetUp stopped
    // early, since TearDown runs even then.
    if (reader_) host_ds_reader_release(reader_);
    host::close_step_data_sets();
  }
  void* data_set_ = nullptr;
  VariableReader* reader_ = nullptr;
  LevOps ops_{};
  LevInstance lev_{};
  test::RaisedCodes codes_;
};

TEST_F(LevelRowTest, EachVariableTakesTheNextPlaceOfTheRow) {
  const HostVariableDescriptor* x = proc_var_info(data_set_, 1);
  const HostVariableDescriptor* name = proc_var_info(data_set_, 2);
  ASSERT_NE(x, nullptr);
  ASSERT_NE(name, nullptr);
  ASSERT_EQ(name->length, 10);
  // Room for exactly three places: 8 for x, 16 for the ten-byte name and 8 for x once more.
  LevelRow row{&lev_, reader_, 8 + 16 + 8, codes_.step_codes()};
  VariableDescriptor d{};
  g_add_status = 0;
  ASSERT_TRUE(row.add(x, 1, kLevRoleClass, &d, kLevRoleBy));
  EXPECT_EQ(row.offset, 8);
  ASSERT_TRUE(row.add(name, 2, kLevRoleClass, &d, kLevRoleBy));
  EXPECT_EQ(row.offset, 24);  // ten bytes take sixteen
  // A variable the instance has already, in the role that may repeat it, is read once.
  g_add_status = kLevStatusKnown;
  // The role equals the last argument, the role in which a known variable is accepted. The call
  // succeeds, but the offset stays at 24 and no code is raised.
  ASSERT_TRUE(row.add(x, 1, kLevRoleBy, &d, kLevRoleBy));
  EXPECT_EQ(row.offset, 24);
  EXPECT_TRUE(codes_.codes.empty());
  // The last place fits exactly.
  g_add_status = 0;
  // From 24, eight more bytes end at 32, exactly the row size, so the bound includes the end of
  // the row.
  ASSERT_TRUE(row.add(x, 1, kLevRoleBy, &d, kLevRoleClass));
  EXPECT_EQ(row.offset, 32);
  // The repeated variable counts too: the instance was asked about it even though it took no
  // place.
  EXPECT_EQ(g_added, 4);
}

TEST_F(LevelRowTest, WhatTheInstanceOrTheRowRefusesRaisesItsCode) {
  const HostVariableDescriptor* x = proc_var_info(data_set_, 1);
  struct Case {
    const char* what;
    uint32_t status;
    int32_t role, known_role;
    int64_t row_size;
    int32_t code;
  };
  // The first two cases fail on the instance's answer with a row that is large enough. In the
  // third the instance accepts, but the 8 bytes of x do not fit in 4, so a different code is
  // raised.
  const Case cases[] = {
      {"refused by the instance", kLevStatusRefused, kLevRoleClass, kLevRoleBy, 64, STEP_NO_DATA},
      {"known, in a role that may not repeat", kLevStatusKnown, kLevRoleClass, kLevRoleBy, 64, STEP_NO_DATA},
      {"past the row counted", 0, kLevRoleClass, kLevRoleBy, 4, STEP_SETUP_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    codes_.codes.clear();
    g_add_status = c.status;
    LevelRow row{&lev_, reader_, c.row_size, codes_.step_codes()};
    VariableDescriptor d{};
    EXPECT_FALSE(row.add(x, 1, c.role, &d, c.known_role));
    // A failed add leaves the offset where it was, and the next check requires exactly one code
    // for each failure.
    EXPECT_EQ(row.offset, 0);
    EXPECT_EQ(codes_.codes, std::vector<int32_t>{c.code});
  }
  // An instance without the operation refuses too.
  codes_.codes.clear();
  // A missing operation gives the same code as a refusal. The table belongs to this test's fixture
  // object, so clearing the pointer does not affect other tests.
  ops_.add_variable = nullptr;
  LevelRow row{&lev_, reader_, 64, codes_.step_codes()};
  VariableDescriptor d{};
  EXPECT_FALSE(row.add(x, 1, kLevRoleClass, &d, kLevRoleBy));
  EXPECT_EQ(codes_.codes, std::vector<int32_t>{STEP_NO_DATA});
}

}  // namespace
}  // namespace zyl
