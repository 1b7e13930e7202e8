// Comparing a typed PIN with the current one without telling, through the
// time it takes, where the two differ.
#pragma once

#include <string_view>

namespace tolvane {

inline bool pinMatches(std::string_view typed, std::string_view pin) {
  if (typed.size() != pin.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < pin.size(); ++i) {
    diff |= static_cast<unsigned char>(typed[i] ^ pin[i]);
  }
  return diff == 0;
}

}  // namespace tolvane
