#include "x11/dialog_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace tolvane::x11 {
namespace {

using clock = std::chrono::steady_clock;

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& overrides) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& o : overrides) replaced = replaced || o.substr(0, o.find('=')) == name;
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), overrides.begin(), overrides.end());
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

dialogRun exitedWith(int status) {
  dialogRun r;
  r.end = dialogRun::how::exited;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// waitpid that a signal does not interrupt.
pid_t waitFor(pid_t pid, int* status, int flags) {
  pid_t got;
  do {
    got = waitpid(pid, status, flags);
  } while (got < 0 && errno == EINTR);
  return got;
}

// Ends the child at its deadline: a polite signal, then the hard one.
void endAndReap(pid_t pid, const dialogWaits& waits) {
  kill(pid, SIGTERM);
  const auto hardAt = clock::now() + waits.killGrace;
  int status = 0;
  while (clock::now() < hardAt) {
    if (waitFor(pid, &status, WNOHANG) != 0) return;
    std::this_thread::sleep_for(waits.poll);
  }
  kill(pid, SIGKILL);
  waitFor(pid, &status, 0);
}

}  // namespace

dialogRun runDialog(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    std::optional<std::chrono::nanoseconds> timeout, const dialogWaits& waits) {
  std::vector<std::string> args = argv;
  std::vector<std::string> envStrings = mergedEnvironment(env);
  std::vector<char*> argp = pointers(args);
  std::vector<char*> envp = pointers(envStrings);

  // The dialog gets standard streams on /dev/null and none of our descriptors.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Signals this process ignores or blocks stay out of the dialog's way.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const auto startedAt = clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    dialogRun r;
    r.reason = rc == ENOENT ? argv[0] + " is not installed" : argv[0] + ": " + std::strerror(rc);
    return r;
  }

  int status = 0;
  if (!timeout) {
    waitFor(pid, &status, 0);
    return exitedWith(status);
  }
  const auto deadline = startedAt + *timeout;
  for (;;) {
    const pid_t got = waitFor(pid, &status, WNOHANG);
    if (got == pid) return exitedWith(status);
    if (got < 0) return exitedWith(0x100);  // reaped elsewhere: count as a refusal
    const auto now = clock::now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(std::min<clock::duration>(waits.poll, deadline - now));
  }
  endAndReap(pid, waits);
  dialogRun r;
  r.end = dialogRun::how::timedOut;
  return r;
}

}  // namespace tolvane::x11
