// The captured BGRX pixels turned into the streamer's RGBA picture, shrunk by
// a whole factor s with a plain box average.
#pragma once

#include <cstdint>

#include "screen/rgba_image.h"

namespace tolvane {

// Fills all of dst (already sized to the scaled width and height) from src,
// whose rows are srcW pixels long. Source columns from dst.width × s on and
// rows from dst.height × s on are not read, nor is the fourth byte of a pixel.
void toRGBA(const std::uint8_t* src, std::int64_t srcW, std::int64_t s, rgbaImage& dst);

// The same for the rows y0 <= y < y1 of dst only, so that a band can be
// hashed while it is still in the cache.
void toRGBARows(const std::uint8_t* src, std::int64_t srcW, std::int64_t s, rgbaImage& dst,
                std::int64_t y0, std::int64_t y1);

}  // namespace tolvane
