// The relay's small rules: forwarded-for, file paths under the web root,
// token buckets, log lines, metrics text, the SQLite registry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "relay/client_address.h"
#include "relay/log_line.h"
#include "relay/metrics.h"
#include "relay/sqlite_device_keys.h"
#include "relay/static_path.h"
#include "relay/token_bucket.h"

namespace tolvane::relay {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Unit tests for small relay helpers, each driven by a table of cases or a short fixed sequence:
// the client address taken from a forwarded-for header, files resolved under a web root, a token
// bucket, log-line quoting, Prometheus text and the SQLite key registry. tempDir gives each test
// that touches disk its own folder under the system temp directory and removes it when the test
// ends, so tests share no files.
struct tempDir {
  tempDir() {
    std::random_device rd;
    // Two random_device draws joined make the folder name unlikely to clash with another run.
    path = fs::temp_directory_path() / ("tolvane-relay-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~tempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    fs::remove_all(path, ec);
  }
  fs::path path;
};

TEST(clientAddress, ForwardedForOnlyFromTrustedProxies) {
  const std::vector<std::string> proxies = {"10.0.0.2", "10.0.0.3"};
  struct c {
    const char *peer, *xff, *want;
  };
  for (auto t : {c{"203.0.113.7", "198.51.100.1", "203.0.113.7"},  // untrusted peer: header ignored
                 c{"10.0.0.2", "", "10.0.0.2"},
                 c{"10.0.0.2", "198.51.100.1", "198.51.100.1"},
                 c{"10.0.0.2", "6.6.6.6, 198.51.100.1", "198.51.100.1"},  // the left part is the client's word
                 c{"10.0.0.2", "198.51.100.1, 10.0.0.3", "198.51.100.1"},  // a chain of our proxies
                 c{"10.0.0.2", "2001:db8::1", "2001:db8::1"},
                 c{"10.0.0.2", "not-an-address", "10.0.0.2"},
                 c{"10.0.0.2", "198.51.100.1:443", "10.0.0.2"}}) {
    EXPECT_EQ(clientAddress(t.peer, t.xff, proxies), t.want) << t.peer << " / " << t.xff;
  }
  EXPECT_TRUE(isLoopback("127.0.0.1"));
  EXPECT_TRUE(isLoopback("127.3.2.1"));
  EXPECT_TRUE(isLoopback("::1"));
  EXPECT_FALSE(isLoopback("0.0.0.0"));
  EXPECT_FALSE(isLoopback("::"));
  EXPECT_FALSE(isLoopback("localhost"));
}

TEST(staticFile, StaysUnderTheWebRoot) {
  tempDir d;
  const fs::path root = d.path / "www";
  fs::create_directories(root / "js");
  std::ofstream(root / "index.html") << "hi";
  std::ofstream(root / "js" / "app.js") << "1";
  std::ofstream(root / ".secret") << "x";
  std::ofstream(d.path / "outside.txt") << "x";
  // One link leads out of the root and one stays inside; the table expects the first refused and
  // the second resolved to its real target.
  fs::create_symlink(d.path / "outside.txt", root / "escape.txt");
  fs::create_symlink(root / "js" / "app.js", root / "inside.js");
  // Expected paths are built on the canonical root because the temp directory may itself sit
  // behind a symlink.
  const fs::path real = fs::canonical(root);
  struct c {
    const char* target;
    const char* want;  // "" for 404
  };
  // The table expects: the query is dropped, "/" gives index.html, other folders give 404 with or
  // without a slash, ordinary percent escapes are decoded, and any "..", encoded slash, dotfile,
  // backslash, NUL, bad escape, doubled leading slash, relative target or missing file is refused,
  // even "/js/../index.html", which would stay inside.
  for (auto t : {c{"/", "index.html"}, c{"/index.html?x=1", "index.html"}, c{"/js/app.js", "js/app.js"},
                 c{"/js/", ""}, c{"/js", ""}, c{"/%6As/app.js", "js/app.js"}, c{"/inside.js", "js/app.js"},
                 c{"/../outside.txt", ""}, c{"/js/../index.html", ""}, c{"/%2e%2e/outside.txt", ""},
                 c{"/js%2f..%2f..%2foutside.txt", ""}, c{"/escape.txt", ""}, c{"/.secret", ""},
                 c{"/js\\app.js", ""}, c{"/index.html%00.js", ""}, c{"/%zz", ""}, c{"/%2", ""}, c{"//etc/passwd", ""},
                 c{"relative", ""}, c{"/missing", ""}}) {
    auto f = staticFile(root, t.target);
    if (*t.want) {
      ASSERT_TRUE(f.has_value()) << t.target;
      EXPECT_EQ(*f, real / t.want) << t.target;
    } else {
      EXPECT_FALSE(f.has_value()) << t.target << " gave " << f->string();
    }
  }
  EXPECT_EQ(contentType("a.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(contentType("a.bin"), "application/octet-stream");
}

TEST(tokenBucket, BurstThenRefill) {
  const auto t0 = clock::time_point{} + 1h;
  // Burst 5, refilling 10 per minute: after the burst, one token takes 60 s / 10 = 6 s, so 5999 ms
  // is still too early and 6 s is enough.
  tokenBucket b({5, 10}, t0);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(b.take(t0)) << i;
  EXPECT_FALSE(b.take(t0));
  EXPECT_FALSE(b.take(t0 + 5999ms));
  EXPECT_TRUE(b.take(t0 + 6s));
  EXPECT_FALSE(b.full(t0 + 6s));
  // An hour of refill still leaves only five tokens, as the next two lines confirm.
  EXPECT_TRUE(b.full(t0 + 1h));  // never more than the burst
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(b.take(t0 + 1h)) << i;
  EXPECT_FALSE(b.take(t0 + 1h));
}

TEST(logLine, QuotesWhatWouldSplitTheLine) {
  EXPECT_EQ(logLine("request", {{"device", "123456789"}, {"reason", "Wrong PIN."}}),
            "event=request device=123456789 reason=\"Wrong PIN.\"");
  // A newline becomes \x0a, quotes become \", and an empty value is written as "".
  EXPECT_EQ(logLine("x", {{"a", "b\nc=\"d\""}, {"e", ""}}), "event=x a=\"b\\x0ac=\\\"d\\\"\" e=\"\"");
}

TEST(prometheusText, GaugesAndLabelledCounters) {
  relayMetrics m;
  m.agentsOnline = 3;
  m.requests["forwarded"] = 7;
  m.rejections["request-rate"] = 2;
  m.bytesToAgents = 10;
  const std::string t = prometheusText(m);
  // Each line is searched for on its own, so the order of the text and any other metrics do not
  // matter.
  for (const char* line : {"tolvane_relay_agents_online 3\n", "tolvane_relay_requests_total{outcome=\"forwarded\"} 7\n",
                           "tolvane_relay_rejections_total{limit=\"request-rate\"} 2\n",
                           "tolvane_relay_bytes_relayed_total{direction=\"to-agent\"} 10\n",
                           "# TYPE tolvane_relay_sessions_open gauge\n"})
    EXPECT_NE(t.find(line), std::string::npos) << line;
}

TEST(sqliteDeviceKeys, BindingsSurviveReopening) {
  tempDir d;
  const std::string file = (d.path / "relay.db").string();
  {
    auto keys = sqliteDeviceKeys::open(file);
    ASSERT_TRUE(keys.ok()) << keys.err().message;
    EXPECT_EQ((*keys)->bindOrCheck("123456789", "aa"), keyCheck::bound);
    EXPECT_EQ((*keys)->bindOrCheck("123456789", "aa"), keyCheck::matched);
    EXPECT_EQ((*keys)->bindOrCheck("123456789", "bb"), keyCheck::mismatch);
  }
  auto keys = sqliteDeviceKeys::open(file);
  ASSERT_TRUE(keys.ok());
  EXPECT_EQ((*keys)->bindOrCheck("123456789", "bb"), keyCheck::mismatch);
  EXPECT_EQ((*keys)->bindOrCheck("123456789", "aa"), keyCheck::matched);
  EXPECT_EQ((*keys)->bindOrCheck("987654321", "bb"), keyCheck::bound);
  // The -wal file is looked for while the second handle is still open.
  EXPECT_TRUE(fs::exists(file + "-wal"));  // WAL mode

  // Missing parent folders are not created; the open fails with a readable message.
  auto bad = sqliteDeviceKeys::open((d.path / "no" / "such" / "dir.db").string());
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.err().message.find("Cannot open the device database"), std::string::npos);
}

}  // namespace
}  // namespace tolvane::relay
