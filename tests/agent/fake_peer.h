// A scriptable WebRTC stack for the agent's tests. Like the real one, it runs
// no callback after close() has returned.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/peer.h"
#include "support/fake_channel.h"

namespace tolvane::testing {

using namespace std::chrono_literals;

// Returned by createOffer unless the script sets failOffer.
inline const char* fakeOfferSdp =
    "v=0\r\no=- 1 0 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "a=fingerprint:sha-256 "
    "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:"
    "89\r\n"
    "a=candidate:1 1 UDP 2122252543 127.0.0.1 50000 typ host\r\n";

// Begins with v=0, the only thing setRemoteAnswer checks, so that method accepts it.
inline const char* fakeAnswerSdp =
    "v=0\r\no=- 2 0 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "a=fingerprint:sha-256 "
    "10:32:54:76:98:BA:DC:FE:10:32:54:76:98:BA:DC:FE:10:32:54:76:98:BA:DC:FE:10:32:54:76:98:BA:DC:"
    "FE\r\n";

class fakePeer final : public rtc::peerConnection {
 public:
  // Per-peer behaviour: each flag makes one call fail or return a chosen value. The factory copies
  // its current script into each peer at creation, so setScript affects only peers made
  // afterwards.
  struct script {
    bool failChannel = false;
    bool failOffer = false;
    bool failLocal = false;
    bool gatheringCompletes = true;
    bool emptyDescription = false;              // as the stack gives after a close
    std::function<void()> whileGathering{};     // runs inside waitGatheringComplete
    std::function<void()> onDescriptionRead{};  // runs as localDescription is read
  };
  // The gate is shared with every channel this peer creates, so close() sets one closed flag that
  // they all hold.
  explicit fakePeer(script s) : script_(s), gate_(std::make_shared<callbackGate>()) {}

  result<std::shared_ptr<rtc::dataChannel>> createDataChannel(const std::string& label) override {
    if (script_.failChannel) return fail("no channel");
    auto c = std::make_shared<fakeChannel>(label, gate_);
    std::lock_guard lock(mu_);
    channels_.push_back(c);
    return std::shared_ptr<rtc::dataChannel>(c);
  }
  void onStateChange(std::function<void(rtc::peerState)> cb) override { onState_ = std::move(cb); }
  result<std::string> createOffer() override {
    if (script_.failOffer) return fail("no offer");
    return std::string(fakeOfferSdp);
  }
  status setLocalDescription(const std::string& sdp) override {
    if (script_.failLocal) return fail("refused");
    std::lock_guard lock(mu_);
    local_ = sdp;
    return success();
  }
  // Each call's limit is appended to gatherWaits_, so a test can see how many times the agent
  // waited and with what timeout.
  bool waitGatheringComplete(std::chrono::nanoseconds limit) override {
    // The hook runs before mu_ is locked, so it may call back into this peer (close, channel,
    // localDescription) without deadlocking on the non-recursive mutex.
    if (script_.whileGathering) script_.whileGathering();
    std::lock_guard lock(mu_);
    gatherWaits_.push_back(limit);
    return script_.gatheringCompletes;
  }
  std::string localDescription() override {
    // Called before mu_ is taken, for the same reason as the gathering hook.
    if (script_.onDescriptionRead) script_.onDescriptionRead();
    std::lock_guard lock(mu_);
    // With emptyDescription set, an empty string is returned while local_ keeps whatever
    // setLocalDescription stored.
    return script_.emptyDescription ? std::string() : local_;
  }
  status setRemoteAnswer(const std::string& sdp) override {
    // rfind at position 0 is a prefix test: "v=0..." passes, while " v=0" or an empty string fails
    // and leaves remote_ unchanged.
    if (sdp.rfind("v=0", 0) != 0) return fail("not an answer");
    std::lock_guard lock(mu_);
    remote_ = sdp;
    return success();
  }
  void close() override {
    // Locking gate_->mu waits out any handler that setState is running, because setState holds
    // that lock for the whole call; after this returns, setState sees closed and calls nothing.
    std::lock_guard g(gate_->mu);
    gate_->closed = true;
    closed_ = true;
  }

  // ---- test side ----
  std::shared_ptr<fakeChannel> channel(const std::string& label) {
    std::lock_guard lock(mu_);
    for (auto& c : channels_) {
      if (c->label() == label) return c;
    }
    return nullptr;
  }
  std::vector<std::string> channelLabels() {
    std::lock_guard lock(mu_);
    std::vector<std::string> v;
    for (auto& c : channels_) v.push_back(c->label());
    return v;
  }
  // A handler must not call close() on this peer: close() would try to take gate_->mu, which this
  // call already holds.
  void setState(rtc::peerState s) {
    std::lock_guard g(gate_->mu);
    if (gate_->closed || !onState_) return;
    onState_(s);
  }
  bool closed() const { return closed_; }
  std::string remote() {
    std::lock_guard lock(mu_);
    return remote_;
  }
  std::vector<std::chrono::nanoseconds> gatherWaits() {
    std::lock_guard lock(mu_);
    return gatherWaits_;
  }

 private:
  script script_;
  std::shared_ptr<callbackGate> gate_;
  std::function<void(rtc::peerState)> onState_;
  std::mutex mu_;
  std::vector<std::shared_ptr<fakeChannel>> channels_;
  std::string local_, remote_;
  std::vector<std::chrono::nanoseconds> gatherWaits_;
  std::atomic<bool> closed_{false};
};

// Hands the agent a peer that the test keeps too, so the test can look at it
// after the session has let it go.
class peerProxy final : public rtc::peerConnection {
 public:
  explicit peerProxy(std::shared_ptr<fakePeer> p) : p_(std::move(p)) {}
  result<std::shared_ptr<rtc::dataChannel>> createDataChannel(const std::string& l) override {
    return p_->createDataChannel(l);
  }
  void onStateChange(std::function<void(rtc::peerState)> cb) override {
    p_->onStateChange(std::move(cb));
  }
  result<std::string> createOffer() override { return p_->createOffer(); }
  status setLocalDescription(const std::string& sdp) override {
    return p_->setLocalDescription(sdp);
  }
  bool waitGatheringComplete(std::chrono::nanoseconds limit) override {
    return p_->waitGatheringComplete(limit);
  }
  std::string localDescription() override { return p_->localDescription(); }
  status setRemoteAnswer(const std::string& sdp) override { return p_->setRemoteAnswer(sdp); }
  void close() override { p_->close(); }

 private:
  std::shared_ptr<fakePeer> p_;
};

// Each create() wraps a new fakePeer in a peerProxy: the agent owns the proxy, while the factory
// keeps the fakePeer for tests.
class fakePeerFactory final : public rtc::peerFactory {
 public:
  void refuse(bool r) { refuse_ = r; }
  void setScript(fakePeer::script s) {
    std::lock_guard lock(mu_);
    script_ = s;
  }
  result<std::unique_ptr<rtc::peerConnection>> create(
      const std::vector<iceServer>& servers) override {
    std::lock_guard lock(mu_);
    // The servers are recorded before the refusal check, so servers() counts every attempt while
    // created() counts only peers made.
    servers_.push_back(servers);
    if (refuse_) return fail("refused servers");
    auto p = std::make_shared<fakePeer>(script_);
    peers_.push_back(p);
    cv_.notify_all();
    return std::unique_ptr<rtc::peerConnection>(new peerProxy(p));
  }
  // The k-th peer made.
  std::shared_ptr<fakePeer> peer(std::size_t k = 0, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    // Waits until at least k+1 peers exist or the limit passes; on timeout the nullptr lets the
    // test fail instead of hanging. k = 0 is the first peer.
    cv_.wait_for(lock, limit, [&] { return peers_.size() > k; });
    return peers_.size() > k ? peers_[k] : nullptr;
  }
  std::size_t created() {
    std::lock_guard lock(mu_);
    return peers_.size();
  }
  std::vector<std::vector<iceServer>> servers() {
    std::lock_guard lock(mu_);
    return servers_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> refuse_{false};
  fakePeer::script script_;
  std::vector<std::shared_ptr<fakePeer>> peers_;
  std::vector<std::vector<iceServer>> servers_;
};

}  // namespace tolvane::testing
