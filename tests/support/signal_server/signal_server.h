// A scriptable signalling server for tests: a WebSocket endpoint on 127.0.0.1,
// plain or TLS, where the test decides every frame that goes to the client
// and sees every frame that comes back. It runs on a thread of its own; every
// call here is safe from any test thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server_frames.h"

namespace tolvane::testing {

inline constexpr std::chrono::milliseconds defaultWait = std::chrono::seconds(10);

// One client connection whose upgrade has completed.
class signalConnection {
 public:
  virtual ~signalConnection() = default;

  // The client's HTTP upgrade request, exactly as it arrived.
  virtual std::string request() const = 0;

  // The payload of the client's next text or binary message; nothing when
  // none arrives in time or the connection has ended.
  virtual std::optional<std::string> readText(std::chrono::milliseconds timeout = defaultWait) = 0;

  // Sends are queued in order and never block the test.
  virtual void sendText(std::string_view text) = 0;
  virtual void sendBinary(std::string_view data) = 0;
  // Any bytes at all: fragments (see serverFrame), oversize or broken frames.
  virtual void sendRawFrame(std::string_view bytes) = 0;
  virtual void ping(std::string_view data) = 0;
  // Sends a close frame with this status code; the TCP connection stays up.
  virtual void close(std::uint16_t code) = 0;
  // Ends the TCP connection once everything sent before has gone, with no
  // close frame (and, over TLS, no close_notify).
  virtual void dropTcp() = 0;

  // The payload of the next pong from the client.
  virtual std::optional<std::string> waitPong(std::chrono::milliseconds timeout = defaultWait) = 0;
  // The status code of the client's close frame (1005 when it carried none).
  virtual std::optional<std::uint16_t> closeCode(
      std::chrono::milliseconds timeout = defaultWait) = 0;
  // True once the client has ended the TCP connection.
  virtual bool waitClosed(std::chrono::milliseconds timeout = defaultWait) = 0;

  // Stops taking bytes off the socket, so that the client's writes back up
  // (the server's receive buffer is kept small for this); and starts again.
  virtual void stopReading() = 0;
  virtual void resumeReading() = 0;
};

struct signalServerOptions {
  bool tls = false;
  // Which certificate a TLS server shows (see test_certificates.h).
  enum class cert { trusted, untrusted, wrongHost } certificate = cert::trusted;
  // Accepts TCP connections and then says nothing at all.
  bool silent = false;
  // The status of the upgrade response; anything but 101 refuses the upgrade.
  int upgradeStatus = 101;
};

class signalServer {
 public:
  // Listens on 127.0.0.1 at a free port; null if that fails.
  static std::unique_ptr<signalServer> start(bool tls = false);
  static std::unique_ptr<signalServer> start(const signalServerOptions& options);
  virtual ~signalServer() = default;

  virtual std::uint16_t port() const = 0;
  // "ws://127.0.0.1:PORT" + path, or "wss://localhost:PORT" + path with TLS.
  virtual std::string url(std::string_view path = "/ws/remote") const = 0;
  // The private CA to trust (wsSettings.extraRootsFile).
  virtual std::string caFile() const = 0;

  // The next connection whose upgrade completed, in order; null on time-out.
  virtual std::shared_ptr<signalConnection> accept(
      std::chrono::milliseconds timeout = defaultWait) = 0;
  // Upgrades completed so far.
  virtual int connectionCount() const = 0;
  // TCP connections accepted so far, upgraded or not.
  virtual int tcpCount() const = 0;
};

}  // namespace tolvane::testing
