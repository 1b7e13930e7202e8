// The signalling connection: one WebSocket client over TLS (or plain, to the
// local computer only). This header is all the agent sees of it; the Beast
// and OpenSSL machinery stays in its .cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tolvane::net {

struct wsSettings {
  // Covers TCP connect, TLS handshake and HTTP upgrade together.
  std::chrono::nanoseconds handshakeTimeout = std::chrono::seconds(15);
  // Payload bytes of one message; a longer one is answered with close 1009.
  std::size_t readLimit = 262144;
  // Bound on each write, from the start of write().
  std::chrono::nanoseconds writeDeadline = std::chrono::seconds(10);
  // Bound on the protocol's own replies (close 1009/1002, close echo).
  std::chrono::nanoseconds replyDeadline = std::chrono::seconds(1);
  std::size_t writeBufferBytes = 4096;
  // Tests only: a PEM file of an extra root to trust besides the system's.
  std::string extraRootsFile;
};

class wsConnection {
 public:
  virtual ~wsConnection() = default;
  // Blocks for the next whole message, text or binary. An error once the
  // connection has ended for any reason (a failed or late write included);
  // every later call fails at once.
  virtual result<std::string> read() = 0;
  // Writes one text message within the write deadline. A failed or late
  // write closes the connection at once: a blocked read() returns its error
  // and later writes fail. Callers serialise writes; a write may run
  // alongside read().
  virtual bool write(std::string_view text) = 0;
  // Closes the network connection at once, without a closing handshake of
  // our own; a blocked read() returns with an error.
  virtual void close() = 0;
};

// Dials a ws:// or wss:// address. Never follows a proxy. A failure says, in
// words for the person at the computer, which step failed and why: the name
// not found, the connection refused, a certificate not trusted for the host,
// no answer in time, the upgrade refused with its HTTP status.
result<std::unique_ptr<wsConnection>> dial(const std::string& url, const wsSettings& settings);

}  // namespace tolvane::net
