/*
 * Turns the configured server address into the parts dialling needs. The scheme chooses TLS, and
 * the host is checked and copied as written. The port comes from the address's own digits, or is
 * 443 or 80 by scheme. The request target is rebuilt from the path and query. Each rejection
 * returns a fail message naming the problem for the person at the computer.
 */
#include "net/ws_url.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace tolvane::net {

namespace urls = boost::urls;

result<wsAddress> parseWsUrl(const std::string& url) {
  auto parsed = urls::parse_uri(url);
  if (!parsed) return fail("bad server address: " + parsed.error().message());
  const urls::url_view u = *parsed;

  wsAddress a;
  switch (u.scheme_id()) {
    case urls::scheme::ws: a.tls = false; break;
    case urls::scheme::wss: a.tls = true; break;
    default: return fail("server address must start with ws:// or wss://");
  }
  if (!u.has_authority()) return fail("server address has no host");

  // Escapes would let two spellings reach one host; the host is taken byte for byte.
  const auto encodedHost = u.encoded_host_address();
  if (encodedHost.find('%') != urls::string_view::npos)
    return fail("server address host has escapes");
  switch (u.host_type()) {
    case urls::host_type::name: a.hostIsIp = false; break;
    case urls::host_type::ipv4:
    case urls::host_type::ipv6: a.hostIsIp = true; break;
    default: return fail("server address has an unusable host");
  }
  a.host = std::string(encodedHost);
  if (a.host.empty()) return fail("server address has no host");

  a.port = a.tls ? 443 : 80;
  // port_number() wraps values above 65535, so the digits are read here.
  const auto portText = u.port();
  if (!portText.empty()) {
    // More than five digits cannot be in range, so the number is refused before the loop; this
    // keeps v at most 99999.
    if (portText.size() > 5) return fail("server address port out of range");
    unsigned long v = 0;
    for (char c : portText) {
      if (c < '0' || c > '9') return fail("server address port is not a number");
      v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    // Port 0 is refused, and so is anything from 65536 to 99999; for example "70000" gives v =
    // 70000 and fails.
    if (v == 0 || v > 65535) return fail("server address port out of range");
    a.port = static_cast<std::uint16_t>(v);
  }

  a.hostHeader = std::string(u.encoded_host_and_port());
  a.target = std::string(u.encoded_path());
  if (a.target.empty()) a.target = "/";
  if (u.has_query()) a.target += "?" + std::string(u.encoded_query());
  return a;
}

}  // namespace tolvane::net
