// Checks on text typed for the viewer: the platform is only ever handed valid
// UTF-8, and no more of it than one message may hold the input lock for.
#pragma once

#include <cstddef>
#include <string_view>

namespace tolvane {

// True for well-formed UTF-8 only: no overlong forms, no surrogates, nothing
// above U+10FFFF, no stray or missing continuation bytes.
bool validUtf8(std::string_view s);

// The first n code points of s, which must be valid UTF-8.
std::string_view firstCodePoints(std::string_view s, std::size_t n);

}  // namespace tolvane
