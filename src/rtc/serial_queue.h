// Runs posted work one item at a time without a thread of its own: the
// poster that finds the queue idle drains it, later posters only enqueue.
// No lock is held while an item runs, so an item may call into webrtcbin.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace tolvane::rtc::detail {

class serialQueue {
 public:
  // stopped() is asked before each item; once true, the rest is dropped.
  template <class Stopped>
  void post(std::function<void()> work, Stopped stopped) {
    {
      std::lock_guard lock(mu_);
      items_.push_back(std::move(work));
      if (running_) return;
      running_ = true;
    }
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard lock(mu_);
        if (items_.empty() || stopped()) {
          items_.clear();
          running_ = false;
          return;
        }
        next = std::move(items_.front());
        items_.pop_front();
      }
      next();
    }
  }

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> items_;
  bool running_ = false;
};

}  // namespace tolvane::rtc::detail
