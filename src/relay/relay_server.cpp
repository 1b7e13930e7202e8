// The only Beast translation unit of the relay. One I/O thread runs every
// socket, timer and signal, and it alone calls relayCore, so the core needs
// no lock.
#include "relay/relay_server.h"

#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <malloc.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <csignal>
#include <deque>
#include <fstream>
#include <memory>
#include <unordered_map>
#include <variant>

#include "relay/client_address.h"
#include "relay/local_router.h"
#include "relay/log_line.h"
#include "relay/relay_core.h"
#include "relay/static_path.h"
#include "relay/tls_socket.h"

namespace tolvane::relay {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Counts bytes handed to send and not yet written: 1,048,576 bytes. The text that would push past
// it is not queued, and the connection is closed with 1008.
constexpr std::size_t maxQueuedBytes = 1 << 20;  // a peer that stops reading is dropped
// 16 MiB; a larger static file is read in full, then answered with 500 rather than sent.
constexpr std::size_t maxStaticFile = 16 << 20;

// 16 random bytes as 32 lower-case hex characters, two per byte, high nibble first.
std::string newSessionId() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) std::abort();  // no safe session IDs without randomness
  std::string out;
  for (unsigned char c : b) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
  return out;
}

// Wall-clock seconds since the epoch, handed to the core through relayEnv rather than read there.
std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What a websocket connection offers the server's output.
class wsPeer {
 public:
  // Lets serverOutput reach connections over plain TCP and over TLS through one pointer type.
  virtual ~wsPeer() = default;
  virtual void send(std::string text) = 0;
  virtual void ping() = 0;
  virtual void close(std::uint16_t code, std::string reason) = 0;
};

class server;

template <class Stream>
class connection;

// Overloads let the template reach the underlying TCP socket for either stream type, so a pending
// read or handshake can be cut by closing it.
tcp::socket& rawSocket(tcp::socket& s) { return s; }
tcp::socket& rawSocket(tlsSocket& s) { return s.socket(); }

// Closes the connection; over TLS with a close_notify first when it fits.
void closeStream(tcp::socket& s) {
  // Errors are ignored: the socket may already be closed by the peer or a deadline.
  beast::error_code ec;
  s.shutdown(tcp::socket::shutdown_both, ec);
  s.close(ec);
}
void closeStream(tlsSocket& s) { s.shutdownAndClose(); }

// The core's output: finds the connection by ID on the I/O thread.
class serverOutput final : public relayOutput {
 public:
  // Weak pointers, so the map never keeps a connection alive. Entries are added in opened and
  // erased in gone; an order for an unknown or destroyed connection is dropped silently.
  std::unordered_map<connId, std::weak_ptr<wsPeer>> peers;
  void send(connId c, std::string text) override {
    if (auto p = find(c)) p->send(std::move(text));
  }
  void ping(connId c) override {
    if (auto p = find(c)) p->ping();
  }
  void close(connId c, std::uint16_t code, std::string_view reason) override {
    if (auto p = find(c)) p->close(code, std::string(reason));
  }

 private:
  std::shared_ptr<wsPeer> find(connId c) {
    auto it = peers.find(c);
    return it == peers.end() ? nullptr : it->second.lock();
  }
};

class server {
 public:
  // output and routes are declared before core, so they are already constructed when core receives
  // references to them; reordering the members would hand core unbuilt objects.
  server(asio::io_context& ioc, const serverOptions& o, const relaySettings& s, deviceKeys& keys,
         std::function<void(const std::string&)> log)
      : ioc(ioc),
        options(o),
        settings(s),
        logFn(std::move(log)),
        core(s, relayEnv{.out = output,
                         .routes = routes,
                         .keys = keys,
                         .newSessionId = newSessionId,
                         .unixNow = unixNow,
                         .log = [this](std::string l) { logFn(l); }}),
        acceptor(ioc),
        ticker(ioc),
        signals(ioc, SIGINT, SIGTERM),
        graceTimer(ioc),
        acceptRetry(ioc) {}

  // Every failure returns before any asynchronous work is queued; only after a successful bind are
  // accept, tick and the signal wait armed.
  status start(ssl::context* tls) {
    this->tls = tls;
    beast::error_code ec;
    const auto address = asio::ip::make_address(options.host, ec);
    // make_address takes only an address literal, so a host name fails here.
    if (ec) return fail("--listen: \"" + options.host + "\" is not an IP address.");
    const tcp::endpoint ep(address, options.port);
    acceptor.open(ep.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
      return fail("Cannot listen on " + options.host + " port " + std::to_string(options.port) +
                  ": " + ec.message());
    // Reports the bound port from the socket, so with port 0 the log shows the one the system
    // chose.
    logFn(logLine("listening", {{"addr", options.host},
                                {"port", std::to_string(acceptor.local_endpoint().port())},
                                {"tls", tls ? "yes" : "no"},
                                {"pid", std::to_string(::getpid())}}));
    accept();
    tick();
    signals.async_wait([this](beast::error_code e, int) {
      if (!e) shutdown();
    });
    return success();
  }

  void accept();
  // Re-arms itself after each run, and returns without re-arming on an error such as cancellation.
  void tick() {
    ticker.expires_after(settings.timings.tick);
    ticker.async_wait([this](beast::error_code e) {
      if (e) return;
      const auto now = std::chrono::steady_clock::now();
      core.tick(now);
      // Handshakes leave freed memory scattered; give it back to the system now and then.
      if (now - lastTrim >= std::chrono::seconds(30)) {
        malloc_trim(0);
        lastTrim = now;
      }
      tick();
    });
  }
  // Runs once, guarded by stopping. The grace timer stops the loop after shutdownGrace whatever is
  // still open; maybeDone may stop it sooner.
  void shutdown() {
    if (stopping) return;
    stopping = true;
    logFn(logLine("shutdown", {{"connections", std::to_string(output.peers.size())}}));
    beast::error_code ec;
    acceptor.close(ec);
    core.shutdown();
    graceTimer.expires_after(settings.timings.shutdownGrace);
    graceTimer.async_wait([this](beast::error_code) { ioc.stop(); });
    maybeDone();
  }
  void maybeDone() {
    // Called whenever an HTTP connection finishes or a WebSocket goes, so the last one leaving
    // during shutdown ends the loop.
    if (stopping && output.peers.empty() && httpOpen == 0) ioc.stop();
  }

  asio::io_context& ioc;
  const serverOptions& options;
  const relaySettings& settings;
  std::function<void(const std::string&)> logFn;
  serverOutput output;
  localRouter routes;
  relayCore core;
  tcp::acceptor acceptor;
  asio::steady_timer ticker;
  asio::signal_set signals;
  asio::steady_timer graceTimer;
  asio::steady_timer acceptRetry;
  ssl::context* tls = nullptr;
  // Pre-incremented in opened, so the first ID is 1 and 0 means "not opened yet".
  connId nextId = 0;
  std::chrono::steady_clock::time_point lastTrim{};
  // Counts connections from start until finishHttp or the end of the WebSocket handshake,
  // whichever comes; each path decrements it once.
  int httpOpen = 0;
  bool stopping = false;
};

// One TCP connection: TLS, one HTTP request, then a response or a WebSocket.
template <class Stream>
class connection final : public wsPeer, public std::enable_shared_from_this<connection<Stream>> {
 public:
  using ws_t = websocket::stream<Stream>;

  connection(server& srv, Stream stream, std::string peer)
      : srv_(srv), peer_(std::move(peer)), stream_(std::move(stream)) {}

  void start() {
    ++srv_.httpOpen;
    // The TLS handshake and the request head share one deadline; the
    // WebSocket handshake has its own, and an open WebSocket none.
    httpDeadline_.emplace(rawSocket(*stream_).get_executor());
    httpDeadline_->expires_after(srv_.settings.timings.httpTimeout);
    // A weak pointer keeps the timer from holding the connection alive. Closing the raw socket
    // fails the pending handshake or read, whose handler then runs finishHttp. Once stream_ has
    // moved into the WebSocket, the timer does nothing.
    httpDeadline_->async_wait([weak = this->weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || !self->stream_) return;
      beast::error_code ignored;
      rawSocket(*self->stream_).close(ignored);
    });
    if constexpr (std::is_same_v<Stream, tlsSocket>) {
      stream_->async_handshake([self = this->shared_from_this()](beast::error_code ec) {
        if (ec) return self->finishHttp();
        self->readRequest();
      });
    } else {
      readRequest();
    }
  }

  // ---- wsPeer: the core's orders, on the I/O thread ----
  void send(std::string text) override {
    // Orders after close are ignored. Example: with 1,048,000 bytes unwritten, a 1,000-byte text
    // makes 1,049,000, over the limit, and closes the connection instead of queuing.
    if (closing_) return;
    queuedBytes_ += text.size();
    if (queuedBytes_ > maxQueuedBytes) {
      srv_.logFn(logLine("slow-peer", {{"conn", std::to_string(id_)}, {"addr", address_}}));
      return close(1008, "not reading");
    }
    queue_.emplace_back(std::move(text));
    pump();
  }
  void ping() override {
    if (closing_) return;
    queue_.emplace_back(pingOrder{});
    pump();
  }
  void close(std::uint16_t code, std::string reason) override {
    if (closing_) return;
    closing_ = true;
    // The close order goes behind any queued text, so messages already accepted go out before the
    // close frame.
    queue_.emplace_back(closeOrder{code, std::move(reason)});
    pump();
  }

 private:
  struct pingOrder {};
  struct closeOrder {
    std::uint16_t code;
    std::string reason;
  };
  using order = std::variant<std::string, pingOrder, closeOrder>;

  void readRequest() {
    parser_.emplace();
    // Request heads over 8192 bytes fail the read. A body limit of 0 rejects any request that
    // carries a body; both failures end in finishHttp.
    parser_->header_limit(8192);
    parser_->body_limit(0);
    http::async_read(*stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return self->finishHttp();
                       self->route();
                     });
  }

  void route() {
    auto req = parser_->release();
    parser_.reset();
    const std::string target(req.target());
    // The query string is cut off for routing but kept in target for staticFile.
    const std::string path = target.substr(0, target.find('?'));
    // Only these two paths upgrade; any other path gets an ordinary response even with an upgrade
    // header.
    if (websocket::is_upgrade(req) && (path == "/ws/remote" || path == "/ws/viewer")) {
      kind_ = path == "/ws/remote" ? peerKind::agent : peerKind::viewer;
      address_ = clientAddress(peer_, req["X-Forwarded-For"], srv_.options.trustedProxies);
      return upgrade(std::move(req));
    }
    // Shared so the response outlives route: the write handler captures it until the write
    // completes.
    auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, req.version());
    res->set(http::field::server, "tolvane-relay");
    res->set(http::field::cache_control, "no-store");
    for (const auto& [name, value] : securityHeaders) res->set(name, value);
    // One request per connection; finishHttp closes the socket after the write.
    res->keep_alive(false);
    const bool head = req.method() == http::verb::head;
    if (req.method() != http::verb::get && !head) {
      res->result(http::status::method_not_allowed);
      res->body() = "Only GET and HEAD.\n";
    } else if (path == "/healthz") {
      res->set(http::field::content_type, "text/plain; charset=utf-8");
      res->body() = srv_.stopping ? "stopping\n" : "ok\n";
      if (srv_.stopping) res->result(http::status::service_unavailable);
    } else if (path == "/metrics") {
      res->set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
      res->body() = prometheusText(srv_.core.metrics());
    } else if (auto file = srv_.options.webRoot.empty()
                               ? std::nullopt
                               : staticFile(srv_.options.webRoot, target)) {
      std::ifstream in(*file, std::ios::binary);
      std::string body(std::istreambuf_iterator<char>(in), {});
      // A failed read leaves the stream neither good nor at end of file.
      if ((!in.good() && !in.eof()) || body.size() > maxStaticFile) {
        res->result(http::status::internal_server_error);
        res->body() = "Cannot read the file.\n";
      } else {
        res->set(http::field::content_type, contentType(*file));
        res->body() = std::move(body);
      }
    } else {
      res->result(http::status::not_found);
      res->set(http::field::content_type, "text/plain; charset=utf-8");
      res->body() = "Not found.\n";
    }
    // The payload is prepared before a HEAD body is cleared, so HEAD reports GET's Content-Length.
    res->prepare_payload();
    if (head) res->body().clear();
    http::async_write(*stream_, *res,
                      [self = this->shared_from_this(), res](beast::error_code, std::size_t) {
                        // Write errors are ignored; the connection closes either way.
                        self->finishHttp();
                      });
  }

  // A connection that never became a WebSocket: close it and let it go.
  void finishHttp() {
    // Resetting the optional destroys the timer, so its pending wait ends with an error and does
    // nothing.
    httpDeadline_.reset();
    closeStream(*stream_);
    --srv_.httpOpen;
    // Gives back the slot admitTcp granted in accept; gone does the same for WebSockets.
    srv_.core.releaseTcp(peer_);
    srv_.maybeDone();
  }

  void upgrade(http::request<http::empty_body> req) {
    httpDeadline_.reset();
    // stream_ is emptied here, which also makes the HTTP deadline's handler a no-op.
    ws_.emplace(std::move(*stream_));
    stream_.reset();
    // The limit sits on the buffer rather than on Beast's message limit: the
    // read then stops with buffer_overflow and the connection is still ours to
    // close with 1009, whatever the peer goes on sending.
    buffer_ = beast::flat_buffer(kind_ == peerKind::agent ? srv_.settings.limits.agentMessage
                                                          : srv_.settings.limits.viewerMessage);
    websocket::stream_base::timeout t{};
    t.handshake_timeout = srv_.settings.timings.httpTimeout;
    // No Beast idle timeout or automatic pings: the core orders pings itself and learns of pongs
    // through heard.
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_->set_option(t);
    ws_->set_option(websocket::stream_base::decorator(
        [](websocket::response_type& r) { r.set(http::field::server, "tolvane-relay"); }));
    // 0 lifts Beast's own message limit, so the buffer's maximum above is the one that applies.
    ws_->read_message_max(0);
    // Each queued text goes out as a single frame.
    ws_->auto_fragment(false);
    ws_->control_callback([this](websocket::frame_type kind, beast::string_view) {
      // Pongs before opened assigns an ID are ignored.
      if (kind == websocket::frame_type::pong && id_) srv_.core.heard(id_);
    });
    ws_->async_accept(req, [self = this->shared_from_this()](beast::error_code ec) {
      // Decremented whether the handshake worked or not. During shutdown a freshly opened
      // WebSocket is dropped at once.
      --self->srv_.httpOpen;
      if (ec || self->srv_.stopping) return self->gone(false);
      self->opened();
    });
  }

  void opened() {
    id_ = ++srv_.nextId;
    // Registered before the core hears of it, so anything the core sends from opened reaches this
    // connection.
    srv_.output.peers[id_] = this->shared_from_this();
    srv_.core.opened(id_, kind_, address_, std::chrono::steady_clock::now());
    read();
  }

  void read() {
    reading_ = true;
    ws_->async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      self->reading_ = false;
      // buffer_overflow means a message exceeded the buffer's maximum. reading_ is already false,
      // so the close completion calls gone. If a close is already under way, it falls through to
      // the error path instead.
      if (ec == websocket::error::buffer_overflow && !self->closing_) {
        self->srv_.core.oversize(self->id_);
        self->close(1009, "message too big");
        return;
      }
      if (ec) {
        // closed and operation_aborted are ordinary ends and are not logged.
        if (ec == websocket::error::message_too_big)
          self->srv_.core.oversize(self->id_);
        else if (ec != websocket::error::closed && ec != asio::error::operation_aborted)
          self->srv_.logFn(
              logLine("conn-error", {{"conn", std::to_string(self->id_)}, {"why", ec.message()}}));
        return self->gone(true);
      }
      const auto data = self->buffer_.cdata();
      // The view is valid only during this call; the buffer is consumed right after.
      self->srv_.core.message(self->id_,
                              std::string_view(static_cast<const char*>(data.data()), data.size()),
                              std::chrono::steady_clock::now());
      self->buffer_.consume(self->buffer_.size());
      // Releases the memory a large message grew, keeping the buffer's maximum.
      if (self->buffer_.capacity() > 4096) self->buffer_.shrink_to_fit();
      self->read();
    });
  }

  void pump() {
    // One write at a time. The front order stays queued until written pops it, so the text's
    // storage lives through async_write.
    if (writing_ || queue_.empty() || !ws_) return;
    writing_ = true;
    auto self = this->shared_from_this();
    order& next = queue_.front();
    if (auto* text = std::get_if<std::string>(&next)) {
      ws_->text(true);
      ws_->async_write(asio::buffer(*text), [self](beast::error_code ec, std::size_t n) {
        // Clamped so the count cannot wrap below zero.
        self->queuedBytes_ -= n <= self->queuedBytes_ ? n : self->queuedBytes_;
        self->written(ec);
      });
    } else if (std::holds_alternative<pingOrder>(next)) {
      ws_->async_ping({}, [self](beast::error_code ec) { self->written(ec); });
    } else {
      auto& c = std::get<closeOrder>(next);
      websocket::close_reason why(static_cast<websocket::close_code>(c.code), c.reason);
      ws_->async_close(why, [self](beast::error_code) {
        // The read loop ends with the close; a peer that never answers is cut.
        beast::error_code ignored;
        // Closing the socket ends any pending read, whose handler calls gone. With no read
        // pending, gone is called here.
        rawSocket(self->ws_->next_layer()).close(ignored);
        if (!self->reading_) self->gone(true);
      });
    }
  }

  void written(beast::error_code ec) {
    writing_ = false;
    if (queue_.empty()) return;
    queue_.pop_front();
    // On a write error everything queued is dropped and the socket closed; the read loop's error
    // then leads to gone.
    if (ec) {
      queue_.clear();
      beast::error_code ignored;
      rawSocket(ws_->next_layer()).close(ignored);
      return;
    }
    pump();
  }

  // The WebSocket ended, whoever ended it.
  void gone(bool wasOpen) {
    // Idempotent through gone_. wasOpen is false when the WebSocket handshake failed, in which
    // case no ID was assigned and the core was never told.
    if (gone_) return;
    gone_ = true;
    beast::error_code ignored;
    if (ws_) rawSocket(ws_->next_layer()).close(ignored);
    queue_.clear();
    if (wasOpen && id_) {
      srv_.output.peers.erase(id_);
      srv_.core.closed(id_);
    }
    srv_.core.releaseTcp(peer_);
    srv_.maybeDone();
  }

  server& srv_;
  std::string peer_, address_;
  std::optional<Stream> stream_;
  std::optional<asio::steady_timer> httpDeadline_;
  std::optional<ws_t> ws_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  beast::flat_buffer buffer_;
  peerKind kind_ = peerKind::viewer;
  connId id_ = 0;
  std::deque<order> queue_;
  std::size_t queuedBytes_ = 0;
  bool writing_ = false, closing_ = false, reading_ = false, gone_ = false;
};

void server::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      // Out of descriptors, say: try again shortly rather than spin.
      if (stopping || ec == asio::error::operation_aborted) return;
      // Retries after 100 ms instead of looping at once on a persistent error.
      acceptRetry.expires_after(std::chrono::milliseconds(100));
      acceptRetry.async_wait([this](beast::error_code e) {
        if (!e && !stopping) accept();
      });
      return;
    }
    beast::error_code pe;
    const auto remote = socket.remote_endpoint(pe);
    std::string peer = pe ? std::string("?") : remote.address().to_string();
    if (remote.address().is_v6() && remote.address().to_v6().is_v4_mapped())
      peer = remote.address().to_v6().to_v4().to_string();
    // An unreadable endpoint or a refused address closes the socket without any response, and
    // accepting continues.
    if (pe || !core.admitTcp(peer)) {
      socket.close(pe);
      accept();
      return;
    }
    // Signalling messages are small and answered at once: no Nagle delay.
    socket.set_option(tcp::no_delay(true), pe);
    if (tls) {
      std::make_shared<connection<tlsSocket>>(
          *this, tlsSocket(std::move(socket), tls->native_handle()), peer)
          ->start();
    } else {
      std::make_shared<connection<tcp::socket>>(*this, std::move(socket), peer)->start();
    }
    // Re-armed after every accepted socket.
    accept();
  });
}

}  // namespace

status serveRelay(const serverOptions& options, const relaySettings& settings, deviceKeys& keys,
                  std::function<void(const std::string& line)> log) {
  std::unique_ptr<ssl::context> tls;
  if (!options.certFile.empty() || !options.keyFile.empty()) {
    if (options.certFile.empty() || options.keyFile.empty())
      return fail("Give both --cert and --key, or neither.");
    // A TLS context is made only when both files are given; one without the other is refused
    // above.
    tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
    // Idle connections give their buffers back: many agents sit idle for days.
    SSL_CTX_set_mode(tls->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    // Agents do not resume sessions; a cache would only hold memory.
    SSL_CTX_set_session_cache_mode(tls->native_handle(), SSL_SESS_CACHE_OFF);
    // No TLS 1.3 session tickets are issued.
    SSL_CTX_set_num_tickets(tls->native_handle(), 0);
    SSL_CTX_set_options(tls->native_handle(), SSL_OP_NO_RENEGOTIATION);
    beast::error_code ec;
    tls->use_certificate_chain_file(options.certFile, ec);
    if (ec) return fail("Cannot load the certificate " + options.certFile + ": " + ec.message());
    tls->use_private_key_file(options.keyFile, ssl::context::pem, ec);
    if (ec) return fail("Cannot load the private key " + options.keyFile + ": " + ec.message());
    // Catches a key that loads but does not match the certificate.
    if (SSL_CTX_check_private_key(tls->native_handle()) != 1)
      return fail("The private key " + options.keyFile + " does not belong to the certificate " +
                  options.certFile + ".");
  } else if (!isLoopback(options.host)) {
    return fail("Refusing to serve without TLS on " + options.host +
                ": give --cert and --key, or listen on 127.0.0.1 to test on this computer only.");
  }

  // A write to a closed socket then returns an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Concurrency hint 1: everything runs on the thread that calls run.
  asio::io_context ioc(1);
  server srv(ioc, options, settings, keys, std::move(log));
  if (auto st = srv.start(tls.get()); !st) return st;
  // Returns once shutdown, the grace timer or maybeDone stops the context.
  ioc.run();
  srv.logFn(logLine("stopped", {}));
  return success();
}

}  // namespace tolvane::relay
