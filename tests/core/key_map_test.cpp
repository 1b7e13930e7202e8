/*
 * Checks the key table, which maps browser key code names to a virtual key number and an
 * extended-key flag. Also checks the short list of system keys that must be in that table.
 */
#include "core/key_map.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(KeyMap, HasAllEntriesWithTheirCodes) {
  // The table holds exactly 105 names, so adding or removing a key must change this count.
  EXPECT_EQ(keyMap().size(), 105u);
  struct c {
    const char* name;
    int vk;
    bool ext;
  };
  // Enter and NumpadEnter share code 13 and are told apart only by the extended flag.
  for (auto [name, vk, ext] : std::initializer_list<c>{{"NumpadEnter", 13, true},
                                                       {"Enter", 13, false},
                                                       {"KeyQ", 81, false},
                                                       {"Digit7", 55, false},
                                                       {"Numpad7", 103, false},
                                                       {"F10", 121, false},
                                                       {"F12", 123, false},
                                                       {"ControlRight", 163, true},
                                                       {"NumpadDivide", 111, true}}) {
    auto it = keyMap().find(name);
    ASSERT_NE(it, keyMap().end()) << name;
    EXPECT_EQ(it->second.vk, vk) << name;
    EXPECT_EQ(it->second.ext, ext) << name;
  }
}

TEST(KeyMap, UnknownNamesAreAbsent) {
  // Lookup is case sensitive, the empty name is absent, and so are keys the table leaves out, such
  // as F13.
  for (const char* name :
       {"keya", "KEYA", "F13", "NumpadEqual", "NumpadComma", "MediaPlayPause", ""}) {
    EXPECT_FALSE(keyMap().contains(name)) << name;
  }
}

TEST(KeyMap, SystemKeysArePressableAtFull) {
  EXPECT_EQ(systemKeys().size(), 3u);
  // Every system key must itself be a table entry, or it could never be pressed.
  for (const auto& k : systemKeys()) EXPECT_TRUE(keyMap().contains(k)) << k;
}

}  // namespace
}  // namespace tolvane
