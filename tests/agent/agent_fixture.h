// A running agent on fakes: an in-memory server, a scriptable WebRTC stack,
// a recording desktop and console, a private folder for its log.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <istream>
#include <map>
#include <random>
#include <set>
#include <streambuf>
#include <thread>

#include "agent/agent.h"
#include "fake_peer.h"
#include "support/fake_platform.h"
#include "fake_signalling.h"
#include "support/scratch_dir.h"

namespace tolvane::testing {

// Console output, kept line by line for the test to read and wait on.
class recordingConsole final : public consoleSink {
 public:
  // Runs before each print is kept, outside the lock: a test can hold the
  // task that prints at a chosen line.
  void onPrint(std::function<void(std::string_view)> hook) {
    std::lock_guard lock(mu_);
    hook_ = std::move(hook);
  }
  void print(std::string_view text) override {
    std::function<void(std::string_view)> hook;
    {
      std::lock_guard lock(mu_);
      hook = hook_;
    }
    if (hook) hook(text);
    std::lock_guard lock(mu_);
    prints_.emplace_back(text);
    cv_.notify_all();
  }
  std::vector<std::string> prints() const {
    std::lock_guard lock(mu_);
    return prints_;
  }
  // Waits until some print contains the text; how many prints contain it.
  std::size_t waitFor(const std::string& text, std::size_t times = 1,
                      std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    std::size_t n = 0;
    cv_.wait_for(lock, limit, [&] {
      n = 0;
      for (const auto& p : prints_) n += p.find(text) != std::string::npos;
      return n >= times;
    });
    return n;
  }
  std::size_t count(const std::string& text) const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& p : prints_) n += p.find(text) != std::string::npos;
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> prints_;
  std::function<void(std::string_view)> hook_;
};

// Standard input that the test types into; reading blocks until it does.
class typedInput final : public std::streambuf {
 public:
  void type(const std::string& s) {
    std::lock_guard lock(mu_);
    pending_ += s;
    cv_.notify_all();
  }
  void end() {
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }

 public:
  int_type underflow() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !pending_.empty() || ended_; });
    if (pending_.empty()) return traits_type::eof();
    current_.swap(pending_);
    pending_.clear();
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    return traits_type::to_int_type(current_[0]);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string pending_, current_;
  bool ended_ = false;
};

// The PINs an agent under test draws, 6 digits each and all different, so that
// the test always knows the PIN of the moment without asking the agent.
class pinSequence {
 public:
  std::string first() const { return "123456"; }
  std::function<std::string()> source() {
    return [this] {
      std::lock_guard lock(mu_);
      pins_.push_back(std::to_string(200000 + pins_.size()));
      return pins_.back();
    };
  }
  std::string current() const {
    std::lock_guard lock(mu_);
    return pins_.back();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> pins_{"123456"};
};

// Starts the agent's tasks on real threads, keeps count of those alive by
// name, and can refuse to start the ones the test names.
class taskTracker {
 public:
  ~taskTracker() { waitNone(); }

  threadStarter starter() {
    return [this](std::string_view name, std::function<void()> body) {
      const std::string n(name);
      {
        std::lock_guard lock(mu_);
        if (refused_.count(n)) return false;
        ++alive_[n];
        cv_.notify_all();
      }
      const bool started = startDetachedThread(name, [this, n, body = std::move(body)] {
        body();
        finished(n);
      });
      if (!started) finished(n);
      return started;
    };
  }
  void refuse(const std::string& name) {
    std::lock_guard lock(mu_);
    refused_.insert(name);
  }
  // Waits until n tasks of this name are alive at once; false if the limit passed.
  bool waitAlive(const std::string& name, int n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return alive_[name] >= n; });
  }
  // Waits until no task of these names is alive; false if the limit passed.
  bool waitNone(std::set<std::string> names = {}, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      for (const auto& [n, k] : alive_) {
        if (k > 0 && (names.empty() || names.count(n))) return false;
      }
      return true;
    });
  }

 private:
  void finished(const std::string& n) {
    std::lock_guard lock(mu_);
    --alive_[n];
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, int> alive_;
  std::set<std::string> refused_;
};

// The configuration of the agents under test: a fixed identity, full access,
// the fastest frame rate.
inline config testConfig(std::string server) {
  config c;
  c.Server = std::move(server);
  c.DeviceID = "123456789";
  c.HostKey = std::string(64, 'a');
  c.MaxLevel = "full";
  c.FPS = 30;
  return c;
}

inline agentTimings fastTimings() {
  agentTimings t;
  t.redial = 20ms;
  t.iceWait = 50ms;
  t.timerTick = 10ms;
  return t;
}

class agentTest : public ::testing::Test {
 public:
  agentTest() { p.setScreen(1920, 1080); }
  ~agentTest() override { stop(); }

  void start(agentTimings t = fastTimings()) {
    a = std::make_unique<agent>(
        cfg, pins.first(),
        agentEnv{.p = p,
                 .peers = peers,
                 .dial = server.dial(),
                 .out = out,
                 .exeDir = dir,
                 .timings = t,
                 .clocks = {.monotonic =
                                [this] { return std::chrono::steady_clock::now() + skew.load(); },
                            .unixSeconds = {}},
                 .localNow =
                     [] {
                       std::tm tm{};
                       tm.tm_year = 124, tm.tm_mon = 4, tm.tm_mday = 1;
                       tm.tm_hour = 14, tm.tm_min = 3, tm.tm_sec = 7;
                       return tm;
                     },
                 .newPin = pins.source(),
                 .startThread = tasks.starter()});
    runner = std::thread([this] {
      a->run(&console);
      returned = true;
    });
  }

  void stop() {
    if (!a) return;
    keyboard.end();
    a->shutdown();
    if (runner.joinable()) runner.join();
    a.reset();
  }

  // Starts the agent and returns its first connection, registered.
  std::shared_ptr<fakeLink> connected(agentTimings t = fastTimings()) {
    start(t);
    auto l = server.link(0);
    l->push(R"({"type":"registered"})");
    out.waitFor("  Connected to server.");
    return l;
  }

  // A refusal or an end reaches the server a moment before the request's
  // task lets go of the agent; a viewer that asks again at once finds it busy.
  void waitIdle() { ASSERT_TRUE(tasks.waitNone({"request", "answer", "end"})); }

  std::string currentPin() const { return pins.current(); }

  static nlohmann::json request(const std::string& pin, const std::string& level = "full",
                                const std::string& ip = "203.0.113.7",
                                const std::string& id = "s1") {
    return {{"type", "connect-request"},
            {"sessionId", id},
            {"viewerName", "Maria"},
            {"viewerIp", ip},
            {"pin", pin},
            {"level", level}};
  }

  std::string refusalOf(fakeLink& l) {
    auto r = l.nextJson("connect-response");
    if (!r) return "<none>";
    return r->value("accepted", false) ? "accepted" : r->value("reason", "");
  }

  // Runs a request through consent and the answer up to the safety question
  // and answers it; returns the session's peer.
  std::shared_ptr<fakePeer> verifiedSession(fakeLink& l, const std::string& level = "full") {
    p.answer({true, true});
    l.push(request(currentPin(), level));
    EXPECT_TRUE(l.nextJson("offer").has_value());
    auto pc = peers.peer(peers.created() - 1);
    pc->channel("input")->open();
    pc->channel("screen")->open();
    l.push(nlohmann::json{{"type", "answer"}, {"sessionId", "s1"}, {"sdp", fakeAnswerSdp}});
    out.waitFor("SESSION STARTED");
    return pc;
  }

  std::string logFile() const {
    std::ifstream f(dir / "tolvane-sessions.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  taskTracker tasks;  // outlives the agent: its threads count down after the agent's
  pinSequence pins;
  fakePlatform p;
  fakePeerFactory peers;
  fakeServer server;
  recordingConsole out;
  typedInput keyboard;
  std::istream console{&keyboard};
  scratchDir scratch{"tolvane-agent-"};
  const std::filesystem::path& dir = scratch.path();
  config cfg = testConfig("ws://127.0.0.1:1/ws/remote");
  std::atomic<std::chrono::nanoseconds> skew{std::chrono::nanoseconds(0)};
  std::unique_ptr<agent> a;
  std::thread runner;
  std::atomic<bool> returned{false};
};

}  // namespace tolvane::testing
