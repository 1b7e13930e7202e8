// The grid of 96 × 96 tiles over a picture; the viewer lays out the same grid.
#pragma once

#include <algorithm>
#include <cstdint>

#include "screen/rgba_image.h"

namespace tolvane {

inline constexpr std::int64_t tileSize = 96;

inline std::int64_t tilesAcross(std::int64_t w) { return (w + tileSize - 1) / tileSize; }
inline std::int64_t tilesDown(std::int64_t h) { return (h + tileSize - 1) / tileSize; }

// The tile in column i and row j; the last column and row may be narrower.
inline tileRect tileAt(std::int64_t i, std::int64_t j, std::int64_t w, std::int64_t h) {
  return {i * tileSize, j * tileSize, std::min(i * tileSize + tileSize, w),
          std::min(j * tileSize + tileSize, h)};
}

}  // namespace tolvane
