// The signalling connection on Boost.Beast and OpenSSL. Beast stays in this
// one file: it is slow to compile, and nothing else should see it.
//
// One private I/O thread per connection runs every Asio operation; the public
// calls post their work to it and wait. Beast's stream writes its own protocol
// replies (pong, close) from inside a read, so reads and writes must never run
// on two threads.
#include "net/websocket.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>

#include "net/frame_scanner.h"
#include "net/ws_url.h"
#ifdef _WIN32
#include "net/windows_roots.h"
#endif

namespace tolvane::net {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using steadyClock = std::chrono::steady_clock;

// The layer between the WebSocket stream and the transport (TCP, or TLS over
// TCP). Every write of the stream is copied into a queue here and completes at
// once; the queue drains to the transport in the background. So the stream's
// own replies never wait behind a stalled message, each control frame that
// leaves is held to the reply deadline, a caller can give up on a write without
// leaving the stream inside an operation, and closing never waits for the
// server to end the TCP connection.
class outbox {
 public:
  using executor_type = asio::any_io_executor;

  outbox(asio::io_context& ioc, ssl::context* tls, std::chrono::nanoseconds replyDeadline)
      : sock_(ioc), timer_(ioc), replyDeadline_(replyDeadline) {
    if (tls) tls_.emplace(sock_, *tls);
  }

  executor_type get_executor() { return sock_.get_executor(); }
  // The lowest layer, for Beast.
  tcp::socket& next_layer() { return sock_; }
  tcp::socket& socket() { return sock_; }
  ssl::stream<tcp::socket&>* tls() { return tls_ ? &*tls_ : nullptr; }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    if (tls_) {
      tls_->async_read_some(buffers, std::forward<Handler>(handler));
    } else {
      sock_.async_read_some(buffers, std::forward<Handler>(handler));
    }
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    error_code ec = failed_;
    std::size_t n = 0;
    if (!ec) n = enqueue(buffers);
    asio::post(get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), ec, n));
  }

  // From here on the bytes are WebSocket frames (the upgrade request is behind us).
  void startFrames() {
    scanning_ = true;
    scanBase_ = queued_;
  }

  std::uint64_t queued() const { return queued_; }

  // Calls done(true) once the first `target` bytes have reached the transport,
  // done(false) if the connection fails first.
  void whenDrained(std::uint64_t target, std::function<void(bool)> done) {
    if (failed_) return done(false);
    if (drained_ >= target) return done(true);
    waiters_.push_back({target, std::move(done)});
  }

  // Closes the socket at once: pending operations end with an error.
  void closeNow() { fail(asio::error::operation_aborted); }

  // Beast's teardown after a close frame: let the queue (the close frame) reach
  // the transport, bounded by its reply deadline, then close without waiting
  // for the server's FIN or close_notify.
  void asyncTeardown(asio::any_completion_handler<void(error_code)> handler) {
    teardown_.emplace(std::move(handler));
    if (failed_ || drained_ == queued_) finishTeardown({});
  }

 private:
  struct due {
    std::uint64_t end;
    steadyClock::time_point at;
  };
  struct waiter {
    std::uint64_t target;
    std::function<void(bool)> done;
  };

  template <class Buffers>
  std::size_t enqueue(const Buffers& buffers) {
    std::string chunk;
    chunk.reserve(asio::buffer_size(buffers));
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      const asio::const_buffer b(*it);
      chunk.append(static_cast<const char*>(b.data()), b.size());
    }
    const std::size_t n = chunk.size();
    if (n == 0) return 0;
    if (scanning_) {
      std::vector<std::uint64_t> ends;
      scanner_.feed(reinterpret_cast<const std::uint8_t*>(chunk.data()), n, ends);
      const bool wasIdle = deadlines_.empty();
      const auto at = steadyClock::now() + replyDeadline_;
      for (auto end : ends) deadlines_.push_back({scanBase_ + end, at});
      if (wasIdle && !deadlines_.empty()) armTimer();
    }
    queued_ += n;
    chunks_.push_back(std::move(chunk));
    drain();
    return n;
  }

  void drain() {
    if (draining_ || failed_ || chunks_.empty()) return;
    draining_ = true;
    const std::string& c = chunks_.front();
    const asio::const_buffer b(c.data() + headOff_, c.size() - headOff_);
    auto done = [this](error_code ec, std::size_t n) { onDrained(ec, n); };
    if (tls_) {
      tls_->async_write_some(b, std::move(done));
    } else {
      sock_.async_write_some(b, std::move(done));
    }
  }

  void onDrained(error_code ec, std::size_t n) {
    draining_ = false;
    if (ec) return fail(ec);
    if (failed_) return;
    headOff_ += n;
    drained_ += n;
    if (headOff_ == chunks_.front().size()) {
      chunks_.pop_front();
      headOff_ = 0;
    }
    settle();
    drain();
  }

  void settle() {
    bool frontMoved = false;
    while (!deadlines_.empty() && deadlines_.front().end <= drained_) {
      deadlines_.pop_front();
      frontMoved = true;
    }
    if (frontMoved) armTimer();
    std::vector<waiter> ready;
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      if (it->target <= drained_) {
        ready.push_back(std::move(*it));
        it = waiters_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& w : ready) w.done(true);
    if (teardown_ && drained_ == queued_) finishTeardown({});
  }

  void armTimer() {
    if (deadlines_.empty()) {
      timer_.cancel();
      return;
    }
    timer_.expires_at(deadlines_.front().at);
    timer_.async_wait([this](error_code ec) {
      if (!ec) onTimer();
    });
  }

  void onTimer() {
    if (failed_ || deadlines_.empty() || deadlines_.front().end <= drained_) return;
    if (steadyClock::now() < deadlines_.front().at) return armTimer();
    fail(asio::error::timed_out);
  }

  void fail(error_code ec) {
    if (failed_) return;
    failed_ = ec;
    error_code ignored;
    sock_.close(ignored);
    timer_.cancel();
    deadlines_.clear();
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto& w : waiters) w.done(false);
    if (teardown_) finishTeardown({});
  }

  void finishTeardown(error_code ec) {
    auto handler = std::move(*teardown_);
    teardown_.reset();
    fail(asio::error::shut_down);
    asio::post(get_executor(), beast::bind_front_handler(std::move(handler), ec));
  }

  tcp::socket sock_;
  std::optional<ssl::stream<tcp::socket&>> tls_;
  asio::steady_timer timer_;
  std::chrono::nanoseconds replyDeadline_;

  std::deque<std::string> chunks_;
  std::size_t headOff_ = 0;
  std::uint64_t queued_ = 0;
  std::uint64_t drained_ = 0;
  bool draining_ = false;
  error_code failed_;

  bool scanning_ = false;
  std::uint64_t scanBase_ = 0;
  frameScanner scanner_;
  std::deque<due> deadlines_;
  std::vector<waiter> waiters_;
  std::optional<asio::any_completion_handler<void(error_code)>> teardown_;
};

// Found by argument-dependent lookup from inside Beast.
template <class Handler>
void async_teardown(beast::role_type, outbox& o, Handler&& handler) {
  o.asyncTeardown(std::forward<Handler>(handler));
}

result<std::unique_ptr<ssl::context>> makeTlsContext(const wsSettings& s) {
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
  error_code ec;
  ctx->set_default_verify_paths(ec);
  if (ec)
    return fail(
        "Secure connections cannot be set up: the system's trusted certificates could not be "
        "loaded (" +
        ec.message() + ").");
#ifdef _WIN32
  if (const std::string why = addWindowsRoots(ctx->native_handle()); !why.empty())
    return fail(
        "Secure connections cannot be set up: the system's trusted certificates could not be "
        "loaded (" +
        why + ").");
#endif
  if (!s.extraRootsFile.empty()) {
    ctx->load_verify_file(s.extraRootsFile, ec);
    if (ec)
      return fail("Secure connections cannot be set up: " + s.extraRootsFile +
                  " could not be loaded (" + ec.message() + ").");
  }
  ctx->set_verify_mode(ssl::verify_peer, ec);
  if (ec) return fail("Secure connections cannot be set up (" + ec.message() + ").");
  if (SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION) != 1) {
    return fail("Secure connections cannot be set up: TLS 1.2 cannot be required.");
  }
  return ctx;
}

class beastConnection final : public wsConnection {
 public:
  beastConnection(const wsSettings& settings, std::unique_ptr<ssl::context> tls)
      : settings_(settings),
        work_(asio::make_work_guard(ioc_)),
        tlsCtx_(std::move(tls)),
        ws_(ioc_, tlsCtx_.get(), settings.replyDeadline),
        resolver_(ioc_),
        handshakeTimer_(ioc_) {
    ws_.read_message_max(settings.readLimit);
    ws_.auto_fragment(true);
    ws_.write_buffer_bytes(std::max<std::size_t>(settings.writeBufferBytes, 8));
    // Only the headers of the opening handshake; no User-Agent, whatever the Beast version.
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.erase(http::field::user_agent); }));
    io_ = std::thread([this] {
      for (;;) {
        try {
          ioc_.run();
          return;
        } catch (...) {
          // A handler that throws must not take the process down; keep serving.
        }
      }
    });
  }

  ~beastConnection() override {
    asio::post(ioc_, [this] {
      resolver_.cancel();
      handshakeTimer_.cancel();
      ws_.next_layer().closeNow();
    });
    work_.reset();
    io_.join();
  }

  status handshake(const wsAddress& addr) {
    std::promise<status> done;
    auto f = done.get_future();
    asio::post(ioc_, [this, &addr, &done] { startHandshake(addr, done); });
    return f.get();
  }

  result<std::string> read() override {
    std::lock_guard lock(readMu_);
    if (ended_) return fail("connection has ended");
    std::promise<result<std::string>> p;
    auto f = p.get_future();
    asio::post(ioc_, [this, &p] {
      ws_.async_read(readBuf_, [this, &p](error_code ec, std::size_t) {
        if (ec) return p.set_value(fail(describe(ec)));
        std::string s = beast::buffers_to_string(readBuf_.data());
        readBuf_.consume(readBuf_.size());
        p.set_value(std::move(s));
      });
    });
    auto r = f.get();
    if (!r) {
      ended_ = true;
      if (poisoned_) return fail("closed after a message could not be written in time");
    }
    return r;
  }

  bool write(std::string_view text) override {
    const auto deadline = steadyClock::now() + settings_.writeDeadline;
    if (poisoned_) return false;
    // Callers serialise writes; the slot keeps a stray second writer out, within its own deadline.
    {
      std::unique_lock lock(writeMu_);
      if (!writeFree_.wait_until(lock, deadline, [this] { return !writing_; })) {
        lock.unlock();
        poison();
        return false;
      }
      writing_ = true;
    }
    const writeSlot slot(*this);
    if (poisoned_) return false;
    auto msg = std::make_shared<std::string>(text);
    auto p = std::make_shared<std::promise<bool>>();
    auto f = p->get_future();
    asio::post(ioc_, [this, msg, p] {
      ws_.text(true);
      ws_.async_write(asio::buffer(*msg), [this, msg, p](error_code ec, std::size_t) {
        if (ec) return p->set_value(false);
        auto& box = ws_.next_layer();
        box.whenDrained(box.queued(), [p](bool ok) { p->set_value(ok); });
      });
    });
    // On a miss the write is abandoned where it stands, and the connection
    // can never carry a whole message again: close it, so that the reader
    // learns of it now rather than when the server gives up.
    if (f.wait_until(deadline) != std::future_status::ready || !f.get()) {
      poison();
      return false;
    }
    return true;
  }

  void close() override {
    ended_ = true;
    std::promise<void> p;
    auto f = p.get_future();
    asio::post(ioc_, [this, &p] {
      ws_.next_layer().closeNow();
      p.set_value();
    });
    f.wait();
  }

 private:
  void poison() {
    poisoned_ = true;
    asio::post(ioc_, [this] { ws_.next_layer().closeNow(); });
  }

  // Frees the write slot on every way out of write().
  struct writeSlot {
    beastConnection& c;
    explicit writeSlot(beastConnection& conn) : c(conn) {}
    ~writeSlot() {
      {
        std::lock_guard lock(c.writeMu_);
        c.writing_ = false;
      }
      c.writeFree_.notify_one();
    }
  };

  void startHandshake(const wsAddress& addr, std::promise<status>& done) {
    addr_ = addr;
    hsDone_ = &done;
    // One deadline over resolve, TCP, TLS and upgrade: cancelling the resolver
    // and closing the socket fails whichever step is pending.
    handshakeTimer_.expires_after(settings_.handshakeTimeout);
    handshakeTimer_.async_wait([this](error_code ec) {
      if (ec || !hsDone_) return;
      hsTimedOut_ = true;
      resolver_.cancel();
      ws_.next_layer().closeNow();
    });
    step_ = "looking up its name";
    auto flags = tcp::resolver::numeric_service;
    if (addr_.hostIsIp) flags |= tcp::resolver::numeric_host;
    resolver_.async_resolve(addr_.host, std::to_string(addr_.port), flags,
                            [this](error_code ec, const tcp::resolver::results_type& endpoints) {
                              if (ec) return finishHandshake(resolveFailure(ec));
                              connect(endpoints);
                            });
  }

  void connect(const tcp::resolver::results_type& endpoints) {
    step_ = "connecting";
    asio::async_connect(
        ws_.next_layer().socket(), endpoints, [this](error_code ec, const tcp::endpoint&) {
          if (ec) return finishHandshake(connectFailure(ec));
          auto* tls = ws_.next_layer().tls();
          if (!tls) return upgrade();
          if (!nameTheServer(*tls))
            return finishHandshake("Could not set up a secure connection to " + addr_.host + ".");
          step_ = "setting up the secure connection";
          tls->async_handshake(ssl::stream_base::client, [this](error_code ec) {
            if (ec) return finishHandshake(tlsFailure(ec));
            upgrade();
          });
        });
  }

  // SNI and the name the certificate must carry; an IP literal is checked
  // against the certificate's IP addresses and sent without SNI.
  bool nameTheServer(ssl::stream<tcp::socket&>& tls) {
    SSL* s = tls.native_handle();
    if (addr_.hostIsIp)
      return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s), addr_.host.c_str()) == 1;
    return SSL_set_tlsext_host_name(s, addr_.host.c_str()) == 1 &&
           SSL_set1_host(s, addr_.host.c_str()) == 1;
  }

  void upgrade() {
    step_ = "opening the WebSocket";
    ws_.async_handshake(upgradeResponse_, addr_.hostHeader, addr_.target, [this](error_code ec) {
      if (ec) return finishHandshake(upgradeFailure(ec));
      // We offered no extension and no subprotocol, so the server may choose none.
      if (upgradeResponse_.count(http::field::sec_websocket_extensions) != 0 ||
          upgradeResponse_.count(http::field::sec_websocket_protocol) != 0) {
        return finishHandshake(
            "The server at " + addr_.hostHeader +
            " chose a WebSocket extension or subprotocol that the agent did not offer.");
      }
      finishHandshake("");
    });
  }

  // The texts below reach the person at the computer: each names the step
  // that failed, the server, and what to look at.
  std::string resolveFailure(error_code ec) const {
    if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again ||
        ec == asio::error::no_data) {
      return "The server name " + addr_.host +
             " was not found. Check the address and this computer's connection to the network.";
    }
    return "The server name " + addr_.host + " could not be looked up: " + ec.message() + ".";
  }

  std::string connectFailure(error_code ec) const {
    if (ec == asio::error::connection_refused) {
      return "The server " + addr_.hostHeader +
             " refused the connection. Check the address and port, and that the server is running.";
    }
    if (ec == asio::error::network_unreachable || ec == asio::error::host_unreachable) {
      return "The server " + addr_.hostHeader + " cannot be reached from this network (" +
             ec.message() + ").";
    }
    return "Could not connect to the server " + addr_.hostHeader + ": " + ec.message() + ".";
  }

  std::string tlsFailure(error_code ec) {
    if (auto* tls = ws_.next_layer().tls()) {
      const long verdict = SSL_get_verify_result(tls->native_handle());
      if (verdict != X509_V_OK) {
        return "The server's certificate is not trusted for " + addr_.host + " (" +
               X509_verify_cert_error_string(verdict) +
               "). Check the address, and the certificate the server uses.";
      }
    }
    return "The secure connection to " + addr_.hostHeader + " failed: " + ec.message() + ".";
  }

  std::string upgradeFailure(error_code ec) const {
    if (ec == websocket::error::upgrade_declined) {
      std::string status = std::to_string(upgradeResponse_.result_int());
      if (!upgradeResponse_.reason().empty())
        status += " " + std::string(upgradeResponse_.reason());
      return "The server at " + addr_.hostHeader +
             " refused the WebSocket connection with HTTP status " + status +
             ". Check the path of the address.";
    }
    return "The server at " + addr_.hostHeader +
           " did not answer as a signalling server: " + ec.message() + ".";
  }

  std::string timeoutFailure() const {
    using std::chrono::duration_cast;
    const auto ms = duration_cast<std::chrono::milliseconds>(settings_.handshakeTimeout).count();
    const std::string within =
        ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms";
    return "The server " + addr_.hostHeader + " did not answer within " + within + " (while " +
           step_ + "). Check the address, and any firewall between this computer and the server.";
  }

  // An empty failure text is success.
  void finishHandshake(const std::string& failure) {
    if (!hsDone_) return;
    auto* done = std::exchange(hsDone_, nullptr);
    handshakeTimer_.cancel();
    if (hsTimedOut_ || !failure.empty()) {
      ws_.next_layer().closeNow();
      return done->set_value(fail(hsTimedOut_ ? timeoutFailure() : failure));
    }
    ws_.next_layer().startFrames();
    done->set_value(success());
  }

  // Runs on the I/O thread, where the close reason may be read.
  std::string describe(error_code ec) {
    if (ec == websocket::error::closed) {
      return "server closed the connection (code " + std::to_string(ws_.reason().code) + ")";
    }
    if (ec == websocket::error::message_too_big) return "message longer than the read limit";
    return ec.message();
  }

  wsSettings settings_;
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::unique_ptr<ssl::context> tlsCtx_;
  websocket::stream<outbox> ws_;
  tcp::resolver resolver_;
  asio::steady_timer handshakeTimer_;
  beast::flat_buffer readBuf_;
  websocket::response_type upgradeResponse_;

  // Handshake state, I/O thread only.
  wsAddress addr_;
  std::promise<status>* hsDone_ = nullptr;
  bool hsTimedOut_ = false;
  const char* step_ = "";

  // A condition variable rather than a timed mutex: ThreadSanitizer cannot see
  // pthread_mutex_clocklock and would report every unlock.
  std::mutex writeMu_;
  std::condition_variable writeFree_;
  bool writing_ = false;
  std::mutex readMu_;
  std::atomic<bool> poisoned_{false};
  std::atomic<bool> ended_{false};
  std::thread io_;
};

}  // namespace

result<std::unique_ptr<wsConnection>> dial(const std::string& url, const wsSettings& settings) {
  auto addr = parseWsUrl(url);
  if (!addr)
    return fail("The server address " + url + " is not valid (" + addr.err().message + ").");
  try {
    std::unique_ptr<ssl::context> tls;
    if (addr->tls) {
      auto ctx = makeTlsContext(settings);
      if (!ctx) return ctx.err();
      tls = std::move(*ctx);
    }
    auto conn = std::make_unique<beastConnection>(settings, std::move(tls));
    if (auto st = conn->handshake(*addr); !st) return st.err();
    return std::unique_ptr<wsConnection>(std::move(conn));
  } catch (const std::exception& e) {
    return fail(std::string("Could not start a connection to the server: ") + e.what() + ".");
  }
}

}  // namespace tolvane::net
