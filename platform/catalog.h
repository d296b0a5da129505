// Message catalogues: the English one compiled into the host, and the module catalogue that a locale adds.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace zyl::host {

class Catalog {
 public:
  // The English catalogue.
  static Catalog& english();
  // The Chinese texts the host holds itself (journal TextIds, groups the catalogue module lacks).
  static Catalog& chinese();
  // Parses "group<TAB>number<TAB>text" lines; '#' starts a comment line. "status<TAB>code" lines key
  // a text by its 32-bit code under group -1, "column<TAB>name" lines give a column's heading.
  void load(const std::string& text);
  std::optional<std::string> find(int32_t group, int32_t number) const;
  std::optional<std::string> heading(const std::string& column) const;
  void add(int32_t group, int32_t number, std::string text) { texts_[{group, number}] = std::move(text); }

 private:
  std::map<std::pair<int32_t, int32_t>, std::string> texts_;
  std::map<std::string, std::string> headings_;
};

// A catalogue asked before the English one (the locale's module); returns nothing when it lacks a text.
using CatalogLookup = std::function<std::optional<std::string>(int32_t group, int32_t number)>;
void set_locale_catalog(CatalogLookup lookup);

// The text of a message: the locale's catalogue first, then English.
std::optional<std::string> message_text(int32_t group, int32_t number);

// The heading of a table column that carries no label: the locale's, else the column's name.
std::string column_heading(const std::string& name);

}  // namespace zyl::host
