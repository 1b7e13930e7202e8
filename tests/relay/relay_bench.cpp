// make bench-relay: figures of the relay program on loopback TLS.
//  1. Resident memory per idle agent connection: N agents register and stay.
//  2. Round trip of connect -> connect-response through the relay (viewer to
//     relay to a scripted agent and back) at a fixed request rate, next to
//     two bare TLS WebSocket echoes in a row from this process (the same four
//     hops without the relay), measured in the same run. What the relay adds
//     is the difference of the two distributions' medians and p99s.
// It prints figures and asserts nothing.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "relay_rig.h"
#include "support/signal_server/test_certificates.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using wss = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
using asio::awaitable;
using asio::use_awaitable;
using nlohmann::json;
using clk = std::chrono::steady_clock;
using namespace tolvane::relay::testing;

// The number after "VmRSS:" is in kB; stol skips the padding and stops at the unit. Returns -1
// when the file or the line is missing.
long rssKb(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// User and system CPU time of a process so far, in milliseconds.
double cpuMs(int pid) {
  // The command name in field 2 is in parentheses and may hold spaces or ')', so parsing starts
  // after the last ')'; the +2 skips ") ", leaving field 3 first.
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), {});
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields 14 and 15 are user and system time in clock ticks.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  // Ticks to milliseconds: for instance, 250 ticks at 100 ticks a second give 2500 ms.
  return 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The 30-second expiry covers TCP connect, TLS handshake and WebSocket upgrade together; it is
// removed afterwards, so held idle connections are never timed out by the stream.
awaitable<std::unique_ptr<wss>> dialWs(ssl::context& ctx, std::uint16_t port, const char* path) {
  auto ex = co_await asio::this_coro::executor;
  auto ws = std::make_unique<wss>(ex, ctx);
  beast::get_lowest_layer(*ws).expires_after(std::chrono::seconds(30));
  co_await beast::get_lowest_layer(*ws).async_connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), use_awaitable);
  // Nagle off, so small messages go out at once and do not add delay to the round trips.
  beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true));
  co_await ws->next_layer().async_handshake(ssl::stream_base::client, use_awaitable);
  co_await ws->async_handshake("127.0.0.1", path, use_awaitable);
  beast::get_lowest_layer(*ws).expires_never();
  co_return ws;
}

awaitable<json> readJson(wss& ws) {
  beast::flat_buffer b;
  co_await ws.async_read(b, use_awaitable);
  // allow_exceptions is false: a message that is not JSON gives a discarded value instead of
  // throwing. The buffer is new for each read, so messages never run together.
  co_return json::parse(beast::buffers_to_string(b.data()), nullptr, false);
}

std::string deviceId(int i) {
  char buf[16];
  // Adding 100000000 keeps each ID nine digits long, e.g. 7 gives "100000007".
  std::snprintf(buf, sizeof buf, "%09d", 100000000 + i);
  return buf;
}

struct percentiles {
  double median, p99;
};
percentiles summarize(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {0, 0};
  // The median is the element at size/2 (the upper middle for even sizes) and p99 the one at
  // size*99/100, capped at the last; for 2000 values these are indexes 1000 and 1980.
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// A bare TLS WebSocket echo on another thread: the floor of any round trip.
class echoServer {
 public:
  // Port 0 lets the system pick a free port; the accept loop is spawned before the thread starts
  // running the context.
  explicit echoServer(ssl::context& ctx)
      : ctx_(ctx), acc_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(ioc_, accept(), asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  // Stopping the context ends every pending accept and echo so the join can return.
  ~echoServer() {
    ioc_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acc_.local_endpoint().port(); }

 private:
  awaitable<void> accept() {
    while (true) {
      auto s = co_await acc_.async_accept(use_awaitable);
      asio::co_spawn(ioc_, serve(std::move(s)), asio::detached);
    }
  }
  // Each message is echoed back as text. Any error, including the client closing, ends this
  // connection through the catch.
  awaitable<void> serve(tcp::socket s) {
    try {
      s.set_option(tcp::no_delay(true));
      wss ws(std::move(s), ctx_);
      co_await ws.next_layer().async_handshake(ssl::stream_base::server, use_awaitable);
      co_await ws.async_accept(use_awaitable);
      while (true) {
        beast::flat_buffer b;
        co_await ws.async_read(b, use_awaitable);
        ws.text(true);
        co_await ws.async_write(b.data(), use_awaitable);
      }
    } catch (...) {
    }
  }
  // Declared first, so it is constructed before acc_, which is built on it.
  asio::io_context ioc_;
  // A reference: the context passed in must outlive the server.
  ssl::context& ctx_;
  tcp::acceptor acc_;
  std::thread thread_;
};

// held, failed and pending are shared by every agent of a wave; the io_context runs one thread, so
// they need no lock. The last agent to finish cancels done to wake allAgents.
awaitable<void> oneAgent(ssl::context& ctx, std::uint16_t port, int id,
                         std::vector<std::unique_ptr<wss>>& held, int& failed, int& pending,
                         asio::steady_timer& done) {
  try {
    auto ws = co_await dialWs(ctx, port, "/ws/remote");
    ws->text(true);
    const std::string reg =
        json{{"type", "register"}, {"deviceId", deviceId(id)}, {"hostKey", std::string(64, 'a')}}
            .dump();
    co_await ws->async_write(asio::buffer(reg), use_awaitable);
    auto r = co_await readJson(*ws);
    // Registered connections are kept open and never read again, so they stay idle on the relay.
    if (r.value("type", "") == "registered")
      held.push_back(std::move(ws));
    else
      ++failed;
  } catch (...) {
    ++failed;
  }
  if (--pending == 0) done.cancel();
}

// Agents register in waves, so the relay's backlog never overflows.
awaitable<void> allAgents(ssl::context& ctx, std::uint16_t port, int agents,
                          std::vector<std::unique_ptr<wss>>& held, int& failed) {
  auto ex = co_await asio::this_coro::executor;
  // 100 at a time: each wave must finish before the next starts.
  constexpr int wave = 100;
  for (int start = 0; start < agents; start += wave) {
    int pending = std::min(wave, agents - start);
    // The timer expires at time_point::max, so the wait below only ends when the last agent of the
    // wave cancels it.
    asio::steady_timer done(ex, clk::time_point::max());
    // n is a fixed copy, so the bound does not follow pending as the agents count it down.
    for (int id = start, n = pending; id < start + n; ++id)
      asio::co_spawn(ex, oneAgent(ctx, port, id, held, failed, pending, done), asio::detached);
    try {
      // Cancellation ends the wait with an error, which is expected and swallowed here.
      co_await done.async_wait(use_awaitable);
    } catch (...) {
    }
  }
}

// A scripted agent that refuses every request at once.
awaitable<void> refuseAll(std::shared_ptr<wss> agent) {
  try {
    while (true) {
      auto m = co_await readJson(*agent);
      if (m.value("type", "") != "connect-request") continue;
      // The reply copies the request's sessionId and ends with a line feed.
      const std::string reply = json{{"type", "connect-response"},
                                     {"sessionId", m["sessionId"]},
                                     {"accepted", false},
                                     {"reason", "Wrong PIN."}}
                                    .dump() +
                                "\n";
      co_await agent->async_write(asio::buffer(reply), use_awaitable);
    }
  } catch (...) {
  }
}

awaitable<void> roundTrips(ssl::context& ctx, std::uint16_t relayPort, std::uint16_t echoPort,
                           int requests, double rate, std::vector<double>& relayMs,
                           std::vector<double>& echoMs) {
  auto ex = co_await asio::this_coro::executor;
  try {
    // The scripted agent registers under its own ID; the reply is read but not checked.
    std::shared_ptr<wss> agent = co_await dialWs(ctx, relayPort, "/ws/remote");
    agent->text(true);
    const std::string reg =
        json{{"type", "register"}, {"deviceId", "999999999"}, {"hostKey", std::string(64, 'e')}}
            .dump();
    co_await agent->async_write(asio::buffer(reg), use_awaitable);
    co_await readJson(*agent);
    asio::co_spawn(ex, refuseAll(agent), asio::detached);

    auto viewer = co_await dialWs(ctx, relayPort, "/ws/viewer");
    auto bare = co_await dialWs(ctx, echoPort, "/");
    viewer->text(true);
    bare->text(true);
    // The same request goes to the relay and to the bare echo, so both carry the same bytes.
    const std::string ask = json{{"v", 1},          {"type", "connect"}, {"deviceId", "999999999"},
                                 {"pin", "123456"}, {"name", "Bench"},   {"level", "view"}}
                                .dump();
    // Deadlines are absolute, 1/rate apart (5 ms at 200 a second). A late step does not push the
    // later ones back; when the loop is behind, the wait returns at once.
    asio::steady_timer pace(ex);
    auto next = clk::now();
    auto viaRelay = [&]() -> awaitable<void> {
      const auto s = clk::now();
      co_await viewer->async_write(asio::buffer(ask), use_awaitable);
      // Other messages the viewer gets before the connect-response, such as the session
      // announcement, are skipped.
      while ((co_await readJson(*viewer)).value("type", "") != "connect-response") {
      }
      relayMs.push_back(std::chrono::duration<double, std::milli>(clk::now() - s).count());
    };
    auto twoEchoes = [&]() -> awaitable<void> {
      const auto s = clk::now();
      // Two echoes in a row stand for the hops of one relay round trip without the relay.
      for (int k = 0; k < 2; ++k) {
        co_await bare->async_write(asio::buffer(ask), use_awaitable);
        co_await readJson(*bare);
      }
      echoMs.push_back(std::chrono::duration<double, std::milli>(clk::now() - s).count());
    };
    for (int i = 0; i < requests; ++i) {
      next += std::chrono::duration_cast<clk::duration>(std::chrono::duration<double>(1.0 / rate));
      pace.expires_at(next);
      co_await pace.async_wait(use_awaitable);
      // Both measurements at each step, in turns first, so that load from
      // elsewhere hits both alike.
      if (i % 2 == 0) {
        co_await viaRelay();
        co_await twoEchoes();
      } else {
        co_await twoEchoes();
        co_await viaRelay();
      }
    }
    beast::error_code ec;
    // Closing the agent ends refuseAll's read, so nothing is left pending and ioc.run() in main
    // returns.
    beast::get_lowest_layer(*agent).socket().close(ec);
    beast::get_lowest_layer(*viewer).socket().close(ec);
    beast::get_lowest_layer(*bare).socket().close(ec);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "round trips stopped: %s\n", e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults are 10000 agents and 2000 requests, and the rate is fixed at 200 a second.
  int agents = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int requests = argc > 2 ? std::atoi(argv[2]) : 2000;
  const double rate = 200;

  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  // The soft open-file limit is raised to the hard one.
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);
  // 200 descriptors stay spare for the relay's other files; with a hard limit of 4096, for
  // instance, 3896 agents remain.
  if (rl.rlim_cur < static_cast<rlim_t>(agents) + 200) {
    agents = static_cast<int>(rl.rlim_cur) - 200;
    std::printf("open-file limit %lu: %d agents\n", static_cast<unsigned long>(rl.rlim_cur),
                agents);
  }
  // Writes to a socket the peer closed then return an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  scratchFolder dir("tolvane-relay-bench-");
  // Limits are raised far above the run's needs, so the relay refuses none of the bench's
  // connections or requests.
  relayProcess relay(dir.path, {"--max-per-address", "100000", "--max-connections", "100000",
                                "--request-burst", "1000000", "--requests-per-minute", "1000000000",
                                // Held agents do not read, so they cannot answer pings.
                                "--ping-interval-ms", "3600000"});
  if (!relay.up()) {
    std::fprintf(stderr, "the relay did not start\n");
    return 1;
  }
  const int pid = relay.pid();

  const auto& certs = tolvane::testing::certificates();
  ssl::context client(ssl::context::tls_client);
  client.load_verify_file(certs.caFile);
  client.set_verify_mode(ssl::verify_peer);
  // Lets OpenSSL free the buffers of idle connections, which keeps this process's own memory down
  // with thousands held.
  SSL_CTX_set_mode(client.native_handle(), SSL_MODE_RELEASE_BUFFERS);
  ssl::context serverCtx(ssl::context::tls_server);
  serverCtx.use_certificate_chain(asio::buffer(certs.server.cert));
  serverCtx.use_private_key(asio::buffer(certs.server.key), ssl::context::pem);

  // Concurrency hint 1: every coroutine here runs on this one thread, which the shared counters
  // rely on.
  asio::io_context ioc(1);
  std::vector<std::unique_ptr<wss>> held;
  held.reserve(agents);
  int failed = 0;

  // ---- 1. idle agents ----
  const long before = rssKb(pid);
  const auto t0 = clk::now();
  asio::co_spawn(ioc, allAgents(client, relay.port(), agents, held, failed), asio::detached);
  // Returns once every wave is done; the held connections have no pending operations to keep it
  // running.
  ioc.run();
  // Needed before the same context can run again in phase 2.
  ioc.restart();
  const double connectSeconds = std::chrono::duration<double>(clk::now() - t0).count();
  // The relay gets a second to settle before its memory is read.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long after = rssKb(pid);
  std::printf("relay: %zu idle TLS agent connections held (%d failed) in %.1f s\n", held.size(),
              failed, connectSeconds);
  std::printf(
      "relay: RSS %ld KB before, %ld KB after: %.1f KB per connection\n", before, after,
      held.empty() ? 0.0 : static_cast<double>(after - before) / static_cast<double>(held.size()));

  // ---- 2. round trips at a fixed rate ----
  echoServer echo(serverCtx);
  std::vector<double> relayMs, echoMs;
  // The relay's CPU time is read before and after, so only what the round trips cost is counted.
  const double cpuBefore = cpuMs(pid);
  const auto t1 = clk::now();
  asio::co_spawn(ioc,
                 roundTrips(client, relay.port(), echo.port(), requests, rate, relayMs, echoMs),
                 asio::detached);
  ioc.run();
  const double cpuSpent = cpuMs(pid) - cpuBefore,
               wallSpent = std::chrono::duration<double, std::milli>(clk::now() - t1).count();

  // The relay's figures minus the echo figures give what the relay adds.
  const auto r = summarize(relayMs), e = summarize(echoMs);
  std::printf(
      "round trip at %.0f/s, %zu requests: via relay median %.3f ms p99 %.3f ms; two bare echoes "
      "median %.3f ms p99 %.3f ms\n",
      rate, relayMs.size(), r.median, r.p99, e.median, e.p99);
  std::printf(
      "added by the relay (via relay minus two bare echoes, agent's turn included): median %.3f "
      "ms, p99 %.3f ms\n",
      r.median - e.median, r.p99 - e.p99);
  // Busy time of the relay's one thread with the agents held: time it cannot
  // answer in. Scheduling noise of a shared machine does not count here.
  std::printf(
      "relay CPU while the round trips ran: %.0f ms in %.0f ms (%.1f%%), %.3f ms per request\n",
      cpuSpent, wallSpent, 100.0 * cpuSpent / wallSpent,
      relayMs.empty() ? 0.0 : cpuSpent / static_cast<double>(relayMs.size()));
  // Held agents are closed before the relay is stopped.
  for (auto& w : held) beast::get_lowest_layer(*w).close();
  relay.stop();
  return 0;
}
