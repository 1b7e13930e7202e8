/*
 * Turns the session's ICE server URLs into the STUN and TURN strings that webrtcbin takes.
 * parseIceUrl splits one URL into a scheme, a host, an optional port and an optional transport
 * query, and refuses whatever it cannot read. toWebrtcbinIce walks every server's URLs in order,
 * fills in default ports and writes TURN credentials into the URL. It stops at the first error, so
 * one bad URL fails the whole list. None of the helpers keeps state between calls.
 */
#include "rtc/ice_urls.h"

#include <cctype>
#include <optional>

namespace tolvane::rtc {
namespace {

// A URL without a port leaves port empty, and toWebrtcbinIce then supplies the scheme's default.
struct parsedUrl {
  std::string scheme;  // lower case
  std::string host;    // as written, brackets kept for IPv6
  std::string port;
  std::string transport;  // "" when not given
};

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The five-digit limit is checked before stoi, so a long run of digits never reaches the
// conversion. "0" and "65536" pass that check but fail the range.
bool validPort(std::string_view s) {
  if (!allDigits(s) || s.size() > 5) return false;
  int v = std::stoi(std::string(s));
  return v >= 1 && v <= 65535;
}

bool validHostChars(std::string_view h) {
  if (h.empty()) return false;
  for (unsigned char c : h) {
    // '%' would be decoded by the stack's URI parser; the rest would change
    // where the host ends.
    if (c <= ' ' || c >= 0x7f || c == '@' || c == '/' || c == '?' || c == '#' || c == '%' ||
        c == '[' || c == ']' || c == ':')
      return false;
  }
  return true;
}

// scheme ":" host [":" port] ["?transport=" ("udp" | "tcp")] (RFC 7064, 7065).
result<parsedUrl> parseIceUrl(std::string_view url) {
  parsedUrl u;
  // The scheme ends at the first colon, so "turn:host:3478" gives the scheme "turn" and the rest
  // "host:3478". A URL with no colon at all is refused.
  auto colon = url.find(':');
  if (colon == std::string_view::npos)
    return fail("ICE server URL without a scheme: " + std::string(url));
  for (char c : url.substr(0, colon))
    u.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = url.substr(colon + 1);

  // The query is cut off before the host is read, so a '?' can never reach the host or port. Only
  // "transport=udp" and "transport=tcp" pass: "?transport=UDP" and any other key both fail.
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    std::string_view query = rest.substr(q + 1);
    rest = rest.substr(0, q);
    if (query.substr(0, 10) != "transport=")
      return fail("unknown ICE server URL query: " + std::string(url));
    u.transport = std::string(query.substr(10));
    if (u.transport != "udp" && u.transport != "tcp")
      return fail("unknown TURN transport: " + std::string(url));
  }

  std::string_view portText;
  // A bracketed IPv6 host keeps its brackets. For example, "[2001:db8::7]:3478" gives the host
  // "[2001:db8::7]" and the port "3478", and anything after ']' other than ":port" fails.
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos)
      return fail("bad IPv6 host in ICE server URL: " + std::string(url));
    // Only hex digits, ':' and '.' may appear between the brackets, so "[fe80::1%eth0]" and "[]"
    // are both refused.
    std::string_view inner = rest.substr(1, close - 1);
    if (inner.empty() ||
        inner.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
      return fail("bad IPv6 host in ICE server URL: " + std::string(url));
    u.host = std::string(rest.substr(0, close + 1));
    rest = rest.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return fail("bad ICE server URL: " + std::string(url));
      portText = rest.substr(1);
      if (!validPort(portText)) return fail("bad port in ICE server URL: " + std::string(url));
    }
  } else {
    // The first colon after the host starts the port, so "host:1:2" leaves the port text "1:2",
    // which validPort refuses. With no colon, pc is npos and the whole rest is the host.
    auto pc = rest.find(':');
    std::string_view host = rest.substr(0, pc);
    if (!validHostChars(host)) return fail("bad host in ICE server URL: " + std::string(url));
    u.host = std::string(host);
    if (pc != std::string_view::npos) {
      portText = rest.substr(pc + 1);
      if (!validPort(portText)) return fail("bad port in ICE server URL: " + std::string(url));
    }
  }
  // This stays empty when no port was written.
  u.port = std::string(portText);
  return u;
}

}  // namespace

// Each byte outside A-Z, a-z, 0-9 and "-._~" becomes '%' followed by two upper-case hex digits.
// For example, "a b@" gives "a%20b%40". The bytes are read as unsigned, so a byte above 0x7f also
// gives exactly two digits.
std::string percentEncode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

result<webrtcbinIce> toWebrtcbinIce(const std::vector<iceServer>& servers) {
  webrtcbinIce ice;
  for (const auto& server : servers) {
    for (const auto& url : server.urls) {
      auto parsed = parseIceUrl(url);
      if (!parsed) return parsed.err();
      const parsedUrl& u = *parsed;
      if (u.scheme == "stun") {
        if (!u.transport.empty()) return fail("a STUN URL takes no transport: " + url);
        // Only the first STUN URL is kept, with 3478 as its default port. Later STUN URLs are
        // still parsed, so a malformed one still fails the list.
        if (ice.stunServer.empty())
          ice.stunServer = "stun://" + u.host + ":" + (u.port.empty() ? "3478" : u.port);
      } else if (u.scheme == "turn" || u.scheme == "turns") {
        std::string out = u.scheme + "://";
        if (!server.username.empty() || !server.credential.empty())
          out += percentEncode(server.username) + ":" + percentEncode(server.credential) + "@";
        // The default port is 3478 for turn and 5349 for turns.
        out += u.host + ":" + (u.port.empty() ? (u.scheme == "turn" ? "3478" : "5349") : u.port);
        if (!u.transport.empty()) out += "?transport=" + u.transport;
        ice.turnServers.push_back(std::move(out));
      } else if (u.scheme == "stuns") {
        if (!u.transport.empty()) return fail("a STUN URL takes no transport: " + url);
        // A stuns URL is kept exactly as given, so the factory can name it in its log.
        ice.skipped.push_back(url);  // libnice cannot speak STUN over TLS
      } else {
        return fail("unsupported ICE server scheme: " + url);
      }
    }
  }
  return ice;
}

}  // namespace tolvane::rtc
