/*
 * Starts and stops a private Xvfb and runs programs against a display, using posix_spawn and
 * pipes. spawnWith builds the argument and environment arrays, replacing inherited variables by
 * name, and wires standard input to /dev/null and standard output to a given descriptor. readAll
 * reads a pipe until EOF, a deadline or a newline, and reapWithin waits for a child's end through
 * a pidfd before calling waitpid. The constructor reads the display number Xvfb writes, stop()
 * sends SIGTERM and then SIGKILL, and runOn collects the output and exit status of a short-lived
 * program.
 */
#include "support/xvfb/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

// The process environment, copied into each child's environment.
extern char** environ;

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

pid_t spawnWith(const std::vector<std::string>& argv, const std::vector<std::string>& env, int outFd,
                bool quiet) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStrings;
  // An inherited variable is dropped when env has one of the same name (the text before '='); e.g.
  // DISPLAY=:0 goes when env holds DISPLAY=:5.
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    bool replaced = false;
    for (const auto& o : env) replaced = replaced || s.substr(0, s.find('=')) == o.substr(0, o.find('='));
    if (!replaced) envStrings.push_back(s);
  }
  // The overrides come after the inherited variables they replace.
  envStrings.insert(envStrings.end(), env.begin(), env.end());
  std::vector<char*> envp;
  // The pointers point into envStrings, which must outlive the spawn call below.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The copy on 1 does not carry O_CLOEXEC, so the child keeps it while the pipe's own descriptors
  // close on exec.
  if (outFd >= 0) posix_spawn_file_actions_adddup2(&fa, outFd, 1);
  if (quiet) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // Every other descriptor from 3 up is closed in the child; this is a glibc extension.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = -1;
  // posix_spawnp searches PATH for args[0]; any nonzero result becomes pid -1.
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Waits for the child's end at most limit; true when it was reaped.
bool reapWithin(pid_t pid, std::chrono::milliseconds limit, int* status) {
  // When pidfd_open fails, the code goes straight to waitpid, which then blocks until the child
  // ends.
  int pfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pfd >= 0) {
    pollfd p{pfd, POLLIN, 0};
    int r;
    // A poll interrupted by a signal is retried with the whole limit again.
    do r = poll(&p, 1, static_cast<int>(limit.count()));
    while (r < 0 && errno == EINTR);
    ::close(pfd);
    // Only a timeout returns false; a readable pidfd or a poll error goes on to waitpid.
    if (r == 0) return false;
  }
  return waitpid(pid, status, 0) == pid;
}

// Reads everything from fd until its end or the deadline.
std::string readAll(int fd, std::chrono::steady_clock::time_point deadline, bool untilNewline) {
  std::string out;
  for (;;) {
    if (untilNewline && out.find('\n') != std::string::npos) return out;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return out;
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return out;
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // EOF comes only when every write end is closed, which is why callers close their copy right
    // after spawning.
    if (n <= 0) return out;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

xvfbServer::xvfbServer(const std::string& size) {
  int fds[2];
  // O_CLOEXEC keeps the pipe out of other children spawned meanwhile.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  // Xvfb writes the number it chose to the descriptor; 1 is the pipe here.
  pid_ = spawnWith({"Xvfb", "-displayfd", "1", "-screen", "0", size, "-nolisten", "tcp", "-noreset"}, {},
                   fds[1], true);
  ::close(fds[1]);
  if (pid_ <= 0) {
    ::close(fds[0]);
    error_ = "Xvfb could not be started (is the xvfb package installed?)";
    return;
  }
  // Reads up to 15 s for the newline that ends the display number.
  const std::string number = readAll(fds[0], std::chrono::steady_clock::now() + 15s, true);
  ::close(fds[0]);
  // EOF or timeout without a full line: the server is killed and reaped, and name_ stays empty, so
  // running() is false.
  if (number.empty() || number.find('\n') == std::string::npos) {
    error_ = "Xvfb gave no display number within 15 s";
    stop();
    return;
  }
  // Not ":" + ...: GCC 12 warns falsely (-Wrestrict) on that when optimising.
  name_ = number.substr(0, number.find('\n'));
  name_.insert(name_.begin(), ':');
}

void xvfbServer::stop() {
  // Does nothing before a start or after an earlier stop, so the destructor and stop() may both
  // run.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Five seconds' grace after SIGTERM, then SIGKILL and a blocking reap.
  if (!reapWithin(pid_, 5000ms, &status)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

xvfbServer::~xvfbServer() { stop(); }

programRun runOn(const std::string& display, const std::vector<std::string>& argv) {
  programRun r;
  int fds[2];
  // A failed pipe or spawn returns status -1 with no output.
  if (pipe2(fds, O_CLOEXEC) != 0) return r;
  // Only DISPLAY is overridden; standard error is inherited because quiet is false.
  const pid_t pid = spawnWith(argv, {"DISPLAY=" + display}, fds[1], false);
  ::close(fds[1]);
  if (pid <= 0) {
    ::close(fds[0]);
    return r;
  }
  // Up to 10 s of output until EOF, then up to 10 s more for the exit.
  r.out = readAll(fds[0], std::chrono::steady_clock::now() + 10s, false);
  ::close(fds[0]);
  int status = 0;
  if (!reapWithin(pid, 10000ms, &status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return r;
  }
  // A child ended by a signal also reports -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace tolvane::testing
