// The frame clock of the streaming loop. A ticker keeps at most one tick
// waiting: ticks that fall due while a frame is being made or sent are not
// made up. Tests drive the loop with a manual ticker instead.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/stop_signal.h"

namespace tolvane {

class ticker {
 public:
  virtual ~ticker() = default;
  // Waits for the next tick; false once the stop signal has fired.
  virtual bool wait(const stopSignal& stop) = 0;
};

// One second divided by fps, in whole nanoseconds (remainder dropped).
std::chrono::nanoseconds framePeriod(std::int64_t fps);

// When the ticks of a periodic ticker fall due: at start + k × period for
// k >= 1. Taking the waiting tick at `now` drops every tick due up to now,
// so the next one is the first after now.
class tickSchedule {
 public:
  using clock = std::chrono::steady_clock;

  tickSchedule(clock::time_point start, std::chrono::nanoseconds period)
      : start_(start), period_(period), due_(start + period) {}

  clock::time_point due() const { return due_; }
  void take(clock::time_point now) {
    if (now < due_) now = due_;
    due_ = start_ + ((now - start_) / period_ + 1) * period_;
  }

 private:
  clock::time_point start_;
  std::chrono::nanoseconds period_;
  clock::time_point due_;
};

// The real ticker, on the steady clock; its first tick comes one period
// after it is made.
class periodicTicker final : public ticker {
 public:
  explicit periodicTicker(std::chrono::nanoseconds period)
      : schedule_(tickSchedule::clock::now(), period) {}

  bool wait(const stopSignal& stop) override;

 private:
  tickSchedule schedule_;
};

}  // namespace tolvane
