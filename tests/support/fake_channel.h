// A scriptable data channel that records what it is sent, for tests of
// everything that talks through one. Like the real one, it runs no callback
// once its peer's gate is closed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rtc/peer.h"

namespace tolvane::testing {

// Held while a callback runs and by the peer's close(), so none runs after it.
struct callbackGate {
  std::mutex mu;
  bool closed = false;
};

class fakeChannel final : public rtc::dataChannel {
 public:
  // A channel of its own has a gate of its own; a fake peer shares one among its channels.
  explicit fakeChannel(std::string label,
                       std::shared_ptr<callbackGate> gate = std::make_shared<callbackGate>())
      : label_(std::move(label)), gate_(std::move(gate)) {}

  const std::string& label() const override { return label_; }
  bool isOpen() const override { return open_; }
  std::uint64_t bufferedAmount() const override { return buffered_; }
  bool sendText(std::string_view text) override {
    if (!open_) return false;
    std::function<void(std::string_view)> hook;
    {
      std::lock_guard lock(mu_);
      hook = sendHook_;
    }
    if (hook) hook(text);  // may hold the sender here
    std::lock_guard lock(mu_);
    texts_.emplace_back(text);
    cv_.notify_all();
    return true;
  }
  bool sendBinary(std::span<const std::uint8_t> data) override {
    if (!open_) return false;
    std::lock_guard lock(mu_);
    ++binaryAttempts_;
    if (sendsBeforeFailure_ == 0) return false;
    if (sendsBeforeFailure_ > 0) --sendsBeforeFailure_;
    binaries_.emplace_back(data.begin(), data.end());
    cv_.notify_all();
    return true;
  }
  void onOpen(std::function<void()> cb) override { onOpen_ = std::move(cb); }
  void onMessage(std::function<void(std::string_view, bool)> cb) override {
    onMessage_ = std::move(cb);
  }

  // ---- scripting ----
  // Runs at the start of each text send, on the sender's thread.
  void onSend(std::function<void(std::string_view)> hook) {
    std::lock_guard lock(mu_);
    sendHook_ = std::move(hook);
  }
  // Opens the channel and tells whoever listens.
  void open() {
    std::lock_guard g(gate_->mu);
    if (gate_->closed) return;
    open_ = true;
    if (onOpen_) onOpen_();
  }
  // Opens or shuts the channel without a word.
  void setOpen(bool open) { open_ = open; }
  void shut() { open_ = false; }
  void deliver(std::string_view data, bool binary = false) {
    std::lock_guard g(gate_->mu);
    if (gate_->closed || !onMessage_) return;
    onMessage_(data, binary);
  }
  void setBuffered(std::uint64_t n) { buffered_ = n; }
  // Binary sends after the next n fail; a negative n: none fails.
  void failBinaryAfter(int n) {
    std::lock_guard lock(mu_);
    sendsBeforeFailure_ = n;
  }

  // ---- what happened ----
  std::vector<std::string> texts() const {
    std::lock_guard lock(mu_);
    return texts_;
  }
  std::vector<std::vector<std::uint8_t>> binaries() const {
    std::lock_guard lock(mu_);
    return binaries_;
  }
  std::size_t binaryCount() const {
    std::lock_guard lock(mu_);
    return binaries_.size();
  }
  // The binary messages sent since the last take.
  std::vector<std::vector<std::uint8_t>> takeBinaries() {
    std::lock_guard lock(mu_);
    return std::exchange(binaries_, {});
  }
  // Binary sends tried on the open channel, failed ones included.
  int binaryAttempts() const {
    std::lock_guard lock(mu_);
    return binaryAttempts_;
  }
  bool waitTexts(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return texts_.size() >= n; });
  }
  bool waitBinaries(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return binaries_.size() >= n; });
  }

 private:
  std::string label_;
  std::shared_ptr<callbackGate> gate_;
  std::atomic<bool> open_{false};
  std::atomic<std::uint64_t> buffered_{0};
  std::function<void()> onOpen_;
  std::function<void(std::string_view, bool)> onMessage_;
  std::function<void(std::string_view)> sendHook_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> texts_;
  std::vector<std::vector<std::uint8_t>> binaries_;
  int binaryAttempts_ = 0;
  int sendsBeforeFailure_ = -1;
};

}  // namespace tolvane::testing
