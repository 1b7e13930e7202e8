#include "win/char_pacer.h"

namespace tolvane::win {

void charPacer::start() {
  started_ = true;
  if (procs_.available(proc::CreateWaitableTimerExW)) {
    timer_ = procs_.CreateWaitableTimerExW()(nullptr, nullptr, createWaitableTimerHighResolution,
                                             timerAllAccess);
  }
  // Older Windows refuses the high-resolution flag: a finer tick for Sleep.
  if (!timer_ && procs_.available(proc::timeBeginPeriod) && procs_.available(proc::timeEndPeriod)) {
    finerTick_ = procs_.timeBeginPeriod()(1) == 0;
  }
}

void charPacer::pause() {
  if (!started_) start();
  if (timer_) {
    const std::int64_t due = -static_cast<std::int64_t>(pause_.count()) * 10;  // relative, 100 ns
    if (procs_.SetWaitableTimer()(timer_, &due, 0, nullptr, nullptr, 0)) {
      procs_.WaitForSingleObject()(timer_, waitInfinite);
      return;
    }
  }
  // Whole milliseconds, rounded up: never shorter than asked.
  const auto ms = (pause_.count() + 999) / 1000;
  procs_.Sleep()(static_cast<std::uint32_t>(ms));
}

charPacer::~charPacer() {
  if (timer_) procs_.CloseHandle()(timer_);
  if (finerTick_) procs_.timeEndPeriod()(1);
}

}  // namespace tolvane::win
