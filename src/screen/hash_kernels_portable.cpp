// Plain C++: several independent FNV chains in flight hide the multiply's
// latency, which is what makes one chain cost four cycles a byte.
#include "screen/hash_kernels.h"
#include "screen/tile_hash.h"

namespace tolvane::kernels {
namespace {

template <std::size_t L>
void lanes(const std::uint8_t* const* starts, std::size_t rowBytes, std::size_t rows,
           std::size_t pitch, std::uint64_t* out) {
  std::uint64_t h[L];
  for (std::size_t l = 0; l < L; ++l) h[l] = fnvOffsetBasis;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* p[L];
    for (std::size_t l = 0; l < L; ++l) p[l] = starts[l] + r * pitch;
    for (std::size_t k = 0; k < rowBytes; ++k)
      for (std::size_t l = 0; l < L; ++l) h[l] = (h[l] ^ p[l][k]) * fnvPrime;
  }
  for (std::size_t l = 0; l < L; ++l) out[l] = h[l];
}

}  // namespace

void hashLanesPortable(const std::uint8_t* const* starts, std::size_t count, std::size_t rowBytes,
                       std::size_t rows, std::size_t pitch, std::uint64_t* out) {
  std::size_t t = 0;
  for (; t + 4 <= count; t += 4) lanes<4>(starts + t, rowBytes, rows, pitch, out + t);
  for (; t + 2 <= count; t += 2) lanes<2>(starts + t, rowBytes, rows, pitch, out + t);
  for (; t < count; ++t) lanes<1>(starts + t, rowBytes, rows, pitch, out + t);
}

}  // namespace tolvane::kernels
