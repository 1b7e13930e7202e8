// The agent's signalling side: the run loop, the one way to write to the
// server, and the dispatcher of the server's messages.
#include "agent/agent.h"

#include "core/console_text.h"
#include "core/messages.h"
#include "core/wire_json.h"

namespace tolvane {
namespace {

std::int64_t unixSecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

agentEnv withDefaultClocks(agentEnv env) {
  if (!env.clocks.monotonic) env.clocks.monotonic = [] { return std::chrono::steady_clock::now(); };
  if (!env.clocks.unixSeconds) env.clocks.unixSeconds = unixSecondsNow;
  return env;
}

}  // namespace

agent::agent(config c, std::string firstPin, agentEnv env)
    : cfg(std::move(c)),
      env_(withDefaultClocks(std::move(env))),
      p(env_.p),
      log_(env_.out, env_.exeDir / "tolvane-sessions.log", env_.localNow),
      pin(std::move(firstPin)) {}

agent::~agent() {
  shutdown();
  // A session still open when the agent goes away (tests only) must not call
  // back into it: closing the peer connection stops every callback.
  if (auto s = current()) s->pc->close();
  tasks_.waitAll();
}

void agent::shutdown() {
  quit_.fire();
  std::shared_ptr<net::wsConnection> conn;
  {
    std::lock_guard lock(wmu);
    conn = ws;
  }
  if (conn) conn->close();
}

void agent::waitOrShutdown(std::chrono::nanoseconds d) { quit_.waitFor(d); }

void agent::run(std::istream* console) {
  if (console) tasks_.spawn([this, console] { consoleLoop(*console); });

  while (!fatal && !quit_.fired()) {
    env_.out.print("  Connecting to " + cfg.Server + " ...");
    auto dialled = env_.dial(cfg.Server);
    if (!dialled) {
      env_.out.print("  Server not reachable. Retrying in 5 seconds...");
      // Why, on a line of its own, so that the person knows what to fix.
      env_.out.print("  " + dialled.err().message);
      waitOrShutdown(env_.timings.redial);
      continue;
    }
    std::shared_ptr<net::wsConnection> conn = std::move(*dialled);
    {
      std::lock_guard lock(wmu);
      ws = conn;
    }
    if (quit_.fired()) conn->close();  // shutdown() may have missed it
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
    if (fatal || quit_.fired()) break;
    env_.out.print("  Lost connection to server. Retrying in 5 seconds...");
    waitOrShutdown(env_.timings.redial);
  }
}

void agent::send(const nlohmann::json& message) {
  std::string text = signallingText(message);
  std::lock_guard lock(wmu);
  if (ws) (void)ws->write(text);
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
      tasks_.spawn([this, s] { endSession(s, reasonViewerDisconnected, false); });
    }
  } else if (type == "error") {
    const std::string text = str(m, "message");
    env_.out.print("  Server error: " + text);
    if (isTrue(m, "fatal")) {
      fatal = true;
      // On the reading thread: nothing more is read until the person has seen it.
      p.alert("Tolvane", text);
    }
  } else if (type == "answer") {
    auto s = current();
    if (s && str(m, "sessionId") == s->id && !s->answered.exchange(true)) {
      tasks_.spawn([this, s, sdp = str(m, "sdp")] { onAnswer(s, sdp); });
    }
  } else if (type == "registered") {
    env_.out.print("  Connected to server.");
    banner();
  } else if (type == "connect-request") {
    tasks_.spawn([this, m = std::move(m)] { onConnectRequest(m); });
  }
}

}  // namespace tolvane
