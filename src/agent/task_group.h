// The agent's tasks: every one runs on a thread of its own, and the group
// waits for all of them before it goes away, so no task outlives its agent.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tolvane {

class taskGroup {
 public:
  taskGroup() = default;
  taskGroup(const taskGroup&) = delete;
  taskGroup& operator=(const taskGroup&) = delete;
  ~taskGroup() { waitAll(); }

  void spawn(std::function<void()> work) {
    {
      std::lock_guard lock(mu_);
      ++running_;
    }
    std::thread([this, work = std::move(work)] {
      work();
      // Notify under the lock: once it is released this thread touches nothing
      // of the group, which may then be destroyed.
      std::lock_guard lock(mu_);
      --running_;
      done_.notify_all();
    }).detach();
  }

  void waitAll() {
    std::unique_lock lock(mu_);
    done_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable done_;
  int running_ = 0;
};

}  // namespace tolvane
