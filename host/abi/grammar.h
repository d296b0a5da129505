// Records shared by a procedure module and the host parser: the grammar tables a module hands the
// host, the statement records and option slots the parse fills, the parser's tokens and lists, and
// the context both sides work in while a step's statements are parsed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zyl {

struct DataSetObject;

// ---------------------------------------------------------------------------------------------
// Grammar tables

// The fifteen tables, in the order of their pointers in the descriptor.
enum GrammarTable : int {
  kTabRhs = 0,          // int16: per alternative its symbol count, then its symbols in reverse order
  kTabRhsOffset,        // int16: per alternative, where its entry in kTabRhs starts
  kTabLhs,              // int16: per alternative, its left-hand nonterminal (0-based, ascending)
  kTabParse,            // int16: entry[row_start[N] + terminal] = alternative + 1 when LHS matches
  kTabRowStart,         // int16: per nonterminal, its row start in kTabParse
  kTabActionKind,       // int16: per semantic action, its kind
  kTabActionArgs,       // int16: per semantic action, where its argument list starts (-1: none)
  kTabArgs,             // int16: argument lists: count, then the arguments
  kTabNames,            // bytes: per terminal a length byte and its upper-case spelling
  kTabNameOffset,       // int16: per terminal, where its name starts in kTabNames
  kTabNumber,           // int16: per terminal, its number 1..T
  kTabClass,            // bytes: per terminal its class (kTermGeneric, kTermOther, kTermEnd)
  kTabTermBytes,        // bytes: two arrays of T bytes: the terminal's role, then its word length
  kTabPhraseOffset,     // int16: per nonterminal, where its repair phrase starts in kTabPhrases
  kTabPhrases,          // int16: repair phrases: count, then terminal numbers
  kGrammarTableCount
};

// Symbols in kTabRhs: 1..T a terminal, T + 1 + n nonterminal n, -(k + 1) semantic action k.
// Nonterminal 0 is the start symbol; it derives one statement, the statement end and the end marker.

// Terminal classes (kTabClass).
inline constexpr uint8_t kTermGeneric = 50;  // token classes NAMEX to MISSING
inline constexpr uint8_t kTermOther = 10;
inline constexpr uint8_t kTermEnd = 127;     // the end marker

// Terminal roles, the first array of kTabTermBytes. The second array holds, for a keyword, the
// length of the word that matches it (its spelling without a trailing '$').
inline constexpr uint8_t kRoleTokenClass = 0;
inline constexpr uint8_t kRolePunctuation = 1;
inline constexpr uint8_t kRoleKeyword = 2;
inline constexpr uint8_t kRoleEndMarker = 3;

struct GrammarDescriptor {
  int16_t one;                        // 0x00: 1
  int16_t first_nonterminal;          // 0x02: T + 1
  int16_t terminal_count;             // 0x04: T
  int16_t parse_table_last;           // 0x06: length of kTabParse less one
  const void* tables[kGrammarTableCount];  // 0x08 .. 0x78
  int16_t limits[3];                  // 0x80: 127, 63, used length of kTabPhrases
  int16_t pad86;
  void* callback_objects[2];          // 0x88, 0x90: made on first use by the parse run
  uint8_t pad98[0xC0 - 0x98];
  int32_t token_class_count;          // 0xC0: 19
  uint8_t padC4[0xF8 - 0xC4];
  void* parser_work;                  // 0xF8: made on first use by the parse run
  uint8_t pad100[328 - 0x100];

  const int16_t* i16(GrammarTable t) const { return static_cast<const int16_t*>(tables[t]); }
  const uint8_t* u8(GrammarTable t) const { return static_cast<const uint8_t*>(tables[t]); }
};
static_assert(sizeof(GrammarDescriptor) == 328);
static_assert(offsetof(GrammarDescriptor, first_nonterminal) == 0x02);
static_assert(offsetof(GrammarDescriptor, terminal_count) == 0x04);
static_assert(offsetof(GrammarDescriptor, parse_table_last) == 0x06);
static_assert(offsetof(GrammarDescriptor, tables) == 0x08);
static_assert(offsetof(GrammarDescriptor, limits) == 0x80);
static_assert(offsetof(GrammarDescriptor, callback_objects) == 0x88);
static_assert(offsetof(GrammarDescriptor, token_class_count) == 0xC0);
static_assert(offsetof(GrammarDescriptor, parser_work) == 0xF8);

// What the grammar generator emits for a module: the descriptor's header, its tables and, for
// checks, the table lengths and counts behind them.
struct GeneratedGrammar {
  int16_t header[4];                  // one, first nonterminal, terminal count, parse table last
  const void* tables[kGrammarTableCount];
  int16_t limits[3];
  int32_t token_class_count;
  int32_t table_lengths[kGrammarTableCount];  // elements (bytes for the byte tables)
  int32_t nonterminal_count;
  int32_t alternative_count;
  int32_t action_count;
};

// Semantic-action kinds: one numbering for every grammar. Arguments follow the kind in its list.
enum ActionKind : int16_t {
  kActContinueProc = 2,   // []: a statement whose options go to the PROC statement's block
  kActNewStatement = 3,   // [n]: a new statement with a block of n option slots
  kActFlag = 5,           // [b]: flag b of the statement (bit 0x80 >> b%8 of byte 0x28 + b/8)
  kActValue = 6,          // [s]: the next number goes to slot s
  kActText = 7,           // [s]: the next quoted text (or number) is appended to text list s
  kActList = 8,           // [s, t]: list slot s of element kind t becomes the current list
  kActEndList = 9,        // []: no current list
  kActVariables = 10,     // [form]: variables of the names just read appended to the current list
  kActDataSet = 17,       // [s, mode]: the next data set name opens into slot s (kDataSet* modes)
  kActNumbers = 19,       // [form]: numbers just read appended to the current list (kNumbers*)
  kActBounds = 20,        // [lo, hi]: the next number must lie in lo..hi
  kActByList = 21,        // [what]: BY-list attribute: 1 DESCENDING (next variable), 2 NOTSORTED
  kActKeyword = 22,       // [n]: the keyword value -n appended to the current list
  kActPosition = 31,      // [s, s2]: the count of list s2 appended to list s
  kActConstant = 33,      // [s, v]: slot s := the constant v
  kActEffect = 39,        // [a, arg]: the module's effect action callback with action a
};

// List element kinds (argument t of kActList and the element-type byte of a list).
inline constexpr uint8_t kListCodes = 1;        // int32 keyword codes (0, -1, -2, ...)
inline constexpr uint8_t kListPositions = 2;    // int32 positions or counts
inline constexpr uint8_t kListVariables = 3;    // int32 variable numbers of the input data set
inline constexpr uint8_t kListNumbers = 4;      // doubles
inline constexpr uint8_t kListTexts = 7;        // a parser name list of texts
inline constexpr uint8_t kListModuleVariables = 11;  // int32 variable numbers the module appends
inline constexpr uint8_t kListEffects = 15;     // EffectNode pointers appended by the module

// Modes of kActDataSet.
inline constexpr int16_t kDataSetInput = 1;
inline constexpr int16_t kDataSetOutput = 2;
inline constexpr int16_t kDataSetStepInput = 3;  // also the data set that names are looked up in

// Forms of kActVariables; 2..8 are also the forms of the variable-list services (vector 40).
inline constexpr int16_t kVarsSingle = 1;        // name
inline constexpr int16_t kVarsNumbered = 2;      // x1-x5
inline constexpr int16_t kVarsNameRange = 3;     // a--c
inline constexpr int16_t kVarsNumericRange = 4;  // a-numeric-c
inline constexpr int16_t kVarsCharRange = 5;     // a-character-c
inline constexpr int16_t kVarsPrefix = 6;        // abc:
inline constexpr int16_t kVarsAllNumeric = 7;    // _NUMERIC_
inline constexpr int16_t kVarsAllChar = 8;       // _CHARACTER_
inline constexpr int16_t kVarsAll = 9;           // _ALL_

// Forms of kActNumbers.
inline constexpr int16_t kNumbersOne = 0;        // n
inline constexpr int16_t kNumbersRange = 1;      // n TO m
inline constexpr int16_t kNumbersStepRange = 2;  // n TO m BY k

// ---------------------------------------------------------------------------------------------
// Statements and option slots

// A list-valued option slot and every list the parser hands over have this 24-byte form; a value
// slot keeps its double where a list keeps its count and capacity.
struct OptionSlot {
  uint8_t given;                      // +0
  uint8_t type;                       // +1 element kind of a list
  uint8_t pad[6];
  int32_t count;                      // +8 (a value slot: the double at +8)
  int32_t capacity;                   // +0x0C: above 0, the element block is the module's to free
  void* elements;                     // +0x10

  double value() const {
    double d;
    std::memcpy(&d, &count, sizeof d);
    return d;
  }
  void set_value(double d) { std::memcpy(&count, &d, sizeof d); }
  // The handle of a data set slot, kept where a value slot keeps its double.
  void* handle() const {
    void* p;
    std::memcpy(&p, &count, sizeof p);
    return p;
  }
  void set_handle(void* p) { std::memcpy(&count, &p, sizeof p); }
  DataSetObject* data_set() const { return static_cast<DataSetObject*>(handle()); }
  const int32_t* ints() const { return static_cast<const int32_t*>(elements); }
  const double* doubles() const { return static_cast<const double*>(elements); }
};
static_assert(sizeof(OptionSlot) == 24);
static_assert(offsetof(OptionSlot, count) == 8);
static_assert(offsetof(OptionSlot, capacity) == 0x0C);
static_assert(offsetof(OptionSlot, elements) == 0x10);
using ParserList = OptionSlot;

// One block of a parser name list; items are a length byte and that many bytes, no terminator.
struct ParserNameBlock {
  void* host;                         // +0x00
  ParserNameBlock* next;              // +0x08
  int32_t pad10;
  int32_t last_index;                 // +0x14: index of the block's last item over the whole chain
  uint8_t items[8];                   // +0x18, as long as the block needs
};
static_assert(offsetof(ParserNameBlock, next) == 0x08);
static_assert(offsetof(ParserNameBlock, last_index) == 0x14);
static_assert(offsetof(ParserNameBlock, items) == 0x18);

// One parsed statement. The name is the statement's keyword, blank-padded to 8 characters and
// NUL-terminated ("MODEL   "); BY and CLASS have no record of their own.
struct StatementRecord {
  StatementRecord* next;              // 0x00
  char name[32];                      // 0x08
  uint8_t flags[8];                   // 0x28
  int32_t slot_count;                 // 0x30 (host's)
  int32_t pad34;
  void* host;                         // 0x38
  uint8_t pad40[0x10];
  OptionSlot* block;                  // 0x50

  bool flag(int n) const { return n >= 0 && n < 64 && (flags[n / 8] & (0x80 >> (n % 8))) != 0; }
  OptionSlot& slot(int s) const { return block[s]; }
  // The name without its padding equals `word`.
  bool is(const char* word) const {
    size_t n = std::strlen(word);
    if (std::strncmp(name, word, n) != 0) return false;
    for (size_t i = n; i < sizeof name && name[i]; ++i)
      if (name[i] != ' ') return false;
    return true;
  }
};
static_assert(offsetof(StatementRecord, name) == 0x08);
static_assert(offsetof(StatementRecord, flags) == 0x28);
static_assert(offsetof(StatementRecord, block) == 0x50);

// A token as the module sees it; the host keeps its own fields around it.
struct ParserToken {
  uint8_t host[0x2A];
  uint16_t length;                    // 0x2A
  uint8_t pad2c[4];
  const char* text;                   // 0x30
};
static_assert(offsetof(ParserToken, length) == 0x2A);
static_assert(offsetof(ParserToken, text) == 0x30);

// The record the host hands the effect action callback.
struct ActionRecord {
  int32_t host;
  int16_t number;                     // +4
  int16_t argument;                   // +6
};
static_assert(offsetof(ActionRecord, number) == 4);
static_assert(offsetof(ActionRecord, argument) == 6);

// What the parser work object answers about the statement being started.
struct ParserStatementInfo {
  uint8_t host[0x30];
  const char* name;                   // 0x30: NUL-terminated statement name, NULL when none
};
static_assert(offsetof(ParserStatementInfo, name) == 0x30);

// The statement callbacks a module hands the host parser; the host replaces them with callback
// objects in place, and the module frees what the slots hold after the parse.
struct StatementCallbacks {
  uint8_t pad[0x20];
  void* on_error;                     // 0x20
  void* on_statement;                 // 0x28
  uint8_t tail[0x10];
};
static_assert(offsetof(StatementCallbacks, on_error) == 0x20);
static_assert(offsetof(StatementCallbacks, on_statement) == 0x28);

// Both callbacks take (ParseContext, StatementRecord) and return 0; the module ignores the arguments.
using StatementCallbackFn = int32_t (*)(void* context, void* statement);

// The effect action callback: (grammar, token at which the action fires, action record).
using EffectActionFn = int32_t (*)(GrammarDescriptor* grammar, ParserToken* token, const ActionRecord* action);

// ---------------------------------------------------------------------------------------------
// The record the host parser and the module share during a parse (400 bytes, task allocator).
struct ParseContext {
  StatementRecord* first;             // 0x000: the PROC statement; NULL after the parse: none read
  uint8_t pad008[8];
  StatementRecord* current;           // 0x010: the statement being parsed
  int16_t error_word;                 // 0x018: 0 while the parse is sound
  uint8_t pad01a[0x48 - 0x1A];
  void* data_set;                     // 0x048: where the names of effect lists are looked up
  int16_t effect_slot;                // 0x050: slot of the current statement an effect list fills
  uint8_t pad052[0x90 - 0x52];
  EffectActionFn statement_action;    // 0x090: stored at the first MODEL statement
  uint8_t pad098[0xA0 - 0x98];
  void* effect_state;                 // 0x0A0: EffectListState of the current MODEL statement
  void* parse_pass;                   // 0x0A8: ParsePass of the parse
  uint8_t pad0b0[0xF0 - 0xB0];
  int64_t host_value_116;             // 0x0F0
  int64_t host_value_119;             // 0x0F8
  int64_t host_value_118;             // 0x100
  int64_t host_value_117;             // 0x108
  uint8_t pad110[0x138 - 0x110];
  uint8_t syn;                        // 0x138: DEBUG contains SYN
  uint8_t sem;                        // 0x139: DEBUG contains SEM
  uint8_t pad13a[6];
  EffectActionFn action;              // 0x140: installed before the parse
  uint8_t pad148[400 - 0x148];
};
static_assert(sizeof(ParseContext) == 400);
static_assert(offsetof(ParseContext, current) == 0x010);
static_assert(offsetof(ParseContext, error_word) == 0x018);
static_assert(offsetof(ParseContext, data_set) == 0x048);
static_assert(offsetof(ParseContext, effect_slot) == 0x050);
static_assert(offsetof(ParseContext, statement_action) == 0x090);
static_assert(offsetof(ParseContext, effect_state) == 0x0A0);
static_assert(offsetof(ParseContext, parse_pass) == 0x0A8);
static_assert(offsetof(ParseContext, host_value_116) == 0x0F0);
static_assert(offsetof(ParseContext, host_value_119) == 0x0F8);
static_assert(offsetof(ParseContext, host_value_118) == 0x100);
static_assert(offsetof(ParseContext, host_value_117) == 0x108);
static_assert(offsetof(ParseContext, syn) == 0x138);
static_assert(offsetof(ParseContext, sem) == 0x139);
static_assert(offsetof(ParseContext, action) == 0x140);

// Debug modes of the host parser: actions traced, tokens and productions traced.
inline constexpr int32_t kParseDebugSemantic = 1;
inline constexpr int32_t kParseDebugSyntax = 2;

}  // namespace zyl
