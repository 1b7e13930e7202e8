// The relay's network side: one port for agents, viewers, static files,
// /healthz and /metrics, over TLS (or plain on a loopback address only).
// This header holds no Boost; the Beast machinery stays in its .cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "relay/device_keys.h"
#include "relay/relay_settings.h"

namespace tolvane::relay {

struct serverOptions {
  std::string host = "127.0.0.1";  // an address literal
  std::uint16_t port = 8443;       // 0 picks a free one
  std::string certFile, keyFile;   // PEM; both or neither
  std::string webRoot;             // empty: no static files
  std::vector<std::string> trustedProxies;
};

// Serves on the calling thread until SIGTERM or SIGINT, then shuts down
// gracefully. log gets one line per event; onListening the port bound.
// An error in words when it cannot start.
status serveRelay(const serverOptions& options, const relaySettings& settings, deviceKeys& keys,
                  std::function<void(const std::string& line)> log);

}  // namespace tolvane::relay
