#include "x11/cursor_blend.h"

#include <algorithm>

namespace tolvane::x11 {

void blendCursor(std::uint8_t* frame, std::int64_t width, std::int64_t height, const cursorImage& c) {
  const std::int64_t x0 = std::max<std::int64_t>(c.left, 0);
  const std::int64_t y0 = std::max<std::int64_t>(c.top, 0);
  const std::int64_t x1 = std::min(c.left + c.width, width);
  const std::int64_t y1 = std::min(c.top + c.height, height);
  for (std::int64_t y = y0; y < y1; ++y) {
    const unsigned long* src = c.argb + (y - c.top) * c.width;
    std::uint8_t* dst = frame + (y * width) * 4;
    for (std::int64_t x = x0; x < x1; ++x) {
      const auto p = static_cast<std::uint32_t>(src[x - c.left]);
      const std::uint32_t a = p >> 24;
      if (a == 0) continue;
      const std::uint32_t keep = 255 - a;
      std::uint8_t* d = dst + x * 4;
      // Premultiplied: the cursor's colour plus what shows through of the screen.
      d[0] = static_cast<std::uint8_t>((p & 0xff) + (d[0] * keep + 127) / 255);
      d[1] = static_cast<std::uint8_t>(((p >> 8) & 0xff) + (d[1] * keep + 127) / 255);
      d[2] = static_cast<std::uint8_t>(((p >> 16) & 0xff) + (d[2] * keep + 127) / 255);
    }
  }
}

}  // namespace tolvane::x11
