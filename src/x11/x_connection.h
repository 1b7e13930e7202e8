// One X connection with its lock, and the process-wide error handling that
// keeps a failed request or a lost display from ending the process.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"

namespace tolvane::x11 {

struct monitorRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class xConnection {
 public:
  ~xConnection();
  static result<std::unique_ptr<xConnection>> open(const std::string& name);

  // Every Xlib call on display() is made under this lock.
  std::mutex mu;
  Display* display() const { return d_; }
  Window root() const { return DefaultRootWindow(d_); }
  // True once the connection broke; every call after that is skipped.
  bool lost() const { return lost_.load(); }
  // X errors reported for this connection so far.
  unsigned long errors() const;
  // The primary monitor (RandR), else the whole root window; 0 × 0 when lost.
  monitorRect primaryMonitor();

 private:
  explicit xConnection(Display* d) : d_(d) {}
  static void onLost(Display*, void* self);

  Display* d_;
  std::atomic<bool> lost_{false};
  bool randr_ = false;
};

}  // namespace tolvane::x11
