// Change detection: the 64-bit FNV-1a hash of a tile's RGBA bytes, row by row.
// The hash is exact FNV-1a so any implementation (and any kernel below)
// gives the same value for the same pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "screen/rgba_image.h"
#include "screen/simd_level.h"

namespace tolvane {

inline constexpr std::uint64_t fnvOffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t fnvPrime = 0x100000001b3ULL;

// The hash of the pixels of img inside rect, one byte at a time.
std::uint64_t tileHash(const rgbaImage& img, const tileRect& rect);

// The same hash for `count` tiles of one size at once, in lockstep: tile t
// has `rows` rows of `rowBytes` bytes, the first at starts[t], each row
// `pitch` bytes after the one above. out[t] gets the hash of tile t.
void hashTiles(simdLevel level, const std::uint8_t* const* starts, std::size_t count,
               std::size_t rowBytes, std::size_t rows, std::size_t pitch, std::uint64_t* out);

}  // namespace tolvane
