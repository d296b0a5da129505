// Lookups in a vocabulary table: a constant array of rows, each with its `code` and a name. Both
// work in constant expressions, where a name that no row has does not compile.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zyl {

namespace code_table_detail {
// Not constexpr: the constant that asks for a missing name is ill-formed.
inline int64_t no_such_row() { return 0; }
}  // namespace code_table_detail

// The row of a code, or null.
template <typename Row, size_t N>
constexpr const Row* row_with_code(const Row (&rows)[N], int64_t code) {
  for (const Row& r : rows)
    if (r.code == code) return &r;
  return nullptr;
}

// The code of the row whose member `Name` is `name` (rows with an empty name have none); 0 at run
// time when no row has it.
template <auto Name, typename Row, size_t N>
constexpr int64_t code_named(const Row (&rows)[N], std::string_view name) {
  for (const Row& r : rows)
    if (!(r.*Name).empty() && r.*Name == name) return r.code;
  return code_table_detail::no_such_row();
}

}  // namespace zyl
