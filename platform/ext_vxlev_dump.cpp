// The dump of a vxlev instance for tests and for users who ask why a model looks as it does: the
// variables with their roles and options, the levels of the current BY group, and the models with
// their effects. DEBUG=LEV asks for it at every BY group.
#include <cctype>
#include <cstdio>
#include <string>

#include "platform/ext_vxlev.h"
#include "platform/ext_vxlev_impl.h"
#include "platform/formatter.h"
#include "platform/host_state.h"

namespace zyl::host {

namespace {

// Turns the instance's in-memory state into text lines for the host's log, every one sent through
// this helper and so prefixed "LEV: ". lev_dump drives the work: it has the current group
// levelized, then passes each variable to dump_variable and each model to dump_model, which build
// their lines from the small *_text functions. lev_dump does not consult lev_dump_wanted, so
// testing the option is left to the caller. The instance's message list is shared with its error
// object, and lev_dump puts it back as it was before returning.
void line(const std::string& text) { state().log.line("LEV: " + text); }

// Roles are a bit set indexed by role number, so a variable can have several; they print in table
// order, and a bit without a table entry prints nothing.
std::string roles_text(uint32_t roles) {
  static const std::pair<int32_t, const char*> names[] = {
      {kLevRoleResponse, "response"}, {kLevRoleClass, "CLASS"},   {kLevRoleContinuous, "continuous"},
      {kLevRoleTrials, "trials"},     {kLevRoleOffset, "offset"}, {kLevRoleBy, "BY"}};
  std::string out;
  for (auto [role, name] : names) {
    if (!(roles & (1u << role))) continue;
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

std::string order_text(int32_t order) {
  switch (order) {
    case kOrderData:
      return "DATA";
    case kOrderFreq:
      return "FREQ";
    case kOrderInternal:
      return "INTERNAL";
    case kOrderFreqFormatted:
      return "FREQFORMATTED";
    case kOrderFreqData:
      return "FREQDATA";
    case kOrderFreqInternal:
      return "FREQINTERNAL";
    default:
      return "FORMATTED";
  }
}

std::string kind_text(int32_t kind, const std::string& text) {
  switch (kind) {
    case kLevelFirst:
      return "FIRST";
    case kLevelLast:
      return "LAST";
    case kLevelText:
      return "'" + text + "'";
    default:
      return "";
  }
}

void dump_variable(const LevVar& v, bool group) {
  std::string head = "Variable " + v.name + " (" + std::to_string(v.number) + "): " + roles_text(v.roles) + ", " +
                     (v.type == kVarNumeric ? "numeric" : "character");
  // Order, coding, event and reference describe levels, so a variable without levels ends here.
  if (!v.levelized) {
    line(head);
    return;
  }
  head += ", order " + order_text(v.order);
  if (v.descending) head += " DESCENDING";
  if (!v.format_text.empty()) head += ", format " + v.format_text;
  if (v.roles & (1u << kLevRoleClass)) head += v.coding == kCodingReference ? ", coding REF" : ", coding EFFECT";
  if (v.event_kind != 0) head += ", event " + kind_text(v.event_kind, v.event_text);
  if (v.ref_kind != 0) head += ", reference " + kind_text(v.ref_kind, v.ref_text);
  if (v.missing_level) head += ", missing values form a level";
  // Without a levelized group only the options are shown, not the level list.
  if (!group) {
    line(head);
    return;
  }
  head += ": " + std::to_string(v.levels.size()) + (v.levels.size() == 1 ? " level" : " levels");
  line(head);
  for (size_t i = 0; i < v.levels.size(); ++i) {
    const LevLevel& l = v.levels[i];
    std::string text = "  " + std::to_string(i + 1) + " '" + l.key + "' (" + std::to_string(l.count) + ")";
    // Both indexes count from 0 while the printed number counts from 1: event_index 0 marks the
    // line numbered 1. A negative index marks no line.
    if (static_cast<int32_t>(i) == v.abi.event_index) text += " event";
    if (static_cast<int32_t>(i) == v.abi.ref_index) text += " reference";
    line(text);
  }
}

std::string effect_text(const LevEffect& e) {
  // The first CLASS variables of the request are the crossed ones.
  std::string crossed, nested, continuous;
  int32_t crossed_left = e.crossed_count;
  for (const LevVar* v : e.vars) {
    // The countdown runs only for levelized variables, because the conditional tests that first; a
    // continuous variable uses up no crossed place. With crossed_count 1 and variables A, X, B,
    // where only X is continuous, A is crossed, X continuous and B nested, giving "A(B)*X".
    std::string& part = !v->levelized ? continuous : crossed_left-- > 0 ? crossed : nested;
    if (!part.empty()) part += "*";
    part += v->name;
  }
  std::string out = crossed;
  if (!nested.empty()) out += "(" + nested + ")";
  if (!continuous.empty()) out += (out.empty() ? "" : "*") + continuous;
  return out;
}

void dump_model(const LevModel& m) {
  const uint8_t* o = m.abi.options;
  std::string head = "Model " + utf16_to_utf8(m.name.data(), static_cast<long>(m.name.size())) + ":";
  head += (o[0] & kLevOptNoIntercept) ? " no intercept" : " intercept";
  head += (o[0] & kLevOptOwnCoding) ? ", each variable's coding" : ", a column per level";
  if (m.response) head += ", response " + m.response->name;
  if (m.trials) head += ", trials " + m.trials->name;
  if (m.offset) head += ", offset " + m.offset->name;
  // The text takes 9 characters for "; options" and 3 for each of the nine bytes, 37 with the
  // terminator, so another option byte would still fit.
  char bytes[64];
  std::snprintf(bytes, sizeof bytes, "; options %02X %02X %02X %02X %02X %02X %02X %02X %02X", o[0], o[1], o[2], o[3],
                o[4], o[5], o[6], o[7], o[8]);
  head += bytes;
  // The column count is shown only once the layout exists, the same condition lev_property uses
  // before it reports one.
  if (m.laid_out)
    head += "; " + std::to_string(m.abi.column_count) + (m.abi.column_count == 1 ? " column" : " columns");
  head += "; " + std::to_string(m.effects.size()) + (m.effects.size() == 1 ? " effect" : " effects");
  if (!m.ended) head += " (not ended)";
  line(head);
  for (const LevEffect& e : m.effects) {
    std::string vars = effect_text(e);
    // An effect without variables, such as an intercept, prints its name alone.
    line("  " + e.name + (vars.empty() ? "" : " = " + vars));
  }
}

}  // namespace

// The match ignores case and looks for LEV anywhere in the option's value, so it can stand among
// other words. An option that was not set counts as no.
bool lev_dump_wanted() {
  auto it = state().settings.find("OPTION.DEBUG");
  if (it == state().settings.end()) return false;
  std::string v = it->second;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, which a plain char can hold.
  for (char& c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return v.find("LEV") != std::string::npos;
}

void lev_dump(LevInstance* instance) {
  LevImpl* impl = lev_impl(instance);
  if (!impl) return;
  // The messages of a failure belong to the module's next look at the error object.
  auto kept = impl->messages;
  // A failed levelization does not stop the dump: its messages replace the BY group line below,
  // and variables then print without levels.
  int32_t status = lev_levelize(impl);
  bool group = status == 0;
  // Past the last BY group there is nothing to show.
  if (group && impl->row_count == 0) {
    // This early return bypasses the restore at the end, so it needs its own.
    impl->messages = kept;
    return;
  }
  line("Levelization " + (impl->label.empty() ? std::string("vxlev") : impl->label) + ": " +
       std::to_string(impl->vars.size()) + " variables, " + std::to_string(impl->models.size()) + " models, rows of " +
       std::to_string(impl->stride) + " bytes");
  if (group) {
    line("BY group " + std::to_string(impl->group_number) + ": " + std::to_string(impl->row_count) +
         (impl->row_count == 1 ? " observation" : " observations"));
  } else {
    for (const auto& [kind, text] : impl->messages) line(text);
  }
  for (const auto& v : impl->vars) dump_variable(*v, group);
  for (const auto& m : impl->models) dump_model(*m);
  impl->messages = kept;
}

}  // namespace zyl::host
