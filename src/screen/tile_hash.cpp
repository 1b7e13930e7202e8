/*
 * Computes the FNV-1a tile hash in two ways. One is byte by byte over a rectangle of an image. The
 * other covers many tiles of one size at once, through the vector kernel of the requested level.
 */
#include "screen/tile_hash.h"

#include "screen/hash_kernels.h"

namespace tolvane {

std::uint64_t tileHash(const rgbaImage& img, const tileRect& rect) {
  std::uint64_t h = fnvOffsetBasis;
  const std::size_t rowBytes = static_cast<std::size_t>(rect.x1 - rect.x0) * 4;
  for (std::int64_t y = rect.y0; y < rect.y1; ++y) {
    const std::uint8_t* p = img.pixels.data() + static_cast<std::size_t>(y) * img.pitch() +
                            static_cast<std::size_t>(rect.x0) * 4;
    // FNV-1a order is xor first, then multiply. Bytes run left to right in a row, and rows run top
    // to bottom.
    for (std::size_t k = 0; k < rowBytes; ++k) h = (h ^ p[k]) * fnvPrime;
  }
  return h;
}

void hashTiles(simdLevel level, const std::uint8_t* const* starts, std::size_t count,
               std::size_t rowBytes, std::size_t rows, std::size_t pitch, std::uint64_t* out) {
  if (count == 0) return;
  // A level this CPU or build cannot run falls back to portable instead of reaching an unsupported
  // kernel.
  if (!simdAvailable(level)) level = simdLevel::portable;
  switch (level) {
    case simdLevel::avx512:
      kernels::hashLanesAvx512(starts, count, rowBytes, rows, pitch, out);
      break;
    case simdLevel::avx2: kernels::hashLanesAvx2(starts, count, rowBytes, rows, pitch, out); break;
    default: kernels::hashLanesPortable(starts, count, rowBytes, rows, pitch, out); break;
  }
}

}  // namespace tolvane
