// The host parser's side of the contract, driven directly with the module's grammar: the callbacks
// it wraps and calls, the tokens and services it offers the effect action callback, its error path,
// the variable-list services of vector 40, and the levelization feed over a host cursor.
#include <gtest/gtest.h>

#include <cstring>

#include "host/abi/row_feed.h"
#include "host/binding.h"
#include "parse_capture.h"
#include "platform/step.h"
#include "shell/statement_parse.h"

namespace zyl {
namespace {

// Runs the host parser, its list services and the levelization feed from inside a real step and
// checks what they did. Each test sets up file globals, installs a session hook, runs a small step
// that calls the hook, and compares the globals once the step has returned. The globals are needed
// because the hooks and callbacks are plain function pointers with no argument for test data. A
// test therefore resets its globals before the step and sets the hook back to null after it, so
// that neither results nor hooks reach the next test.
struct Seen {
  std::vector<std::string> statements;
  std::vector<std::string> actions;
  int errors = 0;
  int16_t error_word = 0;
  int32_t result = -1;
  std::vector<std::string> records;
  bool wrapped = false;
};
Seen g_seen;
// Set by run_host_parse before the parse starts, because seen_statement has to ask for the
// statement's name through it.
void* g_work = nullptr;
std::vector<std::string> g_statements;
bool g_use_statement_slot = false;

int32_t seen_statement(void*, void*) {
  auto* info = static_cast<ParserStatementInfo*>(host_statement_info(g_work));
  g_seen.statements.push_back(info && info->name ? info->name : "(none)");
  return 0;
}

// The context is the one given to host_parse. Its error word is read during the callback, so the
// test also shows that the word is set before the callback runs.
int32_t seen_error(void* context, void*) {
  g_seen.errors += 1;
  g_seen.error_word = static_cast<ParseContext*>(context)->error_word;
  return 0;
}

// Writes each action as "number:token text". Actions 1 and 2 add the token's name and the token
// after it, and action 12 adds its number, so the 2 of a@2 is recorded as "12:2 value=2".
int32_t seen_action(GrammarDescriptor* grammar, ParserToken* token, const ActionRecord* action) {
  std::string s = std::to_string(action->number) + ":" + std::string(token->text, token->length);
  if (action->number == 1 || action->number == 2) {
    char name[33];
    // The name is cut to the returned length n, and it can differ from the token text: 'x2'n gives
    // x2.
    int32_t n = host_token_name(token, name, 33, 102);
    auto* next = static_cast<ParserToken*>(host_next_token(grammar->parser_work, token, grammar));
    s += " name=" + std::string(name, static_cast<size_t>(n)) +
         " next=" + (next ? std::string(next->text, next->length) : std::string("null"));
  }
  if (action->number == 12) {
    double v = 0;
    EXPECT_EQ(host_token_number(token, &v), 0);
    // The cast keeps the text short: to_string on the double itself would write 2.000000 instead
    // of 2.
    s += " value=" + std::to_string(static_cast<int>(v));
  }
  g_seen.actions.push_back(s);
  return 0;
}

// Runs the host parser over g_statements with callbacks of the test.
void run_host_parse(RunContext*) {
  // The hook runs in a step that was started with other statements, so the test's own must be in
  // place before host_parse reads them.
  host::state().step->statements = g_statements;
  // A zeroed context of its own keeps this parse apart from the step's context and starts the
  // record chain empty.
  ParseContext ctx{};
  // The effect actions can be reached through either slot. Just one is filled, so actions that
  // arrive must have come through that one.
  if (g_use_statement_slot) {
    ctx.statement_action = &seen_action;
  } else {
    ctx.action = &seen_action;
  }
  GrammarDescriptor* grammar = stmt_build_grammar();
  grammar->parser_work = host_parser_work();
  g_work = grammar->parser_work;
  StatementCallbacks callbacks{};
  callbacks.on_error = reinterpret_cast<void*>(&seen_error);
  callbacks.on_statement = reinterpret_cast<void*>(&seen_statement);
  g_seen.result = host_parse(grammar, &ctx, 0, &callbacks, 0, 0);
  // host_parse is expected to replace both pointers in the struct with wrappers. The comparison
  // must come before the wrappers are freed below.
  g_seen.wrapped = callbacks.on_error != reinterpret_cast<void*>(&seen_error) &&
                   callbacks.on_statement != reinterpret_cast<void*>(&seen_statement);
  // The caller owns the wrappers. CallsBackAtEveryStatementWithItsName checks that the log has no
  // "not freed" line.
  host_free_object(callbacks.on_error);
  host_free_object(callbacks.on_statement);
  for (StatementRecord* r = ctx.first; r; r = r->next) g_seen.records.push_back(r->name);
}

class HostParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    work_.write("d.csv", "y,x1,x2,a,b,abc1,abc2,lbl\n1,2,3,4,5,6,7,u\n");
  }
  // Hands the statements to run_host_parse through the globals and returns a copy of what it
  // recorded. The log is cleared first, so the tests' log checks see this parse alone. The step's
  // own statements are a minimal program that has to end with code 0 even when the hook's parse
  // fails.
  Seen parse(std::vector<std::string> statements, bool statement_slot = false) {
    g_seen = Seen{};
    g_statements = std::move(statements);
    g_use_statement_slot = statement_slot;
    host::state().log.clear();
    drv_set_session_hook(&run_host_parse);
    host::StepResult r = test::run_zorvel({"proc zorvel data=d", "model y ="});
    drv_set_session_hook(nullptr);
    EXPECT_EQ(r.code, 0);
    return g_seen;
  }
  test::WorkFolder work_;
};

TEST_F(HostParserTest, CallsBackAtEveryStatementWithItsName) {
  Seen s = parse({"proc zorvel data=d", "class a", "by b", "model y = a", "random a", "estimate 'e' a 1"});
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.errors, 0);
  EXPECT_EQ(s.statements, (std::vector<std::string>{"ZORVEL", "CLASS", "BY", "MODEL", "RANDOM", "ESTIMATE"}));
  // CLASS and BY call the statement callback but add no record of their own. Names in the records
  // are padded with blanks to eight characters.
  EXPECT_EQ(s.records, (std::vector<std::string>{"ZORVEL  ", "MODEL   ", "RANDOM  ", "ESTIMATE"}));
  EXPECT_TRUE(s.wrapped);
  EXPECT_FALSE(host::state().log.contains("not freed"));
}

TEST_F(HostParserTest, EffectActionsSeeTheirTokensAndTheTokensAfterThem) {
  Seen s = parse({"proc zorvel data=d", "model y = a*b x1(a b) abc: 'x2'n|a@2"});
  // Actions 5 and 6 of one effect carry the token that ended it: after a*b both show x1, which
  // then starts the next effect with 8, 7 and 0. A bar does not end the list item, so after "5:|"
  // comes 10 and no 6. The last 6 sees the closing semicolon.
  EXPECT_EQ(s.actions, (std::vector<std::string>{
                           "8:a", "7:a", "0:a", "1:a name=a next=*", "1:b name=b next=x1", "5:x1", "6:x1",
                           "8:x1", "7:x1", "0:x1", "1:x1 name=x1 next=(", "2:a name=a next=b", "2:b name=b next=)",
                           "5:abc", "6:abc",
                           "8:abc", "7:abc", "0:abc", "1:abc name=abc next=:", "5::", "10:'x2'n", "6:'x2'n",
                           "8:'x2'n", "7:'x2'n", "0:'x2'n", "1:'x2'n name=x2 next=|", "5:|", "10:a", "0:a",
                           "1:a name=a next=@", "5:@", "12:2 value=2", "6:;"}));
  // The callback stored at the first MODEL statement serves as well.
  s = parse({"proc zorvel data=d", "model y = a"}, true);
  EXPECT_EQ(s.actions.size(), 6u);
}

TEST_F(HostParserTest, SyntaxErrorSetsTheErrorWordAndCallsTheErrorCallback) {
  Seen s = parse({"proc zorvel data=d", "model y = a / bogus", "random a"});
  EXPECT_EQ(s.result, 1);
  EXPECT_EQ(s.errors, 1);
  EXPECT_EQ(s.error_word, 2000);
  // The parse stops at the error: the RANDOM statement is not read.
  EXPECT_EQ(s.statements, (std::vector<std::string>{"ZORVEL", "MODEL"}));
  // The line is the statement's place in the step, and the column counts from 1: in "model y = a /
  // bogus" the word bogus starts at 15.
  EXPECT_TRUE(host::state().log.contains("Syntax error in the MODEL statement on line 2, column 15, at \"bogus\""));

  s = parse({"proc zorvel data=d", "model y = a", "class 'abc"});
  EXPECT_EQ(s.errors, 1);
  EXPECT_TRUE(host::state().log.contains("The quoted string that starts on line 3, column 7 is not closed."));
}

// One call of the list services. A null first or last name is passed with length 0, as for the
// forms that take all numeric or all character variables.
struct ServiceCase {
  int32_t form;
  const char* first;
  const char* last;
  std::vector<int32_t> numbers;  // empty: the expansion fails
};
std::vector<ServiceCase> g_cases;
std::vector<std::vector<int32_t>> g_lists;
std::vector<int32_t> g_results;
std::vector<int32_t> g_appends;
std::vector<std::string> g_texts;

// Calls each service from inside the step, where the input data and the parsed CLASS statement
// exist, and leaves the results in the globals for the test body.
void call_services(RunContext* run) {
  for (const ServiceCase& c : g_cases) {
    ParserList list{};
    int32_t l1 = c.first ? static_cast<int32_t>(std::strlen(c.first)) : 0;
    int32_t l2 = c.last ? static_cast<int32_t>(std::strlen(c.last)) : 0;
    // The value returned here is handed on to host_expand_list as its last argument, so the two
    // calls belong together and in this order.
    int64_t prepared = host_prepare_list(run->input_data, &list, 3, 0, c.first, l1, c.last, l2, c.form + 0);
    g_results.push_back(host_expand_list(efp_context(), run->input_data, 0, c.first, l1, c.last, l2, &list, 0, c.form,
                                      prepared));
    // The list is local to the loop, so its numbers are copied out. A failed expansion is copied
    // too and must have left the list empty.
    g_lists.emplace_back(list.ints(), list.ints() + list.count);
  }
  // Appending grows the block from the task heap, ten elements at first.
  ParserList list{};
  for (int i = 0; i < 25; ++i) g_appends.push_back(host_list_append(&list, 4));
  g_appends.push_back(list.capacity);
  g_appends.push_back(host_list_append(nullptr, 4));
  // Texts of a text list (the CLASS statement's REF= texts).
  OptionSlot& texts = efp_context()->first->slot(11);
  // Two REF= texts were given, so index 2 is one past the end and must return null.
  for (int32_t i = 0; i < 3; ++i) {
    int32_t length = -1;
    char* t = host_list_text(&texts, i, &length);
    g_texts.push_back(t ? std::string(t, static_cast<size_t>(length)) : "null");
  }
  // The services are what this step checks; its REF= texts name no level for the model stage.
  host_end_step(run->highest_code, 0);
}

TEST_F(HostParserTest, VariableListServices) {
  // The expected numbers are the variables' places in d.csv: y 1, x1 2, x2 3, a 4, b 5, abc1 6,
  // abc2 7, lbl 8. The range from x1 to b is thus 2 to 5, and the numeric range from abc2 to lbl
  // drops the character variable 8 and leaves 7.
  g_cases = {
      {kVarsNumbered, "x1", "x2", {2, 3}},  {kVarsNameRange, "x1", "b", {2, 3, 4, 5}},
      {kVarsNumericRange, "abc2", "lbl", {7}}, {kVarsCharRange, "y", "lbl", {8}},
      {kVarsPrefix, "ABC", nullptr, {6, 7}},  {kVarsAllNumeric, nullptr, nullptr, {1, 2, 3, 4, 5, 6, 7}},
      {kVarsAllChar, nullptr, nullptr, {8}},  {kVarsPrefix, "zz", nullptr, {}},
      {kVarsNumbered, "x1", "x9", {}},
  };
  g_lists.clear();
  g_results.clear();
  g_appends.clear();
  g_texts.clear();
  host::state().log.clear();
  drv_set_session_hook(&call_services);
  host::StepResult r =
      test::run_zorvel({"proc zorvel data=d", "class a(ref='first one') b(ref='two') x1", "model y ="});
  drv_set_session_hook(nullptr);
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(g_lists.size(), g_cases.size());
  for (size_t i = 0; i < g_cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g_lists[i], g_cases[i].numbers);
    EXPECT_EQ(g_results[i] == 0, !g_cases[i].numbers.empty());
  }
  EXPECT_TRUE(host::state().log.contains("ERROR: The variable list zz: names no variable of data set WORK.D."));
  // x1-x9 finds x1 and x2, so the first missing name, x3, is the one reported.
  EXPECT_TRUE(host::state().log.contains("ERROR: Variable x3 not found in data set WORK.D."));
  std::vector<int32_t> appends;
  for (int i = 0; i < 25; ++i) appends.push_back(i);
  // After the 25 indexes comes the capacity. Starting from ten, 40 is what two doublings give: 10,
  // 20, 40.
  appends.push_back(40);
  // Appending to a null list returns -1 as its index.
  appends.push_back(-1);
  EXPECT_EQ(g_appends, appends);
  EXPECT_EQ(g_texts, (std::vector<std::string>{"first one", "two", "null"}));
}

// A data set object that hands out its rows through its own next-row operation.
struct FakeRows {
  DataSetObject object{};
  void* ops[1] = {};
  std::vector<double> rows;
  size_t next = 0;
};
// Global because fake_next_row is given just the cursor. The cursor's row points into the rows
// vector, so the vector must not change while a feed runs.
FakeRows g_fake;

// At the end of the rows it takes the cursor out of reading, as a host data set does.
int32_t fake_next_row(InputCursor* cursor) {
  cursor->row = g_fake.next < g_fake.rows.size() ? &g_fake.rows[g_fake.next++] : nullptr;
  if (!cursor->row) cursor->flags &= ~kCursorReading;
  return 0;
}

// A reader with its own copy call, which copies the current row's value to the reader's destination.
struct FakeCopier {
  ReaderCopyFn fn;
  VariableReader* reader;
};
// The 32 bytes of head put the routine pointer at offset 0x20.
struct FakeSource {
  uint8_t head[0x20];
  void* routine;
};
// Takes the value from the data set object's current row, which fake_next_row does not set. The
// feed has to store it there between the two calls.
void fake_copy(void* copier) {
  auto* c = static_cast<FakeCopier*>(copier);
  std::memcpy(c->reader->destination, g_fake.object.current_row, sizeof(double));
}

struct FeedCall {
  int64_t capacity;
  int32_t result;
  int64_t count;
};
std::vector<FeedCall> g_feed;
std::vector<double> g_buffer;

void call_feed(RunContext* run) {
  g_fake.object.ops = g_fake.ops;
  g_fake.ops[0] = reinterpret_cast<void*>(&fake_next_row);
  InputCursor cursor{};
  cursor.data_set = &g_fake.object;
  VariableReader reader{};
  FakeSource source{};
  source.routine = reinterpret_cast<void*>(&fake_copy);
  FakeCopier copier{&fake_copy, &reader};
  reader.flags = kReaderOwnCopy;
  reader.source = &source;
  reader.copier = &copier;
  // The fake cursor and reader live on this function's stack, so the step's own pointers are kept
  // here and put back before the return.
  InputCursor* kept_cursor = run->input_cursor;
  VariableReader* kept_reader = run->row_reader;
  run->input_cursor = &cursor;
  run->row_reader = &reader;
  g_buffer.assign(8, 0.0);
  int64_t count = 0;
  for (int64_t capacity : {1, 1, 5, 3}) {
    // The call with capacity 5 writes from element 2 on, which leaves element 0 as the second call
    // left it. Elements 2 to 6 still fit in the buffer of 8.
    int32_t result = stmt_feed_levelization(nullptr, g_buffer.data() + (capacity == 5 ? 2 : 0), &count, capacity,
                                            sizeof(double));
    g_feed.push_back({capacity, result, count});
  }
  run->input_cursor = kept_cursor;
  run->row_reader = kept_reader;
}

TEST_F(HostParserTest, LevelizationFeedFillsTheBufferUpToItsCapacity) {
  g_fake = FakeRows{};
  g_fake.rows = {10, 20, 30};
  g_feed.clear();
  drv_set_session_hook(&call_feed);
  host::StepResult r = test::run_zorvel({"proc zorvel data=d", "model y ="});
  drv_set_session_hook(nullptr);
  EXPECT_EQ(r.code, 0);
  // Capacity 1: one row and 0; the next call the second row; then the last row and the end.
  ASSERT_EQ(g_feed.size(), 4u);
  EXPECT_EQ(g_feed[0].result, 0);
  EXPECT_EQ(g_feed[0].count, 1);
  EXPECT_EQ(g_feed[1].result, 0);
  EXPECT_EQ(g_feed[1].count, 1);
  EXPECT_EQ(g_feed[2].result, 1);
  EXPECT_EQ(g_feed[2].count, 1);
  EXPECT_EQ(g_feed[3].result, 1);  // exhausted
  EXPECT_EQ(g_feed[3].count, 0);
  // The second call started at the front of the buffer again, so 20 replaced the 10 of the first
  // call.
  EXPECT_EQ(g_buffer[0], 20);
  EXPECT_EQ(g_buffer[2], 30);
  EXPECT_EQ(g_fake.object.rows_read, 3);
}

}  // namespace
}  // namespace zyl

namespace zyl {
namespace {

// What the effect actions of a parse through the module's statement callbacks see.
struct StateSeen {
  void* state;
  int32_t model_index;
};
std::vector<StateSeen> g_states;
// Values copied out of the parse pass before its pool is destroyed. The pointers in records are
// dead by the time the test looks at them and may just be compared.
struct TwoModels {
  int32_t model_statements = 0;
  int32_t effect_name_width = 0;
  bool action_stored = false;
  std::vector<int32_t> model_index, name_width, new_variable_slot;
  std::vector<bool> chains_empty_at_home;
  std::vector<void*> records;
  bool data_set_kept = false;
};
TwoModels g_two;

int32_t record_state(GrammarDescriptor*, ParserToken*, const ActionRecord*) {
  auto* s = static_cast<EffectListState*>(efp_context()->effect_state);
  g_states.push_back({s, s ? s->model_index : -1});
  return 0;
}

// Parses two MODEL statements with the module's own callbacks and a parse pass built here. It uses
// the step's shared context, since record_state looks there for the effect state.
void parse_two_models(RunContext* run) {
  host::state().step->statements = {"proc zorvel data=d", "model y = a", "model y = b"};
  ParseContext* ctx = efp_context();
  std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
  ParsePass pass{};
  HostEnvironment* env = current_environment();
  PoolParams params{1, 0, 2, 0};
  pass.temp_pool = env->create_pool(env, &params, 0, nullptr);
  pass.run = run;
  pass.parser_work = host_parser_work();
  ctx->parse_pass = &pass;
  // Set before the parse, so record_state receives the effect actions although the first MODEL
  // statement stores efp_action in the other slot.
  ctx->action = &record_state;
  // The step's own MODEL statement may already be counted, and the count must start from 0 for two
  // statements to give 2.
  run->model_statements = 0;
  GrammarDescriptor* grammar = stmt_build_grammar();
  grammar->parser_work = host_parser_work();
  StatementCallbacks callbacks{};
  callbacks.on_error = reinterpret_cast<void*>(&stmt_on_error);
  callbacks.on_statement = reinterpret_cast<void*>(&stmt_on_statement);
  host_parse(grammar, ctx, 0, &callbacks, 0, 0);
  host_free_object(callbacks.on_error);
  host_free_object(callbacks.on_statement);

  g_two.model_statements = run->model_statements;
  g_two.effect_name_width = pass.effect_name_width;
  g_two.action_stored = ctx->statement_action == &efp_action;
  g_two.data_set_kept = pass.saved_data_set == ctx->data_set && ctx->data_set != nullptr;
  for (int32_t i = 0; i < run->model_statements; ++i) {
    EffectListState& s = pass.model_states[i];
    g_two.model_index.push_back(s.model_index);
    g_two.name_width.push_back(s.name_width);
    g_two.new_variable_slot.push_back(s.new_variable_slot);
    // An empty chain's tail points at the head field of the same record. A plain byte copy to a
    // larger array would leave it pointing into the old one.
    g_two.chains_empty_at_home.push_back(s.term_tail == &s.term_head && s.effect_tail == &s.effect_head);
    g_two.records.push_back(&s);
  }
  // The pass is a local and its states lie in the pool, so the context must drop both pointers
  // before they go.
  ctx->parse_pass = nullptr;
  ctx->effect_state = nullptr;
  pass.temp_pool->destroy(pass.temp_pool);
}

TEST_F(HostParserTest, EachModelStatementGetsItsEffectListState) {
  g_two = TwoModels{};
  g_states.clear();
  drv_set_session_hook(&parse_two_models);
  host::StepResult r = test::run_zorvel({"proc zorvel data=d", "model y ="});
  drv_set_session_hook(nullptr);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(g_two.model_statements, 2);
  EXPECT_EQ(g_two.effect_name_width, 20);
  EXPECT_TRUE(g_two.action_stored);
  EXPECT_TRUE(g_two.data_set_kept);
  EXPECT_EQ(g_two.model_index, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(g_two.name_width, (std::vector<int32_t>{20, 20}));
  EXPECT_EQ(g_two.new_variable_slot, (std::vector<int32_t>{1, 1}));
  // The first record was copied when the array grew; its empty chains point at its own fields.
  EXPECT_EQ(g_two.chains_empty_at_home, (std::vector<bool>{true, true}));
  // Each statement's actions worked on its own state: six for the first, six for the second.
  ASSERT_EQ(g_states.size(), 12u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(g_states[i].model_index, 0);
  for (size_t i = 6; i < 12; ++i) {
    EXPECT_EQ(g_states[i].model_index, 1);
    // The address is compared for the second state alone. The first was moved when the array grew,
    // so the pointer its actions saw is no longer its place.
    EXPECT_EQ(g_states[i].state, g_two.records[1]);
  }
}

}  // namespace
}  // namespace zyl
