// Many sessions in a row in one agent, on loopback, against the in-suite
// viewer: prints the process's memory, descriptors and threads after warm-up
// and every 50 sessions (they must level off), the time from a request to its offer
// and from an answer to the first tile, and optionally the screen channel's
// throughput with a screen that changes on every frame.
//
//   session-soak [--sessions N] [--throughput SECONDS]
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "session_rig.h"
#include "support/viewer/test_viewer.h"

namespace tolvane::testing {
namespace {

using clock = std::chrono::steady_clock;

struct usage {
  long rssKb = 0;
  long threads = 0;
  long fds = 0;
};

usage measure() {
  usage u;
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") status >> u.rssKb;
    if (key == "Threads:") status >> u.threads;
  }
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (auto* e = ::readdir(d)) u.fds += e->d_name[0] != '.';
    ::closedir(d);
  }
  return u;
}

double ms(clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A desktop whose screen changes everywhere on every capture: every tile of
// every frame is sent.
class changingDesktop final : public fakePlatform {
 public:
  changingDesktop() : frame_(1920 * 1080 * 4) {}
  result<frameView> capture() override {
    ++n_;
    for (std::size_t i = 0; i < frame_.size(); i += 4) {
      const std::size_t px = i / 4, x = px % 1920, y = px / 1920;
      // Text-like stripes over a gradient, shifted a little each frame.
      const bool ink = ((x + n_) / 3 % 7 == 0) && (y / 12 % 2 == 0);
      frame_[i] = ink ? 20 : static_cast<std::uint8_t>(x + n_);
      frame_[i + 1] = ink ? 20 : static_cast<std::uint8_t>(y);
      frame_[i + 2] = ink ? 20 : 200;
    }
    return frameView{frame_.data(), 1920, 1080};
  }

 private:
  std::vector<std::uint8_t> frame_;
  std::size_t n_ = 0;
};

struct figures {
  std::vector<double> offerMs, firstTileMs;
};

// One whole session: request, offer, answer, first tile, end.
bool oneSession(sessionRig& rig, int i, figures& f, double* throughputSeconds) {
  const std::string id = "soak-" + std::to_string(i);
  const auto t0 = clock::now();
  rig.request(id, "full");
  auto response = rig.next("connect-response");
  auto offer = rig.next("offer");
  if (!response || !offer) return false;
  f.offerMs.push_back(ms(clock::now() - t0));

  testViewerOptions o;
  o.keepBinary = false;
  auto viewer = testViewer::create(o);
  if (!viewer) return false;
  auto answer = (*viewer)->answer((*offer)["sdp"]);
  if (!answer) return false;
  const auto t1 = clock::now();
  rig.answer(id, *answer);
  if (!(*viewer)->waitBinaries("screen", 2, std::chrono::seconds(30))) return false;
  f.firstTileMs.push_back(ms(clock::now() - t1));

  if (throughputSeconds) {
    const auto bytes0 = (*viewer)->binaryBytes("screen");
    const auto count0 = (*viewer)->binaryCount("screen");
    const auto s0 = clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(*throughputSeconds));
    const double secs = std::chrono::duration<double>(clock::now() - s0).count();
    const double mb = static_cast<double>((*viewer)->binaryBytes("screen") - bytes0) / 1e6;
    const double msgs = static_cast<double>((*viewer)->binaryCount("screen") - count0);
    std::printf(
        "screen channel, 1080p changing everywhere at %lld fps: %.1f MB/s, %.0f tile messages/s, "
        "%.1f frames/s (%.0f s)\n",
        static_cast<long long>(rig.cfg.FPS), mb / secs, msgs / secs, msgs / secs / 240.0, secs);
  }

  // Alternate the two commonest ends: the viewer leaves, the person types e.
  const std::size_t ended = rig.out.count("SESSION ENDED");
  if (i % 2 == 0) {
    rig.conn->sendText(nlohmann::json{{"type", "end"}, {"sessionId", id}}.dump());
  } else {
    rig.keyboard.type("e\n");
  }
  if (rig.out.waitFor("SESSION ENDED", ended + 1, std::chrono::seconds(30)) < ended + 1)
    return false;
  (*viewer)->close();
  return true;
}

int soak(int sessions, double throughputSeconds) {
  figures f;
  if (throughputSeconds > 0) {
    sessionRig changing(std::make_unique<changingDesktop>());
    changing.p.answerOtherwise(true);
    if (!changing.start() || !oneSession(changing, 0, f, &throughputSeconds)) {
      std::fprintf(stderr, "the throughput session failed\n");
      return 1;
    }
    f = {};
  }

  sessionRig rig;
  rig.p.answerOtherwise(true);
  std::vector<std::uint8_t> frame(640 * 480 * 4, 0x40);
  rig.p.setScreen(640, 480);
  rig.p.setFrame(frame, 640, 480);
  if (!rig.start()) {
    std::fprintf(stderr, "the agent did not register\n");
    return 1;
  }
  // The figures after a short warm-up and then every 50 sessions.
  const int warmUp = std::min(10, sessions);
  std::printf("%d sessions in one agent\n", sessions);
  for (int i = 0; i < sessions; ++i) {
    if (!oneSession(rig, i, f, nullptr)) {
      std::fprintf(stderr, "session %d failed\n", i);
      return 1;
    }
    const int done = i + 1;
    if (done == warmUp || done % 50 == 0 || done == sessions) {
      const usage u = measure();
      std::printf("after %3d sessions: RSS %6ld kB, fds %4ld, threads %3ld\n", done, u.rssKb, u.fds,
                  u.threads);
      std::fflush(stdout);
    }
  }
  std::printf("connect-request to offer sent: median %.0f ms\n", median(f.offerMs));
  std::printf("answer to first tile received: median %.0f ms\n", median(f.firstTileMs));
  rig.stop();
  return 0;
}

}  // namespace
}  // namespace tolvane::testing

int main(int argc, char** argv) {
  int sessions = 200;
  double throughput = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--sessions") == 0) sessions = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--throughput") == 0) throughput = std::atof(argv[i + 1]);
  }
  return tolvane::testing::soak(std::max(sessions, 1), throughput);
}
