#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win_fixture.h"

namespace tolvane::win {
namespace {

using calls = std::vector<std::string>;

class WinInput : public winFixture {
 protected:
  // Virtual keys 9 and 13 get scan codes so typed tabs and line ends can go out as keys;
  // clearCalls keeps this setup out of every compared record.
  WinInput() {
    desk.setScanCode(9, 0x0F);
    desk.setScanCode(13, 0x1C);
    desk.clearCalls();
  }
};

// One Unicode code unit: press and release in one call of two records.
std::string unicodeUnit(const char* unit) {
  // Flags 0x4 and 0x6 are KEYEVENTF_UNICODE without and with KEYEVENTF_KEYUP; the unit travels in
  // the scan-code field and the virtual key stays 0.
  return std::string("SendInput(2, 40): key 0 ") + unit + " 0x4; key 0 " + unit + " 0x6";
}
const std::string pause = "pause 2000us";
// Each key is two single-record calls, press with flags 0 and then release with 0x2, carrying the
// fixture's scan code.
const calls tab = {"SendInput(1, 40): key 9 0xf 0x0", "SendInput(1, 40): key 9 0xf 0x2"};
const calls enter = {"SendInput(1, 40): key 13 0x1c 0x0", "SendInput(1, 40): key 13 0x1c 0x2"};

calls join(std::initializer_list<calls> parts) {
  calls out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(WinInput, MoveMouseSetsTheCursorPosition) {
  p.moveMouse(1279, 0);
  EXPECT_EQ(desk.calls(), calls{"SetCursorPos(1279, 0)"});
}

TEST_F(WinInput, MouseButtonFlags) {
  const struct {
    std::int64_t button;
    bool down;
    const char* flags;
  } cases[] = {{0, true, "0x2"}, {0, false, "0x4"},  {1, true, "0x20"}, {1, false, "0x40"},
               {2, true, "0x8"}, {2, false, "0x10"}, {5, true, "0x0"},  {-1, false, "0x0"}};
  for (const auto& c : cases) {
    desk.clearCalls();
    p.mouseButton(c.button, c.down);
    EXPECT_EQ(desk.calls(), calls{std::string("SendInput(1, 40): mouse ") + c.flags + " 0"})
        << c.button << " " << c.down;
  }
}

// Each axis is scaled by 120 per step and vertical goes first; vertical flips its sign, horizontal
// keeps it, and a zero axis sends nothing. For example, (2, -3) gives 360 on 0x800, then 240 on
// 0x1000.
TEST_F(WinInput, WheelSendsVerticalThenHorizontalWithWindowsSigns) {
  const struct {
    std::int64_t dx, dy;
    calls sent;
  } cases[] = {
      {0, 0, {}},
      {2, -3, {"SendInput(1, 40): mouse 0x800 360", "SendInput(1, 40): mouse 0x1000 240"}},
      {0, 1, {"SendInput(1, 40): mouse 0x800 -120"}},
      {-5, 0, {"SendInput(1, 40): mouse 0x1000 -600"}},
  };
  for (const auto& c : cases) {
    desk.clearCalls();
    p.wheel(c.dx, c.dy);
    EXPECT_EQ(desk.calls(), c.sent) << c.dx << " " << c.dy;
  }
}

// Flag 0x1 marks an extended key and 0x2 a release, and they add together: 0x25 extended and
// released gives 0x3, with scan code 0xe04b.
TEST_F(WinInput, KeyCarriesTheScanCodeAndItsFlags) {
  desk.setScanCode(0x25, 0x1E04B);  // only the low 16 bits travel
  desk.setScanCode(0x41, 0x1E);
  const struct {
    std::uint16_t vk;
    bool ext, down;
    const char* sent;
  } cases[] = {
      {0x41, false, true, "key 65 0x1e 0x0"},  {0x41, false, false, "key 65 0x1e 0x2"},
      {0x25, true, true, "key 37 0xe04b 0x1"}, {0x25, true, false, "key 37 0xe04b 0x3"},
      {0xFF, false, true, "key 255 0x0 0x0"},  // no scan code: sent with 0
  };
  for (const auto& c : cases) {
    desk.clearCalls();
    p.key(c.vk, c.ext, c.down);
    EXPECT_EQ(desk.calls(), calls{std::string("SendInput(1, 40): ") + c.sent});
  }
}

// UTF-8 text goes out as UTF-16 units, with one pause after each whole character, so a surrogate
// pair shares one. Each byte of an invalid sequence becomes its own U+FFFD, and decoding resumes
// at the next byte. CR LF is a single Enter, a lone CR sends nothing, and keys get no pause.
TEST_F(WinInput, TypeText) {
  const struct {
    const char* name;
    std::string text;
    calls sent;
  } cases[] = {
      {"empty", "", {}},
      {"one BMP character", "\xC3\xA9", {unicodeUnit("0xe9"), pause}},
      {"surrogate pair, one pause",
       "\xF0\x9F\x98\x80",
       {unicodeUnit("0xd83d"), unicodeUnit("0xde00"), pause}},
      {"tab, CR LF, no pauses for them", "a\tb\r\nc",
       join({{unicodeUnit("0x61"), pause},
             tab,
             {unicodeUnit("0x62"), pause},
             enter,
             {unicodeUnit("0x63"), pause}})},
      {"lone CR", "\r", {}},
      {"stray byte", "\xFF", {unicodeUnit("0xfffd"), pause}},
      {"cut-off sequence, one per byte",
       "\xE2\x82",
       {unicodeUnit("0xfffd"), pause, unicodeUnit("0xfffd"), pause}},
      {"overlong form", "\xC0\xAF", {unicodeUnit("0xfffd"), pause, unicodeUnit("0xfffd"), pause}},
      {"encoded surrogate",
       "\xED\xA0\x80x",
       {unicodeUnit("0xfffd"), pause, unicodeUnit("0xfffd"), pause, unicodeUnit("0xfffd"), pause,
        unicodeUnit("0x78"), pause}},
  };
  for (const auto& c : cases) {
    desk.clearCalls();
    p.typeText(c.text);
    EXPECT_EQ(desk.calls(), c.sent) << c.name;
  }
}

// The pauses as Windows takes them (no pause hook): a high-resolution
// waitable timer, else Sleep under a 1 ms timer tick, else plain Sleep. The
// input records are left out; TypeText above proves where the pauses fall.
TEST(WinTypingPause, HowThePauseIsTaken) {
  const std::string set = "SetWaitableTimer(timer2, -20000, 0, 0, 0, 0)";  // 2 ms, relative
  const std::string wait = "WaitForSingleObject(timer2, 0xffffffff)";
  const struct {
    const char* name;
    bool refuseHighResolution;
    std::vector<std::string> removed;
    std::string text;
    calls expected;
  } cases[] = {
      {"high-resolution timer, one for the whole text",
       false,
       {},
       "ab",
       {"CreateWaitableTimerExW(0, null, 0x2, 0x1f0003) = timer2", set, wait, set, wait,
        "CloseHandle(timer2)"}},
      {"nothing to pause after: no timer", false, {}, "\t\n", {}},
      {"no high-resolution timer: Sleep under a 1 ms tick",
       true,
       {},
       "ab",
       {"CreateWaitableTimerExW(0, null, 0x2, 0x1f0003) refused", "timeBeginPeriod(1)", "Sleep(2)",
        "Sleep(2)", "timeEndPeriod(1)"}},
      {"neither: plain Sleep",
       false,
       {"CreateWaitableTimerExW", "timeBeginPeriod"},
       "ab",
       {"Sleep(2)", "Sleep(2)"}},
  };
  for (const auto& c : cases) {
    standInDesktop desk;
    desk.refuseHighResolutionTimers(c.refuseHighResolution);
    for (const auto& name : c.removed) desk.removeProc(name);
    {
      // Each case gets a fresh desktop. The inner scope ends the platform before the record is
      // read, so whatever it releases on the way out is counted, and liveObjects must then be
      // empty.
      winPlatform p{desk};  // the real 2 ms pause
      p.typeText(c.text);
    }
    calls paced;
    for (const auto& call : desk.calls())
      if (call.rfind("SendInput", 0) != 0 && call.rfind("MapVirtualKeyW", 0) != 0)
        paced.push_back(call);
    EXPECT_EQ(paced, c.expected) << c.name;
    EXPECT_TRUE(desk.liveObjects().empty()) << c.name;
  }
}

}  // namespace
}  // namespace tolvane::win
