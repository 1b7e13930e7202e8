#include "screen/stream_screen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "screen_fixtures.h"
#include "support/fake_channel.h"
#include "support/fake_platform.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using testing::bgrx;
using testing::fakeChannel;
using testing::fakePlatform;

// Ticks by hand: tick() hands the loop one tick and returns once the loop
// has dealt with it and waits again, so a test sees each tick's effect.
class manualTicker final : public ticker {
 public:
  bool wait(const stopSignal& stop) override {
    std::unique_lock lock(mu_);
    ++waits_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return pending_ || stop.fired(); });
    if (stop.fired()) return false;
    pending_ = false;
    return true;
  }
  void tick() {
    std::unique_lock lock(mu_);
    const int given = given_++;
    cv_.wait(lock, [&] { return waits_ > given; });
    pending_ = true;
    cv_.notify_all();
    ASSERT_TRUE(cv_.wait_for(lock, 10s, [&] { return waits_ > given + 1; }));
  }
  void stop(stopSignal& s) {
    s.fire();
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waits_ = 0, given_ = 0;
  bool pending_ = false;
};

// The streaming loop on a thread of its own, stopped and joined at the end.
struct loop {
  fakePlatform p;
  fakeChannel ch{"screen"};
  manualTicker tick;
  stopSignal stop;
  std::thread t;

  loop() { ch.setOpen(true); }

  void start(streamerSettings s = {}) {
    t = std::thread([this, s] { streamScreen(p, s, ch, stop, tick); });
  }
  ~loop() {
    tick.stop(stop);
    if (t.joinable()) t.join();
  }
};

TEST(StreamerLoop, SkipsTicksWhileTheChannelIsClosedOrBackedUp) {
  struct c {
    bool open;
    std::uint64_t buffered;
    bool captures;
  };
  for (auto [open, buffered, captures] : std::initializer_list<c>{
           {false, 0, false}, {true, 4194304, true}, {true, 4194305, false}, {true, 0, true}}) {
    loop l;
    l.p.setFrame(bgrx::random(100, 100, 1).px, 100, 100);
    l.ch.setOpen(open);
    l.ch.setBuffered(buffered);
    l.start();
    l.tick.tick();
    EXPECT_EQ(l.p.captureCount(), captures ? 1 : 0) << open << " " << buffered;
    EXPECT_EQ(l.ch.takeBinaries().size(), captures ? 1u + 4 : 0u) << open << " " << buffered;
  }
}

TEST(StreamerLoop, SendsFramesInOrderAndDropsTheRestAfterAFailedSend) {
  loop l;
  bgrx f = bgrx::random(200, 100, 2);  // 3 × 2 tiles
  l.p.setFrame(f.px, f.w, f.h);
  l.ch.failBinaryAfter(3);
  l.start();
  l.tick.tick();
  const auto first = l.ch.takeBinaries();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0], (screenMessage{0xFF, 0xFF, 0xFF, 0xFF, 0, 200, 0, 100}));
  EXPECT_EQ(l.ch.binaryAttempts(), 4) << "the list stops at the failed send";

  // The dropped tiles count as sent: an unchanged screen sends nothing more.
  l.ch.failBinaryAfter(-1);
  l.tick.tick();
  EXPECT_TRUE(l.ch.takeBinaries().empty());

  f.set(199, 99, 1, 2, 3);
  l.p.setFrame(f.px, f.w, f.h);
  l.tick.tick();
  const auto changed = l.ch.takeBinaries();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ((screenMessage(changed[0].begin(), changed[0].begin() + 4)),
            (screenMessage{0, 192, 0, 96}));
}

TEST(StreamerLoop, ACaptureErrorSkipsTheTick) {
  loop l;  // no frame: capture fails
  l.start();
  l.tick.tick();
  EXPECT_EQ(l.p.captureCount(), 1);
  EXPECT_TRUE(l.ch.takeBinaries().empty());
  l.p.setFrame(bgrx::random(100, 100, 3).px, 100, 100);
  l.tick.tick();
  EXPECT_EQ(l.ch.takeBinaries().size(), 1u + 4);
}

TEST(StreamerLoop, RealTickerStreamsUntilStopped) {
  fakePlatform p;
  fakeChannel ch{"screen"};
  ch.setOpen(true);
  stopSignal stop;
  bgrx f = bgrx::random(100, 100, 4);
  p.setFrame(f.px, f.w, f.h);
  streamerSettings s;
  s.fps = 1000;
  std::thread t([&] { streamScreen(p, s, ch, stop); });
  EXPECT_TRUE(ch.waitBinaries(5));
  stop.fire();
  t.join();
  EXPECT_EQ(ch.takeBinaries().size(), 5u);
}

TEST(StreamerTicks, DueTimesDropMissedTicks) {
  using tp = tickSchedule::clock::time_point;
  const tp t0{};
  const auto ms = [&](int n) { return t0 + std::chrono::milliseconds(n); };
  EXPECT_EQ(framePeriod(10), 100ms);
  EXPECT_EQ(framePeriod(30), std::chrono::nanoseconds(33'333'333));
  EXPECT_EQ(framePeriod(1), 1s);

  struct c {
    int takenAt, nextDue;
  };
  tickSchedule sch(t0, 100ms);
  EXPECT_EQ(sch.due(), ms(100)) << "the first tick comes one period after the start";
  for (auto [takenAt, nextDue] :
       std::initializer_list<c>{{100, 200},  // on time
                                {230, 300},  // late: next one keeps the grid
                                {450, 500},  // 300 and 400 were missed: not made up
                                {500, 600},
                                {700, 800}}) {
    sch.take(ms(takenAt));
    EXPECT_EQ(sch.due(), ms(nextDue)) << takenAt;
  }
}

}  // namespace
}  // namespace tolvane
