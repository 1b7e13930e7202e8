/*
 * Checks that levelMessage writes compact JSON with keys in byte order: level, t and verified.
 */
#include "input/level_message.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(LevelMessage, CompactWithNamesInByteOrder) {
  EXPECT_EQ(levelMessage("standard", true), R"({"level":"standard","t":"level","verified":true})");
  EXPECT_EQ(levelMessage("view", false), R"({"level":"view","t":"level","verified":false})");
}

}  // namespace
}  // namespace tolvane
