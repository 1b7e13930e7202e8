// Outside text may hold bytes that are not UTF-8; the rest of the core only
// ever sees valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// s with every byte that starts no valid UTF-8 sequence replaced by U+FFFD
// (one replacement per such byte; surrogates and overlong forms count as invalid).
std::string repairUtf8(std::string_view s);

}  // namespace tolvane
