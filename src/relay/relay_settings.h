// Every time-out and limit of the relay in one place, with the product's
// values as defaults; tests and benchmarks change them through hidden options.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "relay/token_bucket.h"

namespace tolvane::relay {

using namespace std::chrono_literals;

struct relayTimings {
  std::chrono::milliseconds registerTimeout = 10s;  // first message of an agent
  std::chrono::milliseconds pingInterval = 20s;
  int missedPongs = 2;                            // dropped after this many
  std::chrono::milliseconds viewerIdle = 60s;     // viewer without a request
  std::chrono::milliseconds offerTimeout = 180s;  // request without an offer
  std::chrono::milliseconds httpTimeout = 10s;    // request head, TLS handshake
  std::chrono::milliseconds tick = 250ms;         // how often time-outs are checked
  std::chrono::milliseconds shutdownGrace = 2s;
};

struct relayLimits {
  std::size_t agentMessage = 262144;  // the agent's own read limit
  std::size_t viewerMessage = 65536;
  std::size_t viewerName = 400;     // bytes of "name"
  bucketRule requests{5, 10};       // "connect" per address
  bucketRule unknownDevices{5, 1};  // "connect" for an offline device per address
  std::size_t connectionsPerAddress = 4096;
  std::size_t connectionsTotal = 20000;
  std::size_t viewersPerAddress = 16;
  // Requests forwarded and not yet ended, at one agent and at this relay.
  std::size_t sessionsPerDevice = 4;
  std::size_t sessionsTotal = 10000;
};

struct iceSettings {
  std::vector<std::string> urls;  // stun:, turn:, turns:
  std::string turnSecret;         // coturn's static-auth-secret
  std::chrono::seconds turnLifetime = std::chrono::hours(1);
};

struct relaySettings {
  relayTimings timings;
  relayLimits limits;
  iceSettings ice;
};

}  // namespace tolvane::relay
