#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "win_fixture.h"

namespace tolvane::win {
namespace {

using namespace std::chrono_literals;
using calls = std::vector<std::string>;

TEST(WinDialogs, InitAsksForPerMonitorAwarenessOrFallsBack) {
  // When SetProcessDpiAwarenessContext is missing from the loader, init falls back to
  // SetProcessDPIAware; the console title is set either way.
  for (bool hasContextCall : {true, false}) {
    SCOPED_TRACE(hasContextCall);
    standInDesktop desk;
    if (!hasContextCall) desk.removeProc("SetProcessDpiAwarenessContext");
    winPlatform p(desk);
    p.init();
    const calls expected =
        hasContextCall ? calls{"SetProcessDpiAwarenessContext(-4)", "SetConsoleTitleW(Tolvane)"}
                       : calls{"SetProcessDPIAware()", "SetConsoleTitleW(Tolvane)"};
    EXPECT_EQ(desk.calls(), expected);
  }
}

class WinDialogsBox : public winFixture {};

TEST_F(WinDialogsBox, AskShowsATimedWarningQuestionWithNoPreselected) {
  desk.answerBoxes(6);
  EXPECT_TRUE(p.ask("Zugriff für Ana", "Allow?\nClick Yes", 60s));
  ASSERT_EQ(desk.boxes().size(), 1u);
  const auto box = desk.boxes()[0];
  EXPECT_TRUE(box.timed);
  EXPECT_EQ(box.style, 0x51134u);
  EXPECT_EQ(box.language, 0);
  EXPECT_EQ(box.milliseconds, 60000u);
  EXPECT_EQ(box.caption, std::u16string(u"Zugriff für Ana"));
  EXPECT_EQ(box.text, std::u16string(u"Allow?\nClick Yes"));
}

TEST_F(WinDialogsBox, AskTimeOutIsInWholeMillisecondsTruncated) {
  const struct {
    std::chrono::nanoseconds timeout;
    std::uint32_t ms;
  } cases[] = {{120s, 120000}, {1999999ns, 1}, {999999ns, 0}, {0ns, 0}, {-5s, 0}};
  for (const auto& c : cases) {
    // clearCalls must also empty the recorded boxes, since each iteration expects exactly one.
    desk.clearCalls();
    (void)p.ask("t", "q", c.timeout);
    ASSERT_EQ(desk.boxes().size(), 1u);
    EXPECT_EQ(desk.boxes()[0].milliseconds, c.ms) << c.timeout.count();
  }
}

TEST_F(WinDialogsBox, AskIsTrueOnlyForYes) {
  // 6 Yes, 7 No, 32000 the time-out's result, 0 a box that could not be shown.
  const struct {
    std::int32_t result;
    bool yes;
  } cases[] = {{6, true}, {7, false}, {32000, false}, {0, false}, {1, false}, {2, false}};
  for (const auto& c : cases) {
    desk.answerBoxes(c.result);
    EXPECT_EQ(p.ask("t", "q", 60s), c.yes) << c.result;
  }
}

TEST(WinDialogs, AskWithoutTheTimedBoxShowsTheSameQuestionUntimed) {
  standInDesktop desk;
  // Without MessageBoxTimeoutW the same style goes to an untimed box, and its answer is still
  // read.
  desk.removeProc("MessageBoxTimeoutW");
  winPlatform p(desk);
  desk.answerBoxes(6);
  EXPECT_TRUE(p.ask("t", "q", 60s));
  desk.answerBoxes(7);
  EXPECT_FALSE(p.ask("t", "q", 60s));
  const auto boxes = desk.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_FALSE(boxes[0].timed);
  EXPECT_EQ(boxes[0].style, 0x51134u);
}

TEST_F(WinDialogsBox, AlertIsAnUntimedErrorBox) {
  desk.answerBoxes(0);  // a failed box changes nothing either
  p.alert("Tolvane", "The server refused us");
  ASSERT_EQ(desk.boxes().size(), 1u);
  const auto box = desk.boxes()[0];
  EXPECT_FALSE(box.timed);
  EXPECT_EQ(box.style, 0x50010u);
  EXPECT_EQ(box.caption, std::u16string(u"Tolvane"));
  EXPECT_EQ(box.text, std::u16string(u"The server refused us"));
}

TEST_F(WinDialogsBox, TextsBecomeUtf16AndANulTextBecomesANullPointer) {
  // A caption that holds a NUL is passed as a null pointer as a whole, not cut at the NUL, and the
  // invalid 0xFF byte becomes U+FFFD.
  p.ask(std::string("a\0b", 3), "\xF0\x9F\x98\x80 ok \xFF", 1s);
  p.alert("x", std::string("\0", 1));
  const auto boxes = desk.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].caption, std::nullopt);
  EXPECT_EQ(boxes[0].text, std::u16string(u"\U0001F600 ok \uFFFD"));
  EXPECT_EQ(boxes[1].caption, std::u16string(u"x"));
  EXPECT_EQ(boxes[1].text, std::nullopt);
}

}  // namespace
}  // namespace tolvane::win
