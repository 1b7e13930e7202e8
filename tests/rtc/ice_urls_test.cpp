// ICE server lists turned into webrtcbin's forms, and refused ones.
#include "rtc/ice_urls.h"

#include <gtest/gtest.h>

#include "rtc/webrtcbin_peer.h"

namespace tolvane::rtc {
namespace {

struct iceCase {
  const char* name;
  std::vector<iceServer> servers;
  bool ok;
  webrtcbinIce want;
};

TEST(RtcIceUrls, ConvertsOrRefusesEachList) {
  const std::vector<iceCase> cases = {
      {"empty", {}, true, {}},
      {"stun with port",
       {{{"stun:stun.example.org:3479"}, "", ""}},
       true,
       {"stun://stun.example.org:3479", {}}},
      {"stun default port", {{{"stun:192.0.2.1"}, "", ""}}, true, {"stun://192.0.2.1:3478", {}}},
      {"stun IPv6",
       {{{"stun:[2001:db8::1]:3478"}, "", ""}},
       true,
       {"stun://[2001:db8::1]:3478", {}}},
      {"only the first stun counts",
       {{{"stun:192.0.2.1:1", "stun:192.0.2.2:2"}, "", ""}, {{"stun:192.0.2.3:3"}, "", ""}},
       true,
       {"stun://192.0.2.1:1", {}}},
      {"turn with credentials needing escapes",
       {{{"turn:192.0.2.1:3478?transport=udp"}, "1700000000:alice@x", "p@ss:w/rd %?#&="}},
       true,
       {"",
        {"turn://"
         "1700000000%3Aalice%40x:p%40ss%3Aw%2Frd%20%25%3F%23%26%3D@192.0.2.1:3478?transport=udp"}}},
      {"turns tcp default port",
       {{{"turns:192.0.2.1?transport=tcp"}, "u", "p"}},
       true,
       {"", {"turns://u:p@192.0.2.1:5349?transport=tcp"}}},
      {"stun and turn together",
       {{{"stun:192.0.2.1:3478", "turn:192.0.2.1:3478"}, "u", "p"}},
       true,
       {"stun://192.0.2.1:3478", {"turn://u:p@192.0.2.1:3478"}}},
      {"scheme case", {{{"STUN:192.0.2.1:3478"}, "", ""}}, true, {"stun://192.0.2.1:3478", {}}},
      {"unknown scheme", {{{"http://192.0.2.1"}, "", ""}}, false, {}},
      {"stuns is skipped, the others still serve",
       {{{"stuns:192.0.2.1:5349"}, "", ""},
        {{"turn:192.0.2.1:3478"}, "u", "p"},
        {{"stun:192.0.2.2"}, "", ""}},
       true,
       {"stun://192.0.2.2:3478", {"turn://u:p@192.0.2.1:3478"}, {"stuns:192.0.2.1:5349"}}},
      {"malformed stuns", {{{"stuns:192.0.2.1:99999"}, "", ""}}, false, {}},
      {"no scheme", {{{"192.0.2.1"}, "", ""}}, false, {}},
      {"empty host", {{{"stun::3478"}, "", ""}}, false, {}},
      {"port too big", {{{"stun:192.0.2.1:65536"}, "", ""}}, false, {}},
      {"port not a number", {{{"turn:192.0.2.1:34x8"}, "u", "p"}}, false, {}},
      {"userinfo in the URL", {{{"turn:user@192.0.2.1:3478"}, "u", "p"}}, false, {}},
      {"percent in host", {{{"stun:%31.2.3.4:3478"}, "", ""}}, false, {}},
      {"unknown transport", {{{"turn:192.0.2.1:3478?transport=sctp"}, "u", "p"}}, false, {}},
      {"stun with transport", {{{"stun:192.0.2.1:3478?transport=udp"}, "", ""}}, false, {}},
      {"bad URL after a good one", {{{"stun:192.0.2.1:3478", "ftp:x"}, "", ""}}, false, {}},
  };
  for (const auto& c : cases) {
    auto got = toWebrtcbinIce(c.servers);
    EXPECT_EQ(got.ok(), c.ok) << c.name << (got.ok() ? "" : ": " + got.err().message);
    if (got.ok() && c.ok) {
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

// The stack's own refusals reach create() as errors; loopback addresses only.
TEST(RtcIceUrls, CreateFailsOnRefusedLists) {
  auto factory = newWebrtcbinFactory({});
  auto good =
      factory->create({{{"stun:127.0.0.1:3478", "turn:127.0.0.1:3478?transport=udp"}, "u", "p:w"}});
  EXPECT_TRUE(good.ok()) << (good.ok() ? "" : good.err().message);
  for (const std::vector<iceServer>& bad : std::vector<std::vector<iceServer>>{
           {{{"bogus:127.0.0.1"}, "", ""}},
           {{{"turn:127.0.0.1:3478"}, "", ""}},  // webrtcbin wants credentials
       }) {
    auto pc = factory->create(bad);
    EXPECT_FALSE(pc.ok()) << bad[0].urls[0];
  }
}

}  // namespace
}  // namespace tolvane::rtc
