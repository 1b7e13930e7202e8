// A one-shot signal that many tasks can wait on, closed exactly once.
// The end of a session fires it; the session timer and the streamer wait on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tolvane {

class stopSignal {
 public:
  // Fires the signal; later calls do nothing.
  void fire() {
    {
      std::lock_guard lock(mu_);
      fired_ = true;
    }
    cv_.notify_all();
  }

  bool fired() const {
    std::lock_guard lock(mu_);
    return fired_;
  }

  // Waits up to d; true when the signal has fired.
  template <class Rep, class Period>
  bool waitFor(std::chrono::duration<Rep, Period> d) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [this] { return fired_; });
  }

  // Waits until the deadline; true when the signal has fired.
  template <class Clock, class Duration>
  bool waitUntil(std::chrono::time_point<Clock, Duration> deadline) const {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, deadline, [this] { return fired_; });
  }

  void wait() const {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return fired_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool fired_ = false;
};

}  // namespace tolvane
