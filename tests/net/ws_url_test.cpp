/*
 * Checks parseWsUrl: which ws and wss addresses it splits into scheme, host, port, Host header and
 * request target, and which it refuses.
 */
#include "net/ws_url.h"

#include <gtest/gtest.h>

namespace tolvane::net {
namespace {

// The table shows the rules: default ports 80 and 443 are left out of the Host header unless
// written; IPv6 brackets come off the host but stay in the header; the scheme may be upper case,
// and host case is kept.
TEST(WsUrl, TakesSchemeHostPortAndTarget) {
  struct c {
    const char* url;
    bool tls;
    const char* host;
    bool ip;
    int port;
    const char* hostHeader;
    const char* target;
  };
  for (const auto& w : std::initializer_list<c>{
           {"ws://127.0.0.1:8080/ws/remote", false, "127.0.0.1", true, 8080, "127.0.0.1:8080",
            "/ws/remote"},
           {"wss://signal.example.org", true, "signal.example.org", false, 443,
            "signal.example.org", "/"},
           {"ws://localhost/a/b?x=1&y", false, "localhost", false, 80, "localhost", "/a/b?x=1&y"},
           {"wss://[::1]:9443/ws/remote", true, "::1", true, 9443, "[::1]:9443", "/ws/remote"},
           {"WSS://Example.org:443/#frag", true, "Example.org", false, 443, "Example.org:443", "/"},
           {"ws://localhost:65535", false, "localhost", false, 65535, "localhost:65535", "/"},
       }) {
    auto a = parseWsUrl(w.url);
    ASSERT_TRUE(a.ok()) << w.url << ": " << a.err().message;
    EXPECT_EQ(a->tls, w.tls) << w.url;
    EXPECT_EQ(a->host, w.host) << w.url;
    EXPECT_EQ(a->hostIsIp, w.ip) << w.url;
    EXPECT_EQ(a->port, w.port) << w.url;
    EXPECT_EQ(a->hostHeader, w.hostHeader) << w.url;
    EXPECT_EQ(a->target, w.target) << w.url;
  }
}

// Refused: other schemes, no scheme, an empty host, ports of 0 or above 65535, a percent-encoded
// host, the empty string and a bracketed host that is not IPv6.
TEST(WsUrl, RefusesWhatCannotBeDialled) {
  for (const char* url :
       {"http://localhost/ws", "localhost:443", "wss:///path", "ws://localhost:65536/",
        "ws://localhost:99999/", "ws://localhost:0/", "ws://%6Cocalhost/", "", "wss://[v1.x]/"}) {
    EXPECT_FALSE(parseWsUrl(url).ok()) << url;
  }
}

}  // namespace
}  // namespace tolvane::net
