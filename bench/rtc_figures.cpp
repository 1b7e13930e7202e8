// Figures of the WebRTC stack over loopback: how soon an offer is ready, and
// how fast screen data flows to a webrtcbin viewer with at most 4 MiB
// waiting. Printed, never judged; a step that fails ends the run with why.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/webrtcbin_peer.h"
#include "support/viewer/test_viewer.h"

namespace {

using namespace tolvane;
using namespace std::chrono_literals;
// Every wait in the run (gathering, channels opening, bytes arriving) gives up after this long.
constexpr auto cap = 30s;

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Our end as the agent makes it: "input" then "screen", the offer gathered.
struct offeringPeer {
  std::unique_ptr<rtc::peerConnection> pc;
  std::shared_ptr<rtc::dataChannel> input, screen;
  std::string offer;
  std::mutex mu;
  std::condition_variable cv;
  // The number of channels whose open callback has fired, guarded by mu; waitBothOpen waits until
  // it reaches 2.
  int open = 0;

  // Creates the connection, then the two channels in that order, then the offer, and blocks until
  // ICE gathering completes so the stored offer holds its candidates; the first step that fails
  // returns its error.
  status make(rtc::peerFactory& f) {
    auto made = f.create({});
    if (!made) return made.err();
    pc = std::move(*made);
    auto in = pc->createDataChannel("input");
    if (!in) return in.err();
    auto sc = pc->createDataChannel("screen");
    if (!sc) return sc.err();
    input = *in;
    screen = *sc;
    // The callbacks capture this, so the peer has to stay in place and outlive its channels' open
    // events.
    for (auto* ch : {input.get(), screen.get()}) {
      ch->onOpen([this] {
        {
          std::lock_guard lock(mu);
          ++open;
        }
        cv.notify_all();
      });
    }
    auto o = pc->createOffer();
    if (!o) return o.err();
    if (auto set = pc->setLocalDescription(*o); !set) return set.err();
    if (!pc->waitGatheringComplete(cap)) return fail("ICE gathering did not complete");
    offer = pc->localDescription();
    return success();
  }
  bool waitBothOpen() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, cap, [this] { return open == 2; });
  }
};

int stop(const std::string& why) {
  std::fprintf(stderr, "rtc figures: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main() {
  rtc::webrtcbinOptions options;
  options.hosts = rtc::hostAddresses::loopbackOnly;
  auto factory = rtc::newWebrtcbinFactory(options);

  std::vector<double> ready;
  // Five fresh peers are each timed from creation to gathered offer; after sorting, index 5 / 2 =
  // 2 holds the median.
  for (int i = 0; i < 5; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    offeringPeer p;
    if (auto st = p.make(*factory); !st) return stop("offer: " + st.err().message);
    ready.push_back(seconds(std::chrono::steady_clock::now() - t0));
    p.pc->close();
  }
  std::sort(ready.begin(), ready.end());
  std::printf("offer ready (create to gathered offer): min %.3f s, median %.3f s, max %.3f s\n",
              ready.front(), ready[ready.size() / 2], ready.back());

  offeringPeer p;
  if (auto st = p.make(*factory); !st) return stop("offer: " + st.err().message);
  auto viewer = testing::testViewer::create({.keepBinary = false});
  if (!viewer) return stop("viewer: " + viewer.err().message);
  testing::testViewer& v = **viewer;
  auto answer = v.answer(p.offer);
  if (!answer) return stop("answer: " + answer.err().message);
  if (auto set = p.pc->setRemoteAnswer(*answer); !set) return stop("answer: " + set.err().message);
  // Sending starts only when both local channels and the viewer's screen channel are open.
  if (!p.waitBothOpen() || !v.waitOpen("screen", cap)) return stop("the channels did not open");

  // window caps the bytes sent but not yet received by the viewer; total is the amount sent for
  // each message size.
  constexpr std::uint64_t window = 4u * 1024 * 1024, total = 32u * 1024 * 1024;
  for (std::size_t size : {std::size_t{8000}, std::size_t{60000}}) {
    std::vector<std::uint8_t> msg(size, 0xa5);
    std::uint64_t base = v.binaryBytes("screen"), sent = 0, maxBuffered = 0;
    auto t0 = std::chrono::steady_clock::now();
    while (sent < total) {
      // Keep what is on its way, and so the buffered amount, within the window.
      if (sent + size > window && !v.waitBinaryBytes("screen", base + sent + size - window, cap)) {
        return stop("the viewer stopped receiving");
      }
      // Sampled before each send, so the peak shows how far the channel's buffer grew under the
      // window.
      maxBuffered = std::max(maxBuffered, p.screen->bufferedAmount());
      if (!p.screen->sendBinary(msg)) return stop("a send failed");
      sent += size;
    }
    // Timing ends only when every sent byte has arrived, so the rate covers the whole path to the
    // viewer.
    if (!v.waitBinaryBytes("screen", base + sent, cap)) return stop("the viewer stopped receiving");
    double s = seconds(std::chrono::steady_clock::now() - t0);
    std::printf(
        "%zu-byte messages to the webrtcbin viewer: %.1f MB/s (%.0f MiB in %.2f s, buffered at "
        "most %.2f MiB)\n",
        size, sent / s / 1e6, sent / 1048576.0, s, maxBuffered / 1048576.0);
  }
  p.pc->close();
  v.close();
  return 0;
}
