// A private Xvfb on a display number of its own choosing (-displayfd), for
// tests that need a real X server. Started by the constructor, stopped and
// reaped by the destructor; every wait is bounded.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tolvane::testing {

class xvfbServer {
 public:
  // size as Xvfb takes it, e.g. "1280x720x24".
  explicit xvfbServer(const std::string& size = "640x480x24");
  ~xvfbServer();
  xvfbServer(const xvfbServer&) = delete;
  xvfbServer& operator=(const xvfbServer&) = delete;

  bool running() const { return !name_.empty(); }
  const std::string& name() const { return name_; }  // ":N"
  // Why it did not start, when it did not.
  const std::string& error() const { return error_; }
  // Ends the server now, as a display that goes away would.
  void stop();

 private:
  pid_t pid_ = -1;
  std::string name_;
  std::string error_;
};

// Runs a program to its end with DISPLAY set to display, standard output
// captured; -1 as status when it could not run or outlived the limit (10 s).
struct programRun {
  int status = -1;
  std::string out;
};
programRun runOn(const std::string& display, const std::vector<std::string>& argv);

}  // namespace tolvane::testing
