/*
 * Runs a child program with posix_spawn, with its standard input and output on pipes that
 * childProcess holds; writeLine feeds input, readLine splits output into lines with a deadline,
 * and wait reaps the child within a time limit through a pidfd. The destructor closes input,
 * allows two seconds for the child to end, then kills it. runProgram is the plain run-to-end form
 * with inherited streams.
 */
#include "support/process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tolvane::testing {
namespace {

// A negative fd leaves that stream inherited; closeA and closeB are the parent's pipe ends, closed
// in the child so it holds no copy. posix_spawn does not search PATH, so argv[0] must be a path.
pid_t spawn(const std::vector<std::string>& argv, int stdinFd, int stdoutFd, int closeA,
            int closeB) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&fa, stdinFd, 0);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&fa, stdoutFd, 1);
  for (int fd : {stdinFd, stdoutFd, closeA, closeB})
    if (fd > 2) posix_spawn_file_actions_addclose(&fa, fd);
  // Nothing else of ours may live on in the child: a socket it inherited
  // would keep a connection open after the test closed it.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = -1;
  // pid stays -1 on failure, which running() then reports as false.
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

}  // namespace

childProcess::childProcess(const std::vector<std::string>& argv) {
  int toChild[2], fromChild[2];
  // O_CLOEXEC keeps the parent's pipe ends out of other children; the dup2 onto descriptors 0 and
  // 1 in the child gives copies without that flag.
  if (pipe2(toChild, O_CLOEXEC) != 0) return;
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    return;
  }
  // If spawning fails, pid_ is -1 but in_ and out_ are still set, so the destructor closes them.
  pid_ = spawn(argv, toChild[0], fromChild[1], toChild[1], fromChild[0]);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
  // Ignored for the whole process, so writing to a dead child makes writeLine return false instead
  // of ending the test.
  signal(SIGPIPE, SIG_IGN);  // a child that died must not take the test with it
}

childProcess::~childProcess() {
  // Closing input first lets a child that reads until end of input exit on its own within the
  // two-second wait.
  if (in_ >= 0) ::close(in_);
  if (pid_ > 0 && wait(std::chrono::milliseconds(2000)) == -1) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
}

bool childProcess::writeLine(const std::string& line) {
  std::string data = line + "\n";
  std::size_t done = 0;
  while (done < data.size()) {
    // Loops because write may take only part of the data; a result of 0 or any error other than
    // EINTR gives false.
    ssize_t n = ::write(in_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> childProcess::readLine(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Lines already buffered are returned before any new read, so one read that holds several
    // lines serves several calls.
    if (auto nl = buf_.find('\n'); nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Recomputed each round, so a 500 ms limit with 200 ms already spent leaves poll 300 ms.
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char chunk[65536];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // End of output gives nothing; bytes after the last "\n" stay in buf_ and are never returned
    // as a line.
    if (n <= 0) return std::nullopt;
    buf_.append(chunk, static_cast<std::size_t>(n));
  }
}

int childProcess::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  // waitpid has no time-out; the child's pidfd becomes readable when it ends.
  int pfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (pfd >= 0) {
    pollfd p{pfd, POLLIN, 0};
    int r;
    do r = poll(&p, 1, static_cast<int>(limit.count()));
    while (r < 0 && errno == EINTR);
    ::close(pfd);
    // On a time-out the child keeps running and pid_ is kept, so wait can be called again.
    if (r == 0) return -1;
  }
  int st = 0;
  if (waitpid(pid_, &st, 0) != pid_) return -1;
  pid_ = -1;
  // A death by signal maps to 128 plus the signal number, so SIGKILL (9) gives 137.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

int runProgram(const std::vector<std::string>& argv) {
  pid_t pid = spawn(argv, -1, -1, -1, -1);
  if (pid <= 0) return -1;
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  // Unlike wait, a child ended by a signal gives -1 here.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace tolvane::testing
