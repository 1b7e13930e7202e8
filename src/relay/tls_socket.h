// A TLS stream for Beast that keeps no buffers of its own while idle.
//
// Asio's ssl::stream goes through a BIO pair and two record-sized staging
// vectors: about 68 KB for every connection, idle or not. Here OpenSSL reads
// and writes the non-blocking socket itself, and with SSL_MODE_RELEASE_BUFFERS
// an idle connection holds little more than its SSL object. An operation that
// OpenSSL cannot finish waits for the socket to become readable or writable
// and tries again. Everything runs on the relay's one I/O thread.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <cerrno>
#include <memory>
#include <string>

namespace tolvane::relay {

namespace tlsdetail {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

struct sslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

// What the last SSL call needs before it can go on, or how it failed.
enum class step { done, wantRead, wantWrite, failed };

inline step classify(SSL* ssl, int result, error_code& ec) {
  const int e = SSL_get_error(ssl, result);
  switch (e) {
    case SSL_ERROR_NONE: return step::done;
    case SSL_ERROR_WANT_READ: return step::wantRead;
    case SSL_ERROR_WANT_WRITE: return step::wantWrite;
    case SSL_ERROR_ZERO_RETURN:
      ec = asio::error::eof;  // the peer's close_notify
      return step::failed;
    case SSL_ERROR_SYSCALL:
      // A peer that closes without close_notify, or a socket error.
      ec = errno != 0 && errno != EAGAIN ? error_code(errno, boost::system::system_category())
                                         : error_code(asio::ssl::error::stream_truncated);
      return step::failed;
    default:
      ec = error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category());
      if (!ec) ec = asio::ssl::error::unspecified_system_error;
      return step::failed;
  }
}
}  // namespace tlsdetail

class tlsSocket {
 public:
  using executor_type = boost::asio::any_io_executor;
  using socket_type = boost::asio::ip::tcp::socket;

  // Takes an accepted socket; the server side of TLS with ctx's settings.
  tlsSocket(socket_type socket, SSL_CTX* ctx) : socket_(std::move(socket)), ssl_(SSL_new(ctx)) {
    boost::system::error_code ec;
    socket_.non_blocking(true, ec);
    if (ssl_) {
      SSL_set_mode(ssl_.get(), SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                                   SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
      SSL_set_fd(ssl_.get(), static_cast<int>(socket_.native_handle()));
      SSL_set_accept_state(ssl_.get());
    }
  }

  executor_type get_executor() { return socket_.get_executor(); }
  socket_type& socket() { return socket_; }

  template <class Handler>
  auto async_handshake(Handler&& handler) {
    return boost::asio::async_compose<Handler, void(boost::system::error_code)>(handshakeOp{*this},
                                                                                handler, socket_);
  }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return boost::asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(
        transferOp<boost::asio::mutable_buffer>{*this, firstNonEmpty(buffers)}, handler, socket_);
  }

  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return boost::asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(
        transferOp<pending>{*this, gather(buffers)}, handler, socket_);
  }

  // Sends close_notify if the socket takes it now, then closes; nobody waits
  // for the peer's answer.
  void shutdownAndClose() {
    if (ssl_ && socket_.is_open() && SSL_is_init_finished(ssl_.get())) {
      ERR_clear_error();
      SSL_shutdown(ssl_.get());
      ERR_clear_error();
    }
    boost::system::error_code ignored;
    socket_.shutdown(socket_type::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  // One TLS record at most is gathered per write: Beast hands over a frame
  // header and its payload as separate buffers, which would otherwise become
  // two records and two packets.
  static constexpr std::size_t gatherLimit = 16384;

  template <class Buffers>
  static boost::asio::mutable_buffer firstNonEmpty(const Buffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b(*it);
      if (b.size() != 0) return b;
    }
    return {};
  }

  // A write's bytes: the first buffer as it is when it alone is enough, else
  // a copy of up to gatherLimit bytes from the front of the sequence.
  struct pending {
    boost::asio::const_buffer view;
    std::shared_ptr<std::string> copy;  // keeps the bytes still when the operation moves
  };
  template <class Buffers>
  static pending gather(const Buffers& buffers) {
    auto it = boost::asio::buffer_sequence_begin(buffers);
    const auto end = boost::asio::buffer_sequence_end(buffers);
    while (it != end && boost::asio::const_buffer(*it).size() == 0) ++it;
    if (it == end) return {};
    const boost::asio::const_buffer first(*it);
    auto next = it;
    ++next;
    while (next != end && boost::asio::const_buffer(*next).size() == 0) ++next;
    if (next == end || first.size() >= gatherLimit) return {first, nullptr};
    auto copy = std::make_shared<std::string>();
    for (; it != end && copy->size() < gatherLimit; ++it) {
      const boost::asio::const_buffer b(*it);
      const std::size_t n = std::min(b.size(), gatherLimit - copy->size());
      copy->append(static_cast<const char*>(b.data()), n);
    }
    return {boost::asio::buffer(*copy), copy};
  }

  // OpenSSL holds the descriptor's number, which the system hands out again
  // once the socket is closed: nothing calls into SSL after a close (every
  // step checks is_open; all run on the one I/O thread).
  //
  // Waits as OpenSSL asked, or completes. The first step of every operation
  // is posted, so that a completion never runs inside its initiation.
  template <class Self, class... Result>
  void next(Self& self, tlsdetail::step s, boost::system::error_code ec, Result... result) {
    using tlsdetail::step;
    if (s == step::wantRead) return socket_.async_wait(socket_type::wait_read, std::move(self));
    if (s == step::wantWrite) return socket_.async_wait(socket_type::wait_write, std::move(self));
    self.complete(ec, result...);
  }

  struct handshakeOp {
    tlsSocket& s;
    bool started = false;
    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}) {
      if (!started) {
        started = true;
        return boost::asio::post(s.socket_.get_executor(), std::move(self));
      }
      if (ec) return self.complete(ec);
      if (!s.socket_.is_open()) return self.complete(boost::asio::error::operation_aborted);
      if (!s.ssl_) return self.complete(boost::asio::error::no_memory);
      ERR_clear_error();
      errno = 0;
      const int r = SSL_do_handshake(s.ssl_.get());
      const auto st = r == 1 ? tlsdetail::step::done : tlsdetail::classify(s.ssl_.get(), r, ec);
      s.next(self, st, ec);
    }
  };

  // The one OpenSSL call of a read or a write, over its bytes.
  static std::size_t sizeOf(const boost::asio::mutable_buffer& b) { return b.size(); }
  static std::size_t sizeOf(const pending& p) { return p.view.size(); }
  static int transfer(SSL* ssl, const boost::asio::mutable_buffer& b, std::size_t& n) {
    return SSL_read_ex(ssl, b.data(), b.size(), &n);
  }
  static int transfer(SSL* ssl, const pending& p, std::size_t& n) {
    return SSL_write_ex(ssl, p.view.data(), p.view.size(), &n);
  }

  // A read (Bytes = mutable_buffer) or a write (Bytes = pending): the call
  // is made again whenever the socket is ready for what OpenSSL asked.
  template <class Bytes>
  struct transferOp {
    tlsSocket& s;
    Bytes bytes;
    bool started = false;
    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}) {
      if (!started) {
        started = true;
        return boost::asio::post(s.socket_.get_executor(), std::move(self));
      }
      if (ec) return self.complete(ec, std::size_t{0});
      if (!s.socket_.is_open())
        return self.complete(boost::asio::error::operation_aborted, std::size_t{0});
      if (sizeOf(bytes) == 0 || !s.ssl_) return self.complete(ec, std::size_t{0});
      ERR_clear_error();
      errno = 0;
      std::size_t n = 0;
      const int r = transfer(s.ssl_.get(), bytes, n);
      const auto st = r == 1 ? tlsdetail::step::done : tlsdetail::classify(s.ssl_.get(), r, ec);
      s.next(self, st, ec, n);
    }
  };

  socket_type socket_;
  std::unique_ptr<SSL, tlsdetail::sslFree> ssl_;
};

// Beast's WebSocket closes its stream through these.
inline void beast_close_socket(tlsSocket& s) {
  boost::system::error_code ignored;
  s.socket().close(ignored);
}

inline void teardown(boost::beast::role_type, tlsSocket& s, boost::system::error_code& ec) {
  s.shutdownAndClose();
  ec = {};
}

template <class Handler>
void async_teardown(boost::beast::role_type, tlsSocket& s, Handler&& handler) {
  s.shutdownAndClose();
  boost::asio::post(s.get_executor(),
                    boost::beast::bind_front_handler(std::forward<Handler>(handler),
                                                     boost::system::error_code{}));
}

}  // namespace tolvane::relay
