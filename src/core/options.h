// The two command-line options, parsed like the usual single/double-dash
// flag convention: -name=value or -name value, last one wins, parsing stops
// at the first argument that is not an option.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct commandLine {
  enum class action { run, help, bad } what = action::run;
  std::string server, maxLevel;  // "" when absent or given empty
  std::string error;             // one line, set when what is bad
};

// args are the arguments after the program's name.
commandLine parseCommandLine(const std::vector<std::string>& args);

// The list of options with their usage texts, each line ending in a line feed.
std::string usageText(std::string_view defaultServer);

}  // namespace tolvane
