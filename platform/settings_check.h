// Checks of the --set settings against the names this host and its modules read, so that a typo does
// not pass in silence.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace zyl::host {

// The settings the host and the built modules read (upper-case), in the order they are listed.
const std::vector<std::string>& known_settings();
// The DEBUG levels: a DEBUG word is known when it contains one of them.
const std::vector<std::string>& known_debug_levels();

// WARNING lines for settings nobody reads and for DEBUG words that hold no known level; names are
// upper-case, as --set keeps them.
std::vector<std::string> setting_warnings(const std::map<std::string, std::string>& settings);

}  // namespace zyl::host
