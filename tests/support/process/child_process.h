// A child program with its standard input and output on pipes, read line by
// line with a time limit. Its standard error stays ours.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::testing {

class childProcess {
 public:
  // Starts argv[0] with these arguments; running() tells whether it worked.
  explicit childProcess(const std::vector<std::string>& argv);
  ~childProcess();  // kills a child that is still running
  childProcess(const childProcess&) = delete;
  childProcess& operator=(const childProcess&) = delete;

  bool running() const { return pid_ > 0; }
  bool writeLine(const std::string& line);
  // The next line without its "\n", or nothing at end of output or after the limit.
  std::optional<std::string> readLine(std::chrono::milliseconds limit);
  // Waits for the exit; its status, or -1 if it did not end within the limit.
  int wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buf_;
};

// Runs a program to its end and gives its exit status (-1 when it cannot run).
int runProgram(const std::vector<std::string>& argv);

}  // namespace tolvane::testing
