// Small helpers for the streamer's tests: captured frames in BGRX order and
// a reference conversion and hash written straight from their definitions.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "screen/rgba_image.h"

namespace tolvane::testing {

struct bgrx {
  std::int64_t w = 0, h = 0;
  std::vector<std::uint8_t> px;

  static bgrx random(std::int64_t w, std::int64_t h, std::uint32_t seed) {
    bgrx f{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4))};
    std::mt19937 rng(seed);
    for (auto& b : f.px) b = static_cast<std::uint8_t>(rng());
    return f;
  }
  static bgrx flat(std::int64_t w, std::int64_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    bgrx f{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4))};
    for (std::int64_t y = 0; y < h; ++y)
      for (std::int64_t x = 0; x < w; ++x) f.set(x, y, r, g, b);
    return f;
  }
  void set(std::int64_t x, std::int64_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b,
           std::uint8_t unused = 0) {
    std::uint8_t* p = px.data() + (y * w + x) * 4;
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = unused;
  }
};

// The conversion exactly as defined: average of the s × s block, remainder dropped.
inline rgbaImage referenceRGBA(const bgrx& f, std::int64_t s) {
  rgbaImage img;
  img.resize(f.w / s, f.h / s);
  for (std::int64_t y = 0; y < img.height; ++y) {
    for (std::int64_t x = 0; x < img.width; ++x) {
      std::uint64_t sum[3] = {0, 0, 0};
      for (std::int64_t k = 0; k < s; ++k)
        for (std::int64_t n = 0; n < s; ++n)
          for (int c = 0; c < 3; ++c) sum[c] += f.px[((y * s + k) * f.w + x * s + n) * 4 + c];
      std::uint8_t* o = img.pixels.data() + (y * img.width + x) * 4;
      o[0] = static_cast<std::uint8_t>(sum[2] / (s * s));
      o[1] = static_cast<std::uint8_t>(sum[1] / (s * s));
      o[2] = static_cast<std::uint8_t>(sum[0] / (s * s));
      o[3] = 255;
    }
  }
  return img;
}

inline std::uint64_t referenceFnv(const std::uint8_t* p, std::size_t n,
                                  std::uint64_t h = 0xcbf29ce484222325ULL) {
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
  return h;
}

}  // namespace tolvane::testing
