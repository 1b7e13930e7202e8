// Built at -O3: GCC 12 vectorises these loops only there. The factor is a
// template parameter for the usual values so the division by s² becomes a
// multiply; other factors take the slow general loop.
#include "screen/to_rgba.h"

#include <bit>
#include <cstring>

namespace tolvane {
namespace {

static_assert(std::endian::native == std::endian::little, "pixel words are read little-endian");

void shuffleRow(const std::uint8_t* src, std::uint8_t* dst, std::int64_t w) {
  for (std::int64_t x = 0; x < w; ++x) {
    std::uint32_t v;
    std::memcpy(&v, src + x * 4, 4);
    // B G R X in memory, so R, G, B, 255 is a swap of the outer bytes.
    const std::uint32_t o = ((v >> 16) & 0xffu) | (v & 0xff00u) | ((v & 0xffu) << 16) | 0xff000000u;
    std::memcpy(dst + x * 4, &o, 4);
  }
}

template <int S>
void boxRow(const std::uint8_t* src, std::size_t srcPitch, std::uint8_t* dst, std::int64_t w) {
  constexpr std::uint32_t area = S * S;
  for (std::int64_t x = 0; x < w; ++x) {
    std::uint32_t b = 0, g = 0, r = 0;
    for (int k = 0; k < S; ++k) {
      const std::uint8_t* p = src + k * srcPitch + static_cast<std::size_t>(x) * S * 4;
      for (int n = 0; n < S; ++n) {
        b += p[n * 4];
        g += p[n * 4 + 1];
        r += p[n * 4 + 2];
      }
    }
    dst[x * 4] = static_cast<std::uint8_t>(r / area);
    dst[x * 4 + 1] = static_cast<std::uint8_t>(g / area);
    dst[x * 4 + 2] = static_cast<std::uint8_t>(b / area);
    dst[x * 4 + 3] = 255;
  }
}

// s = 2 in two passes: the sums per channel in the source's order, which
// GCC vectorises, then the byte shuffle over the row while it is in L1.
void boxRow2(const std::uint8_t* src, std::size_t srcPitch, std::uint8_t* dst, std::int64_t w) {
  const std::uint8_t* a = src;
  const std::uint8_t* b = src + srcPitch;
  for (std::int64_t x = 0; x < w; ++x) {
    for (int c = 0; c < 4; ++c) {
      const std::uint32_t sum = a[x * 8 + c] + a[x * 8 + 4 + c] + b[x * 8 + c] + b[x * 8 + 4 + c];
      dst[x * 4 + c] = static_cast<std::uint8_t>(sum / 4);
    }
  }
  shuffleRow(dst, dst, w);
}

void boxRowAnyFactor(const std::uint8_t* src, std::size_t srcPitch, std::uint8_t* dst,
                     std::int64_t w, std::int64_t s) {
  const std::uint64_t area = static_cast<std::uint64_t>(s * s);
  for (std::int64_t x = 0; x < w; ++x) {
    std::uint64_t b = 0, g = 0, r = 0;
    for (std::int64_t k = 0; k < s; ++k) {
      const std::uint8_t* p = src + k * srcPitch + static_cast<std::size_t>(x * s) * 4;
      for (std::int64_t n = 0; n < s; ++n) {
        b += p[n * 4];
        g += p[n * 4 + 1];
        r += p[n * 4 + 2];
      }
    }
    dst[x * 4] = static_cast<std::uint8_t>(r / area);
    dst[x * 4 + 1] = static_cast<std::uint8_t>(g / area);
    dst[x * 4 + 2] = static_cast<std::uint8_t>(b / area);
    dst[x * 4 + 3] = 255;
  }
}

}  // namespace

void toRGBARows(const std::uint8_t* src, std::int64_t srcW, std::int64_t s, rgbaImage& dst,
                std::int64_t y0, std::int64_t y1) {
  const std::size_t srcPitch = static_cast<std::size_t>(srcW) * 4;
  const std::int64_t w = dst.width;
  for (std::int64_t y = y0; y < y1; ++y) {
    const std::uint8_t* in = src + static_cast<std::size_t>(y * s) * srcPitch;
    std::uint8_t* out = dst.pixels.data() + static_cast<std::size_t>(y) * dst.pitch();
    switch (s) {
      case 1: shuffleRow(in, out, w); break;
      case 2: boxRow2(in, srcPitch, out, w); break;
      case 3: boxRow<3>(in, srcPitch, out, w); break;
      case 4: boxRow<4>(in, srcPitch, out, w); break;
      default: boxRowAnyFactor(in, srcPitch, out, w, s); break;
    }
  }
}

void toRGBA(const std::uint8_t* src, std::int64_t srcW, std::int64_t s, rgbaImage& dst) {
  toRGBARows(src, srcW, s, dst, 0, dst.height);
}

}  // namespace tolvane
