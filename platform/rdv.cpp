/*
 * Plays the object side of the output interface that procedure modules call: it hands out objects
 * with method tables, collects columns and rows from them, and turns the result into a text
 * listing, an HTML report and an optional JSON trace. A call starts at connect(), which gives the
 * root object; from there handle() dispatches on the method code and generic() answers queries and
 * finishing calls. Rows gather in a data object, binding ties it to a template, and releasing the
 * template renders it. Objects last until release_step_rdv(), while tables, figures and sections
 * are kept for the report until clear_report().
 */
#include "platform/rdv.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "host/abi/rdv.h"
#include "host/abi/routines.h"
#include "host/abi/types.h"
#include "platform/data_sets.h"
#include "platform/directory.h"
#include "platform/environment.h"
#include "platform/host_state.h"
#include "platform/output_file.h"
#include "platform/catalog.h"
#include "platform/plot_svg.h"
#include "platform/rdv_templates.h"
#include "platform/strings.h"
#include "platform/text_columns.h"

namespace zyl::host {

namespace {

enum class Kind { Root, Manager, Data, Template, Title, Graph };

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Root: return "root";
    case Kind::Manager: return "manager";
    case Kind::Data: return "data";
    case Kind::Template: return "template";
    case Kind::Title: return "title";
    case Kind::Graph: return "graph";
  }
  return "?";
}

// A column holds the address of the caller's cell, not a value. The cell is read again at each row
// write, so it must stay valid as long as rows are written. The code reads type 3 as a 32-bit
// integer, 5 as a double and 6 as text of char_length bytes.
struct Column {
  std::string name, label, format, template_column;
  int type = 3;
  int width = 0;
  int char_length = 0;
  const void* cell = nullptr;
};

// Modules hold a pointer to abi, and handle() and generic() cast it back to Obj, which is why it
// has to stay the first member. The entries of rows and numbers are parallel: one per written row,
// one cell per column.
struct Obj {
  RdvObject abi;  // first
  Kind kind;
  std::string name, label;
  std::map<std::string, std::string> dynamic;  // RDV_SET name -> value
  std::vector<Column> columns;
  std::vector<std::vector<std::string>> rows;
  // The double cells of each row at full precision (NaN elsewhere); the template formats them.
  std::vector<std::vector<double>> numbers;
  Obj* bound_data = nullptr;  // a template's data object
  std::string template_name;
  // A published posterior sample keeps its columns' values for the graphs instead of a listing.
  bool sample = false;
  // One vector per column, the other way round from rows. It is sized when the sample template is
  // bound, so the columns have to be defined before that.
  std::vector<std::vector<double>> values;
};

// Must be a power of two, because kBuckets - 1 serves as the bit mask that picks a bucket.
constexpr int kBuckets = 64;

struct MethodEntry {
  RdvMethodNode node{};
  RdvHandlerRecord handler{};
};

// klass points into buckets, and the buckets point into entries. The entries are allocated one by
// one so that their addresses hold while the vector grows.
struct ClassTable {
  RdvClass klass{};
  RdvMethodNode* buckets[kBuckets] = {};
  std::vector<std::unique_ptr<MethodEntry>> entries;
};

RdvHandlerRecord g_generic{};
ClassTable g_base, g_root, g_manager, g_data, g_template;
bool g_classes_ready = false;

std::mutex g_mu;
// Owns the objects of the current step. Modules and other objects keep raw pointers to them, so
// they are held through unique_ptr and freed together, not one at a time.
std::vector<std::unique_ptr<Obj>> g_objects;
std::vector<RenderedTable> g_tables;
std::vector<RenderedFigure> g_figures;
// A stack of graph names: opening pushes, finishing pops, and a rendered figure takes the name on
// top.
std::vector<std::string> g_open_graphs;
std::string g_proc_title;
// The report's sections: one per procedure step, as the listing shows them.
std::vector<ReportSection> g_sections;
// The BY line waiting for the group's first output.
std::string g_pending_by_line;
// Whether this step has said where its plots go.
bool g_plots_noted = false;
OutputFile g_trace;
OutputFile g_html;

int32_t handle(RdvObject* object, void* data, int32_t method, int32_t count, RdvAttribute* attrs);
int32_t generic(RdvObject* object, void* data, int32_t op, int32_t count, RdvAttribute* attrs);

// Every method node names the same handler routine; the record's constant tells it the method.
void add_method(ClassTable& t, int32_t code) {
  // Puts the node at the head of its bucket's chain. A code of 70, for example, gives 70 & 63 = 6
  // and lands in bucket 6 in front of the nodes already there.
  auto e = std::make_unique<MethodEntry>();
  e->handler = RdvHandlerRecord{&handle, nullptr, code, 0};
  e->node.code = code;
  e->node.handler = &e->handler;
  int b = code & (kBuckets - 1);
  e->node.next = t.buckets[b];
  t.buckets[b] = &e->node;
  t.entries.push_back(std::move(e));
}

void init_classes() {
  // The tables are filled once per process; a second pass would chain every method node again.
  if (g_classes_ready) return;
  g_classes_ready = true;
  g_generic.routine = &generic;
  for (ClassTable* t : {&g_base, &g_root, &g_manager, &g_data, &g_template}) {
    t->klass.buckets = t->buckets;
    t->klass.mask = kBuckets - 1;
    t->klass.generic = &g_generic;
    // The four other classes have g_base as their parent, and all five share one generic handler.
    t->klass.parent = t == &g_base ? nullptr : &g_base.klass;
  }
  add_method(g_root, RDV_OPEN);
  for (int32_t m : {RDV_OPEN, RDV_BIND_TEMPLATE, RDV_RELEASE, RDV_PROC_INFO, RDV_OPEN_GRAPH, RDV_RENDER_GRAPH,
                    RDV_LOOKUP_DATA})
    add_method(g_manager, m);
  for (int32_t m : {RDV_BEGIN_ROWS, RDV_END_ROWS, RDV_SET, RDV_WRITE_ROW, RDV_DEFINE_COLUMN}) add_method(g_data, m);
}

Obj* new_object(Kind kind) {
  init_classes();
  auto o = std::make_unique<Obj>();
  o->kind = kind;
  switch (kind) {
    case Kind::Root: o->abi.klass = &g_root.klass; break;
    case Kind::Manager: o->abi.klass = &g_manager.klass; break;
    case Kind::Data: o->abi.klass = &g_data.klass; break;
    // Titles and graphs share the template class. No methods are added to that table or to its
    // parent, so these objects are served through the generic handler.
    default: o->abi.klass = &g_template.klass; break;
  }
  std::lock_guard<std::mutex> lock(g_mu);
  g_objects.push_back(std::move(o));
  return g_objects.back().get();
}

std::string json_escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string attr_text(const RdvAttribute& a) {
  switch (a.kind) {
    // This text is given by address and byte count and needs no terminating zero.
    case RDV_TEXT: return std::string(static_cast<const char*>(a.data), static_cast<size_t>(a.count));
    case RDV_STRING: return string_text(a.value.ptr);
    default: return "";
  }
}

std::string attr_json(const RdvAttribute& a) {
  std::string v;
  switch (a.kind) {
    case RDV_TEXT:
    case RDV_STRING: v = "\"" + json_escape(attr_text(a)) + "\""; break;
    case RDV_INT: v = std::to_string(a.value.i32); break;
    case RDV_INT_AT_0C: v = std::to_string(a.value.words.at_0c); break;
    case RDV_DOUBLE: {
      char buf[40];
      // 17 significant digits are enough to read the same double back from the trace.
      std::snprintf(buf, sizeof buf, "%.17g", a.value.d);
      v = buf;
      break;
    }
    case RDV_CHAR: v = "\"" + json_escape(std::string(1, static_cast<char>(a.value.i64))) + "\""; break;
    case RDV_POINTER: v = a.value.ptr ? "\"pointer\"" : "null"; break;
    case RDV_HANDLE: v = a.value.ptr ? "\"handle\"" : "null"; break;
    case RDV_CELL: v = "\"cell\""; break;
    case RDV_STRING_FIELD: v = "\"field\""; break;
    case RDV_LIST: {
      v = "[";
      const auto* nested = static_cast<const RdvAttribute*>(a.data);
      // Nested attributes are written by recursion; a null list comes out as [] whatever its count
      // says.
      for (int64_t i = 0; nested && i < a.count; ++i) v += (i ? "," : "") + attr_json(nested[i]);
      v += "]";
      break;
    }
    case RDV_ARRAY: {
      v = "[";
      const auto* items = static_cast<const void* const*>(a.data);
      for (int64_t i = 0; items && i < a.count; ++i) v += std::string(i ? "," : "") + "\"" + json_escape(string_text(items[i])) + "\"";
      v += "]";
      break;
    }
    default: v = "null"; break;
  }
  return "{\"tag\":" + std::to_string(a.tag) + ",\"kind\":" + std::to_string(a.kind) + ",\"value\":" + v + "}";
}

// A written row carries its cells as they were snapshot.
void trace(const Obj* o, int32_t method, int32_t count, const RdvAttribute* attrs, int32_t status,
           const std::vector<std::string>* row = nullptr) {
  // Leaves before any text is built, so a run without a trace pays almost nothing for these calls.
  if (!g_trace.is_open()) return;
  std::string line = "{\"object\":\"" + std::string(kind_name(o->kind)) + "\",\"method\":" + std::to_string(method) +
                     ",\"attributes\":[";
  for (int32_t i = 0; i < count; ++i) line += (i ? "," : "") + attr_json(attrs[i]);
  line += "],\"status\":" + std::to_string(status);
  if (row) {
    line += ",\"row\":[";
    for (size_t i = 0; i < row->size(); ++i) line += (i ? ",\"" : "\"") + json_escape((*row)[i]) + "\"";
    line += "]";
  }
  line += "}\n";
  // The line is put together first and the lock is held just for the write, so lines from
  // different threads do not mix.
  std::lock_guard<std::mutex> lock(g_mu);
  g_trace.write(line);
}

const RdvAttribute* find(int32_t count, const RdvAttribute* attrs, uint16_t tag) {
  // When a tag occurs more than once, the first one counts.
  for (int32_t i = 0; i < count; ++i) if (attrs[i].tag == tag) return &attrs[i];
  return nullptr;
}

std::string text_of(int32_t count, const RdvAttribute* attrs, uint16_t tag) {
  const RdvAttribute* a = find(count, attrs, tag);
  return a ? attr_text(*a) : "";
}

// The two integer kinds keep their value in different words of the attribute, so reading the wrong
// member would give unrelated bytes.
int32_t int_of(const RdvAttribute& a) { return a.kind == RDV_INT_AT_0C ? a.value.words.at_0c : a.value.i32; }

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string cell_text(const Column& c) {
  if (!c.cell) return "";
  if (c.type == 6) {
    std::string s(static_cast<const char*>(c.cell), static_cast<size_t>(c.char_length > 0 ? c.char_length : 0));
    // The text ends at the first zero byte, if there is one, and then loses its trailing blanks. A
    // cell of 8 bytes holding "Beta" and four blanks gives "Beta".
    s = s.substr(0, std::strlen(s.c_str()));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  // Integer columns point at a 32-bit cell.
  if (c.type == 3) {
    // memcpy is used because the cell is a bare address that need not be aligned for the type.
    int32_t i;
    std::memcpy(&i, c.cell, sizeof i);
    return std::to_string(i);
  }
  double v;
  std::memcpy(&v, c.cell, 8);
  if (is_missing(v)) {
    uint8_t bytes[8];
    std::memcpy(bytes, &v, 8);
    // A missing value is a NaN whose bytes tell which kind it is: 0xD2 in this byte marks the one
    // shown as an underscore, the rest show as a dot.
    return bytes[5] == 0xD2 ? "_" : ".";
  }
  return format_best(v, c.width > 0 ? c.width : 12);
}

double cell_number(const Column& c) {
  // NaN stands for "no number here", both for columns that are not doubles and for missing values.
  // render() then falls back on the text that cell_text() made.
  double v = std::nan("");
  if (c.cell && c.type == 5) std::memcpy(&v, c.cell, 8);
  return is_missing(v) ? std::nan("") : v;
}

bool ends_with(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The templates show what a reader needs: the name column the print variables choose (the
// effect-style ParameterName only when "printeffect" asks for it), no internal row keys, and of
// KESTRAN's NObs the count of its own row only.
bool template_shows(const Column& c, const std::map<std::string, std::string>& dynamic, const std::string& templ) {
  auto value = [&](const std::string& key) {
    auto it = dynamic.find(key);
    return it == dynamic.end() ? std::string() : it->second;
  };
  const std::string key = "PRINT" + upper(c.name);
  // Each column can be switched off by a variable named after it: PRINTMEAN set to 0 hides the
  // column Mean. The keys are upper case because set_dynamic() stores them so.
  if (value(key) == "0") return false;
  if (c.name == "ParameterName" && dynamic.count("PRINTPARAMETER")) return value("PRINTEFFECT") == "1";
  if (c.name == "RowId" && ends_with(templ, ".NObs")) return false;
  if ((c.name == "NobsUsed" || c.name == "NobsRead") && templ == "Stat.Kestran.NObs") return false;
  return true;
}

// A covariance or correlation matrix is headed by the names of its rows: its rows and its "Col"
// columns follow the same parameters. Empty when they do not match up.
std::vector<std::string> matrix_headings(const Obj& data, const std::vector<bool>& shown) {
  // none is one past the last column. No row is longer than that, so the size tests below also
  // cover a column that was not found.
  const size_t none = data.columns.size();
  size_t cols = 0, name = none, subject = none;
  for (size_t i = 0; i < data.columns.size(); ++i) {
    const std::string& n = data.columns[i].name;
    if (data.columns[i].template_column == "Col") ++cols;
    // The first shown name column gives the heading.
    if (name == none && shown[i] && (n == "Parameter" || n == "ParameterName")) name = i;
    if (shown[i] && n == "Subject") subject = i;
  }
  if (!cols || cols != data.rows.size() || name == none) return {};
  std::vector<std::string> heads;
  for (const auto& row : data.rows) {
    std::string head = name < row.size() ? row[name] : "";
    // Rows that belong to a subject add it to the name, so "Intercept" with subject "3" is headed
    // "Intercept 3".
    if (subject < row.size() && !row[subject].empty()) head += " " + row[subject];
    heads.push_back(head);
  }
  return heads;
}

// The Estimates table's statistic columns come without labels; the template heads them.
std::string estimate_heading(const std::string& name, const std::string& prob) {
  // Prob holds the level as text: "90" gives "90% HPD Lower", and without it the level reads 95.
  const std::string level = (prob.empty() ? std::string("95") : prob) + "% ";
  if (name == "StdDev") return "Standard Deviation";
  if (name == "HPDLower") return level + "HPD Lower";
  if (name == "HPDUpper") return level + "HPD Upper";
  if (name == "ExpMean") return "Exponentiated Mean";
  return name;
}

// Heidelberger-Welch tests read as their outcome.
std::string test_outcome(const std::string& templ, const Column& c, const std::string& cell) {
  if (!ends_with(templ, ".Heidelberger") || c.type != 3) return cell;
  if (cell == "1") return "Passed";
  if (cell == "0") return "Failed";
  return ".";
}

// The BY line goes out once, above whatever the group shows first.
void emit_by_line() {
  if (g_pending_by_line.empty()) return;
  std::string line = std::move(g_pending_by_line);
  // A moved-from string has no guaranteed content, so it is cleared explicitly; otherwise the line
  // might be printed again.
  g_pending_by_line.clear();
  std::printf("\n------------------------------ %s ------------------------------\n", line.c_str());
  // Output can arrive before any procedure title; it then goes into a section without a heading.
  if (g_sections.empty()) g_sections.push_back(ReportSection{});
  g_sections.back().items.push_back(ReportItem{false, 0, line});
}

void render(Obj* templ, const std::string& footnote) {
  Obj* data = templ->bound_data;
  if (!data) return;
  RenderedTable t;
  t.template_name = templ->template_name;
  t.name = data->name;
  t.footnote = footnote;
  auto dyn = [&](const char* key) -> std::string {
    auto it = data->dynamic.find(upper(key));
    return it == data->dynamic.end() ? "" : it->second;
  };
  t.title = dyn("Title");
  // The title comes from the first of these that is not empty: the variable Title, the variable
  // _title, the data object's label.
  if (t.title.empty()) t.title = dyn("_title");
  if (t.title.empty()) t.title = data->label;
  // Which columns the template shows, and their headings.
  std::vector<bool> shown(data->columns.size());
  for (size_t i = 0; i < data->columns.size(); ++i) shown[i] = template_shows(data->columns[i], data->dynamic, t.template_name);
  // Needs the shown flags, because a name column that is hidden must not supply headings.
  const std::vector<std::string> matrix_heads = matrix_headings(*data, shown);
  size_t matrix_column = 0;
  for (size_t i = 0; i < data->columns.size(); ++i) {
    const Column& c = data->columns[i];
    if (!shown[i]) continue;
    RenderedColumn rc;
    rc.name = c.name;
    // A heading of the session's language comes first; the English Estimates headings spell out
    // what the column names abbreviate.
    const std::string heading = column_heading(c.name);
    rc.label = c.label.empty() ? heading : c.label;
    // Matrix headings are handed out in column order, the next one to each shown "Col" column, and
    // replace the column's own label.
    if (c.template_column == "Col" && matrix_column < matrix_heads.size()) rc.label = matrix_heads[matrix_column++];
    if (c.template_column == "Quantile") rc.label += "%";
    if (c.label.empty() && heading == c.name && ends_with(t.template_name, ".Estimates"))
      rc.label = estimate_heading(c.name, dyn("Prob"));
    rc.type = c.type;
    rc.width = c.type == 6 ? c.char_length : c.width;
    rc.format = c.format;
    // Key/value tables cap their two columns.
    const char* cap = t.columns.empty() ? "leftwidth" : t.columns.size() == 1 ? "rightwidth" : nullptr;
    // A cap can narrow a column but not widen it. Without a width of its own the column counts as
    // 40, so leftwidth 30 gives 30 and leftwidth 60 gives 40.
    if (cap && !dyn(cap).empty()) rc.width = std::min(rc.width > 0 ? rc.width : 40, std::atoi(dyn(cap).c_str()));
    t.columns.push_back(rc);
  }
  for (size_t r = 0; r < data->rows.size(); ++r) {
    const auto& row = data->rows[r];
    std::vector<std::string> cells;
    for (size_t i = 0; i < data->columns.size() && i < row.size(); ++i) {
      const Column& c = data->columns[i];
      if (!shown[i]) continue;
      // Doubles are formatted again from the stored number to the template's width; the text made
      // at write time is used where there is no number.
      const double v = r < data->numbers.size() && i < data->numbers[r].size() ? data->numbers[r][i] : std::nan("");
      cells.push_back(std::isnan(v) ? test_outcome(t.template_name, c, row[i])
                                    : format_best(v, template_number_width(t.template_name, c.width)));
    }
    for (size_t j = 0; j < cells.size() && j < t.columns.size(); ++j) {
      const RenderedColumn& rc = t.columns[j];
      // The width of a text column is a limit in bytes; the cut is moved back by
      // whole_chars_within so that it does not split a character.
      if (rc.type == 6 && rc.width > 0 && cells[j].size() > static_cast<size_t>(rc.width))
        cells[j].resize(whole_chars_within(cells[j], static_cast<size_t>(rc.width)));
    }
    t.rows.push_back(cells);
  }
  emit_by_line();
  // The listing on standard output.
  std::string out = "\n";
  if (!t.title.empty()) out += t.title + "\n\n";
  std::vector<size_t> widths;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    // Widths are measured in display columns, not bytes, so that lines with multi-byte characters
    // still align.
    size_t w = display_columns(t.columns[i].label);
    for (const auto& r : t.rows) if (i < r.size()) w = std::max(w, display_columns(r[i]));
    widths.push_back(w);
  }
  auto line = [&](const std::vector<std::string>& cells, bool header) {
    std::string l;
    for (size_t i = 0; i < widths.size(); ++i) {
      std::string c = i < cells.size() ? cells[i] : "";
      // Numbers are set right and text left, while headings are set left over both.
      bool right = !header && t.columns[i].type != 6;
      const size_t shown = display_columns(c);
      std::string pad(widths[i] > shown ? widths[i] - shown : 0, ' ');
      l += (i ? "  " : "") + (right ? pad + c : c + pad);
    }
    while (!l.empty() && l.back() == ' ') l.pop_back();
    out += l + "\n";
  };
  std::vector<std::string> head;
  for (const auto& c : t.columns) head.push_back(c.label);
  line(head, true);
  for (const auto& r : t.rows) line(r, false);
  if (!t.footnote.empty()) out += "\n" + t.footnote + "\n";
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  if (g_sections.empty()) g_sections.push_back(ReportSection{});
  // The item stores the index the table is about to get, so this has to come before the push_back
  // below.
  g_sections.back().items.push_back(ReportItem{false, g_tables.size(), {}});
  g_tables.push_back(std::move(t));
}

int32_t open(Obj* self, int32_t count, RdvAttribute* attrs) {
  // Tags 143 and 146 together name what to create, and 144 is the slot that receives the new
  // object. What may be created depends on self: the root makes managers, a manager makes data
  // objects and titles.
  std::string what = text_of(count, attrs, 143), sub = text_of(count, attrs, 146);
  RdvAttribute* slot = const_cast<RdvAttribute*>(find(count, attrs, 144));
  Obj* made = nullptr;
  if (self->kind == Kind::Root && what == "rdv" && sub == "manager") {
    made = new_object(Kind::Manager);
  } else if (self->kind == Kind::Manager && what == "rdv" && sub == "data") {
    made = new_object(Kind::Data);
    made->name = text_of(count, attrs, 138);
    made->label = text_of(count, attrs, 296);
  } else if (self->kind == Kind::Manager && what == "template" && sub == "title") {
    made = new_object(Kind::Title);
    made->label = text_of(count, attrs, 577);
  } else {
    // As a signed 32-bit value this status is negative, and handle() treats a negative status as a
    // failed call.
    return static_cast<int32_t>(0x80008001u);
  }
  if (slot) slot->value.ptr = made;
  return 0;
}

int32_t define_column(Obj* self, int32_t count, RdvAttribute* attrs) {
  Column c;
  for (int32_t i = 0; i < count; ++i) {
    const RdvAttribute& a = attrs[i];
    switch (a.tag) {
      case 103: c.type = int_of(a); break;
      case 285: c.cell = a.value.ptr; break;
      case 272: c.width = int_of(a); break;
      case 289: c.char_length = int_of(a); break;
      case 340: c.format = attr_text(a); break;
      case 296: c.label = attr_text(a); break;
      case 138: c.name = attr_text(a); break;
      case 339: c.template_column = attr_text(a); break;
      default: break;
    }
  }
  // Data-set variables come without a column type: their template column tells it.
  if (!find(count, attrs, 103)) c.type = c.template_column == "Var" || find(count, attrs, 289) ? 6 : 5;
  self->columns.push_back(c);
  return 0;
}

int32_t set_dynamic(Obj* self, int32_t count, RdvAttribute* attrs) {
  for (int32_t i = 0; i + 1 < count; ++i) {
    // A name (tag 311) counts only when its value (tag 287) follows directly; the extra step of i
    // then passes over the value. Setting a name again replaces its value.
    if (attrs[i].tag != 311 || attrs[i + 1].tag != 287) continue;
    const RdvAttribute& v = attrs[i + 1];
    std::string value;
    if (v.kind == RDV_INT || v.kind == RDV_INT_AT_0C) value = std::to_string(int_of(v));
    else if (v.kind == RDV_DOUBLE) value = format_best(v.value.d, 12);
    else value = attr_text(v);
    self->dynamic[upper(attr_text(attrs[i]))] = value;
    ++i;
  }
  return 0;
}

int32_t bind_template(Obj*, int32_t count, RdvAttribute* attrs) {
  Obj* templ = new_object(Kind::Template);
  templ->template_name = text_of(count, attrs, 339);
  RdvAttribute* out = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    if (attrs[i].tag == 0 && attrs[i].kind == RDV_HANDLE) {
      // The first empty handle is the slot for the new template, while a handle that is already
      // filled names the data object. Tag 504 can name the data object as well.
      if (!out && !attrs[i].value.ptr) {
        out = &attrs[i];
      } else if (attrs[i].value.ptr) {
        templ->bound_data = static_cast<Obj*>(attrs[i].value.ptr);
      }
    } else if (attrs[i].tag == 504) {
      templ->bound_data = static_cast<Obj*>(attrs[i].value.ptr);
    }
  }
  if (out) out->value.ptr = templ;
  Obj* data = templ->bound_data;
  if (data && templ->template_name == "Common.Bayes.PosteriorSample") {
    // From here on, written rows go to values instead of rows, and release() leaves the object out
    // of the listing.
    data->sample = true;
    data->values.assign(data->columns.size(), {});
    // The name the graphs will ask for.
    const RdvAttribute* field = find(count, attrs, 784);
    if (field && field->kind == RDV_STRING_FIELD && field->value.ptr)
      *static_cast<void**>(field->value.ptr) = new_string(data->name);
  }
  return 0;
}

int32_t release(Obj*, int32_t count, RdvAttribute* attrs) {
  // Two passes are made because the title may come after the template in the list, and its text
  // must be known before the first table is rendered. Nothing is freed here; the objects live to
  // the end of the step.
  std::string footnote;
  for (int32_t i = 0; i < count; ++i) {
    if (attrs[i].tag != 378 || attrs[i].kind != RDV_HANDLE || !attrs[i].value.ptr) continue;
    auto* o = static_cast<Obj*>(attrs[i].value.ptr);
    if (o->kind == Kind::Title) footnote = o->label;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (attrs[i].tag != 0 || attrs[i].kind != RDV_HANDLE || !attrs[i].value.ptr) continue;
    auto* o = static_cast<Obj*>(attrs[i].value.ptr);
    if (o->kind == Kind::Template && !(o->bound_data && o->bound_data->sample)) render(o, footnote);
  }
  return 0;
}

void write_sample_row(Obj* self, int32_t method, int32_t status) {
  std::vector<std::string> shown;
  for (size_t i = 0; i < self->columns.size(); ++i) {
    const Column& c = self->columns[i];
    // A cell that is not a double is stored as 0, which keeps all columns the same length and the
    // draws of one row at the same index.
    double v = 0;
    if (c.cell && c.type == 5) std::memcpy(&v, c.cell, 8);
    if (i < self->values.size()) self->values[i].push_back(v);
    if (g_trace.is_open()) shown.push_back(cell_text(c));
  }
  trace(self, method, 0, nullptr, status, g_trace.is_open() ? &shown : nullptr);
}

// The newest data object of that name: a BY group publishes its sample under the same name as
// the group before.
Obj* data_named(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_mu);
  // Objects are stored in order of creation, so searching from the back finds the newest first.
  for (auto it = g_objects.rbegin(); it != g_objects.rend(); ++it)
    if ((*it)->kind == Kind::Data && (*it)->name == name) return it->get();
  return nullptr;
}

// The published sample read back as a data set of its columns, with their labels.
int32_t lookup_data(int32_t count, RdvAttribute* attrs) {
  const RdvAttribute* name = find(count, attrs, 784);
  const RdvAttribute* slot = find(count, attrs, 321);
  if (!name || !slot || !slot->value.ptr) return static_cast<int32_t>(kStatusNullPointer);
  Obj* data = data_named(attr_text(*name));
  if (!data || !data->sample) return static_cast<int32_t>(0x80008001u);
  DataSet set;
  set.set_name("WORK", data->name);
  for (size_t i = 0; i < data->columns.size(); ++i) {
    // A column that the data set refuses is left out with its label. After a successful add, the
    // new variable is the last one, which is why the label goes to var_count() - 1.
    if (!set.add_numeric(data->columns[i].name, data->values[i]).ok()) continue;
    set.set_label(set.var_count() - 1, data->columns[i].label);
  }
  *static_cast<void**>(slot->value.ptr) = adopt_data_set(std::move(set));
  return 0;
}

int32_t open_graph(int32_t count, RdvAttribute* attrs) {
  Obj* graph = new_object(Kind::Graph);
  graph->name = text_of(count, attrs, 138);
  graph->label = text_of(count, attrs, 296);
  // render_graph() gets no graph object to work from, so the name is left on the stack for it
  // until the graph is finished.
  g_open_graphs.push_back(graph->name);
  if (RdvAttribute* slot = const_cast<RdvAttribute*>(find(count, attrs, 144))) slot->value.ptr = graph;
  return 0;
}

std::map<std::string, std::string> graph_variables(int32_t count, const RdvAttribute* attrs) {
  std::map<std::string, std::string> vars;
  for (int32_t i = 0; i < count; ++i) {
    if (attrs[i].tag == 174 && attrs[i].kind == RDV_LIST && attrs[i].data) {
      auto nested = graph_variables(static_cast<int32_t>(attrs[i].count), static_cast<const RdvAttribute*>(attrs[i].data));
      // insert keeps names that are already present, so a nested list does not override a value
      // met earlier, while a direct pair below does.
      vars.insert(nested.begin(), nested.end());
    }
    if (i + 1 >= count || attrs[i].tag != 311 || attrs[i + 1].tag != 287) continue;
    const RdvAttribute& v = attrs[i + 1];
    vars[upper(attr_text(attrs[i]))] =
        v.kind == RDV_INT || v.kind == RDV_INT_AT_0C ? std::to_string(int_of(v)) : attr_text(v);
  }
  return vars;
}

// What each template draws: its plot kinds, one row of them per variable.
std::vector<PlotKind> template_kinds(const std::string& name) {
  // Only the part after the last dot decides. Without a dot, rfind gives npos, npos + 1 wraps to 0
  // and the whole name is used.
  const std::string t = name.substr(name.rfind('.') + 1);
  if (t == "TAD") return {PlotKind::Trace, PlotKind::Autocorr, PlotKind::Density};
  if (t == "TA") return {PlotKind::Trace, PlotKind::Autocorr};
  if (t == "TD") return {PlotKind::Trace, PlotKind::Density};
  if (t == "AD") return {PlotKind::Autocorr, PlotKind::Density};
  if (t == "Trace" || t == "TracePanel") return {PlotKind::Trace};
  if (t == "Autocorr" || t == "AutoCorr" || t == "AutoCorrPanel") return {PlotKind::Autocorr};
  if (t == "Density" || t == "DensityPanel") return {PlotKind::Density};
  return {};
}

std::string draw_graph(const std::string& template_name, const std::string& data_name,
                       const std::map<std::string, std::string>& vars) {
  Obj* data = data_named(data_name);
  const std::vector<PlotKind> kinds = template_kinds(template_name);
  if (!data || !data->sample || kinds.empty()) return "";
  auto var = [&](const std::string& key) {
    auto it = vars.find(key);
    return it == vars.end() ? std::string() : it->second;
  };
  auto column = [&](const std::string& name) -> const std::vector<double>* {
    for (size_t i = 0; i < data->columns.size(); ++i)
      if (upper(data->columns[i].name) == upper(name)) return &data->values[i];
    return nullptr;
  };
  // The cells get pointers into the sample's columns, not copies; the data object outlives the
  // drawing because it stays until the end of the step.
  const std::vector<double>* iteration = column("Iteration");
  std::vector<std::pair<std::string, std::string>> places;  // name, label
  if (!var("_YVAR").empty()) places.emplace_back(var("_YVAR"), var("_YLABEL"));
  for (int k = 1; k <= 6; ++k) {
    const std::string n = std::to_string(k);
    // A numbered place that exists with an empty name still gets its cell, without data, so the
    // places after it keep their position in the grid.
    if (vars.count("_YVAR" + n)) places.emplace_back(var("_YVAR" + n), var("_YLABEL" + n));
  }
  static const char* const kKindName[] = {"Trace", "Autocorrelation", "Density"};
  std::vector<PlotCell> cells;
  for (const auto& [name, label] : places) {
    for (PlotKind k : kinds) {
      PlotCell c;
      c.kind = k;
      c.x = iteration;
      c.y = name.empty() ? nullptr : column(name);
      const std::string shown = label.empty() ? name : label;
      c.title = kinds.size() > 1 ? shown + " - " + kKindName[static_cast<int>(k)] : shown;
      cells.push_back(c);
    }
  }
  // One grid column per plot kind, one row per variable: TAD with two variables makes 6 cells in 3
  // columns. Templates with a single kind may set their own column count through _NCOLS.
  int columns = static_cast<int>(kinds.size());
  if (columns == 1 && !var("_NCOLS").empty()) columns = std::atoi(var("_NCOLS").c_str());
  const std::string lags = var("MAXLAGS");
  return plot_grid_svg(cells, columns, lags.empty() ? 50 : std::atoi(lags.c_str()));
}

int32_t render_graph(int32_t count, RdvAttribute* attrs) {
  RenderedFigure f;
  f.graph = g_open_graphs.empty() ? "" : g_open_graphs.back();
  f.name = text_of(count, attrs, 138);
  f.label = text_of(count, attrs, 296);
  f.subtitle = text_of(count, attrs, 310);
  f.template_name = text_of(count, attrs, 339);
  std::string data_name;
  // The data name is the first entry of an array of strings; without it no sample is found and the
  // figure stays without a drawing.
  if (const RdvAttribute* d = find(count, attrs, 2829); d && d->kind == RDV_ARRAY && d->count > 0 && d->data)
    data_name = string_text(static_cast<const void* const*>(d->data)[0]);
  // Drawing costs only when there is a report to show it.
  if (g_html.is_open()) {
    f.svg = draw_graph(f.template_name, data_name, graph_variables(count, attrs));
  } else if (!g_plots_noted) {
    // Keeps the note to one per step; release_step_rdv() resets the flag.
    g_plots_noted = true;
    state().log.line("NOTE: Plots are drawn only in the HTML report; run stathost with --html FILE to see them.");
  }
  emit_by_line();
  if (g_sections.empty()) g_sections.push_back(ReportSection{});
  // The figure is recorded even when nothing was drawn, and the index must be taken before the
  // push_back.
  g_sections.back().items.push_back(ReportItem{true, g_figures.size(), {}});
  g_figures.push_back(std::move(f));
  return 0;
}

int32_t handle(RdvObject* object, void*, int32_t method, int32_t count, RdvAttribute* attrs) {
  auto* self = reinterpret_cast<Obj*>(object);
  int32_t status = 0;
  auto knob = state().knobs.rdv_status.find(method);
  if (knob != state().knobs.rdv_status.end()) {
    // A status set for this method in the knobs replaces the whole call: the method does nothing,
    // its output slots stay as they were, and the trace shows the forced status.
    status = knob->second;
  } else {
    switch (method) {
      case RDV_OPEN: status = open(self, count, attrs); break;
      case RDV_PROC_INFO:
        // A new procedure title opens a new section and drops a BY line that had no output to
        // stand above.
        g_pending_by_line.clear();
        g_proc_title = text_of(count, attrs, 577);
        g_sections.push_back(ReportSection{g_proc_title, {}});
        std::printf("\n%s\n", g_proc_title.c_str());
        std::fflush(stdout);
        break;
      case RDV_DEFINE_COLUMN: status = define_column(self, count, attrs); break;
      case RDV_SET: status = set_dynamic(self, count, attrs); break;
      case RDV_BEGIN_ROWS:
        self->rows.clear();
        self->numbers.clear();
        break;
      case RDV_WRITE_ROW: {
        // Sample rows write their own trace line, so this returns early to avoid a second one at
        // the end.
        if (self->sample) {
          write_sample_row(self, method, status);
          return status;
        }
        std::vector<std::string> row;
        std::vector<double> numbers;
        for (const Column& c : self->columns) {
          // The cells are copied now, since the column addresses may hold other values by the next
          // row. The text and the number of a cell are kept side by side at the same index.
          row.push_back(cell_text(c));
          numbers.push_back(cell_number(c));
        }
        self->rows.push_back(std::move(row));
        self->numbers.push_back(std::move(numbers));
        break;
      }
      case RDV_END_ROWS: break;
      case RDV_BIND_TEMPLATE: status = bind_template(self, count, attrs); break;
      case RDV_RELEASE: status = release(self, count, attrs); break;
      case RDV_OPEN_GRAPH: status = open_graph(count, attrs); break;
      case RDV_RENDER_GRAPH: status = render_graph(count, attrs); break;
      case RDV_LOOKUP_DATA: status = lookup_data(count, attrs); break;
      default: status = static_cast<int32_t>(0x80008001u); break;
    }
  }
  const bool wrote = method == RDV_WRITE_ROW && status >= 0 && self->kind == Kind::Data && !self->rows.empty();
  // The trace comes after the call, so it shows handles and other output slots as the method left
  // them.
  trace(self, method, count, attrs, status, wrote ? &self->rows.back() : nullptr);
  return status;
}

bool graphics_enabled() {
  auto v = name_value("host.GRAPHICS");
  if (!v) return true;
  std::string u = upper(*v);
  return !(u == "0" || u == "OFF" || u == "NO");
}

// Attribute queries (op 2) and the finishing call of title objects and graphs (op 4).
int32_t generic(RdvObject* object, void*, int32_t op, int32_t count, RdvAttribute* attrs) {
  auto* self = reinterpret_cast<Obj*>(object);
  if (op == kRdvGenericQuery) {
    for (int32_t i = 0; i < count; ++i) {
      if (attrs[i].tag == 1334) attrs[i].value.words.at_0c = graphics_enabled() ? 1 : 0;
    }
  }
  // The newest name is removed without a check of which graph is finishing, so graphs have to
  // finish in the reverse order of their opening.
  if (op == kRdvGenericFinish && self->kind == Kind::Graph && !g_open_graphs.empty()) g_open_graphs.pop_back();
  // The operation is traced with its sign changed, which tells generic calls apart from method
  // codes: a query shows as -2.
  trace(self, -op, count, attrs, 0);
  return 0;
}

int32_t connect(void* connection, int32_t) {
  auto* conn = static_cast<RdvConnection*>(connection);
  if (!conn) return static_cast<int32_t>(kStatusNullPointer);
  // Key -1 stands for the connection itself, so a forced status can make it fail before any object
  // exists.
  auto knob = state().knobs.rdv_status.find(-1);
  if (knob != state().knobs.rdv_status.end()) return knob->second;
  conn->root = &new_object(Kind::Root)->abi;
  return 0;
}

}  // namespace

std::string format_best(double value, int width) {
  if (width <= 0) width = 12;
  if (std::isnan(value)) return ".";
  char buf[64];
  // Whole numbers below 1e15 are written without an exponent if they fit the width.
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    std::snprintf(buf, sizeof buf, "%.0f", value);
    if (static_cast<int>(std::strlen(buf)) <= width) return buf;
  }
  // Lowers the precision until the text fits. 0.123456789 at width 8 takes 10 characters with 8
  // digits and 9 with 7, and fits as 0.123457 with 6. 1234567 at width 5 ends as 1e+06.
  for (int precision = width; precision >= 1; --precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, value);
    if (static_cast<int>(std::strlen(buf)) <= width) return buf;
  }
  // Reached when not even one digit fits; this text may be longer than the width.
  std::snprintf(buf, sizeof buf, "%.1e", value);
  return buf;
}

const std::vector<RenderedTable>& delivered_tables() { return g_tables; }
const std::string& procedure_title() { return g_proc_title; }
const std::vector<RenderedFigure>& rendered_figures() { return g_figures; }

size_t live_rdv_objects() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_objects.size();
}

void release_step_rdv() {
  std::lock_guard<std::mutex> lock(g_mu);
  // Pointers a module still holds to this step's objects end here. Rendered tables and figures are
  // copies and survive for the report.
  g_objects.clear();
  g_open_graphs.clear();
  g_pending_by_line.clear();
  g_plots_noted = false;
}

void announce_by_group(std::string by_line) {
  std::lock_guard<std::mutex> lock(g_mu);
  // The line is only stored; emit_by_line() prints it with the group's first table or figure, so a
  // group without output shows none.
  g_pending_by_line = std::move(by_line);
}

const std::vector<ReportSection>& report_sections() { return g_sections; }

void clear_report() {
  std::lock_guard<std::mutex> lock(g_mu);
  // The sections refer to tables and figures by index, so all three have to be emptied together.
  g_tables.clear();
  g_figures.clear();
  g_sections.clear();
  g_proc_title.clear();
}

bool open_rdv_trace(const std::string& path, std::string& error) { return g_trace.open(path, error); }

bool close_rdv_trace() {
  std::lock_guard<std::mutex> lock(g_mu);
  // Having no trace open counts as success, so false means that the commit failed.
  return !g_trace.is_open() || g_trace.commit();
}

// Has to come before the steps run, because render_graph() draws only while this file is open.
bool open_html_report(const std::string& path, std::string& error) { return g_html.open(path, error); }

std::string html_report() {
  const auto esc = html_escape;
  std::string out =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>stathost report</title>\n"
      "<style>body{font-family:sans-serif}table{border-collapse:collapse;margin:1em 0}"
      "td,th{border:1px solid #999;padding:2px 8px}td{max-width:60em;overflow-wrap:anywhere;vertical-align:top}td.n{text-align:right}"
      "figure{margin:1em 0}figcaption{font-weight:bold;margin-bottom:4px}"
      "p.byline{font-weight:bold;text-align:center;border-top:1px solid #999;border-bottom:1px solid #999;padding:4px 0;margin:1.5em 0 0.5em}</style></head><body>\n";
  for (const ReportSection& section : g_sections) {
    out += "<section>\n";
    if (!section.title.empty()) out += "<h1>" + esc(section.title) + "</h1>\n";
    for (const ReportItem& item : section.items) {
      // Tested first because a BY line item carries index 0 and no figure mark, and would
      // otherwise be shown as the first table.
      if (!item.by_line.empty()) {
        out += "<p class=\"byline\">" + esc(item.by_line) + "</p>\n";
        continue;
      }
      if (item.figure) {
        const RenderedFigure& f = g_figures[item.index];
        // The drawing is markup and goes in as it is, while names and labels are escaped as text.
        out += "<figure class=\"graph\" data-graph=\"" + esc(f.graph) + "\" data-template=\"" + esc(f.template_name) +
               "\">\n<figcaption>" + esc(f.label) + "</figcaption>\n" + f.svg + "\n</figure>\n";
        continue;
      }
      const RenderedTable& t = g_tables[item.index];
      out += "<h2>" + esc(t.title.empty() ? t.name : t.title) + "</h2>\n<table><tr>";
      for (const auto& c : t.columns) out += "<th>" + esc(c.label) + "</th>";
      out += "</tr>\n";
      for (const auto& r : t.rows) {
        out += "<tr>";
        for (size_t i = 0; i < r.size(); ++i) {
          // Cells align as in the listing: every type except text is set right.
          bool num = i < t.columns.size() && t.columns[i].type != 6;
          out += (num ? "<td class=\"n\">" : "<td>") + esc(r[i]) + "</td>";
        }
        out += "</tr>\n";
      }
      out += "</table>\n";
      if (!t.footnote.empty()) out += "<p class=\"note\">" + esc(t.footnote) + "</p>\n";
    }
    out += "</section>\n";
  }
  out += "</body></html>\n";
  return out;
}

bool write_html_report(const std::string& path) {
  // Opens the file here if that has not happened yet or the path differs. Figures rendered while
  // no report was open keep an empty drawing.
  if (!g_html.is_open() || g_html.path() != path) {
    std::string error;
    if (!g_html.open(path, error)) return false;
  }
  g_html.write(html_report());
  return g_html.commit();
}

void install_rdv_routines() { install<335, 27>(&connect); }

}  // namespace zyl::host
