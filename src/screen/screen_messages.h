// The two kinds of binary message on the "screen" channel. Numbers are
// unsigned 16-bit big-endian; a message that starts with four 0xFF bytes is a
// size message, any other one a tile (tile positions never reach 0xFFFF).
#pragma once

#include <cstdint>
#include <vector>

namespace tolvane {

using screenMessage = std::vector<std::uint8_t>;

// A tile message longer than this gets its JPEG again at fallbackQuality.
inline constexpr std::size_t maxTileMessage = 60000;
inline constexpr int fallbackQuality = 30;

// FF FF FF FF, then the width and height of the picture.
inline screenMessage sizeMessage(std::int64_t w, std::int64_t h) {
  return {0xFF,
          0xFF,
          0xFF,
          0xFF,
          static_cast<std::uint8_t>(w >> 8),
          static_cast<std::uint8_t>(w),
          static_cast<std::uint8_t>(h >> 8),
          static_cast<std::uint8_t>(h)};
}

}  // namespace tolvane
