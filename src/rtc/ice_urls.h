// The session's ICE servers in the forms that webrtcbin takes: one STUN
// server as "stun://host:port" and TURN servers as URLs with credentials.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/ice_server.h"

namespace tolvane::rtc {

struct webrtcbinIce {
  std::string stunServer;                // "" for none
  std::vector<std::string> turnServers;  // "turn(s)://user:pass@host:port[?transport=...]"
  std::vector<std::string> skipped{};    // well-formed URLs the stack cannot use, as given
  bool operator==(const webrtcbinIce&) const = default;
};

// webrtcbin holds a single STUN server: the first STUN URL wins and later
// ones are only checked. A "stuns" URL is skipped (libnice has no STUN over
// TLS) and the other servers still serve; a URL that is malformed or of a
// scheme other than stun, stuns, turn and turns makes the whole list an error.
result<webrtcbinIce> toWebrtcbinIce(const std::vector<iceServer>& servers);

// RFC 3986 percent-encoding of everything but the unreserved characters.
std::string percentEncode(std::string_view s);

}  // namespace tolvane::rtc
