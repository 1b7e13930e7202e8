// Our offering peer against an independent viewer: tools/aiortc_viewer.py
// on Debian's python3-aiortc, over loopback.
#include <gtest/gtest.h>

#include "core/safety_code.h"
#include "loopback_session.h"
#include "support/aiortc/aiortc_viewer.h"

namespace tolvane::rtc::testing {
namespace {

using tolvane::testing::aiortcViewer;
// Tests our offering peer against the aiortc viewer helper over loopback. SetUp skips when
// python3-aiortc is missing, makes the offer, takes the viewer's answer and safety code, applies
// the answer, and waits until both the "input" and "screen" channels report open on both ends, so
// every test starts with a working connection. kLimit is kCap in milliseconds, the bound for each
// wait on the viewer.
constexpr auto kLimit = std::chrono::duration_cast<std::chrono::milliseconds>(kCap);

class RtcAiortc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tolvane::testing::aiortcAvailable()) GTEST_SKIP() << "python3-aiortc is not installed";
    factory_ = newWebrtcbinFactory(loopbackOptions());
    p_ = offeringPeer::make(*factory_, probe_);
    ASSERT_TRUE(p_.pc);
    auto answer = viewer_.answerOffer(p_.offer, kLimit);
    ASSERT_TRUE(answer) << "no answer from the aiortc viewer";
    answer_ = answer->sdp;
    safetyCode_ = answer->safetyCode;
    // The answer is printed on failure to show what webrtcbin refused.
    auto set = p_.pc->setRemoteAnswer(answer_);
    ASSERT_TRUE(set.ok()) << set.err().message << "\n" << answer_;
    for (const char* label : {"input", "screen"}) {
      ASSERT_TRUE(probe_.waitOpen(label)) << label;
      ASSERT_TRUE(viewer_.next("open", label, kLimit)) << label;
    }
  }

  std::unique_ptr<peerFactory> factory_;
  peerProbe probe_;
  offeringPeer p_;
  aiortcViewer viewer_;
  std::string answer_, safetyCode_;
};

TEST_F(RtcAiortc, CarriesMessagesAndAgreesOnTheSafetyCode) {
  // The viewer derives its code on its own; the person compares it with ours.
  const std::string ours = SafetyCode(p_.offer, answer_);
  // An empty code means a fingerprint was missing on one side; comparing would then prove nothing.
  ASSERT_FALSE(ours.empty()) << "no fingerprint in the offer or the answer";
  EXPECT_EQ(safetyCode_, ours);

  const std::string level = R"({"level":"view","t":"level","verified":false})";
  EXPECT_TRUE(p_.input->sendText(level));
  auto text = viewer_.next("text", "input", kLimit);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->value("data", ""), level);

  ASSERT_TRUE(viewer_.sendText("input", R"({"t":"kd","code":"KeyA"})"));
  ASSERT_TRUE(probe_.waitTexts("input", 1));
  EXPECT_EQ(probe_.texts("input"), std::vector<std::string>{R"({"t":"kd","code":"KeyA"})"});

  // 60000 and 65536 bytes go well past a small message; each tile must arrive whole and unchanged.
  for (std::size_t size : {std::size_t{8}, std::size_t{60000}, std::size_t{65536}}) {
    std::vector<std::uint8_t> tile(size);
    // Byte i is (i * 31 + size) mod 256, so for size 8 the tile starts 8, 39, 70; a shifted, cut
    // or mixed-up tile compares unequal.
    for (std::size_t i = 0; i < size; ++i) tile[i] = static_cast<std::uint8_t>(i * 31 + size);
    ASSERT_TRUE(p_.screen->sendBinary(tile)) << size;
    auto got = viewer_.next("binary", "screen", kLimit);
    ASSERT_TRUE(got) << size;
    EXPECT_EQ(aiortcViewer::bytesOf(*got), std::string(tile.begin(), tile.end())) << size;
  }
  p_.pc->close();
  // 0 is the viewer helper's exit status after a normal close.
  EXPECT_EQ(viewer_.close(kLimit), 0);
}

// aiortc's close aborts the association; webrtcbin tells it as an error, and
// our end reports failed at once, not after the keepalives run out.
TEST_F(RtcAiortc, ViewerCloseIsReportedAsFailed) {
  ASSERT_TRUE(probe_.waitState(peerState::connected));
  // The time runs from the viewer's close and is printed as a figure; it is not asserted.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(viewer_.close(kLimit), 0);
  EXPECT_TRUE(probe_.waitState(peerState::failed));
  std::printf("[ figures  ] aiortc viewer closed: failed reported after %.2f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  p_.pc->close();
}

}  // namespace
}  // namespace tolvane::rtc::testing
