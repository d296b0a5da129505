/*
 * Parses tab-separated catalogues of message texts and column headings and answers lookups in
 * them. The two built-in catalogues are parsed on first use and then kept. A message is asked of
 * the installed locale lookup first and of the English catalogue second, while headings come from
 * the Chinese catalogue as long as a lookup is installed.
 */
#include "platform/catalog.h"

#include <sstream>

namespace zyl::host {

extern const char kEnglishMessages[];
extern const char kChineseMessages[];

namespace {
CatalogLookup g_locale;
bool g_locale_headings = false;

Catalog* loaded(const char* text) {
  // Not freed, so texts can still be looked up while static objects are destroyed at exit.
  auto* c = new Catalog();
  c->load(text);
  return c;
}

}  // namespace

Catalog& Catalog::english() {
  static Catalog* cat = loaded(kEnglishMessages);
  return *cat;
}

Catalog& Catalog::chinese() {
  static Catalog* cat = loaded(kChineseMessages);
  return *cat;
}

void Catalog::load(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto t1 = line.find('\t');
    auto t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    std::string group = line.substr(0, t1), number = line.substr(t1 + 1, t2 - t1 - 1);
    // Status texts are keyed by their 32-bit code under group -1.
    if (group == "column") {
      headings_[number] = line.substr(t2 + 1);
    } else if (group == "status") {
      // Base 0 accepts hexadecimal: 0x803FC002 is stored under the negative key -2143305726.
      add(-1, static_cast<int32_t>(std::stoul(number, nullptr, 0)), line.substr(t2 + 1));
    } else {
      add(std::stoi(group), std::stoi(number), line.substr(t2 + 1));
    }
  }
}

std::optional<std::string> Catalog::find(int32_t group, int32_t number) const {
  auto it = texts_.find({group, number});
  if (it == texts_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Catalog::heading(const std::string& column) const {
  auto it = headings_.find(column);
  if (it == headings_.end()) return std::nullopt;
  return it->second;
}

void set_locale_catalog(CatalogLookup lookup) {
  // Tested before the move empties lookup; an empty lookup turns the locale's headings off.
  g_locale_headings = static_cast<bool>(lookup);
  g_locale = std::move(lookup);
}

std::optional<std::string> message_text(int32_t group, int32_t number) {
  if (g_locale) {
    if (auto t = g_locale(group, number)) return t;
  }
  return Catalog::english().find(group, number);
}

std::string column_heading(const std::string& name) {
  if (g_locale_headings) {
    if (auto h = Catalog::chinese().heading(name)) return *h;
  }
  return name;
}

}  // namespace zyl::host
