/*
 * Picks the address to report for a viewer from the TCP peer and an X-Forwarded-For header,
 * classifying literals with inet_pton. The header is read from its right end, one comma-separated
 * entry per step. Trust ends at the first entry that is not a listed proxy.
 */
#include "relay/client_address.h"

#include <arpa/inet.h>

#include <algorithm>

namespace tolvane::relay {
namespace {

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

bool trusted(const std::string& a, const std::vector<std::string>& proxies) {
  return std::find(proxies.begin(), proxies.end(), a) != proxies.end();
}

}  // namespace

bool isIpLiteral(const std::string& text) {
  unsigned char buf[16];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

bool isLoopback(const std::string& address) {
  unsigned char buf[16];
  if (inet_pton(AF_INET, address.c_str(), buf) == 1) return buf[0] == 127;
  if (inet_pton(AF_INET6, address.c_str(), buf) == 1) {
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::equal(buf, buf + 16, one);
  }
  return false;
}

std::string clientAddress(const std::string& peer, std::string_view forwardedFor,
                          const std::vector<std::string>& trustedProxies) {
  if (!trusted(peer, trustedProxies) || forwardedFor.empty()) return peer;
  // Walk from the right: each trusted proxy vouches for the entry before it.
  std::string candidate = peer;
  while (true) {
    const auto comma = forwardedFor.rfind(',');
    const std::string entry = trim(comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1));
    // An entry that is not an address literal stops the walk, and the last accepted address
    // stands.
    if (!isIpLiteral(entry)) return candidate;
    candidate = entry;
    // With trusted peer P and header "A, Q", where Q is also trusted, Q becomes the candidate;
    // then A, which is not trusted, is returned.
    if (!trusted(entry, trustedProxies) || comma == std::string_view::npos) return candidate;
    forwardedFor = forwardedFor.substr(0, comma);
  }
}

}  // namespace tolvane::relay
