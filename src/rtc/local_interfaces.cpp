/*
 * Reads this computer's interface addresses with getifaddrs. Each IPv4 or IPv6 entry becomes an
 * interfaceAddress holding its numeric text and its up, running and loopback flags. An entry of
 * another family, or one without an address, is passed over. An entry whose address getnameinfo
 * cannot render is dropped without failing the list.
 */
#include "rtc/local_interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace tolvane::rtc {

result<std::vector<interfaceAddress>> localInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return fail(std::string("cannot list the network interfaces: ") + std::strerror(errno));
  }
  std::vector<interfaceAddress> out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    const int family = i->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    const socklen_t size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    char text[NI_MAXHOST];
    if (getnameinfo(i->ifa_addr, size, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
      continue;
    interfaceAddress a;
    a.name = i->ifa_name ? i->ifa_name : "";
    a.address = text;
    // A link-local IPv6 address can arrive as "fe80::1%eth0", and keeping the part before '%'
    // gives "fe80::1". An address without '%' stays whole, because find returns npos.
    a.address = a.address.substr(0, a.address.find('%'));  // the scope of a link-local address
    a.ipv6 = family == AF_INET6;
    a.up = (i->ifa_flags & IFF_UP) != 0;
    a.running = (i->ifa_flags & IFF_RUNNING) != 0;
    a.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    out.push_back(std::move(a));
  }
  freeifaddrs(list);
  return out;
}

}  // namespace tolvane::rtc
