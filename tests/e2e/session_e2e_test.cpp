// A whole session over loopback: the agent with its real signalling client and
// WebRTC stack, a test signalling server, and a viewer on either stack.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <future>

#include "core/safety_code.h"
#include "session_rig.h"
#include "viewers.h"

namespace tolvane::testing {
namespace {

using json = nlohmann::json;

// A BGRA frame of the fake desktop: a colour per tile column.
std::vector<std::uint8_t> testFrame(int w, int h) {
  std::vector<std::uint8_t> f(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      auto* px = &f[(static_cast<std::size_t>(y) * w + x) * 4];
      px[0] = x < 96 ? 200 : 20;  // blue
      px[1] = 60;                 // green
      px[2] = x < 96 ? 20 : 200;  // red
    }
  }
  return f;
}

class e2eTest : public ::testing::TestWithParam<std::string>, protected sessionRig {
 protected:
  void SetUp() override {
    if (GetParam() == "aiortc" && !aiortcAvailable())
      GTEST_SKIP() << "python3-aiortc is not installed";
    p.setScreen(200, 100);
    p.setFrame(testFrame(200, 100), 200, 100);
    ASSERT_TRUE(start());
    viewer = newViewer();
  }

  void TearDown() override {
    if (HasFailure()) {
      for (const auto& line : out.prints()) std::printf("console| %s\n", line.c_str());
    }
    EXPECT_TRUE(badFrames.empty()) << "every message ends in one line feed";
    stop();
    if (viewer) viewer->close();
  }

  std::unique_ptr<viewerEnd> newViewer() const {
    if (GetParam() == "aiortc") return std::make_unique<aiortcViewerEnd>();
    return std::make_unique<webrtcbinViewer>();
  }

  // Request, consent, offer, answer: the session waits at the safety question.
  std::string offerAndAnswer(const std::string& level) {
    request("e2e-1", level);
    auto response = next("connect-response");
    EXPECT_TRUE(response && (*response)["accepted"] == true);
    auto offer = next("offer");
    EXPECT_TRUE(offer);
    if (!offer) return "";
    offerSdp = (*offer)["sdp"];
    EXPECT_EQ((*offer)["level"], level);
    EXPECT_NE(offerSdp.find("a=candidate:"), std::string::npos);
    EXPECT_NE(offerSdp.find("a=fingerprint:sha-256 "), std::string::npos);
    auto sdp = viewer->answer(offerSdp);
    EXPECT_TRUE(sdp);
    if (!sdp) return "";
    answer("e2e-1", *sdp);
    return *sdp;
  }

  std::unique_ptr<viewerEnd> viewer;
  std::string offerSdp;
};

TEST_P(e2eTest, SessionStreamsTakesInputAndEndsInOrder) {
  // The safety question waits until the viewer's "input" channel is open, so
  // the viewer sees the level message before and after the confirmation.
  // While the question is open, a few frame periods pass: nothing of the
  // screen may be captured, let alone sent, before the confirmation.
  std::promise<void> inputOpen;
  auto opened = inputOpen.get_future().share();
  auto capturesBeforeConfirmation = std::make_shared<std::atomic<int>>(-1);
  p.onAsk([this, opened, capturesBeforeConfirmation](const fakePlatform::question& q) {
    if (q.title == "Tolvane - safety code") {
      opened.wait_for(e2eCap);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      *capturesBeforeConfirmation = p.captureCount();
    }
    return true;
  });
  const std::string firstPin = pins.current();
  const std::string answer = offerAndAnswer("standard");
  ASSERT_FALSE(answer.empty());
  ASSERT_TRUE(viewer->waitOpen("input"));
  auto before = viewer->inputTexts(1);
  ASSERT_GE(before.size(), 1u);
  EXPECT_EQ(before[0], R"({"level":"standard","t":"level","verified":false})");
  inputOpen.set_value();

  // Both ends derive the same code from the two descriptions.
  const std::string code = SafetyCode(offerSdp, answer);
  ASSERT_EQ(code.size(), 11u);
  EXPECT_EQ(out.waitFor("\n  SAFETY CODE:  " + code + "\n"), 1u);
  if (!viewer->ownSafetyCode().empty()) {
    EXPECT_EQ(viewer->ownSafetyCode(), code);
  }
  auto after = viewer->inputTexts(2);
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[1], R"({"level":"standard","t":"level","verified":true})");
  EXPECT_EQ(*capturesBeforeConfirmation, 0);

  // The screen: a size message, then every tile as a JPEG of its own size.
  auto screen = viewer->screenMessages(1 + 6);
  ASSERT_GE(screen.size(), 7u);
  EXPECT_EQ(screen[0], std::string("\xFF\xFF\xFF\xFF\x00\xC8\x00\x64", 8));
  tjhandle tj = tjInitDecompress();
  for (std::size_t i = 1; i < 7; ++i) {
    const auto& m = screen[i];
    int x = (static_cast<unsigned char>(m[0]) << 8) | static_cast<unsigned char>(m[1]);
    int y = (static_cast<unsigned char>(m[2]) << 8) | static_cast<unsigned char>(m[3]);
    int w = 0, h = 0, sub = 0, space = 0;
    ASSERT_EQ(tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(m.data()) + 4,
                                  static_cast<unsigned long>(m.size() - 4), &w, &h, &sub, &space),
              0);
    EXPECT_EQ(w, std::min(96, 200 - x)) << i;
    EXPECT_EQ(h, std::min(96, 100 - y)) << i;
    EXPECT_EQ(sub, TJSAMP_420);
  }
  tjDestroy(tj);

  // Input within the level reaches the desktop; text is beyond "standard".
  p.clearCalls();
  ASSERT_TRUE(viewer->sendInput(R"({"t":"mm","x":0.5,"y":0.5})"));
  ASSERT_TRUE(viewer->sendInput(R"({"t":"text","text":"nope"})"));
  ASSERT_TRUE(viewer->sendInput(R"({"t":"kd","code":"KeyA"})"));
  ASSERT_TRUE(p.waitCalls(2, e2eCap));
  EXPECT_EQ(p.calls(), (std::vector<std::string>{"move 99 49", "key 65 down"}));

  // The person ends it from the console: "end" goes out, the key comes up.
  keyboard.type("e\n");
  auto end = next("end");
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, (json{{"type", "end"},
                        {"sessionId", "e2e-1"},
                        {"reason", "Ended by the person at this computer"}}));
  out.waitFor("SESSION ENDED - 'Maria' - Ended by the person at this computer - 0.");
  EXPECT_EQ(out.count(" - blocked inputs: 1"), 1u);
  EXPECT_EQ(p.calls().back(), "key 65 up");
  EXPECT_NE(pins.current(), firstPin);
}

TEST_P(e2eTest, ViewerClosingEndsWithConnectionLost) {
  if (GetParam() == "webrtcbin") {
    // webrtcbin tells the other end nothing when it closes; its departure
    // shows only when the keepalives run out (about 50 s), which the WebRTC
    // layer's own tests prove with a vanishing viewer.
    GTEST_SKIP() << "a closing webrtcbin viewer looks like a vanished one";
  }
  p.answerOtherwise(true);
  ASSERT_FALSE(offerAndAnswer("full").empty());
  out.waitFor("SESSION STARTED");
  ASSERT_TRUE(viewer->waitOpen("screen"));
  viewer->close();
  auto end = next("end");
  ASSERT_TRUE(end);
  EXPECT_EQ((*end)["reason"], "Connection lost");
  EXPECT_EQ(out.waitFor("SESSION ENDED - 'Maria' - Connection lost"), 1u);
}

TEST_P(e2eTest, ServerEndAndLostServerEndWithoutEnd) {
  p.answerOtherwise(true);
  ASSERT_FALSE(offerAndAnswer("full").empty());
  out.waitFor("SESSION STARTED");
  conn->sendText(R"({"type":"end","sessionId":"other"})");
  conn->sendText(R"({"type":"answer","sessionId":"e2e-1","sdp":"v=0"})");  // a second answer
  conn->sendText(R"({"type":"end","sessionId":"e2e-1"})");
  EXPECT_EQ(out.waitFor("SESSION ENDED - 'Maria' - Viewer disconnected"), 1u);
  EXPECT_EQ(out.count("SESSION ENDED"), 1u);

  // A second session ends with the server connection.
  viewer->close();
  viewer = newViewer();
  ASSERT_FALSE(offerAndAnswer("view").empty());
  out.waitFor("SESSION STARTED", 2);
  conn->dropTcp();
  EXPECT_EQ(out.waitFor("SESSION ENDED - 'Maria' - Server connection lost"), 1u);
  for (const auto& m : seen) EXPECT_NE(m.value("type", ""), "end") << m;
}

INSTANTIATE_TEST_SUITE_P(Viewers, e2eTest, ::testing::Values("webrtcbin", "aiortc"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tolvane::testing
