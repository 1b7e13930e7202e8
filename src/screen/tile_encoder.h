// What turns one tile of the picture into a JPEG. The streamer gives each of
// its encoding threads an encoder of its own; tests give it a fake one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "base/result.h"

namespace tolvane {

class tileEncoder {
 public:
  virtual ~tileEncoder() = default;
  // A baseline 4:2:0 JPEG of the w × h RGBA pixels at `pixels`, rows `pitch`
  // bytes apart. The bytes stay valid until the next call on this encoder.
  virtual result<std::span<const std::uint8_t>> encode(const std::uint8_t* pixels, int w, int h,
                                                       std::size_t pitch, int quality) = 0;
};

using tileEncoderFactory = std::function<std::unique_ptr<tileEncoder>()>;

}  // namespace tolvane
