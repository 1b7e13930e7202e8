// The four access levels, lowest first, with their labels and capabilities.
// The viewer applies the same tables, so they are part of the wire contract.
#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>

namespace tolvane {

inline constexpr std::array<std::string_view, 4> LevelOrder{"view", "limited", "standard", "full"};

// Rank 0..3 of a level compared byte for byte, or -1 for anything else.
int LevelIndex(std::string_view level);

// The lower of two levels; a text that is no level counts as "view".
std::string MinLevel(std::string_view a, std::string_view b);

// The label shown to people; "" for a text that is no level.
std::string_view LevelLabels(std::string_view level);

// The capabilities ("mouse", "keyboard", "system_keys", "text") of a level;
// the empty set for a text that is no level.
const std::set<std::string, std::less<>>& LevelCaps(std::string_view level);

}  // namespace tolvane
