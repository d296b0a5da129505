#include "platform/grammar_gen.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>

namespace zyl::host::grammar {

namespace {

// ---------------------------------------------------------------------------------------------
// Source tokens

enum class Tok { End, Directive, Ident, Quoted, TokenClass, Action, Colon, Bar, Semi, Slash, Number, Bad };

struct SourceToken {
  Tok kind = Tok::End;
  std::string text;
  int line = 0;
};

class SourceLexer {
 public:
  explicit SourceLexer(std::string_view s) : s_(s) {}

  SourceToken next() {
    skip_space();
    SourceToken t;
    t.line = line_;
    if (pos_ >= s_.size()) return t;
    char c = s_[pos_];
    auto ident_char = [](char ch) {
      return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '$';
    };
    if (c == '%') {
      size_t b = ++pos_;
      while (pos_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      t.kind = Tok::Directive;
      t.text = std::string(s_.substr(b, pos_ - b));
    } else if (std::isdigit(static_cast<unsigned char>(c)) || (c == '-' && pos_ + 1 < s_.size() &&
                                                                std::isdigit(static_cast<unsigned char>(s_[pos_ + 1])))) {
      size_t b = pos_++;
      while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      t.kind = Tok::Number;
      t.text = std::string(s_.substr(b, pos_ - b));
    } else if (ident_char(c)) {
      size_t b = pos_;
      while (pos_ < s_.size() && ident_char(s_[pos_])) ++pos_;
      t.kind = Tok::Ident;
      t.text = std::string(s_.substr(b, pos_ - b));
    } else if (c == '\'') {
      size_t b = ++pos_;
      while (pos_ < s_.size() && s_[pos_] != '\'' && s_[pos_] != '\n') ++pos_;
      if (pos_ >= s_.size() || s_[pos_] != '\'' || pos_ == b) {
        t.kind = Tok::Bad;
        t.text = "unterminated or empty quoted terminal";
        return t;
      }
      t.kind = Tok::Quoted;
      t.text = std::string(s_.substr(b, pos_ - b));
      ++pos_;
    } else if (c == '<') {
      size_t b = ++pos_;
      while (pos_ < s_.size() && ident_char(s_[pos_])) ++pos_;
      if (pos_ >= s_.size() || s_[pos_] != '>' || pos_ == b) {
        t.kind = Tok::Bad;
        t.text = "token class reference without its closing '>'";
        return t;
      }
      t.kind = Tok::TokenClass;
      t.text = std::string(s_.substr(b, pos_ - b));
      ++pos_;
    } else if (c == '{') {
      size_t b = ++pos_;
      while (pos_ < s_.size() && s_[pos_] != '}' && s_[pos_] != '\n') ++pos_;
      if (pos_ >= s_.size() || s_[pos_] != '}') {
        t.kind = Tok::Bad;
        t.text = "action without its closing '}'";
        return t;
      }
      t.kind = Tok::Action;
      t.text = std::string(s_.substr(b, pos_ - b));
      ++pos_;
    } else {
      ++pos_;
      t.text = std::string(1, c);
      t.kind = c == ':' ? Tok::Colon : c == '|' ? Tok::Bar : c == ';' ? Tok::Semi : c == '/' ? Tok::Slash : Tok::Bad;
      if (t.kind == Tok::Bad) t.text = std::string("unexpected character '") + c + "'";
    }
    return t;
  }

 private:
  void skip_space() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++pos_;
      } else if (c == '#') {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }
  std::string_view s_;
  size_t pos_ = 0;
  int line_ = 1;
};

// ---------------------------------------------------------------------------------------------
// Actions by name

struct ActionName {
  const char* name;
  int16_t kind;
  int arg_count;  // -1: one or two
};

constexpr ActionName kActionNames[] = {
    {"proc", kActContinueProc, 0},   {"new", kActNewStatement, 1}, {"flag", kActFlag, 1},
    {"value", kActValue, 1},         {"text", kActText, 1},        {"list", kActList, 2},
    {"endlist", kActEndList, 0},     {"vars", kActVariables, 1},   {"dataset", kActDataSet, 2},
    {"numbers", kActNumbers, 1},     {"bounds", kActBounds, 2},    {"by", kActByList, 1},
    {"code", kActKeyword, 1},        {"pos", kActPosition, 2},     {"const", kActConstant, 2},
    {"eff", kActEffect, -1},
};

const std::map<std::string, int16_t>& symbolic_args() {
  static const std::map<std::string, int16_t> m = {
      {"codes", kListCodes},        {"positions", kListPositions}, {"vars", kListVariables},
      {"numbers", kListNumbers},    {"texts", kListTexts},         {"effects", kListEffects},
      {"input", kDataSetInput},     {"output", kDataSetOutput},    {"data", kDataSetStepInput},
  };
  return m;
}

bool parse_action(const std::string& body, Action& out, std::string& error) {
  std::istringstream in(body);
  std::string name;
  if (!(in >> name)) {
    error = "empty action";
    return false;
  }
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  auto number = [&](const std::string& w, int16_t& v) {
    auto it = symbolic_args().find(w);
    if (it != symbolic_args().end()) {
      v = it->second;
      return true;
    }
    char* end = nullptr;
    long n = std::strtol(w.c_str(), &end, 10);
    if (w.empty() || *end || n < INT16_MIN || n > INT16_MAX) return false;
    v = static_cast<int16_t>(n);
    return true;
  };
  int expected = 0;
  if (name[0] == '#') {
    int16_t k;
    if (!number(name.substr(1), k) || k < 0) {
      error = "bad action kind '" + name + "'";
      return false;
    }
    out.kind = k;
    expected = static_cast<int>(words.size());
  } else {
    const ActionName* found = nullptr;
    for (const auto& a : kActionNames)
      if (name == a.name) found = &a;
    if (!found) {
      error = "unknown action '" + name + "'";
      return false;
    }
    out.kind = found->kind;
    expected = found->arg_count;
    if (expected < 0) {
      if (words.empty() || words.size() > 2) {
        error = "action '" + name + "' takes one or two arguments";
        return false;
      }
      if (words.size() == 1) words.push_back("0");
      expected = 2;
    }
  }
  if (static_cast<int>(words.size()) != expected) {
    error = "action '" + name + "' takes " + std::to_string(expected) + " argument(s)";
    return false;
  }
  out.args.clear();
  for (const auto& w : words) {
    int16_t v;
    if (!number(w, v)) {
      error = "bad argument '" + w + "' of action '" + name + "'";
      return false;
    }
    out.args.push_back(v);
  }
  return true;
}

std::string at_line(int line, const std::string& text) { return "line " + std::to_string(line) + ": " + text; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading

bool read_grammar(std::string_view source, Grammar& g, Diagnostics& d) {
  g = Grammar{};
  SourceLexer lex(source);
  SourceToken t = lex.next();

  std::map<std::string, int> token_classes, words;  // spelling -> terminal number
  std::string start_name;
  bool have_end = false;
  enum class Section { None, Tokens, Terminals } section = Section::None;

  // Raw rules, resolved after all nonterminals are known.
  struct RawSymbol {
    Tok kind;
    std::string text;
    int line;
  };
  struct RawRule {
    std::string lhs;
    int line;
    std::vector<std::vector<RawSymbol>> alts;
    std::vector<int> alt_lines;
  };
  std::vector<RawRule> rules;

  auto add_terminal = [&](const std::string& spelling, uint8_t cls, uint8_t role, int line) {
    auto& map = role == kRoleTokenClass ? token_classes : words;
    if (map.count(spelling)) {
      d.errors.push_back(at_line(line, "terminal " + spelling + " listed twice"));
      return;
    }
    if (spelling.size() > 255) {
      d.errors.push_back(at_line(line, "terminal spelling too long"));
      return;
    }
    g.terminals.push_back(spelling);
    g.term_class.push_back(cls);
    g.term_role.push_back(role);
    map[spelling] = static_cast<int>(g.terminals.size());
  };

  while (t.kind != Tok::End) {
    if (t.kind == Tok::Bad) {
      d.errors.push_back(at_line(t.line, t.text));
      t = lex.next();
      continue;
    }
    if (t.kind == Tok::Directive) {
      section = Section::None;
      std::string dir = t.text;
      int line = t.line;
      if (dir == "name" || dir == "start" || dir == "end") {
        SourceToken v = lex.next();
        if (v.kind != Tok::Ident) {
          d.errors.push_back(at_line(line, "%" + dir + " needs a name"));
          t = v;
          continue;
        }
        if (dir == "name") g.name = v.text;
        if (dir == "start") start_name = v.text;
        if (dir == "end") {
          if (have_end) d.errors.push_back(at_line(line, "%end given twice"));
          add_terminal(v.text, kTermEnd, kRoleEndMarker, line);
          have_end = true;
        }
        t = lex.next();
        continue;
      }
      if (dir == "tokens" || dir == "terminals") {
        if (have_end) d.errors.push_back(at_line(line, "terminals after the end marker"));
        if (dir == "tokens" && g.terminals.size() != static_cast<size_t>(g.token_class_count))
          d.errors.push_back(at_line(line, "token classes must come first"));
        section = dir == "tokens" ? Section::Tokens : Section::Terminals;
        t = lex.next();
        // The list ends at the next directive or at the first rule.
        while ((t.kind == Tok::Ident && !std::islower(static_cast<unsigned char>(t.text[0]))) ||
               t.kind == Tok::Quoted) {
          SourceToken item = t;
          t = lex.next();
          uint8_t cls = kTermOther;
          if (section == Section::Tokens) {
            if (item.kind != Tok::Ident) d.errors.push_back(at_line(item.line, "a token class must be a name"));
            if (t.kind == Tok::Slash) {
              SourceToken n = lex.next();
              if (n.kind != Tok::Number || std::stoi(n.text) < 0 || std::stoi(n.text) > 255) {
                d.errors.push_back(at_line(n.line, "a class byte must follow '/'"));
              } else {
                cls = static_cast<uint8_t>(std::stoi(n.text));
              }
              t = lex.next();
            }
            add_terminal(item.text, cls, kRoleTokenClass, item.line);
            g.token_class_count += 1;
          } else {
            uint8_t role = item.kind == Tok::Quoted ? kRolePunctuation : kRoleKeyword;
            add_terminal(item.text, cls, role, item.line);
          }
        }
        continue;
      }
      d.errors.push_back(at_line(line, "unknown directive %" + dir));
      t = lex.next();
      continue;
    }
    if (t.kind != Tok::Ident || !std::islower(static_cast<unsigned char>(t.text[0]))) {
      d.errors.push_back(at_line(t.line, "expected a rule, found '" + t.text + "'"));
      t = lex.next();
      continue;
    }
    // A rule.
    RawRule rule;
    rule.lhs = t.text;
    rule.line = t.line;
    t = lex.next();
    if (t.kind != Tok::Colon) {
      d.errors.push_back(at_line(t.line, "expected ':' after " + rule.lhs));
      continue;
    }
    rule.alts.emplace_back();
    rule.alt_lines.push_back(t.line);
    bool closed = false;
    for (t = lex.next(); t.kind != Tok::End; t = lex.next()) {
      if (t.kind == Tok::Semi) {
        closed = true;
        break;
      }
      if (t.kind == Tok::Bar) {
        rule.alts.emplace_back();
        rule.alt_lines.push_back(t.line);
        continue;
      }
      if (t.kind == Tok::Ident || t.kind == Tok::Quoted || t.kind == Tok::TokenClass || t.kind == Tok::Action) {
        rule.alts.back().push_back({t.kind, t.text, t.line});
        continue;
      }
      d.errors.push_back(at_line(t.line, "unexpected '" + t.text + "' in the rule for " + rule.lhs));
      if (t.kind == Tok::Directive) break;
    }
    if (!closed) d.errors.push_back(at_line(rule.line, "the rule for " + rule.lhs + " is not closed by ';'"));
    rules.push_back(std::move(rule));
    if (t.kind != Tok::End && t.kind != Tok::Directive) t = lex.next();
  }

  if (!have_end) d.errors.push_back("the grammar has no end marker (%end)");
  if (rules.empty()) d.errors.push_back("the grammar has no rules");
  if (!d.ok()) return false;

  // Nonterminals: the start symbol first, then in order of definition.
  if (start_name.empty()) start_name = rules.front().lhs;
  std::map<std::string, int> nt_index;
  std::map<std::string, int> defined;
  for (const auto& r : rules) {
    if (defined.count(r.lhs)) {
      d.errors.push_back(at_line(r.line, "rules for " + r.lhs + " are given twice"));
    }
    defined[r.lhs] = r.line;
  }
  if (!defined.count(start_name)) {
    d.errors.push_back("the start symbol " + start_name + " has no rule");
    return false;
  }
  g.nonterminals.push_back(start_name);
  nt_index[start_name] = 0;
  for (const auto& r : rules) {
    if (!nt_index.count(r.lhs)) {
      nt_index[r.lhs] = static_cast<int>(g.nonterminals.size());
      g.nonterminals.push_back(r.lhs);
    }
  }

  std::vector<std::vector<Alternative>> by_lhs(g.nonterminals.size());
  for (const auto& r : rules) {
    int lhs = nt_index[r.lhs];
    for (size_t a = 0; a < r.alts.size(); ++a) {
      Alternative alt;
      alt.lhs = lhs;
      alt.line = r.alt_lines[a];
      for (const RawSymbol& s : r.alts[a]) {
        if (s.kind == Tok::Action) {
          Action act;
          std::string error;
          if (!parse_action(s.text, act, error)) {
            d.errors.push_back(at_line(s.line, error));
            continue;
          }
          auto it = std::find(g.actions.begin(), g.actions.end(), act);
          int k = static_cast<int>(it - g.actions.begin());
          if (it == g.actions.end()) g.actions.push_back(act);
          alt.rhs.push_back(-(k + 1));
        } else if (s.kind == Tok::TokenClass) {
          auto it = token_classes.find(s.text);
          if (it == token_classes.end()) {
            d.errors.push_back(at_line(s.line, "unknown token class <" + s.text + ">"));
            continue;
          }
          alt.rhs.push_back(it->second);
        } else if (s.kind == Tok::Ident && std::islower(static_cast<unsigned char>(s.text[0]))) {
          auto it = nt_index.find(s.text);
          if (it == nt_index.end()) {
            d.errors.push_back(at_line(s.line, "nonterminal " + s.text + " has no rule"));
            continue;
          }
          alt.rhs.push_back(g.nonterminal_symbol(it->second));
        } else {
          auto it = words.find(s.text);
          if (it == words.end()) {
            d.errors.push_back(at_line(s.line, "unknown terminal " + (s.kind == Tok::Quoted ? "'" + s.text + "'" : s.text)));
            continue;
          }
          alt.rhs.push_back(it->second);
        }
      }
      by_lhs[static_cast<size_t>(lhs)].push_back(std::move(alt));
    }
  }
  for (auto& alts : by_lhs)
    for (auto& a : alts) g.alternatives.push_back(std::move(a));
  if (!d.ok()) return false;

  // Every nonterminal must derive some terminal string.
  std::vector<bool> productive(g.nonterminals.size(), false);
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& a : g.alternatives) {
      if (productive[static_cast<size_t>(a.lhs)]) continue;
      bool ok = true;
      for (int s : a.rhs)
        if (g.is_nonterminal(s) && !productive[static_cast<size_t>(g.nonterminal_index(s))]) ok = false;
      if (ok) productive[static_cast<size_t>(a.lhs)] = changed = true;
    }
  }
  for (size_t n = 0; n < productive.size(); ++n)
    if (!productive[n]) d.errors.push_back("nonterminal " + g.nonterminals[n] + " derives no input");

  // Unreachable rules are reported but kept.
  std::vector<bool> reached(g.nonterminals.size(), false);
  std::vector<int> work{0};
  reached[0] = true;
  while (!work.empty()) {
    int n = work.back();
    work.pop_back();
    for (const auto& a : g.alternatives) {
      if (a.lhs != n) continue;
      for (int s : a.rhs) {
        if (!g.is_nonterminal(s)) continue;
        size_t m = static_cast<size_t>(g.nonterminal_index(s));
        if (!reached[m]) {
          reached[m] = true;
          work.push_back(static_cast<int>(m));
        }
      }
    }
  }
  for (size_t n = 0; n < reached.size(); ++n)
    if (!reached[n]) d.warnings.push_back("nonterminal " + g.nonterminals[n] + " is not reachable from " + start_name);

  if (g.terminals.size() > 2000 || g.nonterminals.size() > 4000) d.errors.push_back("the grammar is too large");
  return d.ok();
}

// ---------------------------------------------------------------------------------------------
// FIRST and FOLLOW

std::set<int> first_of(const Grammar& g, const Analysis& a, const std::vector<int>& symbols, size_t from,
                       bool& nullable) {
  std::set<int> out;
  nullable = true;
  for (size_t i = from; i < symbols.size() && nullable; ++i) {
    int s = symbols[i];
    if (s < 0) continue;
    if (g.is_terminal(s)) {
      out.insert(s);
      nullable = false;
    } else {
      size_t n = static_cast<size_t>(g.nonterminal_index(s));
      out.insert(a.first[n].begin(), a.first[n].end());
      nullable = a.nullable[n];
    }
  }
  return out;
}

Analysis analyse(const Grammar& g) {
  Analysis a;
  size_t n = g.nonterminals.size();
  a.nullable.assign(n, false);
  a.first.assign(n, {});
  a.follow.assign(n, {});
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& alt : g.alternatives) {
      size_t lhs = static_cast<size_t>(alt.lhs);
      bool nullable = false;
      std::set<int> f = first_of(g, a, alt.rhs, 0, nullable);
      size_t before = a.first[lhs].size();
      a.first[lhs].insert(f.begin(), f.end());
      if (a.first[lhs].size() != before) changed = true;
      if (nullable && !a.nullable[lhs]) a.nullable[lhs] = changed = true;
    }
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& alt : g.alternatives) {
      for (size_t i = 0; i < alt.rhs.size(); ++i) {
        int s = alt.rhs[i];
        if (!g.is_nonterminal(s)) continue;
        size_t m = static_cast<size_t>(g.nonterminal_index(s));
        bool nullable = false;
        std::set<int> f = first_of(g, a, alt.rhs, i + 1, nullable);
        size_t before = a.follow[m].size();
        a.follow[m].insert(f.begin(), f.end());
        if (nullable) {
          const auto& fl = a.follow[static_cast<size_t>(alt.lhs)];
          a.follow[m].insert(fl.begin(), fl.end());
        }
        if (a.follow[m].size() != before) changed = true;
      }
    }
  }
  return a;
}

std::string symbol_text(const Grammar& g, int s) {
  if (s < 0) {
    size_t k = static_cast<size_t>(-s - 1);
    if (k >= g.actions.size()) return "{?}";
    std::string out = "{" + std::to_string(g.actions[k].kind);
    for (int16_t v : g.actions[k].args) out += " " + std::to_string(v);
    return out + "}";
  }
  if (g.is_terminal(s)) {
    size_t t = static_cast<size_t>(s - 1);
    if (g.term_role[t] == kRoleTokenClass) return "<" + g.terminals[t] + ">";
    if (g.term_role[t] == kRolePunctuation) return "'" + g.terminals[t] + "'";
    return g.terminals[t];
  }
  if (g.is_nonterminal(s) && static_cast<size_t>(g.nonterminal_index(s)) < g.nonterminals.size())
    return g.nonterminals[static_cast<size_t>(g.nonterminal_index(s))];
  return "?";
}

namespace {

std::string alternative_text(const Grammar& g, size_t alt) {
  const Alternative& a = g.alternatives[alt];
  std::string out = g.nonterminals[static_cast<size_t>(a.lhs)] + " :";
  bool any = false;
  for (int s : a.rhs) {
    if (s < 0) continue;
    out += " " + symbol_text(g, s);
    any = true;
  }
  if (!any) out += " (empty)";
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Repair phrases

std::vector<std::vector<int>> repair_phrases(const Grammar& g) {
  size_t n = g.nonterminals.size();
  const int kInf = INT_MAX / 4;
  std::vector<int> len(n, kInf);
  std::vector<int> best(n, -1);
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < g.alternatives.size(); ++i) {
      const Alternative& a = g.alternatives[i];
      int total = 0;
      for (int s : a.rhs) {
        if (s < 0) continue;
        total += g.is_terminal(s) ? 1 : len[static_cast<size_t>(g.nonterminal_index(s))];
        if (total >= kInf) break;
      }
      size_t lhs = static_cast<size_t>(a.lhs);
      if (total < len[lhs]) {
        len[lhs] = total;
        best[lhs] = static_cast<int>(i);
        changed = true;
      }
    }
  }
  std::vector<std::vector<int>> out(n);
  std::function<void(size_t, std::vector<int>&, int)> expand = [&](size_t nt, std::vector<int>& into, int depth) {
    if (best[nt] < 0 || depth > 256) return;
    for (int s : g.alternatives[static_cast<size_t>(best[nt])].rhs) {
      if (s < 0) continue;
      if (g.is_terminal(s)) {
        into.push_back(s);
      } else {
        expand(static_cast<size_t>(g.nonterminal_index(s)), into, depth + 1);
      }
    }
  };
  for (size_t i = 0; i < n; ++i) expand(i, out[i], 0);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Tables

namespace {

bool fits(size_t v) { return v <= static_cast<size_t>(INT16_MAX); }

}  // namespace

bool build_tables(const Grammar& g, const Analysis& an, Tables& t, Diagnostics& d) {
  t = Tables{};
  const int T = g.terminal_count();
  const size_t N = g.nonterminals.size();

  // LL(1) entries per nonterminal: terminal -> alternative.
  std::vector<std::map<int, size_t>> rows(N);
  for (size_t i = 0; i < g.alternatives.size(); ++i) {
    const Alternative& a = g.alternatives[i];
    size_t lhs = static_cast<size_t>(a.lhs);
    bool nullable = false;
    std::set<int> la = first_of(g, an, a.rhs, 0, nullable);
    if (nullable) la.insert(an.follow[lhs].begin(), an.follow[lhs].end());
    for (int term : la) {
      auto [it, inserted] = rows[lhs].emplace(term, i);
      if (!inserted && it->second != i) {
        const Alternative& other = g.alternatives[it->second];
        d.errors.push_back("LL(1) conflict in " + g.nonterminals[lhs] + " on " + symbol_text(g, term) +
                           ": alternative at line " + std::to_string(other.line) + " (" +
                           alternative_text(g, it->second) + ") and alternative at line " + std::to_string(a.line) +
                           " (" + alternative_text(g, i) + ")");
      }
    }
  }
  // Left recursion makes a parser loop; name it even where no conflict shows it.
  for (size_t nt = 0; nt < N; ++nt) {
    std::vector<bool> seen(N, false);
    std::vector<size_t> work{nt};
    bool recursive = false;
    while (!work.empty() && !recursive) {
      size_t cur = work.back();
      work.pop_back();
      for (const auto& a : g.alternatives) {
        if (static_cast<size_t>(a.lhs) != cur) continue;
        for (int s : a.rhs) {
          if (s < 0) continue;
          if (g.is_terminal(s)) break;
          size_t m = static_cast<size_t>(g.nonterminal_index(s));
          if (m == nt) recursive = true;
          if (!seen[m]) {
            seen[m] = true;
            work.push_back(m);
          }
          if (!an.nullable[m]) break;
        }
      }
    }
    if (recursive) d.errors.push_back("nonterminal " + g.nonterminals[nt] + " is left-recursive");
  }
  if (!d.ok()) return false;

  // Right-hand sides, symbols reversed.
  for (size_t i = 0; i < g.alternatives.size(); ++i) {
    const Alternative& a = g.alternatives[i];
    t.rhs_offset.push_back(static_cast<int16_t>(t.rhs.size()));
    t.lhs.push_back(static_cast<int16_t>(a.lhs));
    t.rhs.push_back(static_cast<int16_t>(a.rhs.size()));
    for (auto it = a.rhs.rbegin(); it != a.rhs.rend(); ++it) t.rhs.push_back(static_cast<int16_t>(*it));
    if (!fits(t.rhs.size())) {
      d.errors.push_back("the right-hand sides do not fit the table");
      return false;
    }
  }

  // Comb-compressed parse table: each row at the lowest start where its entries find free places.
  std::vector<int16_t> parse;
  for (size_t nt = 0; nt < N; ++nt) {
    int base = 0;
    for (;; ++base) {
      bool free = true;
      for (const auto& [term, alt] : rows[nt]) {
        size_t at = static_cast<size_t>(base + term);
        if (at < parse.size() && parse[at] != 0) {
          free = false;
          break;
        }
      }
      if (free) break;
    }
    for (const auto& [term, alt] : rows[nt]) {
      size_t at = static_cast<size_t>(base + term);
      if (at >= parse.size()) parse.resize(at + 1, 0);
      parse[at] = static_cast<int16_t>(alt + 1);
    }
    t.row_start.push_back(static_cast<int16_t>(base));
    if (!fits(static_cast<size_t>(base) + static_cast<size_t>(T) + 1)) {
      d.errors.push_back("the parse table does not fit");
      return false;
    }
  }
  if (parse.empty()) parse.push_back(0);
  t.parse = std::move(parse);

  // Actions.
  for (const Action& a : g.actions) {
    t.action_kind.push_back(a.kind);
    if (a.args.empty()) {
      t.action_args.push_back(-1);
    } else {
      t.action_args.push_back(static_cast<int16_t>(t.args.size()));
      t.args.push_back(static_cast<int16_t>(a.args.size()));
      for (int16_t v : a.args) t.args.push_back(v);
    }
  }
  if (t.args.empty()) t.args.push_back(0);

  // Terminals.
  for (int i = 0; i < T; ++i) {
    const std::string& name = g.terminals[static_cast<size_t>(i)];
    t.name_offset.push_back(static_cast<int16_t>(t.names.size()));
    t.names.push_back(static_cast<uint8_t>(name.size()));
    for (char c : name) t.names.push_back(static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(c))));
    t.number.push_back(static_cast<int16_t>(i + 1));
    t.classes.push_back(g.term_class[static_cast<size_t>(i)]);
  }
  t.term_bytes.assign(static_cast<size_t>(2 * T), 0);
  for (int i = 0; i < T; ++i) {
    size_t u = static_cast<size_t>(i);
    t.term_bytes[u] = g.term_role[u];
    size_t word = g.terminals[u].size();
    if (g.term_role[u] == kRoleKeyword && word > 1 && g.terminals[u].back() == '$') --word;
    t.term_bytes[u + static_cast<size_t>(T)] = static_cast<uint8_t>(word);
  }

  // Repair phrases.
  for (const auto& phrase : repair_phrases(g)) {
    t.phrase_offset.push_back(static_cast<int16_t>(t.phrases.size()));
    t.phrases.push_back(static_cast<int16_t>(phrase.size()));
    for (int s : phrase) t.phrases.push_back(static_cast<int16_t>(s));
  }
  if (!fits(t.names.size()) || !fits(t.phrases.size()) || !fits(t.args.size())) {
    d.errors.push_back("a table does not fit 16-bit offsets");
    return false;
  }

  t.header[0] = 1;
  t.header[1] = static_cast<int16_t>(T + 1);
  t.header[2] = static_cast<int16_t>(T);
  t.header[3] = static_cast<int16_t>(t.parse.size() - 1);
  t.limits[0] = 127;
  t.limits[1] = 63;
  t.limits[2] = static_cast<int16_t>(t.phrases.size());
  t.token_class_count = g.token_class_count;
  return true;
}

GrammarDescriptor descriptor_of(const Tables& t) {
  GrammarDescriptor g{};
  g.one = t.header[0];
  g.first_nonterminal = t.header[1];
  g.terminal_count = t.header[2];
  g.parse_table_last = t.header[3];
  const void* ptrs[kGrammarTableCount] = {t.rhs.data(),         t.rhs_offset.data(),  t.lhs.data(),
                                          t.parse.data(),       t.row_start.data(),   t.action_kind.data(),
                                          t.action_args.data(), t.args.data(),        t.names.data(),
                                          t.name_offset.data(), t.number.data(),      t.classes.data(),
                                          t.term_bytes.data(),  t.phrase_offset.data(), t.phrases.data()};
  for (int i = 0; i < kGrammarTableCount; ++i) g.tables[i] = ptrs[i];
  for (int i = 0; i < 3; ++i) g.limits[i] = t.limits[i];
  g.token_class_count = t.token_class_count;
  return g;
}

// ---------------------------------------------------------------------------------------------
// Emitting

namespace {

template <typename V>
void emit_array(std::ostringstream& out, const char* type, const char* name, const V& values) {
  out << "const " << type << " " << name << "[" << (values.empty() ? 1 : values.size()) << "] = {";
  if (values.empty()) out << "0";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i % 16 == 0) out << "\n   ";
    out << " " << static_cast<int>(values[i]) << ",";
  }
  out << "\n};\n";
}

}  // namespace

std::string emit_source(const Grammar& g, const Tables& t, const std::string& symbol, const std::string& source_name) {
  std::ostringstream out;
  out << "// Grammar tables generated by grammar_gen from " << source_name << "; do not edit.\n"
      << "#include \"host/abi/grammar.h\"\n\nnamespace {\n\n";
  emit_array(out, "int16_t", "kRhs", t.rhs);
  emit_array(out, "int16_t", "kRhsOffset", t.rhs_offset);
  emit_array(out, "int16_t", "kLhs", t.lhs);
  emit_array(out, "int16_t", "kParse", t.parse);
  emit_array(out, "int16_t", "kRowStart", t.row_start);
  emit_array(out, "int16_t", "kActionKind", t.action_kind);
  emit_array(out, "int16_t", "kActionArgs", t.action_args);
  emit_array(out, "int16_t", "kArgs", t.args);
  emit_array(out, "uint8_t", "kNames", t.names);
  emit_array(out, "int16_t", "kNameOffset", t.name_offset);
  emit_array(out, "int16_t", "kNumber", t.number);
  emit_array(out, "uint8_t", "kClass", t.classes);
  emit_array(out, "uint8_t", "kTermBytes", t.term_bytes);
  emit_array(out, "int16_t", "kPhraseOffset", t.phrase_offset);
  emit_array(out, "int16_t", "kPhrases", t.phrases);
  out << "\n}  // namespace\n\nnamespace zyl {\n\nextern const GeneratedGrammar " << symbol << ";\n"
      << "const GeneratedGrammar " << symbol << " = {\n"
      << "    {" << t.header[0] << ", " << t.header[1] << ", " << t.header[2] << ", " << t.header[3] << "},\n"
      << "    {kRhs, kRhsOffset, kLhs, kParse, kRowStart, kActionKind, kActionArgs, kArgs, kNames, kNameOffset,\n"
      << "     kNumber, kClass, kTermBytes, kPhraseOffset, kPhrases},\n"
      << "    {" << t.limits[0] << ", " << t.limits[1] << ", " << t.limits[2] << "},\n"
      << "    " << t.token_class_count << ",\n    {";
  const size_t lengths[kGrammarTableCount] = {
      t.rhs.size(),       t.rhs_offset.size(),  t.lhs.size(),    t.parse.size(),    t.row_start.size(),
      t.action_kind.size(), t.action_args.size(), t.args.size(), t.names.size(),    t.name_offset.size(),
      t.number.size(),    t.classes.size(),     t.term_bytes.size(), t.phrase_offset.size(), t.phrases.size()};
  for (int i = 0; i < kGrammarTableCount; ++i) out << (i ? ", " : "") << lengths[i];
  out << "},\n    " << g.nonterminals.size() << ", " << g.alternatives.size() << ", " << g.actions.size()
      << "};\n\n}  // namespace zyl\n";

  // A listing for reading parser traces, which name nonterminals by number.
  out << "\n/* Nonterminals (symbol = " << g.terminal_count() + 1 << " + number):\n";
  for (size_t i = 0; i < g.nonterminals.size(); ++i) out << "   " << i << " " << g.nonterminals[i] << "\n";
  out << "*/\n";
  return out.str();
}

}  // namespace zyl::host::grammar
