// The relay program over loopback TLS: the agent's own binary registers at
// it, scripted viewers ask for sessions, and hostile peers try what they
// should not be able to.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "agent/agent_fixture.h"
#include "relay_rig.h"

namespace tolvane::relay::testing {
namespace {

using tolvane::testing::childProcess;

// deviceA is the only device ID that ever registers in these tests; the offline case uses a
// different nine-digit ID. keyA and keyB are 64-character host keys that differ only in their fill
// character, so registering deviceA with keyB collides with a binding made with keyA.
constexpr const char* deviceA = "314159265";
const std::string keyA(64, 'a'), keyB(64, 'b');

// The agent's binary alone in a folder with a fixed identity, trusting the
// private CA, dialling the relay.
class agentProcess {
 public:
  // The binary is copied into dir under a fixed name with its config beside it, and the child
  // starts at once, so dir must already exist; the tests create it before constructing.
  agentProcess(const fs::path& dir, const std::string& server, const std::string& device,
               const std::string& key) {
    fs::copy_file(TOLVANE_BINARY, dir / "tolvane", fs::copy_options::overwrite_existing);
    writeFile(
        dir / "tolvane.json",
        json{{"server", server}, {"device_id", device}, {"host_key", key}, {"max_level", "full"}}
            .dump());
    // Launching through /usr/bin/env points only the agent's TLS trust at the test CA through
    // SSL_CERT_FILE, leaving the test process's own environment unchanged.
    child = std::make_unique<childProcess>(std::vector<std::string>{
        "/usr/bin/env", "SSL_CERT_FILE=" + tolvane::testing::certificates().caFile,
        (dir / "tolvane").string()});
  }
  // Reads the agent's output until a line holds text; the PIN of banners seen is kept.
  bool waitLine(const std::string& text, std::chrono::milliseconds limit = waitLimit) {
    // One deadline covers the whole wait: each readLine gets only the time that remains, so a
    // stream of non-matching lines cannot stretch the total past limit.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto line = child->readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now()));
      // An empty result from readLine ends the wait as a failure.
      if (!line) return false;
      // Every line read, matching or not, goes into output, so a failed assertion can print the
      // agent's whole transcript.
      output += *line + "\n";
      // The PIN is the six characters after the 13-character label; for example "PIN       :
      // 482913" gives "482913". This check runs before the match, so waitLine("PIN") also records
      // the PIN from the line it stops on.
      if (auto at = line->find("PIN       :  "); at != std::string::npos)
        pin = line->substr(at + 13, 6);
      if (line->find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::unique_ptr<childProcess> child;
  std::string pin, output;
};

// One HTTPS GET to the relay, trusting the private CA; the response, or an
// empty one with result 0 when it did not come within waitLimit.
boost::beast::http::response<boost::beast::http::string_body> httpsGet(std::uint16_t port,
                                                                       const std::string& target) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  namespace http = beast::http;
  // Each call has its own io_context, and the asynchronous chain below only progresses inside
  // run_for.
  asio::io_context ioc;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ctx.load_verify_file(tolvane::testing::certificates().caFile);
  // With the test CA loaded and verify_peer set, the handshake fails unless the relay's
  // certificate chains to that CA.
  ctx.set_verify_mode(asio::ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> s(ioc, ctx);
  http::request<http::empty_body> req(http::verb::get, target, 11);
  req.set(http::field::host, "127.0.0.1");
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
  // Each step starts the next only on success; any error ends the chain, and res is returned as it
  // stands.
  s.next_layer().async_connect(at, [&](beast::error_code ec) {
    if (ec) return;
    s.async_handshake(asio::ssl::stream_base::client, [&](beast::error_code ec) {
      if (ec) return;
      http::async_write(s, req, [&](beast::error_code ec, std::size_t) {
        // The read's completion ignores its error, so whatever was parsed into res by then is
        // returned.
        if (!ec) http::async_read(s, buf, res, [](beast::error_code, std::size_t) {});
      });
    });
  });
  // waitLimit bounds the whole exchange; handlers that have not run by then are dropped when ioc
  // is destroyed.
  ioc.run_for(waitLimit);
  return res;
}

class relayE2e : public ::testing::Test {
 protected:
  // Each test gets a fresh folder. Relay state kept under it carries over to a second relayProcess
  // built on the same path.
  scratchFolder dir{"tolvane-relay-e2e-"};
};

TEST_F(relayE2e, RealAgentServesViewersThroughTheRelay) {
  relayProcess relay(dir.path);
  ASSERT_TRUE(relay.up());
  fs::create_directories(dir.path / "agent");
  agentProcess agent(dir.path / "agent", relay.url("/ws/remote"), deviceA, keyA);
  // waitLine consumes lines as it reads, so these two waits require "Connected" to appear before
  // the PIN banner.
  ASSERT_TRUE(agent.waitLine("  Connected to server.")) << agent.output;
  ASSERT_TRUE(agent.waitLine("PIN")) << agent.output;
  ASSERT_EQ(agent.pin.size(), 6u);
  // This PIN always differs from the real one: 000000, or 111111 when the agent's PIN happens to
  // be 000000.
  const std::string wrongPin = agent.pin == "000000" ? "111111" : "000000";

  wsPeer viewer(relay.url("/ws/viewer"));
  ASSERT_TRUE(viewer.connected()) << viewer.error;

  // Each case holds a label, the device ID and PIN to send, and the expected error code or refusal
  // reason.
  struct c {
    const char* name;
    std::string device, pin, want;
  };
  // All cases share one viewer and run in order; the wrong-PIN case is what produces the agent log
  // line checked after the loop.
  for (const auto& t : {c{"offline device", "271828182", agent.pin, "device-offline"},
                        c{"wrong PIN", deviceA, wrongPin, "Wrong PIN."},
                        c{"right PIN, headless agent", deviceA, agent.pin,
                          "The remote user declined the request."}}) {
    viewer.send(connectRequest(t.device, t.pin));
    auto m = viewer.next();
    ASSERT_TRUE(m) << t.name;
    // When the relay refuses a request itself, the reply is an error with a code and the loop
    // moves on. Otherwise a session was opened, and the agent's verdict follows as a
    // connect-response.
    if ((*m)["type"] == "error") {
      EXPECT_EQ((*m)["code"], t.want) << t.name;
      continue;
    }
    ASSERT_EQ((*m)["type"], "session") << t.name;
    auto r = viewer.nextOf("connect-response");
    ASSERT_TRUE(r) << t.name;
    // The agent binary has no desktop to approve the request, so even the right PIN ends in a
    // decline with the expected reason.
    EXPECT_EQ((*r)["accepted"], false) << t.name;
    EXPECT_EQ((*r)["reason"], t.want) << t.name;
    EXPECT_EQ((*r)["sessionId"], (*m)["sessionId"]) << t.name;
  }
  // The agent saw the viewer's address as the relay gave it.
  ASSERT_TRUE(agent.waitLine("Wrong PIN from 'Maria' (127.0.0.1)")) << agent.output;

  // Nothing secret in the relay's log.
  EXPECT_EQ(relay.stop(), 0);
  // After the relay stops, each of its log lines is checked for the PIN and the host key.
  for (const auto& l : relay.lines()) {
    EXPECT_EQ(l.find(agent.pin), std::string::npos) << l;
    EXPECT_EQ(l.find(keyA), std::string::npos) << l;
  }
}

TEST_F(relayE2e, WrongHostKeyStopsTheAgentWithTheReason) {
  relayProcess relay(dir.path);
  ASSERT_TRUE(relay.up());
  {
    // This block closes the owner's connection before the real agent dials, so the refusal must
    // come from the stored binding to keyB rather than from a live connection.
    wsPeer owner(relay.url("/ws/remote"));  // the device ID's first owner
    owner.send(registration(deviceA, keyB));
    ASSERT_TRUE(owner.nextOf("registered"));
  }
  fs::create_directories(dir.path / "agent");
  agentProcess agent(dir.path / "agent", relay.url("/ws/remote"), deviceA, keyA);
  // The lambda runs while the failure message is built and appends the relay's full log to the
  // agent's output.
  ASSERT_TRUE(agent.waitLine("  Server error: This device ID belongs to another computer"))
      << agent.output << [&] {
           std::string s;
           for (auto& l : relay.lines()) s += l + "\n";
           return s;
         }();
  ASSERT_TRUE(agent.waitLine("  Stopped. You can close this window.")) << agent.output;
  // The agent must stop without ever reporting a connection.
  EXPECT_EQ(agent.output.find("Connected to server."), std::string::npos);
}

TEST_F(relayE2e, RestartKeepsBindingsAndAgentsComeBack) {
  // The port outlives the first relay so the second one listens where the agent keeps dialling.
  std::uint16_t port = 0;
  fs::create_directories(dir.path / "agent");
  // The agent is declared outside the block, so it survives the first relay, sees the drop and
  // retries.
  std::unique_ptr<agentProcess> agent;
  {
    relayProcess relay(dir.path);
    ASSERT_TRUE(relay.up());
    port = relay.port();
    agent =
        std::make_unique<agentProcess>(dir.path / "agent", relay.url("/ws/remote"), deviceA, keyA);
    ASSERT_TRUE(agent->waitLine("  Connected to server.")) << agent->output;
    ASSERT_TRUE(relay.waitLog("event=agent-registered"));
    EXPECT_EQ(relay.stop(), 0);  // graceful: the agent is told to come back
    ASSERT_TRUE(relay.waitLog("event=stopped"));
  }
  ASSERT_TRUE(agent->waitLine("  Lost connection to server. Retrying in 5 seconds..."))
      << agent->output;

  // The same folder brings the same stored bindings, with no extra arguments and the same port.
  relayProcess again(dir.path, {}, port);
  ASSERT_TRUE(again.up());
  // The wait is 20s because the agent only retries after 5 seconds.
  auto l = again.waitLog("event=agent-registered", 20s);
  ASSERT_TRUE(l) << agent->output;
  // first=no shows the relay recognised deviceA from its stored binding.
  EXPECT_EQ(relayProcess::field(*l, "first"), "no");
  EXPECT_TRUE(agent->waitLine("  Connected to server.", 20s)) << agent->output;

  // The binding came from the database, not from the agent's return.
  wsPeer thief(again.url("/ws/remote"));
  // A fatal error and a closed socket for keyB show that the keyA binding held after the restart.
  thief.send(registration(deviceA, keyB));
  auto e = thief.nextOf("error");
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["fatal"], true);
  EXPECT_TRUE(thief.waitEnded());
}

// An agent that can hold a session: the agent's own code with the real
// signalling client, over a fake WebRTC stack and a desktop that says yes.
TEST_F(relayE2e, ViewerThatLeavesEndsTheAgentsSession) {
  relayProcess relay(dir.path);
  ASSERT_TRUE(relay.up());
  tolvane::testing::fakePlatform desktop;
  desktop.setScreen(1280, 720);
  // Unlike the headless binary, this fake desktop approves the prompt, so the session goes on to
  // an offer.
  desktop.answerOtherwise(true);
  tolvane::testing::fakePeerFactory peers;
  tolvane::testing::recordingConsole out;
  tolvane::testing::typedInput keyboard;
  // The agent reads its console from keyboard; calling end() on it gives the agent end of input.
  std::istream console(&keyboard);
  config cfg = tolvane::testing::testConfig(relay.url("/ws/remote"));
  net::wsSettings ws;
  ws.extraRootsFile = tolvane::testing::certificates().caFile;
  agent a(cfg, "246810",
          agentEnv{.p = desktop,
                   .peers = peers,
                   .dial = [ws](const std::string& url) { return net::dial(url, ws); },
                   .out = out,
                   .exeDir = dir.path,
                   .timings = tolvane::testing::fastTimings()});
  // run() blocks, so it runs on its own thread.
  std::thread runner([&] { a.run(&console); });
  // The destructor runs on every exit, including an ASSERT's early return: it ends input, shuts
  // the agent down, then joins. Because join is declared after runner and a, it is destroyed
  // first, so the thread is joined before a and runner are destroyed.
  struct joiner {
    std::thread& t;
    agent& a;
    tolvane::testing::typedInput& k;
    ~joiner() {
      k.end();
      a.shutdown();
      t.join();
    }
  } join{runner, a, keyboard};
  ASSERT_EQ(out.waitFor("  Connected to server."), 1u);

  {
    wsPeer viewer(relay.url("/ws/viewer"));
    viewer.send(connectRequest(cfg.DeviceID, "246810"));
    auto r = viewer.nextOf("connect-response");
    ASSERT_TRUE(r);
    ASSERT_EQ((*r)["accepted"], true) << r->dump();
    auto offer = viewer.nextOf("offer");
    ASSERT_TRUE(offer);
    EXPECT_EQ((*offer)["level"], "full");
  }  // the viewer's connection closes here
  // The agent's notice shows the relay passed the viewer's departure on to the agent.
  EXPECT_EQ(out.waitFor("Viewer disconnected"), 1u);
  ASSERT_TRUE(relay.waitLog("event=viewer-gone"));
}

TEST_F(relayE2e, HostilePeersGetNothingThrough) {
  relayProcess relay(dir.path);
  ASSERT_TRUE(relay.up());
  wsPeer agent(relay.url("/ws/remote"));
  agent.send(registration(deviceA, keyA));
  ASSERT_TRUE(agent.nextOf("registered"));

  // A flood of requests from one address: five pass, the rest are limited.
  wsPeer flood(relay.url("/ws/viewer"));
  int forwarded = 0, limited = 0;
  // Every request's reply is read before the next is sent, so each of the 20 requests is counted
  // exactly once.
  for (int i = 0; i < 20; ++i) {
    flood.send(connectRequest(deviceA, "123456"));
    auto m = flood.next();
    ASSERT_TRUE(m);
    if ((*m)["type"] == "session") {
      ++forwarded;
      // Each forwarded session is ended, and the end echo awaited, before the next request goes
      // out.
      flood.send({{"v", 1}, {"type", "end"}, {"sessionId", (*m)["sessionId"]}});
      ASSERT_TRUE(flood.nextOf("end"));
    } else {
      EXPECT_EQ((*m)["code"], "rate-limited");
      ++limited;
    }
  }
  // 5 forwarded plus 15 limited accounts for all 20 requests.
  EXPECT_EQ(forwarded, 5);
  EXPECT_EQ(limited, 15);
  int requests = 0;
  while (auto m = agent.next(300ms)) requests += (*m)["type"] == "connect-request";
  EXPECT_EQ(requests, 5);
}

TEST_F(relayE2e, NoViewerReachesWhatIsNotItsOwn) {
  relayProcess relay(dir.path);
  ASSERT_TRUE(relay.up());
  wsPeer agent(relay.url("/ws/remote"));
  agent.send(registration(deviceA, keyA));
  ASSERT_TRUE(agent.nextOf("registered"));

  // Both viewers connect from the same address, so only session ownership separates them.
  wsPeer owner(relay.url("/ws/viewer")), intruder(relay.url("/ws/viewer"));
  owner.send(connectRequest(deviceA, "123456"));
  auto s = owner.nextOf("session");
  ASSERT_TRUE(s);
  const std::string sid = (*s)["sessionId"];
  ASSERT_TRUE(agent.nextOf("connect-request"));
  // The raw peer plays the agent here, accepting and then offering; its messages carry no "v"
  // field, unlike the viewers'.
  agent.send({{"type", "connect-response"}, {"sessionId", sid}, {"accepted", true}});
  agent.send({{"type", "offer"}, {"sessionId", sid}, {"sdp", "v=0"}, {"level", "full"}});
  ASSERT_TRUE(owner.nextOf("offer"));

  // An answer for a session this viewer never got.
  intruder.send({{"v", 1}, {"type", "answer"}, {"sessionId", sid}, {"sdp", "v=0 evil"}});
  auto e = intruder.next();
  ASSERT_TRUE(e);
  // sid is a real session, but it belongs to owner, so the relay answers intruder with
  // unknown-session.
  EXPECT_EQ((*e)["code"], "unknown-session");

  // A 300 KB message is refused with 1009 and nothing of it reaches the agent.
  owner.send(
      {{"v", 1}, {"type", "answer"}, {"sessionId", sid}, {"sdp", std::string(300 * 1024, 'x')}});
  EXPECT_TRUE(owner.waitEnded());
  auto end = agent.next();
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, (json{{"type", "end"}, {"sessionId", sid}}));  // the viewer left; no answer
  // Nothing else reaches the agent within 300 ms, including any part of the oversized answer.
  EXPECT_FALSE(agent.next(300ms));
  ASSERT_TRUE(relay.waitLog("event=message-too-big")) << [&] {
    std::string s;
    for (auto& l : relay.lines()) s += l + "\n";
    return s;
  }();
}

TEST_F(relayE2e, TimeOutsAndRefusalsOfThePort) {
  // The limits are shortened to 200 ms to register and 300 ms of viewer silence, with checks every
  // 20 ms, so both timeouts fire quickly.
  relayProcess relay(
      dir.path, {"--register-timeout-ms", "200", "--viewer-idle-ms", "300", "--tick-ms", "20"});
  ASSERT_TRUE(relay.up());
  wsPeer silentAgent(relay.url("/ws/remote")), idleViewer(relay.url("/ws/viewer"));
  // silentAgent never sends a registration, so it gets an error and then a closed connection.
  auto e = silentAgent.next();
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["type"], "error");
  EXPECT_TRUE(silentAgent.waitEnded());
  auto i = idleViewer.next();
  ASSERT_TRUE(i);
  EXPECT_EQ((*i)["code"], "idle-timeout");
  EXPECT_TRUE(idleViewer.waitEnded());

  // A path other than the two WebSocket routes must not be upgraded.
  wsPeer nowhere(relay.url("/ws/elsewhere"));
  EXPECT_FALSE(nowhere.connected());
}

// Every HTTP answer carries the page's policy as a header (with what a meta
// tag cannot say) and the usual hardening; the page itself is served.
TEST_F(relayE2e, PageAndEveryAnswerCarryTheSecurityHeaders) {
  fs::create_directories(dir.path / "web");
  writeFile(dir.path / "web" / "index.html", "<!doctype html><title>t</title>");
  relayProcess relay(dir.path, {"--web-root", (dir.path / "web").string()});
  ASSERT_TRUE(relay.up());
  const std::string policy =
      "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
      "connect-src 'self'; worker-src 'self'; base-uri 'none'; form-action 'none'; "
      "frame-ancestors 'none'";
  // Each target is paired with its expected status; the missing file's 404 must carry the same
  // headers as the successful answers.
  for (const auto& [target, status] : std::vector<std::pair<std::string, unsigned>>{
           {"/", 200}, {"/index.html", 200}, {"/missing.js", 404}, {"/healthz", 200}}) {
    const auto res = httpsGet(relay.port(), target);
    EXPECT_EQ(res.result_int(), status) << target;
    EXPECT_EQ(res["Content-Security-Policy"], policy) << target;
    EXPECT_EQ(res["X-Content-Type-Options"], "nosniff") << target;
    EXPECT_EQ(res["Referrer-Policy"], "no-referrer") << target;
    EXPECT_EQ(res["X-Frame-Options"], "DENY") << target;
    // Only the page targets are checked for body and content type; /healthz is checked for status
    // and headers alone.
    if (status == 200 && target != "/healthz") {
      EXPECT_EQ(res.body(), "<!doctype html><title>t</title>") << target;
      EXPECT_EQ(res[boost::beast::http::field::content_type], "text/html; charset=utf-8") << target;
    }
  }
}

TEST(relayProgram, PlainOnlyOnLoopback) {
  scratchFolder dir{"tolvane-relay-plain-"};
  const std::string db = (dir.path / "r.db").string();
  std::string out;
  // Without TLS, asking to listen on all interfaces makes the relay exit with status 1.
  childProcess refused({TOLVANE_RELAY_BINARY, "--listen", "0.0.0.0:0", "--db", db});
  EXPECT_EQ(refused.wait(waitLimit), 1);
  // Port 0 lets the system choose the port; the real port and the pid are read from the relay's
  // first log line.
  childProcess plain({TOLVANE_RELAY_BINARY, "--listen", "127.0.0.1:0", "--db", db});
  auto line = plain.readLine(waitLimit);
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("event=listening"), std::string::npos);
  EXPECT_NE(line->find("tls=no"), std::string::npos);
  wsPeer agent("ws://127.0.0.1:" + relayProcess::field(*line, "port") + "/ws/remote");
  agent.send(registration(deviceA, keyA));
  EXPECT_TRUE(agent.nextOf("registered"));
  // SIGTERM must make the relay close the agent's socket and then exit with status 0.
  kill(std::stoi(relayProcess::field(*line, "pid")), SIGTERM);
  EXPECT_TRUE(agent.waitEnded());
  EXPECT_EQ(plain.wait(waitLimit), 0);
}

}  // namespace
}  // namespace tolvane::relay::testing
