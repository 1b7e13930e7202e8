// The relay's protocol as pure state: agents register, viewers ask, and the
// messages of each session pass between them through the router. It knows no
// sockets; the server feeds it events on one thread and carries out what it
// asks of a relayOutput. Times come in as arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>

#include "relay/address_limits.h"
#include "relay/device_keys.h"
#include "relay/metrics.h"
#include "relay/relay_settings.h"
#include "relay/router.h"

namespace tolvane::relay {

enum class peerKind { agent, viewer };

// What the relay asks of the transport. Sends and closes keep their order.
class relayOutput {
 public:
  virtual ~relayOutput() = default;
  virtual void send(connId c, std::string text) = 0;
  virtual void ping(connId c) = 0;
  // Closes after what was sent before; the transport reports closed() later.
  virtual void close(connId c, std::uint16_t code, std::string_view reason) = 0;
};

struct relayEnv {
  relayOutput& out;
  router& routes;
  deviceKeys& keys;
  std::function<std::string()> newSessionId;  // 128 random bits, hex
  std::function<std::int64_t()> unixNow;      // for TURN expiry
  std::function<void(std::string line)> log;
};

class relayCore {
 public:
  relayCore(const relaySettings& settings, relayEnv env);

  // TCP level, before the path is known: false when a cap is reached (the
  // transport drops the connection).
  bool admitTcp(const std::string& address);
  void releaseTcp(const std::string& address);

  // A WebSocket upgrade has completed. address is the one shown to agents
  // (the viewer's, after the forwarded-for rule).
  void opened(connId c, peerKind kind, const std::string& address, clock::time_point now);
  void message(connId c, std::string_view text, clock::time_point now);
  // Any frame or pong heard from the peer.
  void heard(connId c);
  void closed(connId c);
  // A message over the size limit arrived and the transport refused it.
  void oversize(connId c);
  // Time-outs and pings; call every timings.tick.
  void tick(clock::time_point now);
  // Ends every session and closes every connection.
  void shutdown();

  const relayMetrics& metrics() const { return metrics_; }

 private:
  struct agentSession {
    std::string viewer;  // router address
    bool responded = false;
    bool accepted = false;
    bool offered = false;
  };
  struct viewerSession {
    std::string id, deviceId;
    bool announced = false;  // the viewer has been sent its session ID
    bool offered = false;
    bool answered = false;
    clock::time_point offerDeadline;
  };
  struct connection {
    connId id = 0;
    peerKind kind;
    std::string address;
    clock::time_point nextPing;
    clock::time_point wake;  // when tick() next looks at this connection
    int missed = 0;
    bool closing = false;
    // agent
    std::string deviceId;  // empty until registered
    clock::time_point registerDeadline;
    std::map<std::string, agentSession> sessions;
    // viewer
    std::string routeAddress;
    std::optional<viewerSession> session;
    clock::time_point idleDeadline;
  };

  void agentMessage(connId c, connection& k, std::string_view text);
  void registerAgent(connId c, connection& k, const nlohmann::json& m);
  void viewerMessage(connId c, connection& k, std::string_view text, clock::time_point now);
  void viewerConnect(connId c, connection& k, const nlohmann::json& m, clock::time_point now);
  void fromRouter(connId to, const nlohmann::json& m);
  void toAgent(connId c, const nlohmann::json& m);
  void toViewer(connId c, const nlohmann::json& m);
  void sendError(connId c, const struct viewerError& e, std::string_view detail = {},
                 std::string_view sid = {});
  void endViewerSession(connection& k, clock::time_point now);
  void deviceRefused(connId c, connection& k, std::string_view code);
  void drop(connId c, connection& k, std::uint16_t code, std::string_view reason);
  // Time-outs and pings of one connection whose wake time has come.
  void due(connId c, connection& k, clock::time_point now);
  // Makes tick() look at k by its earliest deadline.
  void schedule(connection& k);
  void reject(const char* limit) { ++metrics_.rejections[limit]; }
  void log(std::string line) {
    if (env_.log) env_.log(std::move(line));
  }

  relaySettings s_;
  relayEnv env_;
  std::unordered_map<connId, connection> conns_;
  // Wake times, earliest first; an entry whose time is no longer its
  // connection's wake is stale and skipped. tick() so touches only the
  // connections that have something due, not all of them.
  using wakeEntry = std::pair<clock::time_point, connId>;
  std::priority_queue<wakeEntry, std::vector<wakeEntry>, std::greater<>> wakes_;
  std::unordered_map<std::string, std::size_t> tcpPerAddress_;
  std::unordered_map<std::string, std::size_t> viewersPerAddress_;
  std::size_t tcpTotal_ = 0;
  addressLimits requestLimits_, unknownLimits_;
  clock::time_point lastPrune_{};
  clock::time_point now_{};
  relayMetrics metrics_;
};

}  // namespace tolvane::relay
