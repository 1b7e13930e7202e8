// Our offering peer with its two channels, and what its callbacks saw, for
// tests over loopback.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/webrtcbin_peer.h"

namespace tolvane::rtc::testing {

using namespace std::chrono_literals;

inline constexpr auto kCap = 30s;  // generous cap on every wait

inline webrtcbinOptions loopbackOptions() {
  webrtcbinOptions o;
  o.hosts = hostAddresses::loopbackOnly;
  return o;
}

// Records the callbacks of one peer and its channels; waits on them.
class peerProbe {
 public:
  void watch(peerConnection& pc) {
    pc.onStateChange([this](peerState st) { record([&] { states_.push_back(st); }); });
  }

  void watch(dataChannel& ch) {
    std::string label = ch.label();
    ch.onOpen([this, label] { record([&] { open_[label] = true; }); });
    ch.onMessage([this, label](std::string_view data, bool binary) {
      record([&] { (binary ? binaries_ : texts_)[label].emplace_back(data); });
    });
  }

  bool waitOpen(const std::string& label) {
    return waitFor([&] { return open_[label]; });
  }
  bool waitTexts(const std::string& label, std::size_t n) {
    return waitFor([&] { return texts_[label].size() >= n; });
  }
  bool waitState(peerState st, std::chrono::nanoseconds limit = kCap) {
    return waitFor([&] { return std::find(states_.begin(), states_.end(), st) != states_.end(); },
                   limit);
  }

  std::vector<std::string> texts(const std::string& label) {
    std::lock_guard lock(mu_);
    return texts_[label];
  }
  std::vector<std::string> binaries(const std::string& label) {
    std::lock_guard lock(mu_);
    return binaries_[label];
  }
  std::vector<peerState> states() {
    std::lock_guard lock(mu_);
    return states_;
  }

 private:
  template <class F>
  void record(F&& change) {
    {
      std::lock_guard lock(mu_);
      change();
    }
    cv_.notify_all();
  }
  template <class Pred>
  bool waitFor(Pred ready, std::chrono::nanoseconds limit = kCap) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, ready);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<peerState> states_;
  std::map<std::string, bool> open_;
  std::map<std::string, std::vector<std::string>> texts_, binaries_;
};

// A peer as the agent makes one: "input" then "screen", callbacks set, the
// offer made and set, gathering awaited.
struct offeringPeer {
  std::unique_ptr<peerConnection> pc;
  std::shared_ptr<dataChannel> input, screen;
  std::string offer;  // the local description with its candidates

  static offeringPeer make(peerFactory& f, peerProbe& probe) {
    offeringPeer p;
    auto pc = f.create({});
    EXPECT_TRUE(pc.ok()) << (pc.ok() ? "" : pc.err().message);
    if (!pc) return p;
    p.pc = std::move(*pc);
    auto in = p.pc->createDataChannel("input");
    auto sc = p.pc->createDataChannel("screen");
    EXPECT_TRUE(in.ok() && sc.ok());
    if (!in || !sc) return p;
    p.input = *in;
    p.screen = *sc;
    probe.watch(*p.pc);
    probe.watch(*p.input);
    probe.watch(*p.screen);
    auto offer = p.pc->createOffer();
    EXPECT_TRUE(offer.ok()) << (offer.ok() ? "" : offer.err().message);
    if (!offer) return p;
    auto set = p.pc->setLocalDescription(*offer);
    EXPECT_TRUE(set.ok()) << (set.ok() ? "" : set.err().message);
    EXPECT_TRUE(p.pc->waitGatheringComplete(kCap));
    p.offer = p.pc->localDescription();
    return p;
  }
};

}  // namespace tolvane::rtc::testing
