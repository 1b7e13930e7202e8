// The one message the agent sends on the "input" channel: which level the
// viewer was granted and whether the safety code has been confirmed.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// {"level":"standard","t":"level","verified":true}: compact, names sorted.
std::string levelMessage(std::string_view level, bool verified);

}  // namespace tolvane
