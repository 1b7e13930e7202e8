/*
 * Checks the signalling messages the agent builds and the parsing of ICE server lists from a
 * server request. Messages are compared in their wire form from signallingText, so these
 * expectations also fix key order and escaping.
 */
#include "core/messages.h"

#include <gtest/gtest.h>

#include "core/wire_json.h"

namespace tolvane {
namespace {

using json = nlohmann::json;

TEST(Messages, WireFormsEndWithTypeAndLineFeed) {
  struct c {
    json m;
    std::string want;
  };
  for (
      const auto& [m, want] : std::initializer_list<c>{
          {registerMessage("123456789", "ab"),
           R"({"deviceId":"123456789","hostKey":"ab","type":"register"})"},
          {connectAccepted("s1"),
           R"({"accepted":true,"sessionId":"s1","type":"connect-response"})"},
          {connectRefused("s1", reasonWrongPin),
           R"({"accepted":false,"reason":"Wrong PIN.","sessionId":"s1","type":"connect-response"})"},
          {offerMessage("s<1>", "v=0\r\n", "standard"),
           R"({"level":"standard","sdp":"v=0\r\n","sessionId":"s\u003c1\u003e","type":"offer"})"},
          {endMessage("", reasonMaxTime),
           R"({"reason":"Maximum session time reached","sessionId":"","type":"end"})"},
      }) {
    // signallingText adds exactly one line feed after the compact JSON.
    EXPECT_EQ(signallingText(m), want + "\n");
  }
}

TEST(ParseIceServers, TakesOnlyWellFormedElements) {
  const json req = json::parse(R"({"iceServers":[
      {"urls":"stun:stun.example.org:3478"},
      {"urls":["turn:192.0.2.1:3478?transport=udp",5,"turns:192.0.2.1:5349"],"username":"u","credential":"p"},
      {"urls":[]},
      {"urls":7},
      {"username":"no urls"},
      "not an object",
      {"urls":[5,"stun:only"],"username":3,"credential":null},
      {"urls":""}
  ]})");
  // A non-string URL inside a list is skipped and its string neighbours are kept. A list with no
  // strings, a non-string urls, a missing urls or a non-object entry drops the whole entry. A
  // single string, even an empty one, gives a one-element list, and a non-string username or
  // credential becomes empty.
  const std::vector<iceServer> want{
      {{"stun:stun.example.org:3478"}, "", ""},
      {{"turn:192.0.2.1:3478?transport=udp", "turns:192.0.2.1:5349"}, "u", "p"},
      {{"stun:only"}, "", ""},
      {{""}, "", ""},
  };
  EXPECT_EQ(parseIceServers(req), want);
}

TEST(ParseIceServers, AbsentOrNotAListGivesNone) {
  // An iceServers member that is absent, null, an object or a string gives no servers, and so does
  // a top-level array.
  for (const char* text : {R"({})", R"({"iceServers":null})", R"({"iceServers":{"urls":"stun:x"}})",
                           R"({"iceServers":"stun:x"})", R"([])"}) {
    EXPECT_TRUE(parseIceServers(json::parse(text)).empty()) << text;
  }
}

}  // namespace
}  // namespace tolvane
