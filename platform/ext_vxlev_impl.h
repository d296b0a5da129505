// Inside the stand-in vxlev: what an instance keeps of the registration (copied at call time, since
// the module's texts and cells die with its statement parse), the levels of the current BY group,
// and the error object that explains the last failure.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "host/abi/levelization.h"
#include "host/abi/text_sink.h"

namespace zyl::host {

struct LevImpl;
struct LevConstructed;

// The rows of a BY group in blocks of a fixed number of rows: growing never moves or zero-fills
// what was read, and the store holds little more than the rows. Blocks stay for the next group.
class LevRowBlocks {
 public:
  static constexpr int64_t kBlockRows = 4096;

  [[nodiscard]] const char* row(int64_t r) const {
    return blocks_[static_cast<size_t>(r / kBlockRows)].get() + (r % kBlockRows) * stride_;
  }
  // Room for rows r .. r + n - 1, which must lie in one block; NULL when out of memory.
  char* room(int64_t r, int64_t n, int64_t stride) {
    if (stride != stride_) {
      blocks_.clear();
      stride_ = stride;
    }
    const auto b = static_cast<size_t>(r / kBlockRows);
    if ((r % kBlockRows) + n > kBlockRows) return nullptr;
    while (blocks_.size() <= b) {
      char* block = new (std::nothrow) char[static_cast<size_t>(kBlockRows * stride_)];
      if (!block) return nullptr;
      blocks_.emplace_back(block);
    }
    return blocks_[b].get() + (r % kBlockRows) * stride_;
  }
  // Keeps the blocks the first `rows` rows need, and releases the others.
  void trim(int64_t rows) {
    const auto keep = static_cast<size_t>((rows + kBlockRows - 1) / kBlockRows);
    if (blocks_.size() > keep) blocks_.resize(keep);
  }
  void clear() { blocks_.clear(); }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  int64_t stride_ = 0;
};

// The error object: the slots of the host's text-sink protocol, then the instance it belongs to.
struct LevErrorObject {
  uint32_t tag;                                                        // 0x00
  uint32_t pad;
  LevImpl* owner;                                                      // 0x08
  void* slot10;                 // 0x10
  PrintablePrintFn print;       // 0x18
  void* slot20[6];              // 0x20
  PrintableHasTextFn has_text;  // 0x50
  PrintableAttachFn attach;     // 0x58
  LogTextSink* sink;            // 0x60: the attached sink
};

struct LevLevel {
  std::string key;       // formatted value cut to the display width, without surrounding blanks
  double number = 0;     // smallest internal value (numeric variables)
  std::string raw;       // smallest internal value (character variables), trailing blanks removed
  int64_t first_row = 0; // first observation of the group at this level
  int64_t count = 0;
  bool missing = false;
};

struct LevVar {
  LevVariableRecord abi{};
  uint32_t roles = 0;    // bit per role it was registered with
  int32_t role = 0;      // the first one
  int32_t number = 0;
  int32_t type = 0;      // 1 numeric, 2 character
  int32_t length = 0;
  int32_t row_offset = 0;
  int32_t display_width = 0;
  int32_t order = 'M';
  int32_t coding = 0;
  int32_t ref_kind = 0;
  int32_t event_kind = 0;
  bool levelized = false;
  bool missing_level = false;
  bool descending = false;
  int32_t cprefix = -1, lprefix = -1;
  int16_t format_width = 0, format_decimals = 0;
  std::string name, ref_text, event_text, format_text;
  // Where the statement that named the event level is, as " (line L, column C)", or empty.
  std::string event_place;

  std::vector<LevLevel> levels;  // of the current BY group, in their order
  std::vector<int32_t> row_levels;  // per row of the group: its level, -1 when it has none

  // The variable information handed out, kept until the next group.
  LevVariableInfo info{};
  LevLevelData level_data{};
  std::string formatted_block, raw_block;
  std::vector<int32_t> info_order;
  std::vector<int32_t> info_frequencies;
  std::vector<double> info_coding;
};

// How one CLASS variable enters an effect's columns: indicators of every level (GLM), or the
// columns of its coding matrix.
struct LevFactor {
  LevVar* var = nullptr;
  int32_t param = kLevParamGlm;
  int32_t columns = 0;           // columns it spans: levels under GLM, else levels - 1
  int32_t ref = -1;              // the reference level of REF and EFFECT coding
};

// The columns of one effect in the current BY group.
struct LevEffectLayout {
  std::vector<LevFactor> factors;         // CLASS variables, crossed then nested
  std::vector<LevVar*> continuous;
  std::vector<LevConstructed*> constructed;  // their columns outside the CLASS columns, the last fastest
  int32_t class_columns = 1;              // columns of the CLASS and continuous part
  bool indicators = true;                 // every factor under GLM: a column per present combination
  std::vector<int32_t> combinations;      // combination_count x factors, row per combination
  int32_t combination_count = 0;
  // Indicator effects: combination key (mixed radix over the level counts) -> column.
  std::vector<int64_t> strides;           // per factor: its place value in the key
  std::vector<int32_t> dense;             // when the product of the level counts is small
  std::vector<std::pair<int64_t, int32_t>> sparse;  // sorted by key otherwise
};

// An effect of an EFFECT statement: its definition, and the knots and scales of the current BY
// group that its columns are evaluated with (members, collections and lags: its levels).
struct LevConstructed {
  LevConstructedRecord abi{};
  const LevImpl* owner = nullptr;
  std::string name;
  int32_t type = 0;
  std::vector<LevVar*> vars;
  std::vector<LevVar*> extra;  // members' weights; a lag's extra variable
  int32_t switches = 0, lag_count = 1, key_count = 0;
  int32_t degree = 3, basis = 1, natural = 0, polynomial_kind = 2, knot_method = 1, knot_count = 3;
  int32_t first_scale = 0, last_scale = 0, boundary_switch = 0, percentile_kind = 2;
  double lower = 0, upper = 0;  // MissingValue when absent
  std::vector<double> list;
  std::vector<int32_t> term_degrees, term_factors;
  int32_t scaling_kind = 0;
  int32_t column_count = 0;
  std::vector<std::string> labels;

  // The current BY group: one block of columns per variable (and scale).
  struct Block {
    int32_t var = 0;
    int32_t scale = 0;
    std::vector<double> knots;
    int32_t columns = 0;
  };
  std::vector<Block> blocks;
  std::vector<int32_t> counts;
  std::vector<const double*> sequences;
  std::vector<double> centre, spread;
  std::vector<double> values;  // the basis of the current observation
  std::vector<double> scaled;  // standardised values of the polynomial's variables

  // Members: per member variable, the column of each of its levels. Collection: per variable its
  // first column. Lag: per row of the group its columns and values (rows first..first+1).
  std::vector<std::vector<int32_t>> member_columns;
  std::vector<int32_t> part_first;
  std::vector<int64_t> lag_first;
  std::vector<int32_t> lag_columns;
  std::vector<double> lag_values;
};

struct LevEffect {
  std::string name;
  std::vector<LevVar*> vars;
  std::vector<LevConstructed*> constructed;  // EFFECT-statement effects it names
  int32_t crossed_count = 0;
};

struct LevModel;

// A RANDOM statement's block of the singularity model: its design columns, each times its subject
// levels (columns outer, subjects inner).
struct LevRandomBlock {
  LevModel* statement = nullptr;  // the statement's effects model
  LevModel* subjects = nullptr;   // its subject model, NULL without one
  size_t first_effect = 0, effect_count = 0;  // the block's effect descriptors
  int32_t design_columns = 0, subject_count = 1, first_column = 0;
};

struct LevModel {
  LevModelRecord abi{};
  std::u16string name;
  LevVar* trials = nullptr;
  LevVar* offset = nullptr;
  LevVar* response = nullptr;
  std::vector<LevEffect> effects;
  bool ended = false;

  // The current BY group.
  bool laid_out = false;
  std::vector<LevEffectLayout> layouts;
  std::vector<LevEffectDescriptor> descriptors;
  std::vector<double> row;
  std::vector<LevRandomBlock> blocks;  // the singularity model only; it has no layouts then
  std::vector<double> plain;           // a statement's columns before they meet the subjects
  // Every effect one column of one continuous variable or the intercept (NULL): the model's status
  // and row need none of the general walk over its layouts.
  bool simple = false;
  std::vector<const LevVar*> simple_vars;
  LevLevelRecord level{-1, 0};
  size_t iterator = 0;
  LevEffectEntry entry{};
  std::u16string text;
};

// Operations that a fault-injection setting makes fail, by their n-th call.
enum class LevOp { add_variable, prepare, create_model, add_effect, end_model, define_constructed, count };

struct LevImpl {
  // What the module holds: the instance record and the cell for its row feed.
  LevInstance abi{};
  void* feed_cell = nullptr;
  LevErrorObject error{};

  LevCreateParams params{};
  std::string label;
  std::vector<std::unique_ptr<LevVar>> vars;
  std::vector<std::unique_ptr<LevModel>> models;
  std::vector<std::unique_ptr<LevConstructed>> constructed;
  std::atomic<LevModel*> last_model{nullptr};  // the model found last
  bool registration_closed = false;

  // The row feed: the callback object the host put into the cell and the code behind it.
  void* feed_object = nullptr;
  LevFeedFn feed = nullptr;
  bool owns_feed = false;  // the host made feed_object for a bare code address

  // The current BY group.
  bool group_ready = false;
  int32_t group_number = 0;       // groups levelized so far
  int64_t row_count = 0;
  int64_t stride = 8;
  LevRowBlocks rows;
  int64_t cursor = -1;            // the current observation of the group, -1 before the first
  // A group larger than one feed's rows is streamed: `rows` holds none of it, `window` the rows
  // window_first .. window_first + window_count - 1 that the feed gave last.
  std::vector<char> window;
  bool streamed = false;
  bool window_stale = false;      // the window must be read again from the group's first row
  bool feed_ended = false;        // the feed said the window's rows were its last
  int64_t window_first = 0;
  int64_t window_count = 0;

  std::vector<std::pair<int32_t, std::string>> messages;  // (kind, text) of the last failure
  int64_t calls[static_cast<int>(LevOp::count)] = {};
  int64_t fail_at[static_cast<int>(LevOp::count)] = {};
};

// A variable that makes levels in an effect's columns; the others multiply them.
[[nodiscard]] inline bool lev_is_class(const LevVar* v) { return v->levelized && (v->roles & (1u << kLevRoleClass)) != 0; }

// " in BY group N" (with the given preposition) when the step has BY variables, "" without them.
std::string lev_group_phrase(const LevImpl* impl, const char* preposition = "in");

LevImpl* lev_impl(LevInstance* instance);
LevVar* lev_var(LevImpl* impl, const void* handle);
LevModel* lev_model(LevImpl* impl, const void* handle);
LevConstructed* lev_constructed(LevImpl* impl, const void* handle);

// Takes over a row feed the module stored in the cell: the host keeps a callback object there.
void lev_adopt_feed(LevImpl* impl);
// Starts a new explanation; returns false when fault injection makes the n-th call of `op` fail.
[[nodiscard]] bool lev_begin(LevImpl* impl, LevOp op);
// Adds a line of explanation ("ERROR: ..." or "NOTE: ..."); returns kLevStatusRefused.
int32_t lev_fail(LevImpl* impl, const std::string& text);

// Operations.
[[nodiscard]] int32_t lev_add_variable(LevInstance* instance, const VariableDescriptor* descriptor);
[[nodiscard]] int32_t lev_prepare(LevInstance* instance);
LevVariableRecord* lev_variable_by_number(LevInstance* instance, LevModelRecord* model, int32_t code, int32_t number);
LevVariableRecord* lev_variable_by_role(LevInstance* instance, LevModelRecord* model, int32_t role, int32_t index);
LevModelRecord* lev_create_model(LevInstance* instance, const LevModelRequest* request);
[[nodiscard]] int32_t lev_add_effect(LevInstance* instance, LevModelRecord* model, const LevEffectRequest* request);
[[nodiscard]] int32_t lev_end_model(LevInstance* instance, LevModelRecord* model);
void lev_reset(LevInstance* instance);
LevVariableRecord* lev_variable_at(LevInstance* instance, LevModelRecord* model, int32_t kind, int32_t index,
                                   void* pool);
LevModelRecord* lev_find_model(LevInstance* instance, const char16_t* name, int32_t length);
[[nodiscard]] int32_t lev_property(LevInstance* instance, LevModelRecord* model, int32_t code, void* out);
[[nodiscard]] int32_t lev_rewind(LevInstance* instance);
[[nodiscard]] int32_t lev_next(LevInstance* instance);
[[nodiscard]] uint32_t lev_load(LevInstance* instance, LevModelRecord* model);
[[nodiscard]] int32_t lev_build_row(LevInstance* instance, LevModelRecord* model, int32_t mode, int32_t zero);
const LevLevelRecord* lev_level_of(LevInstance* instance, LevModelRecord* model, int32_t one);
const char16_t* lev_column_text(LevInstance* instance, LevModelRecord* model, int32_t effect, int32_t column,
                                const char16_t* pattern, int32_t label);
const LevVariableInfo* lev_variable_info(LevInstance* instance, void* zero, const char* name, int32_t length,
                                         int32_t id, void* pool);
const LevEffectEntry* lev_effect_iterator(LevInstance* instance, LevModelRecord* model, int32_t first);
LevConstructedRecord* lev_define_constructed(LevInstance* instance, const LevConstructedRequest* request);
[[nodiscard]] int32_t lev_set_value(LevInstance* instance, LevVariableRecord* variable, const void* value,
                                    int64_t length);

// Constructed effects: knots and scales from the current BY group's rows (0, or a failure status
// after lev_fail), and the basis of the current observation (false when a value is missing).
[[nodiscard]] int32_t lev_place_constructed(LevImpl* impl);
[[nodiscard]] bool lev_constructed_basis(LevConstructed& c);
// The columns of members, collections and lags in the current BY group, from its levels.
[[nodiscard]] int32_t lev_place_level_columns(LevImpl* impl, LevConstructed& c);
[[nodiscard]] bool lev_level_basis(LevConstructed& c);
// Levels compare by value for numeric variables without a format of their own.
bool lev_orders_by_value(const LevVar& v);

// The B-spline basis of degree d over the knot sequence K of n knots at x (n - d - 1 values, x
// inside [K[d], K[n - d - 1]]); the truncated power and natural bases of 1 + d + k and k columns.
void lev_bspline_row(const double* K, int32_t n, int32_t d, double x, double* out);
void lev_truncated_power_row(const double* K, int32_t n, int32_t d, int32_t polynomial_kind, double x, double* out);
void lev_natural_row(const double* K, int32_t n, int32_t polynomial_kind, double x, double* out);
// R's type-7 quantile of sorted values at probability p.
double lev_quantile7(const std::vector<double>& sorted, double p);
// The knot sequence of one block: the sorted non-missing values of its variable, and its scale.
std::vector<double> lev_place_knots(const LevConstructed& c, const std::vector<double>& sorted, int32_t scale);
// Columns of one spline block over its knot sequence.
[[nodiscard]] int32_t lev_spline_block_columns(const LevConstructed& c, int32_t knots);

// The columns of every ended model for the current BY group, after its levels are known.
[[nodiscard]] int32_t lev_lay_out_models(LevImpl* impl);

// The column of an indicator effect for the levels of its factors, -1 when the combination does
// not occur in the group.
[[nodiscard]] inline int32_t lev_indicator_column(const LevEffectLayout& L, const int32_t* levels) {
  int64_t key = 0;
  const size_t k = L.strides.size();
  for (size_t i = 0; i < k; ++i) key += levels[i] * L.strides[i];
  if (!L.dense.empty()) return L.dense[static_cast<size_t>(key)];
  auto it = std::lower_bound(L.sparse.begin(), L.sparse.end(), std::make_pair(key, int32_t{-1}));
  return it != L.sparse.end() && it->first == key ? it->second : -1;
}

// The current BY group: its rows through the feed, then the levels of every levelized variable.
[[nodiscard]] int32_t lev_levelize(LevImpl* impl);
// Row r of the levelized group, read again through the feed when the group is streamed; NULL when
// the feed no longer gives it.
const char* lev_row(LevImpl* impl, int64_t r);
// The formatted value of a row's value of the variable, as levels compare it.
std::string lev_level_key(const LevVar& v, const char* row, bool* missing);
// The same of a value alone (a double, or the variable's length in bytes).
std::string lev_value_key(const LevVar& v, const char* value, bool* missing);
// A numeric value in a field of `width` characters, as the default numeric format writes it.
std::string lev_best_format(double value, int width);

void lev_init_error_object(LevImpl* impl);

[[nodiscard]] inline int round_up8(int64_t n) { return static_cast<int>((n + 7) / 8 * 8); }

}  // namespace zyl::host
