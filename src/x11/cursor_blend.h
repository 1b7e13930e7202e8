// Draws a cursor image into a captured frame, clipped at the frame's edges.
#pragma once

#include <cstdint>

namespace tolvane::x11 {

struct cursorImage {
  // One premultiplied ARGB value a pixel, rows top first (as XFixes gives them).
  const unsigned long* argb = nullptr;
  std::int64_t width = 0;
  std::int64_t height = 0;
  // Where the image's top-left corner lands in the frame: pointer minus hot spot.
  std::int64_t left = 0;
  std::int64_t top = 0;
};

// frame: width × height pixels of blue, green, red, unused without row gaps.
void blendCursor(std::uint8_t* frame, std::int64_t width, std::int64_t height, const cursorImage& c);

}  // namespace tolvane::x11
