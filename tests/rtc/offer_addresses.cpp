// Prints the address of every candidate in an offer made with 127.0.0.1
// added to the interfaces' addresses, one a line, then "end"; the test runs
// it inside a network namespace of its own. Exit status 1 when no offer.
#include <cstdio>
#include <sstream>
#include <string>

#include "rtc/webrtcbin_peer.h"

int main() {
  using namespace tolvane::rtc;
  webrtcbinOptions o;
  o.hosts = hostAddresses::interfacesAndLoopback;
  auto factory = newWebrtcbinFactory(o);
  auto pc = factory->create({});
  if (!pc) return std::fprintf(stderr, "%s\n", pc.err().message.c_str()), 1;
  auto channel = (*pc)->createDataChannel("input");
  auto offer = channel ? (*pc)->createOffer() : tolvane::result<std::string>(channel.err());
  if (!offer) return std::fprintf(stderr, "%s\n", offer.err().message.c_str()), 1;
  if (auto set = (*pc)->setLocalDescription(*offer); !set) return std::fprintf(stderr, "%s\n", set.err().message.c_str()), 1;
  if (!(*pc)->waitGatheringComplete(std::chrono::seconds(10))) return std::fprintf(stderr, "gathering did not complete\n"), 1;
  std::istringstream sdp((*pc)->localDescription());
  for (std::string line; std::getline(sdp, line);) {
    // a=candidate:FOUNDATION COMPONENT TRANSPORT PRIORITY ADDRESS PORT typ ...
    if (line.rfind("a=candidate:", 0) != 0) continue;
    std::istringstream fields(line);
    std::string skip, address;
    fields >> skip >> skip >> skip >> skip >> address;
    std::printf("%s\n", address.c_str());
  }
  std::printf("end\n");
  (*pc)->close();
  return 0;
}
