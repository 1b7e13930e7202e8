// The agent's signalling side: the run loop, the one way to write to the
// server, and the dispatcher of the server's messages.
#include "agent/agent.h"

#include "core/console_text.h"
#include "core/messages.h"
#include "core/rand_digits.h"
#include "core/wire_json.h"

namespace tolvane {
namespace {

std::int64_t unixSecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

agentEnv withDefaults(agentEnv e) {
  if (!e.clocks.monotonic) e.clocks.monotonic = [] { return std::chrono::steady_clock::now(); };
  if (!e.clocks.unixSeconds) e.clocks.unixSeconds = unixSecondsNow;
  if (!e.newPin) e.newPin = [] { return randDigits(6); };
  return e;
}

}  // namespace

agent::agent(config c, std::string firstPin, agentEnv e)
    : cfg(std::move(c)),
      env(withDefaults(std::move(e))),
      p(env.p),
      events(env.out, env.exeDir / "tolvane-sessions.log", env.localNow),
      pin(std::move(firstPin)),
      tasks(env.startThread) {}

agent::~agent() {
  shutdown();
  // A session still open when the agent goes away (tests only) must not call
  // back into it: closing the peer connection stops every callback.
  if (auto s = current()) s->pc->close();
  tasks.waitAll();
}

void agent::shutdown() {
  quit.fire();
  std::shared_ptr<net::wsConnection> conn;
  {
    std::lock_guard lock(wmu);
    conn = ws;
  }
  if (conn) conn->close();
}

void agent::waitOrShutdown(std::chrono::nanoseconds d) { quit.waitFor(d); }

void agent::run(std::istream* console) {
  if (console && !tasks.spawn("console", [this, console] { consoleLoop(*console); })) {
    env.out.print("  The console cannot be read (the system has no thread left for it).");
  }

  while (!fatal && !quit.fired()) {
    env.out.print("  Connecting to " + cfg.Server + " ...");
    auto dialled = env.dial(cfg.Server);
    if (!dialled) {
      env.out.print("  Server not reachable. Retrying in 5 seconds...");
      // Why, on a line of its own, so that the person knows what to fix.
      env.out.print("  " + dialled.err().message);
      waitOrShutdown(env.timings.redial);
      continue;
    }
    std::shared_ptr<net::wsConnection> conn = std::move(*dialled);
    {
      std::lock_guard lock(wmu);
      ws = conn;
    }
    if (quit.fired()) conn->close();  // shutdown() may have missed it
    send(registerMessage(cfg.DeviceID, cfg.HostKey));

    // Every message gets a map of its own: some handlers keep it on a task.
    for (;;) {
      auto payload = conn->read();
      if (!payload) break;
      auto message = decodeSignalling(*payload);
      if (!message) break;
      handle(std::move(*message));
    }

    {
      std::lock_guard lock(wmu);
      ws.reset();
    }
    conn->close();
    if (auto s = current()) endSession(s, reasonServerConnectionLost, false);
    if (fatal || quit.fired()) break;
    env.out.print("  Lost connection to server. Retrying in 5 seconds...");
    waitOrShutdown(env.timings.redial);
  }
}

void agent::send(const nlohmann::json& message) {
  std::string text = signallingText(message);
  std::lock_guard lock(wmu);
  if (ws) (void)ws->write(text);
}

bool agent::sendUnlessEnded(const session& s, const nlohmann::json& message) {
  std::string text = signallingText(message);
  std::lock_guard lock(wmu);
  // The end flag is set before the end sends anything, so a message that
  // passes this check goes out before the session's "end".
  if (s.ended) return false;
  if (ws) (void)ws->write(text);
  return true;
}

bool agent::spawnMessageTask(std::string_view name, std::function<void()> work) {
  if (messageTasks.fetch_add(1) >= maxMessageTasks) {
    --messageTasks;
    return false;
  }
  const bool started = tasks.spawn(name, [this, work = std::move(work)] {
    work();
    --messageTasks;
  });
  if (!started) --messageTasks;
  return started;
}

std::shared_ptr<session> agent::current() {
  std::lock_guard lock(mu);
  return sess;
}

void agent::handle(nlohmann::json m) {
  const std::string type = str(m, "type");
  if (type == "end") {
    auto s = current();
    if (s && str(m, "sessionId") == s->id) {
      // Beyond the bound it is dropped: another end of the same session is
      // already on its way.
      (void)spawnMessageTask("end", [this, s] { endSession(s, reasonViewerDisconnected, false); });
    }
  } else if (type == "error") {
    const std::string text = str(m, "message");
    env.out.print("  Server error: " + text);
    if (isTrue(m, "fatal")) {
      fatal = true;
      // On the reading thread: nothing more is read until the person has seen it.
      p.alert("Tolvane", text);
    }
  } else if (type == "answer") {
    auto s = current();
    if (s && str(m, "sessionId") == s->id && !s->answered.exchange(true)) {
      if (!spawnMessageTask("answer", [this, s, sdp = str(m, "sdp")] { onAnswer(s, sdp); })) {
        s->answered = false;  // dropped: a later answer may still be taken
      }
    }
  } else if (type == "registered") {
    env.out.print("  Connected to server.");
    banner();
  } else if (type == "connect-request") {
    const std::string id = str(m, "sessionId");
    if (!spawnMessageTask("request", [this, m = std::move(m)] { onConnectRequest(m); })) {
      reject(id, reasonBusy);
    }
  }
}

}  // namespace tolvane
