// Windows virtual-key codes (with the extended flag) to X keysyms, and
// characters to keysyms: the pure half of the X11 keyboard.
#pragma once

#include <array>
#include <cstdint>

namespace tolvane::x11 {

// A key's keysym first, then one to try when no key of the map carries the
// first (0 when there is none). Both 0 for a code the table does not know.
using keysymChoice = std::array<std::uint32_t, 2>;

keysymChoice keysymsForVk(std::uint16_t vk, bool ext);

// The keysym that types the character: Latin-1 keysyms are the code point
// itself, every other character has its Unicode keysym.
std::uint32_t keysymForChar(char32_t cp);

}  // namespace tolvane::x11
