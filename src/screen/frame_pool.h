// The threads that share the work of a frame (converting and hashing bands,
// encoding the changed tiles): started once with the streamer, joined when
// it ends, never one per frame. The calling thread works too, so a pool of
// one thread starts no thread at all.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "screen/tile_encoder.h"

namespace tolvane {

class framePool {
 public:
  // thread numbers the thread that runs the call, from 0 (the caller).
  using job = void (*)(void* ctx, std::size_t index, std::size_t thread, tileEncoder& encoder);

  // threads counts the caller; each thread gets an encoder of its own.
  framePool(std::size_t threads, const tileEncoderFactory& makeEncoder);
  ~framePool();
  framePool(const framePool&) = delete;
  framePool& operator=(const framePool&) = delete;

  std::size_t threads() const { return encoders_.size(); }

  // Calls fn for every index below n, spread over the threads; returns when
  // all calls have returned. One run at a time.
  void run(std::size_t n, job fn, void* ctx);

 private:
  void workerLoop(std::size_t k);
  void drain(std::size_t thread);

  std::vector<std::unique_ptr<tileEncoder>> encoders_;
  std::vector<std::thread> workers_;

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::uint64_t generation_ = 0;
  bool quit_ = false;
  std::size_t busy_ = 0;
  // The current run; written under mu_ before its generation is published.
  job fn_ = nullptr;
  void* ctx_ = nullptr;
  std::size_t n_ = 0;
  std::atomic<std::size_t> next_{0};
};

}  // namespace tolvane
