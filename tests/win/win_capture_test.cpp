#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "win_fixture.h"

namespace tolvane::win {
namespace {

using calls = std::vector<std::string>;

// True when some log line starts with prefix, because rfind from position 0 can only match at the
// start; "Create" thus catches both CreateCompatibleDC and CreateCompatibleBitmap.
bool has(const calls& log, const std::string& prefix) {
  return std::any_of(log.begin(), log.end(),
                     [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

class WinCapture : public winFixture {
 protected:
  WinCapture() {
    desk.setScreen(5, 3);
    standInDesktop::cursorScript c;
    c.x = 3, c.y = 1, c.hotX = 1, c.hotY = 1;
    desk.setCursor(c);
  }
};

TEST_F(WinCapture, FirstCaptureMakesTheResourcesAndReadsTopRowFirst) {
  auto shot = p.capture();
  ASSERT_TRUE(shot.ok()) << shot.err().message;
  // Height -3 in the header asks GetDIBits for a top-down image, so row 0 of the buffer is the
  // screen's top row. DrawIconEx lands at (2, 0), which is pointer (3, 1) minus hot spot (1, 1).
  // Both cursor bitmaps are deleted before drawing, and the stock bitmap is selected back before
  // GetDIBits reads bitmap4.
  EXPECT_EQ(desk.calls(), (calls{
                              "GetSystemMetrics(0)",
                              "GetSystemMetrics(1)",
                              "GetDC(0)",
                              "CreateCompatibleDC(screenDC2) = memDC3",
                              "CreateCompatibleBitmap(screenDC2, 5, 3) = bitmap4",
                              "SelectObject(memDC3, bitmap4)",
                              "BitBlt(memDC3, 0, 0, 5, 3, screenDC2, 0, 0, 0x40cc0020)",
                              "GetCursorInfo(24)",
                              "GetIconInfo(cursor)",
                              "DeleteObject(cursorMask5)",
                              "DeleteObject(cursorColor6)",
                              "DrawIconEx(memDC3, 2, 0, cursor, 0, 0, 0, 0, 3)",
                              "SelectObject(memDC3, stock)",
                              "GetDIBits(memDC3, bitmap4, 0, 3, header 40 5x-3 1 32 0, 0)",
                              "ReleaseDC(0, screenDC2)",
                          }));
  // The memory context and bitmap stay alive for the next capture, while the screen context is
  // released.
  EXPECT_EQ(desk.liveObjects(), (std::set<std::string>{"memDC3", "bitmap4"}));
  EXPECT_EQ(desk.heldScreenDCs(), 0);

  ASSERT_EQ(shot->width, 5);
  ASSERT_EQ(shot->height, 3);
  // The cursor's 2 x 2 image sits with its top-left at pointer minus hot spot.
  const std::set<std::pair<int, int>> cursorPixels{{2, 0}, {3, 0}, {2, 1}, {3, 1}};
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      const std::uint32_t want = cursorPixels.count({x, y}) ? standInDesktop::cursorColor
                                                            : standInDesktop::screenPixel(x, y);
      // Four bytes a pixel in rows 5 pixels wide with no padding, so pixel (3, 1) starts at byte 4
      // * 8 = 32.
      const std::uint8_t* px = shot->pixels + 4 * (y * 5 + x);
      EXPECT_EQ(px[0], want & 0xFF) << x << "," << y;  // blue first
      EXPECT_EQ(px[1], (want >> 8) & 0xFF) << x << "," << y;
      EXPECT_EQ(px[2], (want >> 16) & 0xFF) << x << "," << y;
    }
  }
}

TEST_F(WinCapture, SteadyCaptureMakesNothingAndReturnsTheSameBuffer) {
  auto first = p.capture();
  ASSERT_TRUE(first.ok());
  desk.clearCalls();
  auto second = p.capture();
  ASSERT_TRUE(second.ok());
  // Equal pointers mean an unchanged size reuses the buffer, so the first result's pixels now hold
  // the second capture.
  EXPECT_EQ(second->pixels, first->pixels);
  const calls log = desk.calls();
  EXPECT_FALSE(has(log, "Create"));
  EXPECT_FALSE(has(log, "DeleteDC"));
  EXPECT_TRUE(has(log, "GetDC(0)"));
  // The name is screenDC7, not screenDC2, because the first capture used ids 2 to 6 for the screen
  // context, memory context, bitmap and two cursor bitmaps.
  EXPECT_TRUE(has(log, "ReleaseDC(0, screenDC7)"));
  EXPECT_EQ(desk.liveObjects(), (std::set<std::string>{"memDC3", "bitmap4"}));
}

TEST_F(WinCapture, NewScreenSizeRemakesEverythingAndGivesANewBuffer) {
  auto before = p.capture();
  ASSERT_TRUE(before.ok());
  const std::uint8_t* oldPixels = before->pixels;
  desk.setScreen(4, 2);
  desk.clearCalls();
  auto after = p.capture();
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->width, 4);
  EXPECT_EQ(after->height, 2);
  EXPECT_NE(after->pixels, oldPixels);
  const calls log = desk.calls();
  // The old bitmap goes first, then its context, before anything new is made.
  const calls head(log.begin() + 3, log.begin() + 7);
  EXPECT_EQ(head, (calls{"DeleteObject(bitmap4)", "DeleteDC(memDC3)",
                         "CreateCompatibleDC(screenDC7) = memDC8",
                         "CreateCompatibleBitmap(screenDC7, 4, 2) = bitmap9"}));
  EXPECT_EQ(desk.liveObjects(), (std::set<std::string>{"memDC8", "bitmap9"}));
  // Byte 4 * (1 * 4 + 0) = 16 is the blue of pixel (0, 1) only if rows are laid out at the new
  // width of 4.
  EXPECT_EQ(standInDesktop::screenPixel(0, 1) & 0xFF, after->pixels[4 * (1 * 4 + 0)]);
}

TEST_F(WinCapture, FailuresGiveTheirTextReleaseTheScreenAndKeepWhatWasMade) {
  const struct {
    const char* text;
    std::function<void(standInDesktop&, bool)> fault;
    bool madeBeforeFailing;
  } cases[] = {
      {"no screen", [](standInDesktop& d, bool on) { d.setScreen(on ? 0 : 5, 3); }, false},
      {"no screen", [](standInDesktop& d, bool on) { d.setScreen(5, on ? -1 : 3); }, false},
      {"GetDC failed", [](standInDesktop& d, bool on) { d.failGetDC(on); }, false},
      {"screen capture failed (locked screen or admin prompt?)",
       [](standInDesktop& d, bool on) { d.failBitBlt(on); }, true},
      {"GetDIBits failed", [](standInDesktop& d, bool on) { d.failGetDIBits(on); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    standInDesktop desk;
    desk.setScreen(5, 3);
    winPlatform p(desk);
    c.fault(desk, true);
    auto failed = p.capture();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.err().message, c.text);
    EXPECT_EQ(desk.heldScreenDCs(), 0);
    EXPECT_EQ(desk.liveObjects().size(), c.madeBeforeFailing ? 2u : 0u);
    if (c.madeBeforeFailing) {
      // The bitmap has left the context and the cursor was drawn all the same.
      EXPECT_TRUE(has(desk.calls(), "DrawIconEx"));
      EXPECT_TRUE(has(desk.calls(), "SelectObject(memDC3, stock)"));
    }

    // Once the fault clears, the next call succeeds with no reset; what the
    // failed call made is used, not made again.
    c.fault(desk, false);
    desk.clearCalls();
    auto later = p.capture();
    ASSERT_TRUE(later.ok());
    // CreateCompatibleDC appears on the retry only if the failed call had not yet made the
    // context.
    EXPECT_EQ(has(desk.calls(), "CreateCompatibleDC"), !c.madeBeforeFailing);
    EXPECT_EQ(desk.liveObjects().size(), 2u);
  }
}

TEST_F(WinCapture, CursorDrawingRules) {
  using cursor = standInDesktop::cursorScript;
  // The default script puts the pointer at (3, 2) with hot spot (1, 2), which places the drawn
  // cursor at (2, 0); each case then changes one field.
  const auto with = [](std::function<void(cursor&)> f) {
    cursor c;
    c.x = 3, c.y = 2, c.hotX = 1, c.hotY = 2;
    f(c);
    return c;
  };
  // Without icon info there is no hot spot, so the cursor is drawn at the raw pointer (3, 2) and
  // nothing is deleted. A hot spot beyond the pointer gives negative coordinates (0 - 5, 0 - 7),
  // which are passed on unclamped. Flag value 2 alone counts as not showing.
  const struct {
    const char* name;
    cursor script;
    const char* draw;  // nullptr: nothing drawn
    calls deletes;
  } cases[] = {
      {"showing",
       with([](cursor&) {}),
       "DrawIconEx(memDC3, 2, 0, cursor, 0, 0, 0, 0, 3)",
       {"DeleteObject(cursorMask5)", "DeleteObject(cursorColor6)"}},
      {"hidden", with([](cursor& c) { c.flags = 0; }), nullptr, {}},
      {"suppressed flag only", with([](cursor& c) { c.flags = 2; }), nullptr, {}},
      {"no handle", with([](cursor& c) { c.hasHandle = false; }), nullptr, {}},
      {"no cursor info", with([](cursor& c) { c.infoOk = false; }), nullptr, {}},
      {"no icon info",
       with([](cursor& c) { c.iconOk = false; }),
       "DrawIconEx(memDC3, 3, 2, cursor, 0, 0, 0, 0, 3)",
       {}},
      {"monochrome: mask only",
       with([](cursor& c) { c.colorBitmap = false; }),
       "DrawIconEx(memDC3, 2, 0, cursor, 0, 0, 0, 0, 3)",
       {"DeleteObject(cursorMask5)"}},
      {"hot spot past the edge",
       with([](cursor& c) { c.x = 0, c.y = 0, c.hotX = 5, c.hotY = 7; }),
       "DrawIconEx(memDC3, -5, -7, cursor, 0, 0, 0, 0, 3)",
       {"DeleteObject(cursorMask5)", "DeleteObject(cursorColor6)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standInDesktop desk;
    desk.setScreen(5, 3);
    desk.setCursor(c.script);
    winPlatform p(desk);
    ASSERT_TRUE(p.capture().ok());
    calls draws, deletes;
    for (const auto& l : desk.calls()) {
      if (l.rfind("DrawIconEx", 0) == 0) draws.push_back(l);
      if (l.rfind("DeleteObject", 0) == 0) deletes.push_back(l);
    }
    EXPECT_EQ(draws, c.draw ? calls{c.draw} : calls{});
    EXPECT_EQ(deletes, c.deletes);
    EXPECT_EQ(desk.liveObjects().size(), 2u);  // no cursor bitmap left behind
  }
}

// Four threads make 50 captures each, with screenSize calls in between. overlappingCaptures counts
// GetDC calls made while another screen context was held, so zero means no two captures ran at
// once.
TEST_F(WinCapture, CapturesFromManyThreadsNeverOverlap) {
  std::vector<std::thread> pool;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    pool.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto shot = p.capture();
        if (!shot.ok()) ++failures;
        (void)p.screenSize();
      }
    });
  }
  for (auto& th : pool) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(desk.overlappingCaptures(), 0);
  EXPECT_EQ(desk.heldScreenDCs(), 0);
}

}  // namespace
}  // namespace tolvane::win
