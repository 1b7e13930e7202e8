/*
 * Drives the WebSocket client (dial, read, write, close) against a local signalServer that plays
 * the far end, plain or TLS, and checks both what the client returns and what the server side saw.
 * Most tests go through connect(), which starts a server, dials it trusting the server's CA file
 * and takes the accepted server-side peer. The peer then sends frames, pings, closes or drops TCP,
 * and reports the close code and pongs it received. Reads run on a second thread through readLater
 * and await, so a read that hangs becomes a failure after ten seconds instead of a stuck suite.
 */
#include "net/websocket.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "support/signal_server/signal_server.h"

namespace tolvane::net {
namespace {

using namespace std::chrono_literals;
using testing::serverFrame;
using testing::signalConnection;
using testing::signalServer;
using testing::signalServerOptions;
using testing::opcode::binary;
using testing::opcode::continuation;
using testing::opcode::text;

// Default settings except for the extra root file, so dial accepts the certificate of this
// particular test server and no other.
wsSettings trusting(const signalServer& s) {
  wsSettings w;
  w.extraRootsFile = s.caFile();
  return w;
}

// Reads on another thread, so that a read that never returns fails the test
// instead of stalling the suite.
std::future<result<std::string>> readLater(wsConnection& c) {
  // The lambda holds the connection by reference, so the connection must outlive the future;
  // std::launch::async forces a real thread, which is what lets the caller time the read out.
  return std::async(std::launch::async, [&c] { return c.read(); });
}

// After a timeout the connection is closed because f.get() still waits for the read: the close is
// what makes the blocked read return, as WsClose.UnblocksAPendingReadWithoutAClosingHandshake
// shows.
result<std::string> await(std::future<result<std::string>>& f, wsConnection& c) {
  if (f.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "read did not return";
    c.close();
  }
  return f.get();
}

result<std::string> readWithin(wsConnection& c) {
  auto f = readLater(c);
  return await(f, c);
}

// A server with one upgraded client.
struct link {
  std::unique_ptr<signalServer> server;
  std::unique_ptr<wsConnection> client;
  // The server's side of the upgraded connection, which the tests use to send frames and inspect
  // what the client sent back.
  std::shared_ptr<signalConnection> peer;
};

// Any extraRootsFile in settings is overwritten with the server's CA file, so every caller trusts
// the test server; other settings, such as a write deadline, pass through unchanged.
link connect(bool tls = false, wsSettings settings = {}) {
  link l;
  l.server = signalServer::start(tls);
  if (!l.server) {
    ADD_FAILURE() << "server did not start";
    return l;
  }
  settings.extraRootsFile = l.server->caFile();
  // The server accepts only after dial has returned a connection, so dial must finish the
  // handshake with the server answering on its own.
  auto c = dial(l.server->url(), settings);
  if (!c) {
    ADD_FAILURE() << "dial failed: " << c.err().message;
    return l;
  }
  l.client = std::move(*c);
  l.peer = l.server->accept();
  if (!l.peer) ADD_FAILURE() << "server saw no connection";
  return l;
}

TEST(WsDial, RegisterRoundTripPlainAndTls) {
  struct c {
    bool tls;
    const char* host;  // replaces the server's own host in its address
  };
  for (auto [tls, host] :
       std::initializer_list<c>{{false, "127.0.0.1"}, {true, "localhost"}, {true, "127.0.0.1"}}) {
    SCOPED_TRACE(std::string(tls ? "wss " : "ws ") + host);
    auto server = signalServer::start(tls);
    ASSERT_TRUE(server);
    const std::string url = std::string(tls ? "wss://" : "ws://") + host + ":" +
                            std::to_string(server->port()) + "/ws/remote";
    auto c = dial(url, trusting(*server));
    ASSERT_TRUE(c.ok()) << c.err().message;
    auto& client = **c;
    auto peer = server->accept();
    ASSERT_TRUE(peer);

    // A registration line: a nine-digit device ID, a key of 64 hex digits and a trailing line
    // feed, which must reach the server byte for byte.
    const std::string reg = R"({"deviceId":"123456789","hostKey":")" + std::string(64, 'a') +
                            R"(","type":"register"})" + "\n";
    ASSERT_TRUE(client.write(reg));
    EXPECT_EQ(peer->readText(), reg);

    // Longer than the write buffer: several frames, one message.
    const std::string big(10000, 'b');
    ASSERT_TRUE(client.write(big));
    EXPECT_EQ(peer->readText(), big);

    peer->sendText(R"({"type":"registered"})");
    // The length is given because the leading NUL would end the string otherwise; a binary message
    // comes back from read as the same bytes, NUL and 0xff included.
    peer->sendBinary(std::string("\x00\xff{}", 4));
    auto r1 = readWithin(client);
    ASSERT_TRUE(r1.ok()) << r1.err().message;
    EXPECT_EQ(*r1, R"({"type":"registered"})");
    auto r2 = readWithin(client);
    ASSERT_TRUE(r2.ok()) << r2.err().message;
    EXPECT_EQ(*r2, std::string("\x00\xff{}", 4));
  }
}

TEST(WsDial, RequestCarriesOnlyTheOpeningHandshakeHeaders) {
  auto server = signalServer::start(false);
  ASSERT_TRUE(server);
  auto c = dial(server->url("/ws/remote?v=1"), {});
  ASSERT_TRUE(c.ok()) << c.err().message;
  auto peer = server->accept();
  ASSERT_TRUE(peer);
  const std::string req = peer->request();

  // rfind from position 0 succeeds only when the request starts with the request line, so this is
  // a prefix test.
  EXPECT_EQ(req.rfind("GET /ws/remote?v=1 HTTP/1.1\r\n", 0), 0u) << req;
  EXPECT_NE(req.find("\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\n"),
            std::string::npos)
      << req;
  std::string lower = req;
  // Header names are case-insensitive, so the request is lowercased once and every search below is
  // made on the copy.
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // "proxy-" catches every Proxy-* header by its prefix.
  for (const char* h : {"user-agent:", "origin:", "cookie:", "sec-websocket-extensions:",
                        "sec-websocket-protocol:", "proxy-", "authorization:"}) {
    EXPECT_EQ(lower.find(h), std::string::npos) << h << " in\n" << req;
  }
  // Each expected header is searched with the line break before it, so the match must be a whole
  // header line; for the key only the name is checked, since its value varies.
  for (const char* h : {"\r\nupgrade: websocket\r\n", "\r\nsec-websocket-version: 13\r\n",
                        "\r\nsec-websocket-key: "}) {
    EXPECT_NE(lower.find(h), std::string::npos) << h << " missing from\n" << req;
  }
}

// Every failure names the step, the server and the reason, for the person to act on.
TEST(WsDial, FailsOnUntrustedCertificateWrongHostOrRefusedUpgrade) {
  using cert = signalServerOptions::cert;
  // options is {tls, certificate kind, silent, HTTP status of the answer to the upgrade}; says
  // only has to appear somewhere in the error message.
  struct c {
    const char* name;
    signalServerOptions options;
    const char* host;
    std::string says;
  };
  for (const auto& w : std::initializer_list<c>{
           {"untrusted CA",
            {true, cert::untrusted, false, 101},
            "localhost",
            "The server's certificate is not trusted for localhost (unable to get local issuer "
            "certificate)."},
           {"untrusted CA, IP",
            {true, cert::untrusted, false, 101},
            "127.0.0.1",
            "The server's certificate is not trusted for 127.0.0.1 (unable to get local issuer "
            "certificate)."},
           {"other host name",
            {true, cert::wrongHost, false, 101},
            "localhost",
            "The server's certificate is not trusted for localhost (hostname mismatch)."},
           {"other host name, IP",
            {true, cert::wrongHost, false, 101},
            "127.0.0.1",
            "The server's certificate is not trusted for 127.0.0.1 (IP address mismatch)."},
           {"upgrade refused",
            {false, cert::trusted, false, 403},
            "127.0.0.1",
            "refused the WebSocket connection with HTTP status 403 Refused. Check the path of the "
            "address."},
           {"no such path",
            {false, cert::trusted, false, 404},
            "127.0.0.1",
            "refused the WebSocket connection with HTTP status 404 Refused. Check the path of the "
            "address."},
       }) {
    SCOPED_TRACE(w.name);
    auto server = signalServer::start(w.options);
    ASSERT_TRUE(server);
    const std::string url = std::string(w.options.tls ? "wss://" : "ws://") + w.host + ":" +
                            std::to_string(server->port()) + "/ws/remote";
    auto c = dial(url, trusting(*server));
    ASSERT_FALSE(c.ok());
    EXPECT_NE(c.err().message.find(w.says), std::string::npos) << c.err().message;
    // One TCP connection and no upgraded one: the dial fails without a retry and before any
    // WebSocket exists.
    EXPECT_EQ(server->tcpCount(), 1);
    EXPECT_EQ(server->connectionCount(), 0);
  }
}

TEST(WsDial, FailsOnRefusedPortUnknownNameOrBadAddress) {
  // The server is started and destroyed in its own block, so the port was free a moment ago and is
  // now expected to refuse connections.
  std::uint16_t gonePort = 0;
  {
    auto server = signalServer::start(false);
    ASSERT_TRUE(server);
    gonePort = server->port();
  }
  const std::string gone = "127.0.0.1:" + std::to_string(gonePort);
  // A label over 63 bytes is refused by the resolver itself: no query leaves the machine.
  const std::string noName = std::string(64, 'n') + ".invalid";
  struct c {
    std::string url;
    std::string says;
  };
  for (const auto& w : std::initializer_list<c>{
           {"ws://" + gone + "/ws/remote", "The server " + gone +
                                               " refused the connection. Check the address and "
                                               "port, and that the server is running."},
           {"wss://" + noName + "/ws/remote",
            "The server name " + noName +
                " was not found. Check the address and this computer's connection to the network."},
           {"wss://host:99999/ws/remote",
            "The server address wss://host:99999/ws/remote is not valid ("},
       }) {
    SCOPED_TRACE(w.url);
    auto c = dial(w.url, {});
    ASSERT_FALSE(c.ok());
    // A prefix compare: the rest of each message may go on with further text.
    EXPECT_EQ(c.err().message.substr(0, w.says.size()), w.says);
  }
}

TEST(WsDial, HandshakeTimesOutAgainstASilentListener) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    signalServerOptions o;
    o.tls = tls;
    o.silent = true;
    auto server = signalServer::start(o);
    ASSERT_TRUE(server);
    wsSettings s = trusting(*server);
    // A short timeout keeps the test fast; the message quotes it back as "300 ms".
    s.handshakeTimeout = 300ms;
    auto c = dial(server->url(), s);
    ASSERT_FALSE(c.ok());
    const std::string host = (tls ? "localhost:" : "127.0.0.1:") + std::to_string(server->port());
    EXPECT_EQ(c.err().message,
              "The server " + host + " did not answer within 300 ms (while " +
                  (tls ? "setting up the secure connection" : "opening the WebSocket") +
                  "). Check the address, and any firewall between this computer and the server.");
    EXPECT_EQ(server->tcpCount(), 1);
  }
}

TEST(WsRead, LimitIs262144BytesOfPayloadPerMessage) {
  // 262144 bytes is 256 KiB, counted over the whole message, not per frame.
  const std::size_t limit = 262144;
  struct c {
    const char* name;
    std::string wire;
    bool fits;
  };
  // A text frame of 200000 bytes without FIN, then a final continuation holding the rest; for the
  // limit that is 200000 plus 62144 bytes, so neither frame alone reaches the limit.
  auto fragmented = [](std::size_t total) {
    return serverFrame(text, std::string(200000, 'f'), false) +
           serverFrame(continuation, std::string(total - 200000, 'f'));
  };
  for (const auto& w : std::initializer_list<c>{
           {"exactly the limit", serverFrame(text, std::string(limit, 'x')), true},
           {"one byte more", serverFrame(text, std::string(limit + 1, 'x')), false},
           {"binary, one byte more", serverFrame(binary, std::string(limit + 1, 'x')), false},
           {"fragments up to the limit", fragmented(limit), true},
           {"fragments one byte over", fragmented(limit + 1), false},
       }) {
    SCOPED_TRACE(w.name);
    // A fresh connection for every case, since an oversized message ends its connection.
    auto l = connect();
    ASSERT_TRUE(l.peer);
    l.peer->sendRawFrame(w.wire);
    auto r = readWithin(*l.client);
    if (w.fits) {
      ASSERT_TRUE(r.ok()) << r.err().message;
      EXPECT_EQ(r->size(), limit);
      continue;
    }
    EXPECT_FALSE(r.ok());
    // 1009 is the close code for a message too big to process.
    EXPECT_EQ(l.peer->closeCode(), 1009);
    // The server never closes here: the client ends the TCP connection itself.
    EXPECT_TRUE(l.peer->waitClosed());
    // After the client has ended the connection, any further read fails too.
    EXPECT_FALSE(readWithin(*l.client).ok());
  }
}

TEST(WsRead, PingIsAnsweredWithAPongOfTheSameData) {
  auto l = connect();
  ASSERT_TRUE(l.peer);
  // The read is started before the pings and must stay blocked through them: pings are answered
  // inside read and never returned as messages.
  auto pending = readLater(*l.client);
  // Empty data, some data, and 125 bytes, the largest payload a control frame may carry.
  for (const std::string& data : {std::string(), std::string("abc"), std::string(125, 'p')}) {
    l.peer->ping(data);
    EXPECT_EQ(l.peer->waitPong(), data);
  }
  l.peer->sendText("after the pings");
  auto r = await(pending, *l.client);
  ASSERT_TRUE(r.ok()) << r.err().message;
  EXPECT_EQ(*r, "after the pings");
}

TEST(WsRead, ServerCloseIsEchoedWithItsCodeAndEndsTheRead) {
  // 4000 comes from the private-use range, next to two standard codes; each must come back
  // unchanged.
  for (std::uint16_t code : {4000, 1000, 1001}) {
    SCOPED_TRACE(code);
    auto l = connect(true);
    ASSERT_TRUE(l.peer);
    l.peer->close(code);
    auto r = readWithin(*l.client);
    ASSERT_FALSE(r.ok());
    // The read's error names the code the server closed with.
    EXPECT_NE(r.err().message.find(std::to_string(code)), std::string::npos) << r.err().message;
    EXPECT_EQ(l.peer->closeCode(), code);
    EXPECT_TRUE(l.peer->waitClosed());
    // Once the close is done the connection takes no more writes.
    EXPECT_FALSE(l.client->write("too late"));
  }
}

TEST(WsRead, ProtocolViolationIsAnsweredWith1002) {
  struct c {
    const char* name;
    std::string wire;
  };
  // Sets the mask bit in the second header byte and inserts the four-byte masking key after the
  // two-byte header, so the frame is well formed except that a server must not mask.
  std::string masked = serverFrame(text, "hi");
  masked[1] = static_cast<char>(masked[1] | 0x80);
  masked.insert(2, std::string(4, '\0'));
  std::string rsv1 = serverFrame(text, "hi");
  // 0x40 in the first byte is RSV1, which is only allowed when an extension was agreed, and none
  // is.
  rsv1[0] = static_cast<char>(rsv1[0] | 0x40);
  for (const auto& w : std::initializer_list<c>{
           {"masked server frame", masked},
           {"reserved opcode", serverFrame(0x3, "x")},
           {"reserved bit without an extension", rsv1},
           {"fragmented ping", serverFrame(testing::opcode::ping, "x", false)},
           {"ping longer than 125 bytes",
            serverFrame(testing::opcode::ping, std::string(126, 'x'))},
           {"continuation with nothing to continue", serverFrame(continuation, "x")},
           {"new message inside a fragmented one",
            serverFrame(text, "a", false) + serverFrame(text, "b")},
       }) {
    SCOPED_TRACE(w.name);
    auto l = connect();
    ASSERT_TRUE(l.peer);
    l.peer->sendRawFrame(w.wire);
    EXPECT_FALSE(readWithin(*l.client).ok());
    // 1002 is the close code for a protocol error.
    EXPECT_EQ(l.peer->closeCode(), 1002);
    EXPECT_TRUE(l.peer->waitClosed());
  }
}

TEST(WsRead, ServerDroppingTcpEndsTheRead) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    auto l = connect(tls);
    ASSERT_TRUE(l.peer);
    // The text is sent before the drop, so the first read must still deliver it and only the next
    // one fails.
    l.peer->sendText("last words");
    l.peer->dropTcp();
    auto r = readWithin(*l.client);
    ASSERT_TRUE(r.ok()) << r.err().message;
    EXPECT_EQ(*r, "last words");
    EXPECT_FALSE(readWithin(*l.client).ok());
  }
}

// Decoding is the agent's business: here every payload is just a message.
TEST(WsRead, PayloadsArriveAsTheyWereSent) {
  auto l = connect();
  ASSERT_TRUE(l.peer);
  // Includes an empty message and texts that are not one JSON value; read returns each as sent and
  // in order.
  const std::string payloads[] = {"[1,2,3]", "", R"({"a":1}{"b":2})", "null", "not json at all"};
  for (const auto& p : payloads) l.peer->sendText(p);
  for (const auto& p : payloads) {
    auto r = readWithin(*l.client);
    ASSERT_TRUE(r.ok()) << r.err().message;
    EXPECT_EQ(*r, p);
  }
}

// A connection that missed a write deadline can never carry a whole message
// again: it is closed at once, so the reader learns of it and redials.
TEST(WsWrite, DeadlineMissClosesTheConnectionAndEndsABlockedRead) {
  wsSettings s;
  // The deadline is short, so a write blocked behind a peer that does not read misses it quickly.
  s.writeDeadline = 200ms;
  auto l = connect(false, s);
  ASSERT_TRUE(l.peer);
  auto pending = readLater(*l.client);
  // With the peer not reading, the socket buffers fill up and later writes block.
  l.peer->stopReading();

  const std::string chunk(1 << 20, 'w');
  bool missed = false;
  // At most 256 writes of 1 MiB each; the loop stops at the first write that fails.
  for (int i = 0; i < 256 && !missed; ++i) missed = !l.client->write(chunk);
  ASSERT_TRUE(missed) << "the writes never backed up";

  auto r = await(pending, *l.client);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().message, "closed after a message could not be written in time");
  EXPECT_FALSE(l.client->write("small"));
  EXPECT_FALSE(readWithin(*l.client).ok());
  // The peer reads again only so that it can drain its buffers and see that the client closed.
  l.peer->resumeReading();
  EXPECT_TRUE(l.peer->waitClosed());
}

TEST(WsClose, UnblocksAPendingReadWithoutAClosingHandshake) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    auto l = connect(tls);
    ASSERT_TRUE(l.peer);
    auto pending = readLater(*l.client);
    // Closing from the writer's side ends the read blocked on the other thread.
    l.client->close();
    EXPECT_FALSE(await(pending, *l.client).ok());
    EXPECT_TRUE(l.peer->waitClosed());
    // No close frame arrived: close drops the connection without the closing handshake.
    EXPECT_EQ(l.peer->closeCode(0ms), std::nullopt);
    EXPECT_FALSE(readWithin(*l.client).ok());
    EXPECT_FALSE(l.client->write("after close"));
  }
}

}  // namespace
}  // namespace tolvane::net
