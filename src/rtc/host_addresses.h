// Which local addresses ICE offers as host candidates. libnice gathers on
// every interface but loopback by itself, and on nothing else once one
// address is given by hand; so offering 127.0.0.1 as well means naming the
// interface addresses too.
#pragma once

#include <string>
#include <vector>

namespace tolvane::rtc {

enum class hostAddresses {
  // libnice's own choice: every interface that is up, loopback left out.
  interfaces,
  // Those and 127.0.0.1, so that a viewer on this computer can connect as
  // well as one elsewhere: the agent's choice when its server is local.
  interfacesAndLoopback,
  // 127.0.0.1 alone, for tests whose packets must never leave loopback.
  loopbackOnly,
};

// One address of one network interface, as the system lists it.
struct interfaceAddress {
  std::string name;     // e.g. "eth0"
  std::string address;  // numeric, without a scope ("192.0.2.7", "2001:db8::7")
  bool ipv6 = false;
  bool up = false;        // IFF_UP
  bool running = false;   // IFF_RUNNING
  bool loopback = false;  // IFF_LOOPBACK
};

// The addresses to give the ICE agent by hand, in order; empty for
// `interfaces` (libnice then gathers by itself). As libnice would: only
// interfaces up and running, no loopback, no IPv6 link-local (fe80::/10),
// none of the virtual bridges libnice is built to skip (docker, veth, virbr,
// vnet), each address once; 127.0.0.1 last.
std::vector<std::string> iceHostAddresses(hostAddresses which,
                                          const std::vector<interfaceAddress>& interfaces);

}  // namespace tolvane::rtc
