// The log text sink: a host object prints its own messages into the log through it.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "host/binding.h"
#include "host/log_sink.h"
#include "platform/directory.h"
#include "platform/formatter.h"
#include "step_harness.h"

namespace zyl {
namespace {

// What reached the formatted-write routine, one entry per call.
std::vector<std::string> g_writes;
int g_end_markers = 0;

// Entries hold the expanded text, because the format and its arguments are joined here. Comparing
// g_writes therefore checks what the log would show, not which format was passed.
int32_t record_write(void*, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  g_writes.push_back(host::format_message(format, ap));
  va_end(ap);
  return 0;
}
int32_t record_end(void*) {
  ++g_end_markers;
  return 0;
}

// A host object with something to print.
struct Printer {
  // Must stay the first member: the fixture passes &printer_ as the object, and its routines are
  // looked up by byte offset from that address, e.g. 0x58 is entry 11.
  void* slots[16] = {};
  std::u16string text;
  int32_t kind = 2;
  bool has_text = true;
  bool refuse = false;
  LogTextSink* sink = nullptr;
  int offered = 0;
};
Printer* g_printer = nullptr;

uint8_t has_text(void*, void*, uint32_t) { return g_printer->has_text; }
int32_t attach(void*, int64_t, int64_t, LogTextSink* sink, int64_t, int64_t, int64_t, int64_t, int64_t) {
  // A null sink is stored below but not counted, so `offered` counts real offers only.
  if (sink) ++g_printer->offered;
  if (g_printer->refuse) return 1;
  g_printer->sink = sink;
  return 0;
}
void print(void*) {
  // The sink's routines lie in the sink itself, with the write entry at byte 0x38, index 7. The
  // length passed to it is in UTF-16 units, not bytes.
  auto** s = reinterpret_cast<void**>(g_printer->sink);
  auto write = reinterpret_cast<int32_t (*)(LogTextSink*, const char16_t*, int64_t, int32_t)>(s[0x38 / 8]);
  write(g_printer->sink, g_printer->text.data(), static_cast<int64_t>(g_printer->text.size()), g_printer->kind);
}

class LogSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    // Both entries are saved before install overwrites them, so TearDown can put the host's own
    // routines back for later tests.
    saved_write_ = host::directory()[39][92];
    saved_end_ = host::directory()[39][105];
    host::install<39, 92>(&record_write);
    host::install<39, 105>(&record_end);
    zyl_current_task = test::linked_zorvproc().task;
    g_module.environment = host::environment();
    g_writes.clear();
    g_end_markers = 0;
    printer_.slots[0x18 / 8] = reinterpret_cast<void*>(&print);
    printer_.slots[0x50 / 8] = reinterpret_cast<void*>(&has_text);
    printer_.slots[0x58 / 8] = reinterpret_cast<void*>(&attach);
    g_printer = &printer_;
  }
  void TearDown() override {
    host::directory()[39][92] = saved_write_;
    host::directory()[39][105] = saved_end_;
  }
  uint32_t print_with(uint32_t flags) { return logsink_print_object(nullptr, &printer_, flags); }
  Printer printer_;
  HostRoutine saved_write_, saved_end_;
};

TEST_F(LogSinkTest, LabelsBecomeKindPrefixes) {
  struct Case {
    std::u16string text;
    int32_t kind;
    uint32_t flags;
    std::vector<std::string> writes;
  };
  // With the label flag, kinds 2, 3 and 4 turn "LEV: " into NOTE, WARNING or ERROR, while kind 1
  // keeps the label. Text without a label gets no prefix even at kind 4, and a label with nothing
  // after it writes nothing.
  const Case cases[] = {
      {u"LEV: Level too long.", 2, kSinkLabelToKind | kSinkTextIsFormat, {"NOTE: Level too long."}},
      {u"LEV: Level too long.", 3, kSinkLabelToKind | kSinkTextIsFormat, {"WARNING: Level too long."}},
      {u"LEV: Level too long.", 4, kSinkLabelToKind, {"ERROR: Level too long."}},
      {u"LEV: Level too long.", 1, kSinkLabelToKind, {"LEV: Level too long."}},
      {u"No label here.", 4, kSinkLabelToKind, {"No label here."}},
      {u"LEV:", 2, kSinkLabelToKind, {}},
      {u"LEV: kept", 2, 0, {"LEV: kept"}},
  };
  for (const Case& c : cases) {
    g_writes.clear();
    printer_.text = c.text;
    printer_.kind = c.kind;
    EXPECT_EQ(print_with(c.flags), 0u);
    EXPECT_EQ(g_writes, c.writes);
  }
}

TEST_F(LogSinkTest, LongTextsAreCutIntoChunksThatFitTheBuffer) {
  // In UTF-8 the units take one and three bytes, so the text is 20000 or 60000 bytes long. Four
  // writes for both mean that the cut goes by units.
  for (char16_t unit : {u'a', u'\u4E2D'}) {
    g_writes.clear();
    printer_.text.assign(20000, unit);
    printer_.kind = 0;
    EXPECT_EQ(print_with(0), 0u);
    ASSERT_EQ(g_writes.size(), 4u);
    std::string joined;
    for (const auto& w : g_writes) joined += w;
    // The text arrives whole and in the session encoding, with nothing garbled.
    EXPECT_EQ(joined, host::utf16_to_utf8(printer_.text.data(), 20000));
  }
}

TEST_F(LogSinkTest, EndMarkerAndRefusedOrSilentObjects) {
  // The run of \x05 units counts as an end marker: record_end is called once and the "abc" before
  // it is not written.
  printer_.text = u"abc\x05\x05\x05\x05\x05\x05\x05\x05";
  printer_.kind = 0;
  EXPECT_EQ(print_with(kSinkTextIsFormat), 0u);
  EXPECT_TRUE(g_writes.empty());
  EXPECT_EQ(g_end_markers, 1);

  printer_.has_text = false;
  EXPECT_EQ(print_with(0), 0u);
  // An object with nothing to print is a success, and it is not offered the sink at all.
  EXPECT_EQ(printer_.offered, 1);  // only the first call offered the sink

  printer_.has_text = true;
  // A nonzero result from attach comes back to the caller as kStatusSinkRefused.
  printer_.refuse = true;
  EXPECT_EQ(print_with(0), kStatusSinkRefused);
  EXPECT_TRUE(g_writes.empty());
}

}  // namespace
}  // namespace zyl
