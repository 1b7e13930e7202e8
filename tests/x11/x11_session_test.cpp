// The agent's binary on a private Xvfb holds a whole session with the aiortc
// viewer: consent and safety code answered in real dialogs, tiles that show
// the X screen, a click and text that reach an X client, and a clean end.
// As root it runs in a network namespace of its own with only loopback.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "../e2e/viewers.h"
#include "support/process/child_process.h"
#include "support/signal_server/signal_server.h"
#include "support/xvfb/xvfb_server.h"

// After the test headers: Xlib's macros would clash with gtest's names.
#include <X11/Xlib.h>

namespace tolvane::testing {
namespace {

using json = nlohmann::json;
using rtc::testing::childProcess;

// Everything below (X server, signalling server, agent, viewer) then shares
// a network with nothing in it but 127.0.0.1.
bool enterLoopbackOnlyNetwork() {
  if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) return false;
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq lo{};
  std::strcpy(lo.ifr_name, "lo");
  bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &lo) == 0;
  lo.ifr_flags |= IFF_UP | IFF_RUNNING;
  up = up && ioctl(s, SIOCSIFFLAGS, &lo) == 0;
  if (s >= 0) close(s);
  return up;
}

struct rgb {
  int r = 0, g = 0, b = 0;
};

// The mean colour of a tile message's JPEG.
std::optional<rgb> tileColour(const std::string& m) {
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, space = 0;
  const auto* jpeg = reinterpret_cast<const unsigned char*>(m.data()) + 4;
  const auto size = static_cast<unsigned long>(m.size() - 4);
  std::optional<rgb> out;
  if (tjDecompressHeader3(tj, jpeg, size, &w, &h, &sub, &space) == 0) {
    std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 3);
    if (tjDecompress2(tj, jpeg, size, px.data(), w, 0, h, TJPF_RGB, 0) == 0) {
      long r = 0, g = 0, b = 0;
      for (std::size_t i = 0; i < px.size(); i += 3) r += px[i], g += px[i + 1], b += px[i + 2];
      const long n = static_cast<long>(w) * h;
      out = rgb{static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)};
    }
  }
  tjDestroy(tj);
  return out;
}

bool near(const rgb& a, const rgb& b) {
  return std::abs(a.r - b.r) <= 12 && std::abs(a.g - b.g) <= 12 && std::abs(a.b - b.b) <= 12;
}

class x11SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    isolated = enterLoopbackOnlyNetwork();
    if (!isolated) std::printf("note: not root or no namespace; running on this machine's loopback\n");
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / ("tolvane-x11-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(TOLVANE_BINARY, dir / "tolvane");
  }
  void TearDown() override {
    if (HasFailure()) std::printf("agent console:\n%s\n", console.c_str());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Paints the left half of the root one colour and the right half another.
  void paintRoot(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    ASSERT_NE(d, nullptr);
    Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    XSetForeground(d, gc, 0x2040c0);
    XFillRectangle(d, root, gc, 0, 0, 320, 480);
    XSetForeground(d, gc, 0xe08020);
    XFillRectangle(d, root, gc, 320, 0, 320, 480);
    XFreeGC(d, gc);
    XCloseDisplay(d);  // flushes
  }

  // Answers the dialog titled title with Yes, as the person would.
  bool sayYes(const std::string& display, const std::string& title) {
    for (int i = 0; i < 300; ++i) {
      auto found = runOn(display, {"xdotool", "search", "--name", "^" + title + "$"});
      if (found.status == 0 && !found.out.empty()) {
        const std::string id = found.out.substr(0, found.out.find('\n'));
        std::this_thread::sleep_for(300ms);
        return runOn(display, {"xdotool", "windowfocus", "--sync", id}).status == 0 &&
               runOn(display, {"xdotool", "key", "alt+y"}).status == 0;
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Reads the agent's console until a line holds text.
  bool agentSays(childProcess& agent, const std::string& text) {
    while (auto line = agent.readLine(30s)) {
      console += *line + "\n";
      if (line->find(text) != std::string::npos) return true;
    }
    return false;
  }

  bool isolated = false;
  std::filesystem::path dir;
  std::string console;
};

TEST_F(x11SessionTest, WholeSessionWithRealDialogsScreenAndInput) {
  if (rtc::testing::runProgram({"/usr/bin/python3", "-c", "import aiortc"}) != 0) {
    GTEST_SKIP() << "python3-aiortc is not installed";
  }
  xvfbServer xvfb("640x480x24");
  ASSERT_TRUE(xvfb.running()) << xvfb.error();
  paintRoot(xvfb.name());
  setenv("DISPLAY", xvfb.name().c_str(), 1);
  childProcess client({X_TEST_CLIENT, "320", "240"});
  ASSERT_EQ(client.readLine(10s), "ready");

  auto server = signalServer::start(false);
  ASSERT_TRUE(server);
  childProcess agent({(dir / "tolvane").string(), "-server", server->url(), "-max-level", "full"});
  auto conn = server->accept(20s);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->readText());  // register
  conn->sendText(R"({"type":"registered"})");
  ASSERT_TRUE(agentSays(agent, "    PIN       :  "));
  const std::string pinLine = console.substr(console.rfind("    PIN       :  ") + 17, 6);

  auto next = [&](const std::string& type) -> std::optional<json> {
    for (int i = 0; i < 20; ++i) {
      auto text = conn->readText(30s);
      if (!text) return std::nullopt;
      auto m = json::parse(*text, nullptr, false);
      if (m.is_object() && m.value("type", "") == type) return m;
    }
    return std::nullopt;
  };

  conn->sendText(json{{"type", "connect-request"}, {"sessionId", "x11-1"}, {"viewerName", "Maria"},
                      {"viewerIp", "127.0.0.1"}, {"pin", pinLine}, {"level", "full"}}
                     .dump());
  ASSERT_TRUE(sayYes(xvfb.name(), "Tolvane - connection request"));
  auto response = next("connect-response");
  ASSERT_TRUE(response);
  EXPECT_EQ((*response)["accepted"], true);
  auto offer = next("offer");
  ASSERT_TRUE(offer);
  const std::string offerSdp = (*offer)["sdp"];
  EXPECT_NE(offerSdp.find(" 127.0.0.1 "), std::string::npos) << "the loopback host candidate";

  aiortcViewerEnd viewer;
  auto answer = viewer.answer(offerSdp);
  ASSERT_TRUE(answer);
  conn->sendText(json{{"type", "answer"}, {"sessionId", "x11-1"}, {"sdp", *answer}}.dump());
  ASSERT_TRUE(agentSays(agent, "  SAFETY CODE:  "));
  EXPECT_NE(console.find("  SAFETY CODE:  " + viewer.ownSafetyCode()), std::string::npos);
  ASSERT_TRUE(sayYes(xvfb.name(), "Tolvane - safety code"));

  // The first frame whole: a size message, then 7 × 5 tiles of 96 pixels.
  auto screen = viewer.screenMessages(1 + 35);
  ASSERT_GE(screen.size(), 36u);
  EXPECT_EQ(screen[0], std::string("\xFF\xFF\xFF\xFF\x02\x80\x01\xE0", 8));
  std::map<std::pair<int, int>, rgb> tiles;
  for (std::size_t i = 1; i < 36; ++i) {
    const auto& m = screen[i];
    const int x = (static_cast<unsigned char>(m[0]) << 8) | static_cast<unsigned char>(m[1]);
    const int y = (static_cast<unsigned char>(m[2]) << 8) | static_cast<unsigned char>(m[3]);
    auto c = tileColour(m);
    ASSERT_TRUE(c) << x << "," << y;
    tiles[{x, y}] = *c;
  }
  EXPECT_TRUE(near(tiles[{0, 0}], {0, 0, 0}));             // the client's black window
  EXPECT_TRUE(near(tiles[{0, 384}], {0x20, 0x40, 0xc0}));  // the root's left half
  EXPECT_TRUE(near(tiles[{480, 384}], {0xe0, 0x80, 0x20})); // and its right half

  // A click in the client's window, and text typed into it.
  ASSERT_TRUE(viewer.sendInput(R"({"t":"md","x":0.15727699530516432,"y":0.20981210855949894,"b":0})"));
  ASSERT_TRUE(viewer.sendInput(R"({"t":"mu","x":0.15727699530516432,"y":0.20981210855949894,"b":0})"));
  ASSERT_TRUE(viewer.sendInput(json{{"t", "text"}, {"text", "h\u00e9llo\tw\u20acrld\n"}}.dump()));
  std::vector<std::string> events;
  std::u32string typed;
  while (typed.size() < 12) {
    auto line = client.readLine(30s);
    if (!line) break;
    if (line->rfind("button", 0) == 0) events.push_back(*line);
    if (line->rfind("char U+", 0) == 0) typed += static_cast<char32_t>(std::stoul(line->substr(7), nullptr, 16));
  }
  EXPECT_EQ(events, (std::vector<std::string>{"button 1 down 100 100", "button 1 up 100 100"}));
  EXPECT_EQ(typed, U"h\u00e9llo\tw\u20acrld\n");

  // The person ends it from the console.
  ASSERT_TRUE(agent.writeLine("e"));
  auto end = next("end");
  ASSERT_TRUE(end);
  EXPECT_EQ((*end)["reason"], "Ended by the person at this computer");
  EXPECT_TRUE(agentSays(agent, "SESSION ENDED - 'Maria' - Ended by the person at this computer"));
  viewer.close();
  client.writeLine("quit");
}

}  // namespace
}  // namespace tolvane::testing

namespace tolvane::testing {
namespace {

// The binary without a display it can open: one line says why, and the
// refusal of an unencrypted server falls back to standard error.
TEST_F(x11SessionTest, WithoutADisplayTheAgentSaysWhyAndRunsHeadless) {
  struct row {
    const char* display;
    const char* wayland;
    std::string line;
  } rows[] = {
      {nullptr, nullptr, "Tolvane runs without a desktop (no DISPLAY is set)"},
      {nullptr, "wayland-0", "Tolvane runs without a desktop (a Wayland session without XWayland access"},
      {":4097", nullptr, "Tolvane runs without a desktop (cannot open display :4097)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    if (r.display) setenv("DISPLAY", r.display, 1); else unsetenv("DISPLAY");
    if (r.wayland) setenv("WAYLAND_DISPLAY", r.wayland, 1); else unsetenv("WAYLAND_DISPLAY");
    const std::string err = (dir / "err.txt").string();
    EXPECT_EQ(rtc::testing::runProgram({"/bin/sh", "-c", (dir / "tolvane").string() +
                                        " -server ws://10.0.0.1/ws/remote </dev/null >/dev/null 2>" + err}),
              1);
    std::ifstream f(err);
    const std::string text((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(text.find(r.line), 0u) << text;
    EXPECT_NE(text.find("REFUSED: 'ws://10.0.0.1/ws/remote' is not encrypted."), std::string::npos) << text;
  }
  unsetenv("WAYLAND_DISPLAY");
}

// With a display, the same refusal is a real window that the person closes.
TEST_F(x11SessionTest, OnADisplayTheRefusalIsADialogAndTheAgentEndsAfterIt) {
  xvfbServer xvfb;
  ASSERT_TRUE(xvfb.running()) << xvfb.error();
  setenv("DISPLAY", xvfb.name().c_str(), 1);
  childProcess agent({(dir / "tolvane").string(), "-server", "ws://10.0.0.1/ws/remote"});
  ASSERT_TRUE(agentSays(agent, "REFUSED: 'ws://10.0.0.1/ws/remote' is not encrypted."));
  std::string id;
  for (int i = 0; i < 150 && id.empty(); ++i) {
    auto found = runOn(xvfb.name(), {"xdotool", "search", "--name", "^Tolvane$"});
    if (found.status == 0) id = found.out.substr(0, found.out.find('\n'));
    if (id.empty()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(id.empty()) << "no window titled Tolvane";
  EXPECT_EQ(agent.wait(500ms), -1) << "the agent waits for the person";
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(runOn(xvfb.name(), {"xdotool", "windowfocus", "--sync", id}).status, 0);
  ASSERT_EQ(runOn(xvfb.name(), {"xdotool", "key", "Return"}).status, 0);
  EXPECT_EQ(agent.wait(10s), 1);
}

}  // namespace
}  // namespace tolvane::testing
