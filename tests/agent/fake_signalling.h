// An in-memory signalling server for the agent's tests: the agent dials it,
// the test reads what the agent wrote and pushes what the server says.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent.h"

namespace tolvane::testing {

using namespace std::chrono_literals;

// One accepted connection, seen from the test.
class fakeLink {
 public:
  // What the server says to the agent; the agent's read() returns it.
  void push(std::string payload) {
    std::lock_guard lock(mu_);
    inbox_.push_back(std::move(payload));
    cv_.notify_all();
  }
  void push(const char* payload) { push(std::string(payload)); }
  void push(const nlohmann::json& m) { push(m.dump()); }
  // The server drops the connection: the agent's read() fails.
  void drop() {
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  bool closedByAgent() const {
    std::lock_guard lock(mu_);
    return closedByAgent_;
  }
  // Everything the agent wrote, raw.
  std::vector<std::string> written() const {
    std::lock_guard lock(mu_);
    return written_;
  }
  // Waits for the next message of the agent that has this "type" (raw text).
  std::optional<std::string> nextOfType(const std::string& type,
                                        std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    std::optional<std::string> found;
    auto& seen = seen_[type];  // each type is read in order, on its own
    cv_.wait_for(lock, limit, [&] {
      for (; seen < written_.size(); ++seen) {
        auto j = nlohmann::json::parse(written_[seen], nullptr, false);
        if (j.is_object() && j.value("type", "") == type) {
          found = written_[seen++];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::optional<nlohmann::json> nextJson(const std::string& type,
                                         std::chrono::milliseconds limit = 10s) {
    auto raw = nextOfType(type, limit);
    if (!raw) return std::nullopt;
    return nlohmann::json::parse(*raw);
  }
  std::size_t countOfType(const std::string& type) const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& w : written_) {
      auto j = nlohmann::json::parse(w, nullptr, false);
      if (j.is_object() && j.value("type", "") == type) ++n;
    }
    return n;
  }

  // ---- the agent's side ----
  result<std::string> read() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !inbox_.empty() || ended_ || closedByAgent_; });
    if (!inbox_.empty() && !closedByAgent_) {
      std::string s = std::move(inbox_.front());
      inbox_.pop_front();
      return s;
    }
    return fail("connection ended");
  }
  bool write(std::string_view text) {
    std::lock_guard lock(mu_);
    if (ended_ || closedByAgent_) return false;
    written_.emplace_back(text);
    cv_.notify_all();
    return true;
  }
  void close() {
    std::lock_guard lock(mu_);
    closedByAgent_ = true;
    cv_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> inbox_;
  std::vector<std::string> written_;
  std::map<std::string, std::size_t> seen_;
  bool ended_ = false;
  bool closedByAgent_ = false;
};

class fakeServer {
 public:
  // The next n dials fail as if the server were down.
  void refuseDials(int n) {
    std::lock_guard lock(mu_);
    refuse_ = n;
  }
  int dials() const {
    std::lock_guard lock(mu_);
    return dials_;
  }
  // Waits for the k-th accepted connection (0 first).
  std::shared_ptr<fakeLink> link(std::size_t k = 0, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return links_.size() > k; });
    return links_.size() > k ? links_[k] : nullptr;
  }
  bool waitDials(int n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return dials_ >= n; });
  }

  dialer dial() {
    return [this](const std::string& url) -> result<std::unique_ptr<net::wsConnection>> {
      std::lock_guard lock(mu_);
      ++dials_;
      urls_.push_back(url);
      cv_.notify_all();
      if (refuse_ > 0) {
        --refuse_;
        return fail("refused");
      }
      auto l = std::make_shared<fakeLink>();
      links_.push_back(l);
      return std::unique_ptr<net::wsConnection>(new conn(l));
    };
  }

 private:
  class conn final : public net::wsConnection {
   public:
    explicit conn(std::shared_ptr<fakeLink> l) : l_(std::move(l)) {}
    result<std::string> read() override { return l_->read(); }
    bool write(std::string_view text) override { return l_->write(text); }
    void close() override { l_->close(); }

   private:
    std::shared_ptr<fakeLink> l_;
  };

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<fakeLink>> links_;
  std::vector<std::string> urls_;
  int refuse_ = 0;
  int dials_ = 0;
};

}  // namespace tolvane::testing
