/*
 * Spreads indexed jobs over a fixed set of worker threads plus the caller. run publishes the job
 * under mu_ and bumps generation_; every thread, the caller included, claims indices from the
 * shared atomic counter until past n_, and run returns once busy_ reaches zero.
 */
#include "screen/frame_pool.h"

namespace tolvane {

framePool::framePool(std::size_t threads, const tileEncoderFactory& makeEncoder) {
  if (threads == 0) threads = 1;
  for (std::size_t k = 0; k < threads; ++k) encoders_.push_back(makeEncoder());
  // Worker k uses encoders_[k]; index 0 stays with the caller, so threads == 3 starts two workers.
  for (std::size_t k = 1; k < threads; ++k) workers_.emplace_back([this, k] { workerLoop(k); });
}

framePool::~framePool() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

void framePool::run(std::size_t n, job fn, void* ctx) {
  // Waking a thread costs more than encoding one tile.
  if (workers_.empty() || n < 2) {
    for (std::size_t i = 0; i < n; ++i) fn(ctx, i, 0, *encoders_[0]);
    return;
  }
  {
    std::lock_guard lock(mu_);
    fn_ = fn;
    ctx_ = ctx;
    n_ = n;
    next_.store(0, std::memory_order_relaxed);
    // Counts workers only; the caller's own drain finishes inline before it waits.
    busy_ = workers_.size();
    ++generation_;
  }
  wake_.notify_all();
  drain(0);
  std::unique_lock lock(mu_);
  done_.wait(lock, [this] { return busy_ == 0; });
}

void framePool::drain(std::size_t thread) {
  for (std::size_t i = next_.fetch_add(1, std::memory_order_relaxed); i < n_;
       i = next_.fetch_add(1, std::memory_order_relaxed)) {
    fn_(ctx_, i, thread, *encoders_[thread]);
  }
}

void framePool::workerLoop(std::size_t k) {
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      // Comparing generations, not a flag, means a notify sent before this wait is not lost.
      wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
    }
    drain(k);
    {
      std::lock_guard lock(mu_);
      if (--busy_ == 0) done_.notify_one();
    }
  }
}

}  // namespace tolvane
