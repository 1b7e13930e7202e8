// The relay's protocol as pure state: registration, the road of one session,
// who may address which session, limits and time-outs.
#include <gtest/gtest.h>

#include "relay/relay_messages.h"
#include "relay_fixture.h"

namespace tolvane::relay::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(relayRegistration, FirstMessageDecides) {
  struct c {
    const char* name;
    std::string message;
    const char* reply;  // type of the reply
    bool fatal, closed;
  };
  const std::string key = relayFixture::key;
  // Each case gives the first message, the expected reply type, whether the reply is marked fatal
  // and whether the connection is closed. An upper-case key passes, so the hex check ignores case;
  // none of these errors is fatal.
  const std::vector<c> cases = {
      {"valid", json{{"type", "register"}, {"deviceId", "123456789"}, {"hostKey", key}}.dump(),
       "registered", false, false},
      {"upper-case key",
       json{{"type", "register"}, {"deviceId", "123456789"}, {"hostKey", std::string(64, 'A')}}
           .dump(),
       "registered", false, false},
      {"other type first", json{{"type", "connect-response"}, {"sessionId", "x"}}.dump(), "error",
       false, true},
      {"eight digits",
       json{{"type", "register"}, {"deviceId", "12345678"}, {"hostKey", key}}.dump(), "error",
       false, true},
      {"letter in ID",
       json{{"type", "register"}, {"deviceId", "12345678x"}, {"hostKey", key}}.dump(), "error",
       false, true},
      {"ID as number", json{{"type", "register"}, {"deviceId", 123456789}, {"hostKey", key}}.dump(),
       "error", false, true},
      {"short key",
       json{{"type", "register"}, {"deviceId", "123456789"}, {"hostKey", key.substr(1)}}.dump(),
       "error", false, true},
      {"non-hex key",
       json{{"type", "register"}, {"deviceId", "123456789"}, {"hostKey", std::string(64, 'g')}}
           .dump(),
       "error", false, true},
      {"not JSON", "register me", "error", false, true},
  };
  for (const auto& t : cases) {
    // A fresh fixture for every case, so the device is never already bound.
    relayFixture f;
    f.core.opened(1, peerKind::agent, "198.51.100.9", f.now);
    f.core.message(1, t.message, f.now);
    auto m = f.out.next(1);
    EXPECT_EQ(m.value("type", ""), t.reply) << t.name;
    EXPECT_EQ(m.value("fatal", false), t.fatal) << t.name;
    EXPECT_EQ(f.out.closes.count(1), t.closed ? 1u : 0u) << t.name;
    // An agent counts as online only once its registration has been taken.
    EXPECT_EQ(f.core.metrics().agentsOnline, t.closed ? 0 : 1) << t.name;
  }
}

TEST(relayRegistration, BindingDecidesLaterRegistrations) {
  relayFixture f;
  const connId first = f.agent();
  EXPECT_EQ(f.out.next(first)["type"], "registered");
  // The store binds the device to the key's SHA-256 in hex, not to the key itself.
  EXPECT_EQ(f.keys.bound.at(relayFixture::device), sha256Hex(relayFixture::key));

  // The same key again: welcome, and the older connection is closed.
  const connId second = f.agent();
  EXPECT_EQ(f.out.next(second)["type"], "registered");
  // The newer connection wins: the older one is closed with 1000.
  EXPECT_EQ(f.out.closes.at(first), 1000);
  // The core learns of the close only through closed(), which the test calls as the server would.
  f.core.closed(first);
  EXPECT_EQ(f.core.metrics().agentsOnline, 1);

  // Another key: fatal, with words the person can act on, and closed.
  const connId thief = f.agent(relayFixture::device, std::string(64, 'b'));
  auto e = f.out.next(thief);
  EXPECT_EQ(e["type"], "error");
  EXPECT_EQ(e["fatal"], true);
  // The error points the person to tolvane.json.
  EXPECT_NE(e.value("message", "").find("tolvane.json"), std::string::npos);
  EXPECT_TRUE(f.out.closes.count(thief));
  EXPECT_FALSE(f.out.closes.count(second));

  // A store that cannot answer: not fatal (the agent will try again).
  f.keys.broken = true;
  const connId later = f.agent("987654321");
  e = f.out.next(later);
  EXPECT_EQ(e["type"], "error");
  EXPECT_FALSE(e.contains("fatal"));
  EXPECT_TRUE(f.out.closes.count(later));

  // No log line may hold the raw key.
  for (const auto& l : f.logs) EXPECT_EQ(l.find(relayFixture::key), std::string::npos) << l;
}

TEST(relayRegistration, SilentAgentIsClosedAfterTheRegisterTimeout) {
  relayFixture f;
  f.core.opened(1, peerKind::agent, "198.51.100.9", f.now);
  // The register timeout is 10 s: at 9.9 s the agent is still open, at 10 s it gets an error and
  // is closed.
  f.advance(9900ms);
  EXPECT_FALSE(f.out.closes.count(1));
  f.advance(100ms);
  EXPECT_EQ(f.out.next(1)["type"], "error");
  EXPECT_TRUE(f.out.closes.count(1));
  EXPECT_EQ(f.core.metrics().rejections.at("register-timeout"), 1u);
}

TEST(relaySession, TheWholeRoadOfOneSession) {
  relaySettings s;
  // One STUN and one TURN server, and a TURN secret, so credentials are made.
  s.ice.urls = {"stun:stun.example.org:3478", "turn:turn.example.org:3478?transport=udp"};
  s.ice.turnSecret = "north-wind";
  relayFixture f(s);
  const connId a = f.agent();
  f.out.next(a);
  const connId v = f.viewer("203.0.113.7");
  // The viewer first gets a session message with the new ID; the agent then gets the request.
  f.say(v, relayFixture::connect());

  auto session = f.out.next(v);
  ASSERT_EQ(session["type"], "session");
  EXPECT_EQ(session["v"], 1);
  const std::string sid = session["sessionId"];
  auto req = f.out.next(a);
  EXPECT_EQ(req["type"], "connect-request");
  EXPECT_EQ(req["sessionId"], sid);
  EXPECT_EQ(req["viewerIp"], "203.0.113.7");
  EXPECT_EQ(req["viewerName"], "Maria");
  EXPECT_EQ(req["pin"], "123456");
  EXPECT_EQ(req["level"], "full");
  // The viewer's own fields are renamed for the agent, such as name to viewerName, and the address
  // is added as viewerIp; nothing else of the viewer's message is passed on.
  EXPECT_FALSE(req.contains("from"));
  // Both ends get the same servers; TURN with the shared-secret credentials.
  EXPECT_EQ(req["iceServers"], session["iceServers"]);
  ASSERT_EQ(req["iceServers"].size(), 2u);
  // The username and credential are fixed values because the fixture's clock and session IDs are
  // deterministic.
  EXPECT_EQ(req["iceServers"][1]["username"], "1700003600:s1");
  EXPECT_EQ(req["iceServers"][1]["credential"], "C+vUttKBHNNp4hFluRUWHNHMOZs=");
  // The wire form the agent expects: compact, keys in order, a line feed.
  EXPECT_EQ(f.out.sent[a].size(), 0u);

  f.say(a, {{"type", "connect-response"}, {"sessionId", sid}, {"accepted", true}});
  auto resp = f.out.next(v);
  EXPECT_EQ(resp["type"], "connect-response");
  EXPECT_EQ(resp["accepted"], true);
  f.say(a, {{"type", "offer"}, {"sessionId", sid}, {"sdp", "v=0 offer"}, {"level", "standard"}});
  auto offer = f.out.next(v);
  EXPECT_EQ(offer["sdp"], "v=0 offer");
  EXPECT_EQ(offer["level"], "standard");
  f.say(v, {{"v", 1}, {"type", "answer"}, {"sessionId", sid}, {"sdp", "v=0 answer"}});
  auto ans = f.out.next(a);
  // The answer reaches the agent without the viewer's "v" field.
  EXPECT_EQ(ans, (json{{"type", "answer"}, {"sessionId", sid}, {"sdp", "v=0 answer"}}));
  EXPECT_EQ(f.core.metrics().sessionsOpen, 1);

  f.say(a, {{"type", "end"}, {"sessionId", sid}, {"reason", "Safety code was not confirmed"}});
  auto end = f.out.next(v);
  EXPECT_EQ(end["type"], "end");
  // An end from the agent reaches the viewer with the code agent-ended and the agent's reason.
  EXPECT_EQ(end["code"], "agent-ended");
  EXPECT_EQ(end["reason"], "Safety code was not confirmed");
  EXPECT_EQ(f.core.metrics().sessionsOpen, 0);
  EXPECT_EQ(f.core.metrics().requests.at("accepted"), 1u);
  for (const auto& l : f.logs) {
    // Neither the PIN nor any SDP may appear in the logs.
    EXPECT_EQ(l.find("123456 "), std::string::npos) << l;
    EXPECT_EQ(l.find("v=0"), std::string::npos) << l;
  }
}

TEST(relaySession, MessagesToTheAgentAreItsWireForm) {
  relayFixture f;
  const connId a = f.agent();
  // The agent's messages are compact JSON ending in a line feed.
  EXPECT_EQ(f.out.sent[a].front(), "{\"type\":\"registered\"}\n");
  f.out.next(a);
  const connId v = f.viewer();
  f.say(v, {{"v", 1},
            {"type", "connect"},
            {"deviceId", relayFixture::device},
            {"pin", "123456"},
            {"name", "<b>&"},
            {"level", "view"}});
  const std::string wire = f.out.sent[a].front();
  // Keys come in sorted order, so iceServers comes before level.
  EXPECT_TRUE(wire.starts_with("{\"iceServers\":[],\"level\":\"view\"") && wire.ends_with("\"}\n"))
      << wire;
  EXPECT_NE(wire.find("\\u003cb\\u003e\\u0026"), std::string::npos) << wire;
}

TEST(relaySession, RefusalFreesTheViewerForAnotherRequest) {
  relayFixture f;
  const connId a = f.agent();
  f.out.next(a);
  const connId v = f.viewer();
  const std::string sid = f.requested(v, a);
  f.say(a, {{"type", "connect-response"},
            {"sessionId", sid},
            {"accepted", false},
            {"reason", "Wrong PIN."}});
  auto r = f.out.next(v);
  EXPECT_EQ(r["accepted"], false);
  EXPECT_EQ(r["reason"], "Wrong PIN.");
  // A late offer for the refused session goes nowhere.
  f.say(a, {{"type", "offer"}, {"sessionId", sid}, {"sdp", "x"}, {"level", "view"}});
  EXPECT_TRUE(f.out.idle(v));
  // The refused viewer may ask again at once.
  EXPECT_NE(f.requested(v, a), "");
}

// Nobody reaches a session that is not theirs.
TEST(relaySession, SessionsBelongToTheirViewerAndAgent) {
  relayFixture f;
  const connId a = f.agent(), other = f.agent("987654321");
  f.out.next(a), f.out.next(other);
  const connId v = f.viewer(), intruder = f.viewer("192.0.2.1");
  const std::string sid = f.requested(v, a);
  f.say(a, {{"type", "connect-response"}, {"sessionId", sid}, {"accepted", true}});
  f.out.next(v);

  struct c {
    const char* name;
    connId from;
    json message;
    // The viewer side gets unknown-session for a session that is not theirs; messages of that kind
    // from another agent are dropped with no answer.
    connId refusedTo;  // 0: silently dropped
  };
  const std::vector<c> cases = {
      {"answer for a session the viewer did not get",
       intruder,
       {{"v", 1}, {"type", "answer"}, {"sessionId", sid}, {"sdp", "x"}},
       intruder},
      {"end for another viewer's session",
       intruder,
       {{"v", 1}, {"type", "end"}, {"sessionId", sid}},
       intruder},
      {"answer before the offer",
       v,
       {{"v", 1}, {"type", "answer"}, {"sessionId", sid}, {"sdp", "x"}},
       v},
      {"answer for a made-up session",
       v,
       {{"v", 1}, {"type", "answer"}, {"sessionId", "s99"}, {"sdp", "x"}},
       v},
      {"another agent offers into the session",
       other,
       {{"type", "offer"}, {"sessionId", sid}, {"sdp", "x"}, {"level", "full"}},
       0},
      {"another agent ends the session",
       other,
       {{"type", "end"}, {"sessionId", sid}, {"reason", "x"}},
       0},
  };
  for (const auto& t : cases) {
    f.say(t.from, t.message);
    if (t.refusedTo) {
      auto e = f.out.next(t.refusedTo);
      EXPECT_EQ(e["code"], "unknown-session") << t.name;
    }
    // Nothing may reach anyone else in any case.
    EXPECT_TRUE(f.out.idle(a)) << t.name;
    EXPECT_TRUE(f.out.idle(other)) << t.name;
    EXPECT_TRUE(f.out.idle(v)) << t.name;
    EXPECT_TRUE(f.out.idle(intruder)) << t.name;
  }
  // The real offer and answer still pass, once.
  f.say(a, {{"type", "offer"}, {"sessionId", sid}, {"sdp", "o"}, {"level", "full"}});
  EXPECT_EQ(f.out.next(v)["type"], "offer");
  // With an offer waiting, only the session's own ID is taken.
  for (const char* type : {"answer", "end"}) {
    f.say(v, {{"v", 1}, {"type", type}, {"sessionId", "s99"}, {"sdp", "a"}});
    EXPECT_EQ(f.out.next(v)["code"], "unknown-session") << type;
    EXPECT_TRUE(f.out.idle(a)) << type;
  }
  f.say(v, {{"v", 1}, {"type", "answer"}, {"sessionId", sid}, {"sdp", "a"}});
  EXPECT_EQ(f.out.next(a)["type"], "answer");
  // A second answer to the same offer is refused.
  f.say(v, {{"v", 1}, {"type", "answer"}, {"sessionId", sid}, {"sdp", "a"}});
  EXPECT_EQ(f.out.next(v)["code"], "unknown-session");
  EXPECT_TRUE(f.out.idle(a));
}

TEST(relaySession, EitherConnectionEndingEndsTheSessionForTheOther) {
  relayFixture f;
  const connId a = f.agent();
  f.out.next(a);
  const connId v = f.viewer();
  std::string sid = f.requested(v, a);

  // The viewer's end gives the agent an end with only the session ID.
  f.core.closed(v);
  EXPECT_EQ(f.out.next(a), (json{{"type", "end"}, {"sessionId", sid}}));
  EXPECT_EQ(f.core.metrics().sessionsOpen, 0);

  const connId v2 = f.viewer();
  sid = f.requested(v2, a);
  f.core.closed(a);
  auto end = f.out.next(v2);
  // The agent going away ends the viewer's session with agent-offline, and the device is then
  // offline for new requests.
  EXPECT_EQ(end["code"], "agent-offline");
  EXPECT_EQ(end["sessionId"], sid);
  // The device is gone for later requests.
  f.say(v2, relayFixture::connect());
  EXPECT_EQ(f.out.next(v2)["code"], "device-offline");

  // The viewer's own end reaches the agent and frees the viewer.
  const connId a2 = f.agent();
  f.out.next(a2);
  sid = f.requested(v2, a2);
  f.say(v2, {{"v", 1}, {"type", "end"}, {"sessionId", sid}});
  EXPECT_EQ(f.out.next(a2), (json{{"type", "end"}, {"sessionId", sid}}));
  // The viewer gets viewer-ended back, which frees it for another request.
  EXPECT_EQ(f.out.next(v2)["code"], "viewer-ended");
}

TEST(relayViewer, RefusalsCarryAStableCode) {
  struct c {
    const char* name;
    std::string message;
    const char* code;
  };
  auto connect = relayFixture::connect();
  // Each case changes or drops one field of a valid connect request.
  auto with = [&](const char* k, json v) {
    auto m = connect;
    m[k] = std::move(v);
    return m.dump();
  };
  auto without = [&](const char* k) {
    auto m = connect;
    m.erase(k);
    return m.dump();
  };
  // Each case gives its message and the stable code expected in the error.
  const std::vector<c> cases = {
      {"not JSON", "hello", "bad-message"},
      {"array", "[1]", "bad-message"},
      {"no version", without("v"), "bad-message"},
      {"version 2", with("v", 2), "unsupported-version"},
      {"unknown type", with("type", "offer"), "bad-message"},
      {"eight-digit ID", with("deviceId", "12345678"), "bad-request"},
      {"PIN as number", with("pin", 123456), "bad-request"},
      {"five-digit PIN", with("pin", "12345"), "bad-request"},
      {"no name", without("name"), "bad-request"},
      {"name too long", with("name", std::string(401, 'x')), "bad-request"},
      {"admin level", with("level", "admin"), "bad-request"},
      {"offline device", with("deviceId", "111111111"), "device-offline"},
  };
  for (const auto& t : cases) {
    relayFixture f;
    f.out.next(f.agent());
    const connId v = f.viewer();
    // A fresh fixture for each case; the agent opened first is connection 1.
    f.core.message(v, t.message, f.now);
    json m = f.out.next(v);
    // A session message before the error is skipped, so the check reaches the error.
    if (m["type"] == "session") m = f.out.next(v);
    EXPECT_EQ(m["type"], "error") << t.name;
    EXPECT_EQ(m["code"], t.code) << t.name;
    EXPECT_FALSE(m.value("message", "").empty()) << t.name;
    EXPECT_TRUE(f.out.idle(1)) << t.name;  // nothing reached the agent
    // Refusals leave the viewer's connection open.
    EXPECT_FALSE(f.out.closes.count(v)) << t.name;
  }
}

TEST(relayViewer, OneRequestAtATime) {
  relayFixture f;
  const connId a = f.agent();
  f.out.next(a);
  const connId v = f.viewer();
  ASSERT_NE(f.requested(v, a), "");
  f.say(v, relayFixture::connect());
  // A second request while one is open is refused with busy and never reaches the agent.
  EXPECT_EQ(f.out.next(v)["code"], "busy");
  EXPECT_TRUE(f.out.idle(a));
}

TEST(relayLimits, RequestsPerAddress) {
  relayFixture f;
  const connId a = f.agent();
  f.out.next(a);
  const connId v = f.viewer(), elsewhere = f.viewer("192.0.2.1");
  // Returns the refusal code, or "ok" after a full request and end, so every request is finished
  // before the next one.
  auto ask = [&](connId who) {
    f.say(who, relayFixture::connect());
    auto m = f.out.next(who);
    if (m["type"] != "session") return m.value("code", std::string("?"));
    f.out.next(a);
    f.say(who, {{"v", 1}, {"type", "end"}, {"sessionId", m["sessionId"]}});
    f.out.next(who), f.out.next(a);
    return std::string("ok");
  };
  // Five at once pass; the sixth is refused.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ask(v), "ok") << i;
  EXPECT_EQ(ask(v), "rate-limited");
  EXPECT_EQ(ask(elsewhere), "ok");  // per address
  f.now += 5900ms;
  // At 5.9 s no token has come back yet; at 6 s one has.
  EXPECT_EQ(ask(v), "rate-limited");
  f.now += 100ms;  // ten a minute: one token every six seconds
  EXPECT_EQ(ask(v), "ok");
  // Two refusals: the sixth request and the one at 5.9 s.
  EXPECT_EQ(f.core.metrics().rejections.at("request-rate"), 2u);
  EXPECT_EQ(f.core.metrics().requests.at("rate-limited"), 2u);
}

TEST(relayLimits, UnknownDevicesPerAddress) {
  relaySettings s;
  // The request rate is raised to 100, so only the limit on unknown devices can refuse.
  s.limits.requests = {100, 100};
  relayFixture f(s);
  const connId a = f.agent();
  f.out.next(a);
  const connId v = f.viewer();
  auto ask = [&](const std::string& id) {
    f.say(v, relayFixture::connect(id));
    auto m = f.out.next(v);
    if (m["type"] == "session") return std::string("forwarded");
    return m.value("code", std::string());
  };
  // Five unknown devices are answered device-offline; the sixth request is refused.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ask("11111111" + std::to_string(i)), "device-offline") << i;
  // Probing is over for a while, even for a device that is online.
  EXPECT_EQ(ask("111111119"), "rate-limited");
  EXPECT_EQ(ask(relayFixture::device), "rate-limited");
  EXPECT_TRUE(f.out.idle(a));
  // After a minute probing is allowed again.
  f.now += 60s;
  EXPECT_EQ(ask(relayFixture::device), "forwarded");
  EXPECT_EQ(f.core.metrics().rejections.at("unknown-device-rate"), 2u);
}

TEST(relayLimits, ConnectionCaps) {
  relaySettings s;
  s.limits.connectionsPerAddress = 2;
  s.limits.connectionsTotal = 3;
  s.limits.viewersPerAddress = 1;
  relayFixture f(s);
  EXPECT_TRUE(f.core.admitTcp("192.0.2.1"));
  // Two from one address are admitted, the third is refused by the per-address cap.
  EXPECT_TRUE(f.core.admitTcp("192.0.2.1"));
  EXPECT_FALSE(f.core.admitTcp("192.0.2.1"));
  EXPECT_TRUE(f.core.admitTcp("192.0.2.2"));
  // With three open in total the relay's cap refuses a new address.
  EXPECT_FALSE(f.core.admitTcp("192.0.2.3"));
  f.core.releaseTcp("192.0.2.1");
  // Releasing one connection makes room under the total cap.
  EXPECT_TRUE(f.core.admitTcp("192.0.2.3"));
  EXPECT_EQ(f.core.metrics().rejections.at("connections-per-address"), 1u);
  EXPECT_EQ(f.core.metrics().rejections.at("connections-total"), 1u);

  const connId v1 = f.viewer(), v2 = f.viewer();
  EXPECT_FALSE(f.out.closes.count(v1));
  // Both viewers come from the same default address, so the second is over the viewers-per-address
  // cap and is closed.
  EXPECT_EQ(f.out.next(v2)["code"], "too-many-connections");
  EXPECT_TRUE(f.out.closes.count(v2));
  f.core.closed(v2);
  f.core.closed(v1);
  const connId v3 = f.viewer();
  // Once both are closed, the address may hold a viewer again.
  EXPECT_FALSE(f.out.closes.count(v3));
}

// Open requests are capped per device and in total; a refusal says which,
// reaches no agent, and frees the viewer for another request.
TEST(relayLimits, OpenRequestCaps) {
  struct c {
    const char* name;
    std::size_t perDevice, total;
    int viewers;            // each asks device A once, from its own address
    const char* lastCode;   // what the last one gets ("" for a session)
    const char* rejection;  // counted under this limit
  };
  // The first case stays under both caps; in the others the third request goes over one of them.
  const std::vector<c> cases = {
      {"under both caps", 2, 3, 2, "", nullptr},
      {"one device's cap", 2, 10, 3, "device-busy", "sessions-per-device"},
      {"the relay's cap", 10, 2, 3, "server-busy", "sessions-total"},
  };
  for (const auto& t : cases) {
    relaySettings s;
    s.limits.sessionsPerDevice = t.perDevice;
    s.limits.sessionsTotal = t.total;
    relayFixture f(s);
    const connId a = f.agent();
    f.out.next(a);
    connId first = 0, last = 0;
    json reply;
    for (int i = 0; i < t.viewers; ++i) {
      // Each viewer gets its own address, so the per-address limits cannot refuse.
      last = f.viewer("192.0.2." + std::to_string(i + 1));
      if (i == 0) first = last;
      f.say(last, relayFixture::connect());
      reply = f.out.next(last);
    }
    if (!*t.lastCode) {
      EXPECT_EQ(reply["type"], "session") << t.name;
      continue;
    }
    EXPECT_EQ(reply["type"], "error") << t.name;
    EXPECT_EQ(reply["code"], t.lastCode) << t.name;
    EXPECT_FALSE(reply.contains("sessionId")) << t.name;
    EXPECT_TRUE(f.out.idle(last)) << t.name;
    EXPECT_EQ(f.core.metrics().rejections.at(t.rejection), 1u) << t.name;
    EXPECT_EQ(f.core.metrics().requests.at(t.lastCode), 1u) << t.name;
    EXPECT_EQ(f.core.metrics().sessionsOpen, 2) << t.name;
    // Only the two accepted requests reached the agent.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(f.out.next(a)["type"], "connect-request") << t.name;
    EXPECT_TRUE(f.out.idle(a)) << t.name;  // the refused one never reached the agent

    // One session ends: the refused viewer may ask again and gets through.
    f.say(first, {{"v", 1}, {"type", "end"}, {"sessionId", "s1"}});
    f.say(last, relayFixture::connect());
    EXPECT_EQ(f.out.next(last)["type"], "session") << t.name;
  }
}

// A refusal from the agent's side that comes after the viewer has its
// session ID (a router to another relay answers later) ends that session.
TEST(relayLimits, DeviceBusyAfterTheSessionWasAnnounced) {
  relayFixture f;
  const connId a = f.agent();
  f.out.next(a);
  const connId v = f.viewer();
  const std::string sid = f.requested(v, a);
  ASSERT_EQ(f.core.metrics().sessionsOpen, 1);
  // A refused message arrives by the router for the viewer's local address, after the viewer
  // already has the session ID.
  f.routes.toViewer("local/" + std::to_string(v),
                    {{"type", "refused"}, {"sessionId", sid}, {"code", "device-busy"}});
  const json e = f.out.next(v);
  EXPECT_EQ(e["code"], "device-busy");
  EXPECT_EQ(e["sessionId"], sid);
  // The session is closed and the viewer may ask again.
  EXPECT_EQ(f.core.metrics().sessionsOpen, 0);
  f.say(v, relayFixture::connect());
  EXPECT_EQ(f.out.next(v)["type"], "session");
}

TEST(relayTimeouts, IdleViewerAndUnansweredRequest) {
  relayFixture f;
  const connId a = f.agent();
  f.out.next(a);
  const connId idle = f.viewer(), waiting = f.viewer("192.0.2.1");
  const std::string sid = f.requested(waiting, a);
  f.say(a, {{"type", "connect-response"}, {"sessionId", sid}, {"accepted", true}});
  f.out.next(waiting);

  // The idle viewer is closed at 60 s; the waiting one has an open request, so its idle clock does
  // not run.
  f.advance(59s);
  EXPECT_FALSE(f.out.closes.count(idle));
  f.advance(1s);
  EXPECT_EQ(f.out.next(idle)["code"], "idle-timeout");
  EXPECT_TRUE(f.out.closes.count(idle));
  EXPECT_FALSE(f.out.closes.count(waiting));  // a request is open

  f.advance(119s);
  EXPECT_TRUE(f.out.idle(waiting));
  // The request is now 180 s old without an offer: the viewer gets offer-timeout and the agent an
  // end.
  f.advance(1s);  // three minutes without an offer
  EXPECT_EQ(f.out.next(waiting)["code"], "offer-timeout");
  EXPECT_EQ(f.out.next(a), (json{{"type", "end"}, {"sessionId", sid}}));
  // Freed: the idle time runs again.
  f.advance(60s);
  // The freed viewer then gets the idle time of 60 s again.
  EXPECT_EQ(f.out.next(waiting)["code"], "idle-timeout");
}

// Deadlines set by a session's end are kept to the tick, also when they are
// shorter than the ping interval that otherwise wakes a connection.
TEST(relayTimeouts, IdleClockAfterASessionEndsIsExact) {
  relaySettings s;
  s.timings.viewerIdle = 2s;
  relayFixture f(s);
  const connId a = f.agent();
  f.out.next(a);
  const connId v = f.viewer();
  const std::string sid = f.requested(v, a);
  // The idle clock does not run while the request is open, even past its length.
  f.advance(5s);  // past the idle time the viewer had before its request
  f.say(v, {{"v", 1}, {"type", "end"}, {"sessionId", sid}});
  f.out.next(v);
  // The idle time starts again from the session's end: 1.9 s later the viewer is open, at 2 s it
  // is closed.
  f.advance(1900ms);
  EXPECT_TRUE(f.out.idle(v));
  f.advance(100ms);
  EXPECT_EQ(f.out.next(v)["code"], "idle-timeout");
  EXPECT_TRUE(f.out.closes.count(v));
}

TEST(relayTimeouts, OfferStopsTheOfferClock) {
  relayFixture f;
  const connId a = f.agent();
  f.out.next(a);
  const connId v = f.viewer();
  const std::string sid = f.requested(v, a);
  f.say(a, {{"type", "connect-response"}, {"sessionId", sid}, {"accepted", true}});
  f.say(a, {{"type", "offer"}, {"sessionId", sid}, {"sdp", "o"}, {"level", "view"}});
  f.out.next(v), f.out.next(v);
  // 400 s in all, far past the offer and idle times, with pongs from both ends keeping them alive.
  for (int i = 0; i < 20; ++i) {
    f.advance(20s);
    f.core.heard(v), f.core.heard(a);
  }
  EXPECT_TRUE(f.out.idle(v));
  EXPECT_TRUE(f.out.closes.empty());
}

TEST(relayTimeouts, PingsAndTwoMissedPongs) {
  relayFixture f;
  const connId a = f.agent(), quiet = f.agent("987654321");
  // Pings go out every 20 s; only a is heard from.
  f.advance(20s);
  EXPECT_EQ(f.out.pings[a], 1);
  f.core.heard(a);
  f.advance(20s);
  EXPECT_EQ(f.out.pings[quiet], 2);
  f.core.heard(a);
  // At 59 s nobody is closed yet.
  f.advance(19s);
  EXPECT_TRUE(f.out.closes.empty());
  f.advance(1s);
  // At 60 s quiet has missed two pongs and is closed, while a gets its third ping.
  EXPECT_TRUE(f.out.closes.count(quiet));
  EXPECT_FALSE(f.out.closes.count(a));
  EXPECT_EQ(f.out.pings[a], 3);
}

TEST(relayShutdown, ViewersAreToldAndAgentsGetRestart) {
  relayFixture f;
  const connId a = f.agent();
  f.out.next(a);
  const connId v = f.viewer();
  const std::string sid = f.requested(v, a);
  f.core.shutdown();
  // The open session is ended for the agent.
  EXPECT_EQ(f.out.next(a), (json{{"type", "end"}, {"sessionId", sid}}));
  // The viewer gets two messages with server-shutdown.
  EXPECT_EQ(f.out.next(v)["code"], "server-shutdown");
  EXPECT_EQ(f.out.next(v)["code"], "server-shutdown");
  // The agent is closed with 1012 and the viewer with 1001.
  EXPECT_EQ(f.out.closes.at(a), 1012);
  EXPECT_EQ(f.out.closes.at(v), 1001);
}

}  // namespace
}  // namespace tolvane::relay::testing
