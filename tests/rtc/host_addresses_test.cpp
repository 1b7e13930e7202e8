// Which addresses ICE is given by hand: the pure choice over made-up
// interface lists, and real offers on this computer and in a network
// namespace made for the test.
#include "rtc/host_addresses.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "rtc/local_interfaces.h"
#include "support/process/child_process.h"

namespace tolvane::rtc::testing {
namespace {

using namespace std::chrono_literals;
using strings = std::vector<std::string>;
using tolvane::testing::childProcess;

// Tests iceHostAddresses, which picks the addresses given to ICE for each hostAddresses mode,
// first over made-up interface lists, then on real offers printed by the offer_addresses helper,
// on this computer and inside a fresh network namespace. v4 and v6 build entries that are up,
// running and not loopback; with() sets those three flags. offeredAddresses runs the helper as a
// child and collects the addresses it prints.
interfaceAddress v4(std::string name, std::string address) {
  return {std::move(name), std::move(address), false, true, true, false};
}
interfaceAddress v6(std::string name, std::string address) {
  return {std::move(name), std::move(address), true, true, true, false};
}
interfaceAddress with(interfaceAddress a, bool up, bool running, bool loopback) {
  a.up = up;
  a.running = running;
  a.loopback = loopback;
  return a;
}

TEST(HostAddresses, ChoiceOverInterfaceLists) {
  const std::vector<interfaceAddress> typical{with(v4("lo", "127.0.0.1"), true, true, true),
                                              with(v6("lo", "::1"), true, true, true),
                                              v4("eth0", "192.168.1.20"),
                                              v6("eth0", "fe80::1"),
                                              v6("eth0", "2001:db8::20"),
                                              v4("wlan0", "10.0.0.5")};
  struct row {
    const char* what;
    hostAddresses which;
    std::vector<interfaceAddress> interfaces;
    strings want;
  } rows[] = {
      {"libnice alone", hostAddresses::interfaces, typical, {}},
      {"loopback only ignores the interfaces", hostAddresses::loopbackOnly, typical, {"127.0.0.1"}},
      {"every usable address, then loopback",
       hostAddresses::interfacesAndLoopback,
       typical,
       {"192.168.1.20", "2001:db8::20", "10.0.0.5", "127.0.0.1"}},
      {"no interfaces: loopback still", hostAddresses::interfacesAndLoopback, {}, {"127.0.0.1"}},
      {"down, not running, loopback-flagged",
       hostAddresses::interfacesAndLoopback,
       {with(v4("eth1", "192.0.2.1"), false, false, false),
        with(v4("eth2", "192.0.2.2"), true, false, false),
        with(v4("lo2", "192.0.2.3"), true, true, true)},
       {"127.0.0.1"}},
      {"link-local IPv6 anywhere in fe80::/10, not fec0::",
       hostAddresses::interfacesAndLoopback,
       {v6("eth0", "fe80::1"), v6("eth0", "febf::1"), v6("eth0", "fec0::1")},
       {"fec0::1", "127.0.0.1"}},
      {"bridges libnice skips",
       hostAddresses::interfacesAndLoopback,
       {v4("docker0", "172.17.0.1"), v4("veth12ab", "172.17.0.2"), v4("virbr0", "192.168.122.1"),
        v4("vnet3", "192.168.122.9"), v4("tv0", "10.203.0.1")},
       {"10.203.0.1", "127.0.0.1"}},
      {"each address once, 127.0.0.1 not twice",
       hostAddresses::interfacesAndLoopback,
       {v4("eth0", "192.0.2.1"), v4("eth0:1", "192.0.2.1"), v4("dummy0", "127.0.0.1")},
       {"192.0.2.1", "127.0.0.1"}},
      {"text that is no address",
       hostAddresses::interfacesAndLoopback,
       {v4("eth0", "192.0.2.300"), v6("eth0", "2001:db8::zz"), v4("eth0", "")},
       {"127.0.0.1"}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(iceHostAddresses(r.which, r.interfaces), r.want) << r.what;
  }
}

// The candidate addresses of an offer made by tests/rtc/offer_addresses.cpp.
std::set<std::string> offeredAddresses(const std::vector<std::string>& argv) {
  childProcess child(argv);
  std::set<std::string> out;
  EXPECT_TRUE(child.running()) << argv[0] << " did not start";
  if (!child.running()) return out;
  // Each line up to "end" is one address; the set merges repeats. No line within 30 s also stops
  // the read.
  while (auto line = child.readLine(30s)) {
    if (*line == "end") break;
    out.insert(*line);
  }
  // A non-zero exit fails the test, but the addresses read so far are still returned.
  EXPECT_EQ(child.wait(10s), 0);
  return out;
}

TEST(HostAddresses, OfferHasLoopbackBesidesThisComputersAddresses) {
  auto listed = localInterfaces();
  ASSERT_TRUE(listed.ok()) << listed.err().message;
  const auto offered = offeredAddresses({OFFER_ADDRESSES});
  // Only checks that each chosen address is offered; the offer may hold more.
  for (const auto& a : iceHostAddresses(hostAddresses::interfacesAndLoopback, *listed)) {
    EXPECT_TRUE(offered.count(a)) << a << " is missing from the offer";
  }
}

TEST(HostAddresses, OfferInANamespaceHasItsInterfaceAndLoopback) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to make a network namespace with an interface of its own";
  // A virtual pair (its far end up too, so that it runs) with one address,
  // in a namespace that nothing else shares.
  const std::string script =
      "set -e; ip link set lo up; ip link add d0 type veth peer name d1;"
      " ip addr add 10.213.0.1/24 dev d0; ip link set d1 up; ip link set d0 up; exec \"$0\"";
  // unshare gives the shell a new network namespace; the script builds the veth pair, then exec
  // "$0" replaces the shell with the helper named right after it.
  const auto offered =
      offeredAddresses({"/usr/bin/unshare", "-n", "sh", "-c", script, OFFER_ADDRESSES});
  // The namespace has nothing else, so the offer must hold exactly the veth address and loopback.
  EXPECT_EQ(offered, (std::set<std::string>{"10.213.0.1", "127.0.0.1"}));
}

}  // namespace
}  // namespace tolvane::rtc::testing
