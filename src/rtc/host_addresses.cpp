/*
 * Chooses the host addresses offered as ICE candidates. For interfacesAndLoopback it lists each
 * distinct address of interfaces that are up, running, not loopback, not a skipped bridge and not
 * link-local IPv6, then appends 127.0.0.1. hostAddresses::interfaces yields an empty list, and any
 * other value yields only the loopback address.
 */
#include "rtc/host_addresses.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <array>
#include <string_view>

namespace tolvane::rtc {
namespace {

constexpr const char* kLoopback = "127.0.0.1";

// Debian's libnice leaves these out (its build's ignored interface prefixes):
// bridges to containers and virtual machines, no use to a viewer elsewhere.
constexpr std::array<std::string_view, 4> kSkippedPrefixes{"docker", "veth", "virbr", "vnet"};

bool linkLocalIpv6(const std::string& address) {
  unsigned char bytes[16];
  if (inet_pton(AF_INET6, address.c_str(), bytes) != 1) return true;  // not usable either way
  // Matches fe80::/10: the first byte is 0xfe and the top two bits of the next byte are 10, so
  // fe80 through febf match.
  return bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
}

bool validIpv4(const std::string& address) {
  unsigned char bytes[4];
  return inet_pton(AF_INET, address.c_str(), bytes) == 1;
}

bool offered(const interfaceAddress& a) {
  if (!a.up || !a.running || a.loopback) return false;
  for (auto prefix : kSkippedPrefixes) {
    if (std::string_view(a.name).starts_with(prefix)) return false;
  }
  return a.ipv6 ? !linkLocalIpv6(a.address) : validIpv4(a.address);
}

}  // namespace

std::vector<std::string> iceHostAddresses(hostAddresses which,
                                          const std::vector<interfaceAddress>& interfaces) {
  std::vector<std::string> out;
  if (which == hostAddresses::interfaces) return out;
  if (which == hostAddresses::interfacesAndLoopback) {
    for (const auto& a : interfaces) {
      // Several interfaces can share an address, and only its first occurrence is kept.
      const bool seen = std::find(out.begin(), out.end(), a.address) != out.end();
      if (offered(a) && a.address != kLoopback && !seen) out.push_back(a.address);
    }
  }
  out.push_back(kLoopback);
  return out;
}

}  // namespace tolvane::rtc
