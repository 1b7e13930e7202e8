// tolvane-relay: the command line, the device database, then the server.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "relay/client_address.h"
#include "relay/relay_server.h"
#include "relay/sqlite_device_keys.h"

namespace {

using namespace tolvane::relay;

// Reads the /proc/self/exe link to find the running executable's folder, where the default
// database lives. If the link cannot be read, the current directory is used.
std::filesystem::path exeDir() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : p.parent_path();
}

// "127.0.0.1:8443", "[::1]:8443": host and port, or false.
bool splitListen(const std::string& text, serverOptions& o) {
  std::string host, port;
  // In the bracketed form the host lies between [ and ]: and the port follows; a bracket without
  // ]: fails.
  if (text.starts_with("[")) {
    const auto close = text.find("]:");
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    // The unbracketed form must have exactly one colon, so an IPv6 address without brackets is
    // refused.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // The port must be one to five digits, so stoi cannot overflow; port 0 passes. Example: 99999
  // passes the digit test and is refused by the range check below.
  if (!isIpLiteral(host) || port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const int n = std::stoi(port);
  if (n > 65535) return false;
  o.host = host;
  o.port = static_cast<std::uint16_t>(n);
  return true;
}

void logLineOut(const std::string& line) {
  // Stamps each line in UTC with milliseconds, then flushes so lines appear at once even when
  // stdout is a pipe.
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  // Milliseconds come from the same time point as the seconds, so the two parts of the stamp
  // agree.
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  std::printf("ts=%s %s\n", stamp, line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"tolvane-relay: the signalling server where Tolvane agents and viewers meet."};
  std::string listen = "127.0.0.1:8443", db = (exeDir() / "tolvane-relay.db").string(),
              turnSecretFile;
  serverOptions o;
  relaySettings s;
  app.add_option("--listen", listen,
                 "Address and port, e.g. 0.0.0.0:443 or [::]:443 (plain only on loopback)")
      ->capture_default_str();
  app.add_option("--cert", o.certFile, "TLS certificate chain (PEM)");
  app.add_option("--key", o.keyFile, "TLS private key (PEM)");
  app.add_option("--web-root", o.webRoot, "Folder of the viewer's web page, served at /")
      ->check(CLI::ExistingDirectory);
  app.add_option("--db", db, "SQLite file of device ID bindings")->capture_default_str();
  app.add_option("--ice", s.ice.urls,
                 "STUN or TURN URL for sessions (repeatable), e.g. stun:turn.example.org:3478");
  app.add_option("--turn-secret", s.ice.turnSecret,
                 "TURN shared secret (coturn static-auth-secret)");
  app.add_option("--turn-secret-file", turnSecretFile,
                 "File holding the TURN shared secret (kept out of ps)")
      ->check(CLI::ExistingFile);
  app.add_option("--trusted-proxy", o.trustedProxies,
                 "Address of a reverse proxy whose X-Forwarded-For is believed (repeatable)");

  // Time-outs and caps: for tests and benchmarks, hidden from --help.
  auto ms = [&](const char* name, std::chrono::milliseconds& v) {
    // Each hidden option takes a whole number of milliseconds and stores it in its settings field;
    // the empty group keeps it out of --help.
    app.add_option_function<long>(name, [&v](long n) { v = std::chrono::milliseconds(n); })
        ->group("");
  };
  ms("--register-timeout-ms", s.timings.registerTimeout);
  ms("--ping-interval-ms", s.timings.pingInterval);
  ms("--viewer-idle-ms", s.timings.viewerIdle);
  ms("--offer-timeout-ms", s.timings.offerTimeout);
  ms("--http-timeout-ms", s.timings.httpTimeout);
  ms("--tick-ms", s.timings.tick);
  ms("--shutdown-grace-ms", s.timings.shutdownGrace);
  app.add_option("--max-connections", s.limits.connectionsTotal)->group("");
  app.add_option("--max-per-address", s.limits.connectionsPerAddress)->group("");
  app.add_option("--max-viewers-per-address", s.limits.viewersPerAddress)->group("");
  app.add_option("--max-sessions-per-device", s.limits.sessionsPerDevice)->group("");
  app.add_option("--max-sessions", s.limits.sessionsTotal)->group("");
  app.add_option("--request-burst", s.limits.requests.burst)->group("");
  app.add_option("--requests-per-minute", s.limits.requests.perMinute)->group("");
  // On a parse error or --help, this returns from main with CLI11's exit code.
  CLI11_PARSE(app, argc, argv);

  // Bad arguments exit with 2; failures to open the database or to serve exit with 1.
  if (!splitListen(listen, o)) {
    std::fprintf(
        stderr,
        "--listen: \"%s\" is not an IP address and port, e.g. 127.0.0.1:8443 or [::1]:8443.\n",
        listen.c_str());
    return 2;
  }
  if (!turnSecretFile.empty()) {
    std::ifstream f(turnSecretFile);
    // Only the first line of the file is used, without its newline. When both are given, it
    // replaces --turn-secret.
    std::getline(f, s.ice.turnSecret);
  }
  // Checked after the secret file is read, so either source of the secret satisfies a TURN URL.
  for (const auto& u : s.ice.urls) {
    if ((u.starts_with("turn:") || u.starts_with("turns:")) && s.ice.turnSecret.empty()) {
      std::fprintf(stderr, "--ice %s: a TURN server needs --turn-secret or --turn-secret-file.\n",
                   u.c_str());
      return 2;
    }
    if (!u.starts_with("stun:") && !u.starts_with("stuns:") && !u.starts_with("turn:") &&
        !u.starts_with("turns:")) {
      std::fprintf(stderr, "--ice %s: give a stun:, stuns:, turn: or turns: URL.\n", u.c_str());
      return 2;
    }
  }
  // The device database is opened before serving, and a failure stops startup with its message.
  auto keys = sqliteDeviceKeys::open(db);
  if (!keys) {
    std::fprintf(stderr, "%s\n", keys.err().message.c_str());
    return 1;
  }
  auto st = serveRelay(o, s, **keys, logLineOut);
  // A failed result from serveRelay is reported on stderr with exit code 1.
  if (!st) {
    std::fprintf(stderr, "%s\n", st.err().message.c_str());
    return 1;
  }
  return 0;
}
