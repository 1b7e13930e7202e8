// The relay program under test on loopback with TLS from a private CA, and
// scripted WebSocket peers (viewers, or agents that say what a test wants).
#pragma once

#include <signal.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "net/websocket.h"
#include "support/process/child_process.h"
#include "support/signal_server/test_certificates.h"

namespace tolvane::relay::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

// Runs the real relay program as a child on loopback with the test CA's server certificate, and
// connects scripted WebSocket clients to it. relayProcess starts the child; a reader thread adds
// each output line to a list under a mutex and wakes waiters, and waitLog scans forward from a
// saved index, so successive waits see only later lines. The "event=listening" line gives the port
// and pid the other calls use. wsPeer dials with the CA file as an extra root; its reader thread
// queues each incoming message until the connection ends, and next, nextOf and waitEnded block on
// that queue. waitLimit bounds every wait by default.
inline constexpr auto waitLimit = 10s;

struct scratchFolder {
  explicit scratchFolder(const std::string& prefix) {
    std::random_device rd;
    path = fs::temp_directory_path() / (prefix + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~scratchFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

inline void writeFile(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// build/tolvane-relay as a child; its log lines kept for the test to wait on.
class relayProcess {
 public:
  // With port 0 the relay's real port is learned from its listening log line, not from this
  // argument.
  relayProcess(const fs::path& dir, std::vector<std::string> extra = {}, std::uint16_t port = 0) {
    const auto& certs = tolvane::testing::certificates();
    writeFile(dir / "cert.pem", certs.server.cert);
    writeFile(dir / "key.pem", certs.server.key);
    // TOLVANE_RELAY_UNDER_TEST runs another build of the relay (a sanitizer's)
    // against these tests.
    const char* other = std::getenv("TOLVANE_RELAY_UNDER_TEST");
    // A non-empty TOLVANE_RELAY_UNDER_TEST wins; otherwise the build's TOLVANE_RELAY_BINARY path
    // is run.
    std::vector<std::string> argv = {other && *other ? other : TOLVANE_RELAY_BINARY,
                                     "--listen",
                                     "127.0.0.1:" + std::to_string(port),
                                     "--cert",
                                     (dir / "cert.pem").string(),
                                     "--key",
                                     (dir / "key.pem").string(),
                                     "--db",
                                     (dir / "relay.db").string()};
    // Extra arguments come after the fixed ones.
    argv.insert(argv.end(), extra.begin(), extra.end());
    child_ = std::make_unique<tolvane::testing::childProcess>(argv);
    reader_ = std::thread([this] {
      // The loop ends when readLine gives nothing: the output ended or no line came for 60 s.
      while (auto line = child_->readLine(60s)) {
        std::lock_guard lock(mu_);
        lines_.push_back(*line);
        cv_.notify_all();
      }
      std::lock_guard lock(mu_);
      ended_ = true;
      cv_.notify_all();
    });
    // If the line never comes within waitLimit, or the output ends first, port_ stays 0 and up()
    // reports false.
    if (auto l = waitLog("event=listening")) {
      port_ = static_cast<std::uint16_t>(std::stoi(field(*l, "port")));
      pid_ = std::stoi(field(*l, "pid"));
    }
  }
  ~relayProcess() {
    stop();
    // The reader uses the child until its output ends: join it first.
    if (reader_.joinable()) reader_.join();
    child_.reset();
  }

  bool up() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  int pid() const { return pid_; }
  std::string url(const std::string& path) const {
    return "wss://127.0.0.1:" + std::to_string(port_) + path;
  }
  // SIGTERM, then the exit status (-1 if it did not end in time).
  int stop() {
    // pid_ is cleared, so the destructor's second stop() returns -1 without signalling again.
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    pid_ = 0;
    return child_->wait(waitLimit);
  }

  // The first log line from `from` on that holds text; its index is kept.
  std::optional<std::string> waitLog(const std::string& text,
                                     std::chrono::milliseconds limit = waitLimit) {
    std::unique_lock lock(mu_);
    std::optional<std::string> hit;
    // The predicate resumes at seen_ and steps past a hit, so the next call starts after it. If
    // the output has ended without a hit, the wait returns at once with nothing.
    cv_.wait_for(lock, limit, [&] {
      for (; seen_ < lines_.size(); ++seen_) {
        if (lines_[seen_].find(text) != std::string::npos) {
          hit = lines_[seen_++];
          return true;
        }
      }
      return ended_;
    });
    return hit;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  // For "event=listening port=4433 pid=77" and key "port", at is the space before "port", start is
  // at + 4 + 2, and the text up to the next space, "4433", is returned; the last field runs to the
  // end of the line, and a missing key gives "".
  static std::string field(const std::string& line, const std::string& key) {
    const auto at = line.find(" " + key + "=");
    if (at == std::string::npos) return "";
    const auto start = at + key.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
  }

 private:
  std::unique_ptr<tolvane::testing::childProcess> child_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::size_t seen_ = 0;
  bool ended_ = false;
  std::uint16_t port_ = 0;
  int pid_ = 0;
};

// One scripted WebSocket peer: what arrives is queued for the test.
class wsPeer {
 public:
  explicit wsPeer(const std::string& url) {
    net::wsSettings s;
    s.extraRootsFile = tolvane::testing::certificates().caFile;
    s.handshakeTimeout = waitLimit;
    s.readLimit = 1 << 20;
    auto c = net::dial(url, s);
    // On failure only error is set: there is no connection and no reader, so send() returns false
    // and next() waits out its whole limit.
    if (!c) {
      error = c.err().message;
      return;
    }
    conn_ = std::move(*c);
    reader_ = std::thread([this] {
      while (true) {
        // read() blocks outside the lock; the lock is taken only to publish the result.
        auto m = conn_->read();
        std::lock_guard lock(mu_);
        if (!m) {
          ended_ = true;
          endReason_ = m.err().message;
          cv_.notify_all();
          return;
        }
        inbox_.push_back(*m);
        cv_.notify_all();
      }
    });
  }
  ~wsPeer() { close(); }

  bool connected() const { return conn_ != nullptr; }
  bool send(const json& m) { return sendText(m.dump()); }
  bool sendText(const std::string& text) { return conn_ && conn_->write(text); }
  // The connection is closed before the join because the reader stays blocked in read() until the
  // connection ends.
  void close() {
    if (conn_) conn_->close();
    if (reader_.joinable()) reader_.join();
  }

  // The next message, parsed; nothing when none arrives in time.
  std::optional<json> next(std::chrono::milliseconds limit = waitLimit) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return !inbox_.empty() || ended_; });
    if (inbox_.empty()) return std::nullopt;
    auto text = std::move(inbox_.front());
    inbox_.pop_front();
    // Parsing does not throw: bad text comes back as a discarded JSON value, not as nothing.
    return json::parse(text, nullptr, false);
  }
  // The next message of this type; others are skipped.
  std::optional<json> nextOf(const std::string& type, std::chrono::milliseconds limit = waitLimit) {
    // One deadline covers all skipped messages, so the whole call waits at most limit.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (auto m = next(std::chrono::duration_cast<std::chrono::milliseconds>(
               until - std::chrono::steady_clock::now()))) {
      // Non-objects, including discarded parse results, are skipped like messages of other types.
      if (m->is_object() && m->value("type", "") == type) return m;
    }
    return std::nullopt;
  }
  // True once the relay has ended the connection.
  bool waitEnded(std::chrono::milliseconds limit = waitLimit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return ended_; });
  }
  std::string endReason() {
    std::lock_guard lock(mu_);
    return endReason_;
  }

  std::string error;

 private:
  std::unique_ptr<net::wsConnection> conn_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> inbox_;
  bool ended_ = false;
  std::string endReason_;
};

inline json connectRequest(const std::string& device, const std::string& pin,
                           const std::string& level = "full") {
  return {{"v", 1},     {"type", "connect"}, {"deviceId", device},
          {"pin", pin}, {"name", "Maria"},   {"level", level}};
}

inline json registration(const std::string& device, const std::string& key) {
  return {{"type", "register"}, {"deviceId", device}, {"hostKey", key}};
}

}  // namespace tolvane::relay::testing
