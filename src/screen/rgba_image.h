// The scaled picture the streamer keeps between frames, and the rectangles
// of its tiles.
#pragma once

#include <cstdint>
#include <vector>

namespace tolvane {

// Red, green, blue, alpha per pixel; rows top first, each width × 4 bytes,
// directly behind the previous one.
struct rgbaImage {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::vector<std::uint8_t> pixels;

  void resize(std::int64_t w, std::int64_t h) {
    width = w;
    height = h;
    pixels.assign(static_cast<std::size_t>(w * h * 4), 0);
  }
  std::size_t pitch() const { return static_cast<std::size_t>(width) * 4; }
};

// Pixels with x0 <= x < x1 and y0 <= y < y1.
struct tileRect {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const tileRect&) const = default;
};

}  // namespace tolvane
