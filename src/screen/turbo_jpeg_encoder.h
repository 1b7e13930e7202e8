// The tile encoder of the agent: libjpeg-turbo through its TurboJPEG API.
#pragma once

#include <memory>

#include "screen/tile_encoder.h"

namespace tolvane {

// One compressor handle and one output buffer, reused for every tile; an
// encoder belongs to one thread at a time.
std::unique_ptr<tileEncoder> newTurboJpegEncoder();

// TurboJPEG reads TJ_OPTIMIZE, TJ_ARITHMETIC, TJ_PROGRESSIVE and TJ_RESTART
// from the environment at every compress, and any of them turns the tiles
// into something other than the baseline JPEG that viewers decode. Removes
// them. Changing the environment is not safe while other threads run: call
// it at start-up, before the first thread.
void clearJpegEnvironment();

}  // namespace tolvane
