// Levels of the current BY group: the group's rows come through the module's row feed; each
// levelized variable gets its levels in the order its options ask for, and its reference level,
// and the response its event level.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/abi/types.h"
#include "platform/ext_vxlev_impl.h"

namespace zyl::host {

namespace {

constexpr int64_t kFeedRows = 256;
static_assert(LevRowBlocks::kBlockRows % kFeedRows == 0, "a feed's rows lie in one block");
constexpr int64_t kMostRows = int64_t{1} << 31;
// Groups from this many rows give the heap's free memory back after their levels are found.
constexpr int64_t kTrimRows = int64_t{1} << 16;

std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

// Numeric variables without a format of their own order by their values also when the formatted
// order is asked for: "10" would otherwise come before "9".
bool lev_orders_by_value(const LevVar& v) {
  if (v.type != kVarNumeric) return false;
  std::string f = v.format_text;
  size_t i = 0;
  while (i < f.size() && std::isalpha(static_cast<unsigned char>(f[i]))) ++i;
  std::string name = f.substr(0, i);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name.empty() || name == "BEST";
}

namespace {

int compare_internal(const LevVar& v, const LevLevel& a, const LevLevel& b) {
  if (a.missing != b.missing) return a.missing ? -1 : 1;  // missing values sort lowest
  if (v.type == kVarNumeric) return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
  int c = a.raw.compare(b.raw);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int compare_formatted(const LevVar& v, bool by_value, const LevLevel& a, const LevLevel& b) {
  if (by_value) return compare_internal(v, a, b);
  // Bytes compare as unsigned values.
  int c = std::memcmp(a.key.data(), b.key.data(), std::min(a.key.size(), b.key.size()));
  if (c == 0) c = a.key.size() < b.key.size() ? -1 : a.key.size() > b.key.size() ? 1 : 0;
  return c != 0 ? (c < 0 ? -1 : 1) : compare_internal(v, a, b);
}

int compare_data(const LevLevel& a, const LevLevel& b) {
  return a.first_row < b.first_row ? -1 : a.first_row > b.first_row ? 1 : 0;
}

void order_levels(LevVar& v) {
  auto freq_then = [&](auto tie) {
    return [&, tie](const LevLevel& a, const LevLevel& b) {
      if (a.count != b.count) return a.count > b.count;
      return tie(a, b) < 0;
    };
  };
  // Whether the variable orders by value is asked once, not at every comparison.
  const bool by_value = lev_orders_by_value(v);
  auto formatted = [&](const LevLevel& a, const LevLevel& b) { return compare_formatted(v, by_value, a, b); };
  auto internal = [&](const LevLevel& a, const LevLevel& b) { return compare_internal(v, a, b); };
  auto& L = v.levels;
  // The positions are sorted, not the levels: the same comparisons in the same order give the
  // same order, and each level moves once instead of at every merge.
  std::vector<int32_t> at(L.size());
  for (size_t i = 0; i < at.size(); ++i) at[i] = static_cast<int32_t>(i);
  auto by = [&](auto less) {
    auto positions = [&](int32_t a, int32_t b) { return less(L[static_cast<size_t>(a)], L[static_cast<size_t>(b)]); };
    // Levels met in their order already (numbers of choice sets in order) are left as they are,
    // which is what the stable sort would leave.
    if (!std::is_sorted(at.begin(), at.end(), positions)) std::stable_sort(at.begin(), at.end(), positions);
  };
  switch (v.order) {
    case kOrderData:
      by([](const LevLevel& a, const LevLevel& b) { return compare_data(a, b) < 0; });
      break;
    case kOrderInternal:
      by([&](const LevLevel& a, const LevLevel& b) { return internal(a, b) < 0; });
      break;
    case kOrderFreq:
    case kOrderFreqFormatted:
      by(freq_then(formatted));
      break;
    case kOrderFreqData:
      by(freq_then(compare_data));
      break;
    case kOrderFreqInternal:
      by(freq_then(internal));
      break;
    default:
      by([&](const LevLevel& a, const LevLevel& b) { return formatted(a, b) < 0; });
      break;
  }
  if (v.descending) std::reverse(at.begin(), at.end());
  std::vector<LevLevel> ordered;
  ordered.reserve(L.size());
  for (int32_t i : at) ordered.push_back(std::move(L[static_cast<size_t>(i)]));
  L = std::move(ordered);
}

int32_t find_level(const LevVar& v, const std::string& text) {
  std::string key = trim(text);
  for (size_t i = 0; i < v.levels.size(); ++i)
    if (v.levels[i].key == key) return static_cast<int32_t>(i);
  return -1;
}

// The level of a kind: the first, the last, or the one whose formatted value is the text.
int32_t level_of_kind(const LevVar& v, int32_t kind, const std::string& text) {
  int32_t n = static_cast<int32_t>(v.levels.size());
  if (n == 0) return -1;
  if (kind == kLevelFirst) return 0;
  if (kind == kLevelText) return find_level(v, text);
  return n - 1;
}

int32_t first_other(const LevVar& v, int32_t level) {
  for (int32_t i = 0; i < static_cast<int32_t>(v.levels.size()); ++i)
    if (i != level) return i;
  return -1;
}

// Reference and event levels; false with an explanation when a text names no level.
bool mark_levels(LevImpl* impl, LevVar& v) {
  v.abi.level_count = static_cast<int32_t>(v.levels.size());
  v.abi.ref_index = v.abi.event_index = -1;
  if (v.levels.empty()) return true;
  bool response = (v.roles & (1u << kLevRoleResponse)) != 0;
  std::string group = lev_group_phrase(impl) + ".";
  if (response && v.event_kind != 0) {
    int32_t event = level_of_kind(v, v.event_kind, v.event_text);
    if (event < 0) {
      lev_fail(impl, "ERROR: The event level '" + trim(v.event_text) + "' is not a level of the response " + v.name +
                         lev_group_phrase(impl) + v.event_place + ".");
      return false;
    }
    v.abi.event_index = event;
    v.abi.ref_index = first_other(v, event);
    return true;
  }
  int32_t ref = level_of_kind(v, v.ref_kind == 0 ? kLevelLast : v.ref_kind, v.ref_text);
  if (ref < 0) {
    lev_fail(impl,
             "ERROR: The reference level '" + trim(v.ref_text) + "' is not a level of the variable " + v.name + group);
    return false;
  }
  v.abi.ref_index = ref;
  if (response) v.abi.event_index = first_other(v, ref);
  return true;
}

}  // namespace

std::string lev_group_phrase(const LevImpl* impl, const char* preposition) {
  for (const auto& v : impl->vars)
    if (v->roles & (1u << kLevRoleBy)) return std::string(" ") + preposition + " BY group " + std::to_string(impl->group_number);
  return "";
}

std::string lev_best_format(double value, int width) {
  if (is_missing(value) || std::isnan(value)) return ".";
  if (width < 1) width = 12;
  if (width > 32) width = 32;
  char buf[64];
  // A whole number whose digits fit the first precision and the width is written as its digits by
  // %G (its exponent is below the precision, and the point and zeros after it go): a choice set or
  // subject number, met once per level, need not go through the formatting of a double.
  if (value != 0 && std::fabs(value) < 1e17 && value == std::trunc(value)) {
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(value));
    const auto length = static_cast<int>(end - buf);
    const int digits = length - (value < 0 ? 1 : 0);
    if (ec == std::errc() && digits <= std::min(width, 17) && length <= width)
      return std::string(buf, static_cast<size_t>(length));
  }
  for (int precision = std::min(width, 17); precision >= 1; --precision) {
    std::snprintf(buf, sizeof buf, "%.*G", precision, value);
    std::string s(buf);
    // 1E+15 is written 1E15.
    size_t e = s.find('E');
    if (e != std::string::npos) {
      std::string mantissa = s.substr(0, e), exponent = s.substr(e + 1);
      bool negative = !exponent.empty() && exponent[0] == '-';
      size_t digits = exponent.find_first_not_of("+-0");
      s = mantissa + "E" + (negative ? "-" : "") + (digits == std::string::npos ? "0" : exponent.substr(digits));
    }
    if (static_cast<int>(s.size()) <= width) return s;
  }
  return std::string(static_cast<size_t>(width), '*');
}

std::string lev_value_key(const LevVar& v, const char* value, bool* missing) {
  std::string text;
  bool is_miss = false;
  if (v.type == kVarNumeric) {
    double number;
    std::memcpy(&number, value, sizeof number);
    is_miss = is_missing(number) || std::isnan(number);
    text = lev_best_format(number, v.format_width > 0 ? v.format_width : 12);
  } else {
    text = trim(std::string_view(value, static_cast<size_t>(v.length)));
    is_miss = text.empty();
  }
  if (static_cast<int>(text.size()) > v.display_width)
    text = trim(text.substr(0, static_cast<size_t>(v.display_width)));
  if (missing) *missing = is_miss;
  return text;
}

std::string lev_level_key(const LevVar& v, const char* row, bool* missing) {
  return lev_value_key(v, row + v.row_offset, missing);
}

namespace {

// A numeric value met before in the group, by its bits, and its level (-1: missing, no level).
struct SeenValue {
  uint64_t bits = 0;
  int32_t level = -1;
  bool used = false;
};
constexpr int kSeenBits = 6;
constexpr size_t kSeenSlots = size_t{1} << kSeenBits;

}  // namespace

namespace {

// One levelized variable's scan over the group's rows, a block of rows at a time: its levels in
// the order of first appearance and each row's level, renumbered once the levels are ordered.
struct LevelScan {
  LevVar* v = nullptr;
  std::unordered_map<std::string, size_t> index;
  // A numeric value's key depends on the value alone: a row repeating the previous row's value
  // (the rows of one choice set or subject) takes its level without formatting the key again.
  // Beside it, a small table of values seen before serves the few values of a response or a
  // small class that alternate from row to row.
  bool have_previous = false;
  uint64_t previous_bits = 0;
  int32_t previous_level = -1;  // -1: a missing value without a level
  std::array<SeenValue, kSeenSlots> seen{};
  SeenValue* slot = nullptr;
  // While every level is a whole number written as its digits and each came larger than the one
  // before (the numbers of choice sets or subjects in order), a value larger still has a key no
  // level has: the look-up is made only once that stops.
  bool ascending = true;
  double largest = 0;

  // Whether a numeric value's key is its own digits, which no other whole number shares.
  static bool own_digits(double number, const std::string& key) {
    if (!(std::fabs(number) < 1e17) || number != std::trunc(number) || number == 0) return false;
    char digits[32];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, static_cast<int64_t>(number));
    return ec == std::errc() && key == std::string_view(digits, static_cast<size_t>(end - digits));
  }

  // The level of a key, added when it is new.
  std::pair<size_t, bool> find_or_add(const LevVar& var, const std::string& key, double number, bool missing) {
    if (ascending) {
      if (var.type == kVarNumeric && !missing && (var.levels.empty() || number > largest) && own_digits(number, key)) {
        largest = number;
        return {var.levels.size(), true};
      }
      ascending = false;
      for (size_t i = 0; i < var.levels.size(); ++i) index.emplace(var.levels[i].key, i);
    }
    auto [it, added] = index.emplace(key, var.levels.size());
    return {it->second, added};
  }

  // Rows first .. first + count - 1, `stride` bytes apart from `rows`.
  void scan(const char* rows, int64_t first, int64_t count, int64_t stride) {
    LevVar& var = *v;
    var.row_levels.resize(static_cast<size_t>(first + count), -1);
    for (int64_t i = 0; i < count; ++i) {
      const int64_t r = first + i;
      const char* row = rows + i * stride;
      if (var.type == kVarNumeric) {
        uint64_t bits;
        std::memcpy(&bits, row + var.row_offset, sizeof bits);
        if (have_previous && bits == previous_bits) {
          if (previous_level >= 0) {
            var.row_levels[static_cast<size_t>(r)] = previous_level;
            var.levels[static_cast<size_t>(previous_level)].count += 1;
          }
          continue;
        }
        have_previous = true;
        previous_bits = bits;
        slot = &seen[static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> (64 - kSeenBits))];
        if (slot->used && slot->bits == bits) {
          previous_level = slot->level;
          if (previous_level >= 0) {
            var.row_levels[static_cast<size_t>(r)] = previous_level;
            var.levels[static_cast<size_t>(previous_level)].count += 1;
          }
          continue;
        }
        *slot = SeenValue{bits, -1, true};
        previous_level = -1;
      }
      bool missing = false;
      std::string key = lev_level_key(var, row, &missing);
      if (missing && !var.missing_level) continue;
      double number = 0;
      std::string raw;
      if (var.type == kVarNumeric) {
        std::memcpy(&number, row + var.row_offset, sizeof number);
      } else {
        raw = std::string(row + var.row_offset, static_cast<size_t>(var.length));
        raw.erase(raw.find_last_not_of(' ') == std::string::npos ? 0 : raw.find_last_not_of(' ') + 1);
      }
      const auto [at, added] = find_or_add(var, key, number, missing);
      if (added) {
        LevLevel level;
        level.key = key;
        level.number = number;
        level.raw = raw;
        level.first_row = r;
        level.missing = missing;
        var.levels.push_back(std::move(level));
      }
      var.row_levels[static_cast<size_t>(r)] = static_cast<int32_t>(at);
      previous_level = static_cast<int32_t>(at);
      if (var.type == kVarNumeric) slot->level = previous_level;
      LevLevel& level = var.levels[at];
      level.count += 1;
      if (!missing) {
        if (var.type == kVarNumeric ? number < level.number : raw < level.raw) {
          level.number = number;
          level.raw = raw;
        }
      }
    }
  }
};

// Rows the feed gives at a time when the group is read again.
char* window_room(LevImpl* impl) {
  const auto bytes = static_cast<size_t>(kFeedRows * impl->stride);
  if (impl->window.size() != bytes) {
    try {
      impl->window.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return impl->window.data();
}

int32_t pull_window(LevImpl* impl, bool restart) {
  char* room = window_room(impl);
  if (!room) return -1;
  std::memset(room, 0, static_cast<size_t>(kFeedRows * impl->stride));
  int64_t count = restart ? -1 : 0;
  const int32_t end = impl->feed(nullptr, room, &count, kFeedRows, impl->stride);
  if (count < 0 || count > kFeedRows) return -1;
  impl->window_first = restart ? 0 : impl->window_first + impl->window_count;
  impl->window_count = count;
  impl->feed_ended = end != 0 || count < kFeedRows;
  impl->window_stale = false;
  return 0;
}

}  // namespace

// The rows of a group larger than one feed's rows are not kept: each walk reads them again through
// the feed a window at a time, so that the levelization holds no copy of the module's data beside
// the host's data set. Constructed effects place their knots and columns from rows at random, so
// with them every row is kept.
int32_t lev_levelize(LevImpl* impl) {
  if (impl->group_ready) return 0;
  if (!impl->feed) {
    lev_fail(impl, "ERROR: The levelization has no row feed to read the BY group with.");
    return static_cast<int32_t>(kLevStatusNoFeed);
  }
  impl->group_number += 1;
  impl->row_count = 0;
  impl->streamed = false;
  impl->window_first = impl->window_count = 0;
  const int64_t stride = impl->stride;
  const bool keep_all = !impl->constructed.empty();
  std::vector<LevelScan> scans;
  for (const auto& vp : impl->vars) {
    LevVar& v = *vp;
    v.levels.clear();
    v.row_levels.clear();
    if (!v.levelized) continue;
    scans.emplace_back();
    scans.back().v = &v;
  }
  int64_t count = -1;
  for (;;) {
    if (impl->row_count + kFeedRows > kMostRows) {
      lev_fail(impl, "ERROR: The BY group has more observations than the levelization can hold.");
      return static_cast<int32_t>(kLevStatusNoLevels);
    }
    // A group past its first feed's rows is read again by every walk: the rows after them go
    // through the window.
    const bool to_window = !keep_all && impl->row_count >= kFeedRows;
    char* room = to_window ? window_room(impl) : impl->rows.room(impl->row_count, kFeedRows, stride);
    if (!room) {
      lev_fail(impl, "ERROR: There is not enough memory to hold the BY group's observations.");
      return static_cast<int32_t>(kLevStatusNoLevels);
    }
    // What the feed leaves of a row reads as zeros.
    std::memset(room, 0, static_cast<size_t>(kFeedRows * stride));
    int32_t end = impl->feed(nullptr, room, &count, kFeedRows, stride);
    if (count < 0 || count > kFeedRows) {
      lev_fail(impl, "ERROR: The row feed reported " + std::to_string(count) + " rows for a buffer of " +
                         std::to_string(kFeedRows) + ".");
      return static_cast<int32_t>(kLevStatusNoLevels);
    }
    if (to_window && count > 0 && !impl->streamed) {
      impl->streamed = true;
      impl->rows.clear();
    }
    for (LevelScan& s : scans) s.scan(room, impl->row_count, count, stride);
    impl->row_count += count;
    // A feed that stops filling without saying it has ended would never end.
    if (end != 0 || count < kFeedRows) break;
    count = 0;
  }
  impl->rows.trim(impl->streamed ? 0 : impl->row_count);
  if (!impl->streamed) std::vector<char>().swap(impl->window);
  // A streamed group's walks start by reading it again from its first row.
  impl->window_stale = impl->streamed;

  for (LevelScan& s : scans) {
    LevVar& v = *s.v;
    v.row_levels.resize(static_cast<size_t>(impl->row_count), -1);
    v.row_levels.shrink_to_fit();
    // A level's first row is its own: it finds the level's place before the ordering.
    std::vector<int32_t> first_seen(v.levels.size());
    order_levels(v);
    for (size_t i = 0; i < v.levels.size(); ++i)
      first_seen[static_cast<size_t>(v.row_levels[static_cast<size_t>(v.levels[i].first_row)])] =
          static_cast<int32_t>(i);
    for (int32_t& level : v.row_levels)
      if (level >= 0) level = first_seen[static_cast<size_t>(level)];
    if (!mark_levels(impl, v)) return static_cast<int32_t>(kLevStatusNoLevels);
  }
  std::vector<LevelScan>().swap(scans);  // their look-ups, before the heap is trimmed
  int32_t laid_out = lev_lay_out_models(impl);
  if (laid_out != 0) return laid_out;
  impl->cursor = -1;
  impl->group_ready = true;
  // The look-up of the levels and the growing vectors of a large group leave tens of megabytes
  // free in the heap while the module goes on to build its own copy of the rows: give them back.
  if (impl->row_count >= kTrimRows) malloc_trim(0);
  return 0;
}

const char* lev_row(LevImpl* impl, int64_t r) {
  if (!impl->streamed) return impl->rows.row(r);
  if (impl->window_stale || r < impl->window_first) {
    if (pull_window(impl, true) != 0) return nullptr;
  }
  while (r >= impl->window_first + impl->window_count) {
    if (impl->feed_ended || pull_window(impl, false) != 0) return nullptr;
  }
  if (r < impl->window_first) return nullptr;
  return impl->window.data() + (r - impl->window_first) * impl->stride;
}

}  // namespace zyl::host
