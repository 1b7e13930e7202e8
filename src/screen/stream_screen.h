// The streaming task of a verified session: on every tick, a frame of
// changed tiles to the viewer on the "screen" channel, until the session's
// stop signal fires.
#pragma once

#include <cstdint>

#include "base/stop_signal.h"
#include "platform/platform.h"
#include "rtc/peer.h"
#include "screen/streamer.h"
#include "screen/ticker.h"

namespace tolvane {

struct streamerSettings {
  std::int64_t fps = 10;
  std::int64_t maxW = 1920;
  std::int64_t quality = 70;
};

// More than this waiting unsent in the channel and ticks are skipped, so a
// slow viewer does not pile up frames (exactly this much still streams).
inline constexpr std::uint64_t maxBufferedBytes = 4 * 1024 * 1024;

// Returns when stop fires. The first tick comes one period after the start.
void streamScreen(platform& p, const streamerSettings& s, rtc::dataChannel& screen,
                  const stopSignal& stop);

// The same loop on a given ticker and streamer options.
void streamScreen(platform& p, const streamerSettings& s, rtc::dataChannel& screen,
                  const stopSignal& stop, ticker& tick, streamerOptions options = {});

}  // namespace tolvane
