#include "screen/stream_screen.h"

#include <utility>

namespace tolvane {

void streamScreen(platform& p, const streamerSettings& s, rtc::dataChannel& screen,
                  const stopSignal& stop) {
  periodicTicker tick(framePeriod(s.fps));
  streamScreen(p, s, screen, stop, tick);
}

void streamScreen(platform& p, const streamerSettings& s, rtc::dataChannel& screen,
                  const stopSignal& stop, ticker& tick, streamerOptions options) {
  streamer st(p, s.maxW, s.quality, std::move(options));
  while (tick.wait(stop)) {
    // Nothing is captured while the viewer cannot take it.
    if (!screen.isOpen() || screen.bufferedAmount() > maxBufferedBytes) continue;
    auto messages = st.frame(false);
    if (!messages) continue;
    for (const screenMessage& m : *messages) {
      // The rest of a frame is dropped at the first failed send; its tiles
      // already count as sent and go again only when they change again.
      if (!screen.sendBinary(m)) break;
    }
  }
}

}  // namespace tolvane
