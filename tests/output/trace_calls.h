// The calls of an --rdv-trace file in a compact form the tests compare.
#pragma once
#include <fstream>
#include <string>
#include <vector>

namespace zyl::test {

// Each traced call as "object method: tag tag ...".
inline std::vector<std::string> trace_calls(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  std::string line;
  // The number (or the quoted text) that follows key.
  auto after = [](const std::string& text, size_t at) {
    size_t end = at;
    while (end < text.size() && text[end] != ',' && text[end] != '"' && text[end] != '}') ++end;
    return text.substr(at, end - at);
  };
  while (std::getline(in, line)) {
    const size_t object = line.find("\"object\":\"");
    const size_t method = line.find("\"method\":");
    if (object == std::string::npos || method == std::string::npos) continue;
    std::string c = after(line, object + 10) + " " + after(line, method + 9) + ":";
    for (size_t at = line.find("\"tag\":"); at != std::string::npos; at = line.find("\"tag\":", at + 1))
      c += " " + after(line, at + 6);
    out.push_back(c);
  }
  return out;
}

}  // namespace zyl::test
