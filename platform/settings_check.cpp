/*
 * Compares setting names, and the words inside OPTION.DEBUG, with two fixed tables and returns one
 * warning line for each mismatch. It neither prints nor changes the settings; the caller decides
 * what to do with the lines. The same tables supply the lists of accepted names quoted in the
 * warnings, so check and message cannot drift apart.
 */
#include "platform/settings_check.h"

#include <algorithm>
#include <cctype>

namespace zyl::host {

// One table: a stage that starts reading a setting adds its name here.
const std::vector<std::string>& known_settings() {
  static const std::vector<std::string> names = {"HOST.CPUCOUNT", "HOST.GRAPHICS", "OPTION.DEBUG", "VXBUG.RNGSEED",
                                                 "VXNLS.KJT_SESSION_CEI"};
  return names;
}

const std::vector<std::string>& known_debug_levels() {
  static const std::vector<std::string> levels = {"DSG", "LEV", "PAR", "POST", "SEM", "SYN"};
  return levels;
}

namespace {

// Three items give "A, B and C", two give "A and B", and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return out;
}

std::string upper(std::string s) {
  // The cast matters: toupper is undefined for the negative values a plain char can hold.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::vector<std::string> setting_warnings(const std::map<std::string, std::string>& settings) {
  std::vector<std::string> out;
  const auto& known = known_settings();
  for (const auto& [name, value] : settings) {
    // A prefix test, made before the table lookup so that such a name gets only this message. For
    // OSENV.TZ, substr(6) leaves TZ.
    if (name.rfind("OSENV.", 0) == 0) {
      out.push_back("WARNING: The setting " + name + " is ignored: OSENV names are read from the environment; set " +
                    name.substr(6) + " there instead.");
      continue;
    }
    // The match is exact and case-sensitive, so a lower-case name counts as unknown.
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      out.push_back("WARNING: The setting " + name + " is not read by this host or its modules; it is ignored. " +
                    "The known settings are " + joined(known) + ".");
    }
  }
  // DEBUG levels are found anywhere in the text, so a word is unknown when it holds none of them.
  if (auto it = settings.find("OPTION.DEBUG"); it != settings.end()) {
    std::string text = upper(it->second);
    const auto& levels = known_debug_levels();
    // Splits the text into runs of letters and digits; anything else separates. "lev,xyz" gives
    // LEV, which passes, and XYZ, which is reported. An unknown word given twice is reported
    // twice.
    size_t i = 0;
    while (i < text.size()) {
      if (!std::isalnum(static_cast<unsigned char>(text[i]))) {
        ++i;
        continue;
      }
      size_t e = i;
      while (e < text.size() && std::isalnum(static_cast<unsigned char>(text[e]))) ++e;
      std::string word = text.substr(i, e - i);
      bool hit = std::any_of(levels.begin(), levels.end(),
                             [&](const std::string& l) { return word.find(l) != std::string::npos; });
      if (!hit)
        out.push_back("WARNING: The DEBUG level " + word + " is not known; it is ignored. The known levels are " +
                      joined(levels) + ".");
      // Continues after the word just checked, which has at least one character, so the loop
      // always advances.
      i = e;
    }
  }
  return out;
}

}  // namespace zyl::host
