// The tile encoder of the agent: libjpeg-turbo through its TurboJPEG API.
#pragma once

#include <memory>

#include "screen/tile_encoder.h"

namespace tolvane {

// One compressor handle and one output buffer, reused for every tile; an
// encoder belongs to one thread at a time.
std::unique_ptr<tileEncoder> newTurboJpegEncoder();

}  // namespace tolvane
