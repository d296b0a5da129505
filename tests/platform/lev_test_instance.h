// A stand-in levelization instance for tests: variables described as the module describes them,
// rows made from text cells and handed in through a feed with the module's contract, and effect
// requests.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/abi/types.h"
#include "platform/ext_vxlev.h"
#include "platform/ext_vxlev_impl.h"

namespace zyl::host {
namespace {

// ---------------------------------------------------------------------------------------------
// A feed over rows the test made, with the contract of the module's feed.

struct FeedRows {
  // Each row must hold at least stride bytes, because test_feed copies that many whatever the
  // row's own size.
  std::vector<std::vector<char>> rows;
  size_t next = 0;
  // Counts the calls that came in with a negative count, so a test can see how often the rows were
  // read from the start.
  int restarts = 0;
};
// The feed ignores its context argument and reads this one object, so only one set of rows exists
// at a time: filling a second Instance replaces the rows of the first.
FeedRows g_rows;

// A negative *count on entry rewinds to the first row; on return *count is the number of rows
// copied. The result is 0 when the buffer filled up and 1 when the rows ran out, and a 1 can still
// come with rows. Five rows at capacity 2 give 2, 2 and 1 rows with results 0, 0 and 1; four rows
// need a third call that gives no rows and 1. Capacity must be at least 1, since it is tested only
// after a row is copied.
inline int32_t test_feed(void*, void* buffer, int64_t* count, int64_t capacity, int64_t stride) {
  if (*count < 0) {
    g_rows.next = 0;
    g_rows.restarts += 1;
  }
  *count = 0;
  auto* out = static_cast<char*>(buffer);
  for (;;) {
    if (g_rows.next >= g_rows.rows.size()) return 1;
    std::memcpy(out + *count * stride, g_rows.rows[g_rows.next++].data(), static_cast<size_t>(stride));
    *count += 1;
    if (*count == capacity) return 0;
  }
}

struct VarSpec {
  explicit VarSpec(std::string n, int32_t r = kLevRoleClass, bool num = true, int32_t len = 8)
      : name(std::move(n)), role(r), numeric(num), length(len) {}
  std::string name;
  int32_t role = kLevRoleClass;
  bool numeric = true;
  // Counts for character variables only; describe gives a numeric variable 8 whatever stands here.
  int32_t length = 8;
  int32_t order = kOrderFormatted;
  int32_t ref_kind = kLevelLast;
  std::string ref;
  int32_t event_kind = 0;
  std::string event;
  bool descending = false;
  bool missing = false;
  int32_t display = 12;
  std::string format = "BEST12.";
  int32_t coding = kCodingEffect;
  int32_t levelized = -1;  // -1: as the role says
};

// The descriptor points into s.format instead of copying it, so s must outlive every use of
// format_text. Name, ref and event are copied and must fit their arrays.
inline VariableDescriptor describe(const VarSpec& s, int32_t number, int32_t offset) {
  VariableDescriptor d;
  // Fields not set below stay zero, and the zeros also end the copied texts that are shorter than
  // their arrays.
  std::memset(static_cast<void*>(&d), 0, sizeof d);
  d.role = s.role;
  d.ref_kind = s.ref_kind;
  d.event_kind = s.event_kind;
  d.order = s.order;
  d.type = s.numeric ? kVarNumeric : kVarCharacter;
  d.number = number;
  d.display_width = s.display;
  d.length = s.numeric ? 8 : s.length;
  d.missing_level = s.missing;
  d.one = 1;
  d.name_length = static_cast<int32_t>(s.name.size());
  d.descending = s.descending;
  d.cprefix = d.lprefix = -1;
  d.row_offset = offset;
  d.minus_one[0] = d.minus_one[1] = -1;
  // A levelized of 0 or more overrides the role; at -1, class and response variables get 1 and
  // other roles 0.
  d.levelized = s.levelized >= 0 ? s.levelized != 0 : s.role == kLevRoleClass || s.role == kLevRoleResponse;
  d.coding = s.coding;
  std::memcpy(d.name, s.name.data(), s.name.size());
  std::memcpy(d.ref_text, s.ref.data(), s.ref.size());
  std::memcpy(d.event_text, s.event.data(), s.event.size());
  if (s.numeric && !s.format.empty()) {
    // The name length 4 and width 12 are those of the default BEST12. and are constants, not read
    // from the format text.
    d.has_format = 1;
    d.format_name_length = 4;
    d.format_text = s.format.c_str();
    d.format_width = 12;
  }
  return d;
}

// An instance with the variables, the row offsets of their values, and rows made from text cells.
class Instance {
 public:
  // The specs are moved into the member before anything is described, because the descriptors'
  // format pointers must refer to strings that live as long as the instance.
  explicit Instance(std::vector<VarSpec> specs) : specs_(std::move(specs)) {
    int32_t offset = 0;
    for (const VarSpec& s : specs_) {
      offsets_.push_back(offset);
      // Character values take their length rounded up to a multiple of 8, so the next value starts
      // on an 8-byte boundary: length 10 takes 16 bytes.
      offset += s.numeric ? 8 : (s.length + 7) / 8 * 8;
    }
    LevCreateParams p{};
    p.response_order = 'M';
    p.one = 1;
    p.level_hint = 10;
    p.row_size = offset;
    lev_ = lev_create(&p, u"test instance");
    for (size_t i = 0; i < specs_.size(); ++i) {
      // Variable numbers start at 1, so specs_[0] is number 1. record() takes this number, while
      // levels() takes the position from 0.
      VariableDescriptor d = describe(specs_[i], static_cast<int32_t>(i + 1), offsets_[i]);
      status_.push_back(lev_->ops->add_variable(lev_, &d));
    }
    stride_ = lev_impl(lev_)->stride;
  }
  ~Instance() { EXPECT_TRUE(lev_destroy(lev_)); }

  void rows(const std::vector<std::vector<std::string>>& table) {
    // Starts over completely: old rows, read position and restart count all go.
    g_rows = FeedRows{};
    for (const auto& cells : table) {
      // The blank fill pads short texts, and the copy below cuts long ones: at length 8 "abc" is
      // followed by five blanks, at length 2 it becomes "ab".
      std::vector<char> row(static_cast<size_t>(stride_), ' ');
      for (size_t i = 0; i < specs_.size(); ++i) {
        char* at = row.data() + offsets_[i];
        if (specs_[i].numeric) {
          // A single period stands for a missing value; any other numeric cell must be text that
          // std::stod accepts, since it throws otherwise.
          double v = cells[i] == "." ? missing_value() : std::stod(cells[i]);
          std::memcpy(at, &v, 8);
        } else {
          std::memcpy(at, cells[i].data(), std::min(cells[i].size(), static_cast<size_t>(specs_[i].length)));
        }
      }
      g_rows.rows.push_back(row);
    }
  }
  // The module hands over its feed after the registration's prepare.
  int32_t prepare() {
    // A nonzero result here is returned at once, with no feed installed. Otherwise the feed goes
    // in, the instance is reset, and the second prepare gives the result. Call rows() first, as
    // the feed serves whatever g_rows holds.
    int32_t first = lev_->ops->prepare(lev_);
    if (first != 0) return first;
    *lev_->feed_cell = reinterpret_cast<void*>(&test_feed);
    lev_->ops->reset(lev_);
    return lev_->ops->prepare(lev_);
  }
  std::vector<std::string> levels(size_t var) const {
    std::vector<std::string> out;
    for (const auto& l : lev_impl(lev_)->vars[var]->levels) out.push_back(l.key);
    return out;
  }
  LevVariableRecord* record(int32_t number) { return lev_->ops->variable_by_number(lev_, nullptr, 0, number); }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& m : lev_impl(lev_)->messages) out.push_back(m.second);
    return out;
  }
  LevInstance* lev() { return lev_; }
  const std::vector<int32_t>& status() const { return status_; }

 private:
  std::vector<VarSpec> specs_;
  std::vector<int32_t> offsets_;
  std::vector<int32_t> status_;
  int64_t stride_ = 8;
  LevInstance* lev_ = nullptr;
};

// The request keeps the name pointer, so the text must outlive it. Handle slots that are not
// filled stay null from the memset.
inline LevEffectRequest effect(const char* name, std::vector<LevVariableRecord*> handles, int32_t crossed) {
  LevEffectRequest e;
  std::memset(static_cast<void*>(&e), 0, sizeof e);
  e.name = name;
  e.name_length = static_cast<int32_t>(std::strlen(name));
  e.handle_count = static_cast<int32_t>(handles.size());
  e.crossed_count = crossed;
  for (size_t i = 0; i < handles.size() && i < kLevEffectHandles; ++i) e.handles[i] = handles[i];
  return e;
}

}  // namespace
}  // namespace zyl::host
