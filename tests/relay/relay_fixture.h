// The relay's protocol state on fakes: an output that records, an in-memory
// device registry, a clock the test moves.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "relay/local_router.h"
#include "relay/relay_core.h"

namespace tolvane::relay::testing {

// Drives a relayCore through its protocol with fakes, so a test can script peers and read back
// everything the core did. recordingOutput keeps each sent text in a queue per connection, counts
// pings and records close codes. memoryKeys binds device IDs to key hashes in a map. relayFixture
// wires both, a localRouter and fixed session-ID and time sources into relayEnv, gives each new
// connection the next number, and moves a test clock that changes only through advance(). Helpers
// open an agent, register it, open viewers and send connect requests, leaving all replies queued
// in out for the test.
struct recordingOutput final : relayOutput {
  std::map<connId, std::deque<std::string>> sent;
  std::map<connId, std::uint16_t> closes;
  std::map<connId, int> pings;
  void send(connId c, std::string text) override { sent[c].push_back(std::move(text)); }
  void ping(connId c) override { ++pings[c]; }
  // emplace leaves an existing entry alone, so a connection keeps the code of its first close and
  // later closes are ignored.
  void close(connId c, std::uint16_t code, std::string_view) override { closes.emplace(c, code); }

  // The next message sent to c, parsed; null when none is left.
  nlohmann::json next(connId c) {
    // operator[] makes an empty queue for a connection never sent to, so next() gives null and
    // idle() gives true for it.
    auto& q = sent[c];
    if (q.empty()) return nullptr;
    // parse throws if the core ever sent text that is not JSON, which fails the test at that
    // point.
    auto m = nlohmann::json::parse(q.front());
    q.pop_front();
    return m;
  }
  bool idle(connId c) { return sent[c].empty(); }
};

struct memoryKeys final : deviceKeys {
  std::map<std::string, std::string> bound;
  bool broken = false;
  // With broken set, every call gives failed and the map is not touched; otherwise the first hash
  // for an ID is bound and later calls compare against it.
  keyCheck bindOrCheck(const std::string& id, const std::string& hash) override {
    if (broken) return keyCheck::failed;
    auto [it, added] = bound.try_emplace(id, hash);
    if (added) return keyCheck::bound;
    // A mismatch does not replace the stored hash, so the first key stays the one that matches.
    return it->second == hash ? keyCheck::matched : keyCheck::mismatch;
  }
};

class relayFixture {
 public:
  // env() runs in the initializer list and hands out references to out, routes and keys; this
  // works only because core is declared after them and so is built last.
  explicit relayFixture(relaySettings s = {}) : core(s, env()) {}

  static constexpr const char* device = "123456789";
  // Sixty-four 'a' characters, the default host key for agent().
  static inline const std::string key = std::string(64, 'a');

  // Session IDs come out as "s1", "s2", … from the sessions counter. The Unix time is fixed and
  // does not follow now.
  relayEnv env() {
    return relayEnv{.out = out,
                    .routes = routes,
                    .keys = keys,
                    .newSessionId = [this] { return "s" + std::to_string(++sessions); },
                    .unixNow = [] { return std::int64_t{1700000000}; },
                    .log = [this](std::string l) { logs.push_back(std::move(l)); }};
  }

  // Opening and registering happen in one step; the connection number is returned whatever the
  // core replied, and the reply stays queued for the test.
  connId agent(const std::string& id = device, const std::string& k = key, const std::string& addr = "198.51.100.9") {
    const connId c = ++ids;
    core.opened(c, peerKind::agent, addr, now);
    core.message(c, nlohmann::json{{"type", "register"}, {"deviceId", id}, {"hostKey", k}}.dump(), now);
    return c;
  }
  connId viewer(const std::string& addr = "203.0.113.7") {
    const connId c = ++ids;
    core.opened(c, peerKind::viewer, addr, now);
    return c;
  }
  void say(connId c, const nlohmann::json& m) { core.message(c, m.dump(), now); }
  static nlohmann::json connect(const std::string& id = device, const std::string& pin = "123456") {
    return {{"v", 1}, {"type", "connect"}, {"deviceId", id}, {"pin", pin}, {"name", "Maria"}, {"level", "full"}};
  }
  // A viewer whose request has reached the agent: its session ID.
  std::string requested(connId v, connId a) {
    // Takes the viewer's reply first and the agent's second; both are consumed even when the check
    // below fails.
    say(v, connect());
    auto s = out.next(v);
    auto r = out.next(a);
    // Gives an empty string if either side got nothing or the wrong type, so a test can assert on
    // the result.
    if (!s.is_object() || !r.is_object() || s["type"] != "session" || r["type"] != "connect-request") return "";
    return s["sessionId"];
  }
  void advance(std::chrono::milliseconds d) {
    now += d;
    // The core sees time pass only here; say() and the open helpers pass the current now without
    // ticking.
    core.tick(now);
  }

  recordingOutput out;
  localRouter routes;
  memoryKeys keys;
  int sessions = 0;
  connId ids = 0;
  std::vector<std::string> logs;
  clock::time_point now = clock::time_point{} + std::chrono::hours(1);
  // Must stay the last member: it is constructed from references to the members above.
  relayCore core;
};

}  // namespace tolvane::relay::testing
