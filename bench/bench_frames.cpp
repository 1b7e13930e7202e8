/*
 * Builds synthetic BGRX frames for the benchmarks from a seeded Mersenne Twister, so the same size
 * and seed give the same bytes on every run. put writes one pixel in blue, green, red, unused
 * order, and fill clips a rectangle to the frame and puts each of its pixels. screenLikeFrame
 * layers a gradient, three windows and random glyph cells through these two, while noiseFrame
 * draws every byte straight from the generator.
 */
#include "bench_frames.h"

#include <algorithm>
#include <random>

namespace tolvane::bench {
namespace {

void put(std::vector<std::uint8_t>& f, int w, int x, int y, std::uint8_t r, std::uint8_t g,
         std::uint8_t b) {
  // The byte offset is (row times width plus column) times 4; with w = 1920, pixel (2, 1) starts
  // at (1920 + 2) * 4 = 7688.
  const std::size_t o = (static_cast<std::size_t>(y) * w + x) * 4;
  f[o] = b;
  f[o + 1] = g;
  f[o + 2] = r;
  f[o + 3] = 0;
}

void fill(std::vector<std::uint8_t>& f, int w, int h, int x0, int y0, int x1, int y1,
          std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // Clipping the bounds to 0..w and 0..h lets a rectangle reach past the frame's edge without
  // writing out of range.
  for (int y = std::max(y0, 0); y < std::min(y1, h); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, w); ++x) put(f, w, x, y, r, g, b);
}

}  // namespace

std::vector<std::uint8_t> screenLikeFrame(int w, int h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> f(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      put(f, w, x, y, static_cast<std::uint8_t>(20 + x * 100 / w),
          static_cast<std::uint8_t>(60 + y * 120 / h),
          static_cast<std::uint8_t>(140 + (x + y) % 100));
  // Three windows: title bar, flat body, text lines; the middle one is a
  // half-width editor, the right one mostly blank.
  struct win {
    int x0, y0, x1, y1;
    double ink;
  };
  const win wins[] = {{w / 20, h / 12, w / 2, h * 9 / 10, 0.9},
                      {w * 2 / 5, h / 6, w * 19 / 20, h * 7 / 10, 0.5},
                      {w / 3, h * 3 / 5, w * 3 / 4, h * 19 / 20, 0.15}};
  std::uniform_int_distribution<int> coin(0, 99);
  for (const win& wd : wins) {
    fill(f, w, h, wd.x0, wd.y0, wd.x1, wd.y0 + 30, 40, 90, 170);
    fill(f, w, h, wd.x0, wd.y0 + 30, wd.x1, wd.y1, 250, 250, 250);
    // Text lines are 18 rows apart, the first 40 rows below the window top (10 below its 30-row
    // title bar), and a line is drawn only while 14 more rows fit above the window's bottom.
    for (int ly = wd.y0 + 40; ly + 14 < wd.y1; ly += 18) {
      // The line length is the inner width scaled by ink and by a random 50..149 over 150; an
      // inner width of 900, ink 0.5 and a draw of 25 give 900 * 0.5 * 75 / 150 = 225, so the line
      // ends 235 pixels past x0.
      const int lineEnd =
          wd.x0 + 10 + static_cast<int>((wd.x1 - wd.x0 - 20) * wd.ink * (50 + coin(rng)) / 150);
      for (int cx = wd.x0 + 10; cx + 7 < std::min(lineEnd, wd.x1); cx += 8) {
        if (coin(rng) < 15) continue;  // a space
        for (int gy = 2; gy < 13; ++gy)
          for (int gx = 1; gx < 7; ++gx) {
            // Within each 6 by 11 glyph cell, a pixel turns dark on a draw below 35 and grey on a
            // draw of 35 to 44; otherwise the white body shows.
            const int c = coin(rng);
            if (c < 35)
              put(f, w, cx + gx, ly + gy, 20, 20, 30);
            else if (c < 45)
              put(f, w, cx + gx, ly + gy, 150, 150, 160);
          }
      }
    }
  }
  return f;
}

std::vector<std::uint8_t> noiseFrame(int w, int h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> f(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < f.size(); i += 4) {
    // One 32-bit draw fills all four bytes of a pixel, low byte first, so even the unused byte is
    // random.
    const std::uint32_t v = rng();
    f[i] = static_cast<std::uint8_t>(v);
    f[i + 1] = static_cast<std::uint8_t>(v >> 8);
    f[i + 2] = static_cast<std::uint8_t>(v >> 16);
    f[i + 3] = static_cast<std::uint8_t>(v >> 24);
  }
  return f;
}

}  // namespace tolvane::bench
