/*
 * Builds a controller over a recording fakePlatform, sends it JSON input messages and compares the
 * platform calls each message caused, and blockedCount, with what the level should admit. Each
 * test makes a fresh rig, so held keys, buttons, the per-second count and the blocked count start
 * empty. The cases cover levels, the order of setLevel, disable and releaseAll, the per-second
 * limit, the eight-key cap, shortcuts below full, the cleaning of coordinates, buttons, wheel
 * steps and text, and that under threads no press is split from its move or left held.
 */
#include "input/controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/fake_platform.h"

namespace tolvane {
namespace {

using nlohmann::json;
using strings = std::vector<std::string>;

json msg(const char* text) { return json::parse(text); }
json kd(const char* code) { return {{"t", "kd"}, {"code", code}}; }
json ku(const char* code) { return {{"t", "ku"}, {"code", code}}; }

// A controller on a recording platform with a clock the test sets.
struct rig {
  testing::fakePlatform fp;
  std::int64_t now = 1000;
  std::unique_ptr<controller> c;

  // An empty level skips setLevel and leaves the controller as made, which admits nothing;
  // clearing the calls drops the screenSize read at creation.
  explicit rig(std::string_view level = {}, std::int64_t w = 1920, std::int64_t h = 1080) {
    fp.setScreen(w, h);
    c = newController(fp, [this] { return now; });
    if (!level.empty()) c->setLevel(level);
    fp.clearCalls();
  }
  // The platform calls that this one message caused.
  strings send(const json& m) {
    fp.clearCalls();
    c->handle(m);
    return fp.calls();
  }
};

TEST(Controller, ReadsTheScreenSizeOnceAtCreation) {
  testing::fakePlatform fp;
  auto c = newController(fp);
  // The size is read once, at creation; the later move to 1919 1079 uses it without a second
  // screenSize call.
  EXPECT_EQ(fp.calls(), strings{"screenSize"});
  c->setLevel("limited");
  c->handle(msg(R"({"t":"mm","x":1,"y":1})"));  // also runs the real clock once
  EXPECT_EQ(fp.calls(), (strings{"screenSize", "move 1919 1079"}));
}

TEST(ControllerLevels, EachLevelAdmitsOnlyItsCapabilities) {
  struct c {
    const char* level;  // "" leaves the controller as made
    bool disabled;
    strings want;
    std::int64_t blocked;
  };
  // Release is never counted as blocked, so at most 4 of the 5 messages are: limited refuses key
  // and text, standard only text, and full none. View, admin and the initial level admit nothing,
  // and disable overrides full.
  const std::vector<c> cases{
      {"", false, {}, 4},
      {"view", false, {}, 4},
      {"admin", false, {}, 4},
      {"limited", false, {"move 0 0", "button 0 down", "wheel 0 1", "button 0 up"}, 2},
      {"standard",
       false,
       {"key 65 down", "move 0 0", "button 0 down", "wheel 0 1", "key 65 up", "button 0 up"},
       1},
      {"full",
       false,
       {"key 65 down", "move 0 0", "button 0 down", "wheel 0 1", "type hi", "key 65 up",
        "button 0 up"},
       0},
      {"full", true, {}, 4},
  };
  for (const auto& tc : cases) {
    rig r(tc.level);
    if (tc.disabled) r.c->disable();
    for (const char* m :
         {R"({"t":"kd","code":"KeyA"})", R"({"t":"md","x":0,"y":0,"b":0})",
          R"({"t":"wh","dx":0,"dy":1})", R"({"t":"text","text":"hi"})", R"({"t":"release"})"}) {
      r.c->handle(msg(m));
    }
    EXPECT_EQ(r.fp.calls(), tc.want) << tc.level << (tc.disabled ? " disabled" : "");
    EXPECT_EQ(r.c->blockedCount(), tc.blocked) << tc.level << (tc.disabled ? " disabled" : "");
  }
}

TEST(ControllerLevels, SessionOrderLevelDisableRelease) {
  rig r;
  EXPECT_EQ(r.send(kd("KeyA")), strings{});
  r.c->setLevel("standard");
  EXPECT_EQ(r.send(kd("KeyA")), strings{"key 65 down"});
  // The end of a session: nothing new gets pressed, what is held is let go.
  r.c->disable();
  EXPECT_EQ(r.send(kd("KeyB")), strings{});
  EXPECT_EQ(r.send(ku("KeyA")), strings{});
  EXPECT_EQ(r.send(msg(R"({"t":"mm","x":0,"y":0})")), strings{});
  // A confirmation that comes late cannot bring an ended session back.
  r.c->setLevel("full");
  EXPECT_EQ(r.send(kd("KeyC")), strings{});
  // Five refused: KeyA before any level, then KeyB, the KeyA lift, the move and KeyC; once
  // disabled even a key-up is refused and counted.
  EXPECT_EQ(r.c->blockedCount(), 5);
  r.fp.clearCalls();
  // releaseAll still lets go of KeyA, held since before disable; a second call finds nothing held.
  r.c->releaseAll();
  EXPECT_EQ(r.fp.calls(), strings{"key 65 up"});
  r.fp.clearCalls();
  r.c->releaseAll();
  EXPECT_EQ(r.fp.calls(), strings{});
}

TEST(ControllerRateLimit, CountsPerCalendarSecondAndNeverLimitsRelease) {
  rig r("full");
  const json mm = msg(R"({"t":"mm","x":0,"y":0})");
  // 250 messages in second 1000: a press, 248 moves and one of no listed
  // kind, which is counted against the limit but not refused.
  EXPECT_EQ(r.send(msg(R"({"t":"md","b":2})")), strings{"button 2 down"});
  for (int i = 0; i < 248; ++i) ASSERT_EQ(r.send(mm), strings{"move 0 0"}) << i;
  EXPECT_EQ(r.send(msg(R"({"t":"scroll"})")), strings{});
  EXPECT_EQ(r.c->blockedCount(), 0);

  EXPECT_EQ(r.send(mm), strings{});  // the 251st
  EXPECT_EQ(r.c->blockedCount(), 1);
  // The release passes although this second is full and adds nothing to blockedCount; the move
  // after it is refused, making 2.
  EXPECT_EQ(r.send(msg(R"({"t":"release"})")), strings{"button 2 up"});
  EXPECT_EQ(r.send(mm), strings{});
  EXPECT_EQ(r.c->blockedCount(), 2);

  // A new value of now restores the full 250: 250 moves pass and the 251st makes 3.
  r.now = 1001;
  for (int i = 0; i < 250; ++i) ASSERT_EQ(r.send(mm), strings{"move 0 0"}) << i;
  EXPECT_EQ(r.send(mm), strings{});
  EXPECT_EQ(r.c->blockedCount(), 3);

  // A quiet second leaves no trace; any other second starts afresh.
  r.now = 1005;
  EXPECT_EQ(r.send(mm), strings{"move 0 0"});
}

TEST(ControllerKeys, AtMostEightHeldAndRepeatsPass) {
  rig r("standard");
  for (const char* k : {"KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH"}) {
    ASSERT_EQ(r.send(kd(k)).size(), 1u) << k;
  }
  EXPECT_EQ(r.send(kd("KeyI")), strings{});
  EXPECT_EQ(r.c->blockedCount(), 1);
  EXPECT_EQ(r.send(kd("KeyA")), strings{"key 65 down"});  // auto-repeat of a held key
  EXPECT_EQ(r.send(ku("KeyB")), strings{"key 66 up"});
  // Lifting KeyB frees a slot, so KeyI, refused before, now goes down as the eighth held key.
  EXPECT_EQ(r.send(kd("KeyI")), strings{"key 73 down"});
  EXPECT_EQ(r.send(ku("KeyB")), strings{});  // no longer held
  // Lifting a key that is not held makes no call and is not counted as blocked.
  EXPECT_EQ(r.send(ku("KeyZ")), strings{});  // never pressed
  EXPECT_EQ(r.c->blockedCount(), 1);
  EXPECT_EQ(r.send(kd("NumpadEnter")), strings{});  // still 8 held
  EXPECT_EQ(r.c->blockedCount(), 2);
}

TEST(ControllerKeys, CodesOutsideTheTableAreCounted) {
  rig r("full");
  EXPECT_EQ(r.send(kd("NumpadEnter")), strings{"key 13 ext down"});
  std::int64_t want = 0;
  // Each is refused and counted: a code absent from the table, a wrong case, a missing, numeric or
  // empty code, and the key-up of F13 too.
  for (const char* m :
       {R"({"t":"kd","code":"F13"})", R"({"t":"ku","code":"F13"})", R"({"t":"kd","code":"keya"})",
        R"({"t":"kd"})", R"({"t":"kd","code":65})", R"({"t":"ku","code":""})"}) {
    EXPECT_EQ(r.send(msg(m)), strings{}) << m;
    EXPECT_EQ(r.c->blockedCount(), ++want) << m;
  }
}

TEST(ControllerKeys, SystemShortcutsRefusedBelowFull) {
  struct c {
    strings held;
    const char* code;
    bool shortcut;
  };
  // A shortcut is Alt with Tab, F4, Escape or Space, Control with Escape, Control and Alt with
  // Delete, or Meta or ContextMenu alone; left and right forms both count.
  const std::vector<c> cases{
      {{"AltLeft"}, "Tab", true},
      {{"AltLeft"}, "F4", true},
      {{"AltLeft"}, "Escape", true},
      {{"AltLeft"}, "Space", true},
      {{"AltRight"}, "Tab", true},
      {{"AltLeft"}, "KeyA", false},
      {{"ControlRight"}, "Escape", true},
      {{"ControlRight"}, "Delete", false},
      {{"ControlLeft", "AltRight"}, "Delete", true},
      {{}, "MetaLeft", true},
      {{}, "MetaRight", true},
      {{}, "ContextMenu", true},
      {{}, "Escape", false},
      {{"ShiftLeft"}, "Escape", false},  // Shift is no modifier here
      {{"Tab"}, "AltLeft", false},       // only the key being pressed is tested
  };
  for (const char* level : {"standard", "full"}) {
    for (const auto& tc : cases) {
      rig r(level);
      // The held keys go through handle and none is a shortcut, so send's result and blockedCount
      // reflect only the tested key.
      for (const auto& h : tc.held) r.c->handle(kd(h.c_str()));
      const bool refused = tc.shortcut && std::string_view(level) == "standard";
      const auto calls = r.send(kd(tc.code));
      EXPECT_EQ(calls.size(), refused ? 0u : 1u) << level << " " << tc.code;
      EXPECT_EQ(r.c->blockedCount(), refused ? 1 : 0) << level << " " << tc.code;
    }
  }
}

TEST(ControllerPointer, MapsFractionsToPixels) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct c {
    std::int64_t w, h;
    json x, y;  // null: member absent
    strings want;
  };
  // A fraction becomes fraction × (size − 1), truncated and clamped: 0.5 on 1920 gives 959.5, so
  // 959; 1.7 clamps to 1919. One missing, non-number, NaN or infinite coordinate drops the move,
  // yet the button still goes down unblocked.
  const std::vector<c> cases{
      {1920, 1080, 0.5, 0.5, {"move 959 539", "button 0 down"}},
      {1920, 1080, 1.7, -3, {"move 1919 0", "button 0 down"}},
      {1920, 1080, 0, 0, {"move 0 0", "button 0 down"}},
      {1920, 1080, 1, 1, {"move 1919 1079", "button 0 down"}},
      {1920, 1080, 1e300, -1e300, {"move 1919 0", "button 0 down"}},
      {1920, 1080, nullptr, 0.5, {"button 0 down"}},
      {1920, 1080, 0.5, "0.5", {"button 0 down"}},
      {1920, 1080, nan, 0.5, {"button 0 down"}},
      {1920, 1080, 0.5, inf, {"button 0 down"}},
      {1920, 1080, true, 0.5, {"button 0 down"}},
      {0, 0, 1, 1, {"move 0 0", "button 0 down"}},  // no measured screen
      {1, 1, 0.7, 0.7, {"move 0 0", "button 0 down"}},
  };
  for (const auto& tc : cases) {
    rig r("limited", tc.w, tc.h);
    json m{{"t", "md"}};
    if (!tc.x.is_null()) m["x"] = tc.x;
    if (!tc.y.is_null()) m["y"] = tc.y;
    EXPECT_EQ(r.send(m), tc.want) << m.dump() << " on " << tc.w << "x" << tc.h;
    EXPECT_EQ(r.c->blockedCount(), 0);
  }
}

TEST(ControllerPointer, ButtonNumbersOutsideZeroToTwoMeanLeft) {
  const double nan = std::nan("");
  struct c {
    json b;  // null: member absent
    std::int64_t want;
  };
  // The number is truncated toward zero before the range check, so 1.5 gives 1 and -0.5 gives 0;
  // above 2, below 0, non-number or NaN gives 0.
  const std::vector<c> cases{
      {0, 0},    {1, 1},   {2, 2},    {1.5, 1},     {2.99, 2},  {7, 0},      {-1, 0},
      {-0.5, 0}, {"2", 0}, {true, 0}, {nullptr, 0}, {1e300, 0}, {-1e300, 0}, {nan, 0},
  };
  for (const auto& tc : cases) {
    rig r("limited");
    json m{{"t", "md"}};
    if (!tc.b.is_null()) m["b"] = tc.b;
    EXPECT_EQ(r.send(m), strings{"button " + std::to_string(tc.want) + " down"}) << m.dump();
  }
}

TEST(ControllerPointer, ReleasesOnlyPressedButtons) {
  rig r("limited");
  EXPECT_EQ(r.send(msg(R"({"t":"md","x":0,"y":0,"b":1})")), (strings{"move 0 0", "button 1 down"}));
  EXPECT_EQ(r.send(msg(R"({"t":"mu","x":1,"y":1,"b":1})")),
            (strings{"move 1919 1079", "button 1 up"}));
  // The pointer still moves, but button 1 is no longer held, so no up is sent.
  EXPECT_EQ(r.send(msg(R"({"t":"mu","x":1,"y":1,"b":1})")), strings{"move 1919 1079"});
  // No coordinates means no move, and button 2 was never pressed, so nothing is called and nothing
  // is counted.
  EXPECT_EQ(r.send(msg(R"({"t":"mu","b":2})")), strings{});
  EXPECT_EQ(r.c->blockedCount(), 0);
}

TEST(ControllerPointer, WheelTruncatesAndLimits) {
  const double nan = std::nan("");
  struct c {
    json dx, dy;  // null: member absent
    const char* want;
  };
  // Steps are truncated toward zero and clamped to -5..5: 12.9 gives 5, -2.7 gives -2; a string,
  // NaN or missing step gives 0.
  const std::vector<c> cases{
      {0, 12.9, "wheel 0 5"},          {0, -2.7, "wheel 0 -2"},       {0, "3", "wheel 0 0"},
      {-5.9, 5.9, "wheel -5 5"},       {1e300, -1e300, "wheel 5 -5"}, {nan, 3, "wheel 0 3"},
      {nullptr, nullptr, "wheel 0 0"},  // the platform ignores zeros, the controller passes them on
  };
  for (const auto& tc : cases) {
    rig r("limited");
    json m{{"t", "wh"}, {"x", 0.5}, {"y", 0.5}};  // a wheel never moves the pointer
    if (!tc.dx.is_null()) m["dx"] = tc.dx;
    if (!tc.dy.is_null()) m["dy"] = tc.dy;
    EXPECT_EQ(r.send(m), strings{tc.want}) << m.dump();
  }
}

TEST(ControllerText, TypesValidUtf8UpToTwoThousandCodePoints) {
  struct c {
    std::string text;
    bool typed;
  };
  // Invalid text is dropped whole, without a call and without counting as blocked; valid text,
  // tabs and line breaks included, is typed unchanged.
  const std::vector<c> cases{
      {"", true},
      {"a\tb\r\nc", true},
      {"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF, the last code point
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x9F\xBF", false},      // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", false},  // overlong four-byte form
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"ok\x80", false},      // stray continuation byte
      {"ok\xE2\x82", false},  // cut-off sequence
      {"\xC3(", false},
  };
  for (const auto& tc : cases) {
    rig r("full");
    json m{{"t", "text"}, {"text", tc.text}};
    EXPECT_EQ(r.send(m), tc.typed ? strings{"type " + tc.text} : strings{}) << tc.text;
    EXPECT_EQ(r.c->blockedCount(), 0) << tc.text;
  }

  rig r("full");
  // "text" absent or not a string types the empty text.
  EXPECT_EQ(r.send(msg(R"({"t":"text","text":5})")), strings{"type "});

  // The cut counts code points: 2500 three-byte letters keep 2000 of them.
  std::string euros;
  for (int i = 0; i < 2500; ++i) euros += "\xE2\x82\xAC";
  // Each euro sign is three bytes, so 2000 code points are the first 6000 bytes; a text of exactly
  // 2000 is typed whole.
  EXPECT_EQ(r.send(json{{"t", "text"}, {"text", euros}}), strings{"type " + euros.substr(0, 6000)});
  const std::string exact = euros.substr(0, 6000);
  EXPECT_EQ(r.send(json{{"t", "text"}, {"text", exact}}), strings{"type " + exact});
}

TEST(ControllerRelease, KeysBeforeButtonsThenNothingHeld) {
  rig r("full");
  for (const char* m : {R"({"t":"kd","code":"ShiftLeft"})", R"({"t":"md","b":2})",
                        R"({"t":"kd","code":"KeyA"})", R"({"t":"md","b":0})"}) {
    r.c->handle(msg(m));
  }
  const auto calls = r.send(msg(R"({"t":"release"})"));
  ASSERT_EQ(calls.size(), 4u);
  // Order within each group is not fixed, so each half is compared as a set; only keys before
  // buttons is required.
  EXPECT_EQ((std::set<std::string>(calls.begin(), calls.begin() + 2)),
            (std::set<std::string>{"key 160 up", "key 65 up"}));
  EXPECT_EQ((std::set<std::string>(calls.begin() + 2, calls.end())),
            (std::set<std::string>{"button 0 up", "button 2 up"}));
  // After release neither KeyA nor button 2 is held, so their lifts call nothing.
  EXPECT_EQ(r.send(ku("KeyA")), strings{});
  EXPECT_EQ(r.send(msg(R"({"t":"mu","b":2})")), strings{});
  r.fp.clearCalls();
  r.c->releaseAll();
  EXPECT_EQ(r.fp.calls(), strings{});
  EXPECT_EQ(r.c->blockedCount(), 0);
}

// Two message threads and an ending thread: every message's platform calls
// stay together, nothing is let go that was not pressed, and after the end
// (disable, then releaseAll) nothing is left down.
TEST(ControllerConcurrency, MessagesAndReleasesDoNotInterleave) {
  testing::fakePlatform fp;
  std::atomic<std::int64_t> tick{0};
  // Each clock call yields a new value, so no second fills up and every admitted message makes its
  // calls.
  auto c = newController(fp, [&] { return tick++; });  // a new second each time: no limit
  c->setLevel("full");
  fp.clearCalls();

  auto viewer = [&](const char* code, const char* b) {
    // On 1920 × 1080, 0.25 × 1919 = 479.75 and 0.75 × 1079 = 809.25 truncate to move 479 809,
    // which the check below expects before every button down.
    const json press = msg((std::string(R"({"t":"md","x":0.25,"y":0.75,"b":)") + b + "}").c_str());
    const json lift = msg((std::string(R"({"t":"mu","x":0.25,"y":0.75,"b":)") + b + "}").c_str());
    for (int i = 0; i < 400; ++i) {
      c->handle(kd(code));
      c->handle(press);
      if (i % 3 == 0) c->handle(lift);
      if (i % 5 == 0) c->handle(ku(code));
    }
  };
  std::thread a(viewer, "KeyA", "0");
  std::thread b(viewer, "ShiftLeft", "2");
  std::thread ender([&] {
    for (int i = 0; i < 200; ++i) {
      c->releaseAll();
      (void)c->blockedCount();
    }
  });
  a.join();
  b.join();
  ender.join();
  c->disable();
  c->releaseAll();

  std::multiset<std::string> down;
  const auto calls = fp.calls();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string& s = calls[i];
    const auto cut = s.rfind(' ');
    const std::string what = s.substr(0, cut);
    if (s.ends_with(" down")) {
      down.insert(what);
    } else if (s.ends_with(" up")) {
      ASSERT_TRUE(down.contains(what)) << "let go without a press: " << s << " at " << i;
      down.erase(what);  // one release covers repeated presses
    }
    // Both threads move to the same point, so this fails only when another call lands between a
    // message's move and its press.
    if (s.starts_with("button") && s.ends_with("down")) {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(calls[i - 1], "move 479 809") << "a press split from its move at " << i;
    }
  }
  // After disable and a last releaseAll, every key and button pressed has been let go.
  EXPECT_TRUE(down.empty());
  EXPECT_EQ(c->blockedCount(), 0);
}

}  // namespace
}  // namespace tolvane
