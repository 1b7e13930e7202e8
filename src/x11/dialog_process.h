// Runs a dialog program as a child process: started with posix_spawnp and an
// argument vector (never a shell), waited for with an optional deadline,
// ended and reaped when the deadline passes, so no dialog outlives its question.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::x11 {

struct dialogRun {
  enum class how { exited, timedOut, notStarted };
  how end = how::notStarted;
  int status = -1;     // the exit status when end is exited; -1 for a signal
  std::string reason;  // why it did not start
};

struct dialogWaits {
  // How often the child is looked at while a deadline runs.
  std::chrono::milliseconds poll{20};
  // After SIGTERM at the deadline, how long before SIGKILL.
  std::chrono::milliseconds killGrace{1000};
};

// argv[0] is the program, found on PATH. env replaces the environment's
// entries of the same names (e.g. "DISPLAY=:3"). No deadline waits forever.
dialogRun runDialog(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    std::optional<std::chrono::nanoseconds> timeout, const dialogWaits& waits = {});

}  // namespace tolvane::x11
