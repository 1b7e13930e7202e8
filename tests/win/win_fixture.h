// A winPlatform wired to the recording stand-in of Windows, with the pause
// after each typed character written into the stand-in's call log.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "win/stand_in/stand_in_desktop.h"
#include "win/win_platform.h"

namespace tolvane::win {

class winFixture : public ::testing::Test {
 protected:
  static winTiming loggedPauses(standInDesktop& desk) {
    winTiming t;
    t.sleep = [&desk](std::chrono::microseconds d) {
      desk.note("pause " + std::to_string(d.count()) + "us");
    };
    return t;
  }

  standInDesktop desk;
  winPlatform p{desk, loggedPauses(desk)};
};

}  // namespace tolvane::win
