// Binding: the records the host reads, and what the host does with routines it lacks.
#include <gtest/gtest.h>

#include <cstring>

#include "host/binding.h"
#include "host/host_api.h"
#include "shell/session.h"
#include "step_harness.h"

namespace zyl {
namespace {

// Checks the image record that the linked module hands to the host, then how the host refuses
// damaged records and ends a step that calls something it does not provide. The first two tests
// inspect records without running a step. The last two plant a session hook that makes the bad
// call inside a running step, then check the return code, the leaked pools and the log.
TEST(Binding, ImageRecordListsOneDescriptor) {
  host::LoadedModule& m = test::linked_zorvproc();
  ASSERT_NE(m.image, nullptr);
  EXPECT_EQ(host::check_image(m.image), "");
  EXPECT_EQ(m.image->module_list, m.image->modules);
  EXPECT_NE(m.image->module_list[0], nullptr);
  EXPECT_EQ(m.image->module_list[1], nullptr);
  EXPECT_STREQ(m.image->module_list[0]->name, "zorvproc");
  EXPECT_EQ(m.image->module_list[0]->build_word, 34842291);
  // The build date reads "Mmm dd yyyy" with a blank-padded day.
  EXPECT_EQ(std::strlen(m.image->build_date), 11u);
  EXPECT_EQ(m.image->build_date[3], ' ');
  EXPECT_EQ(m.image->build_date[6], ' ');
  EXPECT_EQ(m.name, "zorvproc");
  EXPECT_STREQ(m.version.component, "stat");
  EXPECT_EQ(std::strlen(m.version.hotfix_field), 65u);
  EXPECT_EQ(std::strlen(m.version.image_description), 65u);
}

TEST(Binding, HostRefusesBrokenImageRecords) {
  const ImageInformationRecord& good = *test::linked_zorvproc().image;
  struct Breakage {
    const char* name;
    void (*apply)(ImageInformationRecord&);
  };
  // Static storage lets the captureless lambdas below reach these objects, and keeps them alive
  // while a broken record points at them.
  static ModuleDescriptor unnamed;
  static const ModuleDescriptor* two[3];
  const Breakage cases[] = {
      {"eye-catcher", [](ImageInformationRecord& r) { r.eye_catcher[0] = 'X'; }},
      {"magic", [](ImageInformationRecord& r) { r.magic = 0; }},
      {"layout", [](ImageInformationRecord& r) { r.eight = 7; }},
      {"no module list", [](ImageInformationRecord& r) { r.module_list = nullptr; }},
      {"two modules",
       [](ImageInformationRecord& r) {
         two[0] = r.modules[0];
         two[1] = r.modules[0];
         two[2] = nullptr;
         r.module_list = two;
       }},
      {"no run entry",
       [](ImageInformationRecord& r) {
         // The descriptor is copied first because r.modules[0] points at the linked module's own
         // one, which later tests still run.
         unnamed = *r.modules[0];
         unnamed.run_entry = nullptr;
         r.modules[0] = &unnamed;
         r.module_list = r.modules;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* copy = new ImageInformationRecord(good);
    // The copied pointer still leads to the good record's array, so it is turned to the copy's own
    // before one thing is broken.
    copy->module_list = copy->modules;
    c.apply(*copy);
    EXPECT_NE(host::check_image(copy), "");
    delete copy;
  }
  EXPECT_NE(host::check_image(nullptr), "");
}

void call_missing_routine(RunContext*) { host_valid_varname(0, nullptr, 0); }

TEST(Binding, MissingHostRoutineEndsTheStepWith1012) {
  test::linked_zorvproc();
  test::WorkFolder work;
  work.write("x.csv", "y\n1\n");
  host::state().log.clear();
  drv_set_session_hook(&call_missing_routine);
  host::StepResult r = test::run_zorvel({"proc zorvel data=x", "model y ="});
  // A hook stays set from one step to the next, so it is cleared here; otherwise later steps would
  // make the bad call too.
  drv_set_session_hook(nullptr);
  EXPECT_EQ(r.code, 1012);
  EXPECT_EQ(r.leaked_pools, 0u);
  EXPECT_TRUE(host::state().log.contains("host routine 39.450 is not available"));
}

void call_missing_slot(RunContext*) {
  // The environment is read as a plain array of eight-byte pointers, so offset 0x50 is index 0x50
  // / 8 = 10.
  auto** slots = reinterpret_cast<void**>(current_environment());
  // The slot has no type of its own: the host fills every slot it lacks with one routine.
  reinterpret_cast<void (*)()>(slots[0x50 / 8])();
}

TEST(Binding, MissingEnvironmentSlotEndsTheStepWith1012) {
  test::linked_zorvproc();
  test::WorkFolder work;
  work.write("x.csv", "y\n1\n");
  host::state().log.clear();
  drv_set_session_hook(&call_missing_slot);
  host::StepResult r = test::run_zorvel({"proc zorvel data=x", "model y ="});
  drv_set_session_hook(nullptr);
  EXPECT_EQ(r.code, 1012);
  EXPECT_EQ(r.leaked_pools, 0u);
  EXPECT_TRUE(host::state().log.contains("host environment slot +0x50 is not available"));
}

}  // namespace
}  // namespace zyl
