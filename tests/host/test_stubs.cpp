// Host service stubs: each marks exactly its own vector as used and hands the caller's arguments,
// variadic and floating-point ones included, to the host routine untouched.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <vector>

#include "host/binding.h"
#include "host/host_api.h"

namespace {

using zyl::HostRoutine;
using zyl::HostTask;

// A task whose every routine slot holds the same function. The directory points into the tables,
// and the task into directory and used, so the object must not be copied and its vectors must not
// be resized. Replacing single entries is fine.
struct FakeDirectory {
  std::vector<std::vector<HostRoutine>> tables;
  std::vector<HostRoutine*> directory;
  std::vector<uint8_t> used;
  HostTask task{};

  explicit FakeDirectory(HostRoutine fill) : tables(zyl::kHostVectorCount), directory(zyl::kHostVectorCount),
                                              used(zyl::kHostVectorCount, 0) {
    for (int k = 0; k < zyl::kHostVectorCount; ++k) {
      tables[k].assign(zyl::kHostRoutinesPerVector, fill);
      // Taken after assign, which allocates the storage this points to.
      directory[k] = tables[k].data();
    }
    task.vector_directory = directory.data();
    task.vector_used = used.data();
  }
};

int g_calls = 0;
// Takes no arguments and returns nothing, so a test may rely on the count alone for stubs that
// land here.
void count_call() { ++g_calls; }

struct SeenStubs {
  int32_t group, number;
  double x;
  long long big;
  const char* text;
  double y;
} g_seen;

// Reads its variable arguments in the order and with the types the test passes: double, long long,
// pointer, double. Mixing them makes both integer and floating-point arguments cross the stub.
int32_t record_message(int32_t group, int32_t number, ...) {
  va_list ap;
  va_start(ap, number);
  g_seen.group = group;
  g_seen.number = number;
  g_seen.x = va_arg(ap, double);
  g_seen.big = va_arg(ap, long long);
  g_seen.text = va_arg(ap, const char*);
  g_seen.y = va_arg(ap, double);
  va_end(ap);
  return 77;
}

double return_pi() { return 3.25; }

// The tests point the current task at a local FakeDirectory. Restoring the saved pointer keeps
// later code from using it after it is gone.
class StubTest : public ::testing::Test {
 protected:
  void TearDown() override { zyl_current_task = saved_; }
  HostTask* saved_ = zyl_current_task;
};

TEST_F(StubTest, CallingAStubSetsExactlyItsVectorFlag) {
  FakeDirectory dir(reinterpret_cast<HostRoutine>(&count_call));
  zyl_current_task = &dir.task;
  g_calls = 0;
  host_log_end_line(0);  // vector 39
  EXPECT_EQ(g_calls, 1);
  // Walks every vector, so a flag set next to the right one is caught as well.
  for (int k = 0; k < zyl::kHostVectorCount; ++k) EXPECT_EQ(dir.used[k], k == 39 ? 1 : 0) << "vector " << k;
  host_log_end_line(0);
  host_issue_message(1077, 3);
  // Both stubs belong to vector 39. Its flag stays 1 however often it is used, so a single entry
  // equals 1.
  EXPECT_EQ(std::count(dir.used.begin(), dir.used.end(), 1), 1);
  host_ds_rewind(nullptr, 70);  // vector 212
  host_upcase(nullptr, 0);      // vector 0
  EXPECT_EQ(dir.used[212], 1);
  EXPECT_EQ(dir.used[0], 1);
  EXPECT_EQ(std::count(dir.used.begin(), dir.used.end(), 1), 3);
  // Three calls through vector 39 and one each through 212 and 0.
  EXPECT_EQ(g_calls, 5);
}

TEST_F(StubTest, VariadicAndFloatingPointArgumentsArriveUntouched) {
  FakeDirectory dir(reinterpret_cast<HostRoutine>(&count_call));
  // The entries are overwritten in place, so the directory's pointers stay valid. Routine 70 of
  // vector 39 serves host_issue_message, and routine 4 of vector 164 serves host_start_stamp.
  dir.tables[39][70] = reinterpret_cast<HostRoutine>(&record_message);
  dir.tables[164][4] = reinterpret_cast<HostRoutine>(&return_pi);
  zyl_current_task = &dir.task;
  const char* text = "abc";
  // 1LL << 40 needs more than 32 bits, so a cut to int would show. The doubles are exact in binary
  // and can be compared with ==.
  int32_t r = host_issue_message(1077, 108, 2.5, 1LL << 40, text, -0.125);
  EXPECT_EQ(r, 77);
  EXPECT_EQ(g_seen.group, 1077);
  EXPECT_EQ(g_seen.number, 108);
  EXPECT_EQ(g_seen.x, 2.5);
  EXPECT_EQ(g_seen.big, 1LL << 40);
  // Compares the pointers, not the characters.
  EXPECT_EQ(g_seen.text, text);
  EXPECT_EQ(g_seen.y, -0.125);
  EXPECT_EQ(host_start_stamp(), 3.25);
}

}  // namespace
