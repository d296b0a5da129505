/*
 * A table-driven, top-down parser reads the statements of the current step with a grammar that the
 * calling module supplies. host_parse() opens the tables as a GrammarView and starts a ParseRun,
 * which lexes and classifies each statement and then works a stack of symbols against its tokens.
 * Actions in the grammar fill the option slots of a StatementRecord, some by leaving a pending
 * request that a later token completes. A syntax error logs a message, calls the module's error
 * callback and ends the parse. BY attributes and output references outlive the run in globals.
 */
#include "platform/parser.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "host/abi/routines.h"
#include "host/abi/types.h"
#include "platform/catalog.h"
#include "platform/data_sets.h"
#include "platform/directory.h"
#include "platform/environment.h"
#include "platform/formatter.h"
#include "platform/host_state.h"
#include "platform/memory.h"
#include "platform/step.h"

namespace zyl::host {

namespace {

constexpr int32_t kGroupParser = 40;
constexpr uint32_t kOutputTag = 0x4F555452;  // "OUTR"
constexpr int kMaxSlots = 1024;
constexpr size_t kMaxStack = 4096;
// A text is stored behind a single length byte, which cannot count higher than this.
constexpr size_t kMaxTextItem = 255;
constexpr int64_t kMaxRangeNumbers = 1000000;

// A catalogue message of the host parser's group (or another group) to the log.
void message(int32_t group, int32_t number, ...) {
  auto text = message_text(group, number);
  va_list ap;
  va_start(ap, number);
  if (text) {
    state().log.line(format_message(text->c_str(), ap));
  } else {
    state().log.line("ERROR: Message " + std::to_string(number) + " of group " + std::to_string(group) +
                     " is not in the catalogue.");
  }
  va_end(ap);
}

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

std::string quoted_text(std::string_view s) { return "\"" + printable(s) + "\""; }

// ---------------------------------------------------------------------------------------------
// The grammar tables as the parser reads them.

struct GrammarView {
  const GrammarDescriptor* d = nullptr;
  // Symbols share one number range: 1 to T are terminals, T + 1 and up are nonterminals, counted
  // from 0 as s - T - 1, and a negative s is action -s - 1. With T = 50, symbol 51 is nonterminal
  // 0, symbol 53 is nonterminal 2 and symbol -4 is action 3.
  int T = 0;
  const int16_t *rhs = nullptr, *lhs = nullptr, *rhs_offset = nullptr, *parse = nullptr, *row_start = nullptr,
                *action_kind = nullptr, *action_args = nullptr, *args = nullptr, *name_offset = nullptr,
                *phrase_offset = nullptr, *phrases = nullptr;
  const uint8_t *names = nullptr, *roles = nullptr;
  int parse_last = 0;
  std::vector<std::string> term_names;
  std::unordered_map<std::string, int> keywords;  // word -> terminal
  std::map<char, int> punct;
  std::map<std::string, int> punct_pairs;  // "<=" and ">="
  TokenClasses tc;

  // "" when the descriptor can be used.
  std::string open(const GrammarDescriptor* g) {
    d = g;
    if (g->one != 1) return "its header is not that of a grammar";
    T = g->terminal_count;
    // A nonterminal's row is computed as s - T - 1 throughout, so the first nonterminal must
    // follow the last terminal directly. Tables numbered otherwise would be read at the wrong
    // rows.
    if (T <= 0 || T > 4000 || g->first_nonterminal != T + 1) return "its terminal counts do not agree";
    for (int i = 0; i < kGrammarTableCount; ++i)
      if (!g->tables[i]) return "table " + std::to_string(i + 1) + " is missing";
    rhs = g->i16(kTabRhs);
    rhs_offset = g->i16(kTabRhsOffset);
    lhs = g->i16(kTabLhs);
    parse = g->i16(kTabParse);
    row_start = g->i16(kTabRowStart);
    action_kind = g->i16(kTabActionKind);
    action_args = g->i16(kTabActionArgs);
    args = g->i16(kTabArgs);
    names = g->u8(kTabNames);
    name_offset = g->i16(kTabNameOffset);
    roles = g->u8(kTabTermBytes);
    phrase_offset = g->i16(kTabPhraseOffset);
    phrases = g->i16(kTabPhrases);
    parse_last = g->parse_table_last;
    if (parse_last < 0) return "its parse table is empty";
    for (int t = 1; t <= T; ++t) {
      int off = name_offset[t - 1];
      if (off < 0) return "a terminal name is misplaced";
      // A name is stored as a length byte followed by its characters; the offset points at the
      // length byte.
      std::string name(reinterpret_cast<const char*>(names + off + 1), names[off]);
      term_names.push_back(name);
      uint8_t role = roles[t - 1];
      if (role == kRoleKeyword) {
        // roles holds two runs of T bytes: the role of each terminal, then, for a keyword, how
        // many leading characters of its name are the word itself. A count of 3 on a seven-letter
        // name makes the first three letters the keyword.
        size_t word = roles[T + t - 1];
        if (word == 0 || word > name.size()) return "keyword " + name + " has no word";
        keywords[name.substr(0, word)] = t;
      } else if (role == kRolePunctuation && name.size() == 1) {
        punct[name[0]] = t;
      } else if (role == kRolePunctuation && name.size() == 2) {
        punct_pairs[name] = t;
      } else if (role == kRoleEndMarker) {
        tc.end_marker = t;
      } else if (role == kRoleTokenClass) {
        static const std::map<std::string, int TokenClasses::*> by_name = {
            {"ENDJB", &TokenClasses::endjb},     {"NAMEX", &TokenClasses::namex},
            {"QS", &TokenClasses::qs},           {"INT", &TokenClasses::integer},
            {"NBR", &TokenClasses::number},      {"COMPOUND", &TokenClasses::compound},
            {"FMT", &TokenClasses::format},      {"DATE", &TokenClasses::date},
            {"TIME", &TokenClasses::time},       {"DATETIME", &TokenClasses::datetime},
            {"MISSING", &TokenClasses::missing}};
        auto it = by_name.find(name);
        if (it != by_name.end()) tc.*(it->second) = t;
      }
    }
    // classify() ends each statement's tokens with the statement end and the end marker, and
    // keywords fall back to being names, so these three cannot be missing. Another class may be
    // absent; its tokens are then refused by classify().
    if (!tc.endjb || !tc.end_marker || !tc.namex) return "it lacks the statement end, the end marker or names";
    return "";
  }

  // The alternative (0-based) for nonterminal n on terminal t, or -1.
  int entry(int n, int t) const {
    if (n < 0 || t < 1 || t > T) return -1;
    // Rows may overlap, so this cell can belong to another nonterminal. It holds the alternative
    // plus one, and lhs confirms whose alternative it is. A cell of 7 gives alternative 6, but -1
    // when lhs[6] is not n.
    int at = row_start[n] + t;
    if (at < 0 || at > parse_last) return -1;
    int v = parse[at];
    if (v <= 0) return -1;
    int alt = v - 1;
    return lhs[alt] == n ? alt : -1;
  }

  // A terminal as a message shows it.
  std::string shown(int t) const {
    if (t == tc.namex) return "a name";
    if (t == tc.qs) return "a quoted string";
    if (t == tc.integer) return "an integer";
    if (t == tc.number) return "a number";
    if (t == tc.compound) return "a data set name";
    if (t == tc.endjb) return "';'";
    if (t == tc.end_marker) return "the end of the statement";
    if (t < 1 || t > T) return "?";
    const std::string& n = term_names[static_cast<size_t>(t - 1)];
    if (roles[t - 1] == kRolePunctuation) return "'" + n + "'";
    if (roles[t - 1] == kRoleKeyword) return n.substr(0, roles[T + t - 1]);
    return n;
  }

  std::string symbol(int s) const {
    if (s < 0) {
      int k = -s - 1;
      std::string out = "{" + std::to_string(action_kind[k]);
      if (action_args[k] >= 0)
        for (int i = 1; i <= args[action_args[k]]; ++i) out += " " + std::to_string(args[action_args[k] + i]);
      return out + "}";
    }
    if (s <= T) return roles[s - 1] == kRoleTokenClass || roles[s - 1] == kRoleEndMarker
                           ? term_names[static_cast<size_t>(s - 1)]
                           : shown(s);
    return "N" + std::to_string(s - T - 1);
  }
};

// Edit distance with adjacent transpositions (optimal string alignment).
size_t spelling_distance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i letters of a and the first j of b; the borders are
  // the cost of deleting or inserting all of them. The last corner is the answer.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two neighbouring letters typed in the wrong order count as one edit, not two: TABEL is 1
      // away from TABLE.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

// The word of `words` nearest to `word` in spelling, when it is near enough to be a slip of the
// keyboard (one edit for words of up to four letters, two for longer ones) and no other word is as
// near; otherwise "".
std::string nearest_spelling(const std::string& word, const std::vector<std::string>& words) {
  if (word.empty()) return "";
  const size_t limit = word.size() <= 4 ? 1 : 2;
  std::string best;
  size_t best_distance = limit + 1;
  bool tied = false;
  for (const std::string& w : words) {
    if (w == word) continue;
    size_t d = spelling_distance(word, w);
    // A nearer word clears an earlier tie. With the limit at 2, two different words at distance 2
    // tie, but a third at distance 1 still wins. The same word listed twice does not tie with
    // itself.
    if (d < best_distance) {
      best = w;
      best_distance = d;
      tied = false;
    } else if (d == best_distance && w != best) {
      tied = true;
    }
  }
  return best_distance <= limit && !tied ? best : "";
}

namespace {

// ---------------------------------------------------------------------------------------------
// State of the parse that runs.

struct ListRef {
  // The list that element actions add to, held as record and slot index. list_slot() compares
  // kind, so an action for another kind of element finds no list. A null record means that no list
  // is open.
  StatementRecord* record = nullptr;
  int slot = -1;
  int kind = 0;
};

// Filled while a parse runs, read through parsed_by_attributes() and started afresh by
// host_parse(). Its descending entries run parallel to the variable list in slot 0 of the first
// record.
ByAttributes g_by;
// Owns the output references, while the option slots hold bare pointers to them. Growth moves only
// the unique_ptrs, so those pointers stay good until host_parse() clears the vector.
std::vector<std::unique_ptr<OutputReference>> g_outputs;

class ParseRun;
ParseRun* g_run = nullptr;

// One call of host_parse(). What belongs to a single statement is reset in parse_statement(),
// whereas the tokens of earlier statements are kept, so token pointers stay valid for the whole
// run. The parsing methods return false once an error has been logged and the error callback has
// run; their callers must then return at once.
class ParseRun {
 public:
  ParseRun(const GrammarView& g, GrammarDescriptor* descriptor, ParseContext* ctx, int32_t debug,
           StatementCallbacks* callbacks)
      : g_(g), descriptor_(descriptor), ctx_(ctx), debug_(debug), callbacks_(callbacks) {}

  // Parses every statement of the step; false after an error.
  bool run();

  // The token behind a pointer the module holds; NULL for anything else.
  HostToken* find_token(const void* p) const {
    // Addresses are compared as integers because the pointer may come from anywhere. One into the
    // middle of a token is answered with null, not rounded down to the token's start.
    auto at = reinterpret_cast<uintptr_t>(p);
    for (const auto& stmt : tokens_) {
      if (stmt->empty()) continue;
      auto first = reinterpret_cast<uintptr_t>(stmt->data());
      if (at < first || at >= first + stmt->size() * sizeof(HostToken)) continue;
      if ((at - first) % sizeof(HostToken) != 0) return nullptr;
      return &(*stmt)[(at - first) / sizeof(HostToken)];
    }
    return nullptr;
  }
  // Empty statements keep no tokens, so a token's statement number does not index tokens_.
  HostToken* after(const HostToken* t) const {
    auto at = reinterpret_cast<uintptr_t>(t);
    for (const auto& stmt : tokens_) {
      if (stmt->empty()) continue;
      auto first = reinterpret_cast<uintptr_t>(stmt->data());
      if (at < first || at >= first + stmt->size() * sizeof(HostToken)) continue;
      size_t i = (at - first) / sizeof(HostToken);
      return i + 1 < stmt->size() ? &(*stmt)[i + 1] : nullptr;
    }
    return nullptr;
  }
  const char* statement_name() const { return statement_name_.empty() ? nullptr : statement_name_.c_str(); }

  void wrap_callbacks();
  void release_callbacks();
  // Refuses tables it cannot read: a message, then the error path.
  bool refuse(const std::string& problem) { return table_problem(problem); }

 private:
  bool parse_statement(int index, std::string text);
  // The file position of a token or lexer column (1-based, in the statement text as lexed).
  SourcePosition position(int index, size_t column) const;
  // Logs an error line with the file position of the token it is about, before its final period.
  void log_at(std::string text, const HostToken* tok) const;
  template <class... Args>
  void message_at(const HostToken* tok, int32_t number, Args... args) const {
    auto t = message_text(kGroupParser, number);
    log_at(t ? format_message_v(t->c_str(), args...) : "ERROR: Message " + std::to_string(number) + " of group " +
                                                            std::to_string(kGroupParser) + " is not in the catalogue.",
           tok);
  }
  bool open_step_input();
  bool classify(std::vector<LexToken>& lexed, int index);
  bool do_action(int k, HostToken* tok);
  bool on_match(HostToken* tok);
  bool syntax_error(HostToken* tok, int top);
  bool fail();
  bool table_problem(const std::string& what);
  void trace_statement_end();

  StatementRecord* record();
  OptionSlot* slot(int s);
  // Keeps where `tok` (by default the current action's token) stands, for later messages about `what`.
  void remember_place(const void* what, const HostToken* tok = nullptr);
  OptionSlot* list_slot(int kind);
  void* heap_alloc(size_t size);
  bool append(OptionSlot* list, const void* element, size_t size);
  bool append_text(OptionSlot* list, std::string_view text);
  bool open_data_set_into(int s, int mode, HostToken* tok);
  void call_statement_callback();
  void sem(const std::string& line) const {
    if (debug_ & kParseDebugSemantic) state().log.line("SEM: " + line);
  }
  void syn(const std::string& line) const {
    if (debug_ & kParseDebugSyntax) state().log.line("SYN: " + line);
  }

  const GrammarView& g_;
  GrammarDescriptor* descriptor_;
  ParseContext* ctx_;
  int32_t debug_;
  StatementCallbacks* callbacks_;
  // The module's own function pointers. wrap_callbacks() can replace those in the callback
  // structure with objects, so the parser calls through these copies.
  void* raw_error_ = nullptr;
  void* raw_statement_ = nullptr;
  void* objects_[2] = {nullptr, nullptr};

  // Each statement's tokens sit in a vector of their own on the heap. Adding a statement can move
  // the unique_ptrs but not the tokens, to which names_, number_tokens_ and the module may point.
  std::vector<std::unique_ptr<std::vector<HostToken>>> tokens_;
  int statement_ = 0;
  size_t lexed_from_ = 0;  // bytes of the PROC statement's text before what the lexer read ("proc")
  const HostToken* at_ = nullptr;  // the token being read, for the position of errors
  int deferred_input_slot_ = -1;  // DATA= waits for a clean parse of the PROC statement
  std::string deferred_input_name_;
  std::string statement_name_;  // the statement being started, for the callback
  std::string keyword_;         // the statement's keyword, for messages
  std::vector<HostToken>* current_ = nullptr;

  // Pending actions and what was read last.
  int pending_value_ = -1, pending_text_ = -1, pending_data_set_ = -1, pending_mode_ = 0;
  bool pending_bounds_ = false;
  int bounds_lo_ = 0, bounds_hi_ = 0;
  bool by_descending_next_ = false;
  ListRef list_;
  // Only the last two names and the last three numbers are kept, as many as a two-name variable
  // form and a range with a step need.
  std::vector<HostToken*> names_;
  std::vector<double> numbers_;
  std::vector<const HostToken*> number_tokens_;  // where each of numbers_ was read
  std::set<int> touched_;
  StatementRecord* last_record_ = nullptr;
};

bool ParseRun::table_problem(const std::string& what) {
  message(kGroupParser, 30, what.c_str());
  return fail();
}

// An error ends the parse: the context's error word is set and the module's error callback runs.
bool ParseRun::fail() {
  if (ctx_->error_word == 0) ctx_->error_word = STEP_SYNTAX_ERROR;
  if (raw_error_) reinterpret_cast<StatementCallbackFn>(raw_error_)(ctx_, ctx_->current);
  return false;
}

void* ParseRun::heap_alloc(size_t size) {
  HostHeap* heap = state().step->task_heap;
  // The block comes zeroed, which records, slots and texts count on for empty fields and
  // terminators. When memory runs out the step ends here; end_step() must not return, since the
  // code after it writes through p.
  void* p = heap->allocate(heap, size, 0x3006);
  if (!p) {
    message(kGroupParser, 31);
    end_step(STEP_NO_MEMORY);
  }
  std::memset(p, 0, size);
  return p;
}

StatementRecord* ParseRun::record() { return ctx_->current; }

// Positions are filed under the address of the record or slot. The first one wins, so a slot
// filled by several tokens is reported where it was first used.
void ParseRun::remember_place(const void* what, const HostToken* tok) {
  StepState* step = state().step;
  if (!tok) tok = at_;
  if (!step || !tok || step->places.count(what)) return;
  SourcePosition at = position(tok->statement, tok->lex.column);
  step->places.emplace(what, " (line " + std::to_string(at.line) + ", column " + std::to_string(at.column) + ")");
}

// Besides finding a slot of the current record, this notes it for the trace and remembers its
// place. Null means no record, no block or an index outside the record; callers answer it with
// table_problem(), because the grammar and not the user chose the index.
OptionSlot* ParseRun::slot(int s) {
  StatementRecord* r = record();
  if (!r || !r->block || s < 0 || s >= r->slot_count) return nullptr;
  touched_.insert(s);
  remember_place(&r->block[s]);
  return &r->block[s];
}

OptionSlot* ParseRun::list_slot(int kind) {
  if (!list_.record || list_.kind != kind) return nullptr;
  return &list_.record->block[list_.slot];
}

// One list must get the same size at each call, since an element's offset is count * size;
// kActList sees to this by refusing to reopen a slot with another kind. Capacity starts at 10 and
// doubles, so the 11th element grows the array to 20.
bool ParseRun::append(OptionSlot* list, const void* element, size_t size) {
  if (list->count >= INT32_MAX - 1) return table_problem("a list is full");
  if (list->count >= list->capacity) {
    int32_t cap = list->capacity > 0 ? list->capacity * 2 : 10;
    HostHeap* heap = state().step->task_heap;
    void* grown = heap_realloc(heap, list->elements, static_cast<size_t>(cap) * size);
    if (!grown) {
      message(kGroupParser, 31);
      end_step(STEP_NO_MEMORY);
    }
    list->elements = grown;
    list->capacity = cap;
  }
  std::memcpy(static_cast<char*>(list->elements) + static_cast<size_t>(list->count) * size, element, size);
  list->count += 1;
  return true;
}

bool ParseRun::append_text(OptionSlot* list, std::string_view text) {
  if (text.size() > kMaxTextItem) {
    message_at(at_, 23, quoted_text(text).c_str());
    return fail();
  }
  // One byte more than the text: the zero-filled block leaves every text NUL-terminated for readers.
  auto* block = static_cast<ParserNameBlock*>(heap_alloc(offsetof(ParserNameBlock, items) + 2 + text.size()));
  // Each text gets a block of its own. last_index is the list index of the last text in the block,
  // here the count before this text is added: the third text gets 2. parser_list_text() searches
  // by this number.
  block->last_index = list->count;
  block->items[0] = static_cast<uint8_t>(text.size());
  std::memcpy(block->items + 1, text.data(), text.size());
  if (!list->elements) {
    list->elements = block;
  } else {
    auto* b = static_cast<ParserNameBlock*>(list->elements);
    while (b->next) b = b->next;
    b->next = block;
  }
  list->count += 1;
  list->type = kListTexts;
  list->given = 1;
  return true;
}

void ParseRun::call_statement_callback() {
  if (raw_statement_) reinterpret_cast<StatementCallbackFn>(raw_statement_)(ctx_, ctx_->current);
}

// The mode picks one of three treatments. An output data set is checked and noted as a reference,
// with nothing created yet; the step's input is put off until the statement has parsed; any other
// data set is opened at once.
bool ParseRun::open_data_set_into(int s, int mode, HostToken* tok) {
  OptionSlot* sl = slot(s);
  if (!sl) return table_problem("a data set goes to a slot the statement does not have");
  const std::string& name = tok->lex.value;
  if (mode == kDataSetOutput) {
    DataSetName parsed;
    DsResult r = parse_data_set_name(name, parsed);
    if (r.ok() && !libraries().folder(parsed.library)) {
      r.status = DsStatus::no_library;
      r.message = "ERROR: Library " + parsed.library + " is not assigned.";
    }
    if (!r.ok()) {
      log_at(r.message, tok);
      return fail();
    }
    auto ref = std::make_unique<OutputReference>();
    ref->tag = kOutputTag;
    ref->library = parsed.library;
    ref->member = parsed.member;
    sl->given = 1;
    sl->set_handle(ref.get());
    sem("slot " + std::to_string(s) + " := output data set " + ref->library + "." + ref->member);
    g_outputs.push_back(std::move(ref));
    return true;
  }
  if (mode == kDataSetStepInput) {
    // Opened once the statement has parsed: a syntax error further on is the only message then.
    deferred_input_slot_ = s;
    deferred_input_name_ = name;
    return true;
  }
  DsResult r;
  HostDataSet* ds = open_data_set(name, r);
  if (!ds) {
    state().log.line(r.message);
    return fail();
  }
  sl->given = 1;
  sl->set_handle(ds);
  sem("slot " + std::to_string(s) + " := data set " + ds->data.display_name());
  return true;
}

// The step's input data set, after its statement parsed. A data set that cannot be read ends the
// step with its own message alone.
bool ParseRun::open_step_input() {
  // The request is cleared before anything can fail, so it does not carry over to the next
  // statement. -1 means that no input was named.
  int s = deferred_input_slot_;
  deferred_input_slot_ = -1;
  if (s < 0) return true;
  OptionSlot* sl = slot(s);
  if (!sl) return table_problem("a data set goes to a slot the statement does not have");
  DsResult r;
  HostDataSet* ds = open_data_set(deferred_input_name_, r);
  if (!ds) {
    // The message is about the file (its own lines and columns), not about the program.
    state().log.line(r.message);
    sem("slot " + std::to_string(s) + " stays empty: the data set cannot be opened");
    // Unlike a syntax error this does not go through fail(), so the module's error callback is not
    // called.
    end_step(STEP_NO_DATA);
  }
  for (const std::string& note : r.notes) state().log.line(note);
  sl->given = 1;
  sl->set_handle(ds);
  ctx_->data_set = ds;
  sem("slot " + std::to_string(s) + " := data set " + ds->data.display_name());
  return true;
}

void ParseRun::log_at(std::string text, const HostToken* tok) const {
  if (tok) {
    SourcePosition at = position(tok->statement, tok->lex.column);
    std::string where = " (line " + std::to_string(at.line) + ", column " + std::to_string(at.column) + ")";
    size_t end = !text.empty() && text.back() == '.' ? text.size() - 1 : text.size();
    text.insert(end, where);
  }
  state().log.line(text);
}

SourcePosition ParseRun::position(int index, size_t column) const {
  const StepState& step = *state().step;
  // Turns a 1-based lexer column into a byte offset in the full statement. For the first statement
  // the bytes cut off with PROC are added back: in "proc abc" the lexer finds abc at column 2 of
  // what is left, and 4 + 1 gives offset 5, where the a stands.
  size_t offset = (index == 0 ? lexed_from_ : 0) + (column > 0 ? column - 1 : 0);
  auto i = static_cast<size_t>(index);
  if (i < step.where.size() && offset < step.where[i].size()) return step.where[i][offset];
  // Statements given without positions: each on its own line.
  SourcePosition p{(step.line > 0 ? step.line : 1) + index, 1};
  if (i >= step.statements.size()) return p;
  const std::string& text = step.statements[i];
  for (size_t k = 0; k < offset && k < text.size(); ++k) {
    if (text[k] == '\n') {
      ++p.line;
      p.column = 1;
    } else if (k + 1 >= text.size() || (static_cast<unsigned char>(text[k + 1]) & 0xC0) != 0x80) {
      // Columns count characters, not bytes: the column moves on only when the next byte does not
      // continue a UTF-8 sequence, so a two-byte letter is one column wide.
      ++p.column;
    }
  }
  return p;
}

// Names, numbers and texts read complete the actions that wait for them.
bool ParseRun::on_match(HostToken* tok) {
  at_ = tok;
  // An action such as kActValue stands before its token and only notes the slot; the value is
  // stored here when the token arrives. Names and numbers are also collected for actions such as
  // kActVariables and kActNumbers, which look back at what was read.
  int t = tok->terminal;
  if (t == g_.tc.namex || t == g_.tc.compound) {
    if (t == g_.tc.namex) {
      names_.push_back(tok);
      if (names_.size() > 2) names_.erase(names_.begin());
    }
    // A name that a statement keeps as its text (the EFFECT statement's effect name).
    if (t == g_.tc.namex && pending_text_ >= 0) {
      OptionSlot* sl = slot(pending_text_);
      if (!sl) return table_problem("a text goes to a slot the statement does not have");
      if (!append_text(sl, tok->lex.value)) return false;
      pending_text_ = -1;
    }
    if (pending_data_set_ >= 0) {
      int s = pending_data_set_;
      pending_data_set_ = -1;
      if (!open_data_set_into(s, pending_mode_, tok)) return false;
    }
    return true;
  }
  if (t == g_.tc.integer || t == g_.tc.number) {
    double v = tok->lex.number;
    if (pending_bounds_) {
      pending_bounds_ = false;
      // The limits are checked before the number is stored. Written as a negated conjunction, the
      // test also refuses a NaN, which compares false with both.
      if (!(v >= bounds_lo_ && v <= bounds_hi_)) {
        message_at(tok, 22, quoted_text(tok->lex.text).c_str(), bounds_lo_, bounds_hi_);
        return fail();
      }
    }
    if (pending_value_ >= 0) {
      OptionSlot* sl = slot(pending_value_);
      if (!sl) return table_problem("a value goes to a slot the statement does not have");
      sl->given = 1;
      sl->set_value(v);
      sem("slot " + std::to_string(pending_value_) + " := " + tok->lex.text);
      pending_value_ = -1;
    }
    if (pending_text_ >= 0) {
      OptionSlot* sl = slot(pending_text_);
      if (!sl) return table_problem("a text goes to a slot the statement does not have");
      if (!append_text(sl, tok->lex.text)) return false;
      pending_text_ = -1;
    }
    numbers_.push_back(v);
    number_tokens_.push_back(tok);
    if (numbers_.size() > 3) {
      numbers_.erase(numbers_.begin());
      number_tokens_.erase(number_tokens_.begin());
    }
    return true;
  }
  if (t == g_.tc.qs && pending_text_ >= 0) {
    OptionSlot* sl = slot(pending_text_);
    if (!sl) return table_problem("a text goes to a slot the statement does not have");
    if (!append_text(sl, tok->lex.value)) return false;
    sem("slot " + std::to_string(pending_text_) + " += text " + quoted_text(tok->lex.value));
    pending_text_ = -1;
  }
  return true;
}

// Carries out action k while tok is the next token, not yet consumed. Arguments are stored as a
// count followed by the values: a run of 2, 5, 1 gives a = {5, 1}, and a negative offset means
// none. Missing arguments, unknown slots and actions in an impossible order are blamed on the
// grammar through table_problem().
bool ParseRun::do_action(int k, HostToken* tok) {
  at_ = tok;
  int kind = g_.action_kind[k];
  std::vector<int> a;
  if (g_.action_args[k] >= 0) {
    int at = g_.action_args[k];
    for (int i = 1; i <= g_.args[at]; ++i) a.push_back(g_.args[at + i]);
  }
  auto need = [&](size_t n) { return a.size() >= n; };
  switch (kind) {
    case kActNewStatement: {
      if (!need(1) || a[0] <= 0 || a[0] > kMaxSlots) return table_problem("a statement has a bad block size");
      auto* r = static_cast<StatementRecord*>(heap_alloc(sizeof(StatementRecord)));
      r->block = static_cast<OptionSlot*>(heap_alloc(sizeof(OptionSlot) * static_cast<size_t>(a[0])));
      r->slot_count = a[0];
      std::string padded = statement_name_;
      if (padded.size() < 8) padded.resize(8, ' ');
      // The name is padded with blanks to eight characters. heap_alloc() zeroed the record, so the
      // last byte, which strncpy is told to leave out, keeps the name terminated.
      std::strncpy(r->name, padded.c_str(), sizeof r->name - 1);
      if (!ctx_->first) {
        ctx_->first = r;
      } else {
        StatementRecord* last = ctx_->first;
        while (last->next) last = last->next;
        last->next = r;
      }
      ctx_->current = r;
      last_record_ = r;
      // A statement is placed at its first word.
      remember_place(r, current_ && !current_->empty() ? &current_->front() : nullptr);
      sem("statement " + std::to_string(statement_ + 1) + ": " + statement_name_ + ", " + std::to_string(a[0]) +
          " option slots");
      // By now the record is linked, current and has its place, so the callback can work with it.
      call_statement_callback();
      return true;
    }
    case kActContinueProc:
      if (!ctx_->first) return table_problem("a statement continues a PROC statement that was not read");
      ctx_->current = ctx_->first;
      last_record_ = ctx_->first;
      sem("statement " + std::to_string(statement_ + 1) + ": " + statement_name_ +
          ", options in the PROC statement's block");
      call_statement_callback();
      return true;
    case kActFlag: {
      StatementRecord* r = record();
      if (!need(1) || !r || a[0] < 0 || a[0] >= 64) return table_problem("a flag is out of range");
      // Flags are numbered from the high bit of the first byte: flag 10 is bit 0x20 of byte 1.
      r->flags[a[0] / 8] |= static_cast<uint8_t>(0x80 >> (a[0] % 8));
      sem("flag " + std::to_string(a[0]));
      return true;
    }
    case kActValue:
      if (!need(1)) return table_problem("a value action has no slot");
      pending_value_ = a[0];
      return true;
    case kActText:
      if (!need(1)) return table_problem("a text action has no slot");
      pending_text_ = a[0];
      return true;
    case kActList: {
      if (!need(2)) return table_problem("a list action has no slot");
      OptionSlot* sl = slot(a[0]);
      if (!sl) return table_problem("a list goes to a slot the statement does not have");
      // A slot can be opened as a list more than once, and further elements join the earlier ones.
      // The kind must agree, because it decides how the elements are laid out.
      if (!sl->given) {
        sl->given = 1;
        sl->type = static_cast<uint8_t>(a[1]);
      } else if (sl->type != a[1]) {
        return table_problem("slot " + std::to_string(a[0]) + " holds lists of two kinds");
      }
      list_ = {record(), a[0], a[1]};
      if (a[1] == kListEffects) ctx_->effect_slot = static_cast<int16_t>(a[0]);
      sem("list slot " + std::to_string(a[0]) + " of kind " + std::to_string(a[1]));
      return true;
    }
    case kActEndList:
      list_ = ListRef{};
      return true;
    case kActVariables: {
      OptionSlot* sl = list_slot(kListVariables);
      if (!need(1) || !sl) return table_problem("variables without a variable list");
      int form = a[0];
      // Forms from kVarsNumbered to kVarsCharRange need two names, the others up to kVarsPrefix
      // one and later ones none. The test relies on the order of these constants.
      size_t names_needed = (form >= kVarsNumbered && form <= kVarsCharRange) ? 2 : (form <= kVarsPrefix ? 1 : 0);
      if (names_.size() < names_needed) return table_problem("a variable list without its names");
      std::string first = names_needed ? names_[names_.size() - names_needed]->lex.value : "";
      std::string last = names_needed ? names_.back()->lex.value : "";
      auto* ds = as_data_set(ctx_->data_set);
      if (!ds) {
        // Without an input data set there is nothing to look names up in; the step says so.
        sem("variables of form " + std::to_string(form) + " not looked up: no input data set");
        return true;
      }
      std::vector<int32_t> numbers;
      std::string problem;
      if (!expand_variable_form(ds->data, form, first, last, numbers, problem)) {
        log_at(problem, names_needed ? names_[names_.size() - names_needed] : at_);
        return fail();
      }
      // Slot 0 of the first record is taken as the BY list. Only there are duplicates refused and
      // directions kept, one entry in g_by.descending for each number appended.
      bool by_list = list_.record == ctx_->first && list_.slot == 0;
      std::string shown;
      for (int32_t v : numbers) {
        if (by_list) {
          // A BY variable named twice would make every group boundary ambiguous in direction.
          for (int32_t k = 0; k < sl->count; ++k) {
            if (sl->ints()[k] != v) continue;
            message_at(names_needed ? names_[names_.size() - names_needed] : at_, 28,
                       ds->data.var(v - 1).name.c_str());
            return fail();
          }
        }
        if (!append(sl, &v, sizeof v)) return false;
        if (by_list) g_by.descending.push_back(by_descending_next_);
        shown += " " + std::to_string(v) + " (" + ds->data.var(v - 1).name + ")";
      }
      // The descending mark covers one variable form; if that was a range, each of its variables
      // took the mark in the loop above.
      by_descending_next_ = false;
      sem("slot " + std::to_string(list_.slot) + " += variables" + shown);
      return true;
    }
    case kActDataSet:
      if (!need(2)) return table_problem("a data set action has no slot");
      pending_data_set_ = a[0];
      pending_mode_ = a[1];
      return true;
    case kActNumbers: {
      OptionSlot* sl = list_slot(kListNumbers);
      if (!need(1) || !sl) return table_problem("numbers without a number list");
      // The argument is one less than the count of numbers the form takes: 0 for a single value, 1
      // for from-to, 2 for from-to-by. They are the last ones read, so n points that far back from
      // the end.
      size_t needed = static_cast<size_t>(a[0]) + 1;
      if (a[0] < 0 || a[0] > 2 || numbers_.size() < needed) return table_problem("a number list without its numbers");
      const double* n = numbers_.data() + numbers_.size() - needed;
      if (a[0] == kNumbersOne) {
        if (!append(sl, &n[0], sizeof(double))) return false;
        sem("slot " + std::to_string(list_.slot) + " += " + format_number(n[0]));
        return true;
      }
      double from = n[0], to = n[1], by = a[0] == kNumbersStepRange ? n[2] : 1.0;
      // 1e-9 makes up for rounding in the division: 0 to 0.3 by 0.1 gives 2.9999999999999996,
      // which floor alone would cut to 2; with it the range has 4 values. 5 to 1 by -2 gives 3
      // values, while 5 to 1 by 1 gives -3 and is refused.
      double count = by != 0 ? std::floor((to - from) / by + 1e-9) + 1 : 0;
      if (by == 0 || count < 1 || count > kMaxRangeNumbers) {
        message_at(number_tokens_[number_tokens_.size() - needed], 24, format_number(from).c_str(),
                   format_number(to).c_str(), format_number(by).c_str());
        return fail();
      }
      for (int64_t i = 0; i < static_cast<int64_t>(count); ++i) {
        // Each value is computed from the start and not from the one before, so rounding errors do
        // not pile up.
        double v = from + static_cast<double>(i) * by;
        if (!append(sl, &v, sizeof v)) return false;
      }
      sem("slot " + std::to_string(list_.slot) + " += " + format_number(from) + " to " + format_number(to) + " by " +
          format_number(by));
      return true;
    }
    case kActBounds:
      if (!need(2)) return table_problem("bounds without their limits");
      pending_bounds_ = true;
      bounds_lo_ = a[0];
      bounds_hi_ = a[1];
      return true;
    case kActByList:
      if (!need(1)) return table_problem("a BY-list action without its argument");
      if (a[0] == 1) by_descending_next_ = true;
      if (a[0] == 2) g_by.notsorted = true;
      sem(a[0] == 1 ? "BY: the next variable is descending" : "BY: NOTSORTED");
      return true;
    case kActKeyword: {
      OptionSlot* sl = list_slot(kListCodes);
      if (!need(1) || !sl) return table_problem("a keyword code without a code list");
      int32_t v = -a[0];
      if (!append(sl, &v, sizeof v)) return false;
      sem("slot " + std::to_string(list_.slot) + " += code " + std::to_string(v));
      return true;
    }
    case kActPosition: {
      if (!need(2)) return table_problem("a position action without its slots");
      OptionSlot* from = slot(a[1]);
      OptionSlot* into = slot(a[0]);
      if (!from || !into) return table_problem("a position action names slots the statement does not have");
      if (!into->given) {
        into->given = 1;
        into->type = kListPositions;
      }
      // Records how long the other list is at this moment, which marks where its next element will
      // go. With 4 elements there, 4 is appended; a slot not given counts as 0.
      int32_t v = from->given ? from->count : 0;
      if (!append(into, &v, sizeof v)) return false;
      sem("slot " + std::to_string(a[0]) + " += " + std::to_string(v) + " (count of slot " + std::to_string(a[1]) + ")");
      return true;
    }
    case kActConstant: {
      if (!need(2)) return table_problem("a constant without its slot");
      OptionSlot* sl = slot(a[0]);
      if (!sl) return table_problem("a constant goes to a slot the statement does not have");
      sl->given = 1;
      sl->set_value(a[1]);
      sem("slot " + std::to_string(a[0]) + " := " + std::to_string(a[1]));
      return true;
    }
    case kActEffect: {
      if (!need(2)) return table_problem("an effect action without its number");
      sem("effect action " + std::to_string(a[0]) + " (" + std::to_string(a[1]) + ") at " + quoted_text(tok->lex.text));
      EffectActionFn fn = ctx_->action ? ctx_->action : ctx_->statement_action;
      if (!fn) return true;
      ActionRecord rec{0, static_cast<int16_t>(a[0]), static_cast<int16_t>(a[1])};
      SourcePosition at = position(tok->statement, tok->lex.column);
      // The position is published only for the length of the call. The destructor clears it even
      // when fn leaves by an exception, so a later message does not carry a stale place.
      struct PositionScope {
        std::string& held;
        ~PositionScope() { held.clear(); }
      } scope{state().step->action_position};
      scope.held = " (line " + std::to_string(at.line) + ", column " + std::to_string(at.column) + ")";
      fn(descriptor_, &tok->abi, &rec);
      return true;
    }
    default:
      return table_problem("action kind " + std::to_string(kind) + " is not known");
  }
}

// Reports that tok does not fit, then fails the parse. top is the symbol just popped: a terminal
// is itself the only thing expected, a nonterminal expects each terminal that has an entry in its
// row. After the main message at most one hint follows, either a likely spelling or a way to
// complete the statement.
bool ParseRun::syntax_error(HostToken* tok, int top) {
  std::vector<int> expected;
  std::string phrase;
  if (top >= 1 && top <= g_.T) {
    expected.push_back(top);
  } else {
    int n = top - g_.T - 1;
    for (int t = 1; t <= g_.T; ++t)
      if (g_.entry(n, t) >= 0) expected.push_back(t);
  }
  auto proc = g_.keywords.find(upper(state().step->proc_name));
  int proc_terminal = proc != g_.keywords.end() ? proc->second : 0;
  if (top > g_.T) {
    // The shortest way to complete the statement from here, written as a user would type it.
    int off = g_.phrase_offset[top - g_.T - 1];
    for (int i = 1; off >= 0 && i <= g_.phrases[off]; ++i) {
      int t = g_.phrases[off + i];
      if (t == g_.tc.end_marker) break;
      // A phrase that starts a new PROC statement is no help after the first statement.
      if (i == 1 && statement_ > 0 && t == proc_terminal) break;
      std::string word;
      if (t == g_.tc.endjb) word = ";";
      else if (t == g_.tc.namex) word = "<name>";
      else if (t == g_.tc.qs) word = "'<text>'";
      else if (t == g_.tc.integer) word = "<integer>";
      else if (t == g_.tc.number) word = "<number>";
      else if (t == g_.tc.compound) word = "<library.member>";
      else if (t >= 1 && t <= g_.T && g_.roles[t - 1] == kRolePunctuation) word = g_.term_names[static_cast<size_t>(t - 1)];
      else word = g_.shown(t);
      // Punctuation sticks to its neighbours: the words SET, A, =, B and ; become "SET A=B;".
      bool tight = word == ";" || word == ")" || word == "," || word == "=" || phrase.empty() ||
                   phrase.back() == '(' || phrase.back() == '=';
      phrase += (tight ? "" : " ") + word;
    }
  }
  std::string list;
  size_t shown = 0;
  for (int t : expected) {
    // The procedure keyword belongs to the first statement only.
    if (statement_ > 0 && t == proc_terminal) continue;
    if (shown == 40) {
      list += ", ...";
      break;
    }
    list += (shown ? ", " : "") + g_.shown(t);
    ++shown;
  }
  std::string at = tok->terminal == g_.tc.endjb || tok->terminal == g_.tc.end_marker
                       ? std::string("the end of the statement")
                       : quoted_text(tok->lex.text);
  SourcePosition where = position(statement_, tok->lex.column);
  if (keyword_.empty()) {
    message(kGroupParser, 2, where.line, where.column, at.c_str(), list.c_str());
  } else {
    message(kGroupParser, 1, keyword_.c_str(), where.line, where.column, at.c_str(), list.c_str());
  }
  // A misspelt keyword is answered with the keyword it most likely meant, not with the first of the
  // ways to go on.
  std::string meant;
  if (tok->lex.kind == LexKind::name && !tok->lex.name_literal) {
    std::vector<std::string> words;
    for (int t : expected)
      if (t >= 1 && t <= g_.T && g_.roles[t - 1] == kRoleKeyword && !(statement_ > 0 && t == proc_terminal))
        words.push_back(g_.shown(t));
    meant = nearest_spelling(upper(tok->lex.value), words);
  }
  if (!meant.empty()) {
    message(kGroupParser, 6, meant.c_str());
  } else if (!phrase.empty() && expected.size() > 1) {
    message(kGroupParser, 3, phrase.c_str());
  }
  return fail();
}

// Tokens of one statement, with the terminals they stand for.
bool ParseRun::classify(std::vector<LexToken>& lexed, int index) {
  auto holder = std::make_unique<std::vector<HostToken>>();
  std::vector<HostToken>& out = *holder;
  // Two places more than the lexer's tokens, for the statement end and the end marker, which the
  // grammar matches like other terminals.
  out.resize(lexed.size() + 2);
  for (size_t i = 0; i < lexed.size(); ++i) {
    HostToken& h = out[i];
    h.lex = std::move(lexed[i]);
    const LexToken& l = h.lex;
    int t = 0;
    switch (l.kind) {
      case LexKind::name:
        if (!l.name_literal) {
          // keyword keeps the word's keyword reading even after terminal changes, which lets
          // parse_statement() turn it into a name where no keyword fits. The look-up ignores case.
          auto it = g_.keywords.find(upper(l.value));
          if (it != g_.keywords.end()) h.keyword = it->second;
        }
        t = h.keyword ? h.keyword : g_.tc.namex;
        break;
      case LexKind::quoted: t = g_.tc.qs; break;
      case LexKind::integer: t = g_.tc.integer; break;
      case LexKind::number: t = g_.tc.number; break;
      case LexKind::compound: t = g_.tc.compound; break;
      case LexKind::format: t = g_.tc.format; break;
      case LexKind::date: t = g_.tc.date; break;
      case LexKind::time: t = g_.tc.time; break;
      case LexKind::datetime: t = g_.tc.datetime; break;
      case LexKind::missing: t = g_.tc.missing; break;
      case LexKind::punct: {
        if (l.text.size() == 2) {
          auto pair = g_.punct_pairs.find(l.text);
          t = pair != g_.punct_pairs.end() ? pair->second : 0;
          break;
        }
        auto it = g_.punct.find(l.punct);
        t = it != g_.punct.end() ? it->second : 0;
        break;
      }
    }
    if (t == 0) {
      // The grammar has no terminal for it.
      SourcePosition where = position(index, l.column);
      message(kGroupParser, 12, quoted_text(l.text).c_str(), where.line, where.column);
      return fail();
    }
    h.terminal = t;
  }
  size_t n = lexed.size();
  // The two added tokens stand just past the last one: a last token at column 10 with 3 characters
  // puts them at column 13. In an empty statement they stand at column 1.
  size_t end_column = n ? out[n - 1].lex.column + out[n - 1].lex.text.size() : 1;
  out[n].lex.kind = LexKind::punct;
  out[n].lex.text = ";";
  out[n].lex.column = end_column;
  out[n].terminal = g_.tc.endjb;
  out[n + 1].lex.text = "";
  out[n + 1].lex.column = end_column;
  out[n + 1].terminal = g_.tc.end_marker;
  // The text pointers are taken last, when the tokens have reached their final place: a short
  // string can keep its characters inside the token, and moving it would leave the pointer behind.
  // The length has 16 bits and stops at 65535.
  for (size_t i = 0; i < out.size(); ++i) {
    out[i].index = i;
    out[i].statement = index;
    out[i].abi.length = static_cast<uint16_t>(std::min<size_t>(out[i].lex.text.size(), 0xFFFF));
    out[i].abi.text = out[i].lex.text.c_str();
  }
  current_ = holder.get();
  tokens_.push_back(std::move(holder));
  return true;
}

void ParseRun::trace_statement_end() {
  if (!(debug_ & kParseDebugSemantic) || !last_record_) return;
  StatementRecord* r = last_record_;
  std::string flags;
  for (int b = 0; b < 64; ++b)
    if (r->flag(b)) flags += " " + std::to_string(b);
  std::string line = "end of " + statement_name_ + ":";
  if (!flags.empty()) line += " flags" + flags + ";";
  // touched_ covers this statement alone, in ascending slot order. A statement that continues the
  // PROC statement thus lists the slots it used itself, although the flags above come from the
  // whole shared record.
  for (int s : touched_) {
    const OptionSlot& sl = r->block[s];
    if (!sl.given) continue;
    line += " slot " + std::to_string(s) + " = ";
    switch (sl.type) {
      case 0: {
        void* h = sl.handle();
        if (auto* ds = as_data_set(h)) line += ds->data.display_name();
        else if (auto* o = as_output_reference(h)) line += o->library + "." + o->member;
        else line += format_number(sl.value());
        break;
      }
      case kListEffects: line += std::to_string(sl.count) + " effect(s)"; break;
      case kListTexts: line += std::to_string(sl.count) + " text(s)"; break;
      case kListNumbers: {
        line += "(";
        for (int i = 0; i < sl.count && i < 12; ++i) line += (i ? " " : "") + format_number(sl.doubles()[i]);
        line += sl.count > 12 ? " ...)" : ")";
        break;
      }
      default: {
        line += "(";
        for (int i = 0; i < sl.count && i < 12; ++i) line += (i ? " " : "") + std::to_string(sl.ints()[i]);
        line += sl.count > 12 ? " ...)" : ")";
        break;
      }
    }
    line += ";";
  }
  sem(line);
}

// Takes one statement through fixed stages: lex, classify, check the first keyword, run the symbol
// stack, open the step's input. text is a copy because the word PROC is cut from it. A stage that
// returns false has already logged its message.
bool ParseRun::parse_statement(int index, std::string text) {
  statement_ = index;
  if (index == 0) lexed_from_ = 0;
  keyword_.clear();
  statement_name_.clear();
  const std::string proc = upper(state().step->proc_name);
  if (index == 0) {
    // The step's first statement is the PROC statement; the parser reads it from its procedure name.
    size_t p = text.find_first_not_of(" \t\r\n\f\v");
    if (p != std::string::npos && text.size() >= p + 4 && upper(text.substr(p, 4)) == "PROC" &&
        (text.size() == p + 4 || std::strchr(" \t\r\n\f\v", text[p + 4])))
    {
      // PROC is cut only where a blank or the end follows, so a longer word that begins with these
      // letters stays whole. With two blanks in front of "proc abc", lexed_from_ becomes 6, which
      // position() needs to map columns back.
      text = text.substr(p + 4);
      lexed_from_ = p + 4;
    }
  }
  std::vector<LexToken> lexed;
  LexError err;
  if (!lex_statement(text, lexed, err)) {
    SourcePosition at = position(index, err.column);
    switch (err.problem) {
      case LexProblem::unclosed_quote: message(kGroupParser, 10, at.line, at.column); break;
      case LexProblem::long_name: message(kGroupParser, 11, quoted_text(err.text).c_str(), at.line, at.column); break;
      case LexProblem::bad_number: message(kGroupParser, 13, quoted_text(err.text).c_str(), at.line, at.column); break;
      case LexProblem::long_text: message(kGroupParser, 14, at.line, at.column); break;
      case LexProblem::bad_encoding: message(kGroupParser, 15, quoted_text(err.text).c_str(), at.line, at.column); break;
      default: message(kGroupParser, 12, quoted_text(err.text).c_str(), at.line, at.column); break;
    }
    return fail();
  }
  // An empty first statement is not let off: it goes on to the check for the PROC statement and is
  // reported there.
  if (lexed.empty() && index > 0) return true;  // an empty statement
  if (!classify(lexed, index)) return false;
  std::vector<HostToken>& toks = *current_;

  HostToken& first = toks[0];
  if (first.keyword) {
    keyword_ = g_.shown(first.keyword);
    statement_name_ = keyword_;
  }
  bool is_proc = first.keyword && keyword_ == proc;
  if (index == 0 && !is_proc) {
    SourcePosition at = position(index, first.lex.column);
    message(kGroupParser, 4, at.line, at.column, proc.c_str());
    return fail();
  }
  if (index > 0 && is_proc) {
    SourcePosition at = position(index, first.lex.column);
    message(kGroupParser, 5, proc.c_str(), at.line, at.column);
    return fail();
  }
  if (index == 0) keyword_ = "PROC " + proc;

  if (debug_ & kParseDebugSyntax) {
    for (const HostToken& t : toks)
      syn("token " + g_.symbol(t.terminal) + (t.lex.text.empty() ? "" : " " + quoted_text(t.lex.text)));
  }

  pending_value_ = pending_text_ = pending_data_set_ = -1;
  pending_bounds_ = by_descending_next_ = false;
  list_ = ListRef{};
  names_.clear();
  numbers_.clear();
  number_tokens_.clear();
  touched_.clear();
  last_record_ = nullptr;

  // The stack holds what is still to be read, next symbol on top, and starts with nonterminal 0.
  // Each round pops one symbol: an action is carried out, a terminal must match the current token,
  // and a nonterminal is replaced by the alternative the table picks for that token. The statement
  // is done when the stack is empty.
  std::vector<int> stack{g_.T + 1};
  size_t pos = 0;
  // Stops tables that keep expanding without reading a token, which would otherwise loop forever.
  // 8 tokens allow 24000 rounds.
  const size_t step_limit = 1000 * (toks.size() + 16);
  for (size_t steps = 0; !stack.empty(); ++steps) {
    if (steps > step_limit || stack.size() > kMaxStack) return table_problem("the parse does not end");
    int x = stack.back();
    stack.pop_back();
    // Actions may follow the end marker, when pos is already past the last token; they are given
    // the last token.
    HostToken* tok = &toks[std::min(pos, toks.size() - 1)];
    if (x < 0) {
      if (!do_action(-x - 1, tok)) return false;
      continue;
    }
    if (x <= g_.T) {
      if (pos >= toks.size()) return table_problem("the grammar reads past the end marker");
      if (x != tok->terminal) {
        // Keywords are not reserved: where the grammar wants a name, a variable called like an
        // option is read as one. The terminal is rewritten so that on_match() treats the token as
        // a name.
        if (x == g_.tc.namex && tok->keyword && tok->terminal == tok->keyword) {
          syn("keyword " + g_.shown(tok->keyword) + " read as a name");
          tok->terminal = g_.tc.namex;
        } else {
          return syntax_error(tok, x);
        }
      }
      syn("match " + g_.symbol(x) + (tok->lex.text.empty() ? "" : " " + quoted_text(tok->lex.text)));
      if (!on_match(tok)) return false;
      ++pos;
      continue;
    }
    int n = x - g_.T - 1;
    // The keyword reading is tried first and the name reading only when that has no entry, so an
    // option word wins where the grammar allows both.
    int alt = g_.entry(n, tok->terminal);
    if (alt < 0 && tok->keyword && tok->terminal == tok->keyword) {
      alt = g_.entry(n, g_.tc.namex);
      if (alt >= 0) {
        syn("keyword " + g_.shown(tok->keyword) + " read as a name");
        tok->terminal = g_.tc.namex;
      }
    }
    if (alt < 0) return syntax_error(tok, x);
    // A right-hand side is a count followed by its symbols in reverse. For x y the table holds 2,
    // y, x; pushing in stored order leaves x on top, to be read first. The trace counts down to
    // print the symbols in reading order.
    int off = g_.rhs_offset[alt];
    int count = g_.rhs[off];
    if (count < 0 || count > 256) return table_problem("an alternative has a bad length");
    if (debug_ & kParseDebugSyntax) {
      std::string line = g_.symbol(x) + " ->";
      for (int i = count; i >= 1; --i) line += " " + g_.symbol(g_.rhs[off + i]);
      syn(line);
    }
    for (int i = 1; i <= count; ++i) {
      int s = g_.rhs[off + i];
      if (s == 0 || (s < 0 && -s - 1 > 32767)) return table_problem("an alternative holds a bad symbol");
      stack.push_back(s);
    }
  }
  if (pos != toks.size()) return table_problem("the statement was not read to its end");
  // The input is opened before the trace so that the trace can show the data set in its slot.
  if (!open_step_input()) return false;
  trace_statement_end();
  return true;
}

void ParseRun::wrap_callbacks() {
  // The originals are saved before the structure changes. Each callback that is set is then passed
  // to make: on 0 the structure gets the new object in place of the function, otherwise the plain
  // pointer stays and there is nothing to free later.
  raw_error_ = callbacks_->on_error;
  raw_statement_ = callbacks_->on_statement;
  auto make = installed<0, 76>();
  void* session = task_chain() ? task_chain()->session_handle : nullptr;
  void** slots[2] = {&callbacks_->on_error, &callbacks_->on_statement};
  for (int i = 0; i < 2; ++i) {
    if (!*slots[i]) continue;
    void* object = nullptr;
    if (make(*slots[i], &object, session, nullptr) == 0) {
      *slots[i] = object;
      objects_[i] = object;
    }
  }
}

// After an error that ended the step the module never frees the callback objects; the host does.
void ParseRun::release_callbacks() {
  auto free_object = installed<1, 6>();
  for (void*& o : objects_) {
    if (o) free_object(o);
    o = nullptr;
  }
}

bool ParseRun::run() {
  const auto& statements = state().step->statements;
  if (statements.empty()) return true;
  for (size_t i = 0; i < statements.size(); ++i)
    if (!parse_statement(static_cast<int>(i), statements[i])) return false;
  return true;
}

bool same_prefix(std::string_view a, std::string_view b) { return upper(a) == upper(b); }

// Splits "x12" into "x" and "12".
bool split_numbered(std::string_view name, std::string_view& prefix, std::string_view& digits) {
  // Fails for a name without trailing digits and for one made of digits alone. At most 9 digits
  // are accepted, so the number fits even a 32-bit long in the caller. Both results are views into
  // name.
  size_t e = name.size();
  while (e > 0 && std::isdigit(static_cast<unsigned char>(name[e - 1]))) --e;
  if (e == 0 || e == name.size()) return false;
  prefix = name.substr(0, e);
  digits = name.substr(e);
  return digits.size() <= 9;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

bool expand_variable_form(const DataSet& ds, int form, std::string_view first, std::string_view last,
                          std::vector<int32_t>& numbers, std::string& msg) {
  // Turns one variable form into 1-based variable numbers. On false, msg holds the finished
  // message and numbers may be partly filled, so it must not be used then.
  numbers.clear();
  auto text_of = [](int32_t group, int32_t number, auto... args) {
    auto t = message_text(group, number);
    return t ? format_message_v(t->c_str(), args...) : std::string("ERROR: The variable list is not valid.");
  };
  const std::string set = ds.display_name();
  auto find = [&](std::string_view name, int& index) {
    index = ds.find_var(name);
    if (index < 0) msg = text_of(kGroupParser, 20, std::string(name).c_str(), set.c_str());
    return index >= 0;
  };
  switch (form) {
    case kVarsSingle: {
      int i;
      if (!find(first, i)) return false;
      numbers.push_back(i + 1);
      return true;
    }
    case kVarsNumbered: {
      std::string_view p1, d1, p2, d2;
      if (!split_numbered(first, p1, d1) || !split_numbered(last, p2, d2) || !same_prefix(p1, p2)) {
        msg = text_of(kGroupParser, 26, std::string(first).c_str(), std::string(last).c_str());
        return false;
      }
      long from = std::stol(std::string(d1)), to = std::stol(std::string(d2));
      if (from > to) {
        msg = text_of(kGroupParser, 26, std::string(first).c_str(), std::string(last).c_str());
        return false;
      }
      // A leading zero in the first name sets a minimum width: x08-x11 looks for x08, x09, x10 and
      // x11, while x8-x11 pads nothing. Each name in the run must exist, or the form fails at the
      // missing one.
      size_t width = d1.size() > 1 && d1[0] == '0' ? d1.size() : 0;
      for (long k = from; k <= to; ++k) {
        std::string digits = std::to_string(k);
        if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
        int i;
        if (!find(std::string(p1) + digits, i)) return false;
        numbers.push_back(i + 1);
      }
      return true;
    }
    case kVarsNameRange:
    case kVarsNumericRange:
    case kVarsCharRange: {
      int a, b;
      if (!find(first, a) || !find(last, b)) return false;
      // The range follows the order of variables in the data set, not the alphabet, so first must
      // not stand after last. The type filters below can also drop the two end variables
      // themselves.
      if (a > b) {
        msg = text_of(kGroupParser, 27, std::string(first).c_str(), std::string(last).c_str(), set.c_str());
        return false;
      }
      for (int i = a; i <= b; ++i) {
        VarType type = ds.var(i).type;
        if (form == kVarsNumericRange && type != VarType::numeric) continue;
        if (form == kVarsCharRange && type != VarType::character) continue;
        numbers.push_back(i + 1);
      }
      break;
    }
    case kVarsPrefix:
      for (int i = 0; i < ds.var_count(); ++i) {
        const std::string& n = ds.var(i).name;
        if (n.size() >= first.size() && same_prefix(std::string_view(n).substr(0, first.size()), first))
          numbers.push_back(i + 1);
      }
      break;
    case kVarsAllNumeric:
    case kVarsAllChar:
    case kVarsAll:
      for (int i = 0; i < ds.var_count(); ++i) {
        VarType type = ds.var(i).type;
        if (form == kVarsAllNumeric && type != VarType::numeric) continue;
        if (form == kVarsAllChar && type != VarType::character) continue;
        numbers.push_back(i + 1);
      }
      break;
    default:
      msg = text_of(kGroupParser, 30, "a variable list of an unknown form");
      return false;
  }
  // Forms that select by position, prefix or type can match nothing without any name being
  // missing. That is an error too, shown with the form, such as "x:" for the prefix x.
  if (numbers.empty()) {
    std::string shown = form == kVarsPrefix ? std::string(first) + ":"
                        : form == kVarsAllNumeric ? "_NUMERIC_"
                        : form == kVarsAllChar ? "_CHARACTER_"
                        : form == kVarsAll ? "_ALL_"
                        : std::string(first) + "-" + std::string(last);
    msg = text_of(kGroupParser, 21, shown.c_str(), set.c_str());
    return false;
  }
  return true;
}

// Compares addresses without reading through the handle, so a handle of another kind may be passed
// and gives null.
OutputReference* as_output_reference(void* handle) {
  for (auto& o : g_outputs)
    if (o.get() == handle) return o.get();
  return nullptr;
}

const ByAttributes& parsed_by_attributes() { return g_by; }

// These functions answer only while a parse runs, that is, to code called from it; at other times
// the result is null.
HostToken* running_token(const void* token) { return g_run && token ? g_run->find_token(token) : nullptr; }
HostToken* token_after(const HostToken* token) { return g_run && token ? g_run->after(token) : nullptr; }
const char* starting_statement_name() { return g_run ? g_run->statement_name() : nullptr; }

// Adds a zeroed element for the caller to fill and returns its 0-based index. -1 stands for a
// missing list or step, an element size outside 1 to 64 or a full list, -2 for no memory. Unlike
// ParseRun::append() it neither logs nor ends the step.
int32_t parser_list_append(ParserList* list, int32_t element_size) {
  StepState* step = state().step;
  if (!list || element_size <= 0 || element_size > 64 || !step) return -1;
  if (list->count < 0 || list->count >= INT32_MAX - 1) return -1;
  if (list->count >= list->capacity) {
    int32_t cap = list->capacity > 0 ? list->capacity * 2 : 10;
    if (list->capacity > INT32_MAX / 2) return -2;
    void* grown = heap_realloc(step->task_heap, list->elements, static_cast<size_t>(cap) * static_cast<size_t>(element_size));
    if (!grown) return -2;
    list->elements = grown;
    list->capacity = cap;
  }
  int32_t index = list->count++;
  std::memset(static_cast<char*>(list->elements) + static_cast<size_t>(index) * static_cast<size_t>(element_size), 0,
              static_cast<size_t>(element_size));
  return index;
}

// Walks the chain to the block that holds the text, then steps over the texts before it there.
// Each text is a length byte and its characters: with AB and C in one block, stored as 2 A B 1 C,
// the second is reached by skipping 1 + 2 bytes. The result points into the list; null means no
// such text.
char* parser_list_text(ParserList* list, int32_t index, int32_t* length) {
  if (!list || index < 0 || list->type != kListTexts) return nullptr;
  int32_t first = 0;
  for (auto* b = static_cast<ParserNameBlock*>(list->elements); b; b = b->next) {
    if (b->last_index >= index) {
      uint8_t* p = b->items;
      for (int32_t i = first; i < index; ++i) p += 1 + *p;
      if (length) *length = *p;
      return reinterpret_cast<char*>(p + 1);
    }
    first = b->last_index + 1;
  }
  return nullptr;
}

namespace {

// The callback objects a module keeps in its grammar descriptor are the host's to free with the step.
void free_descriptor_objects(void* grammar) {
  // Clearing the entries lets this run twice, as it does for a descriptor parsed twice in a step,
  // without freeing an object twice.
  auto* g = static_cast<GrammarDescriptor*>(grammar);
  auto free_object = installed<1, 6>();
  for (void*& o : g->callback_objects) {
    if (o) free_object(o);
    o = nullptr;
  }
}

}  // namespace

// Returns 0 when the statements parsed, 1 after an error that was logged, and kStatusNullPointer
// when an argument or the step is missing. The last two arguments are ignored.
int32_t host_parse(const void* grammar, void* context, int32_t debug, void* callbacks, int64_t, int64_t) {
  auto* descriptor = const_cast<GrammarDescriptor*>(static_cast<const GrammarDescriptor*>(grammar));
  auto* ctx = static_cast<ParseContext*>(context);
  auto* cb = static_cast<StatementCallbacks*>(callbacks);
  if (!descriptor || !ctx || !cb || !state().step) return static_cast<int32_t>(kStatusNullPointer);
  g_by = ByAttributes{};
  g_outputs.clear();
  // Registered before parsing starts, so that the descriptor's objects are covered even when the
  // parse ends the step.
  state().step->callbacks.emplace_back(&free_descriptor_objects, descriptor);

  GrammarView view;
  // A problem is only noted here. refuse() calls the error callback through the pointer that
  // wrap_callbacks() saves, so it has to wait until that has run.
  std::string problem = view.open(descriptor);
  ParseRun run(view, descriptor, ctx, debug, cb);
  struct Current {
    ParseRun* previous;
    ParseRun& run;
    // The count at entry tells an exception thrown during this parse from one already under way
    // before it. Only for the former are the callback objects freed here; after a normal return
    // they are left to the module. g_run gets its previous value back either way.
    int uncaught = std::uncaught_exceptions();
    ~Current() {
      if (std::uncaught_exceptions() > uncaught) run.release_callbacks();
      g_run = previous;
    }
  } current{g_run, run};
  g_run = &run;
  run.wrap_callbacks();
  if (!problem.empty()) return run.refuse(problem) ? 0 : 1;
  return run.run() ? 0 : 1;
}

}  // namespace zyl::host
