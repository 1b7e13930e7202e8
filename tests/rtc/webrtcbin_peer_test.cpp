// Our offering peer against the in-suite viewer, over loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "loopback_session.h"
#include "support/viewer/test_viewer.h"

namespace tolvane::rtc::testing {
namespace {

using tolvane::testing::testViewer;
using tolvane::testing::testViewerOptions;

std::unique_ptr<testViewer> newViewer(const testViewerOptions& o = {}) {
  auto v = testViewer::create(o);
  EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.err().message);
  return v ? std::move(*v) : nullptr;
}

// Offer, answer from the viewer, and both channels open at both ends.
void connect(offeringPeer& p, testViewer& v, peerProbe& probe) {
  auto answer = v.answer(p.offer);
  ASSERT_TRUE(answer.ok()) << answer.err().message;
  auto set = p.pc->setRemoteAnswer(*answer);
  ASSERT_TRUE(set.ok()) << set.err().message;
  for (const char* label : {"input", "screen"}) {
    ASSERT_TRUE(probe.waitOpen(label)) << label;
    ASSERT_TRUE(v.waitOpen(label, kCap)) << label;
  }
}

TEST(RtcPeer, CarriesTextBothWaysAndBinaryToTheViewer) {
  auto factory = newWebrtcbinFactory(loopbackOptions());
  peerProbe probe;
  auto p = offeringPeer::make(*factory, probe);
  ASSERT_TRUE(p.pc);
  EXPECT_NE(p.offer.find("a=candidate:"), std::string::npos) << p.offer;
  EXPECT_NE(p.offer.find("a=fingerprint:sha-256 "), std::string::npos) << p.offer;
  EXPECT_FALSE(p.input->isOpen());
  EXPECT_FALSE(p.input->sendText("too early"));

  auto v = newViewer();
  ASSERT_TRUE(v);
  connect(p, *v, probe);
  EXPECT_TRUE(probe.waitState(peerState::connected));
  EXPECT_TRUE(p.input->isOpen());
  EXPECT_EQ(p.input->label(), "input");
  EXPECT_EQ(p.screen->label(), "screen");

  EXPECT_TRUE(p.input->sendText(R"({"level":"full","t":"level","verified":true})"));
  EXPECT_TRUE(v->waitTexts("input", 1, kCap));
  EXPECT_EQ(v->texts("input"), std::vector<std::string>{R"({"level":"full","t":"level","verified":true})"});

  EXPECT_TRUE(v->sendText("input", R"({"t":"mm","x":0.5,"y":0.5})"));
  EXPECT_TRUE(probe.waitTexts("input", 1));
  EXPECT_EQ(probe.texts("input"), std::vector<std::string>{R"({"t":"mm","x":0.5,"y":0.5})"});

  // Binary from one byte up to the largest message, bytes of every value.
  std::vector<std::string> sent;
  std::uint64_t total = 0;
  for (std::size_t size : {std::size_t{1}, std::size_t{8}, std::size_t{1200}, std::size_t{60000}, std::size_t{65536}}) {
    std::string m(size, '\0');
    for (std::size_t i = 0; i < size; ++i) m[i] = static_cast<char>((i * 7 + size) & 0xff);
    ASSERT_TRUE(p.screen->sendBinary({reinterpret_cast<const std::uint8_t*>(m.data()), m.size()})) << size;
    sent.push_back(m);
    total += size;
  }
  EXPECT_LE(p.screen->bufferedAmount(), total);
  std::vector<std::uint8_t> tooBig(65537, 1);
  EXPECT_FALSE(p.screen->sendBinary(tooBig));
  EXPECT_FALSE(p.input->sendText(std::string(65537, 'a')));
  ASSERT_TRUE(v->waitBinaryBytes("screen", total, kCap));
  EXPECT_EQ(v->binaries("screen"), sent);
  EXPECT_EQ(p.screen->bufferedAmount(), 0u);
  EXPECT_TRUE(v->texts("screen").empty());
  EXPECT_TRUE(probe.binaries("input").empty());

  p.pc->close();
  EXPECT_FALSE(p.input->isOpen());
  EXPECT_FALSE(p.input->sendText("after close"));
  EXPECT_EQ(p.pc->localDescription(), "");
  p.pc->close();  // a second close does nothing
}

}  // namespace
}  // namespace tolvane::rtc::testing
