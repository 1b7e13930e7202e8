#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "win/proc_table.h"
#include "win/stand_in/stand_in_desktop.h"

namespace tolvane::win {
namespace {

TEST(WinProcTable, EveryProcedureBindsFromItsOwnLibrary) {
  standInDesktop desk;
  procTable procs(desk);
  // The stand-in hands a procedure out only from the library it lives in.
  for (int i = 0; i < procCount; ++i) {
    EXPECT_TRUE(procs.available(static_cast<proc>(i))) << procRows[i].name;
  }
}

TEST(WinProcTable, SimultaneousFirstUseLoadsAndLooksUpOnce) {
  standInDesktop desk;
  procTable procs(desk);
  constexpr int threads = 8;
  // The latch releases all eight threads together so their first calls race. Every thread must
  // still get the same SendInput pointer, and each library and procedure must be opened or looked
  // up exactly once.
  std::latch start(threads);
  std::vector<std::thread> pool;
  std::vector<void*> seen(threads);
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      start.arrive_and_wait();
      seen[t] = reinterpret_cast<void*>(procs.SendInput());
      (void)procs.BitBlt();
      (void)procs.SetConsoleTitleW();
      (void)procs.MapVirtualKeyW();
      (void)procs.available(proc::MessageBoxTimeoutW);
    });
  }
  for (auto& th : pool) th.join();

  for (void* f : seen) EXPECT_EQ(f, seen[0]);
  EXPECT_NE(seen[0], nullptr);
  EXPECT_EQ(desk.libraryOpens("user32.dll"), 1);
  EXPECT_EQ(desk.libraryOpens("gdi32.dll"), 1);
  EXPECT_EQ(desk.libraryOpens("kernel32.dll"), 1);
  for (const char* name :
       {"SendInput", "BitBlt", "SetConsoleTitleW", "MapVirtualKeyW", "MessageBoxTimeoutW"}) {
    EXPECT_EQ(desk.procLookups(name), 1) << name;
  }
}

TEST(WinProcTable, MissingOptionalProcedureIsReportedNotFatal) {
  standInDesktop desk;
  desk.removeProc("SetProcessDpiAwarenessContext");
  procTable procs(desk);
  EXPECT_FALSE(procs.available(proc::SetProcessDpiAwarenessContext));
  EXPECT_FALSE(procs.available(proc::SetProcessDpiAwarenessContext));
  EXPECT_EQ(desk.procLookups("SetProcessDpiAwarenessContext"), 1);  // not retried
  EXPECT_NE(procs.SetProcessDPIAware(), nullptr);
}

TEST(WinProcTable, MissingRequiredProcedureStopsNamingItAndItsLibrary) {
  // The threadsafe style runs each death test in a freshly started copy of the test binary instead
  // of a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  {
    standInDesktop desk;
    desk.removeProc("SendInput");
    procTable procs(desk);
    EXPECT_EXIT((void)procs.SendInput(), ::testing::ExitedWithCode(1),
                "procedure SendInput not found in user32\\.dll");
  }
  {
    standInDesktop desk;
    desk.removeLibrary("gdi32.dll");
    procTable procs(desk);
    EXPECT_EXIT((void)procs.BitBlt(), ::testing::ExitedWithCode(1),
                "cannot load gdi32\\.dll \\(needed for BitBlt\\)");
    // Procedures of the other libraries are untouched.
    EXPECT_NE(procs.GetDC(), nullptr);
  }
}

}  // namespace
}  // namespace tolvane::win
