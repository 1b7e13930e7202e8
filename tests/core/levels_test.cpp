/*
 * Tests the access levels, ranked from view at 0 to full at 3, and the helpers that rank, compare,
 * label and list the capabilities of each.
 */
#include "core/levels.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(Levels, RankIsByteForByte) {
  EXPECT_EQ(LevelIndex("view"), 0);
  EXPECT_EQ(LevelIndex("full"), 3);
  // Any string not spelled exactly like a level ranks -1, including a change of case or a trailing
  // space.
  for (const char* s : {"", "Full", "FULL", "admin", "full "}) EXPECT_EQ(LevelIndex(s), -1) << s;
}

TEST(Levels, MinLevelTakesTheLowerAndTreatsUnknownAsView) {
  struct c {
    const char *a, *b, *want;
  };
  // MinLevel returns view whenever either side is unknown, so a bad value can only narrow access.
  for (auto [a, b, want] : std::initializer_list<c>{{"full", "standard", "standard"},
                                                    {"standard", "full", "standard"},
                                                    {"limited", "limited", "limited"},
                                                    {"admin", "full", "view"},
                                                    {"full", "", "view"}}) {
    EXPECT_EQ(MinLevel(a, b), want) << a << " " << b;
  }
}

TEST(Levels, LabelsAndCaps) {
  EXPECT_EQ(LevelLabels("full"), "FULL CONTROL");
  EXPECT_EQ(LevelLabels("limited"), "LIMITED (mouse only)");
  EXPECT_EQ(LevelLabels("Full"), "");
  EXPECT_TRUE(LevelCaps("view").empty());
  EXPECT_TRUE(LevelCaps("nope").empty());
  // view and unknown levels grant nothing. standard has two capabilities, neither of them text,
  // and full includes system_keys.
  EXPECT_EQ(LevelCaps("standard").size(), 2u);
  EXPECT_TRUE(LevelCaps("full").contains("system_keys"));
  EXPECT_FALSE(LevelCaps("standard").contains("text"));
}

}  // namespace
}  // namespace tolvane
