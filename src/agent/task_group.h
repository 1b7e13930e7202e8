// The agent's tasks: every one runs on a thread of its own, and the group
// waits for all of them before it goes away, so no task outlives its agent.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tolvane {

// Starts body on a new thread that nobody joins; false when no thread could
// be started (body then never runs). The name is for debuggers and tests.
using threadStarter = std::function<bool(std::string_view name, std::function<void()> body)>;

// The real one: a detached std::thread, named where the system allows it.
// A system out of threads gives false, never an exception.
bool startDetachedThread(std::string_view name, std::function<void()> body);

class taskGroup {
 public:
  explicit taskGroup(threadStarter start = {})
      : start_(start ? std::move(start) : startDetachedThread) {}
  taskGroup(const taskGroup&) = delete;
  taskGroup& operator=(const taskGroup&) = delete;
  ~taskGroup() { waitAll(); }

  // Runs work on a thread of its own; false when no thread could be had, and
  // then work never runs and the group does not wait for it.
  bool spawn(std::string_view name, std::function<void()> work) {
    {
      std::lock_guard lock(mu_);
      ++running_;
    }
    const bool started = start_(name, [this, work = std::move(work)] {
      work();
      finished();
    });
    if (!started) finished();
    return started;
  }

  void waitAll() {
    std::unique_lock lock(mu_);
    done_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  void finished() {
    // Notify under the lock: once it is released this thread touches nothing
    // of the group, which may then be destroyed.
    std::lock_guard lock(mu_);
    --running_;
    done_.notify_all();
  }

  threadStarter start_;
  std::mutex mu_;
  std::condition_variable done_;
  int running_ = 0;
};

}  // namespace tolvane
