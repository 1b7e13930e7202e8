// The life of a session: offer, answer and safety code, input, streaming, and
// every way it can end.
#include <algorithm>

#include "agent_fixture.h"
#include "core/safety_code.h"

namespace tolvane::testing {
namespace {

// Drives the agent through whole sessions against the fixture's fakes. A request with the current
// PIN is approved and an offer goes out. The viewer's answer then raises the safety-code question,
// and once it is confirmed the input and screen channels work until something ends the session.
// Several tests hold a fake callback on a promise, or send from a second thread, so that a console
// end, a late answer or a channel opening lands at a chosen point; they then check the order of
// the console lines. Parameterised tables cover each way a session ends and each way the offer is
// never sent, and each row checks one end line, a closed peer and no current session.
TEST_F(agentTest, AcceptedSessionRunsFromRequestToEnd) {
  auto l = connected();
  // Two yes answers are queued, one for the consent prompt and one for the later safety-code
  // question, which is why two questions are checked below.
  p.answer({true, true});
  // Kept so the test can show that the PIN is replaced once the session ends.
  const std::string firstPin = currentPin();
  l->push(request(firstPin, "standard"));

  // The acceptance goes before the offer, and the offer waits for gathering.
  EXPECT_EQ(refusalOf(*l), "accepted");
  auto offer = l->nextJson("offer");
  ASSERT_TRUE(offer);
  EXPECT_EQ((*offer)["sessionId"], "s1");
  EXPECT_EQ((*offer)["level"], "standard");
  EXPECT_EQ((*offer)["sdp"], fakeOfferSdp);
  auto pc = peers.peer(0);
  EXPECT_EQ(pc->channelLabels(), (std::vector<std::string>{"input", "screen"}));
  // The offer waits for exactly one gather wait, and that wait is the configured iceWait.
  EXPECT_EQ(pc->gatherWaits(), (std::vector<std::chrono::nanoseconds>{fastTimings().iceWait}));
  out.waitFor(
      "Session approved for 'Maria' (203.0.113.7) at STANDARD (mouse + keyboard) - waiting for "
      "safety code check");

  // The level message on opening says not verified yet; input is dropped.
  auto input = pc->channel("input");
  input->open();
  ASSERT_TRUE(input->waitTexts(1));
  EXPECT_EQ(input->texts()[0], R"({"level":"standard","t":"level","verified":false})");
  // Sent before the answer has confirmed the code, so it is dropped; the end line shows it is not
  // even counted as blocked.
  input->deliver(R"({"t":"kd","code":"KeyA"})");

  l->push(nlohmann::json{{"type", "answer"}, {"sessionId", "s1"}, {"sdp", fakeAnswerSdp}});
  out.waitFor(
      "SESSION STARTED - 'Maria' (203.0.113.7) - access: STANDARD (mouse + keyboard) - safety code "
      "confirmed");
  EXPECT_EQ(pc->remote(), fakeAnswerSdp);
  auto qs = p.questions();
  ASSERT_EQ(qs.size(), 2u);
  EXPECT_EQ(qs[1].title, "Tolvane - safety code");
  EXPECT_EQ(qs[1].timeout, std::chrono::seconds(120));
  // Recomputed from the same two descriptions; both the question text and the console must show
  // this value.
  const std::string code = SafetyCode(fakeOfferSdp, fakeAnswerSdp);
  ASSERT_EQ(code.size(), 11u);
  EXPECT_TRUE(qs[1].text.starts_with("SAFETY CODE:      " + code + "\n\n"));
  // The code appears on exactly one console line, not once per print.
  EXPECT_EQ(out.count("\n  SAFETY CODE:  " + code + "\n"), 1u);
  EXPECT_EQ(out.waitFor("  >>> This computer is being viewed/controlled. Type e and press Enter to "
                        "disconnect. <<<"),
            1u);
  ASSERT_TRUE(input->waitTexts(2));
  EXPECT_EQ(input->texts()[1], R"({"level":"standard","t":"level","verified":true})");

  // Input now reaches the desktop within the level; the earlier key did not.
  p.clearCalls();
  input->deliver(R"({"t":"kd","code":"KeyB"})");
  // Text input is beyond the standard level, so it is dropped and counted as the single blocked
  // input in the end line.
  input->deliver(R"({"t":"text","text":"no text at standard"})");
  EXPECT_EQ(p.calls(), (std::vector<std::string>{"key 66 down"}));

  // The screen streams once the channel is open.
  std::vector<std::uint8_t> frame(200 * 100 * 4, 0x80);
  // A 200 by 100 frame at 4 bytes per pixel, all in one shade.
  p.setFrame(frame, 200, 100);
  auto screen = pc->channel("screen");
  screen->open();
  ASSERT_TRUE(screen->waitBinaries(1 + 6));
  auto size = screen->binaries()[0];
  // The first binary is a size header: four 0xFF bytes, then width 200 as bytes 0 and 200, and
  // height 100 as bytes 0 and 100.
  EXPECT_EQ(size, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0, 200, 0, 100}));

  // The person ends it from the console.
  keyboard.type("  END \n");
  // The typed command had surrounding spaces and capitals and still ended the session.
  out.waitFor("SESSION ENDED");
  auto end = l->nextJson("end");
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, (nlohmann::json{{"type", "end"},
                                  {"sessionId", "s1"},
                                  {"reason", "Ended by the person at this computer"}}));
  // 0.0 min because no skew was set on the fixture's clock.
  EXPECT_EQ(out.count("SESSION ENDED - 'Maria' - Ended by the person at this computer - 0.0 min - "
                      "blocked inputs: 1"),
            1u)
      << "the key before the confirmation does not count; the text at standard does";
  EXPECT_TRUE(pc->closed());
  EXPECT_EQ(p.calls().back(), "key 66 up");  // the held key was released
  // A fresh PIN follows every end, and the banner reprints it.
  EXPECT_NE(currentPin(), firstPin);
  out.waitFor("    PIN       :  " + currentPin());
  // No session remains current once the end is done.
  EXPECT_EQ(a->current(), nullptr);
}

TEST_F(agentTest, InputFilterDropsUnverifiedBinaryAndOversizeMessages) {
  auto l = connected();
  auto pc = verifiedSession(*l, "full");
  auto input = pc->channel("input");
  p.clearCalls();
  // White space pads a message to the limit without changing it.
  const std::string message = R"({"t":"text","text":"ok"})";
  // Exactly 4096 bytes; the same text with one more space is over the limit and must be dropped.
  const std::string fits = message + std::string(4096 - message.size(), ' ');
  input->deliver(fits);
  input->deliver(fits + " ");
  // The same key press sent as a binary frame is dropped.
  input->deliver(R"({"t":"kd","code":"KeyA"})", /*binary=*/true);
  // Two JSON values in one input message are dropped, unlike on the signalling link, where the
  // first value counts.
  input->deliver(R"({"t":"kd","code":"KeyA"} {"t":"kd","code":"KeyB"})");
  // A JSON null is not an object, so it is dropped too.
  input->deliver("null");
  EXPECT_EQ(p.calls(), (std::vector<std::string>{"type ok"}));
  keyboard.type("e\n");
  // Dropped malformed input does not add to the blocked count; only input beyond the level does.
  EXPECT_EQ(out.waitFor("blocked inputs: 0"), 1u);  // nothing above was counted
}

// One row of the end table: how the session is ended, the reason expected in the console line, and
// whether an end message goes to the server.
struct endCase {
  const char* name;
  std::function<void(agentTest&, fakeLink&, fakePeer&)> cause;
  const char* reason;
  // False for the viewer's own end, where no end message is sent back.
  bool endSent;
};

class endTest : public agentTest, public ::testing::WithParamInterface<endCase> {};

TEST_P(endTest, EndsOnceWithTheReasonAndANewPin) {
  const auto& c = GetParam();
  auto l = connected();
  auto pc = verifiedSession(*l);
  const std::string pin = currentPin();
  // The cause runs on the test thread against a verified session s1.
  c.cause(*this, *l, *pc);
  out.waitFor("SESSION ENDED");
  EXPECT_EQ(out.count(std::string("SESSION ENDED - 'Maria' - ") + c.reason + " - "), 1u);
  // When an end is sent, it is the only one, which shows the end ran once.
  EXPECT_EQ(l->countOfType("end"), c.endSent ? 1u : 0u);
  if (c.endSent) {
    EXPECT_EQ(l->nextJson("end")->value("reason", ""), c.reason);
  }
  EXPECT_NE(currentPin(), pin);
  EXPECT_TRUE(pc->closed());
  EXPECT_EQ(a->current(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, endTest,
    ::testing::Values(
        endCase{"ViewerEnd",
                [](agentTest&, fakeLink& l, fakePeer&) {
                  // An end for another id comes first and must change nothing.
                  l.push(R"({"type":"end","sessionId":"other"})");
                  l.push(R"({"type":"end","sessionId":"s1"})");
                },
                "Viewer disconnected", false},
        endCase{"Failed",
                [](agentTest&, fakeLink&, fakePeer& pc) {
                  // A disconnect that recovers to connected does not end the session; only the
                  // final failed state does.
                  pc.setState(rtc::peerState::disconnected);
                  pc.setState(rtc::peerState::connected);
                  pc.setState(rtc::peerState::failed);
                },
                "Connection lost", true},
        endCase{"Closed",
                [](agentTest&, fakeLink&, fakePeer& pc) { pc.setState(rtc::peerState::closed); },
                "Connection lost", true},
        endCase{"FailedWithNoTaskToSpare",
                [](agentTest& t, fakeLink&, fakePeer& pc) {
                  t.tasks.refuse("connection lost");  // the session timer notices instead
                  pc.setState(rtc::peerState::failed);
                },
                "Connection lost", true},
        endCase{"Console", [](agentTest& t, fakeLink&, fakePeer&) { t.keyboard.type("exit\ne\n"); },
                "Ended by the person at this computer", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Near misses of the id must leave the verified session running.
TEST_F(agentTest, AnEndForAnotherSessionChangesNothing) {
  auto l = connected();
  auto pc = verifiedSession(*l);
  // A trailing space or different case does not match s1, and an end with no id matches nothing.
  l->push(R"({"type":"end","sessionId":"s1 "})");
  l->push(R"({"type":"end","sessionId":"S1"})");
  l->push(R"({"type":"end"})");
  l->push(R"({"type":"registered"})");  // a marker: everything before it was handled
  // The second 'Connected to server.' line comes from the marker, so the three ends before it were
  // processed.
  out.waitFor("  Connected to server.", 2);
  waitIdle();
  EXPECT_NE(a->current(), nullptr);
  EXPECT_EQ(out.count("SESSION ENDED"), 0u);
  EXPECT_FALSE(pc->closed());
}

// The offer goes out only with a description and only while the session lives.
struct offerCase {
  const char* name;
  fakePeer::script script;  // the hooks end the session where the name says
  // Empty when the viewer's end stops the session, since no end message is sent back then.
  const char* endSent;      // "" for none
};

class offerTest : public agentTest, public ::testing::WithParamInterface<offerCase> {};

TEST_P(offerTest, NoOfferAfterTheEndOrWithoutADescription) {
  const auto& c = GetParam();
  auto l = connected();
  auto script = c.script;
  // Ends the session from inside a peer hook and waits for the end line, so the agent's offer path
  // resumes after the session is gone.
  auto endNow = [this, l] {
    l->push(R"({"type":"end","sessionId":"s1"})");
    out.waitFor("SESSION ENDED");
  };
  // Only the hook that the row set is replaced; the empty lambdas in the table just mark which
  // one.
  if (script.whileGathering) script.whileGathering = endNow;
  if (script.onDescriptionRead) script.onDescriptionRead = endNow;
  peers.setScript(script);
  p.answer({true});
  l->push(request(currentPin(), "view"));
  EXPECT_EQ(refusalOf(*l), "accepted");
  out.waitFor("SESSION ENDED");
  waitIdle();
  EXPECT_EQ(l->countOfType("offer"), 0u);
  // Without an offer there is no approval line either.
  EXPECT_EQ(out.count("Session approved"), 0u);
  // The first character tells a non-empty reason from none.
  if (*c.endSent) {
    EXPECT_EQ(l->nextJson("end")->value("reason", ""), c.endSent);
  } else {
    EXPECT_EQ(l->countOfType("end"), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, offerTest,
    ::testing::Values(
        offerCase{"EndWhileGathering", {.whileGathering = [] {}}, ""},
        offerCase{"EndAsTheDescriptionIsRead", {.onDescriptionRead = [] {}}, ""},
        offerCase{"EmptyDescription", {.emptyDescription = true}, "Could not create offer"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(agentTest, LevelMessageOnOpeningCarriesTheConfirmation) {
  auto l = connected();
  p.answer({true, true});
  l->push(request(currentPin(), "limited"));
  ASSERT_TRUE(l->nextJson("offer"));
  l->push(nlohmann::json{{"type", "answer"}, {"sessionId", "s1"}, {"sdp", fakeAnswerSdp}});
  out.waitFor("SESSION STARTED");
  auto input = peers.peer(0)->channel("input");
  // Opened only after the start, so the single level message already says verified.
  input->open();
  ASSERT_TRUE(input->waitTexts(1));
  EXPECT_EQ(input->texts(),
            (std::vector<std::string>{R"({"level":"limited","t":"level","verified":true})"}));
}

// The channel opens while the safety code is being confirmed: whatever the
// order of the two sends, the last level message says verified.
TEST_F(agentTest, LastLevelMessageIsVerifiedWhenOpeningRacesTheConfirmation) {
  auto l = connected();
  p.answer({true, true});
  l->push(request(currentPin(), "full"));
  ASSERT_TRUE(l->nextJson("offer"));
  auto input = peers.peer(0)->channel("input");
  std::promise<void> sending;
  std::atomic<int> sends{0};
  // The first send, the opener's, signals and then blocks until the session has started, so the
  // confirmation runs in between.
  input->onSend([&](std::string_view) {
    // Later sends, including the confirmation's own, pass straight through.
    if (sends++ > 0) return;
    sending.set_value();
    out.waitFor("SESSION STARTED");  // the opener's send lags behind the confirmation
  });
  // Opened on its own thread, because its send blocks inside the hook.
  std::thread opener([&] { input->open(); });
  sending.get_future().wait();
  // The answer goes in only once the opener is mid-send.
  l->push(nlohmann::json{{"type", "answer"}, {"sessionId", "s1"}, {"sdp", fakeAnswerSdp}});
  opener.join();
  ASSERT_TRUE(input->waitTexts(2));
  EXPECT_EQ(input->texts().back(), R"({"level":"full","t":"level","verified":true})");
  // Removes the hook before the locals it captures go out of scope.
  input->onSend({});
}

// The person ends the session while its confirmation is announcing itself:
// the start is told before the end, and the end leaves nothing pressed.
TEST_F(agentTest, AnEndDuringTheConfirmationComesAfterTheStart) {
  auto l = connected();
  p.answer({true, true});
  l->push(request(currentPin(), "full"));
  ASSERT_TRUE(l->nextJson("offer"));
  auto input = peers.peer(0)->channel("input");
  input->open();
  ASSERT_TRUE(input->waitTexts(1));
  std::atomic<bool> once{false};
  // Reacts only to the first verified level message, ending from the console while that send is
  // still in progress.
  input->onSend([&](std::string_view text) {
    if (text.find("\"verified\":true") == std::string_view::npos || once.exchange(true)) return;
    keyboard.type("e\n");
    out.waitFor("SESSION ENDED", 1, 300ms);  // an end that did not wait would be done by now
  });
  l->push(nlohmann::json{{"type", "answer"}, {"sessionId", "s1"}, {"sdp", fakeAnswerSdp}});
  out.waitFor("SESSION ENDED");
  auto lines = out.prints();
  auto at = [&](const char* text) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  };
  ASSERT_NE(at("SESSION STARTED"), lines.end());
  // The start is printed before the end, even though the end was typed during the start.
  EXPECT_LT(at("SESSION STARTED"), at("SESSION ENDED"));
  p.clearCalls();
  // A key after the end makes no platform call.
  input->deliver(R"({"t":"kd","code":"KeyA"})");
  EXPECT_TRUE(p.calls().empty());
  input->onSend({});
}

TEST_F(agentTest, AnswerFailuresEndTheSession) {
  struct c {
    const char* sdp;
    const char* reason;
  };
  auto l = connected();
  // Counts the rounds, which gives the ids s1, s2 and s3.
  int n = 0;
  for (auto [sdp, reason] :
       {c{"", "Bad answer from viewer"}, c{"garbage", "Bad answer from viewer"},
        c{"v=0\r\na=fingerprint:sha-1 AA:BB\r\n",
          "Security check failed (no encryption fingerprint)"}}) {
    SCOPED_TRACE(reason);
    // Each new session needs its own consent answer.
    p.answer({true});
    // From the second round on, lets the previous session finish before the next request.
    if (n > 0) waitIdle();
    const std::string id = "s" + std::to_string(++n);
    l->push(request(currentPin(), "full", "203.0.113.7", id));
    ASSERT_TRUE(l->nextJson("offer"));
    l->push(nlohmann::json{{"type", "answer"}, {"sessionId", id}, {"sdp", sdp}});
    auto end = l->nextJson("end");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->value("reason", ""), reason);
    const std::size_t times = n == 2 ? 2 : 1;  // the first two share their reason
    // The second round waits for two lines with that reason; the others wait for one.
    EXPECT_EQ(out.waitFor(std::string("SESSION ENDED - 'Maria' - ") + reason, times), times);
  }
  // No answer failure gets as far as showing the safety code.
  EXPECT_EQ(out.count("SAFETY CODE"), 0u);
}

TEST_F(agentTest, UnconfirmedSafetyCodeWarnsAndEnds) {
  auto l = connected();
  // Yes to consent, no to the safety code.
  p.answer({true, false});
  l->push(request(currentPin(), "full"));
  ASSERT_TRUE(l->nextJson("offer"));
  l->push(nlohmann::json{{"type", "answer"}, {"sessionId", "s1"}, {"sdp", fakeAnswerSdp}});
  auto end = l->nextJson("end");
  ASSERT_TRUE(end);
  EXPECT_EQ(end->value("reason", ""), "Safety code was not confirmed");
  EXPECT_EQ(
      out.waitFor(
          "WARNING: safety code NOT confirmed for 'Maria' (203.0.113.7) - possible interception"),
      1u);
}

class offerFailureTest : public agentTest,
                         public ::testing::WithParamInterface<fakePeer::script> {};

// Each row fails one step before the offer, and the session then ends with an end message.
TEST_P(offerFailureTest, EndsWithCouldNotCreateOffer) {
  auto l = connected();
  peers.setScript(GetParam());
  p.answer({true});
  l->push(request(currentPin(), "view"));
  EXPECT_EQ(refusalOf(*l), "accepted");
  auto end = l->nextJson("end");
  ASSERT_TRUE(end);
  EXPECT_EQ(end->value("reason", ""), "Could not create offer");
  EXPECT_EQ(l->countOfType("offer"), 0u);
  EXPECT_EQ(out.waitFor("SESSION ENDED - 'Maria' - Could not create offer"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, offerFailureTest,
                         ::testing::Values(fakePeer::script{.failOffer = true},
                                           fakePeer::script{.failLocal = true}),
                         [](const auto& info) {
                           // Names the row by which step the script makes fail.
                           return info.param.failOffer ? "Offer" : "LocalDescription";
                         });

TEST_F(agentTest, OnlyTheFirstAnswerOfTheCurrentSessionCounts) {
  auto l = connected();
  // Only the consent answer is queued; every later question, the safety code included, answers
  // yes.
  p.answer({true});
  p.answerOtherwise(true);
  l->push(request(currentPin(), "full"));
  ASSERT_TRUE(l->nextJson("offer"));
  // An answer for another id is ignored.
  l->push(nlohmann::json{{"type", "answer"}, {"sessionId", "other"}, {"sdp", fakeAnswerSdp}});
  l->push(nlohmann::json{{"type", "answer"}, {"sessionId", "s1"}, {"sdp", fakeAnswerSdp}});
  // A second answer for s1, even a malformed one, is ignored once the first was taken.
  l->push(nlohmann::json{{"type", "answer"}, {"sessionId", "s1"}, {"sdp", "garbage"}});
  out.waitFor("SESSION STARTED");
  l->push(R"({"type":"registered"})");  // a marker: everything before it was handled
  out.waitFor("  Connected to server.", 2);
  // The ignored answers raised no further safety question.
  EXPECT_EQ(p.questions().size(), 2u);
  EXPECT_NE(a->current(), nullptr);
}

TEST_F(agentTest, ViewerLeavingDuringTheSafetyQuestionEndsAtOnceAndStaysBusy) {
  auto l = connected();
  std::promise<void> release;
  auto gate = release.get_future().share();
  // Holds the safety question open until release, so the viewer can leave while it is being asked.
  p.onAsk([gate](const fakePlatform::question& q) {
    if (q.title == "Tolvane - safety code") gate.wait();
    return true;
  });
  l->push(request(currentPin(), "full"));
  ASSERT_TRUE(l->nextJson("offer"));
  l->push(nlohmann::json{{"type", "answer"}, {"sessionId", "s1"}, {"sdp", fakeAnswerSdp}});
  ASSERT_TRUE(p.waitQuestions(2));
  l->push(R"({"type":"end","sessionId":"s1"})");
  out.waitFor("SESSION ENDED - 'Maria' - Viewer disconnected");
  l->push(request(currentPin(), "full", "203.0.113.7", "s2"));
  EXPECT_EQ(refusalOf(*l), "accepted");  // s1's acceptance
  // s1 has ended, but s2 is refused as busy while s1's safety question is still open.
  EXPECT_EQ(refusalOf(*l), "This computer is busy with another session.");
  release.set_value();
  // The late Yes is ignored: no start, no level message.
  waitIdle();
  l->push(request(currentPin(), "full", "203.0.113.7", "s3"));
  // Once the late yes is handled, the agent takes requests again.
  EXPECT_EQ(refusalOf(*l), "accepted");
  EXPECT_EQ(out.count("SESSION STARTED"), 0u);
  // No end message at all: the viewer ended s1, and the late yes produced none.
  EXPECT_EQ(l->countOfType("end"), 0u);
}

TEST_F(agentTest, QuickAnswerKeepsTheAgentBusyWhileTheSafetyQuestionIsOpen) {
  auto l = connected();
  // Hold the request's task after its offer went out, until the viewer's
  // answer has opened the safety question.
  std::promise<void> approved, confirm;
  auto approvedGate = approved.get_future().share();
  auto confirmGate = confirm.get_future().share();
  // Blocks the approval print, which holds the request's task after its offer went out.
  out.onPrint([approvedGate](std::string_view text) {
    if (text.find("Session approved") != std::string_view::npos) approvedGate.wait();
  });
  p.onAsk([confirmGate](const fakePlatform::question& q) {
    if (q.title == "Tolvane - safety code") confirmGate.wait();
    return true;
  });
  l->push(request(currentPin(), "full"));
  ASSERT_TRUE(l->nextJson("offer"));
  l->push(nlohmann::json{{"type", "answer"}, {"sessionId", "s1"}, {"sdp", fakeAnswerSdp}});
  // Waits until the answer has opened the safety question while the request's task is still held.
  ASSERT_TRUE(p.waitQuestions(2));
  approved.set_value();  // the request's task lets go of its prompt
  out.waitFor("Session approved");
  l->push(R"({"type":"end","sessionId":"s1"})");
  out.waitFor("SESSION ENDED");
  l->push(request(currentPin(), "full", "203.0.113.7", "s2"));
  EXPECT_EQ(refusalOf(*l), "accepted");
  // Even after the end, the open safety question keeps the agent busy.
  EXPECT_EQ(refusalOf(*l), "This computer is busy with another session.");
  // Releases the question so the held thread can finish.
  confirm.set_value();
}

TEST_F(agentTest, TwoEndersAtOnceEndItOnce) {
  auto l = connected();
  auto pc = verifiedSession(*l);
  // The console, a peer failure and the viewer's end race each other on three threads.
  std::thread console([&] { keyboard.type("e\n"); });
  std::thread failure([&] { pc->setState(rtc::peerState::failed); });
  l->push(R"({"type":"end","sessionId":"s1"})");
  console.join();
  failure.join();
  out.waitFor("SESSION ENDED");
  l->push(R"({"type":"registered"})");
  out.waitFor("  Connected to server.", 2);
  // Stops the agent before the log is read.
  stop();
  EXPECT_EQ(out.count("SESSION ENDED"), 1u);
  // Zero is allowed because the viewer's end sends none when it wins.
  EXPECT_LE(l->countOfType("end"), 1u);
  auto log = logFile();
  // The first and last match coincide, so the log holds the end line once.
  EXPECT_EQ(log.find("SESSION ENDED"), log.rfind("SESSION ENDED"));
}

// Minutes are counted on the monotonic clock: a two-minute limit holds at
// 90 seconds and ends the session past 120, whose length is logged in minutes.
TEST_F(agentTest, TimeLimitEndsTheSessionAndItsLengthIsInMinutes) {
  // A two-minute limit; skew moves the fixture's clock forward.
  cfg.MaxSessionMinutes = 2;
  auto l = connected();
  verifiedSession(*l);
  skew = std::chrono::seconds(90);
  EXPECT_EQ(out.waitFor("SESSION ENDED", 1, 100ms), 0u);  // ten looks of the timer
  skew = std::chrono::seconds(121);
  out.waitFor("SESSION ENDED");
  // 121 seconds shows as 2.0 min, since 121/60 rounds to one decimal.
  EXPECT_EQ(out.count("SESSION ENDED - 'Maria' - Maximum session time reached - 2.0 min - "), 1u);
  EXPECT_EQ(l->nextJson("end")->value("reason", ""), "Maximum session time reached");
}

TEST_F(agentTest, SessionLengthIsLoggedInMinutes) {
  auto l = connected();
  verifiedSession(*l);
  skew = std::chrono::seconds(90);
  keyboard.type("e\n");
  // 90 seconds is 1.5 min.
  EXPECT_EQ(
      out.waitFor("SESSION ENDED - 'Maria' - Ended by the person at this computer - 1.5 min - "),
      1u);
}

TEST_F(agentTest, LongConsoleLineDoesNotSilenceTheConsole) {
  auto l = connected();
  verifiedSession(*l);
  // 70000 characters with no command; the console must still hear the next line.
  keyboard.type(std::string(70000, 'x') + "\n");
  keyboard.type("e\n");
  EXPECT_EQ(out.waitFor("SESSION ENDED - 'Maria' - Ended by the person at this computer"), 1u);
}

TEST_F(agentTest, LogFileIsPrivateAndHoldsTheConsoleLines) {
  auto l = connected();
  verifiedSession(*l);
  keyboard.type("e\n");
  // Each event is in the file before it is on the console; these are the
  // last of the three events, and the banner follows the end's.
  out.waitFor("Session approved");
  out.waitFor("    PIN       :  ", 2);
  // Only the owner may read and write the log.
  auto perms = std::filesystem::status(dir / "tolvane-sessions.log").permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::string expected;
  for (const auto& line : out.prints()) {
    // Every console line with the fixture's timestamp prefix must appear in the log, in the same
    // order.
    if (line.starts_with("2024-05-01 14:03:07  ")) expected += line + "\n";
  }
  EXPECT_EQ(logFile(), expected);
  EXPECT_NE(expected.find("SESSION ENDED - 'Maria' - Ended by the person at this computer - 0.0 "
                          "min - blocked inputs: 0\n"),
            std::string::npos);
}

TEST_F(agentTest, UnwritableLogKeepsTheConsoleLine) {
  std::filesystem::create_directory(dir / "tolvane-sessions.log");  // cannot be opened as a file
  auto l = connected();
  l->push(request("wrong"));
  // The timestamped console line is still printed when the log cannot be opened.
  EXPECT_EQ(out.waitFor("2024-05-01 14:03:07  Wrong PIN from 'Maria' (203.0.113.7)"), 1u);
}

}  // namespace
}  // namespace tolvane::testing
