/*
 * Turns a frame rate into a period, and waits for the next due tick or the stop signal.
 */
#include "screen/ticker.h"

namespace tolvane {

std::chrono::nanoseconds framePeriod(std::int64_t fps) {
  // A rate below 1 counts as 1, so the division never sees zero.
  if (fps < 1) fps = 1;
  return std::chrono::nanoseconds(1'000'000'000 / fps);
}

bool periodicTicker::wait(const stopSignal& stop) {
  if (stop.fired()) return false;
  if (tickSchedule::clock::now() < schedule_.due() && stop.waitUntil(schedule_.due())) return false;
  schedule_.take(tickSchedule::clock::now());
  return true;
}

}  // namespace tolvane
