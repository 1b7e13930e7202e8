/*
 * Serves WebSocket connections for tests on one Boost.Asio I/O thread. serverImpl accepts sockets;
 * each one that is not held silent becomes a connImpl, which runs the TLS handshake, reads the
 * HTTP upgrade, answers it with 101 or a refusal, then parses frames into queues that test threads
 * wait on under a mutex and condition variable. Test calls that send are posted to the I/O thread
 * through runtime, which drops them once the server is stopping. Upgraded connections reach
 * accept() through the ready_ queue.
 */
#include "signal_server.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include "test_certificates.h"

namespace tolvane::testing {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The I/O context and whether it still takes work. Connections hold it, so a
// handle kept past the server's end stays harmless: its calls do nothing.
struct runtime {
  asio::io_context ioc;
  std::mutex mu;
  bool stopped = false;

  template <class F>
  void post(F&& f) {
    std::lock_guard lock(mu);
    // The check and the post share the lock, so once the destructor sets stopped no later post can
    // add work to a context being torn down.
    if (!stopped) asio::post(ioc, std::forward<F>(f));
  }
};

std::string acceptKey(const std::string& key) {
  // The suffix is the fixed GUID of the WebSocket handshake; the accept value is the base64 of the
  // SHA-1 of key plus that GUID.
  const std::string s = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), digest);
  // 4*((20+2)/3)+1 is 29: 28 base64 characters for a 20-byte digest plus the NUL that
  // EVP_EncodeBlock writes.
  unsigned char out[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

// The value of a header in a raw request, matched without regard to case.
std::string headerValue(const std::string& request, std::string_view name) {
  std::string lower = request;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  // The leading "\r\n" matches only at the start of a header line, never in the request line; name
  // must be lowercase, since it is searched in the lowered copy.
  const std::string needle = "\r\n" + std::string(name) + ":";
  const auto at = lower.find(needle);
  if (at == std::string::npos) return "";
  auto begin = at + needle.size();
  const auto end = request.find("\r\n", begin);
  while (begin < end && request[begin] == ' ') ++begin;
  auto last = end;
  while (last > begin && request[last - 1] == ' ') --last;
  return request.substr(begin, last - begin);
}

class connImpl final : public signalConnection, public std::enable_shared_from_this<connImpl> {
 public:
  connImpl(std::shared_ptr<runtime> rt, tcp::socket sock, ssl::context* tls)
      : rt_(std::move(rt)), sock_(std::move(sock)) {
    // The TLS stream keeps a reference to sock_, so sock_ must be declared before tls_ and outlive
    // it.
    if (tls) tls_.emplace(sock_, *tls);
  }

  // I/O thread: TLS, the upgrade, then frames until the end. onUpgraded runs
  // once the 101 response has been queued.
  void start(int upgradeStatus, std::function<void(std::shared_ptr<connImpl>)> onUpgraded) {
    upgradeStatus_ = upgradeStatus;
    onUpgraded_ = std::move(onUpgraded);
    if (!tls_) return readLoop();
    tls_->async_handshake(ssl::stream_base::server, [self = shared_from_this()](error_code ec) {
      // A failed handshake ends the connection before any request is read, so it never reaches
      // accept().
      if (ec) return self->ended();
      self->readLoop();
    });
  }

  // I/O thread.
  void shutdown() {
    error_code ignored;
    // Closing cancels pending operations; the read handler then gets an error and calls ended().
    sock_.close(ignored);
  }

  std::string request() const override {
    std::lock_guard lock(mu_);
    return request_;
  }

  std::optional<std::string> readText(std::chrono::milliseconds timeout) override {
    return waitTake(messages_, timeout);
  }
  std::optional<std::string> waitPong(std::chrono::milliseconds timeout) override {
    return waitTake(pongs_, timeout);
  }

  std::optional<std::uint16_t> closeCode(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [this] { return closeCode_.has_value() || ended_; });
    // Empty when the connection ended without a close frame from the client.
    return closeCode_;
  }

  bool waitClosed(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [this] { return ended_; });
  }

  void sendText(std::string_view text) override { queue(serverFrame(opcode::text, text)); }
  void sendBinary(std::string_view data) override { queue(serverFrame(opcode::binary, data)); }
  void sendRawFrame(std::string_view bytes) override { queue(std::string(bytes)); }
  void ping(std::string_view data) override { queue(serverFrame(opcode::ping, data)); }
  void close(std::uint16_t code) override { queue(serverFrame(opcode::close, closePayload(code))); }
  // An empty item flagged drop, handled in queue order, so bytes sent before it are written first.
  void dropTcp() override { queue({}, true); }

  void stopReading() override {
    // A read already in flight still completes and its bytes are parsed; readLoop then sees
    // paused_ and issues no further read.
    rt_->post([self = shared_from_this()] { self->paused_ = true; });
  }
  void resumeReading() override {
    rt_->post([self = shared_from_this()] {
      self->paused_ = false;
      // If a read is still pending, reading_ stops readLoop from issuing a second one.
      self->readLoop();
    });
  }

 private:
  struct outItem {
    std::string bytes;
    bool drop = false;
  };

  std::optional<std::string> waitTake(std::deque<std::string>& q,
                                      std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return !q.empty() || ended_; });
    // Items that arrived before the end are still handed out after it; nothing is returned only
    // when the queue is empty.
    if (q.empty()) return std::nullopt;
    std::string s = std::move(q.front());
    q.pop_front();
    return s;
  }

  void queue(std::string bytes, bool drop = false) {
    // The lambda is mutable so item can be moved into out_; out_ is touched only on the I/O
    // thread.
    rt_->post([self = shared_from_this(), item = outItem{std::move(bytes), drop}]() mutable {
      self->out_.push_back(std::move(item));
      self->pump();
    });
  }

  // ---- I/O thread from here on ----

  template <class F>
  void withStream(F&& f) {
    if (tls_) {
      f(*tls_);
    } else {
      f(sock_);
    }
  }

  void pump() {
    // One write at a time; the front item stays in out_ until its write completes, which keeps the
    // buffer passed to async_write alive.
    if (writing_ || out_.empty() || dead_) return;
    if (out_.front().drop) {
      // A drop discards everything queued behind it, and dead_ stops any later reading or writing.
      out_.clear();
      dead_ = true;
      return shutdown();
    }
    writing_ = true;
    withStream([this](auto& s) {
      asio::async_write(s, asio::buffer(out_.front().bytes),
                        [self = shared_from_this()](error_code ec, std::size_t) {
                          self->writing_ = false;
                          if (ec) return;
                          self->out_.pop_front();
                          self->pump();
                        });
    });
  }

  void readLoop() {
    // reading_ keeps a single read outstanding; dead_ stops reads after a drop or an end.
    if (reading_ || paused_ || dead_) return;
    reading_ = true;
    withStream([this](auto& s) {
      s.async_read_some(asio::buffer(rbuf_),
                        [self = shared_from_this()](error_code ec, std::size_t n) {
                          self->reading_ = false;
                          // A client close, a reset or the socket closed by shutdown all end up
                          // here.
                          if (ec) return self->ended();
                          self->in_.append(self->rbuf_.data(), n);
                          if (!self->upgraded_) {
                            self->takeRequest();
                          } else {
                            self->takeFrames();
                          }
                          self->readLoop();
                        });
    });
  }

  void takeRequest() {
    const auto end = in_.find("\r\n\r\n");
    // Waits for the blank line; bytes that follow it stay in in_ and are parsed as frames below.
    if (end == std::string::npos) return;
    const std::string req = in_.substr(0, end + 4);
    in_.erase(0, end + 4);
    {
      std::lock_guard lock(mu_);
      request_ = req;
    }
    const std::string key = headerValue(req, "sec-websocket-key");
    if (upgradeStatus_ != 101 || key.empty()) {
      // A missing key gives 400 whatever upgradeStatus_ is; with a key and an upgradeStatus_ of
      // 403 the reply starts "HTTP/1.1 403 Refused".
      const int status = key.empty() ? 400 : upgradeStatus_;
      out_.push_back({"HTTP/1.1 " + std::to_string(status) +
                      " Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"});
      // The drop item closes the connection once the refusal is written; upgraded_ stays false, so
      // the connection never reaches accept().
      out_.push_back({{}, true});
      return pump();
    }
    out_.push_back(
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         acceptKey(key) + "\r\n\r\n"});
    pump();
    upgraded_ = true;
    // Runs after the 101 response is queued, so a test that gets the connection from accept()
    // sends frames only after it.
    onUpgraded_(shared_from_this());
    // Frames that came in the same read as the request would otherwise wait for the next read.
    takeFrames();
  }

  void takeFrames() {
    while (auto f = takeFrame(in_)) {
      std::lock_guard lock(mu_);
      switch (f->op) {
        case opcode::text:
        case opcode::binary:
          // A new text or binary frame replaces any unfinished message, and a final one is queued
          // whole.
          partial_ = std::move(f->payload);
          if (f->fin) messages_.push_back(std::move(partial_));
          break;
        case opcode::continuation:
          partial_ += f->payload;
          if (f->fin) messages_.push_back(std::move(partial_));
          break;
        case opcode::close: {
          const auto& p = f->payload;
          // The first two payload bytes, big-endian; a shorter payload gives 1005. The server
          // answers with no close frame of its own.
          closeCode_ = p.size() >= 2
                           ? static_cast<std::uint16_t>((static_cast<std::uint8_t>(p[0]) << 8) |
                                                        static_cast<std::uint8_t>(p[1]))
                           : std::uint16_t{1005};
          break;
        }
        case opcode::ping:
          // Pongs go out automatically with the ping's payload, queued after anything already
          // waiting.
          out_.push_back({serverFrame(opcode::pong, f->payload)});
          pump();
          break;
        case opcode::pong: pongs_.push_back(std::move(f->payload)); break;
        default: break;
      }
      // Waiters are woken once per frame, so one read holding several frames can wake them several
      // times.
      cv_.notify_all();
    }
  }

  void ended() {
    // dead_ is set before the close, so pump and readLoop do nothing afterwards.
    dead_ = true;
    shutdown();
    {
      std::lock_guard lock(mu_);
      ended_ = true;
    }
    cv_.notify_all();
  }

  std::shared_ptr<runtime> rt_;  // first: it outlives the socket
  tcp::socket sock_;
  std::optional<ssl::stream<tcp::socket&>> tls_;

  // I/O thread only.
  int upgradeStatus_ = 101;
  std::function<void(std::shared_ptr<connImpl>)> onUpgraded_;
  std::array<char, 65536> rbuf_{};
  std::string in_;
  std::string partial_;
  std::deque<outItem> out_;
  bool upgraded_ = false;
  bool reading_ = false;
  bool writing_ = false;
  bool paused_ = false;
  bool dead_ = false;

  // Shared with the test threads.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string request_;
  std::deque<std::string> messages_;
  std::deque<std::string> pongs_;
  std::optional<std::uint16_t> closeCode_;
  bool ended_ = false;
};

class serverImpl final : public signalServer {
 public:
  // The work guard keeps ioc.run() from returning while no handler is pending, until the
  // destructor resets it.
  explicit serverImpl(const signalServerOptions& options)
      : options_(options),
        rt_(std::make_shared<runtime>()),
        work_(asio::make_work_guard(rt_->ioc)),
        acceptor_(rt_->ioc) {}

  bool listen() {
    error_code ec;
    if (options_.tls) {
      const auto& certs = certificates();
      const pemPair& pair =
          options_.certificate == signalServerOptions::cert::untrusted   ? certs.untrusted
          : options_.certificate == signalServerOptions::cert::wrongHost ? certs.wrongHost
                                                                         : certs.server;
      tls_.emplace(ssl::context::tls_server);
      tls_->use_certificate_chain(asio::buffer(pair.cert), ec);
      if (!ec) tls_->use_private_key(asio::buffer(pair.key), ssl::context::pem, ec);
      if (ec) return false;
    }
    // Port 0 lets the system choose a free port, read back below from local_endpoint().
    const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor_.open(at.protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    // Small, so that a connection that stops reading backs the client up
    // after a few hundred kilobytes rather than tens of megabytes.
    if (!ec) acceptor_.set_option(asio::socket_base::receive_buffer_size(64 * 1024), ec);
    if (!ec) acceptor_.bind(at, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return false;
    port_ = acceptor_.local_endpoint().port();
    // Only registers the first accept; the handler runs once the I/O thread below starts.
    acceptLoop();
    io_ = std::thread([this] { rt_->ioc.run(); });
    return true;
  }

  ~serverImpl() override {
    {
      std::lock_guard lock(rt_->mu);
      // Set first, so posts from connections stop adding work before the closing step is posted.
      rt_->stopped = true;
    }
    // Runs on the I/O thread, because conns_ and silent_ are touched only there; closing sockets
    // makes the pending handlers finish with errors.
    asio::post(rt_->ioc, [this] {
      error_code ignored;
      acceptor_.close(ignored);
      for (auto& c : conns_) c->shutdown();
      for (auto& s : silent_) s.close(ignored);
    });
    // With the guard gone, run() returns once the remaining handlers finish, and join waits for
    // that.
    work_.reset();
    if (io_.joinable()) io_.join();
    conns_.clear();
    silent_.clear();
    std::lock_guard lock(mu_);
    ready_.clear();
  }

  std::uint16_t port() const override { return port_; }

  std::string url(std::string_view path) const override {
    return (options_.tls ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(port_) +
           std::string(path);
  }

  std::string caFile() const override { return certificates().caFile; }

  std::shared_ptr<signalConnection> accept(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mu_);
    // Null when no upgraded connection arrives within the timeout.
    if (!cv_.wait_for(lock, timeout, [this] { return !ready_.empty(); })) return nullptr;
    auto c = std::move(ready_.front());
    ready_.pop_front();
    return c;
  }

  int connectionCount() const override {
    std::lock_guard lock(mu_);
    return upgrades_;
  }
  int tcpCount() const override {
    std::lock_guard lock(mu_);
    return tcp_;
  }

 private:
  void acceptLoop() {
    acceptor_.async_accept([this](error_code ec, tcp::socket sock) {
      if (ec) {
        // Stops on cancellation or when the destructor closed the acceptor; any other error just
        // tries the next accept.
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
        return acceptLoop();
      }
      {
        std::lock_guard lock(mu_);
        // Counted before the silent check, so silent sockets show in tcpCount but never in
        // connectionCount.
        ++tcp_;
      }
      if (options_.silent) {
        // Kept open and never read, so the client's handshake gets no answer.
        silent_.push_back(std::move(sock));
      } else {
        // conns_ keeps each connection alive for the destructor's shutdown; tls_ is set only when
        // options_.tls was set.
        auto c = std::make_shared<connImpl>(rt_, std::move(sock), tls_ ? &*tls_ : nullptr);
        conns_.push_back(c);
        // The callback captures this; it runs on the I/O thread, which the destructor joins before
        // serverImpl is gone.
        c->start(options_.upgradeStatus, [this](std::shared_ptr<connImpl> up) {
          {
            std::lock_guard lock(mu_);
            ++upgrades_;
            ready_.push_back(std::move(up));
          }
          cv_.notify_all();
        });
      }
      acceptLoop();
    });
  }

  signalServerOptions options_;
  std::shared_ptr<runtime> rt_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::optional<ssl::context> tls_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;

  // I/O thread only (and the destructor once the thread is gone).
  std::vector<std::shared_ptr<connImpl>> conns_;
  std::vector<tcp::socket> silent_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<connImpl>> ready_;
  int upgrades_ = 0;
  int tcp_ = 0;
  std::thread io_;
};

}  // namespace

std::unique_ptr<signalServer> signalServer::start(bool tls) {
  signalServerOptions o;
  o.tls = tls;
  return start(o);
}

std::unique_ptr<signalServer> signalServer::start(const signalServerOptions& options) {
  try {
    auto s = std::make_unique<serverImpl>(options);
    if (!s->listen()) return nullptr;
    return s;
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace tolvane::testing
