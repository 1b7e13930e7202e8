// The parts of a ws:// or wss:// address that dialling needs. A pure parser of
// outside input (the configured server address), kept apart from the sockets.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace tolvane::net {

struct wsAddress {
  bool tls = false;
  // The host as dialled: a name, or an IP literal without brackets.
  std::string host;
  bool hostIsIp = false;
  std::uint16_t port = 0;
  // The Host header: the address's host and port as written ("[::1]:8080").
  std::string hostHeader;
  // Path and query; "/" when the address has no path.
  std::string target;
};

result<wsAddress> parseWsUrl(const std::string& url);

}  // namespace tolvane::net
