// Prints the address of every candidate in an offer made with 127.0.0.1
// added to the interfaces' addresses, one a line, then "end"; the test runs
// it inside a network namespace of its own. Exit status 1 when no offer.
#include <cstdio>
#include <sstream>
#include <string>

#include "rtc/webrtcbin_peer.h"

namespace {

int failed(const std::string& why) {
  std::fprintf(stderr, "offer-addresses: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main() {
  using namespace tolvane::rtc;
  webrtcbinOptions o;
  o.hosts = hostAddresses::interfacesAndLoopback;
  auto factory = newWebrtcbinFactory(o);
  auto pc = factory->create({});
  if (!pc) return failed(pc.err().message);
  if (auto channel = (*pc)->createDataChannel("input"); !channel)
    return failed(channel.err().message);
  auto offer = (*pc)->createOffer();
  if (!offer) return failed(offer.err().message);
  if (auto set = (*pc)->setLocalDescription(*offer); !set) return failed(set.err().message);
  if (!(*pc)->waitGatheringComplete(std::chrono::seconds(10)))
    return failed("gathering did not complete");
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
  std::fflush(stdout);  // before the sanitizers' checks at exit
  (*pc)->close();
  return 0;
}
