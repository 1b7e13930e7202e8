// The pure half of the X11 desktop: keys and characters to keysyms, the
// cursor's blending, and which display the agent takes.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <set>

#include "core/key_map.h"
#include "x11/cursor_blend.h"
#include "x11/display_choice.h"
#include "x11/vk_keysym.h"

namespace tolvane::x11 {
namespace {

// Every entry of keyMap must map to a nonzero keysym that no other entry uses. All 105 entries
// must therefore be distinct.
TEST(vkKeysym, EveryEntryOfTheKeyTableHasAKeysymOfItsOwn) {
  std::set<std::uint32_t> seen;
  for (const auto& [name, info] : keyMap()) {
    const keysymChoice ks = keysymsForVk(info.vk, info.ext);
    EXPECT_NE(ks[0], 0u) << name;
    EXPECT_TRUE(seen.insert(ks[0]).second) << name << " shares its keysym";
  }
  EXPECT_EQ(seen.size(), 105u);
}

TEST(vkKeysym, TheExtendedFlagAndLayoutsThatMatter) {
  struct row {
    const char* name;
    std::uint32_t keysym;
  } rows[] = {
      {"Enter", XK_Return},         {"NumpadEnter", XK_KP_Enter}, {"ControlRight", XK_Control_R},
      {"AltRight", XK_Alt_R},       {"ArrowUp", XK_Up},           {"Delete", XK_Delete},
      {"NumpadDivide", XK_KP_Divide}, {"Numpad7", XK_KP_7},       {"KeyQ", XK_q},
      {"Digit0", XK_0},             {"F12", XK_F12},              {"IntlBackslash", XK_less},
      {"Quote", XK_apostrophe},     {"MetaLeft", XK_Super_L},     {"ContextMenu", XK_Menu},
  };
  for (const auto& r : rows) {
    const keyInfo info = keyMap().find(r.name)->second;
    EXPECT_EQ(keysymsForVk(info.vk, info.ext)[0], r.keysym) << r.name;
  }
  // Vk 165 with ext is AltRight, as its row above shows; its second choice serves layouts where
  // that key is AltGr.
  EXPECT_EQ(keysymsForVk(165, true)[1], std::uint32_t{XK_ISO_Level3_Shift});  // AltGr layouts
  EXPECT_EQ(keysymsForVk(0xFF, false)[0], 0u);  // unknown codes are ignored
}

// Code points up to 0xFF that have a Latin-1 keysym keep their value; others become 0x01000000
// plus the code point, so € (U+20AC) gives 0x010020AC.
TEST(vkKeysym, CharactersUseLatin1KeysymsElseUnicodeOnes) {
  EXPECT_EQ(keysymForChar(U'a'), std::uint32_t{XK_a});
  EXPECT_EQ(keysymForChar(U' '), std::uint32_t{XK_space});
  EXPECT_EQ(keysymForChar(U'é'), std::uint32_t{XK_eacute});
  EXPECT_EQ(keysymForChar(U'\u00a0'), std::uint32_t{XK_nobreakspace});
  EXPECT_EQ(keysymForChar(U'€'), 0x010020acu);
  EXPECT_EQ(keysymForChar(U'\u0080'), 0x01000080u);  // a C1 control is no Latin-1 keysym
  EXPECT_EQ(keysymForChar(U'😀'), 0x0101f600u);
}

TEST(cursorBlend, PremultipliedAlphaAndClippingAtEveryEdge) {
  // A 3 × 2 cursor: opaque red, half-transparent premultiplied green, clear.
  const unsigned long argb[6] = {0xffff0000, 0x80008000, 0x00000000,
                                 0xffff0000, 0x80008000, 0x00000000};
  struct row {
    std::int64_t left, top;
    int redPixels;  // how many opaque red pixels land inside the 4 × 3 frame
  } rows[] = {{0, 0, 2}, {-1, 0, 0}, {3, 2, 1}, {-3, 0, 0}, {4, 0, 0}, {0, -1, 1}, {1, 2, 1}};
  for (const auto& r : rows) {
    std::vector<std::uint8_t> frame(4 * 3 * 4, 200);
    blendCursor(frame.data(), 4, 3, cursorImage{argb, 3, 2, r.left, r.top});
    int red = 0;
    for (std::size_t i = 0; i < frame.size(); i += 4) {
      // Pixels are four bytes with red in the third byte, so opaque red reads 0, 0, 255.
      red += frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 255;
    }
    EXPECT_EQ(red, r.redPixels) << r.left << "," << r.top;
  }
  // Pixel 1 of row 0 receives the half-green cursor pixel, and pixel 2 receives the clear one.
  std::vector<std::uint8_t> frame(4 * 3 * 4, 200);
  blendCursor(frame.data(), 4, 3, cursorImage{argb, 3, 2, 0, 0});
  // Half green over 200: 0x80 + 200 × 127 / 255 in green, 200 × 127 / 255 elsewhere.
  EXPECT_EQ(frame[4 + 0], 100);
  EXPECT_EQ(frame[4 + 1], 128 + 100);
  EXPECT_EQ(frame[4 + 2], 100);
  EXPECT_EQ(frame[8 + 1], 200);  // the clear pixel leaves the screen alone
}

// chooseDisplay takes DISPLAY and WAYLAND_DISPLAY and treats an empty DISPLAY as unset. A set
// DISPLAY wins even under Wayland; otherwise only reason is filled.
TEST(displayChoice, DisplayElseWhyNot) {
  EXPECT_EQ(chooseDisplay(":1", nullptr).name, ":1");
  EXPECT_EQ(chooseDisplay(":1", "wayland-0").name, ":1");  // XWayland
  EXPECT_EQ(chooseDisplay(nullptr, nullptr).reason, "no DISPLAY is set");
  EXPECT_EQ(chooseDisplay("", "").reason, "no DISPLAY is set");
  const displayChoice wayland = chooseDisplay(nullptr, "wayland-0");
  EXPECT_TRUE(wayland.name.empty());
  EXPECT_NE(wayland.reason.find("Wayland session without XWayland"), std::string::npos);
  EXPECT_EQ(cannotOpenReason(":9"), "cannot open display :9");
}

}  // namespace
}  // namespace tolvane::x11
