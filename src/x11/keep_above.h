// Keeps a dialog's window above the others. zenity has no option for it, so
// we find its top-level window (the one whose _NET_WM_PID is the dialog's
// process) and, once it shows, ask the window manager to keep it above (the
// EWMH _NET_WM_STATE request) and raise it ourselves, which is all there is
// when no window manager runs. Only a window manager keeps it above later:
// a window raised afterwards covers it where none runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

#include "x11/x_connection.h"

namespace tolvane::x11 {

class aboveKeeper {
 public:
  // displayName is the dialog's display; the search gives up after limit.
  aboveKeeper(std::string displayName, std::chrono::milliseconds limit);
  ~aboveKeeper();
  aboveKeeper(const aboveKeeper&) = delete;
  aboveKeeper& operator=(const aboveKeeper&) = delete;

  // One look for the window of pid (at most one every tenth of a second);
  // true once done: the window was raised, or it cannot be found in time.
  bool step(pid_t pid);

 private:
  struct atoms;
  std::string displayName_;
  std::chrono::steady_clock::time_point giveUpAt_;
  std::chrono::steady_clock::time_point nextLook_;
  std::unique_ptr<xConnection> conn_;  // our own, opened at the first look
  std::unique_ptr<atoms> atoms_;
};

}  // namespace tolvane::x11
