// The run loop and the dispatcher, on an in-memory server.
#include "agent_fixture.h"

namespace tolvane::testing {
namespace {

// Drives the agent's connection loop against an in-memory server. The first message on each link
// is a register, and each 'registered' reprints the banner. Failed dials and dropped links redial
// after a printed retry line, and messages that are not JSON objects close the link. Server errors
// are printed; a fatal one also raises an alert, and the run loop then returns once the server
// drops the link instead of redialling. A dropped link also ends a live session without sending an
// end.
TEST_F(agentTest, RegistersFirstAndShowsTheBannerOnRegistered) {
  start();
  auto l = server.link(0);
  ASSERT_TRUE(l);
  auto first = l->nextOfType("register");
  ASSERT_TRUE(first);
  // Keys come in sorted order and the message ends in a newline.
  EXPECT_EQ(*first, R"({"deviceId":"123456789","hostKey":")" + std::string(64, 'a') +
                        "\",\"type\":\"register\"}\n");
  EXPECT_EQ(l->written().front(), *first);  // before anything else

  l->push(R"({"type":"registered"})");
  out.waitFor("Max access:");
  auto prints = out.prints();
  EXPECT_EQ(prints.front(), "  Connecting to ws://127.0.0.1:1/ws/remote ...");
  auto at = std::find(prints.begin(), prints.end(), "  Connected to server.");
  ASSERT_NE(at, prints.end());
  ASSERT_NE(at + 1, prints.end());
  // The device id is shown in groups of three.
  EXPECT_NE((at + 1)->find("    Device ID :  123 456 789\n"), std::string::npos);
  EXPECT_NE((at + 1)->find("    PIN       :  123456   (changes after every session)\n"),
            std::string::npos);
  EXPECT_NE((at + 1)->find("    Max access:  FULL CONTROL\n"), std::string::npos);

  // Every "registered" shows it again.
  l->push(R"({"type":"registered"})");
  EXPECT_EQ(out.waitFor("    Max access:", 2), 2u);
}

// The product's time-outs, as people meet them; tests shorten them through
// agentTimings, so only these defaults say what a person waits.
TEST(agentTimingsTest, ProductTimeOutsAreTheDefaults) {
  const agentTimings t;
  EXPECT_EQ(t.redial, 5s);
  EXPECT_EQ(t.iceWait, 10s);
  EXPECT_EQ(t.consentTimeout, 60s);
  EXPECT_EQ(t.safetyTimeout, 120s);
  EXPECT_EQ(t.timerTick, 5s);
  EXPECT_EQ(t.blockWindow, 15min);
  EXPECT_EQ(t.minute, 60s);
}

TEST_F(agentTest, RedialsAfterFailedDialsAndLostConnections) {
  // The first two dials fail, so the third makes link 0.
  server.refuseDials(2);
  start();
  auto l = server.link(0);
  ASSERT_TRUE(l);
  EXPECT_EQ(out.count("  Server not reachable. Retrying in 5 seconds..."), 2u);
  EXPECT_EQ(out.count("  Connecting to "), 3u);
  // Each failed dial says why on the next line.
  const auto prints = out.prints();
  for (auto it = prints.begin(); it != prints.end(); ++it) {
    if (*it != "  Server not reachable. Retrying in 5 seconds...") continue;
    ASSERT_NE(it + 1, prints.end());
    // Each failure line is followed by the reason the fake dialer gave.
    EXPECT_EQ(*(it + 1), "  refused");  // the fake dialer's reason
  }

  l->drop();
  auto second = server.link(1);
  ASSERT_TRUE(second);
  EXPECT_EQ(out.count("  Lost connection to server. Retrying in 5 seconds..."), 1u);
  EXPECT_TRUE(second->nextOfType("register"));
}

TEST_F(agentTest, MessagesThatAreNoObjectEndTheConnection) {
  start();
  std::size_t k = 0;
  // Each bad message closes its link, and the agent dials link k+1.
  for (const char* bad : {"[1,2]", "", "not json", "42"}) {
    SCOPED_TRACE(bad);
    auto l = server.link(k);
    ASSERT_TRUE(l);
    l->push(std::string(bad));
    ASSERT_TRUE(server.link(++k));
    EXPECT_TRUE(l->closedByAgent());
  }
  // null and a trailing second object are not errors: the first value counts.
  auto l = server.link(k);
  l->push("null");
  // Only the first object is read, so the error is never seen.
  l->push(R"({"type":"registered"}{"type":"error"})");
  out.waitFor("  Connected to server.");
  EXPECT_EQ(out.count("Server error"), 0u);
  EXPECT_FALSE(l->closedByAgent());
}

TEST_F(agentTest, FatalErrorAlertsAndStopsAfterTheConnectionEnds) {
  auto l = connected();
  // The string "true" is not fatal; only a boolean true is.
  l->push(R"({"type":"error","message":"not fatal","fatal":"true"})");
  out.waitFor("  Server error: not fatal");
  l->push(R"({"type":"error","message":"Device banned","fatal":true})");
  out.waitFor("  Server error: Device banned");
  ASSERT_TRUE(p.waitCalls(1));
  auto alerts = p.alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0], std::make_pair(std::string("Tolvane"), std::string("Device banned")));

  // The connection stays in use until the server ends it.
  l->push(R"({"type":"registered"})");
  EXPECT_EQ(out.waitFor("  Connected to server.", 2), 2u);
  // The run loop has not returned while the link is still open.
  EXPECT_FALSE(returned);

  l->drop();
  runner.join();
  EXPECT_TRUE(returned);
  // A single dial: after a fatal error there is no redial.
  EXPECT_EQ(server.dials(), 1);
  EXPECT_EQ(out.count("Lost connection"), 0u);
}

TEST_F(agentTest, ErrorWithoutMessagePrintsThePrefixAndASpace) {
  auto l = connected();
  l->push(R"({"type":"error"})");
  out.waitFor("  Server error:");
  auto prints = out.prints();
  // With no message, the line is the prefix and a space.
  EXPECT_NE(std::find(prints.begin(), prints.end(), "  Server error: "), prints.end());
}

TEST_F(agentTest, LostConnectionEndsTheSessionWithoutEnd) {
  auto l = connected();
  auto pc = verifiedSession(*l);
  l->drop();
  out.waitFor("SESSION ENDED");
  EXPECT_EQ(out.count("SESSION ENDED - 'Maria' - Server connection lost - "), 1u);
  // No end goes out, since the link is gone.
  EXPECT_EQ(l->countOfType("end"), 0u);
  EXPECT_TRUE(pc->closed());
  EXPECT_EQ(a->current(), nullptr);
}

}  // namespace
}  // namespace tolvane::testing
