// The pause after each typed character. Windows sleeps in whole ticks of its
// timer (15.6 ms by default), which would make a 2 ms pause eight times
// longer: 2,000 characters would take half a minute while the session's
// input is held. One pacer serves one typeText call.
#pragma once

#include <chrono>

#include "win/proc_table.h"

namespace tolvane::win {

class charPacer {
 public:
  charPacer(procTable& procs, std::chrono::microseconds pause) : procs_(procs), pause_(pause) {}
  // Closes the timer or gives back the finer tick.
  ~charPacer();
  charPacer(const charPacer&) = delete;
  charPacer& operator=(const charPacer&) = delete;

  // Waits one pause. The first call chooses how: a high-resolution waitable
  // timer where Windows has one, else Sleep with the timer's tick raised to
  // 1 ms (timeBeginPeriod) until the pacer ends.
  void pause();

 private:
  void start();

  procTable& procs_;
  std::chrono::microseconds pause_;
  bool started_ = false;
  handle timer_ = nullptr;
  bool finerTick_ = false;
};

}  // namespace tolvane::win
