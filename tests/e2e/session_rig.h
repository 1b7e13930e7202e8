// One agent with its real signalling client and WebRTC stack on loopback, a
// test signalling server it has registered at, and a fake desktop.
#pragma once

#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/agent_fixture.h"
#include "net/websocket.h"
#include "rtc/webrtcbin_peer.h"
#include "support/signal_server/signal_server.h"

namespace tolvane::testing {

// Holds an agent on its own thread against a test signalServer, with the server side of its
// connection in conn for scripted replies; members start in declaration order, which the
// references p, console and dir rely on.
class sessionRig {
 public:
  explicit sessionRig(std::unique_ptr<fakePlatform> desktop = std::make_unique<fakePlatform>())
      : desktop_(std::move(desktop)), p(*desktop_) {}

  // stop joins the agent's thread before the members it uses are destroyed; a joinable std::thread
  // at destruction would terminate the process.
  ~sessionRig() { stop(); }

  // Starts the agent and answers its registration; false when that failed.
  bool start() {
    server = signalServer::start(false);
    if (!server) return false;
    rtc::webrtcbinOptions o;
    // Loopback-only hosts keep the peers' candidates on this machine.
    o.hosts = rtc::hostAddresses::loopbackOnly;
    peers = rtc::newWebrtcbinFactory(o);
    cfg.Server = server->url();
    agentTimings t;
    t.redial = std::chrono::milliseconds(50);
    t.iceWait = std::chrono::seconds(5);
    a = std::make_unique<agent>(
        cfg, pins.first(),
        agentEnv{.p = p,
                 .peers = *peers,
                 .dial = [](const std::string& url) { return net::dial(url, {}); },
                 .out = out,
                 .exeDir = dir,
                 .timings = t,
                 .newPin = pins.source()});
    // The agent reads its console from keyboard, so typing into keyboard reaches it.
    runner = std::thread([this] { a->run(&console); });
    conn = server->accept();
    if (!conn || !next("register")) return false;
    conn->sendText(R"({"type":"registered"})");
    // Succeeds only when the line has appeared exactly once by the time waitFor returns.
    return out.waitFor("  Connected to server.") == 1;
  }

  void stop() {
    // Ending the typed input first lets a run loop waiting on console return; a repeated call, as
    // from the destructor after stop, finds nothing to join or reset.
    keyboard.end();
    if (a) a->shutdown();
    if (runner.joinable()) runner.join();
    a.reset();
  }

  // The next message of this type from the agent; others are kept in `seen`.
  std::optional<nlohmann::json> next(const std::string& type) {
    // At most 50 messages are read before giving up.
    for (int i = 0; i < 50; ++i) {
      auto text = conn->readText();
      if (!text) return std::nullopt;
      // Parsing without exceptions turns bad text into a discarded value, which is no object and
      // so lands in seen.
      auto m = nlohmann::json::parse(*text, nullptr, false);
      if (!text->ends_with("}\n")) badFrames.push_back(*text);
      if (m.is_object() && m.value("type", "") == type) return m;
      seen.push_back(m);
    }
    return std::nullopt;
  }

  void request(const std::string& id, const std::string& level) {
    conn->sendText(nlohmann::json{
        {"type", "connect-request"},
        {"sessionId", id},
        {"viewerName", "Maria"},
        {"viewerIp", "127.0.0.1"},
        {"pin", pins.current()},
        {"level",
         level}}.dump());
  }
  void answer(const std::string& id, const std::string& sdp) {
    conn->sendText(nlohmann::json{{"type", "answer"}, {"sessionId", id}, {"sdp", sdp}}.dump());
  }

  pinSequence pins;
  std::unique_ptr<fakePlatform> desktop_;
  fakePlatform& p;
  recordingConsole out;
  typedInput keyboard;
  std::istream console{&keyboard};
  std::unique_ptr<signalServer> server;
  std::unique_ptr<rtc::peerFactory> peers;
  scratchDir scratch{"tolvane-rig-"};
  const std::filesystem::path& dir = scratch.path();
  config cfg = testConfig("");
  std::unique_ptr<agent> a;
  std::thread runner;
  std::shared_ptr<signalConnection> conn;
  std::vector<nlohmann::json> seen;
  std::vector<std::string> badFrames;  // messages not ending in "}\n"
};

}  // namespace tolvane::testing
