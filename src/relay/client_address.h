// The viewer's address as the agent is told it: the TCP peer, or, only when
// the peer is a trusted proxy, the last X-Forwarded-For entry that is not one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::relay {

std::string clientAddress(const std::string& peer, std::string_view forwardedFor,
                          const std::vector<std::string>& trustedProxies);

// Whether text is an IPv4 or IPv6 address literal (no port, no brackets).
bool isIpLiteral(const std::string& text);

// Whether an address literal is a loopback one (127.0.0.0/8, ::1).
bool isLoopback(const std::string& address);

}  // namespace tolvane::relay
