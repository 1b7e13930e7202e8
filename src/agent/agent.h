// The one agent of the process: it keeps the signalling connection, answers
// connection requests, runs at most one session and ends it in order.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_settings.h"
#include "agent/console_sink.h"
#include "agent/event_log.h"
#include "agent/session.h"
#include "agent/task_group.h"
#include "core/config.h"
#include "core/ice_server.h"
#include "net/websocket.h"
#include "platform/platform.h"
#include "rtc/peer.h"

namespace tolvane {

using dialer = std::function<result<std::unique_ptr<net::wsConnection>>(const std::string& url)>;

// What the agent works with besides its configuration: the desktop, the
// WebRTC stack, the way to the server, the console and the clocks.
struct agentEnv {
  platform& p;
  rtc::peerFactory& peers;
  dialer dial;
  consoleSink& out;
  std::filesystem::path exeDir;  // where the session log lives
  agentTimings timings{};
  agentClocks clocks{};
  std::function<std::tm()> localNow{};    // time stamps of the log (empty: the real one)
  std::function<std::string()> newPin{};  // each new PIN (empty: six secure random digits)
  threadStarter startThread{};            // the agent's tasks (empty: detached threads)
};

// Tasks started for server messages ("connect-request", "answer", "end") that
// may be alive at once. A server that floods requests gets "busy" answers
// beyond it; answers and ends beyond it are dropped.
inline constexpr int maxMessageTasks = 16;

class agent {
 public:
  agent(config cfg, std::string pin, agentEnv env);
  ~agent();
  agent(const agent&) = delete;
  agent& operator=(const agent&) = delete;

  // The run loop: starts the console reader on `console` (none: no reader),
  // then dials, registers, reads and dispatches until the server declares a
  // fatal error and the connection has ended.
  void run(std::istream* console);

  // Writes one message to the server within the write deadline; lost when
  // there is no connection or the write fails.
  void send(const nlohmann::json& message);
  std::shared_ptr<session> current();

  // Dispatches one message read from the server.
  void handle(nlohmann::json message);

  // Ends a session once, whatever the number of callers; "end" goes to the
  // server only when notify is set.
  void endSession(const std::shared_ptr<session>& s, std::string_view reason, bool notify);

  void banner();
  void consoleLoop(std::istream& in);

  // Leaves run() at once: the connection is closed and no redial follows.
  void shutdown();

 private:
  // connection requests and consent
  void onConnectRequest(const nlohmann::json& m);
  bool ipBlocked(const std::string& address);  // caller holds mu
  void reject(const std::string& sessionId, std::string_view reason);
  void clearPrompting();
  // A task for one server message, within maxMessageTasks; false when the
  // bound is reached or no thread could be had (work never runs).
  bool spawnMessageTask(std::string_view name, std::function<void()> work);

  // the session
  void startSession(const std::string& id, const std::string& who, const std::string& ip,
                    const std::string& level, const std::vector<iceServer>& servers);
  void wireCallbacks(const std::shared_ptr<session>& s);
  void onAnswer(const std::shared_ptr<session>& s, const std::string& sdp);
  // Levels the controller, marks the session verified and announces it, unless
  // its end has begun; the end waits for this to finish.
  void confirm(const std::shared_ptr<session>& s);
  void sendLevel(session& s);
  // Writes a session's message to the server unless its end has begun; the
  // check and the write happen together under wmu.
  bool sendUnlessEnded(const session& s, const nlohmann::json& message);
  void sessionTimer(const std::shared_ptr<session>& s);
  void streamScreen(const std::shared_ptr<session>& s);

  void waitOrShutdown(std::chrono::nanoseconds d);
  std::chrono::steady_clock::time_point now() const { return env.clocks.monotonic(); }

  const config cfg;
  agentEnv env;
  platform& p;
  eventLog events;

  // The connection: set and cleared by the run loop, used by send, all under wmu.
  std::mutex wmu;
  std::shared_ptr<net::wsConnection> ws;

  // The PIN, the current session and the request state, under mu.
  std::mutex mu;
  std::string pin;
  std::shared_ptr<session> sess;
  // Questions that may be open: the consent of one request and the safety
  // code of the session it started can overlap for a moment (a quick viewer
  // answers before the request's task has let go), so this counts them.
  int prompting = 0;
  std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> ipFails;
  int allFails = 0;

  std::atomic<bool> fatal{false};
  stopSignal quit;                   // shutdown(): leave run() at once
  std::atomic<int> messageTasks{0};  // alive, of at most maxMessageTasks
  taskGroup tasks;                   // declared last: destroyed (and waited for) first
};

}  // namespace tolvane
