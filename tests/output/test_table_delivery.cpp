// Delivery of finished tables to the stand-in RDV, checked through its call trace: the attribute
// order of every request, the plan of each table kind (leading columns, dynamic variables, value
// columns, template), notes, the row buffer, and the listing the stand-in renders.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/abi/rdv.h"
#include "host/abi/types.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/rdv.h"
#include "output/table_create.h"
#include "output/table_delivery.h"
#include "platform/host_state.h"
#include "platform/modules.h"
#include "platform/rdv.h"
#include "rdv_fixture.h"

namespace zyl {
namespace {

// A pool over malloc that counts its blocks and remembers the last request.
struct PoolTableDelivery {
  // Must stay the first member: the two callbacks below cast the MemoryPool pointer they get
  // straight back to the whole struct.
  MemoryPool abi;
  // Goes up on allocation and down on free, so a test can tell that a replaced buffer was given
  // back.
  int live = 0;
  size_t last_size = 0;
  bool fail = false;
};
// A refused request returns before the counters change, so live and last_size describe successful
// requests only. Blocks come back zero-filled.
void* pool_allocate_table_delivery(MemoryPool* p, size_t size, uint32_t) {
  auto* pool = reinterpret_cast<PoolTableDelivery*>(p);
  if (pool->fail) return nullptr;
  ++pool->live;
  pool->last_size = size;
  return std::calloc(1, size);
}
// Counts down without looking at the block, so callers must check for null first; freeing null
// would make live too low.
void pool_free(MemoryPool* p, void* block) {
  --reinterpret_cast<PoolTableDelivery*>(p)->live;
  std::free(block);
}

// A display table built by hand: columns in order, cells laid out one after another, row images
// stored in a list.
struct ColumnDef {
  std::u16string name;
  int32_t kind;
  // Gives the cell's size for text columns only. Numeric cells take their size from the kind,
  // whatever stands here.
  int64_t width;
  // An empty label becomes a null pointer in the built column, which is how the tests ask for a
  // column without a label.
  std::string label;
  bool formatted = false;
  // Passed on unchanged as the column's attached number. The quantile columns use it for their
  // fraction: 0.25 leads to a column named P25, and 0.025 to P2_5.
  double attached = 0;
};

// Owns the strings, row images and nodes that the C structs point to, so it must outlive the
// delivery. The abi member comes first because table_get casts the OutputTable pointer back to
// this type.
struct Table {
  OutputTable abi{};
  OutputTableOps ops{};
  std::vector<OutputColumn> columns;
  std::vector<std::string> names;
  std::vector<std::string> labels;
  std::vector<std::u16string> wide;
  std::vector<std::vector<char>> images;
  std::vector<TableRowNode> nodes;
  std::string name, label, note;
  int64_t row_length = 0;
};

// Answers the row-length query alone. For other codes it still returns 0 but leaves the output
// untouched.
int32_t table_get(OutputTable* t, int32_t code, void* out, void*) {
  auto* table = reinterpret_cast<Table*>(t);
  if (code == kTableGetRowLength) *static_cast<int64_t*>(out) = table->row_length;
  return 0;
}

// An int32 column takes 4 bytes even when its definition says width 8, as the Heidelberger test
// columns do.
int64_t cell_size(const ColumnDef& c) { return c.kind == kColumnText ? c.width : c.kind == kColumnInt32 ? 4 : 8; }

// Made on the heap so the pointers into it stay put.
std::unique_ptr<Table> make_table(int32_t kind, const std::vector<ColumnDef>& defs, int rows = 2,
                                  const char* label = "A Title", const char* note = nullptr) {
  auto t = std::make_unique<Table>();
  t->name = "Tab";
  t->label = label ? label : "";
  t->note = note ? note : "";
  // The vectors get their full size before an address is taken. Growing them later would move the
  // columns and any short strings held inside the string objects, leaving name, label and next
  // pointers dangling.
  t->columns.resize(defs.size());
  t->names.resize(defs.size());
  t->labels.resize(defs.size());
  t->wide.resize(defs.size());
  int64_t offset = 0;
  for (size_t i = 0; i < defs.size(); ++i) {
    const ColumnDef& d = defs[i];
    OutputColumn& c = t->columns[i];
    std::memset(static_cast<void*>(&c), 0, sizeof c);
    t->wide[i] = d.name;
    // Narrows the name unit by unit, which is correct only for ASCII names such as the ones used
    // here.
    t->names[i] = std::string(d.name.begin(), d.name.end());
    t->labels[i] = d.label;
    c.name_wide = t->wide[i].c_str();
    c.name = t->names[i].c_str();
    c.name_length = static_cast<int32_t>(t->names[i].size());
    c.label = d.label.empty() ? nullptr : t->labels[i].c_str();
    c.label_length = static_cast<int32_t>(d.label.size());
    c.kind = d.kind;
    c.width = d.width;
    c.cell_size = cell_size(d);
    // Numeric cells start on a multiple of 8, while text cells follow directly. With text of 55
    // and 12 bytes the offset is 67, so a double after them goes to 72.
    if (d.kind != kColumnText) offset = (offset + 7) / 8 * 8;
    c.cell_offset = offset;
    offset += c.cell_size;
    c.formatted = d.formatted ? 1 : 0;
    c.attached = d.attached;
    c.next = i + 1 < defs.size() ? &t->columns[i + 1] : nullptr;
  }
  // The row is padded to a multiple of 8 as well, so a table that ends in a text cell still has a
  // whole number of 8-byte units.
  t->row_length = (offset + 7) / 8 * 8;
  for (int r = 0; r < rows; ++r) {
    // Starting from blanks leaves short text values padded with spaces, not zero bytes.
    std::vector<char> image(static_cast<size_t>(t->row_length), ' ');
    for (size_t i = 0; i < defs.size(); ++i) {
      const OutputColumn& c = t->columns[i];
      char* cell = image.data() + c.cell_offset;
      if (c.kind == kColumnText) {
        // The text is the column name plus the row number, cut to the column width.
        // "ParameterName1" in 12 bytes becomes "ParameterNam", so both rows of that column read
        // the same in the listing.
        std::string v = t->names[i] + std::to_string(r + 1);
        std::memcpy(cell, v.data(), std::min<size_t>(v.size(), static_cast<size_t>(c.width)));
      } else if (c.kind == kColumnDouble) {
        // The value depends on the column's index in the whole table, leading columns included.
        // The column at index 6 holds 3 in the first row and 4 in the second; the one at index 7
        // holds 3.5 and 4.5.
        double v = 0.5 * static_cast<double>(i) + r;
        std::memcpy(cell, &v, 8);
      } else {
        // Integer cells hold the zero-based row number, copied as 4 bytes to match cell_size.
        int32_t v = r;
        std::memcpy(cell, &v, 4);
      }
    }
    t->images.push_back(std::move(image));
  }
  // Nodes are sized once and linked after the last image is stored, so neither the byte pointers
  // nor the next pointers can be moved by later growth.
  t->nodes.resize(t->images.size());
  for (size_t r = 0; r < t->images.size(); ++r) {
    t->nodes[r].bytes = t->images[r].data();
    t->nodes[r].next = r + 1 < t->nodes.size() ? &t->nodes[r + 1] : nullptr;
  }
  t->ops.get = &table_get;
  t->abi.storage = kTableRowList;
  t->abi.name = t->name.c_str();
  t->abi.name_length = static_cast<int32_t>(t->name.size());
  // A null argument stays a null label, which differs from an empty string. The test of a table
  // without a title relies on this.
  t->abi.label = label ? t->label.c_str() : nullptr;
  t->abi.note = note ? t->note.c_str() : nullptr;
  t->abi.kind = kind;
  // An empty definition list gives a table with no first column but still with rows, each of
  // length 0.
  t->abi.has_columns = defs.empty() ? 0 : 1;
  t->abi.first_column = defs.empty() ? nullptr : &t->columns[0];
  t->abi.rows = t->nodes.empty() ? nullptr : &t->nodes[0];
  t->abi.ops = &t->ops;
  return t;
}

// The leading columns with a CLASS-variable column behind them.
std::vector<ColumnDef> head() {
  // The text widths add up to 5 * 12 + 4 = 64, already a multiple of 8, so a numeric value column
  // placed behind them starts at offset 64 without padding.
  return {{u"Parameter", kColumnText, 12, "Parameter"},
          {u"Subject", kColumnText, 12, "Subject"},
          {u"Group", kColumnText, 12, "Group"},
          {u"ParameterName", kColumnText, 12, "Parameter"},
          {u"Effect", kColumnText, 12, "Effect"},
          {u"trt", kColumnText, 4, "", true}};
}
// Value columns start at index 6, after the six leading ones. The numbers that make_table stores,
// and so the expected listing, depend on that index.
std::vector<ColumnDef> with_head(std::vector<ColumnDef> values) {
  std::vector<ColumnDef> all = head();
  all.insert(all.end(), values.begin(), values.end());
  return all;
}

// One traced request: receiver, method, attribute tags and their values as the trace shows them.
struct Call {
  // The tags and values vectors run in parallel: values[i] belongs to tags[i]. A tag may occur
  // twice in one request, as tag 0 does in "422:0,0,339".
  std::string object;
  int method;
  std::vector<int> tags;
  std::vector<std::string> values;
  // Puts the method and its tags in one comparable string, such as "316:311,287"; a request
  // without attributes gives "298:". Values are left out, so tests check them separately through
  // value().
  std::string tag_text() const {
    std::string s = std::to_string(method) + ":";
    for (size_t i = 0; i < tags.size(); ++i) s += (i ? "," : "") + std::to_string(tags[i]);
    return s;
  }
  std::string value(int tag) const {
    for (size_t i = 0; i < tags.size(); ++i) if (tags[i] == tag) return values[i];
    return "<none>";
  }
};

// Reads the trace's JSON lines by hand: the object and method of each call, then each attribute's
// tag and value (a string's text without its quotes, or the raw number).
std::vector<Call> read_trace(const std::string& path) {
  std::ifstream in(path);
  std::vector<Call> calls;
  const std::string head = "{\"object\":\"", method_key = "\",\"method\":", tag_key = "{\"tag\":",
                    value_key = "\"value\":";
  for (std::string line; std::getline(in, line);) {
    // Lines without the object and method keys are skipped, so other content in the trace does not
    // become a call.
    size_t at = line.find(head);
    if (at == std::string::npos) continue;
    size_t name_end = line.find(method_key, at + head.size());
    if (name_end == std::string::npos) continue;
    Call c{line.substr(at + head.size(), name_end - at - head.size()),
           std::stoi(line.substr(name_end + method_key.size())), {}, {}};
    // Cuts the line before the status, so the scan below sees attributes alone. If the status key
    // is not found, find gives npos and the whole line is kept.
    std::string attrs = line.substr(0, line.find("],\"status\""));
    // The position moves past each value before the next search, so text inside a value that looks
    // like a tag key is not taken for a new attribute.
    for (size_t pos = attrs.find(tag_key); pos != std::string::npos; pos = attrs.find(tag_key, pos)) {
      pos += tag_key.size();
      c.tags.push_back(std::stoi(attrs.substr(pos)));
      size_t v = attrs.find(value_key, pos);
      if (v == std::string::npos) break;
      v += value_key.size();
      std::string value;
      if (v < attrs.size() && attrs[v] == '"') {
        size_t k = v + 1;
        for (; k < attrs.size() && attrs[k] != '"'; ++k) {
          // Copies the backslash and then the character behind it, so an escaped quote does not
          // end the value. Escapes are not decoded: the returned text still contains its
          // backslashes.
          if (attrs[k] == '\\' && k + 1 < attrs.size()) value += attrs[k++];
          value += attrs[k];
        }
        pos = k;
      } else {
        // A raw number or handle runs up to the closing brace of its attribute, or to the end of
        // the text if there is no brace.
        size_t end = attrs.find('}', v);
        value = attrs.substr(v, end == std::string::npos ? std::string::npos : end - v);
        pos = end == std::string::npos ? attrs.size() : end;
      }
      c.values.push_back(value);
    }
    calls.push_back(std::move(c));
  }
  return calls;
}

// Reduces the calls to their method and tags so that a whole request sequence can be compared in
// one expectation.
std::vector<std::string> tag_texts(const std::vector<Call>& calls) {
  std::vector<std::string> out;
  for (const Call& c : calls) out.push_back(c.tag_text());
  return out;
}

// Names of the columns defined, in order.
std::vector<std::string> defined(const std::vector<Call>& calls) {
  // Tag 138 carries the column's name in a define request. The order is that of the requests,
  // which need not include every column of the source table.
  std::vector<std::string> out;
  for (const Call& c : calls) if (c.method == RDV_DEFINE_COLUMN) out.push_back(c.value(138));
  return out;
}

// A double as the trace writes it.
std::string dbl(const char* name, double v) {
  // Seventeen significant digits identify a double exactly, so comparing the text compares the
  // number. 0.95 may therefore print with trailing digits, which is why the expected values go
  // through this helper too.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return std::string(name) + "=" + buf;
}

// Dynamic variables set, as name=value.
std::vector<std::string> dynamics(const std::vector<Call>& calls) {
  // Filters on the method because column definitions can carry tags 311 and 287 as well, as the
  // formatted columns do with prt=0.
  std::vector<std::string> out;
  for (const Call& c : calls) if (c.method == RDV_SET) out.push_back(c.value(311) + "=" + c.value(287));
  return out;
}

// Holds one connection and one delivery context per test. A test that delivers several tables
// reuses both, so context settings and the row buffer carry over from one delivery to the next.
class DeliveryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::bind_test_task(); }

  void SetUp() override {
    // The log belongs to shared host state and outlives a single test; a note left by an earlier
    // test would upset the checks for "NOTE:".
    host::state().log.clear();
    pool_.abi.allocate = &pool_allocate_table_delivery;
    pool_.abi.free = &pool_free;
    ASSERT_EQ(host_rdv_connect(&conn_, 0), 0);
    // The third attribute goes in as a null handle and is filled by the open call; the manager is
    // read from it below. The connection must succeed first, since the open is invoked on its root
    // object.
    RdvAttribute open[3] = {rdv_text(143, "rdv", 3), rdv_text(146, "manager", 7), rdv_handle(144, nullptr)};
    ASSERT_EQ(rdv_invoke(conn_.root, nullptr, RDV_OPEN, 3, open), 0);
    conn_.manager = static_cast<RdvObject*>(open[2].value.ptr);
    ctx_.connection = &conn_;
    ctx_.pool = &pool_.abi;
    // The process id in the name keeps test processes running side by side from writing to the
    // same trace.
    trace_ = (std::filesystem::temp_directory_path() / ("zyl-dlv-" + std::to_string(::getpid()) + ".trace")).string();
  }
  void TearDown() override {
    // The delivery code leaves its row buffer in the context for reuse, so the fixture has to give
    // it back to the pool.
    if (ctx_.row_buffer) pool_free(&pool_.abi, ctx_.row_buffer);
    host::release_step_rdv();
    std::filesystem::remove(trace_);
  }

  // Delivers the table with the trace open and returns the traced calls.
  std::vector<Call> deliver(Table* table, int32_t* result = nullptr) {
    // Tracing starts here, after SetUp has opened the manager, so the first traced call belongs to
    // the table itself.
    std::string error;
    EXPECT_TRUE(host::open_rdv_trace(trace_, error)) << error;
    int32_t r = dlv_deliver_table(&ctx_, table ? &table->abi : nullptr);
    if (result) *result = r;
    // The trace has to be closed before it is read, so that buffered lines have reached the file.
    EXPECT_TRUE(host::close_rdv_trace());
    return read_trace(trace_);
  }

  PoolTableDelivery pool_{};
  RdvConnection conn_{};
  DeliveryContext ctx_{};
  std::string trace_;
};

TEST_F(DeliveryTest, EssTableRequestsCarryTheirAttributesInOrder) {
  auto t = make_table(TABLE_KIND_ESS, with_head({{u"ESS", kColumnDouble, 8, "ESS"},
                                                 {u"CorrTime", kColumnDouble, 8, ""},
                                                 {u"Efficiency", kColumnDouble, 8, "Efficiency"}}));
  // Starts at a value that the tests do not expect, so the 1 checked below must come from the
  // delivery.
  int32_t result = -1;
  std::vector<Call> calls = deliver(t.get(), &result);
  EXPECT_EQ(result, 1);
  const std::vector<std::string> expected = {
      "147:143,146,144,148,138,296",  // open on the manager
      "316:311,287",                  // Title
      "316:311,287", "316:311,287", "316:311,287", "316:311,287",  // print variables
      "338:103,289,285,296,138",      // Parameter
      "338:103,289,285,296,138",      // ParameterName
      "338:103,285,296,138",          // ESS
      "338:103,285,138",              // CorrTime has no label
      "338:103,285,296,138",          // Efficiency
      "298:", "422:0,0,339", "329:", "329:", "299:", "428:0",
  };
  EXPECT_EQ(tag_texts(calls), expected);
  // Stops the test on a wrong count, because the checks below index the calls directly up to 16.
  ASSERT_EQ(calls.size(), expected.size());
  EXPECT_EQ(calls[0].object, "manager");
  EXPECT_EQ(calls[0].value(143), "rdv");
  EXPECT_EQ(calls[0].value(146), "data");
  EXPECT_EQ(calls[0].value(148), "-1");
  EXPECT_EQ(calls[0].value(138), "Tab");
  EXPECT_EQ(calls[0].value(296), "A Title");
  EXPECT_EQ(calls[1].object, "data");
  EXPECT_EQ(dynamics(calls), (std::vector<std::string>{"Title=A Title", "printParameter=1", "printeffect=0",
                                                        "printSubject=0", "printGroup=0"}));
  EXPECT_EQ(defined(calls), (std::vector<std::string>{"Parameter", "ParameterName", "ESS", "CorrTime", "Efficiency"}));
  // Tag 103 is 6 for the text column and 5 for the double. Text columns also send their width in
  // tag 289, which the numeric definitions leave out.
  EXPECT_EQ(calls[6].value(103), "6");
  EXPECT_EQ(calls[6].value(289), "12");
  EXPECT_EQ(calls[8].value(103), "5");
  EXPECT_EQ(calls[12].value(339), "Stat.Zorvel.ESS");
  EXPECT_EQ(calls[12].object, "manager");
  EXPECT_EQ(calls[16].object, "manager");
  // Stored rows reach RDV as they are: the second row's ESS cell is 3 + 1.
  EXPECT_FALSE(host::state().log.contains("NOTE:"));
}

// Each kind's plan: its dynamic variables after the print variables, its value columns, its
// template. CLASS-variable and Effect columns never become RDV columns.
TEST_F(DeliveryTest, EveryParameterTableKindFollowsItsPlan) {
  const double alpha[1] = {0.1};
  // The order matters: the four numbers are expected back as quant, acc, prob and eps.
  const double raftery[4] = {0.5, 0.01, 0.9, 0.002};
  struct Case {
    const char* what;
    int32_t kind;
    std::vector<ColumnDef> values;
    const double* alphas;
    const double* raftery;
    std::vector<std::string> own_dynamics;
    std::vector<std::string> columns;  // after Parameter and ParameterName
    std::vector<std::string> template_columns;
    const char* template_name;
  };
  const ColumnDef n{u"N", kColumnDouble, 8, "N"}, mean{u"Mean", kColumnDouble, 8, "Mean"},
      sd{u"StdDev", kColumnDouble, 8, "Standard Deviation"};
  // Some rows show what is left out or derived: the Extra column of the MCSE table is not defined,
  // and an alpha of 0.1 gives prob = 100 * (1 - 0.1), against 95 when no alphas are set.
  const std::vector<Case> cases = {
      {"summaries", TABLE_KIND_POST_SUMMARIES,
       {n, mean, sd, {u"Q1", kColumnDouble, 8, "", false, 0.25}, {u"Q2", kColumnDouble, 8, "", false, 0.025}},
       nullptr, nullptr, {}, {"N", "Mean", "StdDev", "P25", "P2_5"},
       {"<none>", "<none>", "<none>", "Quantile", "Quantile"}, "Stat.Zorvel.PostSummaries"},
      {"intervals, both kinds", TABLE_KIND_POST_INTERVALS,
       {{u"Alpha", kColumnDouble, 8, "Alpha"}, {u"CredibleLower", kColumnDouble, 8, ""},
        {u"CredibleUpper", kColumnDouble, 8, ""}, {u"HPDLower", kColumnDouble, 8, ""},
        {u"HPDUpper", kColumnDouble, 8, ""}},
       nullptr, nullptr, {}, {"Alpha", "CredibleLower", "CredibleUpper", "HPDLower", "HPDUpper"},
       {"<none>", "<none>", "<none>", "<none>", "<none>"}, "Stat.Zorvel.PostIntervals"},
      {"intervals, HPD only", TABLE_KIND_POST_INTERVALS,
       {{u"Alpha", kColumnDouble, 8, "Alpha"}, {u"HPDLower", kColumnDouble, 8, ""}, {u"HPDUpper", kColumnDouble, 8, ""}},
       nullptr, nullptr, {}, {"Alpha", "HPDLower", "HPDUpper"}, {"<none>", "<none>", "<none>"},
       "Stat.Zorvel.PostIntervals"},
      {"summary and interval, no settings", TABLE_KIND_POST_SUM_INT,
       {n, mean, sd, {u"HPDLower", kColumnDouble, 8, ""}, {u"HPDUpper", kColumnDouble, 8, ""}}, nullptr, nullptr,
       {dbl("prob", 95)}, {"N", "Mean", "StdDev", "HPDLower", "HPDUpper"},
       {"<none>", "<none>", "<none>", "<none>", "<none>"}, "Stat.Zorvel.PostSumInt"},
      {"summary and interval, alpha 0.1", TABLE_KIND_POST_SUM_INT, {n, mean, sd}, alpha, nullptr, {dbl("prob", 100 * (1 - 0.1))},
       {"N", "Mean", "StdDev"}, {"<none>", "<none>", "<none>"}, "Stat.Zorvel.PostSumInt"},
      {"autocorrelations", TABLE_KIND_AUTOCORR,
       {{u"Lag1", kColumnDouble, 8, "Lag 1"}, {u"Lag5", kColumnDouble, 8, ""}}, nullptr, nullptr, {},
       {"Lag1", "Lag5"}, {"Lag", "Lag"}, "Stat.Zorvel.AutoCorr"},
      {"MCSE", TABLE_KIND_MCSE,
       {{u"MCError", kColumnDouble, 8, ""}, sd, {u"Ratio", kColumnDouble, 8, ""}, {u"Extra", kColumnDouble, 8, ""}},
       nullptr, nullptr, {}, {"MCError", "StdDev", "Ratio"}, {"<none>", "<none>", "<none>"}, "Stat.Zorvel.MCSE"},
      {"Geweke", TABLE_KIND_GEWEKE, {{u"zScore", kColumnDouble, 8, ""}, {u"pValue", kColumnDouble, 8, ""}}, nullptr,
       nullptr, {}, {"zScore", "pValue"}, {"<none>", "<none>"}, "Stat.Zorvel.Geweke"},
      {"Raftery, defaults", TABLE_KIND_RAFTERY,
       {{u"NBurn", kColumnDouble, 8, ""}, {u"NTotal", kColumnDouble, 8, ""}, {u"NMin", kColumnDouble, 8, ""},
        {u"DepFactor", kColumnDouble, 8, ""}},
       nullptr, nullptr, {dbl("quant", 0.025), dbl("acc", 0.005), dbl("prob", 0.95), dbl("eps", 0.001)},
       {"NBurn", "NTotal", "NMin", "DepFactor"}, {"<none>", "<none>", "<none>", "<none>"}, "Stat.Zorvel.Raftery"},
      {"Raftery, options", TABLE_KIND_RAFTERY,
       {{u"NBurn", kColumnDouble, 8, ""}, {u"NTotal", kColumnDouble, 8, ""}, {u"NMin", kColumnDouble, 8, ""},
        {u"DepFactor", kColumnDouble, 8, ""}},
       nullptr, raftery, {dbl("quant", 0.5), dbl("acc", 0.01), dbl("prob", 0.9), dbl("eps", 0.002)}, {"NBurn", "NTotal", "NMin", "DepFactor"},
       {"<none>", "<none>", "<none>", "<none>"}, "Stat.Zorvel.Raftery"},
      {"Heidelberger", TABLE_KIND_HEIDELBERGER,
       {{u"StationarityTest", kColumnInt32, 8, ""}, {u"Discarded", kColumnDouble, 8, ""},
        {u"CVMStat", kColumnDouble, 8, ""}, {u"CVMpValue", kColumnDouble, 8, ""},
        {u"HalfWidthTest", kColumnInt32, 8, ""}, {u"HalfWidth", kColumnDouble, 8, ""}, mean,
        {u"RelHalfWidth", kColumnDouble, 8, ""}},
       nullptr, nullptr, {},
       {"StationarityTest", "Discarded", "CVMStat", "CVMpValue", "HalfWidthTest", "HalfWidth", "Mean", "RelHalfWidth"},
       std::vector<std::string>(8, "<none>"), "Stat.Zorvel.Heidelberger"},
      {"covariance", TABLE_KIND_COV, {{u"Col1", kColumnDouble, 8, ""}, {u"Col2", kColumnDouble, 8, "Second"}},
       nullptr, nullptr, {}, {"Col1", "Col2"}, {"Col", "Col"}, "Stat.Zorvel.CovMatrix"},
      {"correlation", TABLE_KIND_CORR, {{u"Col1", kColumnDouble, 8, ""}}, nullptr, nullptr, {}, {"Col1"}, {"Col"},
       "Stat.Zorvel.CorrMatrix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The context is shared by the cases, so these fields are set for each one, also back to null;
    // otherwise the alpha or Raftery options of one case would leak into the next.
    ctx_.alphas = c.alphas;
    ctx_.alpha_count = c.alphas ? 1 : 0;
    ctx_.raftery = c.raftery;
    auto t = make_table(c.kind, with_head(c.values));
    std::vector<Call> calls = deliver(t.get());
    std::vector<std::string> dyn = {"Title=A Title", "printParameter=1", "printeffect=0", "printSubject=0",
                                    "printGroup=0"};
    dyn.insert(dyn.end(), c.own_dynamics.begin(), c.own_dynamics.end());
    EXPECT_EQ(dynamics(calls), dyn);
    std::vector<std::string> cols = {"Parameter", "ParameterName"};
    cols.insert(cols.end(), c.columns.begin(), c.columns.end());
    EXPECT_EQ(defined(calls), cols);
    std::vector<std::string> templ;
    for (const Call& call : calls) {
      // The two leading columns are skipped so that the list lines up with the value columns of
      // the case.
      if (call.method == RDV_DEFINE_COLUMN && call.value(138) != "Parameter" && call.value(138) != "ParameterName") {
        templ.push_back(call.value(339));
      }
    }
    EXPECT_EQ(templ, c.template_columns);
    // The dynamic variables come before the first value column, the template after the last.
    std::vector<std::string> order = tag_texts(calls);
    const std::vector<std::string> tail = {"298:", "422:0,0,339", "329:", "329:", "299:", "428:0"};
    // Guards the iterator arithmetic below, which would step before the start of a shorter list.
    ASSERT_GE(order.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(order.end() - 6, order.end()), tail);
    // The tail has six calls, so the fifth from the end is its second entry, 422, which names the
    // table's template.
    EXPECT_EQ(calls[calls.size() - 5].value(339), c.template_name);
  }
}

TEST_F(DeliveryTest, QuantileColumnsAreLabelledByTheirPercent) {
  auto t = make_table(TABLE_KIND_POST_SUMMARIES,
                      with_head({{u"N", kColumnDouble, 8, "N"}, {u"Mean", kColumnDouble, 8, ""},
                                 {u"StdDev", kColumnDouble, 8, ""}, {u"Q", kColumnDouble, 8, "", false, 0.975}}));
  std::vector<Call> calls = deliver(t.get());
  // Seventh from the end is the call just before the six closing ones, so this is the last column
  // defined.
  const Call& q = calls[calls.size() - 7];
  EXPECT_EQ(q.tag_text(), "338:103,285,296,138,339");
  // The column has no label of its own; the attached 0.975 supplies "97.5". In the name below the
  // point becomes an underscore, giving P97_5.
  EXPECT_EQ(q.value(296), "97.5");
  EXPECT_EQ(q.value(138), "P97_5");
}

TEST_F(DeliveryTest, KeyValueTableCapsItsWidthsAndHasNoParameterHead) {
  auto t = make_table(TABLE_KIND_KEY_VALUE, {{u"Label1", kColumnText, 55, ""}, {u"cValue1", kColumnText, 12, ""},
                                             {u"nValue1", kColumnDouble, 8, ""}});
  std::vector<Call> calls = deliver(t.get());
  // The first text column is 55 wide and is reported as 40, while the second keeps its 12. The
  // numeric nValue1 column is not defined at all.
  EXPECT_EQ(dynamics(calls), (std::vector<std::string>{"Title=A Title", "leftwidth=40", "rightwidth=12"}));
  EXPECT_EQ(defined(calls), (std::vector<std::string>{"Label1", "cValue1"}));
  EXPECT_EQ(calls[calls.size() - 5].value(339), "Stat.Zorvel.ModelInfo");
}

TEST_F(DeliveryTest, TablesWithoutAPlanSendNothing) {
  int32_t result = -1;
  EXPECT_TRUE(deliver(nullptr, &result).empty());
  // A null table gives 0, while a table that exists but has nothing to send gives 1. The result
  // therefore does not tell whether requests were made.
  EXPECT_EQ(result, 0);
  for (int32_t kind : {0, 2, 3, 4, 7, 17, 40}) {
    SCOPED_TRACE(kind);
    auto t = make_table(kind, with_head({{u"ESS", kColumnDouble, 8, ""}}));
    EXPECT_TRUE(deliver(t.get(), &result).empty());
    EXPECT_EQ(result, 1);
  }
  auto empty = make_table(TABLE_KIND_ESS, {});
  EXPECT_TRUE(deliver(empty.get(), &result).empty());
  EXPECT_EQ(result, 1);
}

TEST_F(DeliveryTest, TableWithoutALabelHasNoTitle) {
  auto t = make_table(TABLE_KIND_GEWEKE, with_head({{u"zScore", kColumnDouble, 8, ""}}), 1, nullptr);
  std::vector<Call> calls = deliver(t.get());
  // Without a label the open request drops tag 296 and no Title variable is set, so the print
  // variables come first.
  EXPECT_EQ(calls[0].tag_text(), "147:143,146,144,148,138");
  EXPECT_EQ(dynamics(calls).front(), "printParameter=1");
}

TEST_F(DeliveryTest, NoteBecomesATitleObjectAndALogLine) {
  auto t = make_table(TABLE_KIND_GEWEKE, with_head({{u"zScore", kColumnDouble, 8, ""}}), 1, "Geweke", "A note.");
  // The listing is written to standard output, so capture must start before the delivery.
  testing::internal::CaptureStdout();
  std::vector<Call> calls = deliver(t.get());
  std::string listing = testing::internal::GetCapturedStdout();
  // Compared with a table without a note, a title object is opened after 299, the 428 request
  // gains tag 378, and a last call goes to the title object. There is a single 329 because this
  // table has one row.
  const std::vector<std::string> tail = {"298:", "422:0,0,339", "329:", "299:", "147:143,146,144,148,371,577,273",
                                         "428:0,378", "-4:"};
  std::vector<std::string> order = tag_texts(calls);
  ASSERT_GE(order.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(order.end() - 7, order.end()), tail);
  // Third from the end is the 147 request that opens the title object; the note's text travels in
  // its tag 577.
  const Call& open = calls[calls.size() - 3];
  EXPECT_EQ(open.value(143), "template");
  EXPECT_EQ(open.value(146), "title");
  EXPECT_EQ(open.value(371), "0");
  EXPECT_EQ(open.value(577), "A note.");
  EXPECT_EQ(open.value(273), "c");
  EXPECT_EQ(calls.back().object, "title");
  EXPECT_TRUE(host::state().log.contains("NOTE: A note."));
  EXPECT_NE(listing.find("\nA note.\n"), std::string::npos) << listing;
  ASSERT_FALSE(host::delivered_tables().empty());
  EXPECT_EQ(host::delivered_tables().back().footnote, "A note.");
  EXPECT_NE(host::html_report().find("A note."), std::string::npos);
}

// Subject and Group follow the model's switches; the print variables follow the label style.
TEST_F(DeliveryTest, LeadingColumnsFollowTheModel) {
  struct Case {
    const char* what;
    int32_t random, label_style;
    bool monitor, subject, group;
    // The print flags are listed in the order Parameter, effect, Subject, Group, matching the
    // order in which the variables are set.
    std::vector<std::string> print, columns;
  };
  // A column and its print flag can differ: MONITOR without SUBJECT sets printSubject to 1 yet
  // defines no Subject column. SUBJECT has no effect when there are no RANDOM statements or no
  // MONITOR, whereas GROUP works without MONITOR.
  const std::vector<Case> cases = {
      {"no RANDOM", 0, 0, true, true, false, {"1", "0", "0", "0"}, {"Parameter", "ParameterName", "zScore"}},
      {"RANDOM without MONITOR", 2, 0, false, true, false, {"1", "0", "0", "0"},
       {"Parameter", "ParameterName", "zScore"}},
      {"MONITOR without SUBJECT", 1, 0, true, false, false, {"1", "0", "1", "0"},
       {"Parameter", "ParameterName", "zScore"}},
      {"MONITOR and SUBJECT", 1, 0, true, true, false, {"1", "0", "1", "0"},
       {"Parameter", "Subject", "ParameterName", "zScore"}},
      {"GROUP", 1, 0, false, false, true, {"1", "0", "0", "1"}, {"Parameter", "Group", "ParameterName", "zScore"}},
      {"effect-style labels", 0, 1, false, false, false, {"0", "1", "0", "0"},
       {"Parameter", "ParameterName", "zScore"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ctx_.random_statements = c.random;
    ctx_.label_style = c.label_style;
    ctx_.monitor = c.monitor;
    ctx_.subject = c.subject;
    ctx_.group = c.group;
    auto t = make_table(TABLE_KIND_GEWEKE, with_head({{u"zScore", kColumnDouble, 8, ""}}));
    std::vector<Call> calls = deliver(t.get());
    std::vector<std::string> dyn = dynamics(calls);
    // Title plus four print variables; the indexing below depends on exactly this count.
    ASSERT_EQ(dyn.size(), 5u);
    EXPECT_EQ(dyn[1], "printParameter=" + c.print[0]);
    EXPECT_EQ(dyn[2], "printeffect=" + c.print[1]);
    EXPECT_EQ(dyn[3], "printSubject=" + c.print[2]);
    EXPECT_EQ(dyn[4], "printGroup=" + c.print[3]);
    EXPECT_EQ(defined(calls), c.columns);
    // Called directly for its return value, which is 0 for effect-style labels and 1 otherwise,
    // the same as the printParameter flag.
    EXPECT_EQ(dlv_set_print_variables(&ctx_), c.label_style == 1 ? 0 : 1);
  }
}

TEST_F(DeliveryTest, RowBufferGrowsOnlyForLongerRows) {
  auto small = make_table(TABLE_KIND_GEWEKE, with_head({{u"zScore", kColumnDouble, 8, ""}}), 1);
  auto large = make_table(TABLE_KIND_GEWEKE, with_head({{u"zScore", kColumnDouble, 8, ""},
                                                        {u"pValue", kColumnDouble, 8, ""},
                                                        {u"More", kColumnText, 40, ""}}),
                          1);
  deliver(small.get());
  // The small row is 64 + 8 = 72 bytes and the large one 64 + 8 + 8 + 40 = 120. The pool is asked
  // for one byte more than the recorded capacity, so 73 and 121.
  EXPECT_EQ(ctx_.row_capacity, static_cast<uint64_t>(small->row_length));
  EXPECT_EQ(pool_.last_size, static_cast<size_t>(small->row_length) + 1);
  deliver(large.get());
  EXPECT_EQ(ctx_.row_capacity, static_cast<uint64_t>(large->row_length));
  EXPECT_EQ(pool_.last_size, static_cast<size_t>(large->row_length) + 1);
  // One live block after two allocations shows that the smaller buffer was freed when the larger
  // one replaced it.
  EXPECT_EQ(pool_.live, 1);
  char* kept = ctx_.row_buffer;
  deliver(small.get());
  EXPECT_EQ(ctx_.row_buffer, kept);
  EXPECT_EQ(ctx_.row_capacity, static_cast<uint64_t>(large->row_length));
  // The connection's row length follows the current table, even though the buffer keeps its larger
  // capacity of 120.
  EXPECT_EQ(conn_.row_length, small->row_length);

  // Without memory nothing is sent.
  if (ctx_.row_buffer) pool_free(&pool_.abi, ctx_.row_buffer);
  // Clearing the pointer keeps TearDown from freeing the block twice. The capacity still says 120,
  // enough for this 72-byte row, so it is the null buffer that has to lead to a new request.
  ctx_.row_buffer = nullptr;
  pool_.fail = true;
  int32_t result = -1;
  EXPECT_TRUE(deliver(small.get(), &result).empty());
  EXPECT_EQ(result, 1);
}

// A variable of the input data set shown in its format; kinds that do not pair send nothing.
bool find_numeric(void*, const OutputColumn*, DeliveryVariable* out) {
  // Static, so the address handed out in the result stays valid after this function returns.
  static const int descriptor = 0;
  *out = DeliveryVariable{&descriptor, "dose", 4, true, false, 7};
  return true;
}
bool find_character(void*, const OutputColumn*, DeliveryVariable* out) {
  static const int descriptor = 0;
  *out = DeliveryVariable{&descriptor, "trt", 3, false, true, 0};
  return true;
}
// Reports no match and leaves the output untouched.
bool find_nothing(void*, const OutputColumn*, DeliveryVariable*) { return false; }

TEST_F(DeliveryTest, FormattedColumnsShowTheDataSetVariable) {
  struct Case {
    const char* what;
    DeliveryFindVariable find;
    int32_t kind;
    // The expected tags of the formatted column's definition; an empty string means that the
    // column is not sent.
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"numeric, no format", &find_numeric, kColumnDouble, "338:285,296,270,2224,272,339,311,287"},
      {"character, formatted", &find_character, kColumnText, "338:285,296,2224,289,339,311,287"},
      {"numeric in a character column", &find_numeric, kColumnText, ""},
      {"not in the data set", &find_nothing, kColumnDouble, ""},
      {"no data set", nullptr, kColumnDouble, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ctx_.find_variable = c.find;
    // The first column is the formatted one under test. The plain second column is defined in each
    // case, which shows that a skipped column does not stop the delivery.
    auto t = make_table(TABLE_KIND_KEY_VALUE, {{u"v", c.kind, 6, "", true}, {u"w", kColumnDouble, 8, ""}});
    std::vector<Call> calls = deliver(t.get());
    std::vector<std::string> defs;
    for (const Call& call : calls) if (call.method == RDV_DEFINE_COLUMN) defs.push_back(call.tag_text());
    ASSERT_FALSE(defs.empty());
    if (c.expected.empty()) {
      EXPECT_EQ(defs.size(), 1u);  // only the plain second column
    } else {
      ASSERT_EQ(defs.size(), 2u);
      EXPECT_EQ(defs[0], c.expected);
      const Call* def = nullptr;
      // The formatted column comes first in the table, so the first define request is the one to
      // inspect.
      for (const Call& call : calls) if (call.method == RDV_DEFINE_COLUMN) { def = &call; break; }
      EXPECT_EQ(def->value(339), c.find == &find_numeric ? "NumVar" : "Var");
      EXPECT_EQ(def->value(311), "prt");
      EXPECT_EQ(def->value(287), "0");
      // The numeric case takes the 7 set by find_numeric, in tag 272; the character case sends the
      // output column's own width of 6 in tag 289.
      EXPECT_EQ(def->value(c.find == &find_numeric ? 272 : 289), c.find == &find_numeric ? "7" : "6");
    }
  }
}

// The listing: aligned columns under their labels, hidden print columns left out, doubles right
// aligned, and the HTML report gets the same table.
TEST_F(DeliveryTest, ListingShowsTheDeliveredTable) {
  auto t = make_table(TABLE_KIND_MCSE, with_head({{u"MCError", kColumnDouble, 8, "MCSE"},
                                                  {u"StdDev", kColumnDouble, 8, "Standard Deviation"},
                                                  {u"Ratio", kColumnDouble, 8, "MCSE/SD"}}));
  // Parameter and ParameterName share the label "Parameter", so the heading alone does not show
  // which one was hidden. The cells do: they read "ParameterNam", the cut text of the second
  // column.
  ctx_.label_style = 1;  // effect-style labels hide Parameter
  testing::internal::CaptureStdout();
  deliver(t.get());
  std::string listing = testing::internal::GetCapturedStdout();
  const std::string expected =
      "\nA Title\n\n"
      "Parameter     MCSE  Standard Deviation  MCSE/SD\n"
      "ParameterNam     3                 3.5        4\n"
      "ParameterNam     4                 4.5        5\n";
  EXPECT_EQ(listing, expected);
  // The host keeps the tables it has rendered, so the last entry is the one just delivered.
  const host::RenderedTable& r = host::delivered_tables().back();
  EXPECT_EQ(r.template_name, "Stat.Zorvel.MCSE");
  EXPECT_EQ(r.rows.size(), 2u);
  std::string html = host::html_report();
  EXPECT_NE(html.find("<th>Standard Deviation</th>"), std::string::npos);
  // 4.5 is the second row of StdDev, at index 7: 0.5 * 7 + 1.
  EXPECT_NE(html.find("<td class=\"n\">4.5</td>"), std::string::npos);
}

}  // namespace
}  // namespace zyl
