// Captured frames for the benchmarks, in the platform's BGRX layout.
#pragma once

#include <cstdint>
#include <vector>

namespace tolvane::bench {

// Something like a desktop: a gradient wallpaper, windows with flat areas,
// title bars and lines of small dark glyphs with grey edges.
std::vector<std::uint8_t> screenLikeFrame(int w, int h, std::uint32_t seed);
// Every byte random: the worst case for the encoder.
std::vector<std::uint8_t> noiseFrame(int w, int h, std::uint32_t seed);

}  // namespace tolvane::bench
