// Names and addresses that come from the viewer are shown to the person at
// this computer; only letters, digits and a few harmless marks get through.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane {

// NFKC, then keep letters, decimal digits and " .,'()@&_-:", fold runs of
// spaces into one and trim, and cut to maxRunes code points last of all.
std::string CleanName(std::string_view s, std::size_t maxRunes);

}  // namespace tolvane
