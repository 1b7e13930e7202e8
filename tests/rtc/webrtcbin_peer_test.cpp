// Our offering peer against the in-suite viewer, over loopback.
#include <gtest/gtest.h>

#include <algorithm>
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
  EXPECT_EQ(v->texts("input"),
            std::vector<std::string>{R"({"level":"full","t":"level","verified":true})"});

  EXPECT_TRUE(v->sendText("input", R"({"t":"mm","x":0.5,"y":0.5})"));
  EXPECT_TRUE(probe.waitTexts("input", 1));
  EXPECT_EQ(probe.texts("input"), std::vector<std::string>{R"({"t":"mm","x":0.5,"y":0.5})"});

  // Binary from one byte up to the largest message, bytes of every value.
  std::vector<std::string> sent;
  std::uint64_t total = 0;
  for (std::size_t size : {std::size_t{1}, std::size_t{8}, std::size_t{1200}, std::size_t{60000},
                           std::size_t{65536}}) {
    std::string m(size, '\0');
    for (std::size_t i = 0; i < size; ++i) m[i] = static_cast<char>((i * 7 + size) & 0xff);
    ASSERT_TRUE(p.screen->sendBinary({reinterpret_cast<const std::uint8_t*>(m.data()), m.size()}))
        << size;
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

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Answers that would crash webrtcbin or leave the connection unusable are
// refused without harm: the real answer still connects afterwards.
TEST(RtcPeer, RefusesBadAnswersAndStillConnects) {
  auto factory = newWebrtcbinFactory(loopbackOptions());
  peerProbe probe;
  auto p = offeringPeer::make(*factory, probe);
  ASSERT_TRUE(p.pc);
  auto v = newViewer();
  ASSERT_TRUE(v);
  auto answer = v->answer(p.offer);
  ASSERT_TRUE(answer.ok()) << answer.err().message;

  for (const std::string& bad :
       {std::string(), std::string("garbage\r\n"), replaced(*answer, "m=application", "m=video"),
        replaced(*answer, "a=setup:active", "a=setup:actpass")}) {
    EXPECT_FALSE(p.pc->setRemoteAnswer(bad).ok()) << bad;
  }
  auto set = p.pc->setRemoteAnswer(*answer);
  ASSERT_TRUE(set.ok()) << set.err().message;
  EXPECT_TRUE(probe.waitOpen("input"));
  EXPECT_TRUE(probe.waitOpen("screen"));
  // webrtcbin's own refusal arrives in its reply: a second answer has no offer to go with.
  auto again = p.pc->setRemoteAnswer(*answer);
  EXPECT_FALSE(again.ok());
  EXPECT_TRUE(p.input->sendText("still fine"));
  EXPECT_TRUE(v->waitTexts("input", 1, kCap));
}

// A viewer that vanishes sends nothing more: only libnice's keepalive checks
// notice, after about 50 s. Our end then reports failed, once.
TEST(RtcPeer, ReportsFailedWhenTheViewerVanishes) {
  auto factory = newWebrtcbinFactory(loopbackOptions());
  peerProbe probe;
  auto p = offeringPeer::make(*factory, probe);
  ASSERT_TRUE(p.pc);
  auto v = newViewer({.vanishes = true});
  ASSERT_TRUE(v);
  connect(p, *v, probe);
  ASSERT_TRUE(probe.waitState(peerState::connected));
  auto start = std::chrono::steady_clock::now();
  v->close();
  EXPECT_TRUE(probe.waitState(peerState::failed, 120s));
  std::printf("[ figures  ] vanished viewer: failed reported after %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  p.pc->close();
  auto states = probe.states();
  EXPECT_EQ(std::count(states.begin(), states.end(), peerState::failed), 1);
}

// close() waits for a callback that is running, and nothing runs after it.
TEST(RtcPeer, CloseWaitsForARunningCallback) {
  auto factory = newWebrtcbinFactory(loopbackOptions());
  peerProbe probe;
  auto p = offeringPeer::make(*factory, probe);
  ASSERT_TRUE(p.pc);
  auto v = newViewer();
  ASSERT_TRUE(v);
  connect(p, *v, probe);

  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  std::atomic<bool> closeReturned{false};
  std::atomic<int> calls{0};
  std::atomic<bool> closeReturnedInside{false};
  p.input->onMessage([&](std::string_view, bool) {
    ++calls;
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    closeReturnedInside = closeReturned.load();
  });
  ASSERT_TRUE(v->sendText("input", "hold on"));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kCap, [&] { return entered; }));
  }
  std::thread closer([&] {
    p.pc->close();
    closeReturned = true;
  });
  // Once close() has begun, the channel reads as closed; the callback is still held.
  auto deadline = std::chrono::steady_clock::now() + kCap;
  while (p.input->isOpen() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_FALSE(closeReturned.load());
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  closer.join();
  EXPECT_FALSE(closeReturnedInside.load());
  v->sendText("input", "too late");
  v->close();
  EXPECT_EQ(calls.load(), 1);
}

// Data waiting in the screen channel must not hang the teardown, whether the
// viewer still reads or has gone.
TEST(RtcPeer, CloseWithQueuedDataDoesNotHang) {
  for (bool viewerGone : {false, true}) {
    SCOPED_TRACE(viewerGone ? "viewer vanished" : "viewer reading");
    auto factory = newWebrtcbinFactory(loopbackOptions());
    peerProbe probe;
    auto p = offeringPeer::make(*factory, probe);
    ASSERT_TRUE(p.pc);
    auto v = newViewer({.keepBinary = false, .vanishes = viewerGone});
    ASSERT_TRUE(v);
    connect(p, *v, probe);
    if (viewerGone) v->close();

    std::vector<std::uint8_t> tile(60000, 0x5a);
    for (int i = 0; i < 2000 && p.screen->bufferedAmount() < 8u * 1024 * 1024; ++i)
      if (!p.screen->sendBinary(tile)) break;
    std::uint64_t queued = p.screen->bufferedAmount();
    EXPECT_GT(queued, 0u);

    auto start = std::chrono::steady_clock::now();
    auto closing = std::async(std::launch::async, [&] { p.pc->close(); });
    if (closing.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "close() hangs with " << queued << " bytes queued";
      std::fflush(nullptr);
      std::abort();  // a hung teardown cannot be undone
    }
    std::printf("[ figures  ] close with %llu bytes queued (%s): %.3f s\n",
                static_cast<unsigned long long>(queued),
                viewerGone ? "viewer gone" : "viewer reading",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    EXPECT_FALSE(p.screen->sendBinary(tile));
  }
}

std::size_t countEntries(const char* dir) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// Sessions come and go for the life of the process: each must give back its
// file descriptors and threads.
TEST(RtcPeer, ChurnKeepsFdsAndThreadsFlat) {
  auto factory = newWebrtcbinFactory(loopbackOptions());
  auto oneSession = [&] {
    peerProbe probe;
    auto p = offeringPeer::make(*factory, probe);
    ASSERT_TRUE(p.pc);
    auto v = newViewer();
    ASSERT_TRUE(v);
    connect(p, *v, probe);
    EXPECT_TRUE(p.input->sendText("x"));
    EXPECT_TRUE(v->waitTexts("input", 1, kCap));
    p.pc->close();
    v->close();
  };
  constexpr int warmUp = 5, rounds = 50;
  for (int i = 0; i < warmUp; ++i) oneSession();
  std::size_t fds0 = countEntries("/proc/self/fd"), threads0 = countEntries("/proc/self/task");
  for (int i = 0; i < rounds; ++i) oneSession();
  std::size_t fds1 = countEntries("/proc/self/fd"), threads1 = countEntries("/proc/self/task");
  std::printf("[ figures  ] after %d sessions: fds %zu -> %zu, threads %zu -> %zu\n", rounds, fds0,
              fds1, threads0, threads1);
  // A leak per session would show as 50 or more; pools may keep a few spare.
  EXPECT_LE(fds1, fds0 + 4);
  EXPECT_LE(threads1, threads0 + 4);
}

}  // namespace
}  // namespace tolvane::rtc::testing
