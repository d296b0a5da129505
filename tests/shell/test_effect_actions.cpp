// The effect actions: names looked up and classified into the PROC statement's continuous and CLASS
// lists, variable-list forms, effects routed into the slots of the statements that name them, the
// index trees of the REPEATED list, and the group-174 errors with their codes.
#include <gtest/gtest.h>

#include <random>

#include "host/effect_actions.h"
#include "test_effect_actions_capture.h"

namespace zyl {
namespace {

// Variables: y 1, x1 2, x2 3, x3 4, a 5, b 6, lbl 7 (character), c 8, abc1 9, abc2 10, s 11, z 12, w 13,
// x5 14 (and no x4).
constexpr const char* kData =
    "y,x1,x2,x3,a,b,lbl,c,abc1,abc2,s,z,w,x5\n"
    "1,2,3,4,1,1,u,8,9,10,1,12,13,1\n"
    "2,3,4,5,2,1,v,9,8,11,1,13,14,2\n"
    "3,4,5,6,1,2,u,8,9,12,2,14,15,3\n"
    "4,5,6,7,2,2,v,9,8,13,2,15,16,4\n";

using Names = std::vector<std::string>;

class EffectActions : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    work_.write("d.csv", kData);
  }
  test::EffectRun run(const std::string& class_list, std::vector<std::string> statements,
                      std::function<void(RunContext*)> extra = {}) {
    statements.insert(statements.begin(), "proc zorvel data=d");
    if (!class_list.empty()) statements.insert(statements.begin() + 1, "class " + class_list);
    return test::run_effects(statements, "", std::move(extra));
  }
  test::WorkFolder work_;
};

TEST_F(EffectActions, NamesAreClassifiedIntoTheProcLists) {
  test::EffectRun r = run("a b s", {"model y = z a*z x1*x1 b(a) w"});
  ASSERT_EQ(r.parse.code, 0);
  EXPECT_EQ(r.names("MODEL"), (Names{"z", "z*a", "x1*x1", "b(a)", "w"}));
  // Continuous variables in order of first appearance; CLASS variables as the CLASS statement gave them.
  EXPECT_EQ(r.continuous, (Names{"z", "x1", "w"}));
  EXPECT_EQ(r.classes, (Names{"a", "b", "s"}));
  const auto& e = r.effects("MODEL");
  EXPECT_EQ(e[1].continuous_positions, std::vector<int32_t>{0});
  EXPECT_EQ(e[1].crossed_positions, std::vector<int32_t>{0});
  // A continuous variable crossed with itself is kept twice; nested variables are CLASS positions.
  EXPECT_EQ(e[2].continuous_positions, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(e[3].crossed_positions, std::vector<int32_t>{1});
  EXPECT_EQ(e[3].nested_positions, std::vector<int32_t>{0});
}

// The actions ask the host parser for the token after a name; an empty statement before the list
// must not confuse it.
TEST_F(EffectActions, EmptyStatementsBeforeTheList) {
  test::EffectRun r = test::run_effects({"proc zorvel data=d", "", "class a b", "", "model y = a*b abc:"});
  ASSERT_EQ(r.parse.code, 0);
  EXPECT_EQ(r.names("MODEL"), (Names{"a*b", "abc1", "abc2"}));
}

TEST_F(EffectActions, VariableListsGiveOneEffectPerVariable) {
  const struct {
    const char* class_list;
    const char* effects;
    Names names;
    Names continuous;
  } cases[] = {
      {"a", "x1-x3", {"x1", "x2", "x3"}, {"x1", "x2", "x3"}},
      // The end variables are taken back from the continuous list and come again in range order,
      // unless an effect already holds them.
      {"a", "x3 x1-x3", {"x3", "x1", "x2"}, {"x3", "x1", "x2"}},
      {"x2", "x1-x3", {"x1", "x2", "x3"}, {"x1", "x3"}},
      {"a", "x1--x3", {"x1", "x2", "x3"}, {"x1", "x2", "x3"}},
      {"a b", "x2-numeric-c", {"x2", "x3", "a", "b", "c"}, {"x2", "x3", "c"}},
      {"lbl", "a-character-c", {"lbl"}, {}},
      {"a", "abc:", {"abc1", "abc2"}, {"abc1", "abc2"}},
      {"a", "'abc'n:", {"abc1", "abc2"}, {"abc1", "abc2"}},
      {"a", "ABC:", {"abc1", "abc2"}, {"abc1", "abc2"}},
      {"lbl", "_character_", {"lbl"}, {}},
      {"lbl", "_char_", {"lbl"}, {}},
      {"a b s lbl",
       "_numeric_",
       {"y", "x1", "x2", "x3", "a", "b", "c", "abc1", "abc2", "s", "z", "w", "x5"},
       {"y", "x1", "x2", "x3", "c", "abc1", "abc2", "z", "w", "x5"}},
      // A prefix item is a bar item of one term: its effects are named like terms.
      {"a", "a abc: a", {"a", "abc1", "abc2"}, {"abc1", "abc2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.effects);
    test::EffectRun r = run(c.class_list, {std::string("model y = ") + c.effects});
    ASSERT_EQ(r.parse.code, 0);
    EXPECT_EQ(r.names("MODEL"), c.names);
    EXPECT_EQ(r.continuous, c.continuous);
  }
}

TEST_F(EffectActions, AnEffectExistsOnceAndEveryStatementPointsToIt) {
  test::EffectRun r =
      run("a b s", {"model y = a x1 a*x1 a", "random x1*a a / subject=s", "estimate 'e' a 1 a 2 x1*a 1 | b 1"});
  ASSERT_EQ(r.parse.code, 0);
  EXPECT_EQ(r.names("MODEL"), (Names{"a", "x1", "x1*a"}));
  const auto& model = r.effects("MODEL");
  const auto& random = r.effects("RANDOM");
  ASSERT_EQ(random.size(), 2u);
  EXPECT_EQ(random[0].node, model[2].node);
  EXPECT_EQ(random[1].node, model[0].node);
  EXPECT_EQ(r.names("RANDOM", 2), Names{"s"});
  // ESTIMATE may name an effect more than once; after its bar it may name new ones.
  const auto& estimate = r.effects("ESTIMATE");
  ASSERT_EQ(estimate.size(), 3u);
  EXPECT_EQ(estimate[0].node, model[0].node);
  EXPECT_EQ(estimate[1].node, model[0].node);
  EXPECT_EQ(estimate[2].node, model[2].node);
  EXPECT_EQ(r.names("ESTIMATE", 4), Names{"b"});
  EXPECT_EQ(r.chain_names(), (Names{"a", "x1", "x1*a", "s", "b"}));
}

// The REPEATED list is parsed with index trees; it finds the effects of earlier statements in them.
TEST_F(EffectActions, RepeatedListFindsEarlierEffectsThroughItsTrees) {
  const struct {
    const char* repeated;
    const char* name;
    int model_effect;  // index of the MODEL effect it must be, -1 for a new one
    Names continuous;
  } cases[] = {
      {"x1*a", "x1*a", 2, {"x1"}},          {"a", "a", 0, {"x1"}},
      {"x1-x1", "x1", 1, {"x1"}},           {"x2", "x2", -1, {"x1", "x2"}},
      {"x2*x1", "x1*x2", -1, {"x1", "x2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repeated);
    test::EffectRun r = run("a s", {"model y = a x1 a*x1", std::string("repeated ") + c.repeated + " / subject=s"});
    ASSERT_EQ(r.parse.code, 0);
    ASSERT_EQ(r.names("REPEATED"), Names{c.name});
    if (c.model_effect >= 0) {
      EXPECT_EQ(r.effects("REPEATED")[0].node, r.effects("MODEL")[static_cast<size_t>(c.model_effect)].node);
    }
    EXPECT_EQ(r.chain.size(), 3u + (c.model_effect < 0 ? 1u : 0u) + 1u);  // and s
    EXPECT_EQ(r.continuous, c.continuous);
  }
}

TEST_F(EffectActions, EffectErrorsGiveTheirMessagesAndCodes) {
  const struct {
    const char* name;
    std::string class_list;
    std::vector<std::string> statements;
    int32_t code;
    std::vector<std::string> messages;
  } cases[] = {
      {"nested continuous variable", "a", {"model y = a(x1)"}, 2000, {"ERROR: Only CLASS variables can be nested"}},
      {"unknown name", "a", {"model y = a nosuch"}, 2000, {"ERROR: Variable nosuch not found."}},
      {"unknown nested name", "a", {"model y = a(nosuch)"}, 2000, {"ERROR: Variable nosuch not found."}},
      {"range end with two variables",
       "a b",
       {"model y = a*b-x3"},
       2000,
       {"ERROR: The ends of a variable range must be single variables."}},
      {"character variable outside CLASS",
       "a",
       {"model y = x1 lbl"},
       2000,
       {"ERROR: The variable lbl is a character variable"}},
      {"character variable crossed",
       "a",
       {"model y = a*lbl"},
       2000,
       {"ERROR: The variable lbl is a character variable"}},
      {"character variable of a list",
       "a",
       {"model y = _character_"},
       2000,
       {"ERROR: The variable lbl is a character variable"}},
      {"prefix after *", "a", {"model y = a*abc:"}, 2000, {"ERROR: A name prefix (name:) must stand alone"}},
      {"prefix after a bar", "a", {"model y = a|abc:"}, 2000, {"ERROR: A name prefix (name:) must stand alone"}},
      {"prefix of no variable", "a", {"model y = qq:"}, 2000, {"ERROR: The variable list qq: names no variable"}},
      {"range end that is no variable", "a", {"model y = x1-x4"}, 2000, {"ERROR: Variable x4 not found."}},
      {"range with a missing variable",
       "a",
       {"model y = x1-x5"},
       2000,
       {"ERROR: Variable x4 not found in data set WORK.D."}},
      {"ESTIMATE effect not in the model",
       "a b",
       {"model y = a", "estimate 'e' b 1"},
       2000,
       {"ERROR: The effects of the ESTIMATE statement must be effects of an earlier statement or INTERCEPT."}},
      {"ESTIMATE crossing not in the model",
       "a b",
       {"model y = a b", "estimate 'e' a*b 1"},
       2000,
       {"ERROR: The effects of the ESTIMATE statement must be effects"}},
      {"ESTIMATE INTERCEPT", "a", {"model y = a", "estimate 'e' intercept 1 a 1"}, 0, {}},
      {"ESTIMATE new effect after its bar", "a b", {"model y = a", "estimate 'e' a 1 | b 1"}, 0, {}},
      {"limit without a bar",
       "a",
       {"model y = a@2"},
       0,
       {"WARNING: The interaction limit after @ is ignored because the effect list item has no bars."}},
      // Without a data set the names cannot be judged: the missing data set is reported.
      {"no data set",
       "",
       {"model y = a x1-x3 abc: _numeric_ b(c) intercept"},
       1008,
       {"ERROR: No input data set was specified."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> statements = c.statements;
    if (!c.class_list.empty()) statements.insert(statements.begin(), "class " + c.class_list);
    statements.insert(statements.begin(), std::string("proc zorvel") + (c.code == 1008 ? "" : " data=d"));
    test::EffectRun r = test::run_effects(statements);
    EXPECT_EQ(r.parse.code, c.code);
    for (const auto& m : c.messages) EXPECT_TRUE(r.parse.logged(m)) << m;
    if (c.code == 0 || c.code == 1008) {
      EXPECT_FALSE(r.parse.logged("ERROR: The ")) << "no effect error";
      EXPECT_FALSE(r.parse.logged("ERROR: Variable"));
    }
  }
  // The effect of an item with a dropped limit is still made.
  test::EffectRun r = run("a", {"model y = a@2"});
  EXPECT_EQ(r.names("MODEL"), Names{"a"});
}

// ---------------------------------------------------------------------------------------------
// The actions driven directly, as the host parser calls them, inside a running step: forms the
// grammar never produces, the limits, and the index trees against the plain searches.

class DirectActions {
 public:
  DirectActions(RunContext* run, const char* statement, bool tree_mode) : run_(run), ctx_(efp_context()) {
    saved_state_ = ctx_->effect_state;
    saved_current_ = ctx_->current;
    saved_slot_ = ctx_->effect_slot;
    saved_error_ = ctx_->error_word;
    std::memset(static_cast<void*>(&state_), 0, sizeof state_);
    state_.name_width = 20;
    state_.new_variable_slot = 1;
    state_.term_tail = &state_.term_head;
    state_.effect_tail = &state_.effect_head;
    std::memset(static_cast<void*>(&record_), 0, sizeof record_);
    std::snprintf(record_.name, sizeof record_.name, "%-8s", statement);
    std::memset(static_cast<void*>(slots_), 0, sizeof slots_);
    record_.block = slots_;
    record_.slot_count = 2;
    ctx_->effect_state = &state_;
    ctx_->current = &record_;
    ctx_->effect_slot = 1;
    ctx_->error_word = 0;
    if (tree_mode) act(16);
  }
  ~DirectActions() {
    if (state_.tree_mode) act(17);
    ctx_->effect_state = saved_state_;
    ctx_->current = saved_current_;
    ctx_->effect_slot = saved_slot_;
    ctx_->error_word = saved_error_;
  }
  int32_t act(int16_t number, int16_t argument = 0) {
    ActionRecord record{0, number, argument};
    return efp_action(nullptr, nullptr, &record);
  }
  // A term of crossed names and nested names, as actions 0, 1, 2 and 5 make it.
  void term(const std::vector<std::string>& crossed, const std::vector<std::string>& nested = {}) {
    act(0);
    for (const auto& n : crossed) add(n, false);
    for (const auto& n : nested) add(n, true);
    act(5);
  }
  int16_t error() const { return ctx_->error_word; }
  EffectListState& state() { return state_; }
  OptionSlot& slot() { return slots_[1]; }
  std::vector<std::string> routed() {
    std::vector<std::string> out;
    for (int32_t i = 0; i < slots_[1].count; ++i)
      out.push_back(shape(static_cast<EffectNode**>(slots_[1].elements)[i]));
    return out;
  }
  std::vector<std::string> chain() {
    std::vector<std::string> out;
    for (EffectNode* e = state_.effect_head; e; e = e->next) out.push_back(shape(e));
    return out;
  }
  std::string shape(const EffectNode* e) {
    OptionSlot& s1 = efp_context()->first->slot(1);
    OptionSlot& s2 = efp_context()->first->slot(2);
    return test::view_of(run_, e, s1, s2).shape() + "=" + std::string(e->name, static_cast<size_t>(e->name_length));
  }

 private:
  // Action 1 or 2 for one name; nothing when action 0 made no term (after an error).
  void add(const std::string& name, bool nested) {
    if (!state_.current_effect) return;
    int32_t number = 0;
    host_ds_find_variable(ctx_->data_set, name.c_str(), static_cast<int32_t>(name.size()), &number, 0);
    ASSERT_GT(number, 0) << name;
    int32_t position = 0;
    int32_t role = efp_variable_role(number, 1, &position, 0);
    efp_add_variable(position, state_.current_effect, nested ? kRoleNested : role, nullptr);
  }
  RunContext* run_;
  ParseContext* ctx_;
  EffectListState state_;
  StatementRecord record_;
  OptionSlot slots_[2];
  void* saved_state_;
  StatementRecord* saved_current_;
  int16_t saved_slot_;
  int16_t saved_error_;
};

TEST_F(EffectActions, FormsTheGrammarNeverMakes) {
  struct Outcome {
    int16_t error = -1;
  };
  std::vector<Outcome> outcomes(3);
  test::EffectRun r = run("a b", {"model y = a"}, [&](RunContext* run) {
    {
      // A range and a bar in one item.
      DirectActions d(run, "RANDOM", false);
      d.term({"x1"});
      d.act(10, 1);
      d.term({"x3"});
      d.act(10, 0);
      d.term({"a"});
      d.act(6);
      outcomes[0].error = d.error();
    }
    {
      // ":" with no name before it.
      DirectActions d(run, "RANDOM", false);
      d.act(10, 5);
      d.act(6);
      outcomes[1].error = d.error();
    }
    {
      // Actions after an error do nothing.
      DirectActions d(run, "RANDOM", false);
      efp_context()->error_word = 2000;
      d.term({"b"});
      d.act(6);
      outcomes[2].error = static_cast<int16_t>(d.slot().count + d.chain().size());
    }
  });
  ASSERT_EQ(r.parse.code, 0);
  EXPECT_EQ(outcomes[0].error, 2000);
  EXPECT_TRUE(r.parse.logged(
      "ERROR: An effect list item can hold only one variable-list operator, and bars cannot be mixed with another "
      "operator."));
  EXPECT_EQ(outcomes[1].error, 2000);
  EXPECT_TRUE(r.parse.logged("ERROR: A name prefix (name:) must stand alone"));
  EXPECT_EQ(outcomes[2].error, 0);
}

TEST_F(EffectActions, TooManyEffectsEndTheStep) {
  // The chain's counter at its limit (tree mode keeps counting across items).
  test::EffectRun r = run("a", {"model y = a"}, [&](RunContext* run) {
    DirectActions d(run, "RANDOM", true);
    d.state().effect_count = 2147483647.0;
    d.term({"a"});
    d.act(6);
  });
  EXPECT_EQ(r.parse.code, 1012);
  EXPECT_TRUE(r.parse.logged("ERROR: There are too many effects: at most 2147483647 effects can be given."));
  // An option slot that is full.
  r = run("a", {"model y = a"}, [&](RunContext* run) {
    DirectActions d(run, "ESTIMATE", false);
    d.slot().count = 2147483647;
    d.term({"a"});
    d.act(6);
  });
  EXPECT_EQ(r.parse.code, 1012);
  EXPECT_TRUE(r.parse.logged("ERROR: There are too many effects"));
}

// Random lists of items parsed with and without the index trees give the same effects, slots and
// PROC lists.
TEST_F(EffectActions, IndexTreesChangeNothingButTheSearch) {
  const char* names[] = {"a", "b", "c", "x1", "x2", "x3", "z", "w"};
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // An item: {kind, terms}; kind 0 bars (with a limit), 1 a numbered range, 2 _NUMERIC_.
    struct Item {
      int kind;
      int limit;
      std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> terms;
    };
    std::vector<Item> items;
    for (int i = 0, n = 1 + static_cast<int>(rng() % 12); i < n; ++i) {
      Item item{0, 0, {}};
      int pick = static_cast<int>(rng() % 10);
      if (pick == 0) {
        item.kind = 1;
        item.terms = {{{"x1"}, {}}, {{rng() % 2 ? "x3" : "x2"}, {}}};
      } else if (pick == 1) {
        item.kind = 2;
      } else {
        for (int t = 0, nt = 1 + static_cast<int>(rng() % 3); t < nt; ++t) {
          std::vector<std::string> crossed, nested;
          for (int v = 0, nv = 1 + static_cast<int>(rng() % 2); v < nv; ++v) crossed.push_back(names[rng() % 8]);
          if (rng() % 4 == 0) nested.push_back(rng() % 2 ? "a" : "b");
          item.terms.push_back({crossed, nested});
        }
        item.limit = rng() % 3 == 0 ? 2 : 0;
      }
      items.push_back(item);
    }
    std::vector<std::string> results[2];
    test::EffectRun r = run("a b c", {"model y = a"}, [&](RunContext* run) {
      OptionSlot& continuous = efp_context()->first->slot(1);
      int32_t before = continuous.count;
      for (int tree = 0; tree < 2; ++tree) {
        continuous.count = before;
        DirectActions d(run, "RANDOM", tree == 1);
        for (const Item& item : items) {
          d.act(8);
          d.act(7);
          if (item.kind == 2) {
            d.act(10, 6);
          } else {
            for (size_t t = 0; t < item.terms.size(); ++t) {
              if (t > 0) d.act(10, item.kind == 1 ? 1 : 0);
              d.term(item.terms[t].first, item.terms[t].second);
            }
            if (item.terms.size() > 1) d.state().interaction_limit = item.limit;
          }
          d.act(6);
          ASSERT_EQ(d.error(), 0);
        }
        results[tree] = d.routed();
        results[tree].push_back("|");
        for (const auto& s : d.chain()) results[tree].push_back(s);
        results[tree].push_back("|");
        for (const auto& n : test::slot_names(run, continuous)) results[tree].push_back(n);
      }
    });
    ASSERT_EQ(r.parse.code, 0);
    EXPECT_EQ(results[1], results[0]);
    EXPECT_GT(results[0].size(), 2u);
  }
}

}  // namespace
}  // namespace zyl
