// Names of EFFECT statements inside effect lists: a name that an earlier EFFECT statement defined
// stands for that statement's effect, kept in the crossed list as -10000000 - k (k counts the
// EFFECT statements from 0).
#include <cstring>

#include "host/effect_actions.h"
#include "host/effect_parser.h"

namespace zyl {

namespace {

constexpr int kNameSlot = 0;

bool is_effect_statement(const StatementRecord* s) { return s->block && std::strncmp(s->name, "EFFECT ", 7) == 0; }

bool same_name(const char* a, int32_t an, const char* b, int32_t bn) {
  if (an != bn) return false;
  for (int32_t i = 0; i < an; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool statement_name(const StatementRecord* s, char** text, int32_t* length) {
  const OptionSlot& o = s->slot(kNameSlot);
  if (!o.given || o.type != kListTexts || o.count <= 0) return false;
  return efp_list_item(static_cast<const ParserNameBlock*>(o.elements), 0, text, length) == 0;
}

}  // namespace

int32_t efp_find_constructed(const char* name, int32_t length) {
  ParseContext* ctx = efp_context();
  int32_t k = 0;
  for (StatementRecord* s = ctx ? ctx->first : nullptr; s; s = s->next) {
    // Only statements before the one being read define names for it.
    if (s == ctx->current) break;
    if (!is_effect_statement(s)) continue;
    char* text = nullptr;
    int32_t n = 0;
    if (statement_name(s, &text, &n) && same_name(text, n, name, length)) return k;
    ++k;
  }
  return -1;
}

bool efp_constructed_name(int32_t k, const char** text, int32_t* length) {
  ParseContext* ctx = efp_context();
  for (StatementRecord* s = ctx ? ctx->first : nullptr; s; s = s->next) {
    if (!is_effect_statement(s) || k-- > 0) continue;
    char* t = nullptr;
    int32_t n = 0;
    if (!statement_name(s, &t, &n)) return false;
    *text = t;
    *length = n;
    return true;
  }
  return false;
}

}  // namespace zyl
