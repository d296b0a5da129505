// The PREDDIST statement: the PreddistSpec with the output and predictive data
// sets, the number of draws and the choice-set layout, and the check that the
// predictive data set carries every model variable with the input's type. Any
// problem switches the predictive output off with code 4.
#include <cstring>
#include <string>
#include <vector>

#include "proc/level_reading.h"
#include "records/kestran_model_spec.h"
#include "choice/reader_support.h"
#include "choice/stages.h"
#include "choice/statement_slots.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/parse_support.h"
#include "host/text.h"

namespace zyl {

namespace {

using namespace kestran;

constexpr int32_t kAttrObservations = 2;
constexpr int32_t kAttrLibrary = 11;
constexpr int32_t kAttrMember = 166;
constexpr int32_t kRelationUnusable = 1;
constexpr int32_t kRelationSameRows = 2;
constexpr float kMostDraws = 1000000.0f;

// The attribute call fills this through an untyped pointer, so the layout must stay as it is: a
// 16-bit length, six bytes of padding, then the pointer.
struct MemberName {
  int16_t length;
  int16_t pad[3];
  const char* text;
};

// "LIBRARY.MEMBER" of a data set.
std::string data_set_name(void* data_set) {
  char library[8];
  // The library field has no terminator. Filling it with blanks lets the trimmed length find the
  // end, so a four-letter library contributes four characters and not eight.
  std::memset(library, ' ', sizeof library);
  MemberName member{};
  host_ds_attribute(data_set, kAttrLibrary, library);
  host_ds_attribute(data_set, kAttrMember, &member);
  std::string name(library, static_cast<size_t>(txt_trimmed_len(library, sizeof library)));
  name += '.';
  if (member.text && member.length > 0) name.append(member.text, static_cast<size_t>(member.length));
  return name;
}

// The linear search keeps the numbers in first-seen order without repeats, so a variable used in
// several effects is checked once.
void add_unique(std::vector<int32_t>& list, int32_t v) {
  for (int32_t x : list)
    if (x == v) return;
  list.push_back(v);
}

}  // namespace

// Gathers the numbers of the variables behind the MODEL effects, the RANDOM effects and the
// subjects into run->pred_variables. ch_stmt_read_preddist only walks that list, so this has to
// run before it.
void ch_stmt_collect_model_variables(ChoiceRunContext* run, ChoiceParsePass* pass) {
  if (run->preddist_statements <= 0) return;
  std::vector<int32_t> numbers;
  int32_t buffer[kLevEffectHandles];
  int32_t n = 0;
  auto add_effect = [&](const EffectNode* e, bool class_only) {
    if (!e || !chr_effect_numbers(pass, e, buffer, &n, kLevEffectHandles)) return;
    // chr_effect_numbers writes the crossed, then the nested, then the continuous variables, so
    // the class variables are the first class_count entries. With two crossed variables and one
    // continuous, n is 3 and class_only keeps the first 2.
    int32_t class_count = e->crossed_count + e->nested_count;
    for (int32_t i = 0; i < (class_only ? class_count : n); ++i) add_unique(numbers, buffer[i]);
  };
  if (StatementRecord* m = chr_statement("MODEL"))
    for (int32_t i = 0; i < chr_count(m, kModelEffects); ++i) add_effect(chr_effect(m, kModelEffects, i), false);
  if (run->random_statements > 0) {
    for (int k = 0; StatementRecord* s = chr_statement("RANDOM", k); ++k)
      for (int32_t i = 0; i < chr_count(s, kRandomEffects); ++i) add_effect(chr_effect(s, kRandomEffects, i), false);
    for (int k = 0; StatementRecord* s = chr_statement("RANDOM", k); ++k)
      if (chr_count(s, kRandomSubject) == 1) add_effect(chr_effect(s, kRandomSubject, 0), true);
  }
  // The pointer is stored even when it is null, because chr_take has already freed the earlier
  // block. The count stays 0 until the numbers are copied.
  auto* list = static_cast<int32_t*>(chr_take(run, run->pred_variables, sizeof(int32_t) * numbers.size()));
  run->pred_variables = list;
  run->pred_variable_count = 0;
  if (!list) return;
  if (!numbers.empty()) std::memcpy(list, numbers.data(), sizeof(int32_t) * numbers.size());
  run->pred_variable_count = static_cast<int32_t>(numbers.size());
}

// A refused statement still returns 0; the caller sees the refusal in preddist_requested and the
// raised code. Nonzero is kept for lack of memory and for a missing analysis model. ctx->nmc must
// be set by now, as it is the default for the draws.
int32_t ch_stmt_read_preddist(ChoiceRunContext* ctx) {
  chr_check_bridge();
  if (ctx->preddist_statements <= 0) return 0;
  StatementRecord* s = chr_statement("PREDDIST");
  if (!s) s = chr_statement("PRED");
  if (!s) return 0;
  MessagePlace place{s};
  auto* spec = static_cast<PreddistSpec*>(chr_take(ctx, ctx->preddist_specs, sizeof(PreddistSpec)));
  ctx->preddist_specs = spec;
  if (!spec) return STEP_NO_MEMORY;

  ctx->preddist_requested = 1;
  const char* catalogue = nullptr;
  int64_t length = 0;
  host_message_text(kGroupKestran, 195, &catalogue, &length);
  // The catalogue's text lives only until its next use: the messages get a
  // copy.
  std::string text = catalogue && length > 0 ? std::string(catalogue, static_cast<size_t>(length)) : "PREDDIST";
  auto text_length = static_cast<int32_t>(text.size());
  auto stop = [&](int32_t number, auto... arguments) {
    host_issue_message(kGroupKestran, number, arguments...);
    ctx->preddist_requested = 0;
    raise_code(ctx, STEP_WARNING);
    return 0;
  };

  DataSetObject* out = chr_given(s, kPredOut) ? s->slot(kPredOut).data_set() : nullptr;
  // Covers both an option that was not given and one whose slot yields no data set.
  if (!out) return stop(181, text_length, text.c_str());
  spec->out_data_set = spec->out_data_set_2 = out;
  double draws = chr_value(s, kPredNsim, ctx->nmc);
  auto single = static_cast<float>(draws);
  // The negated comparison also refuses a NaN. The limit holds for the default too: NMC=2000000
  // without a number of draws here ends in message 185.
  if (!(single >= 1.0f) || single > kMostDraws) return stop(185, 1000000, text_length, text.c_str());
  spec->draws = static_cast<int32_t>(draws);

  DataSetObject* pred = chr_given(s, kPredCovariates) ? s->slot(kPredCovariates).data_set() : nullptr;
  // Without a separate data set the reading is complete: pred_data_set stays null and the set
  // sizes stay 0 from the zero-filled block.
  if (!pred || pred == ctx->input_data_set) return 0;
  std::string pred_name = data_set_name(pred);
  // Two different handles can stand for the same data set, so the names are compared after the
  // pointers.
  if (pred_name == data_set_name(ctx->input_data_set)) return 0;

  int32_t relation = host_ds_relation(ctx->input_data_set, pred);
  if (relation == kRelationUnusable) return stop(206, text_length, text.c_str());
  if (relation == kRelationSameRows) {
    host_issue_message(kGroupKestran, 205, text_length, text.c_str());
    spec->same_rows = 1;
  }
  spec->pred_data_set = spec->pred_data_set_2 = pred;
  int64_t observations = 0;
  host_ds_attribute(pred, kAttrObservations, &observations);
  if (!s->flag(kPredFlagNalternative)) return stop(200, text_length, text.c_str());
  double size = chr_value(s, kPredNalternative, 0);
  // The upper bound also refuses an empty data set, since no size of 2 or more fits into 0
  // observations. The lower bound keeps the divisor below from being 0.
  if (!(size >= 2) || size > static_cast<double>(observations))
    return stop(199, static_cast<int32_t>(observations), text_length, text.c_str());
  spec->set_size = static_cast<int32_t>(size);
  // The sets must fill the data set exactly: 12 observations with size 4 give 3 sets, while size 5
  // leaves a remainder of 2 and is refused.
  if (observations % spec->set_size != 0) return stop(196, text_length, text.c_str());
  spec->set_count = static_cast<int32_t>(observations / spec->set_size);

  if (!chr_find_model(ctx, u"AnaModel1")) {
    raise_code(ctx, STEP_SETUP_FAILED);
    return STEP_SETUP_FAILED;
  }
  // The collected numbers count variables of the input data set and mean nothing in the other one,
  // so each variable is looked up there by its name.
  for (int32_t i = 0; i < ctx->pred_variable_count; ++i) {
    HostVariableDescriptor* info = proc_var_info(ctx->input_data_set, ctx->pred_variables[i]);
    ChrName name = chr_name(info);
    int32_t number = 0;
    if (!info || host_ds_find_variable(pred, name.text, name.length, &number, 0) != 0 || number <= 0)
      return stop(182, name.length, name.text, static_cast<int32_t>(pred_name.size()), pred_name.c_str(), text_length,
                  text.c_str());
    HostVariableDescriptor* other = proc_var_info(pred, number);
    if (!other || other->type != info->type)
      return stop(info->type == kVarCharacter ? 183 : 184, name.length, name.text,
                  static_cast<int32_t>(pred_name.size()), pred_name.c_str(), text_length, text.c_str());
  }
  return 0;
}

}  // namespace zyl
