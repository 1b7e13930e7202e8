// The input operations reaching a real X client: the pointer, buttons and
// wheel, every key of the key table, and text under two keyboard layouts.
#include "x11/x11_fixture.h"

#include <X11/XKBlib.h>

#include <map>
#include <thread>

#include "core/key_map.h"
#include "support/process/child_process.h"
#include "x11/vk_keysym.h"

namespace tolvane::x11::testing {
namespace {

using namespace std::chrono_literals;
using tolvane::rtc::testing::childProcess;

class x11InputTest : public x11Fixture {
 protected:
  void startWithClient() {
    x11Options options;
    // keymapHold is kept short so that the last test, which polls for at most 50 × 100 ms, can see
    // lent keycodes given back.
    options.keymapHold = 300ms;
    start("640x480x24", options);
    // XOpenDisplay(nullptr) in the child reads DISPLAY, so setting it here puts the client on this
    // test's private Xvfb.
    setenv("DISPLAY", xvfb->name().c_str(), 1);
    client = std::make_unique<childProcess>(std::vector<std::string>{X_TEST_CLIENT});
    ASSERT_TRUE(client->running());
    // The client prints ready only after its window is mapped and focused and its keymap loaded,
    // so input sent earlier could be lost.
    ASSERT_EQ(client->readLine(10s), "ready");
  }
  void TearDown() override {
    // The client is told to quit and reaped before the base TearDown closes the display and stops
    // Xvfb.
    if (client) client->writeLine("quit");
    client.reset();
    x11Fixture::TearDown();
  }
  // The client's next lines, up to n of them or until a pause of 2 s.
  std::vector<std::string> lines(std::size_t n) {
    std::vector<std::string> out;
    // Stops at the first 2 s pause, so a missing event shows as a shorter vector rather than a
    // hang.
    while (out.size() < n) {
      auto l = client->readLine(2s);
      if (!l) break;
      out.push_back(*l);
    }
    return out;
  }
  // The characters typed, as the client reports them, until count arrived.
  std::u32string typed(std::size_t count) {
    std::u32string out;
    while (out.size() < count) {
      auto l = client->readLine(3s);
      if (!l) break;
      // A line such as char U+00E9 yields the hex after the seven-character prefix; key and button
      // lines are skipped.
      if (l->rfind("char U+", 0) == 0) out += static_cast<char32_t>(std::stoul(l->substr(7), nullptr, 16));
    }
    return out;
  }
  std::pair<int, int> pointer() {
    Window root = 0, child = 0;
    int x = -1, y = -1, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
    return {x, y};
  }

  // Counts keycodes bound to NoSymbol at every level, to compare before and after the platform
  // borrows keycodes for typing.
  int emptyKeycodes() {
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d, &min, &max);
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
    int empty = 0;
    for (int code = 0; code <= max - min; ++code) {
      bool none = true;
      // XGetKeyboardMapping returns per keysyms for each keycode in turn, so keycode code starts
      // at code * per.
      for (int i = 0; i < per; ++i) none = none && syms[code * per + i] == NoSymbol;
      empty += none;
    }
    XFree(syms);
    return empty;
  }

  std::unique_ptr<childProcess> client;
};

TEST_F(x11InputTest, PointerButtonsAndWheelReachTheClientInOrder) {
  startWithClient();
  p->moveMouse(123, 45);
  EXPECT_EQ(pointer(), std::make_pair(123, 45));
  p->moveMouse(639, 479);
  EXPECT_EQ(pointer(), std::make_pair(639, 479));

  p->moveMouse(10, 20);
  // Platform buttons 0, 1 and 2 arrive as X buttons 1, 2 and 3.
  for (int b : {0, 1, 2}) {
    p->mouseButton(b, true);
    p->mouseButton(b, false);
  }
  // Because button 3 yields nothing, exactly six lines are expected.
  p->mouseButton(3, true);  // no such button: nothing
  EXPECT_EQ(lines(6), (std::vector<std::string>{"button 1 down 10 20", "button 1 up 10 20",
                                                "button 2 down 10 20", "button 2 up 10 20",
                                                "button 3 down 10 20", "button 3 up 10 20"}));
  p->wheel(0, 0);
  p->wheel(-1, 2);  // vertical first: two down, then one left
  p->wheel(2, -1);
  // Five wheel steps give five down and five up lines; twelve are asked for, and lines stops at
  // the 2 s pause.
  const auto got = lines(12);
  std::vector<std::string> presses;
  for (const auto& l : got) {
    // The first eight characters, such as button 5, name the X button.
    if (l.find(" down ") != std::string::npos) presses.push_back(l.substr(0, 8));
  }
  EXPECT_EQ(presses, (std::vector<std::string>{"button 5", "button 5", "button 6", "button 4", "button 7",
                                               "button 7"}));
}

TEST_F(x11InputTest, EveryKeyOfTheKeyTableReachesAKeyThatCarriesItsKeysym) {
  startWithClient();
  std::map<unsigned, std::string> keycodeOf;
  for (const auto& [name, info] : keyMap()) {
    // Lock keys would change what later keys type; press them twice.
    const int times = name == "CapsLock" || name == "NumLock" || name == "ScrollLock" ? 2 : 1;
    for (int t = 0; t < times; ++t) {
      p->key(info.vk, info.ext, true);
      p->key(info.vk, info.ext, false);
    }
    std::optional<std::string> down;
    // Reads until as many up lines as presses arrived, keeping the first down line, whose keycode
    // is checked.
    for (int ups = 0; ups < times;) {
      auto l = client->readLine(2s);
      if (!l) break;
      if (l->rfind("key ", 0) != 0) continue;
      if (l->find(" down") != std::string::npos && !down) down = *l;
      if (l->find(" up") != std::string::npos) ++ups;
    }
    ASSERT_TRUE(down) << name << " reached no key";
    const unsigned kc = static_cast<unsigned>(std::stoul(down->substr(4)));
    const keysymChoice want = keysymsForVk(info.vk, info.ext);
    bool carries = false;
    for (int level = 0; level < 4; ++level) {
      const KeySym ks = XkbKeycodeToKeysym(d, static_cast<KeyCode>(kc), 0, level);
      // want[1] is an alternative keysym, or 0 when there is none.
      carries = carries || ks == want[0] || (want[1] && ks == want[1]);
    }
    EXPECT_TRUE(carries) << name << " pressed keycode " << kc;
    // Each name is followed by a space, so a keycode serving one name holds its only space at the
    // end.
    keycodeOf[kc] += name + " ";
  }
  for (const auto& [kc, names] : keycodeOf) {
    EXPECT_EQ(names.find(' '), names.size() - 1) << "keycode " << kc << " serves " << names;
  }
}

TEST_F(x11InputTest, TextArrivesAsItsCharactersUnderUsAndGermanLayouts) {
  startWithClient();
  const int emptyBefore = emptyKeycodes();
  const std::u32string want = U"h\u00e9llo\tw\u20acrld\nZy@\u00df\u2603!";
  for (const char* layout : {"us", "de"}) {
    SCOPED_TRACE(layout);
    // Under de, y and z swap places and @ needs AltGr, yet the same characters must arrive.
    ASSERT_EQ(tolvane::testing::runOn(xvfb->name(), {"setxkbmap", layout}).status, 0);
    // The \r\n pair must arrive as the single \n in want.
    p->typeText("h\xc3\xa9llo\tw\xe2\x82\xacrld\r\nZy@\xc3\x9f\xe2\x98\x83!");
    EXPECT_EQ(typed(want.size()), want);
  }
  // Lent keys are given back once they have rested.
  int empty = -1;
  for (int i = 0; i < 50 && empty != emptyBefore; ++i) {
    std::this_thread::sleep_for(100ms);
    empty = emptyKeycodes();
  }
  EXPECT_EQ(empty, emptyBefore);
}

}  // namespace
}  // namespace tolvane::x11::testing
