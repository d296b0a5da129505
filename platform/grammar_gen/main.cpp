// grammar_gen: the host's grammar generator, run at build time.
//   grammar_gen GRAMMAR OUTPUT.cpp SYMBOL
// Reads the grammar source, checks it is LL(1) and writes the C++ source of its tables as
// `const zyl::GeneratedGrammar SYMBOL`. On any error it names the problems and writes nothing.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/grammar_gen.h"

int main(int argc, char** argv) {
  using namespace zyl::host::grammar;
  if (argc != 4) {
    std::cerr << "usage: grammar_gen GRAMMAR OUTPUT.cpp SYMBOL\n";
    return 2;
  }
  const std::string input = argv[1], output = argv[2], symbol = argv[3];
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::cerr << input << ": cannot be read\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();

  Grammar grammar;
  Diagnostics diagnostics;
  Tables tables;
  bool ok = read_grammar(text.str(), grammar, diagnostics);
  if (ok) ok = build_tables(grammar, analyse(grammar), tables, diagnostics);
  for (const auto& w : diagnostics.warnings) std::cerr << input << ": warning: " << w << "\n";
  for (const auto& e : diagnostics.errors) std::cerr << input << ": error: " << e << "\n";
  if (!ok) return 1;

  std::string name = input.substr(input.find_last_of('/') + 1);
  std::string temp = output + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << emit_source(grammar, tables, symbol, name);
    if (!out) {
      std::cerr << output << ": cannot be written\n";
      std::remove(temp.c_str());
      return 1;
    }
  }
  if (std::rename(temp.c_str(), output.c_str()) != 0) {
    std::cerr << output << ": cannot be written\n";
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}
