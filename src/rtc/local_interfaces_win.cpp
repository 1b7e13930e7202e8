// The Windows form of local_interfaces.h: the adapters' unicast addresses
// from GetAdaptersAddresses. An adapter counts as up and running when its
// operational status is up; its name is the adapter's GUID name, which none
// of libnice's virtual-bridge prefixes matches.
#include <winsock2.h>
#include <ws2tcpip.h>
// iphlpapi.h after the socket headers.
#include <iphlpapi.h>

#include <string>

#include "rtc/local_interfaces.h"

namespace tolvane::rtc {

result<std::vector<interfaceAddress>> localInterfaces() {
  constexpr ULONG flags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::string buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The list can grow between the two calls: a few tries.
  for (int tries = 0; tries < 4 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
    buf.assign(size, '\0');
    rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  std::vector<interfaceAddress> out;
  if (rc == ERROR_NO_DATA) return out;
  if (rc != NO_ERROR)
    return fail("cannot list the network interfaces (error " + std::to_string(rc) + ")");
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    const bool up = a->OperStatus == IfOperStatusUp;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (!sa || (sa->sa_family != AF_INET && sa->sa_family != AF_INET6)) continue;
      char text[INET6_ADDRSTRLEN] = {};
      const void* raw =
          sa->sa_family == AF_INET
              ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr)
              : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
      if (!inet_ntop(sa->sa_family, raw, text, sizeof text)) continue;
      interfaceAddress i;
      i.name = a->AdapterName ? a->AdapterName : "";
      i.address = text;
      i.ipv6 = sa->sa_family == AF_INET6;
      i.up = up;
      i.running = up;
      i.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
      out.push_back(std::move(i));
    }
  }
  return out;
}

}  // namespace tolvane::rtc
