// The program reader with macro expansion over arbitrary bytes: every text splits into items,
// and every %PUT text and statement expands against a few macro variables, one of which refers
// to itself (values are not rescanned, so that must end).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/program.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zyl::host;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto lookup = [](std::string_view name) -> std::optional<std::string> {
    if (name == "SYSRANDOM") return std::string("123");
    if (name == "SELF") return std::string("&SELF&SELF.");
    if (name == "LONG") return std::string(300, 'x');
    return std::nullopt;
  };
  for (const ProgramItem& item : read_program(text)) {
    switch (item.kind) {
      case ItemKind::Put: {
        MacroExpansion e = expand_macros(item.text, lookup);
        if (e.text.size() > item.text.size() * 301 + 1) std::abort();  // one pass, no rescans
        break;
      }
      case ItemKind::Step:
        for (const Statement& s : item.statements) {
          if (s.line < 1) std::abort();
          (void)expand_macros(s.text, lookup).text.size();
        }
        break;
      case ItemKind::Error:
      case ItemKind::Unsupported:
        if (item.message.empty()) std::abort();  // the reader says what it refused
        break;
      case ItemKind::Libname:
        break;
    }
  }
  return 0;
}
