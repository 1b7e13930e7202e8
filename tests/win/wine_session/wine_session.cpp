// One whole session with the Windows agent under Wine, driven from Linux:
// the test signalling server over TLS on 127.0.0.1 with a CA made now, the
// aiortc viewer, and xdotool answering the agent's dialogs from outside, as
// a person would. Run by scripts/test-windows.sh inside a private network
// namespace, on a private Xvfb whose root window has the colour ROOT.
//
//   wine-session PROBE.exe AGENT.exe OUTDIR ROOT(rrggbb)
//
// Prints "  ok    ..." or "  FAIL  ..." per check, like the script, and
// exits 1 on the first failure that leaves nothing else to check. The
// agent's console goes to OUTDIR/agent-console.txt.
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "core/safety_code.h"
#include "support/aiortc/aiortc_viewer.h"
#include "support/process/child_process.h"
#include "support/signal_server/signal_server.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using ms = std::chrono::milliseconds;

// Wine starts slowly, and GStreamer scans its plugins on a first start.
constexpr ms startLimit = 180s;
constexpr ms stepLimit = 60s;

// The Xvfb screen that test-windows.sh starts, and the probe's recording
// window on it (see win_probe record).
constexpr int screenW = 1152, screenH = 864, tile = 96;
constexpr int windowX = 100, windowY = 100, windowW = 400, windowH = 300;

// The test's child processes are started without a PATH search.
std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string full = dirs.substr(at, end - at) + "/" + name;
    if (access(full.c_str(), X_OK) == 0) return full;
    at = end + 1;
  }
  return name;
}
const std::string wine = onPath("wine"), xdotool = onPath("xdotool"),
                  timeoutTool = onPath("timeout");

int failures = 0;
void pass(const std::string& what) {
  std::printf("  ok    %s\n", what.c_str()), std::fflush(stdout);
}
void fail(const std::string& what) {
  std::printf("  FAIL  %s\n", what.c_str());
  std::fflush(stdout);
  ++failures;
}
bool check(bool ok, const std::string& what) {
  ok ? pass(what) : fail(what);
  return ok;
}

// A child's output, read line by line with the CRs of the Windows C runtime
// removed, every line kept for the transcript.
class lineReader {
 public:
  explicit lineReader(childProcess& child) : child_(child) {}

  // The first line from now on (or kept from before) for which `want` holds.
  std::optional<std::string> waitFor(const std::function<bool(const std::string&)>& want,
                                     ms limit) {
    for (; next_ < lines_.size(); ++next_) {
      if (want(lines_[next_])) return lines_[next_++];
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<ms>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto line = child_.readLine(left);
      if (!line) return std::nullopt;
      std::erase(*line, '\r');
      lines_.push_back(*line);
      next_ = lines_.size();
      if (want(*line)) return *line;
    }
  }
  std::optional<std::string> waitLine(const std::string& prefix, ms limit) {
    return waitFor([&](const std::string& l) { return l.starts_with(prefix); }, limit);
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  childProcess& child_;
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
};

// ---- the person at the computer, through xdotool ----
bool windowShown(const std::string& title) {
  // xdotool prints the ids it finds; only its status matters here.
  return runProgram({"/bin/sh", "-c", "exec \"$0\" search --onlyvisible --name \"$1\" >/dev/null",
                     xdotool, "^" + title + "$"}) == 0;
}

// Polls the condition every 100 ms until it holds or the limit passes.
bool waitUntil(const std::function<bool()>& holds, ms limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (holds()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

bool waitWindow(const std::string& title, bool shown, ms limit) {
  return waitUntil([&] { return windowShown(title) == shown; }, limit);
}

// Whether the X focus is on the shown window with this title.
bool hasFocus(const std::string& title) {
  return runProgram({"/bin/sh", "-c",
                     "id=$(\"$0\" search --onlyvisible --name \"$1\" 2>/dev/null | head -n1) && "
                     "[ -n \"$id\" ] && [ \"$(\"$0\" getwindowfocus 2>/dev/null)\" = \"$id\" ]",
                     xdotool, "^" + title + "$"}) == 0;
}

// Answers Yes to a question box: No is preselected, so Tab moves to Yes.
// The keys go through XTEST to the box. Wine maps the box before it gives
// it the X focus, and a key sent in between goes to the window under the
// pointer, or nowhere.
bool answerYes(const std::string& title) {
  if (!waitUntil([&] { return hasFocus(title); }, stepLimit)) return false;
  runProgram({xdotool, "key", "Tab", "Return"});
  return waitWindow(title, false, 10s);
}

// ---- the signalling server's side ----
std::optional<json> nextMessage(signalConnection& c, const std::string& type, ms limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto text =
        c.readText(std::chrono::duration_cast<ms>(deadline - std::chrono::steady_clock::now()));
    if (!text) return std::nullopt;
    auto m = json::parse(*text, nullptr, false);
    if (m.is_object() && m.value("type", "") == type) return m;
  }
  return std::nullopt;
}

// ---- the screen ----
struct tileSeen {
  int x, y, w, h;
  int r, g, b;  // average colour
};

std::optional<tileSeen> decodeTile(tjhandle tj, const std::string& m) {
  if (m.size() < 5) return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(m[i]); };
  tileSeen t{(byte(0) << 8) | byte(1), (byte(2) << 8) | byte(3), 0, 0, 0, 0, 0};
  const auto* jpeg = reinterpret_cast<const unsigned char*>(m.data()) + 4;
  const auto size = static_cast<unsigned long>(m.size() - 4);
  int sub = 0, space = 0;
  if (tjDecompressHeader3(tj, jpeg, size, &t.w, &t.h, &sub, &space) != 0) return std::nullopt;
  std::vector<unsigned char> rgb(static_cast<std::size_t>(t.w) * t.h * 3);
  if (tjDecompress2(tj, jpeg, size, rgb.data(), t.w, 0, t.h, TJPF_RGB, 0) != 0) return std::nullopt;
  long sum[3] = {0, 0, 0};
  for (std::size_t i = 0; i < rgb.size(); ++i) sum[i % 3] += rgb[i];
  const long n = static_cast<long>(t.w) * t.h;
  t.r = static_cast<int>(sum[0] / n), t.g = static_cast<int>(sum[1] / n),
  t.b = static_cast<int>(sum[2] / n);
  return t;
}

bool near(const tileSeen& t, int r, int g, int b) {
  return std::abs(t.r - r) <= 8 && std::abs(t.g - g) <= 8 && std::abs(t.b - b) <= 8;
}

std::string colour(const tileSeen& t) {
  char s[32];
  std::snprintf(s, sizeof s, "%02x%02x%02x", t.r, t.g, t.b);
  return s;
}

int run(const std::string& probe, const std::string& agentExe, const std::string& outDir,
        const std::string& rootColour) {
  const int rootR = std::stoi(rootColour.substr(0, 2), nullptr, 16);
  const int rootG = std::stoi(rootColour.substr(2, 2), nullptr, 16);
  const int rootB = std::stoi(rootColour.substr(4, 2), nullptr, 16);

  signalServerOptions so;
  so.tls = true;
  auto server = signalServer::start(so);
  if (!check(server != nullptr, "the TLS signalling server listens on 127.0.0.1")) return 1;
  const std::string url = "wss://127.0.0.1:" + std::to_string(server->port()) + "/ws/remote";

  // The agent trusts what the Windows ROOT store holds, and nothing else.
  if (!check(runProgram({timeoutTool, "60", wine, probe, "addroot", server->caFile()}) == 0 &&
                 runProgram({timeoutTool, "60", wine, probe, "hasroot", server->caFile()}) == 0,
             "the test CA, made now, is in Wine's ROOT store where the agent reads it"))
    return 1;

  // The window that the viewer's click and text must reach.
  const std::string stopFile = outDir + "/record.stop";
  std::remove(stopFile.c_str());
  // Children are started without a wrapper, so that ending them (at the
  // latest when they go out of scope) ends the Windows process itself.
  childProcess recorder({wine, probe, "record", stopFile});
  lineReader record(recorder);
  if (!check(record.waitLine("ready", startLimit).has_value(),
             "the probe's recording window is up"))
    return 1;

  childProcess agentProcess({wine, agentExe, "-server", url});
  lineReader console(agentProcess);
  auto finish = [&](int code) {
    std::ofstream out(outDir + "/agent-console.txt", std::ios::binary);
    for (const auto& l : console.lines()) out << l << "\n";
    std::ofstream rec(outDir + "/record.txt", std::ios::binary);
    for (const auto& l : record.lines()) rec << l << "\n";
    return code;
  };

  auto conn = server->accept(startLimit);
  if (!check(conn != nullptr,
             "Tolvane.exe verified the server's certificate and upgraded to " + url))
    return finish(1);
  auto reg = nextMessage(*conn, "register", stepLimit);
  if (!check(reg.has_value(), "it registers")) return finish(1);
  conn->sendText(R"({"type":"registered"})");
  auto pinLine = console.waitLine("    PIN       :  ", stepLimit);
  if (!check(pinLine.has_value(), "the banner shows the PIN")) return finish(1);
  const std::string pin = pinLine->substr(17, 6);

  conn->sendText(json{
      {"type", "connect-request"},
      {"sessionId", "wine-1"},
      {"viewerName", "Maria"},
      {"viewerIp", "127.0.0.1"},
      {"pin", pin},
      {"level",
       "full"}}.dump());
  if (!check(answerYes("Tolvane - connection request"),
             "the consent question is shown and answered Yes"))
    return finish(1);
  auto response = nextMessage(*conn, "connect-response", stepLimit);
  check(response && (*response)["accepted"] == true, "the request is accepted");
  auto offer = nextMessage(*conn, "offer", stepLimit);
  if (!check(offer && offer->contains("sdp"), "an offer follows")) return finish(1);
  const std::string offerSdp = (*offer)["sdp"];

  aiortcViewer viewer;
  auto answer = viewer.answerOffer(offerSdp, stepLimit);
  if (!check(answer.has_value(), "the aiortc viewer answers")) return finish(1);
  conn->sendText(json{{"type", "answer"}, {"sessionId", "wine-1"}, {"sdp", answer->sdp}}.dump());

  // Both ends show the same code, derived from the two fingerprints.
  auto codeLine = console.waitLine("  SAFETY CODE:  ", stepLimit);
  const std::string code = codeLine ? codeLine->substr(16) : "";
  check(!code.empty() && code == answer->safetyCode && code == SafetyCode(offerSdp, answer->sdp),
        "the agent's safety code equals the viewer's: " + code + " / " + answer->safetyCode);
  if (!check(answerYes("Tolvane - safety code"),
             "the safety-code question is shown and answered Yes"))
    return finish(1);

  bool verified = false;
  for (int i = 0; i < 3 && !verified; ++i) {
    auto e = viewer.next("text", "input", stepLimit);
    if (!e) break;
    verified = e->value("data", "") == R"({"level":"full","t":"level","verified":true})";
  }
  check(verified, "the viewer is told: full access, verified");

  // The screen: its size, then every tile of the first frame, as JPEG.
  auto size = viewer.next("binary", "screen", stepLimit);
  const std::string sizeMessage = size ? aiortcViewer::bytesOf(*size) : "";
  check(sizeMessage == std::string("\xFF\xFF\xFF\xFF\x04\x80\x03\x60", 8),
        "the screen message gives Wine's desktop size, 1152 x 864");
  tjhandle tj = tjInitDecompress();
  std::set<std::pair<int, int>> covered;
  std::vector<tileSeen> tiles;
  int bad = 0;
  const std::size_t all = ((screenW + tile - 1) / tile) * ((screenH + tile - 1) / tile);
  const auto screenDeadline = std::chrono::steady_clock::now() + stepLimit;
  while (covered.size() < all && std::chrono::steady_clock::now() < screenDeadline) {
    auto e = viewer.next("binary", "screen", stepLimit);
    if (!e) break;
    auto t = decodeTile(tj, aiortcViewer::bytesOf(*e));
    if (!t || t->x % tile || t->y % tile || t->w != std::min(tile, screenW - t->x) ||
        t->h != std::min(tile, screenH - t->y)) {
      ++bad;
      continue;
    }
    covered.insert({t->x, t->y});
    tiles.push_back(*t);
  }
  tjDestroy(tj);
  check(covered.size() == all && bad == 0,
        "every tile of the screen arrives as a JPEG of its size (" +
            std::to_string(covered.size()) + " of " + std::to_string(all) + ", " +
            std::to_string(bad) + " bad)");
  // The picture is Wine's desktop: the X root's colour in a corner, and the
  // probe's window (COLOR_WINDOW, white) where it is.
  auto tileAt = [&](int x, int y) -> std::optional<tileSeen> {
    for (const auto& t : tiles)
      if (t.x == x && t.y == y) return t;
    return std::nullopt;
  };
  auto corner = tileAt(screenW - tile, screenH - tile);
  check(corner && near(*corner, rootR, rootG, rootB),
        "a corner tile has the root window's colour " + rootColour + " (" +
            (corner ? colour(*corner) : "none") + ")");
  auto inWindow = tileAt(2 * tile, 2 * tile);
  check(inWindow && near(*inWindow, 255, 255, 255), "a tile inside the probe's window is white (" +
                                                        (inWindow ? colour(*inWindow) : "none") +
                                                        ")");

  // A click at the window's centre, then typed text, from the viewer.
  const double fx = (windowX + windowW / 2 + 0.25) / (screenW - 1);
  const double fy = (windowY + windowH / 2 + 0.25) / (screenH - 1);
  viewer.sendText("input", json{{"t", "md"}, {"x", fx}, {"y", fy}, {"b", 0}}.dump());
  viewer.sendText("input", json{{"t", "mu"}, {"x", fx}, {"y", fy}, {"b", 0}}.dump());
  const std::string down =
      "lbuttondown " + std::to_string(windowW / 2) + " " + std::to_string(windowH / 2);
  const std::string up =
      "lbuttonup " + std::to_string(windowW / 2) + " " + std::to_string(windowH / 2);
  auto gotDown =
      record.waitFor([&](const std::string& l) { return l.starts_with("lbuttondown"); }, stepLimit);
  auto gotUp =
      record.waitFor([&](const std::string& l) { return l.starts_with("lbuttonup"); }, stepLimit);
  check(gotDown == down && gotUp == up, "the click reaches the window at its centre (" +
                                            gotDown.value_or("nothing") + ", " +
                                            gotUp.value_or("nothing") + ")");

  // Typed as Unicode: each UTF-16 unit arrives as a character.
  viewer.sendText("input", json{{"t", "text"}, {"text", "Hi \xC3\xA9\xE6\x97\xA5!"}}.dump());
  const std::vector<std::string> wantChars = {"char 0x48", "char 0x69",   "char 0x20",
                                              "char 0xe9", "char 0x65e5", "char 0x21"};
  std::vector<std::string> chars;
  while (chars.size() < wantChars.size()) {
    auto c = record.waitFor([](const std::string& l) { return l.starts_with("char "); }, stepLimit);
    if (!c) break;
    chars.push_back(*c);
  }
  std::string gotChars;
  for (const auto& c : chars) gotChars += c.substr(5) + " ";
  check(chars == wantChars,
        "typed text (\"Hi \xC3\xA9\xE6\x97\xA5!\") arrives in the window: " + gotChars);

  // The person ends the session at the console.
  agentProcess.writeLine("e");
  auto end = nextMessage(*conn, "end", stepLimit);
  check(end && (*end)["reason"] == "Ended by the person at this computer",
        "typing e at the console ends the session, and the server is told");
  auto ended = console.waitFor(
      [](const std::string& l) { return l.find("SESSION ENDED - 'Maria'") != std::string::npos; },
      stepLimit);
  check(ended.has_value(), "the console records the end: " + ended.value_or("nothing"));

  viewer.close(10s);
  std::ofstream(stopFile) << "done\n";
  recorder.wait(20s);
  return finish(failures == 0 ? 0 : 1);
}

}  // namespace
}  // namespace tolvane::testing

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PROBE.exe AGENT.exe OUTDIR ROOT-COLOUR(rrggbb)\n", argv[0]);
    return 2;
  }
  return tolvane::testing::run(argv[1], argv[2], argv[3], argv[4]);
}
