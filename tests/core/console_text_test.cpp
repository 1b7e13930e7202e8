/*
 * Checks the console text helpers: how a device ID is grouped for reading, the exact banner shown
 * while waiting for help, and the timestamp prefix on event lines. The expectations pin byte-exact
 * output, so any change to spacing or wording in the helpers must be made here too.
 */
#include "core/console_text.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(ConsoleText, FmtIdGroupsOfThree) {
  // fmtID writes two groups of three and then the rest as it is. Ten digits leave a four-digit
  // last group, six digits leave a trailing space before an empty tail, and two digits still give
  // two trailing spaces.
  EXPECT_EQ(fmtID("123456789"), "123 456 789");
  EXPECT_EQ(fmtID("1234567890"), "123 456 7890");
  EXPECT_EQ(fmtID("123456"), "123 456 ");
  EXPECT_EQ(fmtID("12"), "12  ");  // never reached from a valid config; must not crash
}

TEST(ConsoleText, BannerLines) {
  // The rule is a two-space indent and 54 equals signs, framing the banner above and below.
  const std::string rule = "  " + std::string(54, '=');
  EXPECT_EQ(bannerText("123456789", "012345", "full"),
            "\n" + rule +
                "\n"
                "    Tolvane 1.0 - this computer is ready for remote support\n"
                "\n"
                "    Device ID :  123 456 789\n"
                "    PIN       :  012345   (changes after every session)\n"
                "    Max access:  FULL CONTROL\n"
                "\n"
                "    Only give these to someone YOU contacted for help.\n"
                "    In a Tolvane meeting? Use Remote help to share them.\n"
                "    Close this window to stop all remote access.\n" +
                rule + "\n");
  // Only the access line is checked for "limited", since the rest of the banner is the same as in
  // the full case.
  EXPECT_NE(
      bannerText("123456789", "000000", "limited").find("    Max access:  LIMITED (mouse only)\n"),
      std::string::npos);
}

TEST(ConsoleText, EventLineStamp) {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  // tm_mon counts from zero, so 4 prints as 05. Single-digit hour, minute and second are padded
  // with a zero.
  t.tm_mon = 4;
  t.tm_mday = 1;
  t.tm_hour = 4;
  t.tm_min = 3;
  t.tm_sec = 7;
  EXPECT_EQ(eventLine(t, "Wrong PIN from 'a' (b)"), "2024-05-01 04:03:07  Wrong PIN from 'a' (b)");
}

}  // namespace
}  // namespace tolvane
