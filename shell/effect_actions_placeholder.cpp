// The effect action callback until the effect-list parser's actions land: it follows the actions
// (and traces them with the SEM switch) but builds no effects, so effect lists parse and the
// statements' effect slots stay empty.
#include "host/host_api.h"
#include "shell/effect_parser.h"

namespace zyl {

int32_t efp_action(GrammarDescriptor*, ParserToken* token, const ActionRecord* action) {
  ParseContext* ctx = efp_context();
  if (!ctx || ctx->error_word != 0 || !ctx->effect_state || !action) return 0;
  auto* state = static_cast<EffectListState*>(ctx->effect_state);
  state->current_action = action->number;
  if (ctx->sem) {
    int32_t length = token ? token->length : 0;
    host_log_line("efp_action: action %d (%d) at \"%*s\"", action->number, action->argument, length,
                  token && token->text ? token->text : "");
  }
  return 0;
}

}  // namespace zyl
