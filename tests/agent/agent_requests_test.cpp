// Connection requests: busy, blocked, wrong PIN, consent and its questions.
#include "agent_fixture.h"

namespace tolvane::testing {
namespace {

// The PIN must be the exact string: a JSON number, the digits with a trailing space, and an empty
// string are each refused with the same reason.
TEST_F(agentTest, WrongPinsAreRefusedLoggedAndCounted) {
  auto l = connected();
  const std::string pin = currentPin();
  // A number never matches, nor do the right digits with a trailing space.
  auto asNumber = request(pin);
  // std::stoi turns the digit string into an int, so the pin field becomes a JSON number instead
  // of a string.
  asNumber["pin"] = std::stoi(pin);
  for (const nlohmann::json& m : {asNumber, request(pin + " "), request("")}) {
    l->push(m);
    EXPECT_EQ(refusalOf(*l), "Wrong PIN.");
  }
  // Waits for three console lines, one for each refused request.
  out.waitFor("Wrong PIN from 'Maria' (203.0.113.7)", 3);
  // The timestamp comes from the fixture's fixed localNow, where tm_year counts from 1900 and
  // tm_mon from zero.
  EXPECT_NE(logFile().find("2024-05-01 14:03:07  Wrong PIN from 'Maria' (203.0.113.7)\n"),
            std::string::npos);
  // A wrong PIN never gets as far as the consent question.
  EXPECT_TRUE(p.questions().empty());
}

TEST_F(agentTest, FiveFailuresBlockAnAddressForFifteenMinutes) {
  auto l = connected();
  const std::string pin = currentPin();
  for (int i = 0; i < 5; ++i) {
    // Picks a PIN that is surely wrong: "111111" if the current PIN happens to be "000000".
    l->push(request("000000" == pin ? "111111" : "000000", "full", "198.51.100.1"));
    EXPECT_EQ(refusalOf(*l), "Wrong PIN.");
  }
  // Blocked even with the right PIN; other addresses are not.
  l->push(request(pin, "full", "198.51.100.1"));
  EXPECT_EQ(refusalOf(*l), "Too many wrong PINs from your network. Try again later.");
  // The consent answers let the request from another address get past the PIN and be declined,
  // which shows that address was never blocked.
  p.answer({false, false});
  l->push(request(pin, "view", "198.51.100.2"));
  EXPECT_EQ(refusalOf(*l), "The remote user declined the request.");

  // A blocked request counts nothing; the block holds for the whole 15
  // minutes, and once the failures are that old the PIN is compared again.
  waitIdle();
  // skew moves the agent's monotonic clock forward. One second short of 15 minutes the address is
  // still blocked; at exactly 15 minutes the request reaches consent again.
  skew = std::chrono::minutes(14) + std::chrono::seconds(59);
  l->push(request(pin, "view", "198.51.100.1"));
  EXPECT_EQ(refusalOf(*l), "Too many wrong PINs from your network. Try again later.");
  skew = std::chrono::minutes(15);
  l->push(request(pin, "view", "198.51.100.1"));
  EXPECT_EQ(refusalOf(*l), "The remote user declined the request.");
}

TEST_F(agentTest, EveryTwentyWrongPinsForceANewPinAndBlockedRequestsDoNotCount) {
  auto l = connected();
  const std::string first = currentPin();
  int sent = 0;
  auto wrongFrom = [&](const std::string& ip, const char* refusal) {
    // "x" never matches. Each request gets its own session id: w1, w2 and so on.
    l->push(request("x", "full", ip, "w" + std::to_string(++sent)));
    EXPECT_EQ(refusalOf(*l), refusal) << ip;
  };
  // Five from one address block it; its later requests are refused unread.
  for (int i = 0; i < 5; ++i) wrongFrom("198.51.100.9", "Wrong PIN.");
  // These 20 refusals come from a blocked address and must not add to the count of 20 that changes
  // the PIN.
  for (int i = 0; i < 20; ++i)
    wrongFrom("198.51.100.9", "Too many wrong PINs from your network. Try again later.");
  // Spread over addresses, so that no block stops the count.
  for (int i = 0; i < 14; ++i) wrongFrom("10.0.1." + std::to_string(i), "Wrong PIN.");
  EXPECT_EQ(out.count("Many wrong PINs - PIN changed for safety."), 0u);
  EXPECT_EQ(currentPin(), first);
  // 5 counted from the blocked address plus 14 spread ones make 19, so this one is the 20th.
  wrongFrom("10.0.1.99", "Wrong PIN.");
  out.waitFor("Many wrong PINs - PIN changed for safety.");
  const std::string second = currentPin();
  EXPECT_NE(second, first);
  // The new PIN is printed to the console in the same layout as at start-up.
  out.waitFor("    PIN       :  " + second, 1);

  // The count starts again: the 39th wrong PIN changes nothing, the 40th does.
  for (int i = 0; i < 19; ++i) wrongFrom("10.0.2." + std::to_string(i), "Wrong PIN.");
  EXPECT_EQ(currentPin(), second);
  wrongFrom("10.0.2.99", "Wrong PIN.");
  // With times set to 2, waitFor returns how many lines it found, and here both changes must be
  // seen.
  EXPECT_EQ(out.waitFor("Many wrong PINs - PIN changed for safety.", 2), 2u);
  EXPECT_NE(currentPin(), second);
}

TEST_F(agentTest, BusyWhileAQuestionIsOpenAndNothingCounted) {
  auto l = connected();
  std::promise<void> release;
  auto gate = release.get_future().share();
  // The fake dialog blocks until the gate opens and then answers No, which keeps the first request
  // in its question.
  p.onAsk([gate](const fakePlatform::question&) {
    gate.wait();
    return false;
  });
  l->push(request(currentPin(), "view"));
  ASSERT_TRUE(p.waitQuestions(1));
  // Refused as busy before its PIN is looked at, so it leaves no Wrong PIN line.
  l->push(request("wrong", "view", "203.0.113.7", "s2"));
  EXPECT_EQ(refusalOf(*l), "This computer is busy with another session.");
  release.set_value();
  EXPECT_EQ(refusalOf(*l), "The remote user declined the request.");
  EXPECT_EQ(out.count("Wrong PIN"), 0u);
}

TEST_F(agentTest, BusyWhileASessionRunsAndNothingAsked) {
  auto l = connected();
  verifiedSession(*l);
  waitIdle();
  const std::size_t asked = p.questions().size();
  l->push(request(currentPin(), "view", "203.0.113.8", "s2"));
  // The first response on the link is still s1's acceptance from verifiedSession, which has not
  // been read yet.
  EXPECT_EQ(refusalOf(*l), "accepted");  // s1's
  EXPECT_EQ(refusalOf(*l), "This computer is busy with another session.");
  EXPECT_EQ(p.questions().size(), asked);
  // s2 never got as far as the line announcing a request.
  EXPECT_EQ(out.count("Connection request from"), 1u);
}

// A server that floods requests gets "busy" beyond a bound of tasks, and so
// does every request when no thread can be had: the process keeps running.
TEST_F(agentTest, RequestsBeyondTheTaskBoundAreAnsweredBusy) {
  auto l = connected();
  std::promise<void> release;
  auto gate = release.get_future().share();
  // Holds each request task at its Wrong PIN print, so all maxMessageTasks tasks stay alive at
  // once.
  out.onPrint([gate](std::string_view text) {
    if (text.find("Wrong PIN from") != std::string_view::npos) gate.wait();
  });
  // Uses a different address for each request so that no address collects five failures and gets
  // blocked.
  for (int i = 0; i < maxMessageTasks; ++i) {
    l->push(request("x", "full", "10.0.3." + std::to_string(i), "f" + std::to_string(i)));
  }
  ASSERT_TRUE(tasks.waitAlive("request", maxMessageTasks));
  // This one is over the bound: it is answered busy at once, ahead of every held task, even though
  // its PIN is right.
  l->push(request(currentPin(), "full", "203.0.113.7", "over"));
  auto first = l->nextJson("connect-response");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (nlohmann::json{{"type", "connect-response"},
                                    {"sessionId", "over"},
                                    {"accepted", false},
                                    {"reason", "This computer is busy with another session."}}));
  release.set_value();
  for (int i = 0; i < maxMessageTasks; ++i) EXPECT_EQ(refusalOf(*l), "Wrong PIN.");
  waitIdle();

  // refuse makes the starter return false, as if no thread could be had.
  tasks.refuse("request");
  l->push(request(currentPin(), "full", "203.0.113.7", "nothread"));
  EXPECT_EQ(refusalOf(*l), "This computer is busy with another session.");
  EXPECT_TRUE(p.questions().empty());
}

struct consentCase {
  const char* requested;
  const char* maxLevel;
  std::vector<bool> answers;
  std::size_t questions;
  // outcome is the level of the offer, or "declined"; atMostLine is whether the question names the
  // computer's limit.
  const char* outcome;  // "declined" or the level of the offer
  bool atMostLine;
  const char* allowLine;
};

class consentTest : public agentTest, public ::testing::WithParamInterface<consentCase> {};

TEST_P(consentTest, AsksAndGrantsTheLowerLevel) {
  const auto& c = GetParam();
  // cfg is read when the agent starts, so it has to be set before connected().
  cfg.MaxLevel = c.maxLevel;
  auto l = connected();
  p.answer(c.answers);
  l->push(request(currentPin(), c.requested));
  if (std::string(c.outcome) == "declined") {
    EXPECT_EQ(refusalOf(*l), "The remote user declined the request.");
    out.waitFor("Denied request from 'Maria' (203.0.113.7)");
  } else {
    EXPECT_EQ(refusalOf(*l), "accepted");
    auto offer = l->nextJson("offer");
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->value("level", ""), c.outcome);
  }
  auto qs = p.questions();
  ASSERT_EQ(qs.size(), c.questions);
  EXPECT_EQ(qs[0].title, "Tolvane - connection request");
  EXPECT_EQ(qs[0].timeout, std::chrono::seconds(60));
  EXPECT_EQ(qs[0].text.find("This computer allows at most:   ") != std::string::npos, c.atMostLine);
  EXPECT_TRUE(qs[0].text.ends_with(c.allowLine)) << qs[0].text;
  if (c.questions == 2) {
    EXPECT_EQ(qs[1].title, "Tolvane - view only instead?");
    EXPECT_EQ(qs[1].timeout, std::chrono::seconds(60));
    EXPECT_EQ(
        qs[1].text,
        "Allow VIEW ONLY instead?\n\nThey will see your screen but cannot click or type anything.");
  }
}

// Worked row: full asked for with a limited maximum. The first question offers LIMITED and is
// answered No, so a second one offers view only; Yes gives a "view" offer. An unrecognised level
// ("Full") and an empty one are asked as VIEW ONLY.
INSTANTIATE_TEST_SUITE_P(
    Table, consentTest,
    ::testing::Values(
        consentCase{"full", "full", {true}, 1, "full", false, "\n\nAllow FULL CONTROL?"},
        consentCase{
            "full", "limited", {false, true}, 2, "view", true, "\n\nAllow LIMITED (mouse only)?"},
        consentCase{
            "full", "limited", {false, false}, 2, "declined", true, "Allow LIMITED (mouse only)?"},
        consentCase{"limited", "full", {true}, 1, "limited", false, "Allow LIMITED (mouse only)?"},
        consentCase{"Full", "full", {false}, 1, "declined", false, "Allow VIEW ONLY?"},
        consentCase{"", "standard", {true}, 1, "view", false, "Allow VIEW ONLY?"}),
    [](const auto& info) {
      const consentCase& c = info.param;
      // An empty request is named "none", and the index keeps otherwise identical names apart.
      return (*c.requested ? std::string(c.requested) : std::string("none")) + "_max_" +
             c.maxLevel + "_" + c.outcome + "_" + std::to_string(info.index);
    });

TEST_F(agentTest, ConsentTextIsExactAndNamesAreCleaned) {
  cfg.MaxLevel = "standard";
  auto l = connected();
  p.answer({false, false});
  auto m = request(currentPin(), "full");
  m["viewerName"] = "<>!!";  // nothing left: no name given
  l->push(m);
  EXPECT_EQ(refusalOf(*l), "The remote user declined the request.");
  ASSERT_FALSE(p.questions().empty());
  // With the standard maximum below full control, the question names both levels and offers
  // STANDARD.
  EXPECT_EQ(
      p.questions()[0].text,
      "Someone wants to connect to this computer.\n\nName they typed:   (no name given)\n"
      "(NOT verified - anyone can type any name)\n\nInternet address:   203.0.113.7\n"
      "Access asked for:   FULL CONTROL\nThis computer allows at most:   STANDARD (mouse + "
      "keyboard)\n"
      "\nWARNING: Banks, SARS, the police, Microsoft and cellphone networks will NEVER phone you "
      "and ask for remote access. If someone called YOU out of the blue and asked for this, click "
      "No.\n\nAllow STANDARD (mouse + keyboard)?");
  out.waitFor("Denied request from '(no name given)' (203.0.113.7)");
  EXPECT_NE(logFile().find(
                "Connection request from '(no name given)' (203.0.113.7) asking for FULL CONTROL"),
            std::string::npos);
}

// Bad entries are dropped: the number 5 inside a urls list, an empty urls list, a urls that is a
// number, and a bare string. Only two servers are left.
TEST_F(agentTest, IceServersReachThePeerConnection) {
  auto l = connected();
  p.answer({true});
  auto m = request(currentPin(), "view");
  m["iceServers"] = nlohmann::json::parse(R"([
      {"urls":"stun:127.0.0.1:3478"},
      {"urls":["turn:127.0.0.1:3478", 5, "turn:127.0.0.1:3479?transport=tcp"], "username":"u", "credential":"c"},
      {"urls":[]}, {"urls":7}, "x"])");
  l->push(m);
  ASSERT_TRUE(l->nextJson("offer"));
  auto servers = peers.servers();
  // One peer connection is made, so exactly one list of servers is recorded.
  ASSERT_EQ(servers.size(), 1u);
  ASSERT_EQ(servers[0].size(), 2u);
  EXPECT_EQ(servers[0][0], (iceServer{{"stun:127.0.0.1:3478"}, "", ""}));
  EXPECT_EQ(servers[0][1],
            (iceServer{{"turn:127.0.0.1:3478", "turn:127.0.0.1:3479?transport=tcp"}, "u", "c"}));
}

// The peer connection or one of its channels cannot be made: a refusal, and
// nothing else changes.
TEST_F(agentTest, AStackThatCannotStartGivesCouldNotStartConnection) {
  auto l = connected();
  const std::string pin = currentPin();
  int n = 0;
  for (const bool channelFails : {false, true}) {
    SCOPED_TRACE(channelFails ? "data channel" : "ICE servers");
    // On the first pass the factory refuses to make the peer; on the second, the scripted stack
    // fails to create a channel.
    peers.refuse(!channelFails);
    peers.setScript({.failChannel = channelFails});
    p.answer({true});
    const std::string id = "c" + std::to_string(++n);
    l->push(request(pin, "view", "203.0.113.7", id));
    EXPECT_EQ(refusalOf(*l), "Could not start connection.");
    // A failed start leaves no current session, keeps the PIN and sends neither an end nor an
    // offer.
    EXPECT_EQ(a->current(), nullptr);
    EXPECT_EQ(currentPin(), pin);
    EXPECT_EQ(l->countOfType("end"), 0u);
    EXPECT_EQ(l->countOfType("offer"), 0u);
    waitIdle();  // prompting was cleared: the next request is asked again
  }
  // With the stack working again, the next request is asked as usual and declined.
  peers.refuse(false);
  peers.setScript({});
  p.answer({false});
  l->push(request(pin, "view"));
  EXPECT_EQ(refusalOf(*l), "The remote user declined the request.");
  // No session started or ended at any point.
  EXPECT_EQ(out.count("SESSION"), 0u);
}

}  // namespace
}  // namespace tolvane::testing
