// The door between GStreamer's threads and a session's owner. Every signal
// handler and every call into webrtcbin passes through it; close() shuts it
// and waits for those inside, so that nothing runs after close() returns and
// the pipeline is never torn down under a running call. Waits of the owner
// (gathering, webrtcbin's replies) share its lock and wake when it shuts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tolvane::rtc::detail {

class sessionGate {
 public:
  // False once closing has begun; on true the caller must leave().
  bool enter() {
    std::lock_guard lock(mu_);
    if (closing_) return false;
    ++inside_;
    return true;
  }

  // Wakes under the lock: once shut() sees nobody inside, the gate may be
  // destroyed, and nobody may still be on the way to its condition variable.
  void leave() {
    std::lock_guard lock(mu_);
    if (--inside_ == 0) cv_.notify_all();
  }

  bool closing() const {
    std::lock_guard lock(mu_);
    return closing_;
  }

  // Shuts the gate and waits until nobody is inside. Never call it from inside.
  void shut() {
    std::unique_lock lock(mu_);
    closing_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return inside_ == 0; });
  }

  // Changes shared state under the gate's lock and wakes the waiters.
  template <class F>
  void update(F&& change) {
    std::lock_guard lock(mu_);
    change();
    cv_.notify_all();
  }

  // Waits until ready() holds (checked under the lock), the gate shuts or the
  // deadline passes; returns ready() at the end.
  template <class Pred>
  bool waitUntil(std::chrono::steady_clock::time_point deadline, Pred ready) {
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, deadline, [&] { return closing_ || ready(); });
    return ready();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool closing_ = false;
  int inside_ = 0;
};

// Scoped passage through the gate.
class gateEntry {
 public:
  explicit gateEntry(sessionGate& g) : g_(g), in_(g.enter()) {}
  ~gateEntry() {
    if (in_) g_.leave();
  }
  gateEntry(const gateEntry&) = delete;
  gateEntry& operator=(const gateEntry&) = delete;
  explicit operator bool() const { return in_; }

 private:
  sessionGate& g_;
  bool in_;
};

}  // namespace tolvane::rtc::detail
